/*
 * Polls the voice channels on a thread of its own and posts copies of what it finds to the context
 * object's thread. Each pass drains every channel's queue, then reports the current channel's
 * status, at once after events or following a short sleep when idle. The current channel is an
 * atomic owned by the caller, which must outlive the poller.
 */
#include "event_poller.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "event_texts.h"
#include "kldspdll/klevents.h"
#include "win32/winbase.h"

namespace {

constexpr int kIdleSleepMs = 50;
constexpr uint32_t kRefreshAfterMs = 200;
constexpr int kMaxCallerIdDigits = 99;

}  // namespace

// For example, 7 (EVT_MAXTIME) ends an operation, but 9 (EVT_DIALED) does not.
bool IsTerminatingEvent(uint32_t code) {
  static const uint32_t kCodes[] = {1, 2, 3, 5, 7, 8, 10, 11, 13, 18, 30, 38, 48, 52, 71, 72, 74};
  return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

EventPoller::EventPoller(int voiceChannels, int selectable, const std::atomic<uint16_t>& currentChannel,
                         QObject* context, Sink sink)
    : voiceChannels_(voiceChannels),
      selectable_(selectable),
      current_(currentChannel),
      mailbox_(context),
      sink_(std::move(sink)) {}

// The thread uses this object's members, and destroying a joinable std::thread ends the program,
// so it is joined first.
EventPoller::~EventPoller() { Stop(); }

void EventPoller::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

// The flag is never cleared, so a poller started again after Stop ends without polling.
void EventPoller::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void EventPoller::Post(std::function<void()> call) { mailbox_.Post(std::move(call)); }

PolledStatus EventPoller::ReadStatus(int channel) {
  PolledStatus s;
  s.channel = channel;
  // The driver keeps call results for voice channels only.
  if (channel <= voiceChannels_) KLGetCallResult(channel, &s.callResult);
  KLGetStatus(channel, &s.status);
  return s;
}

void EventPoller::Run() {
  const DWORD start = GetTickCount();
  if (voiceChannels_ <= 0) return;
  while (!stop_) {
    bool gotEvent = false;
    for (uint16_t n = 1; n <= uint16_t(voiceChannels_) && !stop_; ++n) {
      KLDSP_EVENT event{};
      while (!stop_ && KLWaitForVoiceEvent(n, 0, &event) == 0) {
        gotEvent = true;
        PolledEvent polled;
        polled.channel = n;
        polled.event = event;
        if (n <= selectable_ && IsTerminatingEvent(event.EventCode)) {
          polled.terminating = true;
          KL_CHANNEL_STATUS status{};
          // If the read fails, statusRead stays false and lineStatus is 0 from the cleared
          // structure.
          polled.statusRead = KLGetStatus(n, &status) == 0;
          polled.lineStatus = status.words[8];
        }
        // The length arrives in an event of its own and is kept for the later EVT_CALLID_STOP.
        if (event.EventCode == EVT_CALLID_MSGLEN) callerIdLength_ = int(event.SubReason);
        if (event.EventCode == EVT_CALLID_STOP) {
          // At most the caller-ID text's room; the rest stays queued as digits.
          const int length = std::min(callerIdLength_, kMaxCallerIdDigits);
          std::vector<uint8_t> message;
          for (int i = 0; i < length; ++i) {
            uint8_t digit = 0;
            if (KLReadDigit(n, &digit) != 0) break;
            message.push_back(digit);
          }
          polled.callerIdDigits = CallerIdText(message);
        }
        // The sink and the event are captured by value, because the call runs later on the other
        // thread.
        Post([sink = sink_.event, polled] { sink(polled); });
      }
    }
    // Read once, so the range check and the status read concern the same channel even if the
    // selection changes meanwhile.
    const uint16_t current = current_;
    if (gotEvent) {
      if (current <= selectable_) {
        PolledStatus s = ReadStatus(current);
        Post([sink = sink_.status, s] { sink(s); });
      }
      // Skips the sleep, so a burst of events is followed without delay.
      continue;
    }
    Sleep(kIdleSleepMs);
    const DWORD now = GetTickCount();
    // The tick counter wraps after about 49.7 days; now < start covers that case.
    if ((now < start || now - start > kRefreshAfterMs) && current <= selectable_ && !stop_) {
      PolledStatus s = ReadStatus(current);
      Post([sink = sink_.status, s] { sink(s); });
    }
  }
}
