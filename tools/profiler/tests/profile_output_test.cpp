// The profile output from analysed slots: the rows and their numbering, the
// text profile, the drivers' records and the registry values they go to.
#include <gtest/gtest.h>

#include <QFile>

#include <cstring>
#include <string>
#include <vector>

#include "profile_output.h"
#include "qt_environment.h"
#include "win32/winreg.h"

namespace {

using kl::ui::testing::ScriptedUi;

constexpr const char* kServices = "SYSTEM\\CurrentControlSet\\Services\\";

// What an analysis would leave in a slot: the peaks in the order they are to be stored, and the
// cadence in milliseconds as on and off times in turn. Zeros end the cadence; six zeros with
// status SLOT_OK mean a steady tone.
struct Measure {
  std::vector<uint16_t> hz;
  std::array<uint16_t, 6> cadence;
  uint16_t status = SLOT_OK;
};

const Measure kDial = {{350, 440}, {0, 0, 0, 0, 0, 0}};
const Measure kRingback = {{440, 480}, {2000, 4000, 0, 0, 0, 0}};
const Measure kBusy = {{480, 620}, {500, 500, 0, 0, 0, 0}};
const Measure kHangup = {{425}, {250, 250, 0, 0, 0, 0}};
const Measure kUser = {{1430, 1400, 914}, {100, 200, 300, 400, 0, 0}};

// Fills a slot as if its recording had been analysed. Peaks beyond the count keep their old
// values, so peakCount decides how many are valid. The 1234 comes back as the threshold at the end
// of the user tone's text row.
void Put(AnalysisTable& table, int set, int tone, const Measure& m) {
  TONE_SLOT& slot = table.sets[size_t(set)].slots[tone];
  slot.status = m.status;
  slot.peakCount = uint16_t(m.hz.size());
  for (size_t i = 0; i < m.hz.size(); ++i) slot.peaks[i] = FREQ_PEAK{m.hz[i], uint16_t(100 + i)};
  for (int e = 0; e < 6; ++e) slot.pattern[e].mean = m.cadence[size_t(e)];
  slot.envelopeMax = 1234;
  slot.useInProfile = 1;
}

void BoardKeys(const std::vector<int>& boards);

// Both sets analysed, every tone recorded in each.
class ProfileTables : public ::testing::Test {
 protected:
  // The builder refuses a table not marked as analysed, so the flag is set here and one test
  // clears it again.
  void SetUp() override {
    for (int s = 0; s < kCpmSets; ++s) {
      table_.sets[size_t(s)].selected = 1;
      for (int t = 0; t < kTonesPerSet; ++t) table_.sets[size_t(s)].slots[t].slotIndex = uint16_t(t);
    }
    table_.run.analysed = 1;
  }
  // The next installation makes the board keys again, with their defaults.
  void TearDown() override { BoardKeys({}); }
  // Only the tones of the choice are marked for the profile.
  void Choose(const ToneChoice& choice) {
    // In slot order: dial, ringback, busy, hang-up, user.
    const Measure* measures[] = {&kDial, &kRingback, &kBusy, &kHangup, &kUser};
    for (int s = 0; s < kCpmSets; ++s)
      for (int t = 0; t < kTonesPerSet; ++t) {
        Put(table_, s, t, *measures[t]);
        // Bit s of a tone's choice stands for set s: 1 is set 1, 2 is set 2 and 3 is both. A
        // choice of 2 gives 0 for s = 0 and 1 for s = 1.
        table_.sets[size_t(s)].slots[t].useInProfile = (choice[size_t(t)] >> s) & 1;
      }
  }
  AnalysisTable table_;
  ScriptedUi ui_;
};

// One choice of tones on one bus and the rows it must give. A record number of -1 marks a row
// whose signal name and driver record are not checked, as for the user tone.
struct RowCase {
  const char* name;
  ToneChoice choice;
  bool isa;
  // label, index, signal name, record number, cycles of each row
  std::vector<std::tuple<std::string, int, int, int, int>> rows;
};

// The index runs through all rows, whereas the label's number counts within a tone, so ringback of
// set 2 alone is RINGBACK_T1. Hang-up rows carry the busy label but their own count and signal
// name. Driver records start at 1 for PCI and at 0 for ISA, and busy takes one cycle on PCI but
// three on ISA.
TEST_F(ProfileTables, RowsAreNumberedNamedAndPlacedAsEachBusReadsThem) {
  const RowCase cases[] = {
      {"dial from both sets, PCI", {3, 0, 0, 0, 0}, false, {{"DIAL_T1", 0, 250, 1, 1}, {"DIAL_T2", 1, 251, 2, 1}}},
      {"dial from both sets, ISA", {3, 0, 0, 0, 0}, true, {{"DIAL_T1", 0, 250, 0, 1}, {"DIAL_T2", 1, 251, 1, 1}}},
      {"busy and hang-up of set 1, PCI",
       {0, 0, 1, 1, 0},
       false,
       {{"BUSY_T1", 0, CPM_BUSY1, 1, 1}, {"BUSY_T1", 1, CPM_BUSY2, 2, 3}}},
      {"busy and hang-up of set 1, ISA",
       {0, 0, 1, 1, 0},
       true,
       {{"BUSY_T1", 0, CPM_BUSY1, 0, 3}, {"BUSY_T1", 1, CPM_BUSY2, 1, 3}}},
      {"ringback of set 2 only", {0, 2, 0, 0, 0}, false, {{"RINGBACK_T1", 0, CPM_RINGBACK1, 1, 1}}},
      {"every tone of set 1",
       {1, 1, 1, 1, 1},
       true,
       {{"DIAL_T1", 0, 250, 0, 1},
        {"RINGBACK_T1", 1, 254, 1, 1},
        {"BUSY_T1", 2, 253, 2, 3},
        {"BUSY_T1", 3, 255, 3, 3},
        {"USER_T1", 4, 0, -1, 1}}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Choose(c.choice);
    const std::vector<ProfileRow> rows = BuildProfileRows(table_, c.choice, c.isa);
    // An ASSERT, because the loop below indexes the expected rows by the built ones.
    ASSERT_EQ(rows.size(), c.rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& [label, index, name, record, cycles] = c.rows[i];
      EXPECT_EQ(rows[i].label.toStdString(), label) << i;
      EXPECT_EQ(rows[i].index, index) << i;
      EXPECT_EQ(rows[i].cycles, cycles) << i;
      if (record < 0) continue;
      EXPECT_EQ(rows[i].signalName, name) << i;
      if (c.isa) {
        EXPECT_EQ(rows[i].isa.toneIndex, record) << i;
        EXPECT_EQ(rows[i].isa.signalName, name) << i;
      } else {
        EXPECT_EQ(rows[i].pci.toneIndex, record) << i;
        EXPECT_EQ(rows[i].pci.signalName, name) << i;
      }
    }
  }
}

// A user tone's label keeps the number of its set: with set 1 dropped, the row of set 2 is still
// USER_T2. The other tones are renumbered instead, as the next test shows.
TEST_F(ProfileTables, AUserToneWithoutItsCadenceGivesNoRow) {
  Choose({0, 0, 0, 0, 3});
  table_.sets[0].slots[SLOT_USER].status = SLOT_NO_CADENCE;
  const std::vector<ProfileRow> rows = BuildProfileRows(table_, {0, 0, 0, 0, 3}, false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].label, "USER_T2");
}

// What the analysis leaves in a slot whose recording gave no cadence: the
// frequencies measured, the pattern empty.
void LoseCadence(TONE_SLOT& slot, uint16_t status) {
  slot.status = status;
  for (CADENCE_ELEMENT& e : slot.pattern) e = CADENCE_ELEMENT{};
}

// Takes the cadence from one slot of set 1 while both sets are chosen. The row of set 2 must then
// move up to the tone's first label and first signal name, as if set 1 had not been chosen for
// that tone.
TEST_F(ProfileTables, ATonesSlotWithoutItsCadenceGivesNoRowOnEitherBus) {
  struct Case {
    const char* name;
    int tone;
    uint16_t status;
    bool isa;
    const char* remaining;  // the label of the tone's row from set 2
    uint16_t signalName;
  } cases[] = {
      {"dial, no cadence, PCI", SLOT_DIAL, SLOT_NO_CADENCE, false, "DIAL_T1", CPM_DIAL1},
      {"dial, no cadence, ISA", SLOT_DIAL, SLOT_NO_CADENCE, true, "DIAL_T1", CPM_DIAL1},
      {"ringback, no cadence, ISA", SLOT_RINGBACK, SLOT_NO_CADENCE, true, "RINGBACK_T1", CPM_RINGBACK1},
      {"busy, no pairs, ISA", SLOT_BUSY, SLOT_NO_BURSTS, true, "BUSY_T1", CPM_BUSY1},
      {"hang-up, no cadence, PCI", SLOT_HANGUP, SLOT_NO_CADENCE, false, "BUSY_T1", CPM_BUSY2},
  };
  const ToneChoice both = {3, 3, 3, 3, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Choose(both);
    LoseCadence(table_.sets[0].slots[c.tone], c.status);
    const std::vector<ProfileRow> rows = BuildProfileRows(table_, both, c.isa);
    // Four tones from two sets would give eight rows; the slot without its cadence takes one away.
    ASSERT_EQ(rows.size(), 7u);
    std::vector<const ProfileRow*> ofTone;
    for (const ProfileRow& row : rows)
      if (row.tone == c.tone) ofTone.push_back(&row);
    ASSERT_EQ(ofTone.size(), 1u);
    EXPECT_EQ(ofTone[0]->set, 1);
    EXPECT_EQ(ofTone[0]->label.toStdString(), c.remaining);
    EXPECT_EQ(ofTone[0]->signalName, c.signalName);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].index, int(i)) << "rows numbered without a gap";
    // An empty pattern alone would read as a steady tone and get 3000 ms. The slot's status tells
    // the two apart, so a lost cadence must leave this at 0.
    EXPECT_EQ(table_.sets[0].slots[c.tone].pattern[TONE_ON1].mean, 0) << "the slot is not given a steady tone";
  }
}

