// A board brought up as the PCI driver does it: found in configuration
// space, booted, EEPROM read, firmware loaded and started on both DSPs, the
// reset handshake answered; the command log shows each step.
#include <algorithm>

#include "hapi/boot_block.h"
#include "sim_fixture.h"

namespace kl::sim::board::testing {
namespace {

class BringUp : public SimFixture {};

// Board "other" sits on bus 1 with a different subsystem vendor, so the scan reaches it and drops
// it. The two matches come back in slot order because the scan walks the devices upwards.
TEST_F(BringUp, ConfigurationSpaceScan) {
  install(
      "[pci-board a]\nbus = 0\nslot = 5\n"
      "[pci-board b]\nbus = 0\nslot = 9\n"
      "[pci-board other]\nbus = 1\nslot = 2\nsubsystem-vendor-id = 0x1234\n");
  auto found = scanPciBoards();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].slot, 5u);
  EXPECT_EQ(found[1].slot, 9u);
  EXPECT_EQ(found[0].config.u.type0.InterruptPin, 1);
  EXPECT_EQ(found[0].config.u.type0.InterruptLine, 10);

  // Empty slot: vendor 0xFFFF in 2 bytes; no such bus: 0.
  PCI_COMMON_CONFIG cfg;
  // The two return values matter to scanPciBoards: 0 ends the walk of a bus, while 2 bytes with
  // the invalid vendor just moves it on to the next slot.
  EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, 6, &cfg, sizeof cfg), 2u);
  EXPECT_EQ(cfg.VendorID, PCI_INVALID_VENDORID);
  EXPECT_EQ(HalGetBusData(PCIConfiguration, 2, 0, &cfg, sizeof cfg), 0u);
  EXPECT_EQ(HalGetBusData(PCIConfiguration, 8, 0, &cfg, sizeof cfg), 0u);
  EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, 5, &cfg, sizeof cfg), 256u);
  USHORT sub = 0;
  EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 1, 2, &sub, 0x2C, 2), 2u);
  EXPECT_EQ(sub, 0x1234);
  // Configuration space ends at 256 bytes, so a 4-byte read at 0xFF is cut to the single byte that
  // is left (256 - 255 = 1).
  EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, 5, &sub, 0xFF, 4), 1u);

  // Window sizes answer the all-ones probe.
  EXPECT_EQ(probeBarSize(found[0], 0), 0x80u);
  EXPECT_EQ(probeBarSize(found[0], 1), 0x8000u);
  EXPECT_EQ(probeBarSize(found[0], 2), 0x10u);
  EXPECT_EQ(probeBarSize(found[0], 3), 0u);
}

