/*
 * Puts into words why a WAVE file was refused for playing. The overload taking a path opens the
 * file and passes it to the one taking a handle, which reads the header through a callback that
 * works relative to `start` and then checks it against the coding format. The check code picks the
 * wording, and a code without wording gives empty text.
 */
#include "wave_refusal.h"

#include "kldsp/kldsp_wave.h"
#include "win32/fileapi.h"
#include "win32/winbase.h"

namespace kldsp {
namespace {

const char* tagName(uint16_t tag) {
  switch (tag) {
    case KLDSP_WAVE_TAG_PCM:
      return "PCM";
    case KLDSP_WAVE_TAG_ALAW:
      return "A-law";
    case KLDSP_WAVE_TAG_MULAW:
      return "mu-law";
    case KLDSP_WAVE_TAG_GSM:
      return "GSM 6.10";
    default:
      return "unknown";
  }
}

std::string n(unsigned value) { return std::to_string(value); }

// KLDSP_WAVE_OK has no case, so it reaches the default and gives the empty string that the caller
// takes as nothing to name.
std::string describe(KLDSP_WAVE_CHECK check, const KLDSP_WAVE_HEADER& h) {
  switch (check) {
    case KLDSP_WAVE_NOT_WAVE:
      return "a RIFF file that is not WAVE";
    case KLDSP_WAVE_NO_FORMAT:
      return "no usable fmt chunk before the data chunk";
    case KLDSP_WAVE_NO_DATA:
      return "no data chunk";
    case KLDSP_WAVE_PAST_END:
      return "a chunk before the data chunk runs past the end of the file";
    case KLDSP_WAVE_BAD_CHUNK:
      return "a chunk without a name before the data chunk (a corrupt header)";
    case KLDSP_WAVE_BAD_SUBFORMAT:
      return "an extensible format whose subformat is not a WAVE format tag";
    case KLDSP_WAVE_BAD_TAG:
      return "format tag " + n(h.formatTag) + " (" + tagName(h.formatTag) + ")";
    case KLDSP_WAVE_BAD_RATE:
      return n(h.samplesPerSec) + " samples per second (8000 are played)";
    case KLDSP_WAVE_BAD_CHANNELS:
      return n(h.channels) + " channels (one is played)";
    // The width quoted as playable depends on the tag: PCM at 8 bits reads "8 bits per sample of
    // PCM (16 are played)".
    case KLDSP_WAVE_BAD_BITS:
      return n(h.bitsPerSample) + " bits per sample of " + tagName(h.formatTag) + " (" +
             n(h.formatTag == KLDSP_WAVE_TAG_PCM ? 16 : 8) + " are played)";
    case KLDSP_WAVE_BAD_BLOCK:
      return "block align " + n(h.blockAlign);
    default:
      return {};
  }
}

}  // namespace

std::string waveRefusalText(HANDLE file, uint32_t start, uint16_t vformat) {
  LONG high = 0;
  const DWORD kept = SetFilePointer(file, 0, &high, FILE_CURRENT);
  auto read = [&](uint64_t offset, void* buffer, uint32_t length) -> long {
    // The sum is 64 bits wide, so it cannot wrap: start 0xFFFFFFF0 plus offset 0x20 is
    // 0x100000010, passed on as high 1 and low 0x10.
    const uint64_t at = start + offset;
    LONG atHigh = LONG(at >> 32);
    // 0xFFFFFFFF is also a valid low half of a position, so only a last error set after this reset
    // marks a failed seek.
    SetLastError(0);
    if (SetFilePointer(file, LONG(uint32_t(at)), &atHigh, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != 0) {
      return -1;
    }
    DWORD got = 0;
    return ReadFile(file, buffer, length, &got, nullptr) ? long(got) : -1;
  };
  const DWORD previousError = GetLastError();
  KLDSP_WAVE_HEADER header;
  KLDSP_WAVE_CHECK check = KldspWave_ReadHeader(read, &header);
  // `high` still holds the upper half of the caller's position, because the reader seeks with its
  // own `atHigh`.
  SetFilePointer(file, LONG(kept), &high, FILE_BEGIN);
  SetLastError(previousError);
  if (check == KLDSP_WAVE_OK) {
    if (!KldspWave_IsWaveFormat(vformat)) {
      // The driver's default format refused it: name the file's form.
      return std::string(tagName(header.formatTag)) + " audio, " + n(header.samplesPerSec) + " samples per second, " +
             n(header.channels) + " channel(s), " + n(header.bitsPerSample) +
             " bits per sample, refused by the default coding format";
    }
    uint16_t plays = 0;
    check = KldspWave_Check(vformat, header, &plays);
  }
  std::string text = describe(check, header);
  if (!text.empty()) {
    text += KldspWave_IsWaveFormat(vformat) ? ", refused by coding format " + n(vformat)
                                            : std::string(", refused by the default coding format");
  }
  return text;
}

std::string waveRefusalText(const char16_t* path, uint32_t start, uint16_t vformat) {
  HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that cannot be opened gives the same empty text as one with nothing to name.
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text = waveRefusalText(file, start, vformat);
  CloseHandle(file);
  return text;
}

}  // namespace kldsp
