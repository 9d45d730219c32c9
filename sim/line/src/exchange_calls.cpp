// The exchange's calls: a dialled number routed, a call placed, rung,
// answered, cleared and released.
#include "exchange_parts.h"

#include <algorithm>

namespace kl::sim::line {

// Wants the whole number to match, and looks at lines before parties. Anonymous callers are passed
// over because their number is only what they present. No match gives an empty Endpoint, which
// tests false.
Exchange::Endpoint Exchange::endpointForNumber(const std::string& number) {
  for (auto& t : trunks_)
    if (t->cfg.number == number) return Endpoint{t.get(), nullptr};
  for (auto& p : parties_)
    if (!p->adHoc && p->cfg.number == number) return Endpoint{nullptr, p.get()};
  return Endpoint{};
}

// Runs after each digit, from onDigit. A full match places the call at once, so with numbers 12
// and 123 in use, dialling 12 already rings the first. Placing or refusing the call leaves
// kDigits, and later digits are then ignored.
void Exchange::route(Trunk& t) {
  std::string number = t.digits;
  if (!config_.accessCode.empty() && !t.accessUsed && number == config_.accessCode) {
    // Second dial tone after the access code, after a break that tells it
    // from the first.
    t.accessUsed = true;
    // The number after the access code is matched on its own, so the code must not stay in front
    // of it. The new stateSince gives the caller the full first-digit time again.
    t.digits.clear();
    t.state = kDialTone;
    t.stateSince = now_;
    // onDigit has already stopped the first tone. stepTrunkTimers starts the second at this time,
    // unless a digit comes first and cancels it.
    t.dialToneAt = now_ + kSecondDialToneDelayMs;
    return;
  }
  if (Endpoint target = endpointForNumber(number)) {
    placeCall(Endpoint{&t, nullptr}, target, &t);
    return;
  }
  bool prefix = false;
  // rfind from position 0 matches only at the start. With 201 in use, the digits 20 wait for more
  // while 29 is refused at once. Digits that stay incomplete run into the interdigit timeout.
  for (auto& o : trunks_) prefix |= o->cfg.number.rfind(number, 0) == 0;
  for (auto& p : parties_) prefix |= !p->adHoc && p->cfg.number.rfind(number, 0) == 0;
  if (!prefix) refuse(t, kSit);  // vacant number
}

void Exchange::refuse(Trunk& t, int state) {
  t.state = state;
  t.stateSince = now_;
  t.tone.start(state == kBusy ? t.plan->busy : state == kSit ? t.plan->sit : t.plan->congestion);
}

// Links both ends to a new call, or refuses it before either end is touched. callerTrunk is null
// when a party calls, and a refusal then shows only in that the party's call stays null.
void Exchange::placeCall(Endpoint caller, Endpoint callee, Trunk* callerTrunk) {
  auto call = std::make_unique<Call>();
  call->id = nextCallId_++;
  call->caller = caller;
  call->callee = callee;
  call->startMs = now_;
  if (caller.trunk) {
    call->number = caller.trunk->cfg.number;
    call->name = caller.trunk->cfg.callerName;
  } else {
    call->number = caller.party->cfg.number;
    call->name = caller.party->cfg.callerName;
  }
  if (callee.trunk) {
    Trunk& b = *callee.trunk;
    if (&b == callerTrunk || b.state != kIdle || b.hookOff) {
      if (callerTrunk) refuse(*callerTrunk, kBusy);
      return;
    }
  } else {
    Party& p = *callee.party;
    // A party already in a call is busy whatever its configured refusal. A refusal outside the
    // three tested below still lets the call alert, but stepParty answers by itself only for
    // Refusal::None.
    Refusal r = p.call ? Refusal::Busy : p.cfg.behaviour.refusal;
    if (r == Refusal::Busy || r == Refusal::Sit || r == Refusal::Congestion) {
      if (callerTrunk) refuse(*callerTrunk, r == Refusal::Busy ? kBusy : r == Refusal::Sit ? kSit : kCongestion);
      return;
    }
  }
  // Both ends hold this bare pointer while calls_ owns the call, so each end must let go before
  // endCall frees it.
  Call* c = call.get();
  calls_.push_back(std::move(call));
  if (caller.trunk) {
    caller.trunk->call = c;
    caller.trunk->state = kCalling;
    caller.trunk->stateSince = now_;
    caller.trunk->tone.start(caller.trunk->plan->ringback);
  } else {
    caller.party->call = c;
  }
  if (callee.trunk) {
    callee.trunk->call = c;
    startRinging(*callee.trunk);
  } else {
    callee.party->call = c;
    callee.party->alertedMs = now_;
  }
}

// Ringing starts at once in cadence entry 0 and counts as ring 1, so the cadence must not be
// empty.
void Exchange::startRinging(Trunk& t) {
  t.state = kRinging;
  t.stateSince = now_;
  t.rings = 1;
  t.ringStep = 0;
  t.ringStepEnd = now_ + uint64_t(t.plan->ringCadence[0]);
  t.callerIdAt = 0;
  t.callerId.reset();
  t.port->setRinging(true);
}

void Exchange::stopRinging(Trunk& t) {
  t.port->setRinging(false);
  t.callerIdAt = 0;
  // Drops a caller-ID message that is still being sent, so that it does not run on into the
  // answered call.
  t.callerId.reset();
}

void Exchange::answerCall(Call& c) {
  if (c.connected) return;
  c.connected = true;
  c.answeredMs = now_;
  for (Endpoint e : {c.caller, c.callee}) {
    if (e.trunk) {
      e.trunk->tone.stop();
      // Only the calling line is told of the answer by a reversal. The flag lets clearTowards
      // reverse it back when the call ends.
      if (e == c.caller && e.trunk->plan->answerReversal) {
        e.trunk->port->reverse();
        e.trunk->reversed = true;
      }
    } else {
      Party& p = *e.party;
      p.connected = true;
      p.connectedMs = now_;
      p.digitsSent = false;
      std::vector<int16_t> samples;
      if (p.cfg.behaviour.media == MediaKind::File) {
        std::string err;
        // A file that cannot be read leaves samples empty, and the call is answered all the same.
        if (auto s = readAudioFile(p.cfg.behaviour.file, err)) samples = std::move(*s);
      }
      p.media.start(p.cfg.behaviour.media, std::move(samples), p.cfg.behaviour.loop);
    }
  }
}

void Exchange::clearTowards(Endpoint e) {
  if (e.trunk) {
    Trunk& t = *e.trunk;
    t.call = nullptr;
    // A line that is still ringing was never picked up, so it goes straight to idle with no clear
    // signal.
    if (t.state == kRinging) {
      stopRinging(t);
      setTrunkIdle(t);
      return;
    }
    if (t.reversed) {
      t.port->reverse();
      t.reversed = false;
    }
    t.tone.stop();
    t.state = kCleared;
    t.stateSince = now_;
    // With a loop break, stepTrunkTimers restores the current later and moves to kLockout.
    // Otherwise the disconnect tone plays and the line stays in kCleared until it is on hook long
    // enough.
    if (t.plan->clear == ClearSignal::LoopBreak) {
      t.port->setLoopCurrent(false);
      t.loopRestoreMs = now_ + uint64_t(t.plan->clearBreakMs);
    } else {
      t.tone.start(t.plan->disconnect);
    }
  } else {
    Party& p = *e.party;
    p.call = nullptr;
    p.connected = false;
    p.media.stop();
    p.dtmf.clear();
  }
}

// Ends the call from the side of e. The far end is cleared first, then e lets go, and the call is
// freed last because both steps come before its pointer dies. A trunk keeps its state here, so
// stepTrunkTimers sets it idle afterwards. Without a call nothing happens.
void Exchange::release(Endpoint e) {
  Call* c = e.trunk ? e.trunk->call : e.party->call;
  if (!c) return;
  Endpoint other = c->caller == e ? c->callee : c->caller;
  clearTowards(other);
  if (e.trunk)
    e.trunk->call = nullptr;
  else {
    e.party->call = nullptr;
    e.party->connected = false;
    e.party->media.stop();
    e.party->dtmf.clear();
  }
  endCall(*c);
}

// Frees the call, so the reference passed in is dead on return.
void Exchange::endCall(Call& c) {
  std::erase_if(calls_, [&](const auto& p) { return p.get() == &c; });
}

}  // namespace kl::sim::line
