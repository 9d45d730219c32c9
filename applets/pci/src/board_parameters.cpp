/*
 * Keeps one board's parameters as in-memory images and moves them to and from the registry key
 * named by keyName. Loading a group reads its values and, where one is missing, fills in defaults
 * and writes them back at once. setDefaults changes the images only, so a save must follow for the
 * change to last. Writes go through writeBinary and writeString, which record a failure in
 * saveFailed, and operations that write several values go on after a failure and combine the
 * results. setKey must come before a load or save meant for another board.
 */
#include "zrdspcpl/board_parameters.h"

#include <cstdio>
#include <cstring>

#include "applets/service_registry.h"
#include "applets/windows_version.h"
#include "win32/msgbox.h"
#include "win32/winbase.h"
#include "win32/winreg.h"

namespace kl::applet::pci {
namespace {

// Cadence values are listed in the order of the registry entry's fields; those left out are zero.
struct ToneDefault {
  uint16_t signalName, signalType, cycles, freq[3];
  uint16_t cadence[12];
};

// Call-progress tones 0..6; 7..14 stay empty.
constexpr ToneDefault kToneDefaults[] = {
    {CPM_DIAL1, CPM_TONE, 1, {350, 440, 0}, {3000}},
    {CPM_RINGBACK1, CPM_TONE, 1, {440, 480, 0}, {1400, 2600, 2800, 5200}},
    {CPM_RINGBACK2, CPM_TONE, 1, {440, 480, 0}, {280, 520, 110, 210, 280, 520, 1400, 2600}},
    {CPM_BUSY1, CPM_TONE, 2, {440, 620, 0}, {400, 600, 400, 600}},
    {CPM_BUSY2, CPM_TONE, 2, {440, 620, 0}, {200, 300, 200, 300}},
    {CPM_FAX1, CPM_TONE, 1, {2060, 0, 0}, {2000}},
    {CPM_SIT1, SIT_TONE, 1, {950, 1400, 1750}, {210, 390, 0, 0, 210, 390, 0, 0, 210, 390, 0, 0}},
};

}  // namespace

CPMTONE_PARAMS cpmToneDefaults() {
  CPMTONE_PARAMS tones{};
  // Unused entries get their index too, so tones 7 to 14 are zero except for toneIndex.
  for (int i = 0; i < CPM_TONE_TABLE_SIZE; ++i) tones.tones[i].toneIndex = uint16_t(i);
  for (size_t i = 0; i < std::size(kToneDefaults); ++i) {
    const ToneDefault& d = kToneDefaults[i];
    REG_CPMTONE& t = tones.tones[i];
    t.signalName = d.signalName;
    t.signalType = d.signalType;
    t.cycles = d.cycles;
    t.freq1 = d.freq[0];
    t.freq2 = d.freq[1];
    t.freq3 = d.freq[2];
    // Copies twelve 16-bit values over the fields that start at cadence1HiMin, so those fields
    // must stay adjacent and in this order. For the first busy tone 400, 600, 400, 600 fill the
    // first four and the rest become 0.
    std::memcpy(&t.cadence1HiMin, d.cadence, sizeof d.cadence);
  }
  return tones;
}

// Only names board 0's key; no registry access happens until a load, save or open.
CBoardParameters::CBoardParameters() { setKey(KEY_ZRPCI_BOARD, 0); }

// An unknown code keeps the previous key name but still changes the board number.
void CBoardParameters::setKey(int code, int boardNumber) {
  if (code == KEY_KLDSP)
    std::snprintf(keyName, sizeof keyName, "KLDSP");
  else if (code == KEY_ZRPCI_BOARD)
    std::snprintf(keyName, sizeof keyName, "ZRPCI\\ZRPCI%d", boardNumber);
  board = boardNumber;
}

bool CBoardParameters::keyExists() const { return serviceKeyExists(keyName) == 1; }

// Each load stands to the left of &&, so a failed group does not stop the later ones from being
// loaded.
int CBoardParameters::open(int boardNumber) {
  setKey(KEY_ZRPCI_BOARD, boardNumber);
  bool ok = load(PAGE_SYSTEM);
  ok = load(PAGE_CPM) && ok;
  ok = load(PAGE_BOARD) && ok;
  ok = load(PAGE_TONE) && ok;
  return ok;
}

bool CBoardParameters::readBinary(const char* name, void* image, size_t size) {
  return readParameter(keyName, name, image, DWORD(size)) == 1;
}

bool CBoardParameters::writeBinary(const char* name, const void* image, size_t size) {
  if (writeBinaryParameter(keyName, name, image, DWORD(size)) == 1) return true;
  saveFailed = 1;
  return false;
}

// The value is stored with the type in fileType; loadFileNames accepts only REG_SZ when it reads
// the names back.
bool CBoardParameters::writeString(const char* name, const std::string& text) {
  if (writeStringParameter(keyName, name, fileType, text.c_str()) == 1) return true;
  saveFailed = 1;
  return false;
}

// ---- loading -------------------------------------------------------------------

bool CBoardParameters::loadHardwareAndMisc() {
  bool ok = true;
  // Clears what an earlier board left in the image before this board's value is read.
  std::memset(&hardware, 0, sizeof hardware);
  // A missing HARDW_PARAMS resets MISC_PARAMS as well: both are written with defaults, even if a
  // misc value was stored, and loadMisc then reads back the new one.
  if (!readBinary(kHardwareValue, &hardware, sizeof hardware)) {
    setHardwareDefaults();
    setMiscDefaults();
    ok = save(PAGE_BOARD);
  }
  return loadMisc() && ok;
}

int CBoardParameters::loadMisc() {
  if (readBinary(kMiscValue, &misc, sizeof misc)) return 1;
  setMiscDefaults();
  return writeBinary(kMiscValue, &misc, sizeof misc);
}

int CBoardParameters::saveMisc() { return writeBinary(kMiscValue, &misc, sizeof misc); }

bool CBoardParameters::loadGeneral() {
  std::memset(&general, 0, sizeof general);
  if (readBinary(kGeneralValue, &general, sizeof general)) return true;
  general = generalDefaults();
  return writeBinary(kGeneralValue, &general, sizeof general);
}

bool CBoardParameters::loadTones() {
  bool ok = true;
  // A missing CPMTONE_PARAMS puts both tone sets back to their defaults and writes both, so stored
  // user tones are replaced. When only USRTONE_PARAMS is missing, the call-progress tones just
  // read are written back unchanged.
  if (!readBinary(kCpmToneValue, &cpmTones, sizeof cpmTones)) {
    setToneDefaults();
    ok = saveTones();
  }
  if (!readBinary(kUserToneValue, &userTones, sizeof userTones)) {
    setUserToneDefaults();
    ok = saveTones() && ok;
  }
  return ok;
}

bool CBoardParameters::loadFileNames() {
  // Read into locals so that a half-read pair leaves the members alone. If either name is missing
  // or is not REG_SZ, both are replaced and written; a good pair is kept without a write.
  DWORD downloadType = 0, additionalType = 0;
  std::string download, additional;
  const bool read = readStringParameter(keyName, kDownloadFileValue, &downloadType, &download) == 1 &&
                    readStringParameter(keyName, kAdditionalFileValue, &additionalType, &additional) == 1;
  if (read && downloadType == REG_SZ && additionalType == REG_SZ) {
    downloadFile = download;
    additionalFile = additional;
    return true;
  }
  setSystemDefaults();
  bool ok = writeString(kDownloadFileValue, downloadFile);
  return writeString(kAdditionalFileValue, additionalFile) && ok;
}

// PAGE_DEFAULTS has no case here or in save: it selects fields for setDefaults, and those fields
// live in GENERAL_PARAMS.
int CBoardParameters::load(int group) {
  switch (group) {
    case PAGE_BOARD:
      return loadHardwareAndMisc();
    case PAGE_CPM:
    case PAGE_PARAMS:
      return loadGeneral();
    case PAGE_SYSTEM: {
      // Kept in a variable so that the hardware is loaded even when the file names could not be
      // written.
      const bool ok = loadFileNames();
      return loadHardwareAndMisc() && ok;
    }
    case PAGE_TONE:
      return loadTones();
    default:
      return 1;
  }
}

// ---- saving --------------------------------------------------------------------

int CBoardParameters::saveBoardPage() {
  bool ok = true;
  if (!writeBinary(kHardwareValue, &hardware, sizeof hardware)) {
    // The message comes up before MISC_PARAMS is written, and that write is still tried
    // afterwards.
    MessageBoxA(nullptr, " saveBoardPage() failed", nullptr, MB_OK);
    ok = false;
  }
  return writeBinary(kMiscValue, &misc, sizeof misc) && ok;
}

bool CBoardParameters::saveTones() {
  const bool ok = writeBinary(kCpmToneValue, &cpmTones, sizeof cpmTones);
  return writeBinary(kUserToneValue, &userTones, sizeof userTones) && ok;
}

// Setting the PAGE_SYSTEM defaults changes the hardware head as well as the names.
// save(PAGE_SYSTEM) writes the names alone, while this call stores all of it.
int CBoardParameters::writeFilesAndHardware() {
  bool ok = writeString(kDownloadFileValue, downloadFile);
  ok = writeString(kAdditionalFileValue, additionalFile) && ok;
  return writeBinary(kHardwareValue, &hardware, sizeof hardware) && ok;
}

int CBoardParameters::save(int group) {
  switch (group) {
    case PAGE_BOARD:
      return saveBoardPage();
    case PAGE_CPM:
      return writeBinary(kGeneralValue, &general, sizeof general);
    case PAGE_PARAMS: {
      const bool ok = writeBinary(kGeneralValue, &general, sizeof general);
      return saveBoardPage() && ok;
    }
    case PAGE_SYSTEM: {
      const bool ok = writeString(kDownloadFileValue, downloadFile);
      return writeString(kAdditionalFileValue, additionalFile) && ok;
    }
    case PAGE_TONE:
      return saveTones();
    default:
      return 1;
  }
}

// ---- defaults ------------------------------------------------------------------

void CBoardParameters::setHardwareDefaults() {
  hardware.setHeadDefaults();
  // 0xA0 is 0x80 with 0x20, which the Board page shows as an MVIP board that is not a slave.
  for (size_t i = 0; i < kBoardSlots; ++i) hardware.setSlot(i, 0xA0, 0);
}

void CBoardParameters::setMiscDefaults() {
  // Only the fields named here change; others, such as silence_duration, keep what the image
  // already holds.
  misc.set(voice_min_1, 80);
  misc.set(voice_min_2, 80);
  misc.set(answering_machine_duration, 640);
  misc.set(base_threshold, 70);
  misc.set(max_activity_value, 200);
  misc.set(hardware_flag, 1);
}

void CBoardParameters::setSystemDefaults() {
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, sizeof windows);
  const int family = getWindowsVersion();
  const char* format =
      family == kWindows95 || family == kWindows98 ? "%s\\System\\zrpci.out" : "%s\\System32\\Drivers\\Etc\\zrpci.out";
  // The 64 extra bytes leave room for the longer suffix after a full-length Windows directory.
  // With C:\Windows on the NT family the result is C:\Windows\System32\Drivers\Etc\zrpci.out.
  char path[MAX_PATH + 64];
  std::snprintf(path, sizeof path, format, windows);
  // Both names point to the same firmware file by default.
  downloadFile = additionalFile = path;
  fileType = REG_SZ;
}

