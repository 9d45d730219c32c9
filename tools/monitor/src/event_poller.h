// The event-polling thread: it drains every voice channel's events with
// zero-time-out waits, reads what their display needs (the status after a
// terminating event, caller-ID digits, the current channel's status) and
// hands it all to the user-interface thread, which alone touches the panes.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "kldspdll/kldspdll.h"
#include "ui/thread_mailbox.h"

struct PolledEvent {
  int channel = 0;
  KLDSP_EVENT event{};
  bool terminating = false;
  bool statusRead = false;
  uint32_t lineStatus = 0;  // status word 8 read after a terminating event
  QString callerIdDigits;   // read on EVT_CALLID_STOP
};

struct PolledStatus {
  int channel = 0;
  KL_CHANNEL_STATUS status{};
  KL_CALL_RESULT callResult{};
};

// Terminating events end a channel's operation.
bool IsTerminatingEvent(uint32_t code);

class EventPoller {
 public:
  struct Sink {
    std::function<void(const PolledEvent&)> event;
    std::function<void(const PolledStatus&)> status;
  };
  // Made on the context object's thread; the sink calls run there.
  EventPoller(int voiceChannels, int selectable, const std::atomic<uint16_t>& currentChannel, QObject* context,
              Sink sink);
  ~EventPoller();
  void Start();
  // Sets the stop flag and waits for the thread to end.
  void Stop();

 private:
  void Run();
  void Post(std::function<void()> call);
  PolledStatus ReadStatus(int channel);

  const int voiceChannels_;
  const int selectable_;
  const std::atomic<uint16_t>& current_;
  ThreadMailbox mailbox_;
  Sink sink_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  int callerIdLength_ = 0;
};
