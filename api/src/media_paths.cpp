/*
 * Turns a caller's file name into the full UTF-16 path that goes into a driver request. A name is
 * checked for length, brought to the ANSI code page, resolved there with the platform's file
 * calls, and converted to UTF-16 last, where the length is checked again. Reading accepts only a
 * file that opens, while writing just builds a path. The lookups and conversions put the thread's
 * last error back, so that it changes only when resolveMediaName refuses a name.
 */
#include "media_paths.h"

#include <cstring>
#include <vector>

#include "kldspdll/klstatus.h"
#include "win32/fileapi.h"
#include "win32/stringapi.h"
#include "win32/winbase.h"

namespace kldsp {
namespace {

// The platform's full path of a name; empty when it has none.
std::string fullPath(const std::string& name) {
  std::vector<char> buffer(4096);
  const DWORD n = GetFullPathNameA(name.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  // A buffer that is too small makes the call return the size it needs, so a count at or above the
  // buffer's size means no path was written.
  if (n == 0 || n >= buffer.size()) return {};
  return std::string(buffer.data(), n);
}

// Reading treats kUnset and kTooLong alike; writing must tell them apart, because only kUnset lets
// a record go to the name's own full path.
enum class VoiceDirectory { kUnset, kSet, kTooLong };

// The "KLVOX" directory. A value too long for a path of the request is no
// directory to use, and no reason to put a record elsewhere.
VoiceDirectory voiceDirectory(std::string* directory) {
  char value[KLDSP_FILENAME_CHARS];
  const DWORD n = GetEnvironmentVariableA("KLVOX", value, sizeof value);
  // A value that is set but empty also has length 0 and so counts as unset.
  if (n == 0) return VoiceDirectory::kUnset;
  if (n >= sizeof value) return VoiceDirectory::kTooLong;
  directory->assign(value, n);
  return VoiceDirectory::kSet;
}

// Both "/vox" and "/vox/" with "a.wav" give "/vox/a.wav".
std::string inDirectory(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// A regular file that opens for reading, shared with other readers. Devices
// and pipes are not opened: a pipe's open would wait for its writer.
bool opensForReading(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return false;
  }
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// The name's own path wins: a file in the current directory hides one of the same name in "KLVOX".
std::string resolveForReading(const std::string& name) {
  std::string full = fullPath(name);
  if (!full.empty() && opensForReading(full)) return full;
  std::string directory;
  if (voiceDirectory(&directory) != VoiceDirectory::kSet) return {};
  std::string inVoice = fullPath(inDirectory(directory, name));
  if (!inVoice.empty() && opensForReading(inVoice)) return inVoice;
  return {};
}

std::string resolveForWriting(const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  std::string directory;
  switch (voiceDirectory(&directory)) {
    case VoiceDirectory::kSet:
      return fullPath(inDirectory(directory, name));
    case VoiceDirectory::kTooLong:
      return {};
    case VoiceDirectory::kUnset:
      break;
  }
  return fullPath(name);
}

// Reads no more than `limit` characters, so an unterminated name is not followed further.
size_t boundedLength(const char16_t* text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n]) ++n;
  return n;
}

uint32_t refuse(uint32_t status) {
  SetLastError(status);
  return status;
}

uint32_t resolveInto(const std::string& ansi, MediaPathUse use, char16_t (&field)[KLDSP_FILENAME_CHARS]) {
  std::u16string resolved;
  // On failure `field` is left untouched. On success the clearing supplies the terminator, since
  // the path is at least one character shorter than the field.
  if (const uint32_t status = resolveMediaPath(ansi, use, &resolved)) return refuse(status);
  std::memset(field, 0, sizeof field);
  std::memcpy(field, resolved.data(), resolved.size() * sizeof(char16_t));
  return 0;
}

}  // namespace

uint32_t resolveMediaPath(const std::string& name, MediaPathUse use, std::u16string* resolved) {
  if (name.empty()) return KL_RET_INVALID_FILENAME;
  // Failed probes are normal here, as when a file is found only in "KLVOX", and must not leave
  // their error behind after a success.
  const DWORD previousError = GetLastError();
  const std::string path = use == MediaPathUse::kRead ? resolveForReading(name) : resolveForWriting(name);
  SetLastError(previousError);
  if (path.empty()) return KL_RET_INVALID_FILENAME;
  if (!wideFromAnsi(path, resolved)) return KL_RET_INVALID_PARAM;
  // Measured after conversion because the field counts UTF-16 units, and a character may take
  // several ANSI bytes.
  return resolved->size() <= kMaxMediaPathChars ? 0 : KL_RET_INVALID_FILENAME;
}

bool ansiFromWide(const char16_t* wide, std::string* ansi) {
  if (!*wide) {
    ansi->clear();
    return true;
  }
  const DWORD previousError = GetLastError();
  // The first call measures, the second converts. Length -1 includes the terminator: "a.wav" gives
  // 6, cut to 5 below. The flag makes an unpaired surrogate fail instead of being replaced.
  const int n = WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
  bool ok = n > 0;
  if (ok) {
    ansi->assign(static_cast<size_t>(n), '\0');
    ok = WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, wide, -1, ansi->data(), n, nullptr, nullptr) == n;
    ansi->resize(static_cast<size_t>(n) - 1);  // without the terminator
  }
  SetLastError(previousError);
  return ok;
}

bool wideFromAnsi(const std::string& ansi, std::u16string* wide) {
  // The platform call rejects a length of zero, so empty text needs its own way to succeed.
  if (ansi.empty()) {
    wide->clear();
    return true;
  }
  const DWORD previousError = GetLastError();
  const int length = static_cast<int>(ansi.size());
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), length, nullptr, 0);
  bool ok = n > 0;
  if (ok) {
    wide->assign(static_cast<size_t>(n), u'\0');
    ok = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), length, wide->data(), n) == n;
  }
  SetLastError(previousError);
  return ok;
}

std::string missingFolder(const char16_t* path) {
  std::string ansi;
  if (!path || !ansiFromWide(path, &ansi)) return {};
  const size_t slash = ansi.find_last_of('/');
  // "/rec/day/a.wav" is checked for "/rec/day"; "/a.wav" lies in the root, which is not reported.
  if (slash == std::string::npos || slash == 0) return {};
  const std::string folder = ansi.substr(0, slash);
  const DWORD previousError = GetLastError();
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  SetLastError(previousError);
  return attributes == INVALID_FILE_ATTRIBUTES ? folder : std::string();
}

// One character past the limit is enough to know a name is too long.
bool badMediaName(const char* name) { return !name || strnlen(name, kMaxMediaPathChars + 1) > kMaxMediaPathChars; }

bool badMediaName(const char16_t* name) {
  return !name || boundedLength(name, kMaxMediaPathChars + 1) > kMaxMediaPathChars;
}

uint32_t resolveMediaName(const char* name, MediaPathUse use, char16_t (&field)[KLDSP_FILENAME_CHARS]) {
  if (badMediaName(name)) return refuse(KL_RET_INVALID_PARAM);
  return resolveInto(name, use, field);
}

uint32_t resolveMediaName(const char16_t* name, MediaPathUse use, char16_t (&field)[KLDSP_FILENAME_CHARS]) {
  // Must come first: ansiFromWide reads its text without a null check.
  if (badMediaName(name)) return refuse(KL_RET_INVALID_PARAM);
  std::string ansi;
  if (!ansiFromWide(name, &ansi)) return refuse(KL_RET_INVALID_PARAM);
  return resolveInto(ansi, use, field);
}

}  // namespace kldsp
