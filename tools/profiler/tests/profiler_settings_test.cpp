// The profiler's settings in the user's registry hive: every default, the
// stored values, and the file names too short to count.
#include <gtest/gtest.h>

#include "profiler_settings.h"

namespace {

const QString kDataDir = "/data/dir";

TEST(ProfilerSettings, AnEmptyProfileGivesEveryDefault) {
  ProfilerSettings s;
  s.Load(ProfileStore("Orvanta", "Profiler defaults"), kDataDir);
  EXPECT_EQ(s.setup.channel, 1);
  EXPECT_EQ(s.setup.phoneSystem1, 1);
  EXPECT_EQ(s.setup.cpm1Chan, 2);
  EXPECT_EQ(s.setup.phoneSystem2, 0);
  EXPECT_EQ(s.setup.cpm2Chan, 3);
  EXPECT_TRUE(s.setup.phone1.isEmpty());
  EXPECT_EQ(s.files.directory, kDataDir);
  EXPECT_EQ(s.files.DataFile(0, 0), kDataDir + "/DIAL1.VOX");
  EXPECT_EQ(s.files.DataFile(1, 3), kDataDir + "/HANGUP2.VOX");
  EXPECT_EQ(s.files.DataFile(1, 4), kDataDir + "/USER2.VOX");
  EXPECT_EQ(s.files.profile, "CPMTONE.CFG");
  EXPECT_EQ(s.call.cpmSet1, 1);
  EXPECT_EQ(s.call.cpmSet2, 0);
  EXPECT_EQ(s.call.record[0], (std::array<int, 5>{1, 1, 1, 1, 0}));
  EXPECT_EQ(s.call.record[1], (std::array<int, 5>{1, 1, 1, 1, 1}));
  EXPECT_EQ(s.call.maxDial, 2);
  EXPECT_EQ(s.call.maxRingback, 10);
  EXPECT_EQ(s.call.maxHook, 1);
  EXPECT_EQ(s.test.yesHangup, 3);
  EXPECT_EQ(s.test.maxRingback, 10);
}

TEST(ProfilerSettings, StoredValuesAreReadAndShortNamesTakeTheirDefaults) {
  const ProfileStore store = ProfilerProfile();
  ASSERT_TRUE(store.WriteString("Files", "Dial1", "X"));
  ASSERT_TRUE(store.WriteString("Files", "Directory", "Y"));
  ASSERT_TRUE(store.WriteString("Files", "Busy2", "MYBUSY.VOX"));
  ASSERT_TRUE(store.WriteString("Setup", "Phone1", "5551002"));
  ASSERT_TRUE(store.WriteInt("Setup", "Channel", 4));
  ASSERT_TRUE(store.WriteInt("Call", "User1", 1));
  // A value of another kind counts as missing.
  ASSERT_TRUE(store.WriteString("Call", "MaxBusy", "9"));

  ProfilerSettings s;
  s.Load(store, kDataDir);
  EXPECT_EQ(s.files.DataFile(0, 0), kDataDir + "/DIAL1.VOX");
  EXPECT_EQ(s.files.DataFile(1, 2), kDataDir + "/MYBUSY.VOX");
  EXPECT_EQ(s.setup.phone1, "5551002");
  EXPECT_EQ(s.setup.channel, 4);
  EXPECT_EQ(s.test.channel, 4);
  EXPECT_EQ(s.test.phone1, "5551002");
  EXPECT_EQ(s.call.record[0][4], 1);
  EXPECT_EQ(s.call.maxBusy, 5);
}

TEST(ProfilerSettings, SavedRecordsLoadBackAlike) {
  const ProfileStore store("Orvanta", "Profiler round trip");
  ProfilerSettings s;
  s.Load(store, kDataDir);
  s.setup.prefix2 = "9";
  s.setup.externalPhone = "5551006";
  s.files.directory = "/recordings";
  s.files.names[1][1] = "RB.VOX";
  s.call.cpmSet2 = 1;
  s.call.record[1][4] = 0;
  s.call.maxHook = 3;
  s.test.noAnswer = 7;
  s.SaveSetup(store);
  s.SaveFiles(store);
  s.SaveCall(store);
  s.SaveTest(store);

  ProfilerSettings r;
  r.Load(store, kDataDir);
  EXPECT_EQ(r.setup.prefix2, "9");
  EXPECT_EQ(r.setup.externalPhone, "5551006");
  EXPECT_EQ(r.files.DataFile(1, 1), "/recordings/RB.VOX");
  EXPECT_EQ(r.call.cpmSet2, 1);
  EXPECT_EQ(r.call.record[1][4], 0);
  EXPECT_EQ(r.call.maxHook, 3);
  EXPECT_EQ(r.test.noAnswer, 7);
}

}  // namespace