void CBoardParameters::setToneDefaults() {
  cpmTones = cpmToneDefaults();
  setUserToneDefaults();
}

void CBoardParameters::setUserToneDefaults() {
  for (size_t r = 0; r < kUserToneRecords; ++r) userTones.tone[r] = userToneDefault(int(r));
}

// Works on the images alone and cannot fail, hence the constant 1. Each group resets just its own
// fields, so edits made on other pages survive.
int CBoardParameters::setDefaults(int group) {
  GeneralParams& g = general;
  const GeneralParams d = generalDefaults();
  switch (group) {
    case PAGE_BOARD:
      setHardwareDefaults();
      setMiscDefaults();
      break;
    case PAGE_CPM:
      for (GeneralDword f : {dial_wait, max_sig_time, max_sil_time, min_rings_no_answer, cpm_start_delay, cpm_play,
                             cpm_default, ignore_chars})
        g[f] = d[f];
      // Set to zero outright instead of being copied from the general defaults.
      g[moni_busy] = g[moni_busy_trunk] = g[moni_dial] = 0;
      // These fields belong to the misc image, which save(PAGE_CPM) does not write; saveMisc or a
      // save of the board group stores them.
      misc.set(voice_min_1, 80);
      misc.set(voice_min_2, 80);
      misc.set(silence_duration, 800);
      misc.set(answering_machine_duration, 640);
      break;
    case PAGE_DEFAULTS:
      for (GeneralDword f : {dtmf_on_time, dtmf_off_time, loop_deglitch, dtmf_digit_time, act_min, ring_on_time,
                             ring_off_time, loop_delay, loop_reversal, ring_trigger})
        g[f] = d[f];
      break;
    case PAGE_PARAMS:
      for (GeneralDword f :
           {pulse_off, signal_format, volume, echo_cancel, gain, pulse_on, act_thresh_hi, act_thresh_lo})
        g[f] = d[f];
      misc.set(base_threshold, 70);
      misc.set(max_activity_value, 200);
      break;
    case PAGE_SYSTEM:
      setSystemDefaults();
      // Resets the head only, so the slot flags, the MVIP slave choice among them, are left to the
      // board group.
      hardware.setHeadDefaults();
      break;
    case PAGE_TONE:
      setToneDefaults();
      break;
    default:
      break;
  }
  return 1;
}

}  // namespace kl::applet::pci
