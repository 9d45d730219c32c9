// Board information and serial number.
#include <cstring>

#include "board_api_app.h"
#include "driver_call.h"
#include "internal_exports.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klstatus.h"
#include "text_log.h"

using kldsp::kLogError;
using kldsp::kLogInfo;
using kldsp::LogMessage;
using kldsp::theApp;

namespace {

uint32_t refuse(const char* title, const char* text) {
  LogMessage(kLogError, title, "%s", text);
  SetLastError(KL_RET_INVALID_PARAM);
  return KL_RET_INVALID_PARAM;
}

}  // namespace

extern "C" uint32_t KLGetBoardInfo(int32_t board, KL_BOARD_INFO* info) {
  KL_SYSTEM_INFO system{};
  if (const uint32_t status = KLCheckLink(&system)) return status;
  if (board < 0 || static_cast<uint32_t>(board) >= system.words[3]) {
    return refuse("KLGetBoardInfo", "Invalid Board Number");
  }
  if (!info) return refuse("KLGetBoardInfo", "Pointer is NULL");
  KLDSP_BOARDINFO_REQUEST reply{};
  reply.board = static_cast<uint16_t>(board);
  if (const uint32_t status =
          kldsp::CallBoard(board, IOCTL_KLDSP_L_GET_BOARDINFO, &reply, sizeof reply, "KLGetBoardInfo")) {
    return status;
  }
  std::memset(info, 0, sizeof *info);
  info->words[1] = reply.board;
  info->words[2] = reply.info[0];
  info->words[3] = reply.info[1];
  info->words[4] = reply.info[2];
  info->words[5] = reply.zero1;
  kldsp::CBoardApiApp& app = theApp();
  if (app.busType == kldsp::kBusPci) {
    info->words[6] = static_cast<uint32_t>(app.boards[app.boardSlot[board]].firstChannel);
  } else {
    info->words[6] = reply.info[3] + (info->words[4] != 0 ? 1u : 0u);
  }
  info->words[7] = reply.info[4];
  info->words[10] = reply.zero2;
  uint32_t untouched;
  std::memcpy(&untouched, reply.untouched, 4);
  info->words[11] = untouched;
  info->words[12] = reply.one;

  KLDSP_XBOARDINFO_REQUEST extended{};
  extended.board = static_cast<uint16_t>(board);
  if (const uint32_t status =
          kldsp::CallBoard(board, IOCTL_KLDSP_L_XBOARDINFO, &extended, sizeof extended, "KLGetBoardInfo")) {
    return status;
  }
  info->words[8] = extended.hardware1;
  info->words[9] = extended.hardware2;
  info->words[13] = extended.pciSlot | (uint32_t{extended.pciBus} << 16);
  return 0;
}

extern "C" uint32_t KLGetSerialNumber(int32_t board, uint8_t* buffer, int32_t size) {
  KL_SYSTEM_INFO system{};
  if (const uint32_t status = KLCheckLink(&system)) return status;
  if (board < 0 || static_cast<uint32_t>(board) >= system.words[3]) {
    return refuse("KLGetSerialNumber", "Invalid Board Number");
  }
  if (!buffer) return refuse("KLGetSerialNumber", "Pointer is NULL");
  if (size < 8) return refuse("KLGetSerialNumber", "Buffer Size is less than 8 Bytes");
  KLDSP_SERIAL_REQUEST reply{};
  reply.board = static_cast<uint16_t>(board);
  if (const uint32_t status = kldsp::CallBoard(board, IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER, &reply, sizeof reply,
                                               "KLGetSerialNumber")) {
    return status;
  }
  // The serial number is 8 bytes without a terminator.
  LogMessage(kLogInfo, "GetSerialNumber", "Serial Number %.8s", reinterpret_cast<const char*>(reply.serialNumber));
  std::memcpy(buffer, reply.serialNumber, 8);
  return 0;
}
