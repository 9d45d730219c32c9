#include "sim/line/exchange.h"

#include <spandsp.h>

#include <algorithm>
#include <ctime>

#include "kl/clock.h"
#include "sim/line/audio_file.h"
#include "sim/line/caller_id.h"
#include "sim/line/dtmf.h"
#include "sim/line/party_media.h"
#include "sim/line/tone_player.h"

namespace kl::sim::line {

namespace {

// Hook timing as the exchange's line circuit judges it.
constexpr uint64_t kPulseBreakMaxMs = 120;  // a shorter break is a dial pulse
constexpr uint64_t kPulseDigitGapMs = 300;  // off hook this long ends a pulse digit
constexpr uint64_t kReleaseMs = 1100;       // on hook this long releases the line
// A party answers this long after the end of the ring it answers on.
constexpr uint64_t kPartyAnswerDelayMs = 500;
// A phone forgets its ring count after the bell has been silent this long.
constexpr uint64_t kRingResetMs = 8000;
// The line is silent this long between the access code and the second dial tone.
constexpr uint64_t kSecondDialToneDelayMs = 200;

enum TrunkState {
  kIdle,
  kRinging,  // incoming call, on hook
  kDialTone,
  kDigits,
  kCalling,   // outgoing call placed: ringback, then the far end
  kAnswered,  // incoming call answered
  kBusy,
  kCongestion,
  kSit,
  kCleared,  // the far end cleared
  kLockout,  // off hook after a clear: silence until on hook
};

const char* trunkStateName(int s) {
  static const char* names[] = {"idle", "ringing",    "dial-tone", "digits",  "calling", "answered",
                                "busy", "congestion", "sit",       "cleared", "lockout"};
  return names[s];
}

std::string dateTimeNow() {
  time_t t = time_t(kl::clock::wall100ns() / 10000000ull - 11644473600ull);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d", (tm.tm_mon + 1) % 100, tm.tm_mday % 100, tm.tm_hour % 100,
                tm.tm_min % 100);
  return buf;
}

struct NoiseSource {
  noise_state_t* state = nullptr;
  explicit NoiseSource(double level, int seed) {
    state = noise_init_dbm0(nullptr, seed, float(level), NOISE_CLASS_AWGN, 0);
  }
  ~NoiseSource() { noise_free(state); }
  void mixInto(Frame& f) {
    for (auto& s : f) s = saturate(double(s) + noise(state));
  }
};

uint64_t cadenceCycle(const std::vector<int>& cadence) {
  uint64_t sum = 0;
  for (int v : cadence) sum += uint64_t(v);
  return sum ? sum : 6000;
}

}  // namespace

struct Exchange::Endpoint {
  Trunk* trunk = nullptr;
  Party* party = nullptr;
  explicit operator bool() const { return trunk || party; }
  bool operator==(const Endpoint& o) const { return trunk == o.trunk && party == o.party; }
};

struct Exchange::Call {
  int id = 0;
  Endpoint caller, callee;
  bool connected = false;
  uint64_t startMs = 0, answeredMs = 0;
  std::string number, name;  // presented in caller ID
};

// Side effects every endpoint with audio shares: a file mixed in, a recorder.
struct Taps {
  MediaSource play;
  bool playing = false;
  AudioFileWriter recorder;
};

struct Exchange::Trunk {
  LineConfig cfg;
  const TonePlan* plan = nullptr;
  std::unique_ptr<LinePort> port;
  int state = kIdle;
  bool hookOff = false;
  uint64_t onHookSince = 0;
  int pulses = 0;
  uint64_t lastPulseMs = 0;
  std::string digits;
  bool accessUsed = false;
  uint64_t stateSince = 0, lastDigitMs = 0;
  uint64_t dialToneAt = 0;  // the second dial tone is due (0: none pending)
  TonePlayer tone;
  std::unique_ptr<DtmfReceiver> dtmf;
  Call* call = nullptr;
  // Ringing.
  size_t ringStep = 0;
  uint64_t ringStepEnd = 0;
  int rings = 0;
  uint64_t callerIdAt = 0;  // 0: none pending
  std::unique_ptr<CallerIdSender> callerId;
  // Clearing.
  uint64_t loopRestoreMs = 0;
  bool reversed = false;
  Frame tx{};
  std::unique_ptr<NoiseSource> noise;
  Taps taps;
};