TEST_F(BringUp, BootLoadStartAndReset) {
  install(
      "[pci-board b]\nslot = 5\ntype = A\nserial = 0x123456789A\nhardware-id = 0x0102\n"
      "firmware-version = 0x0301\nfirmware-type = 0x1203\noem-text = \"Test Voice 8\"\n");
  BoardDriver& d = driver();
  d.plxWrite(hapi::PLX_CNTRL, hapi::CNTRL_SETUP);
  d.plxWrite(hapi::PLX_INTCSR, hapi::INTCSR_DISABLED);

  // DSP 1 is held while its boot block is written. It uses the block when it is released, so the
  // write has to come first.
  d.ctrlWrite(hapi::CTRL_RESET_RUN, hapi::RESET_RUN_HOLD);
  ASSERT_TRUE(d.writeBoot(1));
  d.ctrlWrite(hapi::CTRL_RESET_RUN, hapi::RESET_RUN_DSP1);
  ASSERT_TRUE(d.waitReady(1));
  std::vector<uint16_t> eeprom;
  ASSERT_EQ(d.readEepromType(&eeprom), 'A');
  EXPECT_EQ(eeprom, board().config().eeprom);

  // DSP 2 is still held here, because the last value (2) released DSP 1 alone. RESET_RUN_BOTH is 6
  // and keeps that bit set, so DSP 1 carries on in its boot program.
  ASSERT_TRUE(d.writeBoot(2));
  d.ctrlWrite(hapi::CTRL_RESET_RUN, hapi::RESET_RUN_BOTH);
  ASSERT_TRUE(d.waitReady(2));
  EXPECT_EQ(board().dsp(1).state(), DspState::BootProgram) << "DSP 1 must not reboot";

  auto image = testImage();
  for (unsigned dsp = 1; dsp <= 2; ++dsp) {
    uint32_t entry = 0;
    // Neither 0 nor 1, the two values loadImage can store, so a flag left unset would be noticed.
    uint16_t vec = 9;
    ASSERT_TRUE(d.loadImage(dsp, image, &entry, &vec)) << dsp;
    EXPECT_EQ(entry, 0x120u);
    EXPECT_EQ(vec, 0);  // vector section at 0x800
    ASSERT_TRUE(d.startFirmware(dsp, entry, vec)) << dsp;
    EXPECT_EQ(board().dsp(dsp).state(), DspState::Firmware);
  }

  // Section by section in pieces of at most 8000 words; .skip never loads.
  std::vector<std::tuple<unsigned, unsigned, unsigned>> expect = {{0, 0x100, 300},           {1, 0x400, 40},
                                                                  {1, 0x1000, 8000},         {1, 0x1000 + 8000, 8000},
                                                                  {1, 0x1000 + 16000, 4000}, {0, 0, 64}};
  auto img = coffImageFrom(world::parse(kTestImage, "t"));
  for (unsigned dsp = 1; dsp <= 2; ++dsp) {
    auto loads = board().dsp(dsp).loads();
    ASSERT_EQ(loads.size(), expect.size());
    for (size_t i = 0; i < loads.size(); ++i) {
      EXPECT_EQ(loads[i].page, std::get<0>(expect[i]));
      EXPECT_EQ(loads[i].address, std::get<1>(expect[i]));
      EXPECT_EQ(loads[i].count, std::get<2>(expect[i]));
    }
    EXPECT_EQ(board().dsp(dsp).programWord(0, 0x100), 0x1000);
    // Word 19999 is the last of its section and lies in the third piece (16000 + 3999), so this
    // covers both the piece offsets and the tail.
    EXPECT_EQ(board().dsp(dsp).programWord(1, 0x1000 + 19999), img.sections[2].words[19999]);
    EXPECT_EQ(board().dsp(dsp).programWord(0, 0x3000), 0);
    EXPECT_EQ(board().dsp(dsp).startEntry(), 0x120);
  }

  // Reset handshake: report at 131, OEM text at 147, then the version.
  ASSERT_TRUE(d.sendCommand(1, hapi::command(hapi::HAPI_RESET, 0)));
  auto reset = d.waitCode(1, hapi::HAPI_RESET, 2000);
  ASSERT_TRUE(reset);
  EXPECT_EQ((*reset)[1], 0);
  uint16_t report[32];
  d.readWords(1, hapi::kReportAt, report, 32);
  EXPECT_EQ(report[9], 0x0201);
  EXPECT_EQ(report[10], 0x0007);
  EXPECT_EQ(report[11], 0x0007);
  // The serial 0x123456789A is split over three words, low part first: 0x789A in word 12, 0x3456
  // in word 14 and 0x0012 in word 15. Word 13 between them holds the type and the channel count,
  // 0x4108 for type A with 8 channels.
  EXPECT_EQ(report[12], 0x789A);
  EXPECT_EQ(report[13], ('A' << 8) | 8);
  EXPECT_EQ(report[14], 0x3456);
  EXPECT_EQ(report[15], 0x0012);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(report + 16)), "Test Voice 8");
  ASSERT_TRUE(d.sendCommand(1, hapi::command(hapi::HAPI_VERSION, 0)));
  auto version = d.waitCode(1, hapi::HAPI_VERSION, 2000);
  ASSERT_TRUE(version);
  EXPECT_EQ((*version)[3], 0x0301);
  EXPECT_EQ((*version)[4], 0x1203);

  // The command log: boot commands, loads, start, then the handshake.
  auto log = board().log().commands();
  std::vector<std::pair<unsigned, uint16_t>> steps;
  for (const auto& r : log) steps.emplace_back(r.dsp, r.words[0]);
  // Pairs of DSP and command code: 4 is the EEPROM read, sent to DSP 1 alone, 2 a section load and
  // 3 the start. With six loads per DSP that makes 1 + 2 * 7 + 2 = 17 entries.
  std::vector<std::pair<unsigned, uint16_t>> want = {{1, 4}};
  for (unsigned dsp = 1; dsp <= 2; ++dsp) {
    for (int i = 0; i < 6; ++i) want.emplace_back(dsp, 2);
    want.emplace_back(dsp, 3);
  }
  want.emplace_back(1, hapi::HAPI_RESET);
  want.emplace_back(1, hapi::HAPI_VERSION);
  EXPECT_EQ(steps, want);
  EXPECT_EQ(log[0].stage, Stage::BootProgram);
  EXPECT_EQ(log.back().stage, Stage::Firmware);
  EXPECT_TRUE(log.back().checksumOk);
  // Entry 0 is the EEPROM read and entries 1 and 2 are the loads of 300 and 40 words, so entry 3
  // is the first full piece.
  EXPECT_EQ(log[3].table.size(), 8000u);

  // The reset/run history and the PLX writes as the driver made them.
  EXPECT_EQ(board().resetRunHistory(), (std::vector<uint16_t>{0, 2, 6}));
  auto plx = board().plxWrites();
  ASSERT_GE(plx.size(), 2u);
  EXPECT_EQ(plx[0].offset, hapi::PLX_CNTRL);
  EXPECT_EQ(plx[0].value, hapi::CNTRL_SETUP);
  EXPECT_EQ(plx[1].offset, hapi::PLX_INTCSR);
  EXPECT_EQ(plx[1].value, hapi::INTCSR_DISABLED);
}

