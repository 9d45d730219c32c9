/*
 * Moves the settings between the records in memory and the sections of the profile store. Tables
 * pair each key with a pointer to a member; LoadKeys and SaveKeys walk them, and std::visit picks
 * the integer or text overload of Read and Write. File names and record flags are handled in loops
 * instead, as their keys are built from tone and set. Load reads the setup record before it fills
 * the test pages' copies from it.
 */
#include "profiler_settings.h"

#include <QCoreApplication>
#include <QDir>

#include <span>
#include <type_traits>
#include <variant>

// The order is the tone index used throughout. The strings are also parts of stored keys, so
// renaming one makes the values saved under it unreachable.
const std::array<const char*, kTonesPerSet> kToneKeys = {"Dial", "Ringback", "Busy", "Hangup", "User"};

namespace {

const char* const kSetup = "Setup";
const char* const kFiles = "Files";
const char* const kCall = "Call";
const char* const kTest = "Test";
const char* const kDirectoryKey = "Directory";
const char* const kProfileKey = "Profile";

// A value of a record under its key: an integer or a text.
template <typename Record>
using Field = std::variant<int Record::*, QString Record::*>;
// One table row. The key points to a string literal, so a row owns nothing.
template <typename Record>
struct SettingKey {
  const char* key;
  Field<Record> field;
};

// A member without a row here is neither loaded nor saved, since LoadKeys and SaveKeys see only
// the table.
const SettingKey<SetupSettings> kSetupKeys[] = {
    {"MyPrefix", &SetupSettings::myPrefix}, {"MyPhone", &SetupSettings::myPhone},
    {"Channel", &SetupSettings::channel},   {"Prefix1", &SetupSettings::prefix1},
    {"Phone1", &SetupSettings::phone1},     {"PhoneSystem1", &SetupSettings::phoneSystem1},
    {"CPM1Chan", &SetupSettings::cpm1Chan}, {"Prefix2", &SetupSettings::prefix2},
    {"Phone2", &SetupSettings::phone2},     {"PhoneSystem2", &SetupSettings::phoneSystem2},
    {"CPM2Chan", &SetupSettings::cpm2Chan}, {"ExternalPhone", &SetupSettings::externalPhone},
};

// The dialing side the test pages keep a copy of, under the same "Setup" keys.
struct TestCopy {
  // Both sides must hold the same kind of value: Load skips a pair whose types differ.
  Field<SetupSettings> setup;
  Field<TestSettings> test;
};
// Each setup member named here also needs a row in kSetupKeys, where SaveTestSetup looks up its
// key.
const TestCopy kTestCopies[] = {
    {&SetupSettings::myPrefix, &TestSettings::myPrefix}, {&SetupSettings::myPhone, &TestSettings::myPhone},
    {&SetupSettings::channel, &TestSettings::channel},   {&SetupSettings::prefix1, &TestSettings::prefix1},
    {&SetupSettings::phone1, &TestSettings::phone1},     {&SetupSettings::cpm1Chan, &TestSettings::cpm1Chan},
};

// The "Call" keys besides the per-tone record flags.
const SettingKey<CallSettings> kCallKeys[] = {
    {"CPMSet1", &CallSettings::cpmSet1},         {"CPMSet2", &CallSettings::cpmSet2},
    {"Auto", &CallSettings::autoMode},           {"MaxDial", &CallSettings::maxDial},
    {"MaxRingback", &CallSettings::maxRingback}, {"MaxBusy", &CallSettings::maxBusy},
    {"MaxHangup", &CallSettings::maxHangup},     {"MaxUser", &CallSettings::maxUser},
    {"MaxHook", &CallSettings::maxHook},
};

// Names such as "MaxDial" also occur in kCallKeys; the section keeps the two apart. The dialing
// copies have no rows because they live under "Setup".
const SettingKey<TestSettings> kTestKeys[] = {
    {"Dial", &TestSettings::dial},
    {"Ringback", &TestSettings::ringback},
    {"Busy", &TestSettings::busy},
    {"Hangup", &TestSettings::hangup},
    {"NoAnswer", &TestSettings::noAnswer},
    {"NoDial", &TestSettings::noDial},
    {"YesHangup", &TestSettings::yesHangup},
    {"MaxDial", &TestSettings::maxDial},
    {"MaxRingback", &TestSettings::maxRingback},
    {"MaxBusy", &TestSettings::maxBusy},
    {"MaxHangup", &TestSettings::maxHangup},
    {"MaxDialTone", &TestSettings::maxDialTone},
    {"MaxRingbackTone", &TestSettings::maxRingbackTone},
    {"MaxBusyTone", &TestSettings::maxBusyTone},
    {"MaxHangupTone", &TestSettings::maxHangupTone},
    {"Auto", &TestSettings::autoMode},
};

void Read(const ProfileStore& store, const QString& section, const QString& key, int fallback, int& value) {
  value = store.GetInt(section, key, fallback);
}
void Read(const ProfileStore& store, const QString& section, const QString& key, const QString& fallback,
          QString& value) {
  value = store.GetString(section, key, fallback);
}
void Write(const ProfileStore& store, const QString& section, const QString& key, int value) {
  store.WriteInt(section, key, value);
}
void Write(const ProfileStore& store, const QString& section, const QString& key, const QString& value) {
  store.WriteString(section, key, value);
}

// Every key of a table, each with the value a new record has as its default.
template <typename Record>
void LoadKeys(const ProfileStore& store, const char* section, std::span<const SettingKey<Record>> keys,
              Record& record) {
  // A freshly built record supplies the fallbacks, so the defaults are kept only in the struct
  // initialisers. With "CPM1Chan" missing, for example, cpm1Chan becomes 2.
  const Record defaults;
  for (const SettingKey<Record>& k : keys)
    std::visit([&](auto member) { Read(store, section, k.key, defaults.*member, record.*member); }, k.field);
}

template <typename Record>
void SaveKeys(const ProfileStore& store, const char* section, std::span<const SettingKey<Record>> keys,
              const Record& record) {
  for (const SettingKey<Record>& k : keys)
    std::visit([&](auto member) { Write(store, section, k.key, record.*member); }, k.field);
}

const char* SetupKey(const Field<SetupSettings>& field) {
  // Comparing variants checks the kind held first, then the member pointer, so an integer member
  // never matches a text one. The result is null when no row fits.
  for (const SettingKey<SetupSettings>& k : kSetupKeys)
    if (k.field == field) return k.key;
  return nullptr;
}

// A stored file or folder name shorter than 2 characters counts as missing.
QString GetName(const ProfileStore& store, const QString& section, const QString& key, const QString& fallback) {
  const QString value = store.GetString(section, key, fallback);
  // The fallback itself is not checked. Setup texts do not pass through here, so a one-digit
  // prefix is kept as stored.
  return value.size() < 2 ? fallback : value;
}

// Set numbers start at 1 in keys: set 1, tone 2 gives "Busy2". The same key names a data file
// under "Files" and a record flag under "Call".
QString ToneKey(int set, int tone) { return QString(kToneKeys[size_t(tone)]) + QString::number(set + 1); }

}  // namespace