// The text before the first row, compared byte for byte, trailing blanks included. Each row brings
// its own newline in front, so a profile without rows is exactly this text and one with rows ends
// without a newline.
const char* const kHead =
    "\n; Call Progress Monitoring configuration file"
    "\n; for the Orvanta Zrpci Device Driver"
    "\n;"
    "\n\n\n"
    "\n;--------------------------------------------------------------------------------------"
    "\n;"
    "\n;Tone type  Index Frequencies           Cadences            Tolerance Cycles Threshold "
    "\n;            1    2    3  hi1  lo1  hi2  lo2  hi3  lo3 hi(%) lo(%)                "
    "\n;--------------------------------------------------------------------------------------"
    "\n"
    "\n\n";

// On PCI the tolerance, cycles and threshold columns are written for the user tone only; on ISA
// each row has them, with a tolerance of 0 for the steady dial tone. The user row's index stands
// one column further left than the others, and the comparison is exact.
TEST_F(ProfileTables, TextProfileOfEachBus) {
  const ToneChoice every = {1, 1, 1, 1, 1};
  struct Case {
    bool isa;
    const char* rows;
  } cases[] = {
      {false,
       "\nDIAL_T1      0  350  440    0 3000    0    0    0    0    0"
       "\nRINGBACK_T1  1  440  480    0 2000 4000    0    0    0    0"
       "\nBUSY_T1      2  480  620    0  500  500    0    0    0    0"
       "\nBUSY_T1      3  425    0    0  250  250    0    0    0    0"
       "\nUSER_T1     4 1430 1400  914  100  200  300  400    0    0   30   30  1 1234"},
      {true,
       "\nDIAL_T1      0  350  440    0 3000    0    0    0    0    0    0    0  1    0"
       "\nRINGBACK_T1  1  440  480    0 2000 4000    0    0    0    0   30   30  1    0"
       "\nBUSY_T1      2  480  620    0  500  500    0    0    0    0   30   30  3    0"
       "\nBUSY_T1      3  425    0    0  250  250    0    0    0    0   30   30  3    0"
       "\nUSER_T1     4 1430 1400  914  100  200  300  400    0    0   30   30  1 1234"},
  };
  const QString path = QString::fromStdString(::testing::TempDir()) + "profile_text.cfg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.isa ? "ISA" : "PCI");
    // Writing the profile changes the table, since the dial slot's zero on time becomes 3000, so
    // each bus starts from fresh measures.
    Choose(every);
    ProfileOutput out;
    out.ClearImage(c.isa);
    ASSERT_EQ(out.WriteProfileText(path, table_, c.isa, UserToneOptions{}), 1);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), std::string(kHead) + c.rows);
    EXPECT_EQ(out.rowNumber, 5);
    EXPECT_EQ(table_.run.profileWritten, 1);
    // The continuous dial tone lasts 3000 ms in the slot too.
    EXPECT_EQ(table_.sets[0].slots[SLOT_DIAL].pattern[TONE_ON1].mean, 3000);
  }
}

