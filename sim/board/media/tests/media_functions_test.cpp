// The media functions through the board model, as a driver drives them: a
// host thread answers play-data and record-data messages; the channels'
// lines end at far ends that wire one line to another, speak into a line or
// keep what a line sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "far_end.h"
#include "hapi/hapi.h"
#include "kl/clock.h"
#include "kl/test_wait.h"
#include "media_host.h"
#include "sim/board/line/line_functions.h"
#include "sim/board/media/media_functions.h"
#include "sim/board/media/voice_codec.h"
#include "sim/board/sim_bus.h"
#include "sim_fixture.h"
#include "tone_analysis.h"

namespace kl::sim::board {
namespace {

using testing::FarEnds;
using testing::measureTone;
using testing::MediaChannelRef;
using testing::MediaHost;
using testing::sineSamples;

constexpr MediaChannelRef kCh0{0, 1, 0}, kCh1{0, 1, 1}, kCh2{0, 1, 2}, kCh5{0, 2, 1};

// Data of a format from 8 kHz samples (whole frames).
std::vector<uint8_t> encodeAll(const media::FormatInfo& f, const std::vector<int16_t>& samples) {
  auto enc = media::makeEncoder(f);
  std::vector<uint8_t> out;
  for (size_t i = 0; i + line::kFrameSamples <= samples.size(); i += line::kFrameSamples) {
    line::Frame fr;
    std::copy_n(samples.begin() + long(i), fr.size(), fr.begin());
    enc->encode(fr, out);
  }
  return out;
}

std::vector<int16_t> decodeAll(const media::FormatInfo& f, const std::vector<uint8_t>& data) {
  auto dec = media::makeDecoder(f);
  std::vector<int16_t> out;
  const size_t unit = f.coding == media::Coding::Gsm ? hapi::kGsmSlotBytes : f.frameBytes;
  for (size_t i = 0; i < data.size(); i += unit)
    dec->feed(std::span<const uint8_t>(data).subspan(i, std::min(unit, data.size() - i)), out);
  return out;
}

class MediaFunctions : public ::testing::Test {
 protected:
  // The driver host's firmware runs the line functions with the media
  // functions; without them the media functions move the lines' frames.
  virtual bool lineFunctions() const { return true; }
  void SetUp() override {
    if (lineFunctions()) registerLineFunctions();
    registerMediaFunctions();
    bus_ = SimBus::fromWorld(world::parse("[pci-board board0]\nslot = 5\ntype = A\n", "test-world"));
    kl::hal::setBusBackend(bus_.get());
    for (unsigned ch = 0; ch < 8; ++ch) bus_->board(0).attachLine(ch, &lines_.port(ch));
    lines_.start();
    auto found = testing::scanPciBoards();
    ASSERT_EQ(found.size(), 1u);
    driver_ = std::make_unique<testing::BoardDriver>(found[0]);
    std::string failure;
    ASSERT_TRUE(driver_->bringUp(testing::testImage(), true, &failure)) << failure;
    host_ = std::make_unique<MediaHost>(std::vector<testing::BoardDriver*>{driver_.get()}, 2);
  }
  void TearDown() override {
    host_.reset();
    driver_.reset();
    lines_.stop();
    if (bus_)
      for (unsigned ch = 0; ch < 8; ++ch) bus_->board(0).attachLine(ch, nullptr);
    kl::hal::setBusBackend(nullptr);
    bus_.reset();
    unregisterFirmwareModule("media");
    unregisterFirmwareModule("line");
  }
  MediaCounters counters(const MediaChannelRef& c) { return mediaCounters(bus_->board(0).identity(), c.dsp, c.local); }
  void playEachFormatAndRecordAtTheFarEnd();

