// The job list, the run's channels and limits, and the record control blocks.
#include <gtest/gtest.h>

#include "profiler_commands.h"
#include "record_jobs.h"

namespace {

// Checks how settings turn into a recording plan: the jobs for the chosen sets and tones, then a
// run's channels and limits, then the control block for each tone. Every test starts from the same
// base settings and changes only what it examines. Job lists are flattened into one string, so
// order, set, dialled number and file are compared together.
ProfilerSettings Settings() {
  ProfilerSettings s;
  s.files.directory = "/d";
  for (int set = 0; set < kCpmSets; ++set)
    for (int t = 0; t < kTonesPerSet; ++t)
      s.files.names[size_t(set)][size_t(t)] = QString(kToneKeys[size_t(t)]) + QString::number(set + 1) + ".VOX";
  s.setup.channel = 4;
  s.setup.phone1 = "5551002";
  s.setup.phone2 = "5551003";
  s.setup.prefix2 = "9";
  s.setup.externalPhone = "5551006";
  s.setup.cpm1Chan = 2;
  s.setup.cpm2Chan = 3;
  return s;
}

// Every job ends with a space, so expected strings do too, and an empty list gives "". The double
// slash in "5551002//d/Dial1.VOX" is the separator followed by the path's own leading slash.
std::string Describe(const std::deque<RecordJob>& jobs) {
  std::string out;
  for (const RecordJob& j : jobs)
    out += std::string(ToneTypeName(j.toneType)) + "/" + std::to_string(j.cpmSet) + "/" + j.dialString.toStdString() +
           "/" + j.path.toStdString() + " ";
  return out;
}

TEST(RecordJobs, FollowTheSelectedSetsAndTones) {
  struct Case {
    const char* name;
    int set1, set2;
    std::array<int, 5> tones1, tones2;
    int wizard;
    std::string expected;
  };
  const Case cases[] = {
      {"set 1 defaults",
       1,
       0,
       {1, 1, 1, 1, 0},
       {1, 1, 1, 1, 1},
       WIZARD_AUTOMATIC,
       "DIAL/1/5551002//d/Dial1.VOX RINGBACK/1/5551002//d/Ringback1.VOX BUSY/1/5551002//d/Busy1.VOX "
       "HANGUP/1/5551002//d/Hangup1.VOX "},
      {"set 2 with its prefix",
       0,
       1,
       {1, 1, 1, 1, 1},
       {0, 1, 0, 0, 1},
       WIZARD_AUTOMATIC,
       "RINGBACK/2/9,5551003//d/Ringback2.VOX USER/2/9,5551003//d/User2.VOX "},
      {"both sets, manual wizard dials the external phone",
       1,
       1,
       {0, 0, 1, 0, 0},
       {0, 0, 1, 0, 0},
       WIZARD_MANUAL,
       "BUSY/1/5551006//d/Busy1.VOX BUSY/2/9,5551006//d/Busy2.VOX "},
      {"no set", 0, 0, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, WIZARD_AUTOMATIC, ""},
      {"no tone", 1, 1, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, WIZARD_AUTOMATIC, ""},
  };
  // Set 2 dials its prefix, a comma and the number: "9" and "5551003" give "9,5551003". The manual
  // wizard swaps in the external phone for both sets but keeps that prefix.
  for (const Case& c : cases) {
    ProfilerSettings s = Settings();
    s.call.cpmSet1 = c.set1;
    s.call.cpmSet2 = c.set2;
    s.call.record = {c.tones1, c.tones2};
    EXPECT_EQ(Describe(BuildRecordJobs(s, c.wizard)), c.expected) << c.name;
  }
}

TEST(RecordJobs, RunTakesItsChannelsAndLimitsFromTheSettings) {
  ProfilerSettings s = Settings();
  s.call.maxDial = 3;
  s.call.maxHangup = 7;
  s.call.maxHook = 2;
  s.call.autoMode = 0;
  const RecordRun automatic = MakeRecordRun(s, WIZARD_AUTOMATIC, UserToneSteps{});
  EXPECT_EQ(automatic.recordChannel, 4);
  EXPECT_EQ(automatic.setChannels, (std::array<int, 2>{2, 3}));
  EXPECT_FALSE(automatic.autoMode);
  // Seconds become milliseconds: maxDial 3 gives 3000 and maxHangup 7 gives 7000, in the order
  // dial, ringback, busy, hangup.
  EXPECT_EQ(automatic.maxTimeMs, (std::array<uint32_t, 4>{3000, 20000, 5000, 7000}));
  // A maxHook of 2 gives 2500, not 2000, so this is no plain conversion from seconds.
  EXPECT_EQ(automatic.hookWaitMs, 2500u);
  const RecordRun manual = MakeRecordRun(s, WIZARD_MANUAL, UserToneSteps{});
  // In the manual wizard both sets use the recording channel 4 instead of their own channels 2 and
  // 3.
  EXPECT_EQ(manual.setChannels, (std::array<int, 2>{4, 4}));
}

TEST(RecordJobs, ControlBlocksCarryEachToneLimits) {
  ProfilerSettings s = Settings();
  RecordRun run = MakeRecordRun(s, WIZARD_AUTOMATIC, UserToneSteps{1, 1, 1, 1, 1500, 4000});
  struct Case {
    int tone;
    uint32_t maxTime, maxSilence, maxNoise;
  };
  // Dial has no noise limit and the user tone has neither silence nor noise limit, shown by 0.
  for (const Case& c :
       {Case{TONE_DIAL, 2000, 2000, 0}, Case{TONE_RINGBACK, 20000, 6000, 4000}, Case{TONE_BUSY, 5000, 6000, 4000},
        Case{TONE_HANGUP, 5000, 6000, 4000}, Case{TONE_USER, 4000, 0, 0}}) {
    const KL_IO_CONTROL io = RecordControl(c.tone, run);
    EXPECT_EQ(io.StartControl, 64u) << c.tone;
    EXPECT_EQ(io.FileType, 32u) << c.tone;
    EXPECT_EQ(io.MaxTime, c.maxTime) << c.tone;
    EXPECT_EQ(io.MaxSilence, c.maxSilence) << c.tone;
    EXPECT_EQ(io.MaxNoise, c.maxNoise) << c.tone;
    EXPECT_EQ(io.TermMask, 0u) << c.tone;
  }
  // The user tone's longest time: delay and recording, in whole seconds.
  EXPECT_EQ(MaxTimeOfType(TONE_USER, run), 5000u);
  // With the delay, 1500 + 4000 = 5500 ms is cut to 5000; without it, 4000 remains.
  run.user.delay = 0;
  EXPECT_EQ(MaxTimeOfType(TONE_USER, run), 4000u);
  EXPECT_EQ(MaxTimeOfType(TONE_HANGUP, run), 5000u);
  // Type 0 matches no tone and yields 0.
  EXPECT_EQ(MaxTimeOfType(0, run), 0u);
  // A manual user recording has no time limit: the user stops it.
  run.autoMode = false;
  EXPECT_EQ(RecordControl(TONE_USER, run).MaxTime, 0u);
}

}  // namespace
