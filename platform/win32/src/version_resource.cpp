// File version resources: the VS_FIXEDFILEINFO record a file keeps in its
// version section, read from the file's ELF section headers.
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "errno_map.h"
#include "win32/winbase.h"
#include "win32/winver.h"

namespace {

// Owns a read-only descriptor for its lifetime; copying is deleted because two owners would close
// the same descriptor twice.
class File {
 public:
  explicit File(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool open() const { return fd_ >= 0; }
  // Reads at an absolute offset, so calls do not depend on each other's order. A short read, as at
  // the end of the file, counts as failure.
  bool read(uint64_t at, void* out, size_t length) const {
    return ::pread(fd_, out, length, static_cast<off_t>(at)) == static_cast<ssize_t>(length);
  }

 private:
  int fd_;
};

// The version section's bytes, or nothing with the error to report.
template <typename Header, typename SectionHeader>
std::optional<std::vector<uint8_t>> versionSection(const File& file, DWORD& error) {
  // Stands for every early return below; it is replaced only when the whole table was searched
  // without a match.
  error = ERROR_BAD_FORMAT;
  Header header;
  // The table is read straight into an array of SectionHeader, so the entry size must match
  // exactly, and the name table's index must lie inside the array.
  if (!file.read(0, &header, sizeof header) || header.e_shentsize != sizeof(SectionHeader) ||
      header.e_shstrndx >= header.e_shnum) {
    return std::nullopt;
  }
  std::vector<SectionHeader> sections(header.e_shnum);
  if (!file.read(header.e_shoff, sections.data(), sections.size() * sizeof(SectionHeader))) return std::nullopt;
  const SectionHeader& names = sections[header.e_shstrndx];
  static constexpr char kName[] = KL_VERSION_RESOURCE_SECTION;
  for (const SectionHeader& s : sections) {
    // sizeof kName includes the terminator, so the comparison below matches the full name and not
    // a longer one that begins with it. Names too near the table's end to fit are skipped.
    if (s.sh_name + sizeof kName > names.sh_size) continue;
    char name[sizeof kName];
    if (!file.read(names.sh_offset + s.sh_name, name, sizeof name) || std::memcmp(name, kName, sizeof kName) != 0) {
      continue;
    }
    // A NOBITS section has no bytes in the file. The upper bound also limits the allocation that
    // follows.
    if (s.sh_type == SHT_NOBITS || s.sh_size < sizeof(VS_FIXEDFILEINFO) || s.sh_size > 4096) return std::nullopt;
    std::vector<uint8_t> bytes(s.sh_size);
    if (!file.read(s.sh_offset, bytes.data(), bytes.size())) return std::nullopt;
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, bytes.data(), sizeof info);
    if (info.dwSignature != VS_FFI_SIGNATURE) return std::nullopt;
    return bytes;
  }
  error = ERROR_RESOURCE_TYPE_NOT_FOUND;
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> versionBlock(LPCSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  File file(fileName);
  if (!file.open()) {
    // errno still comes from the open in File's constructor, since nothing in between makes
    // another call that could change it.
    SetLastError(kl::win32::errorFromErrno(errno));
    return std::nullopt;
  }
  unsigned char ident[EI_NIDENT];
  DWORD error = ERROR_BAD_FORMAT;
  std::optional<std::vector<uint8_t>> block;
  // The identification bytes have the same layout in both classes, so they are read first to
  // choose the header types. A file that is not ELF, or has another class, keeps ERROR_BAD_FORMAT.
  if (file.read(0, ident, sizeof ident) && std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
    if (ident[EI_CLASS] == ELFCLASS64) block = versionSection<Elf64_Ehdr, Elf64_Shdr>(file, error);
    if (ident[EI_CLASS] == ELFCLASS32) block = versionSection<Elf32_Ehdr, Elf32_Shdr>(file, error);
  }
  if (!block) SetLastError(error);
  return block;
}

}  // namespace

extern "C" DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  const std::optional<std::vector<uint8_t>> block = versionBlock(fileName);
  // A block holds at least one VS_FIXEDFILEINFO, so a result of 0 can only mean failure.
  return block ? static_cast<DWORD>(block->size()) : 0;
}

extern "C" BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD length, LPVOID data) {
  if (!data || length == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::optional<std::vector<uint8_t>> block = versionBlock(fileName);
  if (!block) return FALSE;
  // A smaller buffer gets the leading bytes and the call still succeeds; a larger one keeps its
  // tail unchanged.
  std::memcpy(data, block->data(), std::min<size_t>(length, block->size()));
  return TRUE;
}

extern "C" BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length) {
  if (!block || !subBlock || !buffer || !length) return FALSE;
  // Answers the root query alone, a single backslash; other sub-blocks return FALSE with the last
  // error untouched.
  if (std::strcmp(subBlock, "\\") != 0) return FALSE;
  VS_FIXEDFILEINFO info;
  // Copied out because the caller's block may have any alignment. It must hold a full record, as
  // no length is passed in. The returned pointer refers into that block and lives as long as it
  // does.
  std::memcpy(&info, block, sizeof info);
  if (info.dwSignature != VS_FFI_SIGNATURE) return FALSE;
  *buffer = const_cast<LPVOID>(block);
  *length = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}