  FarEnds lines_{8};
  std::unique_ptr<SimBus> bus_;
  std::unique_ptr<testing::BoardDriver> driver_;
  std::unique_ptr<MediaHost> host_;
};

struct FormatCase {
  uint16_t play, record;
  double minSnrDb;    // 0: frequency and level only (GSM); the round trip codes twice, so
                      // 8 kHz ADPCM keeps about 20 dB and a late frame costs it one more
  double levelTolDb;  // the 6 kHz coding resamples twice on the way
};

// A 1 kHz file played in each format on one line and recorded on the line
// it is wired to: frequency, level and the quality the codec keeps.
void MediaFunctions::playEachFormatAndRecordAtTheFarEnd() {
  const FormatCase cases[] = {
      {hapi::FORMAT_ALAW, hapi::FORMAT_ALAW, 35, 1},           {hapi::FORMAT_MULAW, hapi::FORMAT_MULAW, 35, 1},
      {hapi::FORMAT_WAVE_MULAW, hapi::FORMAT_MULAW, 35, 1},    {hapi::FORMAT_WAVE_ALAW, hapi::FORMAT_ALAW, 35, 1},
      {hapi::FORMAT_LINEAR16, hapi::FORMAT_LINEAR16, 60, 1},   {hapi::FORMAT_ADPCM_8K, hapi::FORMAT_ADPCM_8K, 17, 1},
      {hapi::FORMAT_ADPCM_6K, hapi::FORMAT_ADPCM_6K, 20, 1.5}, {hapi::FORMAT_GSM, hapi::FORMAT_GSM, 0, 2},
  };
  lines_.wire(0, 1);
  for (const auto& c : cases) {
    const media::FormatInfo& pf = *media::playFormat(c.play);
    const media::FormatInfo& rf = *media::recordFormat(c.record);
    SCOPED_TRACE(std::string(pf.name) + " played as " + std::to_string(c.play));
    unsigned stops0 = host_->stops(kCh0), stops1 = host_->stops(kCh1);
    ASSERT_TRUE(host_->record(kCh1, c.record));
    ASSERT_TRUE(host_->play(kCh0, c.play, encodeAll(pf, sineSamples(1000, -10, 1200))));
    // The host drains the play at the end of its data; the DSP confirms.
    ASSERT_TRUE(host_->waitStops(kCh0, stops0 + 1, 6000));
    // The recording holds at least the tone's length before it stops.
    ASSERT_TRUE(kl::testing::waitUntil([&] { return decodeAll(rf, host_->recorded(kCh1)).size() >= 9600; }));
    ASSERT_TRUE(host_->stopRecord(kCh1));
    ASSERT_TRUE(host_->waitStops(kCh1, stops1 + 1, 2000));
    auto m = measureTone(decodeAll(rf, host_->recorded(kCh1)), 1000);
    EXPECT_NEAR(m.hz, 1000, 10);
    EXPECT_NEAR(m.dbm0, -10, c.levelTolDb);
    if (c.minSnrDb > 0) {
      EXPECT_GE(m.snrDb, c.minSnrDb);
    }
  }
  EXPECT_EQ(counters(kCh0).refusedData, 0u);
}

TEST_F(MediaFunctions, ToneFilePlayedInEachFormatIsRecordedAtTheFarEnd) { playEachFormatAndRecordAtTheFarEnd(); }

// Busy threads on half the processors while it lives: the firmware, far-end
// and host threads share the machine with them (and with whatever else runs)
// and fall behind now and then.
class MachineLoad {
 public:
  MachineLoad() {
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency() / 2); ++i)
      threads_.emplace_back([this] {
        volatile uint64_t spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
      });
  }
  ~MachineLoad() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The same round trip on a loaded machine (the suite runs on a faster
// platform clock): the frames a late firmware thread makes up all reach the
// line, so the far end records the tone whole.
TEST_F(MediaFunctions, ToneFileRoundTripHoldsOnALoadedMachine) {
  SCOPED_TRACE("platform clock x" + std::to_string(kl::clock::scale()));
  MachineLoad load;
  playEachFormatAndRecordAtTheFarEnd();
}

class MediaFunctionsAlone : public MediaFunctions {
 protected:
  bool lineFunctions() const override { return false; }
};

// Without the line functions the media functions move the lines' frames.
TEST_F(MediaFunctionsAlone, PlayAndRecordMoveTheLinePortsFrames) {
  lines_.wire(0, 1);
  const auto& f = *media::playFormat(hapi::FORMAT_MULAW);
  ASSERT_TRUE(host_->record(kCh1, hapi::FORMAT_MULAW));
  ASSERT_TRUE(host_->play(kCh0, hapi::FORMAT_MULAW, encodeAll(f, sineSamples(1000, -10, 1000))));
  ASSERT_TRUE(host_->waitStops(kCh0, 1, 6000));
  ASSERT_TRUE(host_->stopRecord(kCh1));
  ASSERT_TRUE(host_->waitStops(kCh1, 1, 2000));
  auto m = measureTone(decodeAll(f, host_->recorded(kCh1)), 1000);
  EXPECT_NEAR(m.hz, 1000, 10);
  EXPECT_NEAR(m.dbm0, -10, 1);
  EXPECT_GE(m.snrDb, 35);
}

// Record data comes in halves of 800 words at the real-time rate, halves
// alternate, and a stop in the middle of a half hands over the part recorded.
TEST_F(MediaFunctions, RecordHalvesComeAtTheRealTimeRateAndAStopHandsOverThePart) {
  lines_.speak(1, sineSamples(700, -12, 3000));
  uint64_t start = kl::clock::nowMs();
  ASSERT_TRUE(host_->record(kCh1, hapi::FORMAT_MULAW));
  ASSERT_TRUE(
      host_->waitFor([](const testing::HostMessage& m) { return m.w[0] == hapi::HAPI_MSG_MEDIA_STARTED; }, 1000));
  kl::clock::sleepForMs(1100);  // five and a half halves of 200 ms
  ASSERT_TRUE(host_->stopRecord(kCh1));
  uint64_t stopped = kl::clock::nowMs();
  ASSERT_TRUE(host_->waitStops(kCh1, 1, 2000));
  auto halves = host_->recordHalves(kCh1);
  ASSERT_GE(halves.size(), 5u);
  for (size_t i = 0; i + 1 < halves.size(); ++i) {
    EXPECT_EQ(halves[i].words, hapi::kChannelHalfWords) << i;
    EXPECT_EQ(halves[i].half, i % 2) << i;
  }
  EXPECT_EQ(halves.back().half, (halves.size() - 1) % 2);
  EXPECT_GT(halves.back().words, 0u);
  EXPECT_LT(halves.back().words, hapi::kChannelHalfWords);
  // 200 ms of mu-law per half, on the platform clock (loosely: no timing race).
  double perHalfMs =
      double(halves[halves.size() - 2].time100ns - halves[0].time100ns) / 10000.0 / double(halves.size() - 2);
  EXPECT_GT(perHalfMs, 150.0);
  EXPECT_LT(perHalfMs, 260.0);
  // Everything recorded is handed over: the bytes span the record's time.
  double recordedMs = double(host_->recorded(kCh1).size()) / 8.0;
  EXPECT_LE(recordedMs, double(stopped - start) + 40.0);
  EXPECT_GE(recordedMs, double(stopped - start) - 200.0);
  auto m = measureTone(decodeAll(*media::recordFormat(hapi::FORMAT_MULAW), host_->recorded(kCh1)), 700);
  EXPECT_NEAR(m.hz, 700, 10);
  EXPECT_EQ(counters(kCh1).recordOverwrites, 0u);
  // A stop with no record running is still confirmed.
  ASSERT_TRUE(host_->stopRecord(kCh1));
  EXPECT_TRUE(host_->waitStops(kCh1, 2, 2000));
}

// Routes: channel 1 talks on a bus slot, channel 5 (the other DSP) listens
// to it; channel 2 listens to channel 1 on their DSP. Disconnecting ends it.
TEST_F(MediaFunctions, ARouteFromATalkSlotToAListenerCarriesTheTalkersAudio) {
  lines_.speak(1, sineSamples(1000, -10, 4000));
  lines_.capture(5, true);
  ASSERT_TRUE(host_->send(kCh1, hapi::HAPI_SWITCH_CONNECT, 1, hapi::SWITCH_TALK));
  ASSERT_TRUE(host_->send(kCh5, hapi::HAPI_SWITCH_CONNECT, 1, hapi::SWITCH_LISTEN));
  ASSERT_TRUE(host_->send(kCh2, hapi::HAPI_SWITCH_CONNECT, 1, hapi::SWITCH_LISTEN_LOCAL));
  ASSERT_TRUE(host_->record(kCh5, hapi::FORMAT_LINEAR16));
  ASSERT_TRUE(host_->record(kCh2, hapi::FORMAT_LINEAR16));
  ASSERT_TRUE(host_->record(kCh0, hapi::FORMAT_LINEAR16));  // no route: hears nothing
  kl::clock::sleepForMs(1000);                              // a second of each recording
  for (auto c : {kCh5, kCh2, kCh0}) ASSERT_TRUE(host_->stopRecord(c));
  for (auto c : {kCh5, kCh2, kCh0}) ASSERT_TRUE(host_->waitStops(c, 1, 2000));
  const auto& lin = *media::recordFormat(hapi::FORMAT_LINEAR16);
  for (auto c : {kCh5, kCh2}) {
    SCOPED_TRACE(c.local + 4 * (c.dsp - 1));
    auto m = measureTone(decodeAll(lin, host_->recorded(c)), 1000);
    EXPECT_NEAR(m.hz, 1000, 10);
    EXPECT_NEAR(m.dbm0, -10, 1);
    EXPECT_GE(m.snrDb, 40);
  }
  auto quiet = decodeAll(lin, host_->recorded(kCh0));
  ASSERT_FALSE(quiet.empty());
  EXPECT_LT(line::rms(quiet), 1.0);
  // The listener's line hears the bus too.
  EXPECT_NEAR(measureTone(lines_.captured(5), 1000).dbm0, -10, 1);

  // Disconnected: the listener hears silence again.
  ASSERT_TRUE(host_->send(kCh5, hapi::HAPI_SWITCH_DISCONNECT, 1, hapi::SWITCH_LISTEN));
  ASSERT_TRUE(host_->record(kCh5, hapi::FORMAT_LINEAR16));
  kl::clock::sleepForMs(500);  // half a second of recording
  ASSERT_TRUE(host_->stopRecord(kCh5));
  ASSERT_TRUE(host_->waitStops(kCh5, 2, 2000));
  auto after = decodeAll(lin, host_->recorded(kCh5));
  ASSERT_GT(after.size(), 1600u);
  EXPECT_LT(line::rms(std::span<const int16_t>(after).subspan(800)), 1.0);
}

// A switch reset drops the DSP's routes.
TEST_F(MediaFunctions, SwitchResetDropsTheRoutesOfTheDsp) {
  lines_.speak(1, sineSamples(1000, -10, 3000));
  ASSERT_TRUE(host_->send(kCh1, hapi::HAPI_SWITCH_CONNECT, 9, hapi::SWITCH_TALK));
  ASSERT_TRUE(host_->send(kCh5, hapi::HAPI_SWITCH_CONNECT, 9, hapi::SWITCH_LISTEN));
  ASSERT_TRUE(host_->send(kCh5, hapi::HAPI_SWITCH_STOP, 0, 0));
  ASSERT_TRUE(host_->record(kCh5, hapi::FORMAT_LINEAR16));
  kl::clock::sleepForMs(600);  // 600 ms of recording
  ASSERT_TRUE(host_->stopRecord(kCh5));
  ASSERT_TRUE(host_->waitStops(kCh5, 1, 2000));
  auto rec = decodeAll(*media::recordFormat(hapi::FORMAT_LINEAR16), host_->recorded(kCh5));
  ASSERT_FALSE(rec.empty());
  EXPECT_LT(line::rms(rec), 1.0);
}

// Tones: the end is reported after the duration; a stopped tone reports the
// stop and never its end; the volume sets the level on the line.
TEST_F(MediaFunctions, TonePlaysForItsDurationAndAStopReportsTheStop) {
  lines_.capture(0, true);
  ASSERT_TRUE(host_->send(kCh0, hapi::HAPI_CODEC_GAIN, hapi::CODEC_GAIN_VOLUME, uint16_t(int16_t(-6))));
  size_t at = host_->mark();
  uint64_t t0 = kl::clock::nowMs();
  ASSERT_TRUE(host_->sendTable(kCh0, hapi::HAPI_TONE_PLAY, {1000, uint16_t(int16_t(-10)), 0, 0, 600}));
  auto done =
      host_->waitFor([](const testing::HostMessage& m) { return m.w[0] == hapi::HAPI_MSG_TONE_DONE; }, 3000, &at);
  ASSERT_TRUE(done);
  EXPECT_GE(done->time100ns / 10000, t0 + 560);
  auto tone = measureTone(lines_.captured(0), 1000);
  EXPECT_NEAR(tone.hz, 1000, 10);
  EXPECT_NEAR(tone.dbm0, -16, 1);

  ASSERT_TRUE(host_->sendTable(kCh0, hapi::HAPI_TONE_PLAY, {440, uint16_t(int16_t(-20)), 0, 0, 5000}));
  kl::clock::sleepForMs(100);  // stopped 100 ms into its 5 s
  ASSERT_TRUE(host_->send(kCh0, hapi::HAPI_TONE_STOP));
  ASSERT_TRUE(host_->waitStops(kCh0, 1, 2000));
  kl::clock::sleepForMs(200);  // and no end of the tone comes afterwards
  EXPECT_FALSE(
      host_->waitFor([](const testing::HostMessage& m) { return m.w[0] == hapi::HAPI_MSG_TONE_DONE; }, 0, &at));
}

// The silence and noise limits a play start carries reach the channel's
// activity detector: a silent line reports the silence limit.
TEST_F(MediaFunctions, APlayStartsSilenceLimitIsReportedOnASilentLine) {
  ASSERT_TRUE(host_->send(kCh0, hapi::HAPI_ACT_DETECT, 1));
  size_t at = host_->mark();
  const auto& f = *media::playFormat(hapi::FORMAT_MULAW);
  ASSERT_TRUE(host_->play(kCh0, hapi::FORMAT_MULAW, media::silence(f, 100), false, {600, 0}));
  auto limit = host_->waitFor(
      [](const testing::HostMessage& m) { return m.at.local == 0 && m.w[0] == hapi::HAPI_MSG_SILENCE_LIMIT; }, 3000,
      &at);
  EXPECT_TRUE(limit);
}

// The TDM gain scales what the line delivers (the record input); the codec
// table's volume word scales what goes to the line.
TEST_F(MediaFunctions, GainAndCodecTableVolumeSetTheLevels) {
  lines_.speak(1, sineSamples(1000, -10, 3000));
  ASSERT_TRUE(host_->send(kCh1, hapi::HAPI_CODEC_GAIN, hapi::CODEC_GAIN_TDM, uint16_t(int16_t(-6))));
  ASSERT_TRUE(host_->record(kCh1, hapi::FORMAT_LINEAR16));
  lines_.capture(0, true);
  ASSERT_TRUE(host_->sendTable(kCh0, hapi::HAPI_CODEC_REGS_SET, {1, 3, 0, 0, 0}));
  size_t toneAt = 0;
  ASSERT_TRUE(host_->sendTable(kCh0, hapi::HAPI_TONE_PLAY, {1000, uint16_t(int16_t(-10)), 0, 0, 700}));
  ASSERT_TRUE(
      host_->waitFor([](const testing::HostMessage& m) { return m.w[0] == hapi::HAPI_MSG_TONE_DONE; }, 3000, &toneAt));
  ASSERT_TRUE(host_->stopRecord(kCh1));
  ASSERT_TRUE(host_->waitStops(kCh1, 1, 2000));
  EXPECT_NEAR(measureTone(decodeAll(*media::recordFormat(hapi::FORMAT_LINEAR16), host_->recorded(kCh1)), 1000).dbm0,
              -16, 1);
  EXPECT_NEAR(measureTone(lines_.captured(0), 1000).dbm0, -7, 1);
}

// A host that never frees record halves: the DSP keeps recording, fills the
// halves again and counts them.
TEST_F(MediaFunctions, HalvesTheHostDoesNotFreeAreFilledAgainAndCounted) {
  host_->answerRecords(false);
  ASSERT_TRUE(host_->record(kCh1, hapi::FORMAT_LINEAR16));
  ASSERT_TRUE(kl::testing::waitUntil(
      [&] { return host_->recordHalves(kCh1).size() >= 5 && counters(kCh1).recordOverwrites >= 3; }));
  ASSERT_TRUE(host_->stopRecord(kCh1));
  ASSERT_TRUE(host_->waitStops(kCh1, 1, 2000));
  EXPECT_GE(host_->recordHalves(kCh1).size(), 5u);
  EXPECT_GE(counters(kCh1).recordOverwrites, 3u);
}

// A play the host answers with no data is asked again after a frame; a play
// stopped at once is confirmed at once.
TEST_F(MediaFunctions, AnEmptyAnswerIsAskedAgainAndAStopNowEndsThePlay) {
  host_->answerPlaysEmpty(true);
  ASSERT_TRUE(host_->play(kCh0, hapi::FORMAT_MULAW, {}));
  EXPECT_TRUE(kl::testing::waitUntil([&] { return host_->playRequestTimes(kCh0).size() >= 6; }))
      << host_->playRequestTimes(kCh0).size();
  ASSERT_TRUE(host_->stopPlay(kCh0, true));
  ASSERT_TRUE(host_->waitStops(kCh0, 1, 2000));
  kl::clock::sleepForMs(100);  // an ask already on its way comes in
  size_t after = host_->playRequestTimes(kCh0).size();
  kl::clock::sleepForMs(200);  // and no more follow
  EXPECT_EQ(host_->playRequestTimes(kCh0).size(), after);
  EXPECT_EQ(counters(kCh0).playUnderrunFrames, 0u);  // nothing had played yet
}

// A play whose host runs out of data (answering the halves it is asked for
// with nothing) has one gap: one late half, and a frame without data for
// every 20 ms of it.
TEST_F(MediaFunctions, AGapInAPlayCountsOneLateHalfAndItsFrames) {
  host_->answerPlaysEmpty(true);
  const auto& f = *media::playFormat(hapi::FORMAT_MULAW);
  ASSERT_TRUE(host_->play(kCh0, hapi::FORMAT_MULAW, encodeAll(f, sineSamples(1000, -10, 600))));
  kl::clock::sleepForMs(1400);  // the play runs out of data and goes on
  ASSERT_TRUE(host_->stopPlay(kCh0, true));
  ASSERT_TRUE(host_->waitStops(kCh0, 1, 2000));
  const MediaCounters c = counters(kCh0);
  EXPECT_GE(c.playUnderrunFrames, 10u);
  EXPECT_GE(c.playLateHalves, 1u);
  EXPECT_LE(c.playLateHalves * 5, c.playUnderrunFrames) << "a half per gap, not per frame";
}

}  // namespace
}  // namespace kl::sim::board