TEST_F(BringUp, BoardTypes) {
  struct Case {
    const char* type;
    unsigned channels;
    bool dual;
    bool resets;
  } cases[] = {
      {"0", 8, true, true},  {"G", 8, true, true},  {"1", 4, false, true},    {"F", 4, false, true},
      {"2", 2, false, true}, {"B", 0, false, true}, {"0x40", 0, false, true}, {"9", 0, false, false},
  };
  auto image = testImage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The old driver unmaps its windows in its destructor, so it is dropped before the next world
    // replaces the board under it.
    driver_.reset();
    install(std::string("[pci-board b]\nslot = 3\ntype = ") + c.type + "\n");
    BoardDriver& d = driver();
    d.ctrlWrite(hapi::CTRL_RESET_RUN, 0);
    ASSERT_TRUE(d.writeBoot(1));
    d.ctrlWrite(hapi::CTRL_RESET_RUN, 2);
    ASSERT_TRUE(d.waitReady(1));
    int type = d.readEepromType();
    EXPECT_EQ(unsigned(type), board().config().type);
    if (c.resets) {
      // bringUp begins by holding the DSPs again, so DSP 1, already in its boot program for the
      // type read above, boots a second time.
      ASSERT_TRUE(c.dual ? d.bringUp(image, true) : d.bringUp(image, false));
    }
    // Type '9' carries no firmware: HAPI_RESET goes to the boot program.
    ASSERT_TRUE(d.sendCommand(1, hapi::command(hapi::HAPI_RESET, 0)));
    auto reply = d.waitCode(1, hapi::HAPI_RESET, c.resets ? 2000 : 300);
    ASSERT_EQ(bool(reply), c.resets);
    if (c.resets) {
      // The type is in the high byte and the channel count in the low one: type 1 gives ('1' << 8)
      // | 4 = 0x3104.
      EXPECT_EQ(d.word(1, hapi::kReportAt + 13), (board().config().type << 8) | c.channels);
    }
    // DSP 2's flags read 0 on single-DSP boards.
    if (!c.dual) {
      d.ctrlWrite(hapi::CTRL_CMD_DSP2, 1);
      EXPECT_EQ(d.ctrlRead(hapi::CTRL_CMD_DSP2), 0);
      EXPECT_EQ(d.ctrlRead(hapi::CTRL_MSG_DSP2), 0);
    }
  }
}

TEST_F(BringUp, TwoChannelBoardAnswersOnLocalTwo) {
  install("[pci-board b]\nslot = 1\ntype = 3\n");
  BoardDriver& d = driver();
  ASSERT_TRUE(d.bringUp(testImage(), false));
  ASSERT_TRUE(d.sendCommand(1, hapi::command(hapi::HAPI_VERSION, 2)));
  auto m = d.waitCode(1, hapi::HAPI_VERSION, 500);
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[1], 2);
}

TEST_F(BringUp, BadBootBlockGivesNoReadyWord) {
  install("[pci-board b]\nslot = 1\n");
  BoardDriver& d = driver();
  struct Case {
    unsigned index;
    uint16_t value;
  } cases[] = {{0, 0xF801}, {1, 1014}, {hapi::kBootControlAddress, 0xE3}};
  // Each round spoils one word of a boot block that writeBoot has just verified, so a single wrong
  // field is shown to be enough to leave the DSP dead.
  for (const Case& c : cases) {
    d.ctrlWrite(hapi::CTRL_RESET_RUN, 0);
    ASSERT_TRUE(d.writeBoot(1));
    d.setWord(1, c.index, c.value);
    // waitReady looks for the ready word in the command mailbox, so the mailbox is cleared to keep
    // an old one from counting.
    d.setWord(1, hapi::kCommandMailbox, 0);
    d.ctrlWrite(hapi::CTRL_RESET_RUN, 2);
    EXPECT_FALSE(d.waitReady(1)) << c.index;
    EXPECT_EQ(board().dsp(1).state(), DspState::Dead);
  }
  // Writing 2 again while running does not reboot; 0 then 2 does.
  ASSERT_TRUE(d.writeBoot(1));
  d.ctrlWrite(hapi::CTRL_RESET_RUN, 2);
  EXPECT_FALSE(d.waitReady(1));
  d.ctrlWrite(hapi::CTRL_RESET_RUN, 0);
  d.ctrlWrite(hapi::CTRL_RESET_RUN, 2);
  EXPECT_TRUE(d.waitReady(1));
}

