/*
 * Serves the voice channels of one DSP: host commands set up a Channel's state, and the 20 ms
 * frame tick does the timed work and posts the results. In a tick, Channel::step() reads the line,
 * handles its events, advances hook and ring timing, sends the mixed outgoing frame and then feeds
 * the heard frame to the detectors that are on. The detectors report through callbacks that turn
 * their findings into messages for the host. A registry keyed by firmware context lets
 * lineChannel() find the module that belongs to a DSP.
 */
#include <map>
#include <mutex>
#include <optional>

#include "dialler.h"
#include "hapi/hapi.h"
#include "sim/board/board_identity.h"
#include "sim/board/line/line_functions.h"
#include "sim/line/caller_id.h"
#include "sim/line/connect_detector.h"
#include "sim/line/dtmf.h"
#include "sim/line/line_port.h"
#include "sim/line/spectrum.h"
#include "sim/line/tone_detector.h"
#include "sim/line/tone_player.h"

namespace kl::sim::board {

namespace {

using line::Frame;
using line::LineEventKind;

constexpr int kStepMs = line::kFrameMs;
static_assert(kFrameSamples == unsigned(line::kFrameSamples), "the firmware frame is the line frame");
// The connect callback casts the kind straight into a message word, so the values on both sides
// must stay equal; a mismatch stops the build.
static_assert(uint16_t(line::ConnectKind::CadenceBreak) == hapi::kConnectCadenceBreak &&
                  uint16_t(line::ConnectKind::Loop) == hapi::kConnectLoop &&
                  uint16_t(line::ConnectKind::Voice) == hapi::kConnectVoice &&
                  uint16_t(line::ConnectKind::Machine) == hapi::kConnectMachine &&
                  uint16_t(line::ConnectKind::Fax) == hapi::kConnectFax,
              "a line's connect kinds are the firmware's");
constexpr uint16_t kRingbackNames[] = {254, 256};

// Levels travel in tenths: 42.5 becomes 425, and 7000 would become 70000 and is held at 65535.
uint16_t levelWord(double level) {
  double v = level * 10.0;
  return v >= 65535.0 ? 65535 : uint16_t(v);
}

// One voice channel: its line, hook sequencing, dialler, station ringing and
// tones, and the detectors on the audio it hears.
class Channel final : public LineChannelAccess {
 public:
  // The body loads the tone records and activity table the DSP already holds, so the detectors do
  // not depend on a later set command to get them.
  Channel(FirmwareContext& fw, unsigned local)
      : fw_(fw),
        local_(local),
        dialler_([this](bool off) { hook(off); }),
        digits_([this](char d) { onDigit(d); }),
        tones_([this](const line::ToneRecord& r) { onTone(r); }),
        activity_([this](line::ActivityEvent e, double level) { onActivity(e, level); }),
        connect_([this](line::ConnectKind k) { post(hapi::HAPI_MSG_CONNECT, uint16_t(k)); }),
        callerId_([this](const line::CallerIdMessage& m) { onCallerId(m); }) {
    refreshRecords();
    refreshActivity();
  }

  const Frame& heard() const override { return rx_; }
  void mixToLine(const Frame& f) override { line::mixInto(txMix_, f); }
  line::ActivityDetector& activity() override { return activity_; }

  bool command(const Command& cmd);
  void step();

