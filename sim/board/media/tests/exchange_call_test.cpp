// A call through the simulated exchange: one trunk calls the other, the
// called trunk answers, the caller plays a tone file and the called trunk
// records it.
#include <gtest/gtest.h>

#include <memory>

#include "hapi/hapi.h"
#include "kl/clock.h"
#include "kl/test_wait.h"
#include "media_host.h"
#include "sim/board/line/line_functions.h"
#include "sim/board/media/media_functions.h"
#include "sim/board/media/voice_codec.h"
#include "sim/board/simulated_world.h"
#include "sim/line/exchange.h"
#include "sim/world/world_file.h"
#include "sim_fixture.h"
#include "tone_analysis.h"

namespace kl::sim::board {
namespace {

using testing::HostMessage;
using testing::MediaChannelRef;

// The dsp number counts from 1 and local from 0, so these are channels 0 and 1 of the one board,
// where the world text puts trunk1 and trunk2.
constexpr MediaChannelRef kCaller{0, 1, 0}, kCalled{0, 1, 1};

class ExchangeCall : public ::testing::Test {
 protected:
  // The order matters: host keeps a raw pointer to the driver, so it goes first, and the world
  // goes only after the driver. This also runs when an ASSERT ends the test early; resetting a
  // pointer that was never set does nothing.
  void TearDown() override {
    host.reset();
    driver.reset();
    world.reset();
    unregisterFirmwareModule("media");
    unregisterFirmwareModule("line");
  }
  std::unique_ptr<SimulatedWorld> world;
  std::unique_ptr<testing::BoardDriver> driver;
  std::unique_ptr<testing::MediaHost> host;
};

TEST_F(ExchangeCall, ToneFilePlayedOnACallIsRecordedByTheCalledTrunk) {
  registerLineFunctions();
  registerMediaFunctions();
  world =
      std::make_unique<SimulatedWorld>(world::parse("[pci-board board0]\nslot = 5\ntype = A\n"
                                                    "[line trunk1]\nnumber = 5551001\nboard = board0\nchannel = 0\n"
                                                    "[line trunk2]\nnumber = 5551002\nboard = board0\nchannel = 1\n",
                                                    "test-world"));
  std::string err;
  ASSERT_TRUE(world->start(&err)) << err;
  auto found = testing::scanPciBoards();
  ASSERT_EQ(found.size(), 1u);
  driver = std::make_unique<testing::BoardDriver>(found[0]);
  std::string failure;
  ASSERT_TRUE(driver->bringUp(testing::testImage(), true, &failure)) << failure;
  host = std::make_unique<testing::MediaHost>(std::vector<testing::BoardDriver*>{driver.get()}, 2);
  // The inner lambda captures by copy, so the predicate stays valid after the reference c is gone.
  // The board is not compared, as there is only one.
  auto is = [](const MediaChannelRef& c, uint16_t code) {
    return [=](const HostMessage& m) { return m.at.dsp == c.dsp && m.at.local == c.local && m.w[0] == code; };
  };

  // The caller seizes its trunk and dials the other trunk's number.
  size_t at = 0;
  ASSERT_TRUE(host->send(kCaller, hapi::HAPI_HOOK_OFF));
  ASSERT_TRUE(host->waitFor(is(kCaller, hapi::HAPI_MSG_LOOP_ON), 3000, &at));
  // Loop-on comes from the board, while the dial tone is the exchange's own state, so both are
  // awaited before any digit is sent.
  ASSERT_TRUE(kl::testing::waitUntil([&] { return world->exchange().stateOf("trunk1") == "dial-tone"; }))
      << world->exchange().stateOf("trunk1");
  std::string number = "5551002";
  // Each digit travels as its character code in a word of its own: '5' goes as 53, and the number
  // takes seven words.
  ASSERT_TRUE(host->sendTable(kCaller, hapi::HAPI_DIAL, std::vector<uint16_t>(number.begin(), number.end())));
  ASSERT_TRUE(host->waitFor(is(kCaller, hapi::HAPI_DIAL), 5000, &at));
  // The called trunk rings and answers.
  size_t at2 = 0;
  ASSERT_TRUE(host->waitFor(is(kCalled, hapi::HAPI_MSG_RING), 6000, &at2)) << world->exchange().stateOf("trunk1");
  ASSERT_TRUE(host->send(kCalled, hapi::HAPI_HOOK_OFF));
  ASSERT_TRUE(host->waitFor(is(kCalled, hapi::HAPI_MSG_LOOP_ON), 3000, &at2));
  ASSERT_TRUE(kl::testing::waitUntil([&] { return world->exchange().stateOf("trunk2") == "answered"; }))
      << world->exchange().stateOf("trunk2");

  const auto& f = *media::playFormat(hapi::FORMAT_MULAW);
  auto enc = media::makeEncoder(f);
  std::vector<uint8_t> data;
  // 1200 ms at 8 kHz is 9600 samples, or 60 whole frames of 160. The loop below would drop a
  // partial last frame.
  auto tone = testing::sineSamples(1000, -10, 1200);
  for (size_t i = 0; i + line::kFrameSamples <= tone.size(); i += line::kFrameSamples) {
    line::Frame fr;
    std::copy_n(tone.begin() + long(i), fr.size(), fr.begin());
    enc->encode(fr, data);
  }
  // Recording starts before the play so that the tone's beginning is not lost; measureTone skips
  // the quiet lead-in.
  ASSERT_TRUE(host->record(kCalled, hapi::FORMAT_MULAW));
  ASSERT_TRUE(host->play(kCaller, hapi::FORMAT_MULAW, data));
  ASSERT_TRUE(host->waitStops(kCaller, 1, 6000));
  // The recording holds the tone's length before it stops.
  ASSERT_TRUE(kl::testing::waitUntil([&] { return host->recorded(kCalled).size() >= data.size(); }));
  ASSERT_TRUE(host->stopRecord(kCalled));
  // A stop hands over the half still being filled, so the recording is read only once the stop is
  // confirmed.
  ASSERT_TRUE(host->waitStops(kCalled, 1, 2000));

  auto dec = media::makeDecoder(f);
  std::vector<int16_t> rec;
  dec->feed(host->recorded(kCalled), rec);
  auto m = testing::measureTone(rec, 1000);
  // In a 200 ms window one zero crossing more or less shifts the result by 2.5 Hz, so the
  // tolerance allows four.
  EXPECT_NEAR(m.hz, 1000, 10);
  EXPECT_NEAR(m.dbm0, -10, 1);
  EXPECT_GE(m.snrDb, 35);
}

}  // namespace
}  // namespace kl::sim::board
