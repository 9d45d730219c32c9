// Link control: the size of the system.
#include <cstring>

#include "board_api_app.h"
#include "driver_call.h"
#include "internal_exports.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klstatus.h"

using kldsp::theApp;

extern "C" uint32_t KLCheckLink(KL_SYSTEM_INFO* info) {
  if (!info) return KL_RET_INVALID_PARAM;
  kldsp::CBoardApiApp& app = theApp();
  if (app.busType == kldsp::kBusPci) {
    *info = app.systemInfo;
    return 0;
  }
  KLDSP_CHECK_REQUEST check{};
  const uint32_t status = kldsp::CallDriver(0, IOCTL_KLDSP_L_CHECK, &check, sizeof check, "KLCheckLink");
  if (status != 0) return status;
  std::memset(info, 0, sizeof *info);
  info->words[1] = check.lineTime;
  info->words[2] = check.extraChannels;
  info->words[3] = check.boardChannels;
  info->words[4] = check.channels;
  info->words[5] = check.one;
  info->words[6] = check.firstOwnSlot;
  info->words[7] = check.firstBoardRecord;
  info->words[8] = check.busRecords;
  info->words[9] = check.boardMode;
  info->words[10] = check.confGroups;
  info->words[11] = check.totalSlots;
  return 0;
}
