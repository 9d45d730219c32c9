// Switching exports against the running driver on the simulated world
// (ZRPCI, and KLDSP on two ISA boards): audio put into one channel's line
// comes out of the lines of the channels that hear it over the bus, for as
// long as the join, the point or the group lasts.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "kldspdll/klstatus.h"
#include "kldspdll/klswitch.h"
#include "library_world.h"
#include "tool_runner.h"

namespace kltest {
namespace {

using kl::test::Measure;

constexpr double kToneDbm0 = -20;
constexpr unsigned kToneMs = 1500;

class SwitchingWorld : public LibraryWorld {
 protected:
  // A tone played into line `from` as line `to` carries it. Each tone has
  // another frequency than the one before, so what a line still carries of
  // the last one never counts.
  kl::test::HeardTone Carried(const std::string& from, const std::string& to) {
    static constexpr double kFrequencies[] = {700, 1000, 1300, 1600};
    hz_ = kFrequencies[next_++ % std::size(kFrequencies)];
    EXPECT_TRUE(Listen(to));
    EXPECT_TRUE(PlayInto(from, kl::test::sbt::sineSamples(hz_, kToneDbm0, kToneMs)));
    return Measure(Heard(to), hz_);
  }
  void ExpectCarried(const std::string& from, const std::string& to) {
    SCOPED_TRACE(from + " to " + to);
    const kl::test::HeardTone heard = Carried(from, to);
    EXPECT_NEAR(heard.hz, hz_, 10);
    EXPECT_NEAR(heard.dbm0, kToneDbm0 + ListenStepDb(), 2.5);
    EXPECT_GE(heard.ms, kToneMs - 500);
  }
  void ExpectSilent(const std::string& from, const std::string& to) {
    SCOPED_TRACE(from + " to " + to);
    EXPECT_EQ(Carried(from, to).ms, 0u);
  }

  // The channels of lines trunk1, trunk2 and trunk3.
  virtual std::array<int32_t, 3> Trunks() const { return {1, 2, 3}; }
  // The library's route emulation steps a listening channel's codec volume
  // by 8 dB.
  virtual double ListenStepDb() const { return 8; }

  void JoinedChannelsHearEachOtherUntilSplit() {
    const auto [one, two, three] = Trunks();
    (void)three;
    ExpectSilent("trunk1", "trunk2");
    ASSERT_EQ(KLJoin(one, two), 0u);
    ExpectCarried("trunk1", "trunk2");
    ExpectCarried("trunk2", "trunk1");
    ExpectSilent("trunk1", "trunk3");
    ASSERT_EQ(KLSplit(one, two), 0u);
    ExpectSilent("trunk1", "trunk2");
    ExpectSilent("trunk2", "trunk1");
  }

  // Trunk 1 talks, trunk 2 listens, trunk 3 does both: the talker is heard
  // by the other two, the talk-and-listen member by the listener only.
  void AGroupCarriesEachMembersAudioByItsDirection() {
    const auto [one, two, three] = Trunks();
    int32_t g = -1;
    ASSERT_EQ(KLOpenGroup(&g), 0u);
    ASSERT_EQ(KLEnterGroup(g, one, DIR_TALK), 0u);
    ASSERT_EQ(KLEnterGroup(g, two, DIR_LISTEN), 0u);
    ASSERT_EQ(KLEnterGroup(g, three, DIR_BOTH), 0u);
    KL_GROUP_STATUS status{};
    ASSERT_EQ(KLStatusGroup(g, &status), 0u);
    EXPECT_EQ(status.members, 3u);
    EXPECT_EQ(status.talking, 2u);
    EXPECT_EQ(status.listening, 2u);

    ExpectCarried("trunk1", "trunk2");
    ExpectCarried("trunk1", "trunk3");
    ExpectCarried("trunk3", "trunk2");
    ExpectSilent("trunk3", "trunk1");
    ExpectSilent("trunk2", "trunk1");

    ASSERT_EQ(KLLeaveGroup(g, two), 0u);
    ExpectSilent("trunk1", "trunk2");
    ASSERT_EQ(KLCloseGroup(g), 0u);
    ExpectSilent("trunk1", "trunk3");
  }

