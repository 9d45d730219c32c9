// The profiler's settings: the four records every flow reads and writes,
// their profile keys and defaults, and the data directory.
#pragma once

#include <QString>

#include <array>

#include "profile_store.h"

inline constexpr int kCpmSets = 2;
inline constexpr int kTonesPerSet = 5;  // DIAL, RINGBACK, BUSY, HANGUP, USER

struct SetupSettings {
  QString myPrefix, myPhone;
  int channel = 1;
  QString prefix1, phone1;
  int phoneSystem1 = 1;  // 0 "Public Network", 1 "PBX Network"
  int cpm1Chan = 2;
  QString prefix2, phone2;
  int phoneSystem2 = 0;
  int cpm2Chan = 3;
  QString externalPhone;
};

struct FileSettings {
  QString directory;
  // File names of set s (0, 1), tone t (0..4).
  std::array<std::array<QString, kTonesPerSet>, kCpmSets> names{};
  QString profile = "CPMTONE.CFG";
  // The data file of tone t of set s: the directory and the file name.
  QString DataFile(int set, int tone) const;
};

struct CallSettings {
  int cpmSet1 = 1, cpmSet2 = 0;
  std::array<std::array<int, kTonesPerSet>, kCpmSets> record{{{1, 1, 1, 1, 0}, {1, 1, 1, 1, 1}}};
  int autoMode = 1;
  // Longest Ringback holds three cycles of a 5 s ringback cadence wherever
  // the recording starts in it, so that each on and off time is heard twice.
  int maxDial = 2, maxRingback = 20, maxBusy = 5, maxHangup = 5;
  int maxUser = 10;
  int maxHook = 1;
};

struct TestSettings {
  int dial = 1, ringback = 1, busy = 1, hangup = 1;
  int noAnswer = 3, noDial = 3, yesHangup = 3;
  int maxDial = 5, maxRingback = 10, maxBusy = 5, maxHangup = 5;
  int maxDialTone = 1, maxRingbackTone = 1, maxBusyTone = 1, maxHangupTone = 1;
  int autoMode = 1;
  // Copies of the dialing side of SetupSettings, edited by the test pages.
  QString myPrefix, myPhone;
  int channel = 1;
  QString prefix1, phone1;
  int cpm1Chan = 2;
};

// Tone names of the data-file and record keys: "Dial", "Ringback", "Busy", "Hangup", "User".
extern const std::array<const char*, kTonesPerSet> kToneKeys;

struct ProfilerSettings {
  SetupSettings setup;
  FileSettings files;
  CallSettings call;
  TestSettings test;

  // Reads every key with its default; dataDirectory stands in for a
  // "Directory" shorter than 2 characters.
  void Load(const ProfileStore& store, const QString& dataDirectory);
  void SaveSetup(const ProfileStore& store) const;
  void SaveFiles(const ProfileStore& store) const;
  void SaveCall(const ProfileStore& store) const;
  // The "Test" section.
  void SaveTest(const ProfileStore& store) const;
  // The test pages' copies of the dialing side, into the same "Setup" keys.
  void SaveTestSetup(const ProfileStore& store) const;
};

// The profiler's profile: company "Orvanta", application "Profiler ".
ProfileStore ProfilerProfile();
// The folder of the running program followed by "DATAFILE", created when missing.
QString PrepareDataDirectory();
