#include "call_walk.h"

#include <cstdio>
#include <string>
#include <vector>

#include "device_walk.h"
#include "kldsp/kldsp.h"
#include "walk_world.h"

namespace klwalk {

namespace line = kl::sim::line;

namespace {

// How long the exchange may take to release a line put on hook, and to
// clear the called line once the caller hangs up.
constexpr unsigned kReleaseMs = 5000;
constexpr unsigned kClearMs = 10000;

const char* eventName(uint16_t code) {
  switch (code) {
    case EVT_OFFHOOK:
      return "EVT_OFFHOOK";
    case EVT_ONHOOK:
      return "EVT_ONHOOK";
    case EVT_DIALED:
      return "EVT_DIALED";
    case EVT_IO_COMPLETED:
      return "EVT_IO_COMPLETED";
    case EVT_RINGS:
      return "EVT_RINGS";
    case EVT_LOOP_DROP:
      return "EVT_LOOP_DROP";
    case EVT_LOOP_ON:
      return "EVT_LOOP_ON";
    case EVT_LINE:
      return "EVT_LINE";
    case EVT_REVERSAL:
      return "EVT_REVERSAL";
    case EVT_CPM_STOP:
      return "EVT_CPM_STOP";
    case EVT_DIGIT:
      return "EVT_DIGIT";
    case EVT_CALLID_START:
      return "EVT_CALLID_START";
    case EVT_CALLID_STOP:
      return "EVT_CALLID_STOP";
    case EVT_CALLID_MSGLEN:
      return "EVT_CALLID_MSGLEN";
    default:
      return "event";
  }
}

// Takes every queued event of a channel, printing each; returns whether one
// with the code was among them.
bool drainEvents(HANDLE h, uint16_t channel, uint16_t wanted) {
  bool seen = false;
  for (;;) {
    KLDSP_EVENT_REQUEST request{};
    request.channel = channel;
    request.action = 1;
    if (!control(h, IOCTL_KLDSP_L_EVENT, &request, sizeof request)) return seen;
    const KLDSP_QUEUE_EVENT e = request.event;
    std::printf("  channel %u: %-18s value %u\n", unsigned(channel + 1), eventName(e.code), unsigned(e.value));
    if (e.code == wanted) seen = true;
  }
}

// Waits up to `ms` for an event of the channel, printing every event of both.
bool waitEvent(HANDLE h, uint16_t channel, uint16_t wanted, uint16_t other, unsigned ms) {
  for (unsigned waited = 0; waited <= ms; waited += 50) {
    drainEvents(h, other, 0);
    if (drainEvents(h, channel, wanted)) return true;
    Sleep(50);
  }
  return false;
}

// Waits up to `ms` until the world reports the line in `state`, printing
// the events of both channels meanwhile.
bool waitLine(HANDLE h, line::ControlClient& world, const std::string& name, const char* state, unsigned ms) {
  for (unsigned waited = 0;; waited += 50) {
    drainEvents(h, 0, 0);
    drainEvents(h, 1, 0);
    if (waitLineState(world, name, state, 0)) return true;
    if (waited >= ms) return false;
    Sleep(50);
  }
}

bool hook(HANDLE h, uint16_t channel, bool offHook) {
  KLDSP_HOOK_REQUEST request{};
  request.channel = channel;
  request.hookState = offHook ? 0 : 1;
  if (control(h, IOCTL_KLDSP_L_HOOK, &request, sizeof request)) return true;
  failed(offHook ? "off hook" : "on hook");
  return false;
}

// The lines of channels 1 and 2 as the walk found them in the world file.
struct CallLines {
  const WalkLine* line[2] = {nullptr, nullptr};
};

// Whatever a program before left on channels 1 and 2 (a line off hook, an
// operation running) ends: both go on hook, and the exchange has released
// their lines before the call starts.
bool putOnHook(HANDLE h, line::ControlClient* world, const CallLines& lines) {
  bool ok = true;
  for (uint16_t c : {uint16_t(0), uint16_t(1)}) {
    const WalkLine* l = lines.line[c];
    std::string was;
    if (world && l) {
      const line::ControlReply reply = world->request("state " + l->name);
      if (reply.ok && !reply.lines.empty()) was = reply.lines[0];
    }
    KLDSP_CHANSTAT_REQUEST stat{};
    stat.channel = c;
    const bool idle = control(h, IOCTL_KLDSP_L_CHANSTAT, &stat, sizeof stat) && stat.status.state == CHST_IDLE;
    if (idle && was == "idle") continue;  // on hook, nothing running
    KLDSP_STOPCH_REQUEST stop{};
    stop.channel = c;
    stop.mode = KLDSP_STOPCH_ONHOOK;
    if (!control(h, IOCTL_KLDSP_L_STOPCH, &stop, sizeof stop)) {
      failed(c == 0 ? "channel 1 on hook" : "channel 2 on hook");
      ok = false;
      continue;
    }
    if (!world || !l || was.empty() || was == "idle") continue;
    std::printf("  channel %u put on hook (its line %s was in state %s)\n", unsigned(c + 1), l->name.c_str(),
                was.c_str());
    if (!waitLineState(*world, l->name, "idle", kReleaseMs)) {
      std::printf("  line %s is not released by the exchange\n", l->name.c_str());
      ok = false;
    }
  }
  return ok;
}

// The channels of a failed call that the walk took off hook go back on hook.
int callFailed(HANDLE h, const char* why, const bool offHook[2]) {
  if (why) std::printf("  %s\n", why);
  std::vector<unsigned> hungUp;
  for (uint16_t c : {uint16_t(0), uint16_t(1)})
    if (offHook[c]) {
      if (hook(h, c, false)) hungUp.push_back(c + 1u);
      waitEvent(h, c, EVT_ONHOOK, uint16_t(1 - c), 2000);
    }
  if (hungUp.empty())
    std::printf("call failed: neither channel was off hook.\n");
  else if (hungUp.size() == 1)
    std::printf("call failed: channel %u put back on hook.\n", hungUp[0]);
  else
    std::printf("call failed: channels 1 and 2 put back on hook.\n");
  return 1;
}

}  // namespace

int walkCall(HANDLE h, const char* driver, size_t board, const char* given) {
  std::vector<WalkLine> lines;
  if (!worldLines("call", lines)) return 1;
  CallLines on;
  on.line[0] = lineOn(lines, board, 0);
  on.line[1] = lineOn(lines, board, 1);
  const std::string number = given ? std::string(given) : on.line[1] ? on.line[1]->number : "";
  if (number.empty()) {
    std::printf("call: the world has no line with a number on channel 2\n");
    return 1;
  }
  for (uint16_t c : {uint16_t(0), uint16_t(1)}) {
    const int type = lineTypeOf(h, c);
    if (type != kLineTrunk) {
      std::printf("call: channel %u is a %s channel; a call goes between trunk channels (line type 0)\n",
                  unsigned(c + 1), lineTypeName(type));
      return 1;
    }
  }
  std::printf("call from channel 1 to %s (channel 2)\n", number.c_str());
  line::ControlClient world;
  const bool reached = connectWorld("call", world);
  if (!putOnHook(h, reached ? &world : nullptr, on)) return 1;

  for (uint16_t c : {uint16_t(0), uint16_t(1)}) {
    KLDSP_SET_EVENTS_REQUEST events{};
    events.channel = c;
    events.eventMask =
        KLDSP_EVMASK_LOOP_DROP | KLDSP_EVMASK_RINGS | KLDSP_EVMASK_OFFHOOK | KLDSP_EVMASK_ONHOOK | KLDSP_EVMASK_LOOP_ON;
    events.numRings = 1;
    if (!control(h, IOCTL_KLDSP_L_SET_EVENTS, &events, sizeof events)) {
      failed("event mask");
      return 1;
    }
  }
  bool offHook[2] = {false, false};
  if (!(offHook[0] = hook(h, 0, true))) return callFailed(h, nullptr, offHook);
  drainEvents(h, 0, 0);

  KLDSP_DIAL_REQUEST dial{};
  dial.channel = 0;
  std::snprintf(dial.dialString, sizeof dial.dialString, "%s", number.c_str());
  if (!control(h, IOCTL_KLDSP_L_DIAL_NORM, &dial, sizeof dial)) {
    failed("dial");
    return callFailed(h, nullptr, offHook);
  }
  drainEvents(h, 0, 0);
  if (!waitEvent(h, 1, EVT_RINGS, 0, 15000)) return callFailed(h, "channel 2 did not ring", offHook);
  if (!(offHook[1] = hook(h, 1, true))) return callFailed(h, nullptr, offHook);  // channel 2 answers
  drainEvents(h, 1, 0);
  Sleep(500);                                                      // the call stays up for half a second
  if (!hook(h, 0, false)) return callFailed(h, nullptr, offHook);  // channel 1 hangs up
  offHook[0] = false;
  drainEvents(h, 0, 0);
  // The exchange clears channel 2's line as its tone plan says: a break of
  // the loop current, or its clearing tone on the line.
  const WalkLine* called = on.line[1];
  if (called && called->clear == line::ClearSignal::Tone) {
    if (!reached) return callFailed(h, "channel 2's line cannot be watched for its clearing tone", offHook);
    if (!waitLine(h, world, called->name, "cleared", kClearMs))
      return callFailed(h, "channel 2's line was not cleared", offHook);
    std::printf("  channel 2: line %s cleared: the exchange plays its clearing tone (tone plan %s)\n",
                called->name.c_str(), called->plan.c_str());
  } else if (!waitEvent(h, 1, EVT_LOOP_DROP, 0, kClearMs)) {
    return callFailed(h, "channel 2 saw no loop drop", offHook);
  }
  if (!hook(h, 1, false)) return callFailed(h, nullptr, offHook);
  drainEvents(h, 1, 0);
  std::printf("call ended.\n");
  return 0;
}

}  // namespace klwalk
