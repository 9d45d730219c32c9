// Tone records written into the drivers' registry configuration by the
// analysis library: the table read, the checks, the board keys written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "analyzer_library.h"

namespace zranalyzer::test {
namespace {

// A table whose records tell themselves apart: record i has toneIndex i,
// signal name 250 + i (within the 15 records' range of codes), freq1
// `base` + i and threshold 100 + i.
CPMTONE_PARAMS pciTable(uint16_t base) {
  // Fields not set below stay zero, so whole tables can be compared byte by byte.
  CPMTONE_PARAMS t{};
  for (int i = 0; i < CPM_TONE_TABLE_SIZE; ++i) {
    t.tones[i].toneIndex = uint16_t(i);
    // With bases 1000 apart, freq1 names both the table and the record: 2001 is record 1 of the
    // table made with base 2000.
    t.tones[i].freq1 = uint16_t(base + i);
    t.tones[i].threshold = uint16_t(100 + i);
  }
  return t;
}

// The ISA counterpart of pciTable. Its thresholds start at 150, so record 4 holds 154, the value
// IsaTableKeepsTheStoredThreshold looks for.
PATTERN_PARAMS isaTable(int32_t base) {
  PATTERN_PARAMS t{};
  for (int i = 0; i < CPM_TONE_TABLE_SIZE; ++i) {
    t.tones[i].toneIndex = i;
    t.tones[i].freq1 = base + i;
    t.tones[i].threshold = 150 + i;
  }
  return t;
}

// Turns a record or table into raw bytes, so that one EXPECT_EQ covers every field.
template <typename T>
std::vector<uint8_t> bytesOf(const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(p, p + sizeof value);
}

// A wrong size is reported but does not stop the test. The copy takes the smaller length, so it
// stays inside both buffers, and whatever a short value does not reach remains zero.
template <typename T>
T fromBytes(const std::vector<uint8_t>& bytes) {
  T value{};
  EXPECT_EQ(bytes.size(), sizeof value);
  std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
  return value;
}

// Index and name 77 are there to be replaced by the arguments of the write. The cadence limits lie
// 30 % around 2000 ms on and 4000 ms off: 2000 - 600 = 1400 and 4000 + 1200 = 5200.
REG_CPMTONE measuredRecord() {
  REG_CPMTONE r{};
  r.toneIndex = 77;
  r.signalName = 77;
  r.cycles = 1;
  r.freq1 = 440;
  r.freq2 = 480;
  r.cadence1HiMin = 1400;
  r.cadence1HiMax = 2600;
  r.cadence1LoMin = 2800;
  r.cadence1LoMax = 5200;
  return r;
}

class Registry : public AnalyzerLibrary {
 protected:
  void board(int n, const CPMTONE_PARAMS& table) {
    setParameter("ZRPCI\\ZRPCI" + std::to_string(n), "CPMTONE_PARAMS", &table, sizeof table);
  }
  CPMTONE_PARAMS boardTable(int n) const {
    return fromBytes<CPMTONE_PARAMS>(parameter("ZRPCI\\ZRPCI" + std::to_string(n), "CPMTONE_PARAMS"));
  }
};

// Each case must fail in both writers with the expected log entry and leave board 0's table as it
// was. The order shows where both arguments are wrong: index 15 with name 257 logs the index
// error.
TEST_F(Registry, ChecksAndTheirOrder) {
  board(0, pciTable(1000));
  const PATTERN_PARAMS isaStored = isaTable(2000);
  setParameter("KLDSP", "PATTERN_PARAMS", &isaStored, sizeof isaStored);
  const std::vector<uint8_t> before = parameter("ZRPCI\\ZRPCI0", "CPMTONE_PARAMS");
  struct Case {
    const char* name;
    int which;  // SetRegistryPath's argument, -1: not called
    int signalName;
    int toneIndex;
    const char* pciEntry;
    const char* isaEntry;
  };
  const Case cases[] = {
      {"no table chosen", -1, CPM_RINGBACK1, 1, "writeIntoRegistryForPCI   readFromRegistryForPCI() Failure",
       "writeIntoRegistryForISA   readFromRegistryForISA() Failure"},
      {"index 15", 0, CPM_RINGBACK1, 15, "writeIntoRegistryForPCI   Invalid Tone Index",
       "writeIntoRegistryForISA   Invalid Tone Index"},
      {"index -1", 0, CPM_RINGBACK1, -1, "writeIntoRegistryForPCI   Invalid Tone Index",
       "writeIntoRegistryForISA   Invalid Tone Index"},
      {"signal name 257", 0, 257, 1, "writeIntoRegistryForPCI   Invalid SignalName",
       "writeIntoRegistryForISA   Invalid SignalName"},
      {"signal name 0", 0, 0, 1, "writeIntoRegistryForPCI   Invalid SignalName",
       "writeIntoRegistryForISA   Invalid SignalName"},
      {"index before signal name", 0, 257, 15, "writeIntoRegistryForPCI   Invalid Tone Index",
       "writeIntoRegistryForISA   Invalid Tone Index"},
      {"a service without the table", 3, CPM_RINGBACK1, 1, "writeIntoRegistryForPCI   readFromRegistryForPCI() Failure",
       "writeIntoRegistryForISA   readFromRegistryForISA() Failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh load, so that no table choice from the case before carries over.
    unload();
    load();
    if (c.which >= 0) {
      EXPECT_EQ(setRegistryPath(c.which), 1);
    }
    REG_CPMTONE pci = measuredRecord();
    TONE_PARAMS isa{};
    EXPECT_EQ(writeIntoRegistryForPCI(&pci, c.signalName, c.toneIndex), 0);
    // Read before the next call, which logs an entry of its own.
    EXPECT_EQ(lastLogEntry(), c.pciEntry);
    // The ISA table is stored under KLDSP, which path 2 selects. Without the switch, a missing
    // table could be the reason for the refusal instead of the argument under test.
    if (c.which == 0) {
      EXPECT_EQ(setRegistryPath(2), 1);
    }
    EXPECT_EQ(writeIntoRegistryForISA(&isa, c.signalName, c.toneIndex), 0);
    EXPECT_EQ(lastLogEntry(), c.isaEntry);
    EXPECT_EQ(parameter("ZRPCI\\ZRPCI0", "CPMTONE_PARAMS"), before);
  }
}

TEST_F(Registry, PciTableGoesToEveryInstalledBoard) {
  struct Case {
    const char* name;
    std::vector<int> boards;  // board keys with a table
    bool boardWithoutParameters;
    int result;
  };
  const Case cases[] = {
      {"one board", {0}, false, 1},
      {"three boards and a key without parameters", {0, 1, 2}, true, 1},
      {"eight boards", {0, 1, 2, 3, 4, 5, 6, 7}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Boards left from the case before would still count as installed.
    services_.removeTree("ZRPCI");
    // Board 0 gets base 1000, board 1 base 2000, and so on up to 8000 for board 7. Since all must
    // end up with board 0's table, patching each board's own table would not pass.
    for (int n : c.boards) board(n, pciTable(uint16_t(1000 * (n + 1))));
    if (c.boardWithoutParameters) {
      // This board key has no Parameters key beneath it, and its number leaves a gap after boards
      // 0 to 2.
      kl::reg::Key key;
      ASSERT_EQ(services_.create("ZRPCI\\ZRPCI5", key), kl::reg::Status::Ok);
    }
    ASSERT_EQ(setRegistryPath(0), 1);
    REG_CPMTONE record = measuredRecord();
    EXPECT_EQ(writeIntoRegistryForPCI(&record, CPM_RINGBACK1, 1), c.result);
    // The PCI writer stamps index and name into the caller's record, so the record can go into the
    // expected table as it is.
    EXPECT_EQ(record.toneIndex, 1);
    EXPECT_EQ(record.signalName, CPM_RINGBACK1);

    CPMTONE_PARAMS expected = pciTable(1000);  // board 0's, the table read
    expected.tones[1] = record;
    for (int n : c.boards) {
      SCOPED_TRACE(n);
      EXPECT_EQ(bytesOf(boardTable(n)), bytesOf(expected));
    }
    if (c.boardWithoutParameters) {
      kl::reg::Key parameters;
      EXPECT_NE(services_.open("ZRPCI\\ZRPCI5\\Parameters", false, parameters), kl::reg::Status::Ok)
          << "a board that is not installed gets no key";
    }
  }
}

TEST_F(Registry, TableReadFromTheChosenService) {
  const CPMTONE_PARAMS source = pciTable(3000);
  setParameter("ZRXDRV", "CPMTONE_PARAMS", &source, sizeof source);
  // Path 1 selects ZRXDRV, so the table read and the boards written are under different services.
  ASSERT_EQ(setRegistryPath(1), 1);
  REG_CPMTONE record = measuredRecord();
  EXPECT_EQ(writeIntoRegistryForPCI(&record, CPM_DIAL1, 0), 0) << "no PCI board is installed";

  // The boards are added without another setRegistryPath call: the choice of ZRXDRV outlasts the
  // failed write.
  board(0, pciTable(1000));
  board(1, pciTable(2000));
  EXPECT_EQ(writeIntoRegistryForPCI(&record, CPM_DIAL1, 0), 1);
  CPMTONE_PARAMS expected = pciTable(3000);
  expected.tones[0] = record;
  EXPECT_EQ(bytesOf(boardTable(0)), bytesOf(expected));
  EXPECT_EQ(bytesOf(boardTable(1)), bytesOf(expected));
  EXPECT_EQ(bytesOf(fromBytes<CPMTONE_PARAMS>(parameter("ZRXDRV", "CPMTONE_PARAMS"))), bytesOf(pciTable(3000)))
      << "the table read is not written back";
}

// A shorter table fills only its length: the rest of the image stays as the
// library last had it.
TEST_F(Registry, ShortTableKeepsTheRestOfTheImage) {
  board(0, pciTable(1000));
  ASSERT_EQ(setRegistryPath(0), 1);
  REG_CPMTONE record = measuredRecord();
  ASSERT_EQ(writeIntoRegistryForPCI(&record, CPM_BUSY1, 3), 1);
  // Also what the library's image holds after the first write, which is the starting point for the
  // short read below.
  const CPMTONE_PARAMS first = boardTable(0);

  const CPMTONE_PARAMS other = pciTable(5000);
  // Only ten records are stored, so records 0 to 9 come from `other` and later ones keep the
  // image: freq1 of record 11 stays 1011 and does not become 5011.
  setParameter("ZRPCI\\ZRPCI0", "CPMTONE_PARAMS", &other, 10 * sizeof(REG_CPMTONE));
  // Index 12 lies beyond the stored length, yet the write succeeds and puts a table of full size
  // back.
  ASSERT_EQ(writeIntoRegistryForPCI(&record, CPM_BUSY2, 12), 1);
  CPMTONE_PARAMS expected = first;
  std::memcpy(expected.tones, other.tones, 10 * sizeof(REG_CPMTONE));
  expected.tones[12] = record;
  EXPECT_EQ(bytesOf(boardTable(0)), bytesOf(expected));
}

TEST_F(Registry, IsaTableKeepsTheStoredThreshold) {
  const PATTERN_PARAMS stored = isaTable(2000);
  TONE_PARAMS record{};
  record.signalName = 1;
  record.toneIndex = 2;
  record.freq1 = 480;
  record.freq2 = 620;
  record.cadence1Hi = 500;
  record.cadence1Lo = 500;
  record.toleranceHi = record.toleranceLo = 30;
  record.cycles = 3;
  // Differs from the stored 154, so the result shows which of the two thresholds was written.
  record.threshold = 999;
  // Unlike the PCI writer, this one does not stamp the caller's record, so the expected table sets
  // name and index itself.
  const TONE_PARAMS given = record;
  // Read from another service, the table still goes to the ISA driver's key.
  setParameter("ZRXDRV", "PATTERN_PARAMS", &stored, sizeof stored);
  // The table can be read through path 1, so the failure comes from the missing KLDSP key.
  ASSERT_EQ(setRegistryPath(1), 1);
  EXPECT_EQ(writeIntoRegistryForISA(&record, CPM_BUSY1, 4), 0) << "the ISA driver is not installed";

  setParameter("KLDSP", "PATTERN_PARAMS", &stored, sizeof stored);
  ASSERT_EQ(setRegistryPath(2), 1);
  EXPECT_EQ(writeIntoRegistryForISA(&record, CPM_BUSY1, 4), 1);
  EXPECT_EQ(bytesOf(record), bytesOf(given)) << "the caller's record is left unchanged";

  PATTERN_PARAMS expected = isaTable(2000);
  expected.tones[4] = given;
  expected.tones[4].signalName = CPM_BUSY1;
  expected.tones[4].toneIndex = 4;
  expected.tones[4].threshold = 154;
  EXPECT_EQ(bytesOf(fromBytes<PATTERN_PARAMS>(parameter("KLDSP", "PATTERN_PARAMS"))), bytesOf(expected));
}

}  // namespace
}  // namespace zranalyzer::test
