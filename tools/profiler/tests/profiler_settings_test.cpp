// The profiler's settings in the user's registry hive: every default, the
// stored values, and the file names too short to count.
#include <gtest/gtest.h>

#include "profiler_settings.h"

namespace {

// Exercises how the settings are loaded from a profile store and saved back to it, without a
// driver, a dialog or the application object. Each test opens a store, fills a settings object
// with Load, and checks either the values found there or what a second object loads after the
// first was saved. Load takes a fallback directory, this constant, which is expected wherever the
// store holds no usable one. Saving is split by group, so a test calls the save for each group it
// changed before it loads again. The stores are persistent, so all but one test name a profile of
// their own to keep their values apart.
const QString kDataDir = "/data/dir";

// The defaults hold only while nothing has been stored under this profile name, so no other test
// may write to it.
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
  // Both indexes count from zero while the file names count sets from one: set 1, tone 3 gives
  // HANGUP2.VOX. The tones run dial, ringback, busy, hangup, user.
  EXPECT_EQ(s.files.DataFile(0, 0), kDataDir + "/DIAL1.VOX");
  EXPECT_EQ(s.files.DataFile(1, 3), kDataDir + "/HANGUP2.VOX");
  EXPECT_EQ(s.files.DataFile(1, 4), kDataDir + "/USER2.VOX");
  EXPECT_EQ(s.files.profile, "CPMTONE.CFG");
  EXPECT_EQ(s.call.cpmSet1, 1);
  EXPECT_EQ(s.call.cpmSet2, 0);
  // The sets differ in their last flag: the user tone is off for the first set and on for the
  // second. The second set's flags are 1 even though cpmSet2 itself defaults to 0.
  EXPECT_EQ(s.call.record[0], (std::array<int, 5>{1, 1, 1, 1, 0}));
  EXPECT_EQ(s.call.record[1], (std::array<int, 5>{1, 1, 1, 1, 1}));
  EXPECT_EQ(s.call.maxDial, 2);
  EXPECT_EQ(s.call.maxRingback, 20);
  EXPECT_EQ(s.call.maxHook, 1);
  EXPECT_EQ(s.test.yesHangup, 3);
  // The test pages keep their own limit under the same field name as the recording one: 10 here
  // against 20 in the call group.
  EXPECT_EQ(s.test.maxRingback, 10);
}

// The values go into the profile that ProfilerProfile returns and remain there when the test ends.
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
  // One check covers two fallbacks: "X" gives way to DIAL1.VOX and "Y" to the directory passed to
  // Load.
  EXPECT_EQ(s.files.DataFile(0, 0), kDataDir + "/DIAL1.VOX");
  EXPECT_EQ(s.files.DataFile(1, 2), kDataDir + "/MYBUSY.VOX");
  EXPECT_EQ(s.setup.phone1, "5551002");
  EXPECT_EQ(s.setup.channel, 4);
  // Only the Setup keys were written, so this shows that Load fills the test pages' dialing fields
  // from them too.
  EXPECT_EQ(s.test.channel, 4);
  EXPECT_EQ(s.test.phone1, "5551002");
  EXPECT_EQ(s.call.record[0][4], 1);
  EXPECT_EQ(s.call.maxBusy, 5);
}

