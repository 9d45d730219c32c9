// The library's own version: the version resource of its file.
#include <vector>

#include "kldspdll/kltones.h"
#include "win32/winbase.h"
#include "win32/winver.h"

KL_DECLARE_VERSION_RESOURCE(KLDSPDLL_VERSION_MAJOR, KLDSPDLL_VERSION_MINOR, KLDSPDLL_VERSION_BUILD, 0)

namespace {

// What a library file without version information reports.
constexpr uint32_t kUnversioned = 0x10007;

}  // namespace

// Returns the major version in the high word and the minor in the low word, so 5.2 gives
// 0x00050002.
extern "C" uint32_t KLGetDLLVersion(void) {
  HMODULE self = GetModuleHandleA("KLDSPDLL.DLL");
  char path[4096];
  const DWORD length = self ? GetModuleFileNameA(self, path, sizeof path) : 0;
  // A path that does not fit is cut and reported with the full buffer size, so that length counts
  // as failure too.
  if (length == 0 || length >= sizeof path) return kUnversioned;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return kUnversioned;
  std::vector<uint8_t> block(size);
  if (!GetFileVersionInfoA(path, handle, size, block.data())) return kUnversioned;
  LPVOID fixed = nullptr;
  UINT fixedLength = 0;
  // The result points into block, which must therefore outlive the read below.
  if (!VerQueryValueA(block.data(), "\\", &fixed, &fixedLength) || fixedLength < sizeof(VS_FIXEDFILEINFO)) {
    return kUnversioned;
  }
  return static_cast<const VS_FIXEDFILEINFO*>(fixed)->dwFileVersionMS;
}
