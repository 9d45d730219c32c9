#include "profiler_settings.h"

#include <QCoreApplication>
#include <QDir>

const std::array<const char*, kTonesPerSet> kToneKeys = {"Dial", "Ringback", "Busy", "Hangup", "User"};

namespace {

const char* const kSetup = "Setup";
const char* const kFiles = "Files";
const char* const kCall = "Call";
const char* const kTest = "Test";

// A stored file or folder name shorter than 2 characters counts as missing.
QString GetName(const ProfileStore& store, const QString& section, const QString& key, const QString& fallback) {
  const QString value = store.GetString(section, key, fallback);
  return value.size() < 2 ? fallback : value;
}

QString ToneKey(int set, int tone) { return QString(kToneKeys[size_t(tone)]) + QString::number(set + 1); }

}  // namespace

QString FileSettings::DataFile(int set, int tone) const { return directory + "/" + names[size_t(set)][size_t(tone)]; }

void ProfilerSettings::Load(const ProfileStore& store, const QString& dataDirectory) {
  SetupSettings& s = setup;
  s.myPrefix = store.GetString(kSetup, "MyPrefix", "");
  s.myPhone = store.GetString(kSetup, "MyPhone", "");
  s.channel = store.GetInt(kSetup, "Channel", 1);
  s.prefix1 = store.GetString(kSetup, "Prefix1", "");
  s.phone1 = store.GetString(kSetup, "Phone1", "");
  s.phoneSystem1 = store.GetInt(kSetup, "PhoneSystem1", 1);
  s.cpm1Chan = store.GetInt(kSetup, "CPM1Chan", 2);
  s.prefix2 = store.GetString(kSetup, "Prefix2", "");
  s.phone2 = store.GetString(kSetup, "Phone2", "");
  s.phoneSystem2 = store.GetInt(kSetup, "PhoneSystem2", 0);
  s.cpm2Chan = store.GetInt(kSetup, "CPM2Chan", 3);
  s.externalPhone = store.GetString(kSetup, "ExternalPhone", "");

  files.directory = GetName(store, kFiles, "Directory", dataDirectory);
  for (int set = 0; set < kCpmSets; ++set)
    for (int tone = 0; tone < kTonesPerSet; ++tone) {
      const QString key = ToneKey(set, tone);
      files.names[size_t(set)][size_t(tone)] = GetName(store, kFiles, key, key.toUpper() + ".VOX");
    }
  files.profile = GetName(store, kFiles, "Profile", "CPMTONE.CFG");

  const CallSettings d;
  call.cpmSet1 = store.GetInt(kCall, "CPMSet1", d.cpmSet1);
  call.cpmSet2 = store.GetInt(kCall, "CPMSet2", d.cpmSet2);
  for (int set = 0; set < kCpmSets; ++set)
    for (int tone = 0; tone < kTonesPerSet; ++tone)
      call.record[size_t(set)][size_t(tone)] =
          store.GetInt(kCall, ToneKey(set, tone), d.record[size_t(set)][size_t(tone)]);
  call.autoMode = store.GetInt(kCall, "Auto", d.autoMode);
  call.maxDial = store.GetInt(kCall, "MaxDial", d.maxDial);
  call.maxRingback = store.GetInt(kCall, "MaxRingback", d.maxRingback);
  call.maxBusy = store.GetInt(kCall, "MaxBusy", d.maxBusy);
  call.maxHangup = store.GetInt(kCall, "MaxHangup", d.maxHangup);
  call.maxUser = store.GetInt(kCall, "MaxUser", d.maxUser);
  call.maxHook = store.GetInt(kCall, "MaxHook", d.maxHook);

  const TestSettings t;
  test.dial = store.GetInt(kTest, "Dial", t.dial);
  test.ringback = store.GetInt(kTest, "Ringback", t.ringback);
  test.busy = store.GetInt(kTest, "Busy", t.busy);
  test.hangup = store.GetInt(kTest, "Hangup", t.hangup);
  test.noAnswer = store.GetInt(kTest, "NoAnswer", t.noAnswer);
  test.noDial = store.GetInt(kTest, "NoDial", t.noDial);
  test.yesHangup = store.GetInt(kTest, "YesHangup", t.yesHangup);
  test.maxDial = store.GetInt(kTest, "MaxDial", t.maxDial);
  test.maxRingback = store.GetInt(kTest, "MaxRingback", t.maxRingback);
  test.maxBusy = store.GetInt(kTest, "MaxBusy", t.maxBusy);
  test.maxHangup = store.GetInt(kTest, "MaxHangup", t.maxHangup);
  test.maxDialTone = store.GetInt(kTest, "MaxDialTone", t.maxDialTone);
  test.maxRingbackTone = store.GetInt(kTest, "MaxRingbackTone", t.maxRingbackTone);
  test.maxBusyTone = store.GetInt(kTest, "MaxBusyTone", t.maxBusyTone);
  test.maxHangupTone = store.GetInt(kTest, "MaxHangupTone", t.maxHangupTone);
  test.autoMode = store.GetInt(kTest, "Auto", t.autoMode);
  test.myPrefix = s.myPrefix;
  test.myPhone = s.myPhone;
  test.channel = s.channel;
  test.prefix1 = s.prefix1;
  test.phone1 = s.phone1;
  test.cpm1Chan = s.cpm1Chan;
}

