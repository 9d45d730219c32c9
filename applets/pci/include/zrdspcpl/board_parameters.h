// The registry values of one PCI board, loaded from its driver key with
// defaults written back for whatever is missing, edited in place by the
// pages and written back by groups.
#pragma once

#include <string>

#include "applets/parameter_images.h"
#include "kldsp/kldsp_tone_records.h"
#include "win32/wintypes.h"

namespace kl::applet::pci {

// What load, save and setDefaults act on.
enum StoreGroup : int {
  PAGE_BOARD = 200,     // HARDW_PARAMS, MISC_PARAMS
  PAGE_CPM = 201,       // GENERAL_PARAMS
  PAGE_PARAMS = 203,    // GENERAL_PARAMS, then as PAGE_BOARD
  PAGE_DEFAULTS = 204,  // defaults of the Parameters page only
  PAGE_SYSTEM = 205,    // the firmware file names, then as PAGE_BOARD
  PAGE_TONE = 206,      // CPMTONE_PARAMS, USRTONE_PARAMS
};
// setKey codes.
enum StoreKey : int { KEY_KLDSP = 500, KEY_ZRPCI_BOARD = 501 };

inline constexpr int kMaxPciBoards = 8;

// The fifteen call-progress tones written when CPMTONE_PARAMS is missing.
CPMTONE_PARAMS cpmToneDefaults();

class CBoardParameters {
 public:
  CBoardParameters();

  int board = 0;
  // Set by any failed write, never cleared: whether this store ever failed
  // to write. Each operation's own result tells whether it did.
  int saveFailed = 0;
  char keyName[128] = {};
  GeneralParams general{};
  MiscParams misc{};
  UserTones userTones{};
  HardwareParams hardware{};
  CPMTONE_PARAMS cpmTones{};
  std::string downloadFile;
  std::string additionalFile;
  DWORD fileType = 1;  // REG_SZ

  // KEY_KLDSP: "KLDSP"; KEY_ZRPCI_BOARD: "ZRPCI\ZRPCI<board>".
  void setKey(int code, int boardNumber);
  // The board's key, then its file names, GENERAL_PARAMS, hardware and
  // tones, every missing value written with its defaults. 1 when every
  // write it needed succeeded.
  int open(int boardNumber);

  // Each returns 1 when every registry write of this call succeeded (or
  // none was needed), else 0; an unknown group does nothing and gives 1.
  int load(int group);
  int save(int group);
  int setDefaults(int group);

  // Both file names and HARDW_PARAMS; 1 when all three were written.
  int writeFilesAndHardware();
  // HARDW_PARAMS then MISC_PARAMS; a failed HARDW_PARAMS write is shown.
  int saveBoardPage();

  // MISC_PARAMS alone, its defaults written when it is missing.
  int loadMisc();
  int saveMisc();

  // The board's key exists (a sheet's board-wide writes skip boards that do not).
  bool keyExists() const;

 private:
  bool readBinary(const char* name, void* image, size_t size);
  bool writeBinary(const char* name, const void* image, size_t size);
  bool writeString(const char* name, const std::string& text);
  bool loadHardwareAndMisc();
  bool loadGeneral();
  bool loadTones();
  bool loadFileNames();
  bool saveTones();
  void setHardwareDefaults();
  void setMiscDefaults();
  void setSystemDefaults();
  void setToneDefaults();
  void setUserToneDefaults();
};

}  // namespace kl::applet::pci