struct Exchange::Party {
  PartyConfig cfg;
  const TonePlan* plan = nullptr;
  bool adHoc = false;  // an anonymous caller made for one call
  Call* call = nullptr;
  uint64_t alertedMs = 0;
  bool connected = false;
  uint64_t connectedMs = 0;
  bool digitsSent = false;
  MediaSource media;
  DtmfSender dtmf;
  Frame tx{};
};

struct Exchange::Phone {
  PhoneConfig cfg;
  std::unique_ptr<LinePort> port;
  bool offHook = false;
  uint64_t offHookMs = 0;
  bool digitsSent = false;
  bool bell = false;
  uint64_t bellOffMs = 0;
  int rings = 0;
  MediaSource media;
  DtmfSender dtmf;
  Taps taps;
};

// ---------------------------------------------------------------------------

Exchange::Exchange(ExchangeConfig config) : config_(std::move(config)) {
  int seed = 1;
  for (const auto& lc : config_.lines) {
    auto t = std::make_unique<Trunk>();
    t->cfg = lc;
    t->plan = &config_.plans.at(lc.plan.empty() ? config_.plan : lc.plan);
    t->port = std::make_unique<LinePort>(lc.name, PortKind::Trunk);
    Trunk* raw = t.get();
    t->dtmf = std::make_unique<DtmfReceiver>([this, raw](char d) { onDigit(*raw, d); });
    auto noise = lc.noiseDbm0 ? lc.noiseDbm0 : config_.noiseDbm0;
    if (noise) t->noise = std::make_unique<NoiseSource>(*noise, seed++);
    trunks_.push_back(std::move(t));
  }
  for (const auto& pc : config_.phones) {
    auto p = std::make_unique<Phone>();
    p->cfg = pc;
    p->port = std::make_unique<LinePort>(pc.name, PortKind::Station);
    phones_.push_back(std::move(p));
  }
  for (const auto& pc : config_.parties) {
    auto p = std::make_unique<Party>();
    p->cfg = pc;
    p->plan = &config_.plans.at(pc.plan.empty() ? config_.plan : pc.plan);
    parties_.push_back(std::move(p));
  }
}

Exchange::~Exchange() { stop(); }

void Exchange::start() {
  if (running_.exchange(true)) return;
  thread_ = std::thread([this] {
    uint64_t base = kl::clock::now100ns();
    uint64_t n = 0;
    while (running_.load()) {
      ++n;
      uint64_t due = base + n * uint64_t(kFrameMs) * 10000;
      std::this_thread::sleep_until(kl::clock::steadyAt(due));
      step();
      // Late steps are made up at once; only when far behind (a stopped
      // process) does the exchange start afresh rather than run a burst.
      if (kl::clock::now100ns() > due + 2000 * 10000) {
        base = kl::clock::now100ns();
        n = 0;
      }
    }
  });
}

void Exchange::stop() {
  if (!running_.exchange(false)) return;
  if (thread_.joinable()) thread_.join();
}

uint64_t Exchange::nowMs() const {
  std::lock_guard lock(mu_);
  return now_;
}

LinePort* Exchange::port(const std::string& name) {
  std::lock_guard lock(mu_);
  for (auto& t : trunks_)
    if (t->cfg.name == name) return t->port.get();
  for (auto& p : phones_)
    if (p->cfg.name == name) return p->port.get();
  return nullptr;
}

