// Firmware download and reset handshake against the simulated boards.
#include "download_board.h"

#include <klcore/kl_records.h>

namespace zrpci_testing {
namespace {

// Runs the firmware download and the reset handshake against one simulated board, and compares
// what the board recorded (loads, start values, reset run) with the status and the context the
// driver ends up with. A test first builds the board from world text, then puts a firmware path in
// the context, and only then downloads; the reset follows a download. Parameter tables vary the
// board type, the defect in the file and the fault of the board.
struct TypeCase {
  unsigned type;
  NTSTATUS download;
  NTSTATUS reset;
  USHORT channels;
  // 1 means that DSP 1 alone receives sections, 2 that both do.
  unsigned dspsLoaded;
  // The values the reset run went through, in order. It ends in 6 in the rows where the reset
  // succeeds and stops at 2 where it fails.
  std::vector<uint16_t> resetRun;
};

class BoardTypes : public DownloadBoard, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(BoardTypes, DownloadResetAndChannels) {
  const TypeCase& c = GetParam();
  SetUpWorld(OneBoardWorld(c.type));
  UseFirmware(SmallImage());
  EXPECT_EQ(KlDl_DownloadFile(ctx()), c.download);
  EXPECT_EQ(KlResetBoards(ctx()), c.reset);
  // Called after a failed reset too: the type '9' row expects 0 channels from it.
  KlConfigBoardInfo(ctx());
  EXPECT_EQ(ctx()->channels, c.channels);
  EXPECT_EQ(board().resetRunHistory(), c.resetRun);
  EXPECT_EQ(board().dsp(1).loads().empty(), c.dspsLoaded < 1);
  EXPECT_EQ(board().dsp(2).loads().empty(), c.dspsLoaded < 2);
  if (c.reset == STATUS_SUCCESS) {
    EXPECT_EQ(ctx()->boardType, c.type);
    EXPECT_EQ(ctx()->boardInfo[KL_BOARD_STATE_INDEX], KL_BOARD_STATE_RESETTING);
  } else {
    EXPECT_EQ(ctx()->boardInfo[KL_BOARD_STATE_INDEX], KL_BOARD_STATE_FAILED);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, BoardTypes,
    ::testing::Values(TypeCase{'0', STATUS_SUCCESS, STATUS_SUCCESS, 8, 2, {0, 2, 6}},
                      TypeCase{'1', STATUS_SUCCESS, STATUS_SUCCESS, 4, 1, {0, 2, 2, 6}},
                      TypeCase{'2', STATUS_SUCCESS, STATUS_SUCCESS, 2, 1, {0, 2, 2, 6}},
                      TypeCase{'B', STATUS_SUCCESS, STATUS_SUCCESS, 0, 1, {0, 2, 2, 6}},
                      // No firmware for the type: the download succeeds, the reset handshake fails.
                      TypeCase{'9', STATUS_SUCCESS, STATUS_DEVICE_CONFIGURATION_ERROR, 0, 0, {0, 2}}),
    [](const auto& test) { return std::string("Type_") + char(test.param.type); });

TEST_F(DownloadBoard, BoardReportAndVersionFillTheBoardInformation) {
  SetUpWorld(OneBoardWorld('A'));
  UseFirmware(SmallImage());
  ASSERT_EQ(KlDl_DownloadFile(ctx()), STATUS_SUCCESS);
  ASSERT_EQ(KlResetBoards(ctx()), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->boardInfo[0], 0x0123);  // hardware identifier
  EXPECT_EQ(ctx()->boardInfo[1], 0x0300);  // firmware version
  EXPECT_EQ(ctx()->firmwareVersion, 0x0300);
  EXPECT_EQ(ctx()->firmwareType, 0x1203);
  EXPECT_EQ(ctx()->boardType, 'A');
  EXPECT_EQ(ctx()->boardModeWord, 8);
  EXPECT_EQ(ctx()->hardwareWord10, 0x0007);
  EXPECT_EQ(ctx()->hardwareWord11, 0x0007);
  EXPECT_EQ(ctx()->featureWord, 4);
  const ULONG serialLow = ctx()->serialNumber[0] | ctx()->serialNumber[1] << 8;
  // Only the low 16 bits are compared: 100005 is 0x186A5, so the first two bytes are 0xA5 and
  // 0x86.
  EXPECT_EQ(serialLow, 100005u & 0xFFFF);
  // The type is in the high byte and the mode word in the low one: 'A' is 0x41, which gives
  // 0x4108.
  EXPECT_EQ(ctx()->boardWord[1], USHORT('A' << 8 | 8));
}

TEST(FirmwareTypeWord, KeptOrMarked) {
  EXPECT_EQ(KlDl_FirmwareTypeWord(0x1203), 0x1203);
  // Here and in the next line the low byte 0x03 is kept and the high byte is replaced by 0x0B.
  EXPECT_EQ(KlDl_FirmwareTypeWord(0x0203), 0x0B03);
  EXPECT_EQ(KlDl_FirmwareTypeWord(0x2203), 0x0B03);
  EXPECT_EQ(KlDl_FirmwareTypeWord(0), 0);
  EXPECT_EQ(KlDl_FirmwareTypeWord(0x8001), 0);
}

sb::CoffSection Section(std::string name, unsigned page, uint32_t address, uint16_t flags, unsigned words) {
  sb::CoffSection s;
  s.name = std::move(name);
  s.page = page;
  s.address = address;
  s.physical = address;
  s.flags = flags;
  // The content depends on both address and position, so a piece taken from the wrong place in the
  // section shows. Values wrap at 16 bits.
  for (unsigned i = 0; i < words; ++i) s.words.push_back(uint16_t(i * 7 + address));
  return s;
}

TEST_F(DownloadBoard, SectionsLoadInPiecesOnTheirPagesAndFlagsFilter) {
  SetUpWorld(OneBoardWorld('1'));
  sb::CoffImage image;
  image.entry = 0x0200;
  // One load carries at most 8000 words, so 20000 words go as 8000, 8000 and 4000, and 8001 as
  // 8000 and 1. Sections flagged 0x0020 load; those flagged 0x0012, 0x0080 and 0x0041 must not
  // appear among the loads.
  image.sections = {Section(".big", 0, 0x1000, 0x0020, 20000), Section(".odd", 0, 0x0100, 0x0020, 8001),
                    Section(".page1", 1, 0x0300, 0x0020, 10),  Section(".skip", 0, 0x0500, 0x0012, 10),
                    Section(".bss", 0, 0x0600, 0x0080, 10),    Section(".dsect", 0, 0x0700, 0x0041, 10),
                    Section("vectors", 0, 0x0800, 0x0020, 4)};
  UseFirmware(image);
  ASSERT_EQ(KlDl_DownloadFile(ctx()), STATUS_SUCCESS);
  const auto loads = board().dsp(1).loads();
  std::vector<std::tuple<unsigned, unsigned, unsigned>> got;
  for (const auto& l : loads) got.emplace_back(l.page, l.address, l.count);
  const std::vector<std::tuple<unsigned, unsigned, unsigned>> want = {
      {0, 0x1000, 8000}, {0, 0x1000 + 8000, 8000}, {0, 0x1000 + 16000, 4000},
      {0, 0x0100, 8000}, {0, 0x0100 + 8000, 1},    {1, 0x0300, 10},
      {0, 0x0800, 4}};
  EXPECT_EQ(got, want);
  // Word 5 of the third piece is word 16005 of the section, which shows that the data moves on
  // together with the address.
  EXPECT_EQ(board().dsp(1).programWord(0, 0x1000 + 16000 + 5), uint16_t((16005 * 7 + 0x1000) & 0xFFFF));
  EXPECT_EQ(board().dsp(1).startEntry(), 0x0200);
  EXPECT_EQ(board().dsp(1).startVectorFlag(), 0);  // "vec" section at 2048
}

TEST_F(DownloadBoard, VectorFlagIsOneUnlessTheVectorSectionIsAt2048) {
  SetUpWorld(OneBoardWorld('1'));
  sb::CoffImage image = SmallImage();
  // 0x0900 is 2304, so this section has the name without the address, and the next has the address
  // without the name. Neither may bring the flag to 0.
  image.sections.push_back(Section("vec", 0, 0x0900, 0x0020, 4));
  image.sections.push_back(Section(".vectors", 0, 0x0800, 0x0020, 4));  // not a "vec" name
  UseFirmware(image);
  ASSERT_EQ(KlDl_DownloadFile(ctx()), STATUS_SUCCESS);
  EXPECT_EQ(board().dsp(1).startVectorFlag(), 1);
}

struct BadFile {
  const char* name;
  // Damages a good image in one way before it is written. It is a plain function pointer, so the
  // lambdas in the table cannot capture anything.
  void (*spoil)(sb::CoffImage&);
};

class BadFirmware : public DownloadBoard, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadFirmware, FailsTheDownloadBeforeTheStart) {
  SetUpWorld(OneBoardWorld('1'));
  sb::CoffImage image = SmallImage();
  GetParam().spoil(image);
  UseFirmware(image);
  EXPECT_EQ(KlDl_DownloadFile(ctx()), STATUS_DEVICE_CONFIGURATION_ERROR);
  // The entry of the image is 0x0100, so 0 shows that the DSP was not started. Whether sections
  // had been loaded by then is not checked.
  EXPECT_EQ(board().dsp(1).startEntry(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, BadFirmware,
                         ::testing::Values(BadFile{"NotExecutable", [](sb::CoffImage& i) { i.fileFlags = 0x0100; }},
                                           BadFile{"OptionalHeader26",
                                                   [](sb::CoffImage& i) { i.optionalHeaderSize = 26; }},
                                           BadFile{"Magic109", [](sb::CoffImage& i) { i.magic = 0x0109; }},
                                           BadFile{"TruncatedData", [](sb::CoffImage& i) { i.truncate = 3; }}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(DownloadBoard, MissingFileFailsTheLoad) {
  SetUpWorld(OneBoardWorld('1'));
  const std::u16string path = u"/nonexistent/zrpci.out";
  // Copies the characters without a terminator and relies on the rest of the buffer being 0.
  std::copy(path.begin(), path.end(), ctx()->firmwareFile);
  EXPECT_EQ(KlDl_DownloadFile(ctx()), STATUS_DEVICE_CONFIGURATION_ERROR);
}

TEST_F(DownloadBoard, UnterminatedFirmwarePathIsRefused) {
  SetUpWorld(OneBoardWorld('1'));
  UseFirmware(SmallImage());
  // The path fills the whole buffer with no terminating 0.
  for (WCHAR& c : ctx()->firmwareFile)
    if (c == 0) c = u'x';
  EXPECT_EQ(KlDl_DownloadFile(ctx()), STATUS_DEVICE_CONFIGURATION_ERROR);
  EXPECT_TRUE(board().dsp(1).loads().empty());
}

struct FaultCase {
  const char* fault;
  unsigned type;
  bool downloadFails;  // else the reset handshake fails
};

class HandshakeFaults : public DownloadBoard, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(HandshakeFaults, EachTimeOutFailsItsStep) {
  const FaultCase& c = GetParam();
  SetUpWorld(OneBoardWorld(c.type, c.fault));
  UseFirmware(SmallImage());
  const NTSTATUS download = KlDl_DownloadFile(ctx());
  if (c.downloadFails) {
    EXPECT_EQ(download, STATUS_DEVICE_CONFIGURATION_ERROR);
    // The reset is tried only after a successful download, so that a failure there belongs to the
    // handshake alone.
    return;
  }
  ASSERT_EQ(download, STATUS_SUCCESS);
  EXPECT_EQ(KlResetBoards(ctx()), STATUS_DEVICE_CONFIGURATION_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Faults, HandshakeFaults,
                         ::testing::Values(FaultCase{"no-ready-word", 'A', true}, FaultCase{"silent-eeprom", 'A', true},
                                           FaultCase{"wrong-load-page", '1', true},
                                           FaultCase{"bad-start-reply", '1', true},
                                           FaultCase{"no-reset-reply", '1', false},
                                           FaultCase{"no-version-reply", '1', false}),
                         [](const auto& test) {
                           // gtest allows no dashes in parameter names, so no-ready-word becomes
                           // no_ready_word.
                           std::string n = test.param.fault;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

TEST_F(DownloadBoard, SilentEepromHoldsTheDsps) {
  SetUpWorld(OneBoardWorld('A', "silent-eeprom"));
  UseFirmware(SmallImage());
  EXPECT_EQ(KlDl_DownloadFile(ctx()), STATUS_DEVICE_CONFIGURATION_ERROR);
  // After the failure the run must stand at 0, the value from which the runs in the type cases
  // start.
  EXPECT_EQ(board().resetRun(), 0);
}

}  // namespace
}  // namespace zrpci_testing
