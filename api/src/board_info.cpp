// Board and system description: board information, OEM text, serial
// number, driver and firmware versions, bus type.
#include <cstdio>
#include <cstring>

#include "board_api_app.h"
#include "driver_call.h"
#include "internal_exports.h"
#include "kldsp/kldsp.h"
#include "kldspdll/kllink.h"
#include "kldspdll/klstatus.h"
#include "kldspdll/kltones.h"
#include "set_request.h"
#include "text_log.h"

using kldsp::kLogError;
using kldsp::kLogInfo;
using kldsp::logMessage;
using kldsp::theApp;

namespace {

// Logs the reason under the export's title and yields the invalid-parameter status, so a check can
// log and return in one statement.
uint32_t refuse(const char* title, const char* text) {
  logMessage(kLogError, title, "%s", text);
  return kldsp::invalidParam(true);
}

// Whether `board` indexes a board of the system; fills `system`.
uint32_t checkBoard(int32_t board, const char* title, bool& valid) {
  KL_SYSTEM_INFO system{};
  // Cleared before the first check, so each early return leaves it false. Callers test this flag
  // rather than the status to decide whether to go on.
  valid = false;
  if (const uint32_t status = KLCheckLink(&system)) return status;
  // Board numbers start at 0: with two boards, 0 and 1 pass and 2 is refused.
  if (board < 0 || static_cast<uint32_t>(board) >= system.words[3]) return refuse(title, "Invalid Board Number");
  valid = true;
  return 0;
}

// The version words of board 0: VERSION (driver at 0, firmware at 4), or
// VERSIONTYPE.
uint32_t versionWords(uint32_t code, KLDSP_VERSION_REQUEST& reply, const char* title) {
  // Zeroed before the call, so no stale stack bytes go out with the request.
  reply = KLDSP_VERSION_REQUEST{};
  return kldsp::callBoard(0, code, &reply, sizeof reply, title);
}

// The two halves of a version word: 0x0412 splits into 0x04 and 0x12.
int high(uint16_t word) { return word >> 8; }
int low(uint16_t word) { return word & 0xFF; }

// Copies `text` with its terminator when it fits `size` bytes.
bool fits(const char* text, int32_t size) { return size > 0 && std::strlen(text) + 1 <= static_cast<size_t>(size); }

}  // namespace

// Built from two driver requests: the first supplies most of the words, the second words 8, 9 and
// 13. The arguments are checked before either request goes out.
extern "C" uint32_t KLGetBoardInfo(int32_t board, KL_BOARD_INFO* info) {
  bool valid = false;
  if (const uint32_t status = checkBoard(board, "KLGetBoardInfo", valid); !valid) return status;
  if (!info) return refuse("KLGetBoardInfo", "Pointer is NULL");
  KLDSP_BOARDINFO_REQUEST reply{};
  reply.board = static_cast<uint16_t>(board);
  if (const uint32_t status =
          kldsp::callBoard(board, IOCTL_KLDSP_L_GET_BOARDINFO, &reply, sizeof reply, "KLGetBoardInfo")) {
    return status;
  }
  // Cleared only after the first request succeeded, so an earlier error leaves the caller's
  // structure as it was. Words not assigned below, such as word 0, stay 0.
  std::memset(info, 0, sizeof *info);
  info->words[1] = reply.board;
  info->words[2] = reply.info[0];
  info->words[3] = reply.info[1];
  info->words[4] = reply.info[2];
  info->words[5] = reply.zero1;
  kldsp::CBoardApiApp& app = theApp();
  // On PCI the first channel comes from the library's own global numbering, not from the reply.
  // The lookup goes through boardSlot because a board's index and its device slot differ once a
  // slot before it failed to open.
  if (app.busType == kldsp::kBusPci) {
    info->words[6] = static_cast<uint32_t>(app.boards[app.boardSlot[board]].firstChannel);
  } else {
    // Other bus types use the reply's number, raised by one when word 4 is nonzero: 8 becomes 9,
    // but stays 8 when word 4 is 0. Word 4 must therefore be filled before this line.
    info->words[6] = reply.info[3] + (info->words[4] != 0 ? 1u : 0u);
  }
  info->words[7] = reply.info[4];
  info->words[10] = reply.zero2;
  uint32_t untouched;
  std::memcpy(&untouched, reply.untouched, 4);
  info->words[11] = untouched;
  info->words[12] = reply.one;

  // If this second request fails, its status is returned although the words above are already
  // filled in. A caller must go by the status, not by the contents.
  KLDSP_XBOARDINFO_REQUEST extended{};
  extended.board = static_cast<uint16_t>(board);
  if (const uint32_t status =
          kldsp::callBoard(board, IOCTL_KLDSP_L_XBOARDINFO, &extended, sizeof extended, "KLGetBoardInfo")) {
    return status;
  }
  info->words[8] = extended.hardware1;
  info->words[9] = extended.hardware2;
  // Slot in the low half, bus in the high half: slot 5 on bus 2 gives 0x00020005. The bus is
  // widened to unsigned 32 bits first so that the shift cannot run into a sign bit.
  info->words[13] = extended.pciSlot | (uint32_t{extended.pciBus} << 16);
  return 0;
}

