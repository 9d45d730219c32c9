/*
 * Loads, defaults and writes the parameter images that the pages edit, each kept as one binary
 * value under the service's parameters, with the file names as strings. Loaders return 1 when the
 * stored value was read; otherwise they fill in defaults, write them back at once and return that
 * write's result. Writers send the whole image, so a page must have current data in all its fields
 * before calling one.
 */
#include "kldspcpl/isa_parameters.h"

#include <cstdio>
#include <cstring>

#include "applets/service_registry.h"
#include "kldspcpl/applet_strings.h"
#include "win32/winbase.h"
#include "win32/winreg.h"

namespace kl::applet::isa {
namespace {

// signalName, freq codes, cadences Hi/Lo x3, tolerances Hi/Lo, cycles, threshold.
struct PatternDefault {
  int32_t signalName;
  int32_t freq[3];
  int32_t cadence[6];
  int32_t tolerance[2];
  int32_t cycles, threshold;
};

// Unlisted trailing cadences are zero. The second ringback row gives 400/160 for the first Hi/Lo
// pair, 400/2000 for the second and 0/0 for the third.
constexpr PatternDefault kPatternDefaults[] = {
    {CPM_DIAL1, {2, 3, 0}, {3000, 0}, {0, 0}, 1, 137},
    {CPM_RINGBACK1, {3, 4, 0}, {2000, 4000}, {30, 30}, 1, 150},
    {CPM_RINGBACK1, {3, 4, 0}, {400, 160, 400, 2000}, {30, 30}, 1, 210},
    {CPM_BUSY1, {3, 5, 0}, {500, 500}, {20, 20}, 2, 137},
    {CPM_BUSY1, {3, 5, 0}, {250, 250}, {20, 20}, 2, 98},
    {CPM_FAX1, {11, 0, 0}, {2000, 0}, {0, 0}, 1, 500},
    {CPM_SIT1, {7, 9, 10}, {300, 0, 300, 0, 300, 0}, {30, 30}, 1, 500},
};

int readImage(const char* name, void* image, size_t size) {
  return readParameter(kServiceName, name, image, DWORD(size));
}
int writeImage(const char* name, const void* image, size_t size) {
  return writeBinaryParameter(kServiceName, name, image, DWORD(size));
}

}  // namespace

bool isForeignSlot(uint8_t flags) { return (flags & 0x0F) == kSlotForeignNibble; }

// An empty or foreign slot keeps its byte unchanged. Any other nonzero low nibble counts as an
// enabled board, and just the MVIP and UAI bits are carried over.
uint8_t convertSlotFlags(uint8_t flags) {
  const uint8_t nibble = flags & 0x0F;
  if (nibble == 0 || nibble == kSlotForeignNibble) return flags;
  return uint8_t(kSlotEnabled | (flags & (kSlotNotMvipSlave | kSlotUaiMode)));
}

HardwareParams hardwareDefaults() {
  HardwareParams h{};
  h.setHeadDefaults();
  // Slots start disabled but with a port already assigned.
  for (size_t i = 0; i < kBoardSlots; ++i) h.setSlot(i, 0, kDefaultSlotPorts[i]);
  return h;
}

// Starts from the current image so that fields not named here keep their values.
MiscParams miscDefaults(const MiscParams& current) {
  MiscParams m = current;
  m.set(voice_min_1, 80);
  m.set(voice_min_2, 80);
  m.set(answering_machine_duration, 640);
  m.set(silence_duration, 800);
  m.set(base_threshold, 70);
  m.set(max_activity_value, 200);
  m.set(hardware_flag, 1);
  return m;
}

PATTERN_PARAMS patternDefaults() {
  PATTERN_PARAMS p{};
  // All records get their own index, including those beyond the default table, which otherwise
  // stay zero.
  for (int i = 0; i < CPM_TONE_TABLE_SIZE; ++i) p.tones[i].toneIndex = i;
  for (size_t i = 0; i < std::size(kPatternDefaults); ++i) {
    const PatternDefault& d = kPatternDefaults[i];
    TONE_PARAMS& t = p.tones[i];
    t.signalName = d.signalName;
    t.freq1 = d.freq[0];
    t.freq2 = d.freq[1];
    t.freq3 = d.freq[2];
    // Copies six values in one go, which relies on the cadence fields lying next to each other in
    // TONE_PARAMS in the order Hi, Lo for 1, 2 and 3.
    std::memcpy(&t.cadence1Hi, d.cadence, sizeof d.cadence);
    t.toleranceHi = d.tolerance[0];
    t.toleranceLo = d.tolerance[1];
    t.cycles = d.cycles;
    t.threshold = d.threshold;
  }
  return p;
}

void IsaParameters::setFileNameDefaults() {
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, sizeof system);
  char path[MAX_PATH + 64];
  // The applet string serves as the format, and the system directory is its argument.
  std::snprintf(path, sizeof path, appletString(IDS_DOWNLOAD_FILE), system);
  downloadFile = path;
  std::snprintf(path, sizeof path, appletString(IDS_ADDITIONAL_FILE), system);
  additionalFile = path;
  fileType = REG_SZ;
}

