// Plays and records of files: files the driver opens by the name the library
// resolves, and files the caller opened (played through its handle).
#include <cstdint>
#include <cstring>
#include <string>

#include "board_api_app.h"
#include "driver_call.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klmedia.h"
#include "media_paths.h"
#include "media_request.h"
#include "text_log.h"
#include "wave_refusal.h"

using kldsp::MediaPathUse;

namespace {

// Names what the driver refused in a play's WAVE file.
void logWaveRefusal(const char* title, const char16_t* path, const std::string& reason) {
  // A null path, as handle plays pass, or a name that does not convert leaves `name` empty, and
  // the message then goes out with the reason alone. The conversion must not stop the log, since
  // the reason is the useful part.
  std::string name;
  if (path && !kldsp::ansiFromWide(path, &name)) name.clear();
  const std::string text = reason.empty() ? "the file's WAVE format cannot be played" : reason;
  if (name.empty()) {
    kldsp::logMessage(kldsp::kLogError, title, "%s", text.c_str());
  } else {
    kldsp::logMessage(kldsp::kLogError, title, "%s: %s", name.c_str(), text.c_str());
  }
}

// Carries out both KLPlayFileExW and KLRecFileExW; `record` picks the control code, the way the
// name is resolved and whether a pre-trigger is sent. A bad channel or name returns before the
// driver is called.
uint32_t sendFileRequest(int32_t channel, const char16_t* fileName, KL_IO_CONTROL* io, OVERLAPPED* overlapped,
                         bool record) {
  return kldsp::withMediaMemory([&]() -> uint32_t {
    if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
    KLDSP_FILE_REQUEST request{};
    // The name resolves straight into the request's own field. A play needs a file that opens now;
    // a record only gets a path built, so a missing folder first shows as the driver's refusal
    // below.
    if (const uint32_t status =
            kldsp::resolveMediaName(fileName, record ? MediaPathUse::kWrite : MediaPathUse::kRead, request.fileName)) {
      return status;
    }
    request.channel = kldsp::theApp().channelWord(channel);
    request.vformat = kldsp::ioCodingFormat(io);
    // Plays leave the field at the zero the request was initialised with.
    if (record) request.term.PreTrigger = kldsp::ioPreTrigger(io);
    const uint32_t result = kldsp::callDriverExWide(
        channel, record ? IOCTL_KLDSP_L_REC_DISK : IOCTL_KLDSP_L_PLAY_DISK, &request, sizeof request, nullptr, nullptr,
        io, &request.term, overlapped, record ? kldsp::kRecordFileRequest : kldsp::kPlayFileRequest);
    // ERROR_IO_PENDING means the operation has started and completes later, so it is returned to
    // the caller but not logged as a failure.
    if (result != 0 && result != ERROR_IO_PENDING) {
      kldsp::logMessage(kldsp::kLogError, record ? "KLRecFileExW() " : "KLPlayFileExW() ",
                        "CallDriverExWide() Failed..");
      // `request.fileName` holds the resolved path by now, so the reason is looked up for the file
      // the driver was given, which may be the one in the "KLVOX" directory and not the name the
      // caller wrote.
      if (result == KL_RET_INVALID_FORMAT)
        logWaveRefusal("KLPlayFileExW() ", request.fileName,
                       kldsp::waveRefusalText(request.fileName, request.term.FileIndex, request.vformat));
      // The driver refuses a file it cannot create as an invalid name; the
      // log says when that is because its folder is missing.
      const std::string folder =
          record && result == KL_RET_INVALID_FILENAME ? kldsp::missingFolder(request.fileName) : std::string();
      // `folder` stays empty for plays, for other results and when the folder exists, so this
      // second line is logged only when it explains the refusal.
      if (!folder.empty())
        kldsp::logMessage(kldsp::kLogError, "KLRecFileExW() ", "the folder %s does not exist", folder.c_str());
    }
    return result;
  });
}

// The ANSI forms resolve and convert the name, then go through the UTF-16 form.
template <typename WideExport>
uint32_t throughWideForm(int32_t channel, const char* fileName, MediaPathUse use, WideExport wideExport) {
  return kldsp::withMediaMemory([&]() -> uint32_t {
    if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
    char16_t wide[KLDSP_FILENAME_CHARS];
    // The UTF-16 export resolves `wide` once more. For a record, a path that starts with '/' comes
    // back unchanged from that second pass; for a play, the file is test-opened again by its full
    // path.
    if (const uint32_t status = kldsp::resolveMediaName(fileName, use, wide)) return status;
    return wideExport(wide);
  });
}

// The check takes the channel by address and may replace it, so everything after it must use
// `channel` as the check leaves it.
uint32_t sendPlayF(int32_t channel, HANDLE file, KL_IO_CONTROL* io, OVERLAPPED* overlapped, const char* errorTitle) {
  if (const uint32_t status = kldsp::checkAliasChannelArgument(&channel)) return status;
  // The request carries the handle in 32 bits: one that does not fit would
  // name another of the caller's handles.
  const auto value = reinterpret_cast<uintptr_t>(file);
  // In a 64-bit process 0x100000004 would be cut to 4 and play whatever handle 4 is. The range
  // test also refuses INVALID_HANDLE_VALUE there, as all its bits are set; zero is the null
  // handle. Both cases give KL_RET_INVALID_CHANNEL.
  if (value == 0 || value > UINT32_MAX) return kldsp::refuseMedia(KL_RET_INVALID_CHANNEL);
  KLDSP_PLAYF_REQUEST request{};
  request.channel = kldsp::theApp().channelWord(channel);
  request.fileHandle = static_cast<uint32_t>(value);
  request.vformat = kldsp::ioCodingFormat(io);
  const uint32_t result = kldsp::callDriverEx(channel, IOCTL_KLDSP_L_PLAYF, &request, sizeof request, nullptr, nullptr,
                                              io, &request.term, overlapped, "KLPlayF");
  if (result != 0 && result != ERROR_IO_PENDING) {
    kldsp::logMessage(kldsp::kLogError, errorTitle, "CallDriverEx() Failed..");
    if (result == KL_RET_INVALID_FORMAT) {
      // The block is copied out bytewise, so reading FileIndex does not depend on how
      // `request.term` is aligned.
      KLDSP_TERM_BLOCK term;
      std::memcpy(&term, &request.term, sizeof term);
      // A handle comes without a path, hence the null: the log then carries only the reason, which
      // is worked out from the handle itself.
      logWaveRefusal(errorTitle, nullptr, kldsp::waveRefusalText(file, term.FileIndex, request.vformat));
    }
  }
  return result;
}

}  // namespace

