/*
 * Checks how world text becomes an exchange configuration: a full world is read field by field, a
 * table of faulty worlds must each be refused, and the built-in configuration must have the
 * expected lines and phones. The worlds are inline strings that go through the real parser first,
 * so no test here needs a file or a running world.
 */
#include <gtest/gtest.h>

#include "sim/line/world_lines.h"
#include "sim/world/world_file.h"

namespace kl::sim::line {
namespace {

// Parses and converts in one step, so a WorldError from either stage reaches the caller; w.conf is
// just the name that errors report.
ExchangeConfig read(const std::string& text) { return readExchangeConfig(world::parse(text, "w.conf")); }

TEST(WorldLines, ReadsLinesPhonesPartiesAndPlans) {
  auto cfg = read(R"(
[exchange main]
plan = europe-425
access-code = 9
[tones quiet]
dial = -30 400
clear = tone
[line a]
number = 100
board = board0
channel = 0
noise = -50
[line b]
number = 101
plan = quiet
[phone desk]
board = board0
channel = 6
answer-after = 2
[party fax]
number = 200
refuse = none
media = fax-ced
hangup-after = 5000
)");
  EXPECT_EQ(cfg.plan, "europe-425");
  EXPECT_EQ(cfg.accessCode, "9");
  // The size is asserted, not merely expected, because the checks below index into the vector.
  ASSERT_EQ(cfg.lines.size(), 2u);
  // Line a names no plan and takes the exchange's, while line b's own key overrides it.
  EXPECT_EQ(cfg.lines[0].plan, "europe-425");
  EXPECT_EQ(*cfg.lines[0].noiseDbm0, -50);
  EXPECT_EQ(cfg.lines[1].plan, "quiet");
  EXPECT_EQ(cfg.plans.at("quiet").clear, ClearSignal::Tone);
  EXPECT_EQ(cfg.plans.at("quiet").dial.levelDbm0, -30);
  ASSERT_EQ(cfg.phones.size(), 1u);
  EXPECT_EQ(cfg.phones[0].behaviour.answerAfterRings, 2);
  ASSERT_EQ(cfg.parties.size(), 1u);
  EXPECT_EQ(cfg.parties[0].behaviour.media, MediaKind::FaxAnswer);
  EXPECT_EQ(cfg.parties[0].behaviour.hangupAfterMs, 5000);
}

TEST(WorldLines, RejectsBadWorlds) {
  // Every text here is well formed for world::parse, so the refusal has to come from
  // readExchangeConfig. The same name on a line and a party, for instance, passes the parser,
  // which compares type and name together.
  const char* bad[] = {
      "[line a]\nnumber = 1\n[line b]\nnumber = 1\n",                                       // number twice
      "[line a]\nnumber = 1\nboard = x\nchannel = 0\n[phone p]\nboard = x\nchannel = 0\n",  // channel twice
      "[line a]\nnumber = 1\nplan = mars\n",                                                // unknown plan
      "[line a]\nnumber = 12a\n",                                                           // bad number
      "[line a]\n",                                                                         // no number
      "[line a]\nnumber = 1\ncolour = red\n",                                               // unknown key
      "[party p]\nnumber = 2\nrefuse = maybe\n",                                            // bad behaviour
      "[party p]\nnumber = 2\nmedia = file\n",                                              // file missing
      "[tones t]\nbusy = 480\nring = 1\n",                                                  // bad cadence
      "[line a]\nnumber = 1\n[party a]\nnumber = 2\n",                                      // name twice
      "[exchange x]\naccess-code = 9\n[line a]\nnumber = 91\n",  // number under the access code
  };
  // Streaming the text shows which world was wrongly accepted.
  for (const char* text : bad) EXPECT_THROW(read(text), world::WorldError) << text;
}

TEST(WorldLines, DefaultHasSixTrunksAndTwoPhones) {
  auto cfg = defaultExchangeConfig("board0");
  EXPECT_EQ(cfg.lines.size(), 6u);
  EXPECT_EQ(cfg.phones.size(), 2u);
  // Channels count from zero, so 7 is the eighth.
  EXPECT_EQ(cfg.phones[1].channel, 7);
}

}  // namespace
}  // namespace kl::sim::line
