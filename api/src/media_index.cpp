// Index plays: a list of pieces (offset and length) played in list order,
// from one named file, from files of their own, or through file handles of
// the caller.
#include <cstring>
#include <string>

#include "board_api_app.h"
#include "driver_call.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klmedia.h"
#include "media_paths.h"
#include "media_request.h"
#include "text_log.h"

using kldsp::MediaPathUse;

namespace {

// Entries of a list up to and with its terminator, or 0 when the list is
// absent or has no terminator among its first KL_INDEX_LIST_MAX entries.
template <typename Entry>
uint32_t listCount(const Entry* list) {
  // The terminator is counted, so a list holding nothing else gives 1 and 0 is left to mean a
  // refused list. Offsets 0, 800, KL_INDEX_LIST_END give 3.
  if (!list) return 0;
  // The bound keeps the scan from running on through memory when the caller forgot the terminator;
  // one in the last permitted entry is still found.
  for (uint32_t i = 0; i < KL_INDEX_LIST_MAX; ++i) {
    if (list[i].PhraseOffset == KL_INDEX_LIST_END) return i + 1;
  }
  return 0;
}

// Success and ERROR_IO_PENDING pass silently, the latter because the play has started and has not
// failed.
void logFailure(uint32_t result, const char* title, const char* text) {
  if (result != 0 && result != ERROR_IO_PENDING) kldsp::logMessage(kldsp::kLogError, title, "%s", text);
}

// PLAY_INDEX and PLAY_INDEXHANDLE: the 620-byte header, then one 12-byte
// entry per list entry.
uint32_t sendIndexList(int32_t channel, const char16_t* resolvedName, const KL_FINDEX_TABLE* list, uint32_t count,
                       KL_IO_CONTROL* io) {
  // The product is taken in 64 bits so that it cannot wrap before MediaBlock checks the total
  // against 32 bits. A list of 3 entries needs 620 + 3 * 12 = 656 bytes. The block comes zeroed,
  // so fields not set below are sent as zero.
  kldsp::MediaBlock block(KLDSP_INDEX_HEADER, uint64_t{count} * sizeof(KLDSP_INDEX_ENTRY));
  if (!block) return kldsp::refuseMedia(block.failure());
  auto* request = block.as<KLDSP_INDEX_REQUEST>();
  request->channel = kldsp::theApp().channelWord(channel);
  request->vformat = kldsp::ioCodingFormat(io);
  // A name means one file for all pieces; null means each entry brings its own handle. The copy
  // takes the whole field and does not stop at the terminator, so `resolvedName` must point to a
  // buffer at least that large, as KLPlayIndexW's is.
  if (resolvedName) {
    std::memcpy(request->fileName, resolvedName, sizeof request->fileName);
  } else {
    // Handle values have meaning only within one process, so the request also says whose they are.
    request->ProcessId = GetCurrentProcessId();
  }
  auto* entries = reinterpret_cast<KLDSP_INDEX_ENTRY*>(block.data() + KLDSP_INDEX_HEADER);
  // `count` includes the terminator, so the end mark is copied to the driver with the pieces.
  for (uint32_t i = 0; i < count; ++i) {
    entries[i].PhraseOffset = list[i].PhraseOffset;
    entries[i].PhraseLength = list[i].PhraseLength;
    entries[i].fileHandle = resolvedName ? 0 : list[i].hIndexFileHandle;
  }
  uint32_t result;
  if (resolvedName) {
    result = kldsp::callDriverExWide(channel, IOCTL_KLDSP_L_PLAY_INDEX, block.data(), block.size(), nullptr, nullptr,
                                     io, &request->term, kldsp::kChannelOverlapped, kldsp::kPlayIndexRequest);
    logFailure(result, "KLPlayIndexW() ", "CallDriverExWide() Failed..");
  } else {
    result = kldsp::callDriverEx(channel, IOCTL_KLDSP_L_PLAY_INDEXHANDLE, block.data(), block.size(), nullptr, nullptr,
                                 io, &request->term, kldsp::kChannelOverlapped, "KLPlayIndexHandle");
    logFailure(result, "KLPlayIndexHandle() ", "CallDriverEx() Failed..");
  }
  return result;
}

// An index-files entry's name, resolved for reading into its field.
uint32_t resolveEntryName(const void* name, bool wide, char16_t (&field)[KLDSP_FILENAME_CHARS]) {
  std::string ansi;
  if (wide) {
    const auto* text = static_cast<const char16_t*>(name);
    // An absent or over-long name gives KL_RET_INVALID_FILENAME here, while resolveMediaName gives
    // KL_RET_INVALID_PARAM for the same fault. Nothing is stored as the last error in this
    // function; sendIndexFiles does that.
    if (kldsp::badMediaName(text)) return KL_RET_INVALID_FILENAME;
    if (!kldsp::ansiFromWide(text, &ansi)) return KL_RET_INVALID_PARAM;
  } else {
    const auto* text = static_cast<const char*>(name);
    if (kldsp::badMediaName(text)) return KL_RET_INVALID_FILENAME;
    ansi = text;
  }
  std::u16string resolved;
  if (const uint32_t status = kldsp::resolveMediaPath(ansi, MediaPathUse::kRead, &resolved)) return status;
  // No terminator is copied. The field lies in a zeroed block and resolveMediaPath allows at most
  // one character less than the field holds, so a zero always remains after the path.
  std::memcpy(field, resolved.data(), resolved.size() * sizeof(char16_t));
  return 0;
}

// PLAY_FILEINDEX: the 100-byte header, then one 520-byte entry per list
// entry. The ANSI form sends one zeroed entry more.
uint32_t sendIndexFiles(int32_t channel, const KL_INDEX_TABLE* list, KL_IO_CONTROL* io, bool wide) {
  return kldsp::withMediaMemory([&]() -> uint32_t {
    if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
    const uint32_t count = listCount(list);
    // Covers an absent list as well as one without a terminator, and guarantees that `count - 1`
    // below is a valid index.
    if (count == 0) return kldsp::refuseMedia(KL_RET_INVALID_PARAM);
    // With 3 list entries the UTF-16 form sends 100 + 3 * 520 = 1660 bytes and the ANSI form 100 +
    // 4 * 520 = 2180.
    const uint32_t sent = wide ? count : count + 1;
    kldsp::MediaBlock block(KLDSP_FILEINDEX_HEADER, uint64_t{sent} * sizeof(KLDSP_FILEINDEX_ENTRY));
    if (!block) return kldsp::refuseMedia(block.failure());
    auto* request = block.as<KLDSP_FILEINDEX_REQUEST>();
    request->channel = kldsp::theApp().channelWord(channel);
    request->vformat = kldsp::ioCodingFormat(io);
    auto* entries = reinterpret_cast<KLDSP_FILEINDEX_ENTRY*>(block.data() + KLDSP_FILEINDEX_HEADER);
    // Stops before the terminator, whose FileName is therefore never read and need not be valid. A
    // list of only the terminator skips the loop.
    for (uint32_t i = 0; i + 1 < count; ++i) {
      // One name that fails refuses the whole list before the driver is called, so no piece of it
      // plays.
      if (const uint32_t status = resolveEntryName(list[i].FileName, wide, entries[i].fileName)) {
        return kldsp::refuseMedia(status);
      }
      entries[i].PhraseOffset = list[i].PhraseOffset;
      entries[i].PhraseLength = list[i].PhraseLength;
    }
    // Only the offset marks the end; the terminator's name and length stay zero, as does the ANSI
    // form's additional entry.
    entries[count - 1].PhraseOffset = KL_INDEX_LIST_END;
    const uint32_t result =
        kldsp::callDriverExWide(channel, IOCTL_KLDSP_L_PLAY_FILEINDEX, block.data(), block.size(), nullptr, nullptr, io,
                                &request->term, kldsp::kChannelOverlapped, kldsp::kPlayIndexFilesRequest);
    logFailure(result, wide ? "KLPlayIndexFilesExW() " : "KLPlayIndexFilesExA() ", "CallDriverExWide() Failed..");
    return result;
  });
}

}  // namespace