extern "C" uint32_t KLGetSerialNumber(int32_t board, uint8_t* buffer, int32_t size) {
  bool valid = false;
  if (const uint32_t status = checkBoard(board, "KLGetSerialNumber", valid); !valid) return status;
  if (!buffer) return refuse("KLGetSerialNumber", "Pointer is NULL");
  // Eight is the minimum, not the exact size: a larger buffer is accepted, and its bytes from the
  // ninth on are left alone.
  if (size < 8) return refuse("KLGetSerialNumber", "Buffer Size is less than 8 Bytes");
  KLDSP_SERIAL_REQUEST reply{};
  reply.board = static_cast<uint16_t>(board);
  if (const uint32_t status =
          kldsp::callBoard(board, IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER, &reply, sizeof reply, "KLGetSerialNumber")) {
    return status;
  }
  // The serial number is 8 bytes without a terminator.
  logMessage(kLogInfo, "GetSerialNumber", "Serial Number %.8s", reinterpret_cast<const char*>(reply.serialNumber));
  std::memcpy(buffer, reply.serialNumber, 8);
  return 0;
}

// The text is copied only up to its terminator, so the rest of the caller's field keeps its old
// contents.
extern "C" uint32_t KLGetOEMInfo(int32_t board, KL_OEM_INFO* info) {
  bool valid = false;
  if (const uint32_t status = checkBoard(board, "KLGetOemInfo", valid); !valid) return status;
  if (!info) return refuse("KLGetOemInfo", "Pointer is NULL");
  KLDSP_OEM_REQUEST reply{};
  reply.board = static_cast<uint16_t>(board);
  if (const uint32_t status = kldsp::callBoard(board, IOCTL_KLDSP_L_OEM, &reply, sizeof reply, "KLGetOemInfo")) {
    return status;
  }
  // A text that fills the whole field is cut by one byte for its terminator.
  const size_t length = strnlen(reply.text, sizeof info->text - 1);
  std::memcpy(info->text, reply.text, length);
  info->text[length] = '\0';
  return 0;
}

// Each output pointer is optional and skipped when null. When the request fails, none of them is
// written.
extern "C" uint32_t KLGetVersion(uint16_t* driver, uint16_t* firmware, uint16_t* reserved) {
  KLDSP_VERSION_REQUEST reply;
  if (const uint32_t status = versionWords(IOCTL_KLDSP_L_VERSION, reply, "KLGetVersion")) return status;
  if (driver) *driver = reply.word[0];
  if (firmware) *firmware = reply.word[2];
  if (reserved) *reserved = 0;
  return 0;
}

// Combines two replies into one text each for driver and firmware. The size argument is the limit
// applied to both texts.
extern "C" uint32_t KLGetVersionEx(char* driverText, int32_t size, char* firmwareText, int32_t) {
  if (!driverText || !firmwareText) return KL_RET_INVALID_PARAM;
  KLDSP_VERSION_REQUEST version;
  KLDSP_VERSION_REQUEST type;
  uint32_t status = versionWords(IOCTL_KLDSP_L_VERSION, version, "KLGetVersionEx");
  // Sent only when the first request succeeded, so the status returned is that of the first
  // failure.
  if (status == 0) status = versionWords(IOCTL_KLDSP_L_VERSIONTYPE, type, "KLGetVersionEx");
  if (status != 0) {
    static constexpr char kUnknown[] = "UnKnown";
    // A failed query still leaves readable text when the 8 bytes, terminator included, fit. The
    // failure status is returned either way.
    if (fits(kUnknown, size)) {
      std::memcpy(driverText, kUnknown, sizeof kUnknown);
      std::memcpy(firmwareText, kUnknown, sizeof kUnknown);
    }
    return status;
  }
  const uint16_t v0 = version.word[0];
  const uint16_t v4 = version.word[2];
  const uint16_t t0 = type.word[0];
  const uint16_t t4 = type.word[2];
  // A version type whose high byte is 1..15 is written without its dot.
  const bool joined = high(t0) != 0 && high(t0) < 0x10;
  char driver[32];
  char firmware[32];
  // Version 0x0412 with type 0x0203 gives 4.120203, because the type's high byte is 2. With type
  // 0x4142 it gives 4.12.41.42.
  std::snprintf(driver, sizeof driver, joined ? "%X.%02X%02X%02X" : "%X.%02X.%02X.%02X", high(v0), low(v0), high(t0),
                low(t0));
  // The firmware text keeps its dots whatever the type's high byte is.
  std::snprintf(firmware, sizeof firmware, "%X.%02X.%02X.%02X", high(v4), low(v4), high(t4), low(t4));
  // Both texts are measured before either is copied, so a refusal leaves both buffers unchanged.
  // The longest possible text, FF.FF.FF.FF, needs 12 bytes.
  if (!fits(driver, size) || !fits(firmware, size)) return KL_RET_NO_MEM;
  std::strcpy(driverText, driver);
  std::strcpy(firmwareText, firmware);
  return 0;
}

extern "C" uint32_t KLGetBusType(int32_t* busType) {
  if (busType) *busType = theApp().busType;
  return 0;
}

extern "C" uint32_t KLGetMuxmatrix(void*) { return 0; }