TEST_F(ProfileTables, RecordsCarryTheDriversValues) {
  Choose({1, 1, 0, 0, 1});
  // With 1430 and 1400 Hz the ringback has one frequency the ISA driver has no code for and one it
  // has, so both ways of storing a frequency show in a single record.
  table_.sets[0].slots[SLOT_RINGBACK].peaks[0].frequency = 1430;
  table_.sets[0].slots[SLOT_RINGBACK].peaks[1].frequency = 1400;
  UserToneOptions user;
  // User tone indexes start at 15, so 16 goes to userImage.tone[1], the record checked at the end;
  // tone[0] must keep its own index of 15.
  user.index = 16;
  user.id = 7;
  user.digit = '#';
  user.event = 5;
  user.eventMask = 0;
  // Chosen to be more than a 16-bit word holds: cut off to the word it would become 4464, but it
  // must be held at 65535.
  user.cycles = 70000;
  const QString path = QString::fromStdString(::testing::TempDir()) + "records.cfg";
  for (bool isa : {false, true}) {
    SCOPED_TRACE(isa ? "ISA" : "PCI");
    ProfileOutput out;
    out.ClearImage(isa);
    ASSERT_EQ(out.WriteProfileText(path, table_, isa, user), 1);
    if (isa) {
      const TONE_PARAMS dial = out.isaImage.tones[0];
      // The ISA table takes codes for the frequencies it lists and plain Hz for others, so a small
      // number in these fields is a code.
      EXPECT_EQ(dial.freq1, 2);  // 350 Hz is the driver's code 2
      EXPECT_EQ(dial.freq2, 3);
      EXPECT_EQ(dial.cadence1Hi, 3000);
      EXPECT_EQ(dial.toleranceHi, 0);
      const TONE_PARAMS ringback = out.isaImage.tones[1];
      EXPECT_EQ(ringback.freq1, 1430) << "no listed tone within 9 Hz: in Hz";
      EXPECT_EQ(ringback.freq2, 9) << "1400 Hz is the driver's code 9";
      EXPECT_EQ(ringback.cadence1Lo, 4000);
      EXPECT_EQ(ringback.toleranceLo, 30);
      EXPECT_EQ(out.isaImage.tones[2].signalName, 0) << "only the chosen tones";
    } else {
      EXPECT_EQ(out.pciImage.tones[0].signalName, 0) << "record 0 stays empty";
      const REG_CPMTONE dial = out.pciImage.tones[1];
      EXPECT_EQ(dial.freq1, 350);
      EXPECT_EQ(dial.cadence1HiMin, 3000);
      // A steady tone has a least duration and no band around it: 3000 is stored as the minimum
      // and the maximum stays 0.
      EXPECT_EQ(dial.cadence1HiMax, 0);
      const REG_CPMTONE ringback = out.pciImage.tones[2];
      EXPECT_EQ(ringback.freq1, 1430);
      // PCI records hold ranges where ISA records hold the time and its tolerance. 30 % of 2000 ms
      // is 600, giving 1400 to 2600; 30 % of 4000 ms is 1200, giving 2800 to 5200.
      EXPECT_EQ(ringback.cadence1HiMin, 1400);
      EXPECT_EQ(ringback.cadence1HiMax, 2600);
      EXPECT_EQ(ringback.cadence1LoMin, 2800);
      EXPECT_EQ(ringback.cadence1LoMax, 5200);
    }
    const kl::applet::UserToneRecord r = out.userImage.tone[1];
    EXPECT_EQ(r.word[0], 16);
    // The PCI driver loads only user tones of id 0.
    EXPECT_EQ(r.word[1], isa ? 7 : 0);
    EXPECT_EQ(r.word[2], USR_TONE);
    EXPECT_EQ(r.word[3], 65535) << "cycles beyond the word are held at its top";
    EXPECT_EQ(r.word[4], 1430);
    EXPECT_EQ(r.word[7], 70);   // on1 100 - 30 %
    EXPECT_EQ(r.word[8], 130);  // on1 100 + 30 %
    EXPECT_EQ(r.word[9], 140);  // off1 200 - 30 %
    EXPECT_EQ(r.digit, '#');
    EXPECT_EQ(r.eventType, 5);
    EXPECT_EQ(r.eventMask, 0);
    EXPECT_EQ(out.userImage.tone[0].word[0], 15) << "the other records as read (here: reset)";
  }
}