LinePort* Exchange::portForChannel(const std::string& board, int channel) {
  std::lock_guard lock(mu_);
  for (auto& t : trunks_)
    if (t->cfg.board == board && t->cfg.channel == channel) return t->port.get();
  for (auto& p : phones_)
    if (p->cfg.board == board && p->cfg.channel == channel) return p->port.get();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Stepping

void Exchange::step() {
  std::lock_guard lock(mu_);
  now_ += kFrameMs;
  for (auto& t : trunks_) {
    t->tx = t->port->takeTx();
    stepTrunkHook(*t);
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
    uint64_t brk = now_ - t.onHookSince;
    if (t.state == kIdle) {
      seize(t);
    } else if (t.state == kRinging) {
      t.state = kAnswered;
      t.stateSince = now_;
      stopRinging(t);
      t.port->setLoopCurrent(true);
      if (t.call) answerCall(*t.call);
    } else if (brk <= kPulseBreakMaxMs && (t.state == kDialTone || t.state == kDigits)) {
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
  t.dtmf->reset();
  t.tone.start(t.plan->dial);
  t.port->setLoopCurrent(true);
}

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
  t.port->setLoopCurrent(false, false);
}

void Exchange::stepTrunkTimers(Trunk& t) {
  if (!t.hookOff && t.state != kIdle && t.state != kRinging && now_ - t.onHookSince >= kReleaseMs) {
    if (t.call) release(Endpoint{&t, nullptr});
    setTrunkIdle(t);
    return;
  }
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
        t.ringStep = (t.ringStep + 1) % cad.size();
        t.ringStepEnd = now_ + uint64_t(cad[t.ringStep]);
        bool on = t.ringStep % 2 == 0;
        t.port->setRinging(on);
        if (on) {
          ++t.rings;
        } else if (t.rings == 1 && t.call && t.plan->callerId != CallerIdMode::None) {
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
        t.state = kLockout;
        t.stateSince = now_;
      }
      break;
    default:
      break;
  }
}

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

Exchange::Endpoint Exchange::endpointForNumber(const std::string& number) {
  for (auto& t : trunks_)
    if (t->cfg.number == number) return Endpoint{t.get(), nullptr};
  for (auto& p : parties_)
    if (!p->adHoc && p->cfg.number == number) return Endpoint{nullptr, p.get()};
  return Endpoint{};
}

void Exchange::route(Trunk& t) {
  std::string number = t.digits;
  if (!config_.accessCode.empty() && !t.accessUsed && number == config_.accessCode) {
    // Second dial tone after the access code, after a break that tells it
    // from the first.
    t.accessUsed = true;
    t.digits.clear();
    t.state = kDialTone;
    t.stateSince = now_;
    t.dialToneAt = now_ + kSecondDialToneDelayMs;
    return;
  }
  if (Endpoint target = endpointForNumber(number)) {
    placeCall(Endpoint{&t, nullptr}, target, &t);
    return;
  }
  bool prefix = false;
  for (auto& o : trunks_) prefix |= o->cfg.number.rfind(number, 0) == 0;
  for (auto& p : parties_) prefix |= !p->adHoc && p->cfg.number.rfind(number, 0) == 0;
  if (!prefix) refuse(t, kSit);  // vacant number
}

void Exchange::refuse(Trunk& t, int state) {
  t.state = state;
  t.stateSince = now_;
  t.tone.start(state == kBusy ? t.plan->busy : state == kSit ? t.plan->sit : t.plan->congestion);
}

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
    Refusal r = p.call ? Refusal::Busy : p.cfg.behaviour.refusal;
    if (r == Refusal::Busy || r == Refusal::Sit || r == Refusal::Congestion) {
      if (callerTrunk) refuse(*callerTrunk, r == Refusal::Busy ? kBusy : r == Refusal::Sit ? kSit : kCongestion);
      return;
    }
  }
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
  t.callerId.reset();
}

