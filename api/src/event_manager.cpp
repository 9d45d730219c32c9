// The event manager: one background thread that takes the events of every
// channel whose events are enabled and hands each to the channel's handler,
// or in window mode to a window message.
//
// The slots' handler fields and the delivery in progress are guarded by one
// lock. A handler record that no slot holds any more is freed only after a
// call through it has ended, and disabling a channel waits while the channel
// is being served, so once the disable returns the channel's events stay in
// its queue and its handler is not called again, nor ever through freed
// memory.
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "background_thread.h"
#include "board_api_app.h"
#include "driver_call.h"
#include "kldspdll/klevents.h"
#include "kldspdll/kllink.h"
#include "kldspdll/klstatus.h"
#include "library_threads.h"
#include "win32/winmsg.h"

namespace kldsp {
namespace {

constexpr DWORD kIdlePauseMs = 100;

struct HandlerRecord {
  KL_EVENT_HANDLER handler = nullptr;
  // No slot holds the record, which was in use by the delivery in progress:
  // the delivery frees it when it ends.
  bool dropped = false;
};

struct EventManagerState {
  std::mutex lock;
  std::condition_variable deliveryEnded;
  // The channel being served (its event taken and handed on), 0 when none,
  // and the handler record of the call in progress or whether a window
  // message is being sent (guarded by lock).
  int servedChannel = 0;
  HandlerRecord* deliveringRecord = nullptr;
  bool sendingMessage = false;
  // Window mode and its target (guarded by lock).
  bool windowMode = false;
  HWND window = nullptr;
  UINT message = 0;
};

void eventManagerBody(const BackgroundThread::Control& control);

// Made on first use and destroyed only when the library is unloaded
// (discardEventManager): the library's end of life may come after static
// destructors.
EventManagerState*& statePointer() {
  static auto* s = new EventManagerState;
  return s;
}
EventManagerState& state() { return *statePointer(); }

BackgroundThread*& eventThreadPointer() {
  static auto* thread = new BackgroundThread(eventManagerBody);
  return thread;
}
BackgroundThread& eventThread() { return *eventThreadPointer(); }

HandlerRecord* recordOf(const ChannelSlot& slot) { return static_cast<HandlerRecord*>(slot.handler.load()); }

bool heldBySomeSlot(CBoardApiApp& app, const HandlerRecord* record) {
  for (int c = 1; c <= app.voiceChannels; ++c) {
    const ChannelSlot* slot = app.channelSlot(c);
    if (slot && recordOf(*slot) == record) return true;
  }
  return false;
}

// Frees the records of `candidates` that no slot holds any more, once no
// delivery uses them. Called with the lock held. On the event manager's
// thread (from within a delivery) the record of the delivery in progress is
// left for that delivery to free.
void freeUnheldRecords(std::unique_lock<std::mutex>& guard, std::vector<HandlerRecord*> candidates) {
  CBoardApiApp& app = theApp();
  EventManagerState& s = state();
  const bool onEventThread = eventThread().onThread();
  for (size_t i = 0; i < candidates.size(); ++i) {
    HandlerRecord* record = candidates[i];
    bool seen = false;
    for (size_t j = 0; j < i; ++j) seen = seen || candidates[j] == record;
    if (!record || seen || heldBySomeSlot(app, record)) continue;
    if (onEventThread && s.deliveringRecord == record) {
      record->dropped = true;
      continue;
    }
    s.deliveryEnded.wait(guard, [&] { return s.deliveringRecord != record; });
    delete record;
  }
}

// Waits until no channel from `first` to `last` is being served, unless the
// caller is the event manager itself. A window message being sent is not
// waited for: its window procedure may run on the calling thread. Called
// with the lock held.
void waitUntilNotServed(std::unique_lock<std::mutex>& guard, int first, int last) {
  if (eventThread().onThread()) return;
  EventManagerState& s = state();
  s.deliveryEnded.wait(guard, [&] { return s.sendingMessage || s.servedChannel < first || s.servedChannel > last; });
}

// Hands the event to the window or the channel's handler. Called with the
// lock held; the lock is let go during the call.
void deliver(std::unique_lock<std::mutex>& guard, int channel, const ChannelSlot& slot, KLDSP_EVENT* event) {
  EventManagerState& s = state();
  if (s.windowMode) {
    const HWND window = s.window;
    const UINT message = s.message;
    s.sendingMessage = true;
    guard.unlock();
    SendMessageA(window, message, reinterpret_cast<WPARAM>(&event->Channel), reinterpret_cast<LPARAM>(event));
    guard.lock();
    s.sendingMessage = false;
    return;
  }
  HandlerRecord* record = recordOf(slot);
  if (!record || !record->handler) return;
  s.deliveringRecord = record;
  guard.unlock();
  record->handler(channel, 0, event);
  guard.lock();
  s.deliveringRecord = nullptr;
  if (record->dropped) delete record;
}

// Takes one event of the channel, when its events are enabled, and hands it
// on: true when there was one.
bool serveChannel(int channel, const ChannelSlot& slot) {
  EventManagerState& s = state();
  std::unique_lock guard(s.lock);
  if (!slot.eventsEnabled.load()) return false;
  s.servedChannel = channel;
  guard.unlock();
  KLDSP_EVENT event{};  // valid only during its delivery
  const bool found = KLWaitForVoiceEvent(channel, 0, &event) == 0;
  guard.lock();
  if (found && slot.eventsEnabled.load()) deliver(guard, channel, slot, &event);
  s.servedChannel = 0;
  s.deliveryEnded.notify_all();
  return found;
}

void eventManagerBody(const BackgroundThread::Control& control) {
  CBoardApiApp& app = theApp();
  while (control.running()) {
    bool found = false;
    for (int c = 1; c <= app.voiceChannels && control.running(); ++c) {
      const ChannelSlot* slot = app.channelSlot(c);
      if (slot && serveChannel(c, *slot)) found = true;
    }
    if (!found) control.pause(kIdlePauseMs);
  }
  KLEventControl(KL_GLOBAL_EVENTS_OFF);
}

// The voice channels an enable or disable of `channel` covers (0: all), or
// false when the channel is refused.
bool channelRange(int32_t channel, int* first, int* last) {
  if (!validateBusType()) {
    SetLastError(KL_RET_NOT_STARTED);
    return false;
  }
  const int voiceChannels = theApp().voiceChannels;
  if (channel < 0 || channel > voiceChannels) {
    SetLastError(KL_RET_INVALID_CHANNEL);
    return false;
  }
  *first = channel == 0 ? 1 : channel;
  *last = channel == 0 ? voiceChannels : channel;
  return true;
}

}  // namespace

void haltEventManager() { eventThread().halt(); }

void releaseEventManager() {
  eventThread().stop();
  CBoardApiApp& app = theApp();
  EventManagerState& s = state();
  std::unique_lock guard(s.lock);
  std::vector<HandlerRecord*> records;
  for (int c = 1; c <= app.voiceChannels; ++c) {
    ChannelSlot* slot = app.channelSlot(c);
    if (!slot) continue;  // a start-up that failed before the tables were made
    slot->eventsEnabled = 0;
    records.push_back(static_cast<HandlerRecord*>(slot->handler.exchange(nullptr)));
  }
  freeUnheldRecords(guard, std::move(records));
  s.windowMode = false;
  s.window = nullptr;
  s.message = 0;
}

void discardEventManager() {
  delete eventThreadPointer();
  eventThreadPointer() = nullptr;
  delete statePointer();
  statePointer() = nullptr;
}

}  // namespace kldsp

