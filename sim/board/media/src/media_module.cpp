/*
 * Applies host commands to the channels of one DSP and runs their audio once per frame tick. A
 * command enters at MediaModule::onCommand, which settles the DSP-wide ones itself and hands the
 * rest to the addressed MediaChannel, where it changes the state that later frames use. onFrame
 * makes two passes over the channels, first taking input and then recording, playing and talking,
 * and the passes must stay in that order. Counters are reached from outside through a registry
 * guarded by a mutex.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "hapi/hapi.h"
#include "play_engine.h"
#include "record_engine.h"
#include "sim/board/board_identity.h"
#include "sim/board/line/line_functions.h"
#include "sim/board/media/media_functions.h"
#include "sim/line/line_port.h"
#include "tone_generator.h"

namespace kl::sim::board {
namespace {

using line::Frame;
using media::TdmBus;

constexpr int kMinGainDb = -70, kMaxGainDb = 24;

// Turns decibels into an amplitude factor: 20 dB gives 10, -20 dB gives 0.1, and 0 dB gives
// exactly 1, which lets scale() skip the frame. The clamp here also covers gains that
// takeCodecTable() stores as they come, so -100 dB counts as -70.
double factorOf(int db) { return std::pow(10.0, std::clamp(db, kMinGainDb, kMaxGainDb) / 20.0); }

void scale(Frame& f, double factor) {
  if (factor == 1.0) return;
  for (auto& s : f) s = line::saturate(s * factor);
}

// One DSP-local channel: its play, record and tone, gains and connections.
class MediaChannel {
 public:
  MediaChannel(FirmwareContext& fw, unsigned local, const std::shared_ptr<TdmBus>& bus)
      : fw_(fw), local_(local), bus_(bus), play_(fw, local, counters_), record_(fw, local, counters_) {
    takeCodecTable();
  }
  // The bus is shared and can outlive the channel, so the channel gives up its slots here; they
  // would otherwise stay assigned to a talker that sends no more.
  ~MediaChannel() { dropTalk(); }

  bool command(const Command& cmd);
  void setLimits(LineChannelAccess* line, std::span<const uint16_t> t);

  // The frame's steps: input first on every channel of the DSP, then output.
  void takeInput(FirmwareContext& fw, LineChannelAccess* line);
  void produce(const std::vector<std::unique_ptr<MediaChannel>>& all, LineChannelAccess* line);
  void dropRoutes() {
    dropTalk();
    listenSlots_.clear();
    listenLocals_.clear();
  }
  const Frame& talkFrame() const { return talk_; }
  MediaCounters counters() const { return counters_.snapshot(); }

 private:
  // The table holds unsigned words, so the cast restores the sign: 0xFFFA becomes -6 dB. A table
  // that is too short leaves both gains as they were.
  void takeCodecTable() {
    auto t = fw_.table(local_, Table::CodecRegs);
    if (t.size() > hapi::kCodecGainWord) {
      volumeDb_ = int16_t(t[hapi::kCodecVolumeWord]);
      gainDb_ = int16_t(t[hapi::kCodecGainWord]);
    }
  }
  void route(const Command& cmd, bool connect);
  void dropTalk() {
    for (unsigned s : talkSlots_) bus_->disconnectTalker(s, talker_);
    talkSlots_.clear();
  }

  FirmwareContext& fw_;
  const unsigned local_;
  std::shared_ptr<TdmBus> bus_;
  // Declared ahead of the two engines that are handed it, so it is built before them and destroyed
  // after them.
  media::ChannelCounters counters_;
  media::PlayEngine play_;
  media::RecordEngine record_;
  media::ToneGenerator tone_;
  int volumeDb_ = 0, gainDb_ = 0;
  const TdmBus::TalkerId talker_ = TdmBus::newTalker();
  std::set<unsigned> talkSlots_;
  std::map<unsigned, TdmBus::Cursor> listenSlots_;
  std::set<unsigned> listenLocals_;
  Frame input_{}, talk_{};
};

// A zero or absent word keeps the limit already in force: {500, 0} sets the silence limit to 500
// and leaves the noise limit alone.
void MediaChannel::setLimits(LineChannelAccess* line, std::span<const uint16_t> t) {
  if (!line) return;
  if (t.size() > 0 && t[0]) line->activity().setSilenceLimit(t[0]);
  if (t.size() > 1 && t[1]) line->activity().setNoiseLimit(t[1]);
}

// The local listen mode is matched as a whole word before the mask; for the bus modes only the
// high byte decides. A target out of range is dropped without a message to the host.
void MediaChannel::route(const Command& cmd, bool connect) {
  const unsigned target = cmd.p1();
  const uint16_t mode = cmd.p2();
  if (mode == hapi::SWITCH_LISTEN_LOCAL) {
    if (target >= hapi::kLocalChannels) return;
    if (connect)
      listenLocals_.insert(target);
    else
      listenLocals_.erase(target);
    return;
  }
  switch (mode & 0xFF00) {
    case hapi::SWITCH_TALK:
      if (connect) {
        if (bus_->connectTalker(target, talker_)) talkSlots_.insert(target);
      } else {
        bus_->disconnectTalker(target, talker_);
        talkSlots_.erase(target);
      }
      return;
    case hapi::SWITCH_LISTEN:
      if (target >= TdmBus::kSlots) return;
      // A repeated connect keeps the existing cursor, so the listener does not lose its place on
      // the slot.
      if (connect)
        listenSlots_.try_emplace(target);
      else
        listenSlots_.erase(target);
      return;
    default:
      return;
  }
}

// The result says whether the code is known here, not whether the command worked: a start with an
// unknown format still returns true, and the host learns of it from the stopped message.
bool MediaChannel::command(const Command& cmd) {
  switch (cmd.code()) {
    case hapi::HAPI_PLAY_START:
      if (!play_.start(cmd.p2())) fw_.post(hapi::HAPI_MSG_MEDIA_STOPPED, uint16_t(local_));
      return true;
    case hapi::HAPI_PLAY_DATA:
      play_.data(cmd.p1(), cmd.p2());
      return true;
    case hapi::HAPI_PLAY_STOP:
      // Any p1 other than the drain value stops at once. When draining, the engine posts the
      // stopped message later, after the queued data has played out.
      play_.stop(cmd.p1() != hapi::PLAY_STOP_DRAIN);
      return true;
    case hapi::HAPI_RECORD_START:
      if (!record_.start(cmd.p2())) fw_.post(hapi::HAPI_MSG_MEDIA_STOPPED, uint16_t(local_));
      return true;
    case hapi::HAPI_RECORD_STOP:
      record_.stop();
      return true;
    case hapi::HAPI_TONE_PLAY:
      tone_.start(cmd.table());
      return true;
    case hapi::HAPI_TONE_STOP:
      // A stopped tone reports the stop, never its end.
      tone_.stop();
      fw_.post(hapi::HAPI_MSG_MEDIA_STOPPED, uint16_t(local_));
      return true;
    case hapi::HAPI_CODEC_GAIN:
      if (cmd.p1() == hapi::CODEC_GAIN_VOLUME)
        volumeDb_ = std::clamp<int>(int16_t(cmd.p2()), kMinGainDb, kMaxGainDb);
      else if (cmd.p1() == hapi::CODEC_GAIN_TDM)
        gainDb_ = std::clamp<int>(int16_t(cmd.p2()), kMinGainDb, kMaxGainDb);
      return true;
    case hapi::HAPI_CODEC_REGS_SET:
      takeCodecTable();
      return true;
    case hapi::HAPI_SWITCH_CONNECT:
      route(cmd, true);
      return true;
    case hapi::HAPI_SWITCH_DISCONNECT:
      route(cmd, false);
      return true;
    default:
      return false;
  }
}

void MediaChannel::takeInput(FirmwareContext& fw, LineChannelAccess* line) {
  if (line) {
    input_ = line->heard();
  } else if (line::LinePort* p = fw.line(local_)) {
    input_ = p->readFrame();
    line::LineEvent e;
    // Without line functions nothing here acts on the port's events, so they are taken and
    // dropped.
    while (p->pollEvent(e)) {
    }
  } else {
    input_ = line::silentFrame();
  }
  scale(input_, factorOf(gainDb_));
}

void MediaChannel::produce(const std::vector<std::unique_ptr<MediaChannel>>& all, LineChannelAccess* line) {
  // What the channel hears over the bus and from the channels of its DSP.
  Frame heard{};
  for (auto& [slot, cursor] : listenSlots_) bus_->mixNext(slot, cursor, heard);
  // talk_ is renewed channel by channel during this pass, so channel 3 hears channel 1's current
  // frame, but the previous frame of channel 5 or of itself.
  for (unsigned l : listenLocals_)
    if (l < all.size() && all[l]) line::mixInto(heard, all[l]->talkFrame());

  Frame recordIn = input_;
  line::mixInto(recordIn, heard);
  record_.pollStatus();
  record_.push(recordIn);

  Frame played{};
  play_.mixNext(played);
  if (tone_.mixNext(played)) fw_.post(hapi::HAPI_MSG_TONE_DONE, uint16_t(local_));

  // The volume works on a copy; `played` stays unscaled for talk_ below, so a volume change does
  // not alter what the bus gets.
  Frame out = played;
  line::mixInto(out, heard);
  scale(out, factorOf(volumeDb_));
  if (line) {
    line->mixToLine(out);
  } else if (line::LinePort* p = fw_.line(local_)) {
    p->writeFrame(out);
  }

  // `heard` is left out on purpose: with it, two channels listening to each other would send the
  // same audio round again frame after frame.
  talk_ = input_;
  line::mixInto(talk_, played);
  for (unsigned s : talkSlots_) bus_->put(s, talker_, talk_);
}

// ---------------------------------------------------------------------------

class MediaModule;
// Guards the map and also the lifetime of the channels it points to, since the entries are plain
// pointers that own nothing.
std::mutex registryMutex;
std::map<std::tuple<const BoardIdentity*, unsigned, unsigned>, const MediaChannel*>& registry() {
  static std::map<std::tuple<const BoardIdentity*, unsigned, unsigned>, const MediaChannel*> r;
  return r;
}

class MediaModule final : public FirmwareModule {
 public:
  MediaModule(FirmwareContext& fw, const MediaSetup& setup) : fw_(fw), setup_(setup), channels_(hapi::kLocalChannels) {
    std::lock_guard lk(registryMutex);
    for (unsigned l = 0; l < hapi::kLocalChannels; ++l) {
      channels_[l] = std::make_unique<MediaChannel>(fw, l, setup_.bus);
      registry()[{&fw.board(), fw.boardDspNumber(), l}] = channels_[l].get();
    }
  }
  // The entries go in the destructor body, before channels_ is destroyed as a member, so no reader
  // finds a pointer to a channel that is gone.
  ~MediaModule() override {
    std::lock_guard lk(registryMutex);
    for (unsigned l = 0; l < hapi::kLocalChannels; ++l) registry().erase({&fw_.board(), fw_.boardDspNumber(), l});
  }

  bool onCommand(FirmwareContext& fw, const Command& cmd) override {
    // Handled before the channel number is checked, because it clears the routes of every channel
    // whichever one the command names.
    if (cmd.code() == hapi::HAPI_SWITCH_STOP) {
      for (auto& c : channels_) c->dropRoutes();
      return true;
    }
    // Bus set-up and the media parameter word are taken; they change nothing here.
    if (cmd.code() == hapi::HAPI_START_MODE || cmd.code() == hapi::HAPI_MEDIA_PARAM) return true;
    if (cmd.local() >= channels_.size()) return false;
    MediaChannel& c = *channels_[cmd.local()];
    // The starts carry their silence and noise limits (ms) at the command
    // data; p2 is the format.
    if (cmd.code() == hapi::HAPI_PLAY_START || cmd.code() == hapi::HAPI_RECORD_START)
      c.setLimits(lineOf(fw, cmd.local()), std::span<const uint16_t>(cmd.data.data(), 2));
    return c.command(cmd);
  }

  // One frame per tick: input first on every channel of the DSP, then
  // output. The line functions ran this frame before (they are registered
  // first): heard() is this frame's line audio, and what is mixed to the
  // line goes out with their next frame.
  void onFrame(FirmwareContext& fw) override {
    LineChannelAccess* lines[hapi::kLocalChannels];
    for (unsigned l = 0; l < hapi::kLocalChannels; ++l) {
      lines[l] = lineOf(fw, l);
      channels_[l]->takeInput(fw, lines[l]);
    }
    for (unsigned l = 0; l < hapi::kLocalChannels; ++l) channels_[l]->produce(channels_, lines[l]);
  }

 private:
  // The channel's line as the line functions move it (nullptr: the media
  // functions move the line port's frames themselves).
  static LineChannelAccess* lineOf(FirmwareContext& fw, unsigned local) { return lineChannel(fw, local); }

  FirmwareContext& fw_;
  const MediaSetup setup_;
  std::vector<std::unique_ptr<MediaChannel>> channels_;
};

}  // namespace

void registerMediaFunctions(MediaSetup setup) {
  // Made before the lambda copies the setup, so all DSPs started later share one bus; made inside
  // the lambda, each DSP would get its own.
  if (!setup.bus) setup.bus = std::make_shared<TdmBus>();
  registerFirmwareModule("media", [setup](FirmwareContext& fw) { return std::make_unique<MediaModule>(fw, setup); });
}

MediaCounters mediaCounters(const BoardIdentity& board, unsigned dsp, unsigned local) {
  // Held until the counters are copied, so the module cannot unregister and destroy the channel
  // halfway through the read.
  std::lock_guard lk(registryMutex);
  auto it = registry().find({&board, dsp, local});
  return it == registry().end() ? MediaCounters{} : it->second->counters();
}

}  // namespace kl::sim::board