 private:
  // Looked up on every use, so the channel keeps no port pointer between ticks; the result can be
  // null and callers check it.
  line::LinePort* port() const { return fw_.line(local_); }
  bool station() const { return port() && port()->kind() == line::PortKind::Station; }
  void post(uint16_t code, uint16_t w3 = 0, uint16_t w4 = 0) { fw_.post(code, uint16_t(local_), 0, w3, w4); }
  // On a station port the phone holds the hook, so the port's own hook switch is left alone there.
  void hook(bool off) {
    offHook_ = off;
    if (auto* p = port(); p && !station()) p->setOffHook(off);
  }
  // An override from HAPI_LINE_REG wins over the table in DSP memory. An index past the end of the
  // table reads as 0, which dialSettings() takes as "keep the default".
  uint16_t lineReg(unsigned i) const {
    if (auto it = regOverrides_.find(i); it != regOverrides_.end()) return it->second;
    auto t = fw_.table(local_, Table::LineRegs);
    return i < t.size() ? t[i] : 0;
  }
  // Rereads every slot, whichever one a command changed. An empty record clears its slot, so the
  // same routine serves both setting and resetting.
  void refreshRecords() {
    for (unsigned s = 0; s < line::ToneDetector::kSlots; ++s) {
      auto w = fw_.toneRecord(local_, s);
      if (w.empty())
        tones_.clearSlots(s, 1);
      else
        tones_.setRecord(s, line::ToneRecord::fromWords(w));
    }
  }
  // A table of zeros counts as not loaded and leaves the current settings in force. The high
  // threshold is handed on in either case, so the answer monitor judges speech by the activity
  // detector's value.
  void refreshActivity() {
    auto w = fw_.table(local_, Table::ActRegs);
    bool any = false;
    for (uint16_t v : w) any |= v != 0;
    if (any) activity_.setSettings(line::ActivitySettings::fromWords(w));
    connect_.setSpeechThreshold(activity_.settings().threshHi);
  }
  DialSettings dialSettings() const;

  void onDigit(char d) {
    if (int i = hapi::digitCode(d); i >= 0) post(hapi::HAPI_MSG_DIGIT, uint16_t(i));
  }
  // The answer monitor gets the tone even while tone reports are off, because HAPI_CPM alone also
  // keeps the tone detector running.
  void onTone(const line::ToneRecord& r) {
    connect_.onTone(r);
    if (tonesOn_) post(hapi::HAPI_MSG_TONE, r.signalName, r.slot);
  }
  void onActivity(line::ActivityEvent e, double level) {
    switch (e) {
      case line::ActivityEvent::SilenceOnset:
        post(hapi::HAPI_MSG_SILENCE, levelWord(level));
        break;
      case line::ActivityEvent::NoiseOnset:
        post(hapi::HAPI_MSG_NOISE, levelWord(level));
        break;
      case line::ActivityEvent::SilenceLimit:
        post(hapi::HAPI_MSG_SILENCE_LIMIT);
        break;
      case line::ActivityEvent::NoiseLimit:
        post(hapi::HAPI_MSG_NOISE_LIMIT);
        break;
    }
  }
  void onCallerId(const line::CallerIdMessage& m);
  void lineEvent(LineEventKind k);
  void stepHook();
  void stepStationRing();
  void startStationTone(const std::span<const uint16_t>& t);

