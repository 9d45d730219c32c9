// Firmware file reader.
#include <cstring>

#include "klcore/kl_coff.h"

namespace {

constexpr USHORT kSkipFlags = 0x13;
constexpr USHORT kLoadFlags = 0x60;

// Assembled byte by byte, so neither alignment nor the host's byte order matters: 0x34, 0x12 reads
// as 0x1234.
USHORT U16(const UCHAR* at) { return USHORT(at[0] | at[1] << 8); }
ULONG U32(const UCHAR* at) { return ULONG(U16(at)) | ULONG(U16(at + 2)) << 16; }

BOOLEAN Fail(KL_COFF_PROBLEM* out, KL_COFF_PROBLEM problem) {
  if (out) *out = problem;
  return FALSE;
}

}  // namespace

PCWSTR KlCoff_ProblemText(KL_COFF_PROBLEM problem) {
  switch (problem) {
    case KL_COFF_NO_PROBLEM:
      return u"it loads";
    case KL_COFF_NOT_OPENED:
      return u"it does not open";
    case KL_COFF_SHORT_HEADER:
      return u"it ends within its headers";
    case KL_COFF_NOT_EXECUTABLE:
      return u"it is not a TI COFF executable";
    case KL_COFF_SHORT_SECTION:
      return u"it ends within a section";
    case KL_COFF_REFUSED:
      return u"the DSP did not take a section";
  }
  return u"";
}

BOOLEAN KlCoff_Read(HANDLE file, ULONG offset, PVOID buffer, ULONG length) {
  IO_STATUS_BLOCK iosb = {};
  LARGE_INTEGER position;
  position.QuadPart = offset;
  NTSTATUS status = ZwReadFile(file, NULL, NULL, NULL, &iosb, buffer, length, &position, NULL);
  // A read that succeeds with fewer bytes counts as a failure, so callers need not handle partly
  // filled buffers.
  return NT_SUCCESS(status) && iosb.Information == length;
}

BOOLEAN KlCoff_Open(HANDLE file, PKL_COFF_FILE coff, KL_COFF_PROBLEM* problem) {
  UCHAR header[KL_COFF_FILE_HEADER];
  UCHAR optional[KL_COFF_OPTIONAL_HEADER];
  if (!KlCoff_Read(file, 0, header, sizeof header)) return Fail(problem, KL_COFF_SHORT_HEADER);
  // The size field is checked before the optional header is read into its fixed buffer; coff is
  // filled only after both headers pass.
  if (U16(header + 16) != KL_COFF_OPTIONAL_HEADER || !(U16(header + 18) & KL_COFF_EXECUTABLE))
    return Fail(problem, KL_COFF_NOT_EXECUTABLE);
  if (!KlCoff_Read(file, KL_COFF_FILE_HEADER, optional, sizeof optional)) return Fail(problem, KL_COFF_SHORT_HEADER);
  if (U16(optional) != KL_COFF_OPTIONAL_MAGIC) return Fail(problem, KL_COFF_NOT_EXECUTABLE);
  // The handle is stored as it is, so it has to stay open while sections are read.
  coff->file = file;
  coff->sections = U16(header + 2);
  coff->entry = U32(optional + 16);
  return TRUE;
}

BOOLEAN KlCoff_ReadSection(const KL_COFF_FILE* coff, ULONG index, PKL_COFF_SECTION section) {
  UCHAR raw[KL_COFF_SECTION_HEADER];
  // Section headers lie back to back after the two leading headers. The index is not compared with
  // coff->sections, so that bound is up to the caller.
  const ULONG at = KL_COFF_FILE_HEADER + KL_COFF_OPTIONAL_HEADER + index * KL_COFF_SECTION_HEADER;
  if (!KlCoff_Read(coff->file, at, raw, sizeof raw)) return FALSE;
  std::memcpy(section->name, raw, 8);
  // A name can use its full 8 bytes without a terminator.
  section->name[8] = 0;
  section->physicalAddress = U32(raw + 8);
  section->address = U32(raw + 12);
  section->words = U32(raw + 16);
  section->dataOffset = U32(raw + 20);
  section->flags = U16(raw + 36);
  section->page = raw[39];
  return TRUE;
}

BOOLEAN KlCoff_IsLoadable(const KL_COFF_SECTION* section) {
  // A skip bit outweighs a load bit.
  return section->words != 0 && (section->flags & kSkipFlags) == 0 && (section->flags & kLoadFlags) != 0;
}

BOOLEAN KlCoff_IsVectorSection(const KL_COFF_SECTION* section) { return std::strncmp(section->name, "vec", 3) == 0; }

// Passes the loadable sections through one buffer, which must hold pieceWords words; pieceWords
// must not be 0, or the piece loop would not advance. Pieces already forwarded are not undone when
// a later one fails.
BOOLEAN KlCoff_ForwardSections(const KL_COFF_FILE* coff, PUSHORT buffer, ULONG pieceWords, PULONG vectorAddress,
                               KL_COFF_PIECE_ROUTINE forward, PVOID context, KL_COFF_PROBLEM* problem) {
  for (ULONG s = 0; s < coff->sections; ++s) {
    KL_COFF_SECTION section;
    if (!KlCoff_ReadSection(coff, s, &section)) return Fail(problem, KL_COFF_SHORT_SECTION);
    // Noted before the load test, so a vector section that is not loaded counts too. The last
    // match wins, and without one the caller's value remains.
    if (KlCoff_IsVectorSection(&section)) *vectorAddress = section.physicalAddress;
    if (!KlCoff_IsLoadable(&section)) continue;
    for (ULONG done = 0; done < section.words; done += pieceWords) {
      const ULONG left = section.words - done;
      const ULONG count = left < pieceWords ? left : pieceWords;
      // File offsets count bytes and section addresses words: after 256 words the file position is
      // 512 further on, the address 256.
      if (!KlCoff_Read(coff->file, section.dataOffset + done * sizeof(USHORT), buffer, count * sizeof(USHORT)))
        return Fail(problem, KL_COFF_SHORT_SECTION);
      // The last argument marks a section's final piece: 600 words in pieces of 256 go as 256, 256
      // and 88, with TRUE for the 88.
      if (!forward(context, &section, buffer, count, section.address + done, count == left))
        return Fail(problem, KL_COFF_REFUSED);
    }
  }
  return TRUE;
}
