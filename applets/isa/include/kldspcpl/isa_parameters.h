// The values of the ISA driver's one parameter key, which describes every
// ISA board at once: the images the property sheet owns, their loaders
// (defaults written back for what is missing) and writers.
#pragma once

#include <cstdint>
#include <string>

#include "applets/parameter_images.h"
#include "kldsp/kldsp_tone_records.h"
#include "win32/wintypes.h"

namespace kl::applet::isa {

inline constexpr const char* kServiceName = "KLDSP";

// Board slot flags as the Hardware page writes them.
enum SlotFlag : uint8_t {
  kSlotEnabled = 0x80,
  kSlotNotMvipSlave = 0x20,
  kSlotUaiMode = 0x10,
  // Written for a disabled slot that precedes an enabled one: the driver
  // ends its walk of the slots at the first slot whose flags are 0.
  kSlotSkipped = 0x40,
};
// The driver takes a slot whose low nibble is 1 as a foreign bus device.
inline constexpr uint8_t kSlotForeignNibble = 0x01;

inline constexpr uint16_t kDefaultSlotPorts[kBoardSlots] = {0x200, 0x280, 0x300, 0x380, 0x600, 0x680, 0x700, 0x780,
                                                            0xA00, 0xA80, 0xB00, 0xB80, 0xE00, 0xE80, 0xF00, 0xF80};

// Flags of a slot stored in an older form (a nonzero low nibble) as the
// Hardware page shows them: 2 (a board) becomes an enabled MVIP slave 0x80;
// a foreign device (low nibble 1) is kept as it is; other board forms keep
// their high bits with 0x80 set. Flags without a low nibble are unchanged.
uint8_t convertSlotFlags(uint8_t flags);
bool isForeignSlot(uint8_t flags);

HardwareParams hardwareDefaults();
MiscParams miscDefaults(const MiscParams& current);
PATTERN_PARAMS patternDefaults();

class IsaParameters {
 public:
  GeneralParams general{};
  MiscParams misc{};
  std::string downloadFile;
  std::string additionalFile;
  DWORD fileType = 1;  // REG_SZ
  HardwareParams hardware{};
  PATTERN_PARAMS patterns{};

  // Each returns 1 when it succeeded, else 0.
  // Reads both file names; a missing or non-REG_SZ one resets both to the
  // defaults; then writes both.
  int loadFileNames();
  int writeFileNames();
  int loadHardware();
  // Disabled slots before the last used one are written as kSlotSkipped.
  int writeHardware();
  int loadPatterns();
  int writePatterns();
  int loadGeneral();
  int writeGeneral();
  int loadMisc();
  int writeMisc();

  // The firmware file names formatted with the system directory.
  void setFileNameDefaults();
};

}  // namespace kl::applet::isa
