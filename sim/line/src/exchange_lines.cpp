// The exchange's stepping, each frame: the trunks' hook, timers and digits,
// the parties, and the phones.
#include "exchange_parts.h"

#include <algorithm>

namespace kl::sim::line {

// Advances the exchange by one frame under the lock. Hooks and timers go first so that calls are
// settled, and parties produce their audio before any trunk is rendered. renderTrunk can then read
// the far end's frame of this same step, whichever of the two comes first in the list.
void Exchange::step() {
  std::lock_guard lock(mu_);
  now_ += kFrameMs;
  for (auto& t : trunks_) {
    t->tx = t->port->takeTx();
    stepTrunkHook(*t);
    // Tones are decoded only while a number is being dialled, so digits sent during a call pass
    // through as plain audio.
    if (t->state == kDialTone || t->state == kDigits) t->dtmf->process(t->tx);
  }
  for (auto& t : trunks_) stepTrunkTimers(*t);
  for (auto& p : parties_) stepParty(*p);
  for (auto& t : trunks_) renderTrunk(*t);
  for (auto& p : phones_) stepPhone(*p);
  // Anonymous callers live for one call.
  std::erase_if(parties_, [](const auto& p) { return p->adHoc && !p->call; });
}

void Exchange::stepTrunkHook(Trunk& t) {
  for (const auto& change : t.port->takeHookChanges()) {
    if (!change.offHook) {
      t.hookOff = false;
      t.onHookSince = now_;
      continue;
    }
    t.hookOff = true;
    // Break length is measured in step time, so it is only as fine as a frame. Two changes taken
    // in the same step give a break of 0.
    uint64_t brk = now_ - t.onHookSince;
    if (t.state == kIdle) {
      seize(t);
    } else if (t.state == kRinging) {
      t.state = kAnswered;
      t.stateSince = now_;
      stopRinging(t);
      // A ringing line has no loop current, so the answer has to switch it on.
      t.port->setLoopCurrent(true);
      if (t.call) answerCall(*t.call);
    } else if (brk <= kPulseBreakMaxMs && (t.state == kDialTone || t.state == kDigits)) {
      // With the 120 ms limit, a break of 60 ms adds a pulse and one of 200 ms adds none. Pulses
      // count only while dialling.
      ++t.pulses;
      t.lastPulseMs = now_;
    }
    // A longer break that ends before release is a hook flash: the line keeps its call.
  }
}

void Exchange::seize(Trunk& t) {
  t.state = kDialTone;
  t.stateSince = now_;
  t.digits.clear();
  t.accessUsed = false;
  t.pulses = 0;
  t.dialToneAt = 0;
  // A fresh detector keeps half-heard tones of an earlier call out of the new number.
  t.dtmf->reset();
  t.tone.start(t.plan->dial);
  t.port->setLoopCurrent(true);
}

// Forgets the call without ending it, so a trunk with a live call must go through release first.
// Otherwise the call would keep pointing at this line.
void Exchange::setTrunkIdle(Trunk& t) {
  t.state = kIdle;
  t.stateSince = now_;
  t.tone.stop();
  t.digits.clear();
  t.pulses = 0;
  t.dialToneAt = 0;
  t.call = nullptr;
  t.loopRestoreMs = 0;
  t.reversed = false;
  // The current goes off without a LoopOff event, which the equipment could take for a clear by
  // the far end.
  t.port->setLoopCurrent(false, false);
}

void Exchange::stepTrunkTimers(Trunk& t) {
  // On hook is the normal state of a ringing line, so it is left out. Other calls survive until
  // 1100 ms on hook, which leaves room for a hook flash.
  if (!t.hookOff && t.state != kIdle && t.state != kRinging && now_ - t.onHookSince >= kReleaseMs) {
    if (t.call) release(Endpoint{&t, nullptr});
    setTrunkIdle(t);
    return;
  }
  // 300 ms without a new pulse closes the digit. Three pulses give 3 and ten give 0, while more
  // than ten are discarded.
  if (t.hookOff && t.pulses > 0 && now_ - t.lastPulseMs >= kPulseDigitGapMs) {
    int n = t.pulses;
    t.pulses = 0;
    if (n <= 10) onDigit(t, n == 10 ? '0' : char('0' + n));
  }
  switch (t.state) {
    case kDialTone:
      if (t.dialToneAt && now_ >= t.dialToneAt) {
        t.dialToneAt = 0;
        t.tone.start(t.plan->dial);
      }
      if (now_ - t.stateSince >= uint64_t(config_.firstDigitMs)) refuse(t, kCongestion);
      break;
    case kDigits:
      if (now_ - t.lastDigitMs >= uint64_t(config_.interdigitMs)) refuse(t, kCongestion);
      break;
    case kRinging: {
      const auto& cad = t.plan->ringCadence;
      if (now_ >= t.ringStepEnd) {
        // Even entries ring and odd ones are silent. With a cadence of 2000, 4000 the bell rings 2
        // s and rests 4 s, then the index wraps to 0. An even number of entries keeps the two
        // alternating across the wrap.
        t.ringStep = (t.ringStep + 1) % cad.size();
        t.ringStepEnd = now_ + uint64_t(cad[t.ringStep]);
        bool on = t.ringStep % 2 == 0;
        t.port->setRinging(on);
        if (on) {
          ++t.rings;
        } else if (t.rings == 1 && t.call && t.plan->callerId != CallerIdMode::None) {
          // Caller ID is sent once, in the silence after the first ring, with its delay counted
          // from the start of that silence.
          t.callerIdAt = now_ + uint64_t(t.plan->callerIdDelayMs);
        }
      }
      if (t.callerIdAt && now_ >= t.callerIdAt) {
        t.callerIdAt = 0;
        t.callerId = std::make_unique<CallerIdSender>(t.plan->callerId);
        t.callerId->send(buildCallerIdMessage(t.plan->callerIdFormat, dateTimeNow(), t.call->number, t.call->name));
      }
      break;
    }
    case kCleared:
      if (t.loopRestoreMs && now_ >= t.loopRestoreMs) {
        t.loopRestoreMs = 0;
        t.port->setLoopCurrent(true);
        // loopRestoreMs is set only for a loop break, so a line cleared with a tone does not come
        // this way.
        t.state = kLockout;
        t.stateSince = now_;
      }
      break;
    default:
      break;
  }
}

// Takes digits from both the tone detector and the pulse counter. The first one stops dial tone
// and cancels a pending second one. In states other than kDialTone and kDigits the digit is
// dropped.
void Exchange::onDigit(Trunk& t, char digit) {
  if (t.state == kDialTone) {
    t.tone.stop();
    t.dialToneAt = 0;
    t.state = kDigits;
    t.stateSince = now_;
  }
  if (t.state != kDigits) return;
  t.digits += digit;
  t.lastDigitMs = now_;
  route(t);
}

void Exchange::stepParty(Party& p) {
  // Starts from silence so that an early return does not leave the last frame to be heard again.
  p.tx = silentFrame();
  if (!p.call) return;
  Call& c = *p.call;
  const auto& b = p.cfg.behaviour;
  if (!c.connected && c.callee.party == &p && b.answerAfterRings > 0 && b.refusal == Refusal::None) {
    const auto& cad = p.plan->ringCadence;
    // Answers after the end of the chosen ring. For ring 2 of a cadence 2000, 4000 that is 6000 *
    // 1 + 2000 + 500, or 8500 ms after alerting.
    uint64_t answerAt =
        p.alertedMs + cadenceCycle(cad) * uint64_t(b.answerAfterRings - 1) + uint64_t(cad[0]) + kPartyAnswerDelayMs;
    if (now_ >= answerAt) answerCall(c);
  }
  if (!p.connected) return;
  uint64_t since = now_ - p.connectedMs;
  if (!p.digitsSent && !b.digits.empty() && since >= uint64_t(b.digitsAfterMs)) {
    p.digitsSent = true;
    p.dtmf.send(b.digits);
  }
  if (b.hangupAfterMs > 0 && since >= uint64_t(b.hangupAfterMs)) {
    // The call is freed in here, so c must not be used after it.
    release(Endpoint{nullptr, &p});
    return;
  }
  p.media.mixNext(p.tx);
  p.dtmf.mixNext(p.tx);
}

Frame Exchange::txOf(const Endpoint& e) const { return e.trunk ? e.trunk->tx : e.party->tx; }

void Exchange::renderTrunk(Trunk& t) {
  Frame rx = silentFrame();
  if (t.call && t.call->connected) {
    Endpoint self{&t, nullptr};
    // A line is sent only the other end's audio, not its own.
    rx = txOf(t.call->caller == self ? t.call->callee : t.call->caller);
  }
  t.tone.mixNext(rx);
  if (t.callerId) {
    t.callerId->mixNext(rx);
    if (!t.callerId->busy()) t.callerId.reset();
  }
  if (t.taps.playing) t.taps.play.mixNext(rx);
  if (t.noise) t.noise->mixInto(rx);
  t.port->putRx(rx);
  if (t.taps.recorder.isOpen()) {
    // The line's own audio is added to a copy, after putRx, so the recording has both directions
    // while the equipment does not hear itself.
    Frame both = rx;
    mixInto(both, t.tx);
    t.taps.recorder.write(both);
  }
}

void Exchange::stepPhone(Phone& p) {
  // Taken even when the phone is on hook, so that old frames do not pile up in the queue.
  Frame fromBoard = p.port->takeTx();
  bool bell = p.port->ringVoltage();
  // Rings are counted as the voltage comes on. A silence of 8 s below ends the series, and a later
  // call then starts from zero.
  if (bell && !p.bell) ++p.rings;
  if (!bell && p.bell) p.bellOffMs = now_;
  p.bell = bell;
  if (!bell && p.rings && now_ - p.bellOffMs >= kRingResetMs) p.rings = 0;
  const auto& b = p.cfg.behaviour;
  // Waits for the bell to be silent for 500 ms, so the phone answers between rings and not during
  // one.
  if (!p.offHook && b.answerAfterRings > 0 && p.rings >= b.answerAfterRings && !bell &&
      now_ - p.bellOffMs >= kPartyAnswerDelayMs) {
    p.offHook = true;
    p.offHookMs = now_;
    p.digitsSent = false;
    std::vector<int16_t> samples;
    if (b.media == MediaKind::File) {
      std::string err;
      if (auto s = readAudioFile(b.file, err)) samples = std::move(*s);
    }
    p.media.start(b.media, std::move(samples), b.loop);
  }
  if (p.offHook) {
    uint64_t since = now_ - p.offHookMs;
    if (!p.digitsSent && !b.digits.empty() && since >= uint64_t(b.digitsAfterMs)) {
      p.digitsSent = true;
      p.dtmf.send(b.digits);
    }
    if (b.hangupAfterMs > 0 && since >= uint64_t(b.hangupAfterMs)) {
      p.offHook = false;
      p.media.stop();
      p.dtmf.clear();
    }
  }
  if (p.offHook) p.rings = 0;
  // Current flows only when the phone is off hook and the board feeds the line, so a board that
  // drops its feed sees the loop go off.
  p.port->setLoopCurrent(p.offHook && p.port->feed());
  Frame toBoard = silentFrame();
  if (p.offHook) {
    p.media.mixNext(toBoard);
    p.dtmf.mixNext(toBoard);
    if (p.taps.playing) p.taps.play.mixNext(toBoard);
  }
  p.port->putRx(toBoard);
  if (p.taps.recorder.isOpen()) {
    Frame both = toBoard;
    if (p.offHook) mixInto(both, fromBoard);
    p.taps.recorder.write(both);
  }
}

}  // namespace kl::sim::line