// The PCI boards' keys: those of the listed boards exist, no others.
void BoardKeys(const std::vector<int>& boards) {
  for (int b = 0; b < 8; ++b) {
    const std::string board = std::string(kServices) + "ZRPCI\\ZRPCI" + std::to_string(b);
    // The subkey goes first, because RegDeleteKey refuses a key that still has subkeys. The
    // results are not looked at, since a board without a key is an ordinary case here.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, (board + "\\Parameters").c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, board.c_str());
  }
  for (int b : boards) {
    HKEY key = nullptr;
    const std::string path = std::string(kServices) + "ZRPCI\\ZRPCI" + std::to_string(b) + "\\Parameters";
    // Creating the deepest key also creates the board's key above it.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
}

// The bytes of a registry value below a service's Parameters key. A missing key, a missing value
// and a value larger than the 2048-byte buffer all come back empty, so a test that expects data
// has to check the size before comparing.
std::vector<uint8_t> Value(const std::string& service, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kServices + service + "\\Parameters").c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return {};
  std::vector<uint8_t> data(2048);
  DWORD size = DWORD(data.size());
  const LONG rc = RegQueryValueExA(key, name, nullptr, nullptr, data.data(), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return {};
  data.resize(size);
  return data;
}

TEST_F(ProfileTables, RegistryValuesGoToEveryBoardKeyThereIs) {
  Choose({1, 0, 1, 0, 1});
  const QString path = QString::fromStdString(::testing::TempDir()) + "registry.cfg";
  ProfileOutput out;
  out.ClearImage(false);
  ASSERT_EQ(out.WriteProfileText(path, table_, false, UserToneOptions{}), 1);
  // The use flags, and not the contents of the images, decide which tables are written. The user
  // tone is profiled here too, but with useUser off its value must not appear.
  out.useDial = out.useBusy = true;

  BoardKeys({0, 2});
  RegistryWrite written = out.WriteRegistry(false);
  EXPECT_TRUE(written.Ok()) << written.failed.join("; ").toStdString();
  // One entry for each board key found, here for boards 0 and 2. The gap at board 1 shows that the
  // search doesn't stop at the first key missing.
  EXPECT_EQ(written.written.size(), 2);
  for (int b : {0, 2}) {
    const std::vector<uint8_t> value = Value("ZRPCI\\ZRPCI" + std::to_string(b), "CPMTONE_PARAMS");
    ASSERT_EQ(value.size(), 600u) << b;
    EXPECT_EQ(std::memcmp(value.data(), &out.pciImage, 600), 0) << b;
    EXPECT_TRUE(Value("ZRPCI\\ZRPCI" + std::to_string(b), "USRTONE_PARAMS").empty()) << "the user tone was not chosen";
  }
  HKEY none = nullptr;
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kServices) + "ZRPCI\\ZRPCI1").c_str(), 0, KEY_READ, &none),
            ERROR_SUCCESS)
      << "a board without a key is not given one";

  // Switching the flag on is enough: the user image was already filled by WriteProfileText and is
  // written without building it again.
  out.useUser = true;
  written = out.WriteRegistry(false);
  EXPECT_TRUE(written.Ok());
  EXPECT_EQ(Value("ZRPCI\\ZRPCI2", "USRTONE_PARAMS").size(), 138u);

  // Without any board key nothing can be written: that is a failure.
  BoardKeys({});
  written = out.WriteRegistry(false);
  EXPECT_FALSE(written.Ok());
  EXPECT_TRUE(written.written.isEmpty());
  BoardKeys({0});
}

