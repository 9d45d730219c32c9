// Board sections of the world file.
//
//   [pci-board NAME]
//   bus = 0                      # PCI bus 0-7
//   slot = 5                     # device number 0-31
//   vendor-id = 0x10B5           # configuration space identifiers
//   device-id = 0x9050
//   subsystem-vendor-id = 0x1523
//   subsystem-id = 0x0001
//   irq = 10                     # interrupt line 1-15
//   type = A                     # board type character (or a number, e.g. 0x40)
//   hardware-id = 0x0100         # board identifier (report word 9, byte-swapped there)
//   option-word-10 = 0x0007      # report word 10 (caller ID, feature, detectors kept)
//   option-word-11 = 0x0007      # report word 11 (format 34, switching, codec functions)
//   serial = 100005              # serial number: report words 12, 14, 15 (low word first)
//   firmware-version = 0x0300    # answer to the version command
//   firmware-type = 0x1203
//   oem-text = "..."             # up to 32 characters (report OEM words)
//   eeprom = 0x0000, ...         # up to 32 words; default derived from the keys above
//   faults = stuck-command-flag  # fault switches of both DSPs (names below)
//   faults-dsp1 = ...            # fault switches of one DSP
//   faults-dsp2 = ...
//
// The DSP count and the channel count follow from the type.
//
//   [isa-board NAME]
//   port = 0x300                 # base I/O port, a multiple of 16 (unit 1 at + 16)
//   channels = 8                 # 2, 4, 8 or 16 (16: two port units, four DSPs)
//   type = 37                    # board type code (high byte of report word 13)
//   hardware-id = 0x0200         # board identifier (report word 9, byte-swapped there)
//   option-word-10 = 0x0000      # report word 10 (bit 1: the board's bus record kind 4)
//   option-word-11 = 0x0007      # report word 11
//   serial = 200768              # report words 12, 14, 15 (low word first)
//   firmware-version = 0x0502    # answer to the version command
//   firmware-type = 0x1203
//   oem-text = "..."
//   signature = N                # what unit 0's interrupt-control port reads
//   eeprom = ...                 # up to 64 words; default: word 26 the channel code
//   faults = ...                 # fault switches of every DSP
//   faults-dsp1 = ...            # of one DSP (1-4: unit 0 DSP 1, 2, unit 1 DSP 1, 2)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/world/world_file.h"

namespace kl::sim::world {

// Fault switches: a board that misbehaves on purpose.
enum class Fault : uint32_t {
  NoReadyWord = 1u << 0,           // the boot program never writes the ready word
  SilentEeprom = 1u << 1,          // EEPROM reads are taken, never answered
  WrongLoadPage = 1u << 2,         // section loads are answered with another page
  BadStartReply = 1u << 3,         // the start reply carries word 3 != 1
  NoResetReply = 1u << 4,          // HAPI_RESET is taken, never answered
  NoVersionReply = 1u << 5,        // HAPI_VERSION is taken, never answered
  StuckCommandFlag = 1u << 6,      // the firmware never takes (clears) a command
  MissingRegisterReply = 1u << 7,  // register reads are taken, never answered
  SpuriousInterrupt = 1u << 8,     // the interrupt line is asserted with no message flag
  BadLocalChannel = 1u << 9,       // replies name a DSP-local channel that does not exist
  LostInterrupt = 1u << 10,        // message flags never raise the interrupt line
  NoHookReply = 1u << 11,          // hook changes are made, never confirmed
};
using FaultSet = uint32_t;

constexpr FaultSet operator|(Fault a, Fault b) { return FaultSet(a) | FaultSet(b); }
constexpr bool has(FaultSet set, Fault f) { return (set & FaultSet(f)) != 0; }

// The world-file name of a fault ("stuck-command-flag") and back.
std::string_view faultName(Fault f);
std::optional<Fault> faultByName(std::string_view name);
// Every fault, in declaration order.
const std::vector<Fault>& allFaults();

struct PciBoardConfig {
  std::string name;
  unsigned line = 0;  // header line in the world file
  unsigned bus = 0;
  unsigned slot = 0;
  uint16_t vendorId = 0x10B5;
  uint16_t deviceId = 0x9050;
  uint16_t subsystemVendorId = 0x1523;
  uint16_t subsystemId = 0x0001;
  uint8_t irq = 10;
  unsigned type = 'A';
  uint16_t hardwareId = 0x0100;
  uint16_t optionWord10 = 0x0007;
  uint16_t optionWord11 = 0x0007;
  uint64_t serial = 0;  // 48 bits
  uint16_t firmwareVersion = 0x0300;
  uint16_t firmwareType = 0x1203;
  std::string oemText;
  std::vector<uint16_t> eeprom;  // 32 words
  FaultSet faults[2] = {0, 0};   // DSP 1, DSP 2

  unsigned dsps() const;      // DSPs that run firmware (0 for unknown types)
  unsigned channels() const;  // voice channels
};

// The default EEPROM image of a board: type character in the low byte of
// word 27, board identifier in word 20, serial low word in word 22.
std::vector<uint16_t> defaultPciEeprom(const PciBoardConfig& c);

// The [pci-board] sections of a world; throws WorldError. Two boards in one
// bus slot are an error.
std::vector<PciBoardConfig> pciBoards(const Document& doc);

struct IsaBoardConfig {
  std::string name;
  unsigned line = 0;
  uint16_t port = 0x300;
  unsigned channels = 8;
  unsigned type = 37;
  uint16_t hardwareId = 0x0200;
  uint16_t optionWord10 = 0x0000;
  uint16_t optionWord11 = 0x0007;
  uint64_t serial = 0;
  uint16_t firmwareVersion = 0x0502;
  uint16_t firmwareType = 0x1203;
  std::string oemText;
  unsigned signature = 'N';
  std::vector<uint16_t> eeprom;  // 64 words
  FaultSet faults[4] = {0, 0, 0, 0};

  unsigned units() const { return channels == 16 ? 2 : 1; }
  unsigned dsps() const { return channels <= 4 ? 1 : channels / 4; }
  // The EEPROM channel code: 2, 4, 8, or 22 for 16 channels.
  uint16_t channelCode() const { return uint16_t(channels == 16 ? 22 : channels); }
  // The channel byte of report word 13: 2, 4, 8, or 0x16.
  uint16_t channelByte() const { return uint16_t(channels == 16 ? 0x16 : channels); }
};

// The [isa-board] sections of a world; throws WorldError. Boards whose port
// ranges overlap are an error.
std::vector<IsaBoardConfig> isaBoards(const Document& doc);

}  // namespace kl::sim::world