  double hz_ = 0;
  size_t next_ = 0;
};

// Two ISA boards on KLDSP: trunk1 on channel 0 of the 8-channel board,
// trunk2 on channel 0 of the 16-channel board and trunk3 on its channel 9
// (its second DSP pair). The driver keeps the switch; the library starts it.
class IsaSwitchingWorld : public SwitchingWorld {
 protected:
  bool Isa() const override { return true; }
  std::string BaseWorld() const override {
    return "[isa-board first]\nport = 0x300\nchannels = 8\ntype = 41\noption-word-10 = 0x0007\n"
           "[isa-board second]\nport = 0x340\nchannels = 16\ntype = 72\noption-word-10 = 0x0007\n"
           "[line trunk1]\nnumber = 5551001\nboard = first\nchannel = 0\n"
           "[line trunk2]\nnumber = 5551002\nboard = second\nchannel = 0\n"
           "[line trunk3]\nnumber = 5551003\nboard = second\nchannel = 9\n";
  }
  std::array<int32_t, 3> Trunks() const override { return {1, 9, 18}; }
  double ListenStepDb() const override { return 0; }
  void SetUp() override {
    SwitchingWorld::SetUp();
    if (HasFatalFailure()) return;
    uint16_t reply = 0;
    ASSERT_EQ(KLStartMUX(&reply), 0u);
  }
};

// The same boards with a foreign bus device of eight slots configured before
// them in the driver's slot list, so that the boards' bus slots start at 8.
class IsaForeignDeviceFirstWorld : public IsaSwitchingWorld {
 protected:
  void Installed() override {
    const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\KLDSP\\Parameters";
    const auto query = kl::test::runTool("klreg", {"query", key, "HARDW_PARAMS"});
    ASSERT_EQ(query.exitCode, 0) << query.err;
    const size_t at = query.out.find("REG_BINARY");
    ASSERT_NE(at, std::string::npos) << query.out;
    std::istringstream words(query.out.substr(at + 10));
    std::string hex;
    words >> hex;
    ASSERT_EQ(hex.size(), 124u) << hex;
    // The slots follow 14 bytes of sizes; each is flags and a port.
    constexpr size_t kSlots = 28, kSlotHex = 6;
    const std::string foreign = "010000";
    hex = hex.substr(0, kSlots) + foreign + hex.substr(kSlots, hex.size() - kSlots - kSlotHex);
    const auto set = kl::test::runTool("klreg", {"set", key, "HARDW_PARAMS", "binary", hex});
    ASSERT_EQ(set.exitCode, 0) << set.err;
  }
};

TEST_F(SwitchingWorld, JoinedChannelsHearEachOtherUntilSplit) { JoinedChannelsHearEachOtherUntilSplit(); }
TEST_F(SwitchingWorld, AGroupCarriesEachMembersAudioByItsDirection) { AGroupCarriesEachMembersAudioByItsDirection(); }
TEST_F(IsaSwitchingWorld, ChannelsOfTwoBoardsJoinedHearEachOtherUntilSplit) { JoinedChannelsHearEachOtherUntilSplit(); }
TEST_F(IsaSwitchingWorld, AGroupOverTwoBoardsCarriesEachMembersAudioByItsDirection) {
  AGroupCarriesEachMembersAudioByItsDirection();
}

// A group written and read slot by slot (the driver's group array): trunk 1
// talks, trunk 2 listens, until trunk 2 leaves.
TEST_F(IsaSwitchingWorld, AGroupSetSlotBySlotCarriesItsTalkerAndReadsBack) {
  int32_t g = -1;
  ASSERT_EQ(KLOpenGroup(&g), 0u);
  std::vector<uint32_t> entries(257, 0);
  entries[1 + 0] = DIR_TALK;    // channel 1
  entries[1 + 8] = DIR_LISTEN;  // channel 9
  ASSERT_EQ(KLSetGroup(g, entries.data()), 0u);
  std::vector<uint32_t> read(257, 0xFFFF);
  ASSERT_EQ(KLGetGroup(g, read.data()), 0u);
  EXPECT_EQ(read[0], 1u);  // open, not on hold
  for (size_t slot = 0; slot < 24; ++slot) EXPECT_EQ(read[1 + slot], slot == 0 ? 1u : slot == 8 ? 2u : 0u) << slot;
  ExpectCarried("trunk1", "trunk2");
  ExpectSilent("trunk2", "trunk1");
  entries.assign(entries.size(), 0);
  entries[1 + 8] = 8;  // leaves
  ASSERT_EQ(KLSetGroup(g, entries.data()), 0u);
  ExpectSilent("trunk1", "trunk2");
  ASSERT_EQ(KLCloseGroup(g), 0u);
}

// A point: trunk 2 (the 16-channel board) hears trunk 1 (the 8-channel
// board), not the other way, until the point is reset.
TEST_F(IsaSwitchingWorld, APointCarriesTheTalkerToTheListenerOnly) {
  ASSERT_EQ(KLSetPoint(9, 1), 0u);
  ExpectCarried("trunk1", "trunk2");
  ExpectSilent("trunk2", "trunk1");
  ASSERT_EQ(KLResetPoint(9, 1), 0u);
  ExpectSilent("trunk1", "trunk2");
}

// With the foreign device first, joins, points and groups act on the lines
// of the channels named: channels 1 and 9 (the two boards), then channels 9
// and 18 (both on the 16-channel board), and never on the channels whose bus
// slots the same numbers would name.
TEST_F(IsaForeignDeviceFirstWorld, JoinsAndPointsActOnTheChannelsNamed) {
  JoinedChannelsHearEachOtherUntilSplit();
  ASSERT_EQ(KLJoin(9, 18), 0u);
  ExpectCarried("trunk2", "trunk3");
  ExpectCarried("trunk3", "trunk2");
  ExpectSilent("trunk2", "trunk1");
  ExpectSilent("trunk3", "trunk1");
  ASSERT_EQ(KLSplit(9, 18), 0u);
  ExpectSilent("trunk2", "trunk3");
  ASSERT_EQ(KLSetPoint(18, 1), 0u);
  ExpectCarried("trunk1", "trunk3");
  ExpectSilent("trunk1", "trunk2");
  ExpectSilent("trunk3", "trunk1");
  ASSERT_EQ(KLResetPoint(18, 1), 0u);
  ExpectSilent("trunk1", "trunk3");
}

TEST_F(IsaForeignDeviceFirstWorld, AGroupOverTwoBoardsCarriesEachMembersAudioByItsDirection) {
  AGroupCarriesEachMembersAudioByItsDirection();
}

// Eight channels fill a group; the ninth (the board-level channel) and
// group numbers outside the board's four groups are refused, and the
// members already in stay as they were.
TEST_F(SwitchingWorld, AFullGroupAndBadGroupNumbersAreRefused) {
  int32_t g = -1;
  ASSERT_EQ(KLOpenGroup(&g), 0u);
  ASSERT_EQ(KLEnterGroup(g, 1, DIR_TALK), 0u);
  for (int c = 2; c <= 8; ++c) ASSERT_EQ(KLEnterGroup(g, c, DIR_LISTEN), 0u) << c;
  EXPECT_EQ(KLEnterGroup(g, 9, DIR_LISTEN), KL_RET_INVALID_PARAM);
  for (int32_t bad : {-1, 4}) {
    EXPECT_EQ(KLEnterGroup(bad, 9, DIR_LISTEN), KL_RET_INVALID_PARAM) << bad;
    KL_GROUP_STATUS status{};
    EXPECT_EQ(KLStatusGroup(bad, &status), KL_RET_INVALID_PARAM) << bad;
  }
  KL_GROUP_STATUS status{};
  ASSERT_EQ(KLStatusGroup(g, &status), 0u);
  EXPECT_EQ(status.members, 8u);
  ExpectCarried("trunk1", "trunk6");
}

}  // namespace
}  // namespace kltest