// With the dial tone chosen but its cadence lost, the profile text is still written, as the
// heading alone. The registry write must fail instead, because an empty table would replace the
// one the driver starts with.
TEST_F(ProfileTables, ATableOfNoneOfTheChosenTonesIsNotWritten) {
  Choose({1, 0, 0, 0, 0});
  LoseCadence(table_.sets[0].slots[SLOT_DIAL], SLOT_NO_CADENCE);
  BoardKeys({0});
  CPMTONE_PARAMS before{};
  // A mark in the stored table, so that overwriting it with an empty one would show in the
  // comparison at the end.
  before.tones[1].freq1 = 425;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kServices) + "ZRPCI\\ZRPCI0\\Parameters").c_str(), 0,
                          KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  RegSetValueExA(key, "CPMTONE_PARAMS", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&before), sizeof before);
  RegCloseKey(key);

  const QString path = QString::fromStdString(::testing::TempDir()) + "no_cadence.cfg";
  ProfileOutput out;
  out.ClearImage(false);
  ASSERT_EQ(out.WriteProfileText(path, table_, false, UserToneOptions{}), 1);
  EXPECT_EQ(out.rowNumber, 0);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), kHead);
  out.useDial = true;
  const RegistryWrite written = out.WriteRegistry(false);
  EXPECT_FALSE(written.Ok());
  EXPECT_TRUE(written.written.isEmpty());
  const std::vector<uint8_t> value = Value("ZRPCI\\ZRPCI0", "CPMTONE_PARAMS");
  ASSERT_EQ(value.size(), sizeof before);
  EXPECT_EQ(std::memcmp(value.data(), &before, sizeof before), 0) << "the drivers' table is left as it was";
}