using kldsp::theApp;

extern "C" HANDLE KLEvtMgrStart() { return kldsp::eventThread().start(); }

extern "C" BOOL KLEvtMgrStop() { return kldsp::eventThread().stop() ? TRUE : FALSE; }

extern "C" HWND KLSetEventWnd(HWND window, UINT message) {
  kldsp::EventManagerState& s = kldsp::state();
  std::lock_guard guard(s.lock);
  s.window = window;
  s.message = message;
  s.windowMode = true;
  return window;
}

extern "C" HWND KLResetEventWnd(HWND window) {
  kldsp::EventManagerState& s = kldsp::state();
  std::lock_guard guard(s.lock);
  s.windowMode = false;
  s.window = window;
  return window;
}

extern "C" int32_t KLEnbHdlr(int32_t channel, int32_t, KL_EVENT_HANDLER handler) {
  int first = 0;
  int last = 0;
  if (!kldsp::channelRange(channel, &first, &last)) return 0;
  auto* record = new (std::nothrow) kldsp::HandlerRecord{handler};
  if (!record) {
    SetLastError(KL_RET_NO_MEM);
    return 0;
  }
  kldsp::CBoardApiApp& app = theApp();
  std::unique_lock guard(kldsp::state().lock);
  std::vector<kldsp::HandlerRecord*> replaced;
  for (int c = first; c <= last; ++c) {
    kldsp::ChannelSlot* slot = app.channelSlot(c);
    replaced.push_back(static_cast<kldsp::HandlerRecord*>(slot->handler.exchange(record)));
    slot->eventsEnabled = 1;
  }
  if (first > last) replaced.push_back(record);  // no voice channel holds it
  kldsp::freeUnheldRecords(guard, std::move(replaced));
  return 1;
}

extern "C" int32_t KLDisHdlr(int32_t channel) {
  int first = 0;
  int last = 0;
  if (!kldsp::channelRange(channel, &first, &last)) return 0;
  kldsp::CBoardApiApp& app = theApp();
  std::unique_lock guard(kldsp::state().lock);
  std::vector<kldsp::HandlerRecord*> dropped;
  for (int c = first; c <= last; ++c) {
    kldsp::ChannelSlot* slot = app.channelSlot(c);
    slot->eventsEnabled = 0;
    dropped.push_back(static_cast<kldsp::HandlerRecord*>(slot->handler.exchange(nullptr)));
  }
  kldsp::waitUntilNotServed(guard, first, last);
  kldsp::freeUnheldRecords(guard, std::move(dropped));
  return 1;
}
