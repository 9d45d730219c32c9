// Switching exports against the ZRPCI driver on the simulated world: audio
// put into one channel's line comes out of the lines of the channels that
// hear it over the bus, for as long as the join or the group lasts.
#include <gtest/gtest.h>

#include "kldspdll/klstatus.h"
#include "kldspdll/klswitch.h"
#include "library_world.h"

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
    // A listening channel's codec volume carries the +8 dB step.
    EXPECT_NEAR(heard.dbm0, kToneDbm0 + 8, 2.5);
    EXPECT_GE(heard.ms, kToneMs - 500);
  }
  void ExpectSilent(const std::string& from, const std::string& to) {
    SCOPED_TRACE(from + " to " + to);
    EXPECT_EQ(Carried(from, to).ms, 0u);
  }

  double hz_ = 0;
  size_t next_ = 0;
};

TEST_F(SwitchingWorld, JoinedChannelsHearEachOtherUntilSplit) {
  ExpectSilent("trunk1", "trunk2");
  ASSERT_EQ(KLJoin(1, 2), 0u);
  ExpectCarried("trunk1", "trunk2");
  ExpectCarried("trunk2", "trunk1");
  ExpectSilent("trunk1", "trunk3");
  ASSERT_EQ(KLSplit(1, 2), 0u);
  ExpectSilent("trunk1", "trunk2");
  ExpectSilent("trunk2", "trunk1");
}

// Channel 1 talks, channel 2 listens, channel 3 does both: the talker is
// heard by the other two, the talk-and-listen member by the listener only.
TEST_F(SwitchingWorld, AGroupCarriesEachMembersAudioByItsDirection) {
  int32_t g = -1;
  ASSERT_EQ(KLOpenGroup(&g), 0u);
  ASSERT_EQ(KLEnterGroup(g, 1, DIR_TALK), 0u);
  ASSERT_EQ(KLEnterGroup(g, 2, DIR_LISTEN), 0u);
  ASSERT_EQ(KLEnterGroup(g, 3, DIR_BOTH), 0u);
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

  ASSERT_EQ(KLLeaveGroup(g, 2), 0u);
  ExpectSilent("trunk1", "trunk2");
  ASSERT_EQ(KLCloseGroup(g), 0u);
  ExpectSilent("trunk1", "trunk3");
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