TEST_F(ProfileTables, NothingIsBuiltOrWrittenFromAnUnanalysedTable) {
  Choose({1, 1, 1, 1, 0});
  table_.run.analysed = 0;
  // The key exists, so the refusal below comes from the table not being analysed and not from a
  // lack of boards.
  BoardKeys({0});
  const QString path = QString::fromStdString(::testing::TempDir()) + "unanalysed.cfg";
  // A file left by an earlier run would make the later check fail for the wrong reason.
  QFile::remove(path);
  ProfileOutput out;
  out.useDial = true;
  EXPECT_EQ(out.WriteProfileText(path, table_, false, UserToneOptions{}), 0);
  EXPECT_FALSE(out.tablesBuilt);
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_FALSE(out.WriteRegistry(false).Ok());
  EXPECT_TRUE(Value("ZRPCI\\ZRPCI0", "CPMTONE_PARAMS").empty()) << "no all-zero table";
}

// Goes through the three outcomes in turn on one object: no key, a key without the value, and a
// stored value. The first two return 0, each with its own message, and after the missing key the
// records hold their defaults; the third returns 1 in silence.
TEST_F(ProfileTables, UserTonesAreReadFromTheFirstBoardOrTheIsaKey) {
  ProfileOutput out;
  BoardKeys({});
  ui_.messages.clear();
  EXPECT_EQ(out.ReadFromRegistry(false), 0);
  EXPECT_EQ(ui_.messages, std::vector<std::string>{
                              "ConfigFile.cpp::ReadFromRegistry()::Unable to open ZRPCI\\ZRPCI0\\Parameters the Key"});
  EXPECT_EQ(out.userImage.tone[2].word[0], 17);
  EXPECT_EQ(out.userImage.tone[2].digit, '1');

  BoardKeys({0});
  ui_.messages.clear();
  EXPECT_EQ(out.ReadFromRegistry(false), 0);
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"ConfigFile.cpp::ReadFromRegistry()::Unable to read the registry"});

  kl::applet::UserTones stored{};
  // Begins with default records and then changes two words of the last one, so that values read
  // from the registry can be told from defaults.
  for (int r = 0; r < 3; ++r) stored.tone[r] = kl::applet::userToneDefault(r);
  stored.tone[2].word[4] = 1777;
  stored.tone[2].word[19] = 99;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kServices) + "ZRPCI\\ZRPCI0\\Parameters").c_str(), 0,
                          KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  RegSetValueExA(key, "USRTONE_PARAMS", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&stored), sizeof stored);
  RegCloseKey(key);
  ui_.messages.clear();
  EXPECT_EQ(out.ReadFromRegistry(false), 1);
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_EQ(out.userImage.tone[2].word[4], 1777);

  // A profiled user tone keeps the threshold read and the other records.
  Choose({0, 0, 0, 0, 1});
  const QString path = QString::fromStdString(::testing::TempDir()) + "user.cfg";
  // ReadFromRegistry has to come before this call: it brings in the records that the profiled tone
  // does not replace. With default options the tone goes to record 0, and the marks 1777 and 99 in
  // record 2 must survive.
  ASSERT_EQ(out.WriteProfileText(path, table_, false, UserToneOptions{}), 1);
  EXPECT_EQ(out.userImage.tone[0].word[4], 1430);
  // The slot's envelope of 1234 goes to the text row only; the record keeps the threshold that was
  // read, here 0.
  EXPECT_EQ(out.userImage.tone[0].word[19], 0);
  EXPECT_EQ(out.userImage.tone[2].word[4], 1777);
  EXPECT_EQ(out.userImage.tone[2].word[19], 99);
}

}  // namespace