void Exchange::answerCall(Call& c) {
  if (c.connected) return;
  c.connected = true;
  c.answeredMs = now_;
  for (Endpoint e : {c.caller, c.callee}) {
    if (e.trunk) {
      e.trunk->tone.stop();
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

void Exchange::endCall(Call& c) {
  std::erase_if(calls_, [&](const auto& p) { return p.get() == &c; });
}

void Exchange::stepParty(Party& p) {
  p.tx = silentFrame();
  if (!p.call) return;
  Call& c = *p.call;
  const auto& b = p.cfg.behaviour;
  if (!c.connected && c.callee.party == &p && b.answerAfterRings > 0 && b.refusal == Refusal::None) {
    const auto& cad = p.plan->ringCadence;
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
    Frame both = rx;
    mixInto(both, t.tx);
    t.taps.recorder.write(both);
  }
}

void Exchange::stepPhone(Phone& p) {
  Frame fromBoard = p.port->takeTx();
  bool bell = p.port->ringVoltage();
  if (bell && !p.bell) ++p.rings;
  if (!bell && p.bell) p.bellOffMs = now_;
  p.bell = bell;
  if (!bell && p.rings && now_ - p.bellOffMs >= kRingResetMs) p.rings = 0;
  const auto& b = p.cfg.behaviour;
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

// ---------------------------------------------------------------------------
// Inspection and control

Exchange::Trunk* Exchange::trunkNamed(const std::string& name) {
  for (auto& t : trunks_)
    if (t->cfg.name == name || t->cfg.number == name) return t.get();
  return nullptr;
}

Exchange::Party* Exchange::partyNamed(const std::string& name) {
  for (auto& p : parties_)
    if (!p->adHoc && (p->cfg.name == name || p->cfg.number == name)) return p.get();
  return nullptr;
}

Exchange::Phone* Exchange::phoneNamed(const std::string& name) {
  for (auto& p : phones_)
    if (p->cfg.name == name) return p.get();
  return nullptr;
}

namespace {
std::string partyState(bool call, bool connected) { return !call ? "idle" : connected ? "connected" : "alerted"; }
}  // namespace

std::vector<Exchange::EndpointInfo> Exchange::endpoints() const {
  std::lock_guard lock(mu_);
  std::vector<EndpointInfo> out;
  for (const auto& t : trunks_)
    out.push_back({t->cfg.name, "line", t->cfg.number, trunkStateName(t->state), t->cfg.board, t->cfg.channel});
  for (const auto& p : phones_)
    out.push_back({p->cfg.name, "phone", "",
                   p->offHook ? "off-hook"
                   : p->bell  ? "ringing"
                              : "on-hook",
                   p->cfg.board, p->cfg.channel});
  for (const auto& p : parties_)
    if (!p->adHoc) out.push_back({p->cfg.name, "party", p->cfg.number, partyState(p->call, p->connected), "", -1});
  return out;
}

std::string Exchange::stateOf(const std::string& name) const {
  for (const auto& e : endpoints())
    if (e.name == name) return e.state;
  return "";
}

std::vector<Exchange::CallInfo> Exchange::calls() const {
  std::lock_guard lock(mu_);
  std::vector<CallInfo> out;
  auto nameOf = [](const Endpoint& e) {
    return e.trunk ? e.trunk->cfg.name : e.party->adHoc ? e.party->cfg.number : e.party->cfg.name;
  };
  for (const auto& c : calls_)
    out.push_back(
        {c->id, nameOf(c->caller), nameOf(c->callee), c->connected ? "connected" : "alerting", now_ - c->startMs});
  return out;
}

Exchange::Result Exchange::ring(const std::string& line, const std::string& fromNumber, const std::string& fromName,
                                const std::string& fromParty) {
  std::lock_guard lock(mu_);
  Trunk* t = trunkNamed(line);
  if (!t) return phoneNamed(line) ? "a phone is rung by its board, not by the exchange" : "no line " + line;
  if (t->state != kIdle || t->hookOff) return "line " + t->cfg.name + " is busy";
  Party* p = nullptr;
  if (!fromParty.empty()) {
    p = partyNamed(fromParty);
    if (!p) return "no party " + fromParty;
    if (p->call) return "party " + p->cfg.name + " is in a call";
  } else {
    for (char c : fromNumber)
      if (!(c >= '0' && c <= '9') && c != '*' && c != '#') return "caller number may hold digits, * and # only";
    auto anon = std::make_unique<Party>();
    anon->adHoc = true;
    anon->cfg.number = fromNumber;
    anon->cfg.callerName = fromName;
    anon->cfg.behaviour.answerAfterRings = 0;
    anon->plan = t->plan;
    p = anon.get();
    parties_.push_back(std::move(anon));
  }
  placeCall(Endpoint{nullptr, p}, Endpoint{t, nullptr}, nullptr);
  if (!fromName.empty() && p->call) p->call->name = fromName;
  return std::nullopt;
}

Exchange::Result Exchange::answer(const std::string& name) {
  std::lock_guard lock(mu_);
  if (Party* p = partyNamed(name)) {
    if (!p->call || p->call->connected || !(p->call->callee.party == p))
      return "party " + name + " is not being called";
    answerCall(*p->call);
    return std::nullopt;
  }
  if (Phone* ph = phoneNamed(name)) {
    if (ph->offHook) return "phone " + name + " is already off hook";
    ph->offHook = true;
    ph->offHookMs = now_;
    ph->digitsSent = true;  // a user's own pick-up: no scripted digits
    ph->media.start(MediaKind::Silent);
    return std::nullopt;
  }
  return "no party or phone " + name;
}

Exchange::Result Exchange::hangup(const std::string& name) {
  std::lock_guard lock(mu_);
  if (Party* p = partyNamed(name)) {
    if (!p->call) return "party " + name + " is not in a call";
    release(Endpoint{nullptr, p});
    return std::nullopt;
  }
  if (Phone* ph = phoneNamed(name)) {
    if (!ph->offHook) return "phone " + name + " is already on hook";
    ph->offHook = false;
    ph->media.stop();
    ph->dtmf.clear();
    return std::nullopt;
  }
  return "no party or phone " + name;
}

Exchange::Result Exchange::pressDigits(const std::string& name, const std::string& digits) {
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd')))
      return "digits may hold 0-9, *, # and A-D only";
  std::lock_guard lock(mu_);
  if (Party* p = partyNamed(name)) {
    if (!p->connected) return "party " + name + " is not connected";
    p->dtmf.send(digits);
    return std::nullopt;
  }
  if (Phone* ph = phoneNamed(name)) {
    if (!ph->offHook) return "phone " + name + " is on hook";
    ph->dtmf.send(digits);
    return std::nullopt;
  }
  return "no party or phone " + name;
}

Exchange::Result Exchange::flash(const std::string& name) {
  std::lock_guard lock(mu_);
  Phone* ph = phoneNamed(name);
  if (!ph) return "no phone " + name;
  if (!ph->offHook) return "phone " + name + " is on hook";
  ph->port->postEvent(LineEventKind::Flash);
  return std::nullopt;
}

Exchange::Result Exchange::setBehaviour(const std::string& name, const std::string& key, const std::string& value) {
  std::lock_guard lock(mu_);
  PartyBehaviour* b = nullptr;
  if (Party* p = partyNamed(name))
    b = &p->cfg.behaviour;
  else if (Phone* ph = phoneNamed(name))
    b = &ph->cfg.behaviour;
  if (!b) return "no party or phone " + name;
  PartyBehaviour changed = *b;
  if (auto err = applyPartyKey(changed, key, value)) return err;
  if (changed.media == MediaKind::File && changed.file.empty()) return "media file needs a file";
  *b = changed;
  return std::nullopt;
}

Exchange::Result Exchange::play(const std::string& name, const std::string& path) {
  std::string err;
  auto samples = readAudioFile(path, err);
  if (!samples) return err;
  std::lock_guard lock(mu_);
  Taps* taps = nullptr;
  if (Trunk* t = trunkNamed(name))
    taps = &t->taps;
  else if (Phone* ph = phoneNamed(name))
    taps = &ph->taps;
  if (!taps) return "no line or phone " + name;
  taps->play.start(MediaKind::File, std::move(*samples));
  taps->playing = true;
  return std::nullopt;
}

Exchange::Result Exchange::record(const std::string& name, const std::string& path) {
  std::lock_guard lock(mu_);
  Taps* taps = nullptr;
  if (Trunk* t = trunkNamed(name))
    taps = &t->taps;
  else if (Phone* ph = phoneNamed(name))
    taps = &ph->taps;
  if (!taps) return "no line or phone " + name;
  std::string err;
  if (!taps->recorder.open(path, err)) return err;
  return std::nullopt;
}

Exchange::Result Exchange::stopRecording(const std::string& name) {
  std::lock_guard lock(mu_);
  Taps* taps = nullptr;
  if (Trunk* t = trunkNamed(name))
    taps = &t->taps;
  else if (Phone* ph = phoneNamed(name))
    taps = &ph->taps;
  if (!taps) return "no line or phone " + name;
  if (!taps->recorder.isOpen()) return name + " is not being recorded";
  taps->recorder.close();
  return std::nullopt;
}

}  // namespace kl::sim::line