  FirmwareContext& fw_;
  const unsigned local_;
  Frame rx_{}, txMix_{};
  std::map<unsigned, uint16_t> regOverrides_;
  bool offHook_ = false;
  // Hook sequencing: a pending off-hook confirmation, or a wink.
  enum class HookOp { None, OffHook, WinkDelay, WinkTime } hookOp_ = HookOp::None;
  uint64_t hookDue_ = 0;  // platform time the pending hook step is due
  int winkTimeMs_ = 0;
  Dialler dialler_;
  // Words in the last dial table, pauses and mode letters included: "5551002" reports 7 when it is
  // done.
  uint16_t dialCount_ = 0;
  // Station.
  std::vector<int> ringCadence_;
  // Even steps of the cadence ring and odd steps pause; ringMs_ is the time left in the current
  // step.
  size_t ringStep_ = 0;
  int ringMs_ = 0;
  line::TonePlayer stationTone_;
  // Detectors.
  bool digitsOn_ = false, tonesOn_ = false, activityOn_ = false, callerIdOn_ = false;
  int ringCount_ = 0;
  // Shared by the tone detector and the answer monitor, so a frame is pushed once, before either
  // of them reads it.
  line::Spectrum spectrum_;
  line::DtmfReceiver digits_;
  line::ToneDetector tones_;
  line::ActivityDetector activity_;
  line::ConnectDetector connect_;
  line::CallerIdReceiver callerId_;
};

// Called when HAPI_DIAL arrives, and the dialler keeps a copy, so a register changed during
// dialling affects the next string. A zero value keeps the default: a pause time of 0 leaves 2000
// ms. The generator table counts only if it has at least four words.
DialSettings Channel::dialSettings() const {
  DialSettings d;
  auto gen = fw_.table(local_, Table::GenRegs);
  if (gen.size() >= 4) {
    if (gen[0]) d.toneOnMs = gen[0];
    if (gen[1]) d.toneOffMs = gen[1];
    if (gen[2]) d.lowAmplitude = gen[2];
    if (gen[3]) d.highAmplitude = gen[3];
  }
  if (uint16_t c = lineReg(hapi::LINE_REG_PAUSE_CHAR); c > 0 && c < 256) d.pauseChar = char(c);
  if (uint16_t c = lineReg(hapi::LINE_REG_FLASH_CHAR); c > 0 && c < 256) d.flashChar = char(c);
  if (uint16_t v = lineReg(hapi::LINE_REG_PAUSE_TIME)) d.pauseMs = v;
  if (uint16_t v = lineReg(hapi::LINE_REG_FLASH_TIME)) d.flashMs = v;
  if (uint16_t v = lineReg(hapi::LINE_REG_PULSE_OFF)) d.pulseBreakMs = v;
  if (uint16_t v = lineReg(hapi::LINE_REG_PULSE_ON)) d.pulseMakeMs = v;
  if (uint16_t v = lineReg(hapi::LINE_REG_PULSE_DELAY)) d.pulseGapMs = v;
  return d;
}

// The message goes into the channel's audio area, idle while no media runs:
// type and length first, then one character a word.
void Channel::onCallerId(const line::CallerIdMessage& m) {
  if (!callerIdOn_) return;
  unsigned area = hapi::channelArea(local_);
  // The position is relative to the command mailbox, so the host adds kCommandMailbox back to
  // reach the words.
  uint16_t pos = uint16_t(area - hapi::kCommandMailbox);
  // Two words of the area go to type and length, so the body is cut to what remains and cannot run
  // past the end.
  size_t n = std::min<size_t>(m.body.size(), hapi::kChannelAreaWords - 2);
  fw_.write(area, m.type);
  fw_.write(area + 1, uint16_t(m.body.size()));
  for (size_t i = 0; i < n; ++i) fw_.write(unsigned(area + 2 + i), m.body[i]);
  post(hapi::HAPI_MSG_CALLER_ID_START, 0, pos);
  post(hapi::HAPI_MSG_CALLER_ID_DATA, uint16_t(n), uint16_t(pos + 2));
  post(hapi::HAPI_MSG_CALLER_ID_END, 0, pos);
}

void Channel::lineEvent(LineEventKind k) {
  switch (k) {
    case LineEventKind::RingOn:
      post(hapi::HAPI_MSG_RING, uint16_t(++ringCount_));
      break;
    case LineEventKind::RingOff:
      break;
    case LineEventKind::LoopOn:
      ringCount_ = 0;
      if (station() && !ringCadence_.empty()) {
        // Ring trip: the phone answered.
        ringCadence_.clear();
        // With the cadence empty, stepStationRing() no longer touches the voltage, so it has to be
        // switched off here.
        port()->setRingVoltage(false);
      }
      post(hapi::HAPI_MSG_LOOP_ON);
      break;
    case LineEventKind::LoopOff:
      post(hapi::HAPI_MSG_LOOP_OFF, 0);
      break;
    case LineEventKind::Reversal:
      connect_.onReversal();
      post(hapi::HAPI_MSG_REVERSAL);
      break;
    case LineEventKind::Flash:
      post(hapi::HAPI_MSG_FLASH);
      break;
  }
}

// Takes at most one step per tick, once its due time is reached; times are in units of 100 ns, so
// 1 ms is 10000. A wink with delay 200 and time 300 goes off hook after 200 ms and back on hook
// 300 ms later, and only then is reported.
void Channel::stepHook() {
  if (hookOp_ == HookOp::None || fw_.now100ns() < hookDue_) return;
  switch (hookOp_) {
    case HookOp::OffHook:
      hookOp_ = HookOp::None;
      hook(true);
      post(hapi::HAPI_MSG_HOOK_OFF);
      break;
    case HookOp::WinkDelay:
      hook(true);
      hookOp_ = HookOp::WinkTime;
      // Counted from now and not from the previous due time, so a late tick does not shorten the
      // wink.
      hookDue_ = fw_.now100ns() + uint64_t(winkTimeMs_) * 10000;
      break;
    case HookOp::WinkTime:
      hookOp_ = HookOp::None;
      hook(false);
      post(hapi::HAPI_MSG_WINK);
      break;
    case HookOp::None:
      break;
  }
}

// With the cadence {1000, 3000} the ring lasts 50 ticks; step 1 then switches the voltage off for
// 150 ticks and the index wraps back to 0.
void Channel::stepStationRing() {
  if (ringCadence_.empty() || !port()) return;
  ringMs_ -= kStepMs;
  if (ringMs_ > 0) return;
  ringStep_ = (ringStep_ + 1) % ringCadence_.size();
  ringMs_ = ringCadence_[ringStep_];
  port()->setRingVoltage(ringStep_ % 2 == 0);
}

// The station tone table: cadence 1 on/off, cadence 2 on/off (ms), two
// frequencies, attenuation in dB and cycles (0: for ever).
void Channel::startStationTone(const std::span<const uint16_t>& t) {
  auto at = [&](size_t i) -> int { return i < t.size() ? t[i] : 0; };
  line::ToneSpec spec;
  // The attenuation is capped at 60 dB: 0 gives -13 dBm0, and 100 gives -73 dBm0.
  spec.levelDbm0 = -13.0 - std::min(60, at(6));
  std::vector<int> freqs;
  for (int f : {at(4), at(5)})
    if (f > 0 && f < 4000) freqs.push_back(f);
  std::vector<line::ToneSegment> cycle;
  // Each pass adds one burst and one pause and leaves out zero times, so {500, 500, 0, 0} gives
  // two segments.
  for (size_t i = 0; i < 4; i += 2) {
    if (at(i) > 0) cycle.push_back({freqs, at(i)});
    if (at(i + 1) > 0) cycle.push_back({{}, at(i + 1)});
  }
  // With nothing to sound, the request ends the tone that is playing.
  if (cycle.empty() || freqs.empty()) {
    stationTone_.stop();
    return;
  }
  if (cycle.size() == 1) cycle[0].ms = 0;  // no pause: a steady tone
  int cycles = at(7);
  // Cycles are laid out one after another: 3 cycles of burst and pause make six segments played
  // once. A steady tone has length 0 here, so a cycle count does not apply to it.
  if (cycles > 0 && cycle[0].ms > 0) {
    for (int c = 0; c < cycles; ++c) spec.segments.insert(spec.segments.end(), cycle.begin(), cycle.end());
    spec.repeat = false;
  } else {
    spec.segments = cycle;
  }
  stationTone_.start(spec);
}

// Returns true for every code listed, even where a condition makes it do nothing, and false for
// other codes. Delays are only set up here; stepHook() and step() carry them out.
bool Channel::command(const Command& cmd) {
  switch (cmd.code()) {
    case hapi::HAPI_HOOK_OFF:
      hookOp_ = HookOp::OffHook;
      // A board that confirms at once still goes off hook in stepHook(), but without the
      // register's delay.
      hookDue_ = fw_.now100ns() +
                 (fw_.board().confirmsHookAtOnce ? 0 : uint64_t(lineReg(hapi::LINE_REG_OFFHOOK_DELAY)) * 10000);
      return true;
    case hapi::HAPI_HOOK_ON:
      // Dropping the pending step keeps a waiting off-hook or wink from seizing the line again.
      // The hook is opened after the dialler stops, because stopping in a flash or pulse break
      // closes it.
      hookOp_ = HookOp::None;
      dialler_.stop();
      hook(false);
      post(hapi::HAPI_MSG_HOOK_ON);
      return true;
    case hapi::HAPI_WINK:
      hookOp_ = HookOp::WinkDelay;
      // A parameter of zero takes the time from the register instead.
      hookDue_ = fw_.now100ns() + uint64_t(cmd.p1() ? cmd.p1() : lineReg(hapi::LINE_REG_WINK_DELAY)) * 10000;
      winkTimeMs_ = cmd.p2() ? cmd.p2() : lineReg(hapi::LINE_REG_WINK_TIME);
      return true;
    case hapi::HAPI_DIAL: {
      auto t = cmd.table();
      dialCount_ = uint16_t(t.size());
      dialler_.start(std::vector<uint16_t>(t.begin(), t.end()), dialSettings());
      return true;
    }
    case hapi::HAPI_DIAL_STOP:
      dialler_.stop();
      // Posted even when nothing was being dialled; a string cut short here gets no
      // HAPI_MSG_DIALED.
      post(hapi::HAPI_MSG_DIAL_STOPPED);
      return true;
    case hapi::HAPI_DTMF_DETECT:
      // The receiver is reset only on the change from off to on, so a repeated enable does not
      // disturb a digit in progress. The other detector switches below follow the same pattern.
      if (cmd.p1() && !digitsOn_) digits_.reset();
      digitsOn_ = cmd.p1() != 0;
      return true;
    case hapi::HAPI_CPM_TONE:
      if (cmd.p1() && !tonesOn_) tones_.restart();
      tonesOn_ = cmd.p1() != 0;
      return true;
    case hapi::HAPI_CPM_TONE_SET:
    case hapi::HAPI_CPM_TONE_RESET:
      refreshRecords();
      return true;
    case hapi::HAPI_CPM:
      // Tone reports and the answer monitor share the tone detector, so arming restarts it only
      // when neither was using it.
      if (cmd.p1() == 1 && !tonesOn_ && !connect_.armed()) tones_.restart();
      connect_.arm(cmd.p1() == 1);
      return true;
    case hapi::HAPI_ACT_DETECT:
      if (cmd.p1() && !activityOn_) activity_.restart();
      activityOn_ = cmd.p1() != 0;
      return true;
    case hapi::HAPI_ACT_REGS_SET:
      refreshActivity();
      return true;
    case hapi::HAPI_ACT_LIMIT:
      if (cmd.p1() == hapi::ACT_LIMIT_SILENCE)
        activity_.setSilenceLimit(cmd.p2());
      else if (cmd.p1() == hapi::ACT_LIMIT_NOISE)
        activity_.setNoiseLimit(cmd.p2());
      return true;
    case hapi::HAPI_CALLERID_DETECT:
      if (cmd.p1() && !callerIdOn_) callerId_.reset();
      callerIdOn_ = cmd.p1() != 0;
      return true;
    case hapi::HAPI_LINE_REG:
      // A register number out of range is accepted and ignored.
      if (cmd.p1() < hapi::kLineRegsWords) regOverrides_[cmd.p1()] = cmd.p2();
      return true;
    case hapi::HAPI_LINE_REGS_SET:
      // A newly set table must take effect, so the single-register overrides that would hide its
      // values are dropped.
      regOverrides_.clear();
      return true;
    case hapi::HAPI_RING_START:
      if (!station()) return true;
      // Parameter 1 selects a double ring of 400 ms on, 200 off, 400 on and 2000 off. The ring
      // registers replace the plain cadence only for parameter 0 and when both are nonzero.
      ringCadence_ = cmd.p1() == 1 ? std::vector<int>{400, 200, 400, 2000} : std::vector<int>{1000, 3000};
      if (uint16_t on = lineReg(hapi::LINE_REG_RING_ON), off = lineReg(hapi::LINE_REG_RING_OFF);
          cmd.p1() == 0 && on && off)
        ringCadence_ = {on, off};
      ringStep_ = 0;
      ringMs_ = ringCadence_[0];
      // A phone that already draws loop current is not rung: the voltage stays off and the cadence
      // is dropped, so no later tick switches it on.
      port()->setRingVoltage(!port()->loopCurrent());
      if (port()->loopCurrent()) ringCadence_.clear();
      return true;
    case hapi::HAPI_RING_STOP:
      ringCadence_.clear();
      if (station()) port()->setRingVoltage(false);
      return true;
    case hapi::HAPI_STATION_TONE_PLAY:
      startStationTone(cmd.table());
      return true;
    case hapi::HAPI_STATION_TONE_STOP:
      stationTone_.stop();
      return true;
    default:
      return false;
  }
}

void Channel::step() {
  line::LinePort* p = port();
  rx_ = p ? p->readFrame() : line::silentFrame();
  if (p) {
    line::LineEvent e;
    while (p->pollEvent(e)) lineEvent(e.kind);
  }
  // Line events come first, so a phone that answers has ended its cadence before the ring timing
  // runs.
  stepHook();
  stepStationRing();
  // The mix is taken and cleared before sending, so audio that modules add from here on goes into
  // the next tick's frame.
  Frame tx = txMix_;
  txMix_ = line::silentFrame();
  if (dialler_.active() && dialler_.step(tx)) post(hapi::HAPI_MSG_DIALED, dialCount_);
  stationTone_.mixNext(tx);
  if (p) p->writeFrame(tx);

  if (digitsOn_) digits_.process(rx_);
  if (callerIdOn_) callerId_.process(rx_);
  if (activityOn_) activity_.process(rx_);
  if (tonesOn_ || connect_.armed()) {
    spectrum_.push(rx_);
    tones_.process(spectrum_);
    if (connect_.armed()) {
      // Worked out afresh from the loaded records: known means that some record is present,
      // ringback that one of them bears a ringback name.
      bool known = false, ringback = false;
      for (unsigned s = 0; s < line::ToneDetector::kSlots; ++s) {
        if (!tones_.present(s)) continue;
        known = true;
        for (uint16_t n : kRingbackNames) ringback |= tones_.record(s).signalName == n;
      }
      connect_.process(spectrum_, known, ringback);
    }
  }
}

// ---------------------------------------------------------------------------

// The module of one DSP: its voice channels, served once a frame (20 ms).
class LineModule final : public FirmwareModule {
 public:
  explicit LineModule(FirmwareContext& fw);
  ~LineModule() override;
  bool onCommand(FirmwareContext& fw, const Command& cmd) override {
    if (cmd.local() >= channels_.size() || !channels_[cmd.local()]) return false;
    return channels_[cmd.local()]->command(cmd);
  }
  // One frame of every channel's line: one frame read from the line and
  // one written to it per tick (the core makes missed frames up with ticks
  // of their own).
  void onFrame(FirmwareContext&) override {
    for (auto& c : channels_)
      if (c) c->step();
  }
  Channel* channel(unsigned local) { return local < channels_.size() ? channels_[local].get() : nullptr; }