TEST(ProfilerSettings, SavedRecordsLoadBackAlike) {
  const ProfileStore store("Orvanta", "Profiler round trip");
  ProfilerSettings s;
  // Loading first gives the fields not set below a value, since each save writes its whole group.
  s.Load(store, kDataDir);
  s.setup.prefix2 = "9";
  s.setup.externalPhone = "5551006";
  s.files.directory = "/recordings";
  s.files.names[1][1] = "RB.VOX";
  s.call.cpmSet2 = 1;
  // The default is 1, so a stored zero has to be told apart from a missing value.
  s.call.record[1][4] = 0;
  s.call.maxHook = 3;
  s.test.noAnswer = 7;
  s.SaveSetup(store);
  s.SaveFiles(store);
  s.SaveCall(store);
  s.SaveTest(store);

  // A fresh object is loaded, so what it holds can only have come from the store.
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

// Every value of every record, each unlike its default and the others, so a
// key that saves under one spelling and loads under another shows.
TEST(ProfilerSettings, EveryValueLoadsBackFromItsOwnKey) {
  const ProfileStore store("Orvanta", "Profiler every key");
  ProfilerSettings s;
  s.Load(store, kDataDir);
  int next = 100;
  // The thirty integers take 100 to 129. They are far beyond flags or channel numbers, so the test
  // also relies on Load and the saves not clamping them. The test pages' dialing fields are left
  // out because they share the Setup keys.
  for (int* v : {&s.setup.channel,      &s.setup.phoneSystem1, &s.setup.cpm1Chan,
                 &s.setup.phoneSystem2, &s.setup.cpm2Chan,     &s.call.cpmSet1,
                 &s.call.cpmSet2,       &s.call.autoMode,      &s.call.maxDial,
                 &s.call.maxRingback,   &s.call.maxBusy,       &s.call.maxHangup,
                 &s.call.maxUser,       &s.call.maxHook,       &s.test.dial,
                 &s.test.ringback,      &s.test.busy,          &s.test.hangup,
                 &s.test.noAnswer,      &s.test.noDial,        &s.test.yesHangup,
                 &s.test.maxDial,       &s.test.maxRingback,   &s.test.maxBusy,
                 &s.test.maxHangup,     &s.test.maxDialTone,   &s.test.maxRingbackTone,
                 &s.test.maxBusyTone,   &s.test.maxHangupTone, &s.test.autoMode})
    *v = next++;
  // The nine strings continue the count, from value130 to value138, and are long enough not to be
  // replaced by defaults.
  for (QString* v : {&s.setup.myPrefix, &s.setup.myPhone, &s.setup.prefix1, &s.setup.phone1, &s.setup.prefix2,
                     &s.setup.phone2, &s.setup.externalPhone, &s.files.directory, &s.files.profile})
    *v = QString("value%1").arg(next++);
  for (int set = 0; set < kCpmSets; ++set)
    for (int tone = 0; tone < kTonesPerSet; ++tone) {
      // Names and flags alternate: the first pair is N139.VOX and 140, the next N141.VOX and 142,
      // so a swapped set or tone shows up.
      s.files.names[size_t(set)][size_t(tone)] = QString("N%1.VOX").arg(next++);
      s.call.record[size_t(set)][size_t(tone)] = next++;
    }
  s.SaveSetup(store);
  s.SaveFiles(store);
  s.SaveCall(store);
  // This runs after SaveSetup while the test pages' channel and phone fields still hold what Load
  // gave them. The setup checks below would fail if it wrote those over the Setup keys.
  s.SaveTest(store);

  ProfilerSettings r;
  r.Load(store, kDataDir);
  EXPECT_EQ(r.setup.myPrefix, s.setup.myPrefix);
  EXPECT_EQ(r.setup.myPhone, s.setup.myPhone);
  EXPECT_EQ(r.setup.channel, s.setup.channel);
  EXPECT_EQ(r.setup.prefix1, s.setup.prefix1);
  EXPECT_EQ(r.setup.phone1, s.setup.phone1);
  EXPECT_EQ(r.setup.phoneSystem1, s.setup.phoneSystem1);
  EXPECT_EQ(r.setup.cpm1Chan, s.setup.cpm1Chan);
  EXPECT_EQ(r.setup.prefix2, s.setup.prefix2);
  EXPECT_EQ(r.setup.phone2, s.setup.phone2);
  EXPECT_EQ(r.setup.phoneSystem2, s.setup.phoneSystem2);
  EXPECT_EQ(r.setup.cpm2Chan, s.setup.cpm2Chan);
  EXPECT_EQ(r.setup.externalPhone, s.setup.externalPhone);
  EXPECT_EQ(r.files.directory, s.files.directory);
  EXPECT_EQ(r.files.names, s.files.names);
  EXPECT_EQ(r.files.profile, s.files.profile);
  EXPECT_EQ(r.call.cpmSet1, s.call.cpmSet1);
  EXPECT_EQ(r.call.cpmSet2, s.call.cpmSet2);
  EXPECT_EQ(r.call.record, s.call.record);
  EXPECT_EQ(r.call.autoMode, s.call.autoMode);
  EXPECT_EQ(r.call.maxDial, s.call.maxDial);
  EXPECT_EQ(r.call.maxRingback, s.call.maxRingback);
  EXPECT_EQ(r.call.maxBusy, s.call.maxBusy);
  EXPECT_EQ(r.call.maxHangup, s.call.maxHangup);
  EXPECT_EQ(r.call.maxUser, s.call.maxUser);
  EXPECT_EQ(r.call.maxHook, s.call.maxHook);
  EXPECT_EQ(r.test.dial, s.test.dial);
  EXPECT_EQ(r.test.ringback, s.test.ringback);
  EXPECT_EQ(r.test.busy, s.test.busy);
  EXPECT_EQ(r.test.hangup, s.test.hangup);
  EXPECT_EQ(r.test.noAnswer, s.test.noAnswer);
  EXPECT_EQ(r.test.noDial, s.test.noDial);
  EXPECT_EQ(r.test.yesHangup, s.test.yesHangup);
  EXPECT_EQ(r.test.maxDial, s.test.maxDial);
  EXPECT_EQ(r.test.maxRingback, s.test.maxRingback);
  EXPECT_EQ(r.test.maxBusy, s.test.maxBusy);
  EXPECT_EQ(r.test.maxHangup, s.test.maxHangup);
  EXPECT_EQ(r.test.maxDialTone, s.test.maxDialTone);
  EXPECT_EQ(r.test.maxRingbackTone, s.test.maxRingbackTone);
  EXPECT_EQ(r.test.maxBusyTone, s.test.maxBusyTone);
  EXPECT_EQ(r.test.maxHangupTone, s.test.maxHangupTone);
  EXPECT_EQ(r.test.autoMode, s.test.autoMode);
}

// The test pages' dialing side goes into the "Setup" keys and comes back as
// both the setup's values and the test pages' copies.
TEST(ProfilerSettings, TheTestPagesDialingSideIsTheSetupsKeys) {
  const ProfileStore store("Orvanta", "Profiler test setup");
  ProfilerSettings s;
  s.Load(store, kDataDir);
  s.test.myPrefix = "8";
  s.test.myPhone = "5551001";
  s.test.channel = 5;
  s.test.prefix1 = "7";
  s.test.phone1 = "5551003";
  s.test.cpm1Chan = 6;
  // The setup fields of this object are still the loaded ones. Calling SaveSetup after this would
  // put them back over the same keys.
  s.SaveTestSetup(store);

  ProfilerSettings r;
  r.Load(store, kDataDir);
  EXPECT_EQ(r.setup.myPrefix, "8");
  EXPECT_EQ(r.setup.myPhone, "5551001");
  EXPECT_EQ(r.setup.channel, 5);
  EXPECT_EQ(r.setup.prefix1, "7");
  EXPECT_EQ(r.setup.phone1, "5551003");
  EXPECT_EQ(r.setup.cpm1Chan, 6);
  // The same six keys are read a second time into the test pages' copies, so both sides must agree
  // after any load.
  EXPECT_EQ(r.test.myPrefix, "8");
  EXPECT_EQ(r.test.myPhone, "5551001");
  EXPECT_EQ(r.test.channel, 5);
  EXPECT_EQ(r.test.prefix1, "7");
  EXPECT_EQ(r.test.phone1, "5551003");
  EXPECT_EQ(r.test.cpm1Chan, 6);
}

}  // namespace