TEST_F(BringUp, RegisterTablesAreReadBack) {
  install("[pci-board b]\nslot = 1\n");
  BoardDriver& d = driver();
  ASSERT_TRUE(d.bringUp(testImage(), true));
  struct Case {
    uint16_t write, read;
    unsigned words;
    uint16_t p1;
  } cases[] = {
      {0x1002, 0x1003, 4, 0},  {0x1006, 0x1007, 4, 0}, {0x1102, 0x1103, 2, 0},  {0x1802, 0x1803, 6, 0},
      {0x4002, 0x4003, 19, 0}, {0x8000, 0x8001, 5, 0}, {0x1402, 0x1403, 20, 7},
  };
  for (unsigned dsp = 1; dsp <= 2; ++dsp) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.write);
      std::vector<uint16_t> t(c.words);
      // The values depend on code, DSP and position, so a table from the wrong code or DSP does
      // not match: 0x1002 starts at 0x100C on DSP 1 and at 0x1016 on DSP 2.
      for (unsigned i = 0; i < c.words; ++i) t[i] = uint16_t(c.write + 10 * dsp + i);
      // The 0x1403 read passes 7 as its first parameter, so word 0 of the table is given the same
      // value.
      if (c.write == 0x1402) t[0] = c.p1;
      ASSERT_TRUE(d.sendTable(dsp, c.write, 3, t));
      ASSERT_TRUE(d.sendCommand(dsp, hapi::command(c.read, 3, c.p1, 0)));
      auto m = d.waitCode(dsp, c.read, 200);
      ASSERT_TRUE(m);
      EXPECT_EQ((*m)[1], 3);
      std::vector<uint16_t> back(c.words);
      d.readWords(dsp, hapi::kMessageData, back.data(), c.words);
      EXPECT_EQ(back, t);
    }
    // 0x9000 writes 3 words, 0x9001 answers 5; 0x1107 answers its defaults.
    ASSERT_TRUE(d.sendTable(dsp, 0x9000, 4, {1, 2, 3}));
    ASSERT_TRUE(d.sendCommand(dsp, hapi::command(0x9001, 4)));
    ASSERT_TRUE(d.waitCode(dsp, 0x9001, 200));
    std::vector<uint16_t> codec(5);
    d.readWords(dsp, hapi::kMessageData, codec.data(), 5);
    EXPECT_EQ(codec, (std::vector<uint16_t>{1, 2, 3, 0, 0}));
    ASSERT_TRUE(d.sendCommand(dsp, hapi::command(0x1107, 0)));
    ASSERT_TRUE(d.waitCode(dsp, 0x1107, 200));
    EXPECT_EQ(d.word(dsp, hapi::kMessageData), 50);
  }
  // Another channel's table is its own.
  ASSERT_TRUE(d.sendCommand(1, hapi::command(0x1003, 0)));
  ASSERT_TRUE(d.waitCode(1, 0x1003, 200));
  EXPECT_EQ(d.word(1, hapi::kMessageData), 100);
  // A wrong checksum is counted and not acted on; a run-time HAPI_RESET answers.
  hapi::Words bad = hapi::command(0x1003, 0);
  // postRaw leaves the checksum copy alone, unlike sendCommand, so the wrong value stored here
  // stays in place when the command is posted.
  d.setWord(1, hapi::kChecksumCopy, uint16_t(bad[2] + 1));
  d.postRaw(1, bad);
  EXPECT_FALSE(d.waitCode(1, 0x1003, 100));
  EXPECT_EQ(board().dsp(1).checksumErrors(), 1u);
  // sendCommand first waits for the flag to drop, so this also shows that the bad command was
  // taken off the mailbox.
  ASSERT_TRUE(d.sendCommand(1, hapi::command(hapi::HAPI_RESET, 1)));
  EXPECT_TRUE(d.waitCode(1, hapi::HAPI_RESET, 200));
}

TEST_F(BringUp, BootProgramIgnoresOtherCodesAndStartNeedsLoadedEntry) {
  install("[pci-board b]\nslot = 1\n");
  BoardDriver& d = driver();
  d.ctrlWrite(hapi::CTRL_RESET_RUN, 0);
  ASSERT_TRUE(d.writeBoot(1));
  d.ctrlWrite(hapi::CTRL_RESET_RUN, 2);
  ASSERT_TRUE(d.waitReady(1));
  // Code 7 is none of the boot commands used above (2, 3 and 4). The flag dropping without a
  // message tells a command that was ignored from one that was not looked at.
  d.postRaw(1, {7, 0, 0, 0, 0});
  EXPECT_FALSE(d.waitMessage(1, 50));
  EXPECT_FALSE(d.commandFlag(1)) << "taken, never answered";
  // A start with nothing loaded at the entry never answers.
  EXPECT_FALSE(d.startFirmware(1, 0x100, 1));
}

}  // namespace
}  // namespace kl::sim::board::testing