int IsaParameters::loadFileNames() {
  DWORD downloadType = 0, additionalType = 0;
  std::string download, additional;
  const bool read = readStringParameter(kServiceName, kDownloadFileValue, &downloadType, &download) == 1 &&
                    readStringParameter(kServiceName, kAdditionalFileValue, &additionalType, &additional) == 1;
  // The two names stand or fall together: if either is unreadable or not REG_SZ, both are replaced
  // by defaults.
  if (read && downloadType == REG_SZ && additionalType == REG_SZ) {
    downloadFile = download;
    additionalFile = additional;
    fileType = REG_SZ;
  } else {
    setFileNameDefaults();
  }
  return writeFileNames();
}

int IsaParameters::writeFileNames() {
  const int download = writeStringParameter(kServiceName, kDownloadFileValue, fileType, downloadFile.c_str());
  const int additional = writeStringParameter(kServiceName, kAdditionalFileValue, fileType, additionalFile.c_str());
  // Both writes have run by now, so a failed first one does not hold back the second.
  return download && additional;
}

int IsaParameters::loadHardware() {
  std::memset(&hardware, 0, sizeof hardware);
  if (readImage(kHardwareValue, &hardware, sizeof hardware)) return 1;
  hardware = hardwareDefaults();
  return writeHardware();
}

// Fills gaps before writing: empty slots below the last used one are marked kSlotSkipped in the
// image itself. With flags in slots 0 and 3, used is 4, slots 1 and 2 are marked, and slots from 4
// on stay 0.
int IsaParameters::writeHardware() {
  size_t used = 0;
  for (size_t s = 0; s < kBoardSlots; ++s)
    if (hardware.slotFlags(s) != 0) used = s + 1;
  // Written as s + 1 < used because used - 1 would wrap around when no slot is in use.
  for (size_t s = 0; s + 1 < used; ++s)
    if (hardware.slotFlags(s) == 0) hardware.setSlot(s, kSlotSkipped, hardware.slotPort(s));
  return writeImage(kHardwareValue, &hardware, sizeof hardware);
}

int IsaParameters::loadPatterns() {
  std::memset(&patterns, 0, sizeof patterns);
  if (readImage(kPatternValue, &patterns, sizeof patterns)) return 1;
  patterns = patternDefaults();
  return writePatterns();
}

int IsaParameters::writePatterns() { return writeImage(kPatternValue, &patterns, sizeof patterns); }

int IsaParameters::loadGeneral() {
  std::memset(&general, 0, sizeof general);
  if (readImage(kGeneralValue, &general, sizeof general)) return 1;
  general = generalDefaults();
  return writeGeneral();
}

int IsaParameters::writeGeneral() { return writeImage(kGeneralValue, &general, sizeof general); }

int IsaParameters::loadMisc() {
  if (readImage(kMiscValue, &misc, sizeof misc)) return 1;
  // Unlike the other loaders, this one does not zero the image first, since the defaults are laid
  // over what it holds.
  misc = miscDefaults(misc);
  return writeMisc();
}

int IsaParameters::writeMisc() { return writeImage(kMiscValue, &misc, sizeof misc); }

}  // namespace kl::applet::isa
