// KLGetLastErrorA and KLGetLastErrorW: the calling thread's last error and its text.
#include <cstring>
#include <string>

#include "kldspdll/kldspdll.h"
#include "status_table.h"
#include "system_text.h"
#include "win32/stringapi.h"
#include "win32/winbase.h"

namespace {

// The library's own table goes first. A code with the customer bit that is missing there gets a
// fixed text and is not looked up as a system error.
std::string lastErrorText(uint32_t error) {
  if (const char* text = kldsp::statusText(error)) return text;
  if (error & KL_STATUS_CUSTOMER_BIT) return "Undescribed driver error";
  std::string text = kldsp::systemMessageText(error, 256);
  return text.empty() ? "Unknown system error" : text;
}

}  // namespace

extern "C" uint32_t KLGetLastErrorA(uint32_t* code, uint16_t* length, char* buffer) {
  // Read before any other call can replace the thread's last error.
  const uint32_t error = GetLastError();
  if (code) *code = error;
  if (!length || *length == 0 || !buffer) {
    SetLastError(KL_RET_INVALID_PARAM);
    return KL_RET_INVALID_PARAM;
  }
  const std::string text = lastErrorText(error);
  // Leaves room for the terminator: a length of 16 copies at most 15 characters. The zero check
  // above keeps the subtraction from wrapping.
  const size_t copied = std::min<size_t>(text.size(), *length - 1u);
  std::memcpy(buffer, text.data(), copied);
  buffer[copied] = '\0';
  *length = static_cast<uint16_t>(copied);
  return 0;
}

extern "C" uint32_t KLGetLastErrorW(uint32_t* code, uint16_t* length, char16_t* buffer) {
  if (!length || *length == 0 || !buffer) {
    if (code) *code = GetLastError();
    SetLastError(KL_RET_INVALID_PARAM);
    return KL_RET_INVALID_PARAM;
  }
  char text[256];
  uint16_t textLength = sizeof text;
  const uint32_t status = KLGetLastErrorA(code, &textLength, text);
  if (status != 0) return status;
  // The -1 makes the count include the terminator, so the length returned is in bytes with it:
  // "OK" gives 6 here, but 2 from KLGetLastErrorA.
  const int written = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, reinterpret_cast<LPWSTR>(buffer), *length);
  if (written <= 0) {
    SetLastError(KL_RET_INVALID_PARAM);
    return KL_RET_INVALID_PARAM;
  }
  *length = static_cast<uint16_t>(written * 2);
  return 0;
}
