/*
 * Turns short world-file texts into board configs through parse and then pciBoards or isaBoards,
 * and checks the keys given, the defaults and the values derived from them, such as channel and
 * DSP counts and EEPROM contents. Input that breaks a rule has to surface as WorldError. The tests
 * share no state, so each can run alone.
 */
#include "sim/world/boards.h"

#include <gtest/gtest.h>

namespace kl::sim::world {
namespace {

TEST(PciBoards, DefaultsAndDerivedValues) {
  auto boards = pciBoards(parse("[pci-board b]\nslot = 7\n", "b.conf"));
  ASSERT_EQ(boards.size(), 1u);
  const PciBoardConfig& b = boards[0];
  EXPECT_EQ(b.vendorId, 0x10B5);
  EXPECT_EQ(b.deviceId, 0x9050);
  EXPECT_EQ(b.subsystemVendorId, 0x1523);
  EXPECT_EQ(b.subsystemId, 0x0001);
  EXPECT_EQ(b.type, unsigned('A'));
  EXPECT_EQ(b.dsps(), 2u);
  EXPECT_EQ(b.channels(), 8u);
  ASSERT_EQ(b.eeprom.size(), 32u);
  // Without an eeprom key the image is generated, and the low byte of entry 27 carries the board
  // type.
  EXPECT_EQ(b.eeprom[27] & 0xFF, 'A');
  EXPECT_EQ(b.faults[0], 0u);
}

TEST(PciBoards, KeysFaultsAndEeprom) {
  auto boards = pciBoards(
      parse("[pci-board x]\nbus = 1\nslot = 9\ntype = 2\nfaults = silent-eeprom\nfaults-dsp2 = no-ready-word\n"
            "eeprom = 1, 2, 3\noem-text = \"OEM\"\nfirmware-type = 0x0203\n",
            "k.conf"));
  ASSERT_EQ(boards.size(), 1u);
  const PciBoardConfig& b = boards[0];
  EXPECT_EQ(b.bus, 1u);
  EXPECT_EQ(b.slot, 9u);
  EXPECT_EQ(b.channels(), 2u);
  EXPECT_EQ(b.dsps(), 1u);
  EXPECT_EQ(b.faults[0], FaultSet(Fault::SilentEeprom));
  // The plain faults key reaches both sets checked here, while faults-dsp2 adds to one; its number
  // counts from 1, hence index 1.
  EXPECT_EQ(b.faults[1], Fault::SilentEeprom | Fault::NoReadyWord);
  EXPECT_EQ(b.eeprom.size(), 32u);
  EXPECT_EQ(b.eeprom[2], 3);
  // A given eeprom list is padded with zeros to 32 entries and the type is not written into it:
  // entry 27 stays 0 although type is 2.
  EXPECT_EQ(b.eeprom[27], 0);
  EXPECT_EQ(b.oemText, "OEM");
  EXPECT_EQ(b.firmwareType, 0x0203);
}

TEST(PciBoards, Errors) {
  const char* bad[] = {
      "[pci-board a]\nslot = 32\n",
      "[pci-board a]\nbus = 8\n",
      "[pci-board a]\nfaults = melting\n",
      "[pci-board a]\ncolour = red\n",
      "[pci-board a]\ntype = AB\n",
      "[pci-board a]\noem-text = 012345678901234567890123456789012\n",
      "[pci-board a]\nslot = 3\n[pci-board b]\nslot = 3\n",
  };
  // WorldError from parse would satisfy this too, so each text must be valid syntax with just one
  // bad value or clash.
  for (const char* t : bad) EXPECT_THROW(pciBoards(parse(t, "e.conf")), WorldError) << t;
}

TEST(PciBoards, FaultNamesRoundTrip) {
  for (Fault f : allFaults()) EXPECT_EQ(faultByName(faultName(f)), f);
  EXPECT_EQ(allFaults().size(), 12u);
}

TEST(PciBoards, DefaultWorldHasOneEightChannelBoard) {
  auto boards = pciBoards(parse(defaultWorldText(), kDefaultWorldName));
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(boards[0].type, unsigned('A'));
  EXPECT_EQ(boards[0].channels(), 8u);
}

TEST(IsaBoards, DefaultsAndDerivedValues) {
  auto boards =
      isaBoards(parse("[isa-board a]\nport = 0x320\nchannels = 16\ntype = 72\n"
                      "[isa-board b]\nport = 0x300\nchannels = 4\nfaults-dsp3 = silent-eeprom\n",
                      "i.conf"));
  ASSERT_EQ(boards.size(), 2u);
  const IsaBoardConfig& a = boards[0];
  EXPECT_EQ(a.units(), 2u);
  EXPECT_EQ(a.dsps(), 4u);
  // The channel count's decimal digits are read as hex: 16 becomes 0x16, which is 22, while 4
  // stays 4.
  EXPECT_EQ(a.channelCode(), 22);
  EXPECT_EQ(a.channelByte(), 0x16);
  ASSERT_EQ(a.eeprom.size(), 64u);
  EXPECT_EQ(a.eeprom[26], 22);
  EXPECT_EQ(a.signature, unsigned('N'));
  const IsaBoardConfig& b = boards[1];
  EXPECT_EQ(b.units(), 1u);
  EXPECT_EQ(b.dsps(), 1u);
  EXPECT_EQ(b.eeprom[26], 4);
  EXPECT_EQ(b.faults[2], FaultSet(Fault::SilentEeprom));
  EXPECT_EQ(b.faults[0], 0u);
}

TEST(IsaBoards, Errors) {
  // In the fourth text board a has 16 channels, hence two units, and from 0x300 it collides with b
  // at 0x310.
  const char* bad[] = {
      "[isa-board a]\nchannels = 6\n", "[isa-board a]\nport = 0x305\n",
      "[isa-board a]\nport = 0x80\n",  "[isa-board a]\nport = 0x300\nchannels = 16\n[isa-board b]\nport = 0x310\n",
      "[isa-board a]\nslot = 3\n",
  };
  for (const char* t : bad) EXPECT_THROW(isaBoards(parse(t, "e.conf")), WorldError) << t;
}

}  // namespace
}  // namespace kl::sim::world