void ProfilerSettings::SaveSetup(const ProfileStore& store) const {
  const SetupSettings& s = setup;
  store.WriteString(kSetup, "MyPrefix", s.myPrefix);
  store.WriteString(kSetup, "MyPhone", s.myPhone);
  store.WriteInt(kSetup, "Channel", s.channel);
  store.WriteString(kSetup, "Prefix1", s.prefix1);
  store.WriteString(kSetup, "Phone1", s.phone1);
  store.WriteInt(kSetup, "PhoneSystem1", s.phoneSystem1);
  store.WriteInt(kSetup, "CPM1Chan", s.cpm1Chan);
  store.WriteString(kSetup, "Prefix2", s.prefix2);
  store.WriteString(kSetup, "Phone2", s.phone2);
  store.WriteInt(kSetup, "PhoneSystem2", s.phoneSystem2);
  store.WriteInt(kSetup, "CPM2Chan", s.cpm2Chan);
  store.WriteString(kSetup, "ExternalPhone", s.externalPhone);
}

void ProfilerSettings::SaveFiles(const ProfileStore& store) const {
  store.WriteString(kFiles, "Directory", files.directory);
  for (int set = 0; set < kCpmSets; ++set)
    for (int tone = 0; tone < kTonesPerSet; ++tone)
      store.WriteString(kFiles, ToneKey(set, tone), files.names[size_t(set)][size_t(tone)]);
  store.WriteString(kFiles, "Profile", files.profile);
}

void ProfilerSettings::SaveCall(const ProfileStore& store) const {
  store.WriteInt(kCall, "CPMSet1", call.cpmSet1);
  store.WriteInt(kCall, "CPMSet2", call.cpmSet2);
  for (int set = 0; set < kCpmSets; ++set)
    for (int tone = 0; tone < kTonesPerSet; ++tone)
      store.WriteInt(kCall, ToneKey(set, tone), call.record[size_t(set)][size_t(tone)]);
  store.WriteInt(kCall, "Auto", call.autoMode);
  store.WriteInt(kCall, "MaxDial", call.maxDial);
  store.WriteInt(kCall, "MaxRingback", call.maxRingback);
  store.WriteInt(kCall, "MaxBusy", call.maxBusy);
  store.WriteInt(kCall, "MaxHangup", call.maxHangup);
  store.WriteInt(kCall, "MaxUser", call.maxUser);
  store.WriteInt(kCall, "MaxHook", call.maxHook);
}

void ProfilerSettings::SaveTest(const ProfileStore& store) const {
  const TestSettings& t = test;
  store.WriteInt(kTest, "Dial", t.dial);
  store.WriteInt(kTest, "Ringback", t.ringback);
  store.WriteInt(kTest, "Busy", t.busy);
  store.WriteInt(kTest, "Hangup", t.hangup);
  store.WriteInt(kTest, "NoAnswer", t.noAnswer);
  store.WriteInt(kTest, "NoDial", t.noDial);
  store.WriteInt(kTest, "YesHangup", t.yesHangup);
  store.WriteInt(kTest, "MaxDial", t.maxDial);
  store.WriteInt(kTest, "MaxRingback", t.maxRingback);
  store.WriteInt(kTest, "MaxBusy", t.maxBusy);
  store.WriteInt(kTest, "MaxHangup", t.maxHangup);
  store.WriteInt(kTest, "MaxDialTone", t.maxDialTone);
  store.WriteInt(kTest, "MaxRingbackTone", t.maxRingbackTone);
  store.WriteInt(kTest, "MaxBusyTone", t.maxBusyTone);
  store.WriteInt(kTest, "MaxHangupTone", t.maxHangupTone);
  store.WriteInt(kTest, "Auto", t.autoMode);
}

void ProfilerSettings::SaveTestSetup(const ProfileStore& store) const {
  const TestSettings& t = test;
  store.WriteString(kSetup, "MyPrefix", t.myPrefix);
  store.WriteString(kSetup, "MyPhone", t.myPhone);
  store.WriteInt(kSetup, "Channel", t.channel);
  store.WriteString(kSetup, "Prefix1", t.prefix1);
  store.WriteString(kSetup, "Phone1", t.phone1);
  store.WriteInt(kSetup, "CPM1Chan", t.cpm1Chan);
}

ProfileStore ProfilerProfile() { return ProfileStore("Orvanta", "Profiler "); }

QString PrepareDataDirectory() {
  const QString dir = QCoreApplication::applicationDirPath() + "/DATAFILE";
  QDir().mkpath(dir);
  return dir;
}