 private:
  FirmwareContext& fw_;
  std::vector<std::unique_ptr<Channel>> channels_;
};

// Guards the map and not the channels found through it, which is why those are used on the
// firmware thread only.
std::mutex registryMutex;
std::map<const FirmwareContext*, LineModule*>& registry() {
  static std::map<const FirmwareContext*, LineModule*> r;
  return r;
}

LineModule::LineModule(FirmwareContext& fw) : fw_(fw), channels_(hapi::kLocalChannels) {
  for (unsigned local : fw.voiceLocals())
    if (local < channels_.size()) channels_[local] = std::make_unique<Channel>(fw, local);
  // Entered in the map last, so lineChannel() cannot find a module whose channels are still being
  // built.
  std::lock_guard lock(registryMutex);
  registry()[&fw] = this;
}

// The entry goes before the members are destroyed, so a lookup cannot return a channel that is
// being freed.
LineModule::~LineModule() {
  std::lock_guard lock(registryMutex);
  registry().erase(&fw_);
}

}  // namespace

LineChannelAccess* lineChannel(FirmwareContext& fw, unsigned local) {
  std::lock_guard lock(registryMutex);
  auto it = registry().find(&fw);
  return it == registry().end() ? nullptr : it->second->channel(local);
}

void registerLineFunctions() {
  registerFirmwareModule("line", [](FirmwareContext& fw) { return std::make_unique<LineModule>(fw); });
}

}  // namespace kl::sim::board