extern "C" {

uint32_t KLPlayFileExW(int32_t channel, const char16_t* fileName, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  return sendFileRequest(channel, fileName, io, overlapped, false);
}

uint32_t KLRecFileExW(int32_t channel, const char16_t* fileName, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  return sendFileRequest(channel, fileName, io, overlapped, true);
}

uint32_t KLPlayFileExA(int32_t channel, const char* fileName, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  // Only the name changes form; `io` and `overlapped` reach the UTF-16 export as the caller gave
  // them.
  return throughWideForm(channel, fileName, MediaPathUse::kRead,
                         [&](const char16_t* wide) { return KLPlayFileExW(channel, wide, io, overlapped); });
}

uint32_t KLRecFileExA(int32_t channel, const char* fileName, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  return throughWideForm(channel, fileName, MediaPathUse::kWrite,
                         [&](const char16_t* wide) { return KLRecFileExW(channel, wide, io, overlapped); });
}

// The alias is settled here because the Ex form checks its channel by value and cannot replace it.
// The four exports without "Ex" in their names all do this, then pass kChannelOverlapped where the
// Ex forms take the caller's OVERLAPPED.
uint32_t KLPlayFileA(int32_t channel, const char* fileName, KL_IO_CONTROL* io) {
  if (const uint32_t status = kldsp::checkAliasChannelArgument(&channel)) return status;
  return KLPlayFileExA(channel, fileName, io, kldsp::kChannelOverlapped);
}

uint32_t KLPlayFileW(int32_t channel, const char16_t* fileName, KL_IO_CONTROL* io) {
  if (const uint32_t status = kldsp::checkAliasChannelArgument(&channel)) return status;
  return KLPlayFileExW(channel, fileName, io, kldsp::kChannelOverlapped);
}

uint32_t KLRecFileA(int32_t channel, const char* fileName, KL_IO_CONTROL* io) {
  if (const uint32_t status = kldsp::checkAliasChannelArgument(&channel)) return status;
  return KLRecFileExA(channel, fileName, io, kldsp::kChannelOverlapped);
}

uint32_t KLRecFileW(int32_t channel, const char16_t* fileName, KL_IO_CONTROL* io) {
  if (const uint32_t status = kldsp::checkAliasChannelArgument(&channel)) return status;
  return KLRecFileExW(channel, fileName, io, kldsp::kChannelOverlapped);
}

// Differs from KLPlayFEx only in the OVERLAPPED it passes and in the title of its log lines.
uint32_t KLPlayF(int32_t channel, HANDLE file, KL_IO_CONTROL* io) {
  return sendPlayF(channel, file, io, kldsp::kChannelOverlapped, "KLPlayF() ");
}

uint32_t KLPlayFEx(int32_t channel, HANDLE file, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  return sendPlayF(channel, file, io, overlapped, "KLPlayFEx() ");
}

}  // extern "C"