QString FileSettings::DataFile(int set, int tone) const { return directory + "/" + names[size_t(set)][size_t(tone)]; }

void ProfilerSettings::Load(const ProfileStore& store, const QString& dataDirectory) {
  LoadKeys<SetupSettings>(store, kSetup, kSetupKeys, setup);

  files.directory = GetName(store, kFiles, kDirectoryKey, dataDirectory);
  for (int set = 0; set < kCpmSets; ++set)
    for (int tone = 0; tone < kTonesPerSet; ++tone) {
      // The default name comes from the key: set 0, tone 0 has the key "Dial1" and falls back to
      // "DIAL1.VOX".
      const QString key = ToneKey(set, tone);
      files.names[size_t(set)][size_t(tone)] = GetName(store, kFiles, key, key.toUpper() + ".VOX");
    }
  // The default is taken from a new FileSettings, not from files, so loading again does not fall
  // back to an earlier name.
  files.profile = GetName(store, kFiles, kProfileKey, FileSettings().profile);

  LoadKeys<CallSettings>(store, kCall, kCallKeys, call);
  // Defaults differ by set: a missing "User1" gives 0, while a missing "User2" gives 1.
  const CallSettings d;
  for (int set = 0; set < kCpmSets; ++set)
    for (int tone = 0; tone < kTonesPerSet; ++tone)
      call.record[size_t(set)][size_t(tone)] =
          store.GetInt(kCall, ToneKey(set, tone), d.record[size_t(set)][size_t(tone)]);

  LoadKeys<TestSettings>(store, kTest, kTestKeys, test);
  // This has to follow the loading of setup. It overwrites the test copies, so edits to them that
  // were not stored with SaveTestSetup are lost on the next Load.
  for (const TestCopy& c : kTestCopies)
    std::visit(
        [this](auto from, auto to) {
          // std::visit compiles the lambda for every pairing of integer and text, and assigning a
          // text to an integer would not compile. The constexpr test discards those pairings.
          if constexpr (std::is_same_v<decltype(setup.*from), decltype(test.*to)>) test.*to = setup.*from;
        },
        c.setup, c.test);
}

void ProfilerSettings::SaveSetup(const ProfileStore& store) const {
  SaveKeys<SetupSettings>(store, kSetup, kSetupKeys, setup);
}

void ProfilerSettings::SaveFiles(const ProfileStore& store) const {
  store.WriteString(kFiles, kDirectoryKey, files.directory);
  // The keys must come from ToneKey, as in Load, or the saved names would not be found again.
  for (int set = 0; set < kCpmSets; ++set)
    for (int tone = 0; tone < kTonesPerSet; ++tone)
      store.WriteString(kFiles, ToneKey(set, tone), files.names[size_t(set)][size_t(tone)]);
  store.WriteString(kFiles, kProfileKey, files.profile);
}

void ProfilerSettings::SaveCall(const ProfileStore& store) const {
  SaveKeys<CallSettings>(store, kCall, kCallKeys, call);
  for (int set = 0; set < kCpmSets; ++set)
    for (int tone = 0; tone < kTonesPerSet; ++tone)
      store.WriteInt(kCall, ToneKey(set, tone), call.record[size_t(set)][size_t(tone)]);
}

void ProfilerSettings::SaveTest(const ProfileStore& store) const {
  SaveKeys<TestSettings>(store, kTest, kTestKeys, test);
}

void ProfilerSettings::SaveTestSetup(const ProfileStore& store) const {
  // The value comes from the test side and the key from the setup side. The setup record in memory
  // is not changed; it takes these values at the next Load.
  for (const TestCopy& c : kTestCopies)
    std::visit([&](auto member) { Write(store, kSetup, SetupKey(c.setup), test.*member); }, c.test);
}

// The space after the application name is part of the registry path. Without it the settings
// already stored would not be found and the defaults would be used.
ProfileStore ProfilerProfile() { return ProfileStore("Orvanta", "Profiler "); }

// The application object must exist first, because applicationDirPath depends on it. An existing
// folder is no error for mkpath.
QString PrepareDataDirectory() {
  QString dir = QCoreApplication::applicationDirPath() + "/DATAFILE";
  QDir().mkpath(dir);
  return dir;
}