extern "C" {

uint32_t KLPlayIndexW(int32_t channel, const char16_t* fileName, KL_FINDEX_TABLE* list, KL_IO_CONTROL* io) {
  return kldsp::withMediaMemory([&]() -> uint32_t {
    if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
    // The name is checked for presence and length first, then the list, and only then is the file
    // looked for, so a bad list costs no file access.
    if (kldsp::badMediaName(fileName)) return kldsp::refuseMedia(KL_RET_INVALID_PARAM);
    const uint32_t count = listCount(list);
    if (count == 0) return kldsp::refuseMedia(KL_RET_INVALID_PARAM);
    char16_t resolved[KLDSP_FILENAME_CHARS];
    if (const uint32_t status = kldsp::resolveMediaName(fileName, MediaPathUse::kRead, resolved)) return status;
    return sendIndexList(channel, resolved, list, count, io);
  });
}

uint32_t KLPlayIndexA(int32_t channel, const char* fileName, KL_FINDEX_TABLE* list, KL_IO_CONTROL* io) {
  return kldsp::withMediaMemory([&]() -> uint32_t {
    if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
    char16_t wide[KLDSP_FILENAME_CHARS];
    // Resolution comes before any look at the list, so when both are bad the name's status is
    // returned. KLPlayIndexW then checks the list and resolves the full path again.
    if (const uint32_t status = kldsp::resolveMediaName(fileName, MediaPathUse::kRead, wide)) return status;
    return KLPlayIndexW(channel, wide, list, io);
  });
}

uint32_t KLPlayIndexHandle(int32_t channel, KL_FINDEX_TABLE* list, KL_IO_CONTROL* io) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  const uint32_t count = listCount(list);
  if (count == 0) return kldsp::refuseMedia(KL_RET_INVALID_PARAM);
  // The null name selects the handle form of the request, where each entry's hIndexFileHandle is
  // sent.
  return sendIndexList(channel, nullptr, list, count, io);
}

// The OVERLAPPED argument has no effect in either Ex form: sendIndexFiles sends with
// kChannelOverlapped whatever the caller passes.
uint32_t KLPlayIndexFilesExA(int32_t channel, KL_INDEX_TABLE* list, KL_IO_CONTROL* io, OVERLAPPED*) {
  return sendIndexFiles(channel, list, io, false);
}

uint32_t KLPlayIndexFilesExW(int32_t channel, KL_INDEX_TABLE* list, KL_IO_CONTROL* io, OVERLAPPED*) {
  return sendIndexFiles(channel, list, io, true);
}

uint32_t KLPlayIndexFilesA(int32_t channel, KL_INDEX_TABLE* list, KL_IO_CONTROL* io) {
  return KLPlayIndexFilesExA(channel, list, io, kldsp::kChannelOverlapped);
}

uint32_t KLPlayIndexFilesW(int32_t channel, KL_INDEX_TABLE* list, KL_IO_CONTROL* io) {
  return KLPlayIndexFilesExW(channel, list, io, kldsp::kChannelOverlapped);
}

}  // extern "C"
