// Fax exports: each checks its arguments, builds its request block and sends
// it; the library keeps no fax state of its own.
#include <cstddef>
#include <cstring>

#include "board_api_app.h"
#include "driver_call.h"
#include "fax_requests.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klfax.h"
#include "kldspdll/klstatus.h"
#include "media_paths.h"
#include "win32/winbase.h"

using kldsp::theApp;

namespace {

using kldsp::KLDSP_FAX_REQUEST;
using kldsp::KLDSP_FAXINFO_REQUEST;
using kldsp::KLDSP_FAXPARAM_REQUEST;
using kldsp::KLDSP_FAXPHASE_REQUEST;

// Carries fax settings, status queries and file transfers to the driver. The settings and status
// exports fill a packed block, send it synchronously with callDriver and, for a query, copy the
// answer out of the same block. The file exports narrow down in steps: the plain forms call the Ex
// forms, the ANSI Ex forms resolve the name and call the UTF-16 ones, and those end in
// sendFaxFile, which queues the transfer. Each layer checks the channel first, so a bad channel is
// reported ahead of any other bad argument.
constexpr uint16_t kFaxStatusRequests = 16;  // status requests 0 to 15

// Stores the status as the last error as well as returning it, so both ways of asking give the
// same answer.
uint32_t refuse(uint32_t status) {
  SetLastError(status);
  return status;
}

// The io record's fields the library checks, in this order.
bool faxIoAccepted(const KLFAX_IO_CONTROL& io) {
  // Upper limits only: a resln of 2 passes and 3 is refused, while a length or width of 3 still
  // passes.
  return io.datatype <= 2 && io.length <= 3 && io.width <= 3 && io.resln <= 2;
}

// The UTF-16 forms of sending and receiving: the name resolved, the block
// built and checked, the request sent on the channel's own record.
uint32_t sendFaxFile(int32_t channel, const char16_t* fileName, const KLFAX_IO_CONTROL* io, uint32_t code,
                     kldsp::MediaPathUse use, kldsp::FileRequestKind kind) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  // The null test must come before the copy below; the record's values are judged only after the
  // name has resolved, so a bad name is reported before a bad value.
  if (!io) return refuse(KL_RET_INVALID_PARAM);
  // An absent or over-long name: KL_RET_INVALID_PARAM; one that does not
  // resolve: KL_RET_INVALID_FILENAME.
  char16_t resolved[KLDSP_FILENAME_CHARS];
  if (const uint32_t status = kldsp::resolveMediaName(fileName, use, resolved)) return status;

  KLDSP_FAX_REQUEST request;
  std::memset(&request, 0, sizeof request);
  request.channel = theApp().channelWord(channel);
  // Copies the whole array, not just the string: 256 characters of two bytes fill the 512 bytes
  // between the channel word and the io record at offset 514.
  std::memcpy(request.fileName, resolved, sizeof request.fileName);
  std::memcpy(&request.io, io, sizeof request.io);
  // Checks the copy in the block, so the values that were checked are the ones sent.
  if (!faxIoAccepted(request.io)) return refuse(KL_RET_INVALID_PARAM);
  // There is no output buffer, io control or termination block. With the channel's own record a
  // transfer that has been queued returns 997, which callers must not take for a failure.
  return kldsp::callDriverExWide(channel, code, &request, sizeof request, nullptr, nullptr, nullptr, nullptr,
                                 kldsp::kChannelOverlapped, kind);
}

// The ANSI forms: the name resolved as the UTF-16 form resolves it, then
// passed on in UTF-16 (a full path, which resolves to itself).
uint32_t sendFaxFileAnsi(int32_t channel, const char* fileName, const KLFAX_IO_CONTROL* io,
                         uint32_t (*wideForm)(int32_t, const char16_t*, const KLFAX_IO_CONTROL*, OVERLAPPED*),
                         kldsp::MediaPathUse use, OVERLAPPED* overlapped) {
  // These checks are repeated by the wide form, but are needed here too so that a bad channel or
  // null io is reported before the name is resolved.
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  if (!io) return refuse(KL_RET_INVALID_PARAM);
  char16_t resolved[KLDSP_FILENAME_CHARS];
  // The use must match that of the wide form, which resolves the result a second time: kRead for
  // sending, kWrite for receiving.
  if (const uint32_t status = kldsp::resolveMediaName(fileName, use, resolved)) return status;
  return wideForm(channel, resolved, io, overlapped);
}

}  // namespace

extern "C" {

// The info record is copied unchecked as raw bytes, so its layout must stay the one the driver
// expects: 2 bytes of channel and 70 of info make the 72 asserted for the block.
uint32_t KLFaxSetChInfo(int32_t channel, const KLFAX_INFO* info) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  if (!info) return refuse(KL_RET_INVALID_PARAM);
  KLDSP_FAXINFO_REQUEST request;
  std::memset(&request, 0, sizeof request);
  request.channel = theApp().channelWord(channel);
  std::memcpy(&request.info, info, sizeof request.info);
  return kldsp::callDriver(channel, IOCTL_KLDSP_L_SET_FAXINFO, &request, sizeof request, "KLFaxSetChInfo");
}

uint32_t KLFaxGetChInfo(int32_t channel, KLFAX_INFO* info) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  KLDSP_FAXINFO_REQUEST request;
  std::memset(&request, 0, sizeof request);
  request.channel = theApp().channelWord(channel);
  const uint32_t result =
      kldsp::callDriver(channel, IOCTL_KLDSP_L_GET_FAXINFO, &request, sizeof request, "KLFaxGetChInfo");
  // A null info is accepted: the request is still sent and its status returned, only the answer is
  // dropped.
  if (result == 0 && info) std::memcpy(info, &request.info, sizeof *info);
  return result;
}

uint32_t KLFaxSetParam(int32_t channel, uint16_t paramName, const char* value) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  // Only the local identifier can be set; the remote one can be read with KLFaxGetParam but is
  // refused here.
  if (paramName != KLFAX_LOCALID || !value) return refuse(KL_RET_INVALID_PARAM);
  KLDSP_FAXPARAM_REQUEST request;
  std::memset(&request, 0, sizeof request);
  request.channel = theApp().channelWord(channel);
  request.paramName = paramName;
  // Copies a fixed 20 bytes (the 26-byte block less its 6-byte head) whatever the string's length,
  // so the caller's buffer must be at least that long.
  std::memcpy(request.value, value, sizeof request.value);
  return kldsp::callDriver(channel, IOCTL_KLDSP_L_SET_FAXPARAM, &request, sizeof request, "KLFaxSetParam");
}

uint32_t KLFaxGetParam(int32_t channel, uint16_t paramName, char* value) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  if (paramName != KLFAX_LOCALID && paramName != KLFAX_REMOTEID) return refuse(KL_RET_INVALID_PARAM);
  KLDSP_FAXPARAM_REQUEST request;
  std::memset(&request, 0, sizeof request);
  request.channel = theApp().channelWord(channel);
  request.paramName = paramName;
  const uint32_t result =
      kldsp::callDriver(channel, IOCTL_KLDSP_L_GET_FAXPARAM, &request, sizeof request, "KLFaxGetParam");
  // Writes the full 20 bytes, so the caller's buffer must have room for them. No terminator is
  // added here.
  if (result == 0 && value) std::memcpy(value, request.value, sizeof request.value);
  return result;
}

uint32_t KLFaxGetStatus(int32_t channel, uint16_t request, uint16_t* value) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  // The last request let through is 15; 16 is refused without asking the driver.
  if (request >= kFaxStatusRequests) return refuse(KL_RET_INVALID_PARAM);
  KLDSP_FAXPHASE_REQUEST block;
  std::memset(&block, 0, sizeof block);
  block.channel = theApp().channelWord(channel);
  block.request = request;
  const uint32_t result =
      kldsp::callDriver(channel, IOCTL_KLDSP_L_GET_FAXPHASE, &block, sizeof block, "KLFaxGetStatus");
  // The answer comes back in the block's own value word, which was 0 when sent, and is handed over
  // only on success.
  if (result == 0 && value) *value = block.value;
  return result;
}

// The request goes out on the channel's own record, whichever record the caller names.
uint32_t KLSendFaxExW(int32_t channel, const char16_t* fileName, const KLFAX_IO_CONTROL* io, OVERLAPPED*) {
  return sendFaxFile(channel, fileName, io, IOCTL_KLDSP_L_SENDFAX, kldsp::MediaPathUse::kRead, kldsp::kSendFaxRequest);
}

uint32_t KLSendFaxExA(int32_t channel, const char* fileName, const KLFAX_IO_CONTROL* io, OVERLAPPED* overlapped) {
  return sendFaxFileAnsi(channel, fileName, io, KLSendFaxExW, kldsp::MediaPathUse::kRead, overlapped);
}

uint32_t KLSendFaxW(int32_t channel, const char16_t* fileName, const KLFAX_IO_CONTROL* io) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  return KLSendFaxExW(channel, fileName, io, kldsp::kChannelOverlapped);
}

// The name is turned into UTF-16 on the way down, in sendFaxFileAnsi, so this form needs no
// conversion of its own.
uint32_t KLSendFaxA(int32_t channel, const char* fileName, const KLFAX_IO_CONTROL* io) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  return KLSendFaxExA(channel, fileName, io, kldsp::kChannelOverlapped);
}

// Differs from sending in the control code, the log kind and the path use: the file is one to be
// written, so its name is resolved with kWrite.
uint32_t KLRecvFaxExW(int32_t channel, const char16_t* fileName, const KLFAX_IO_CONTROL* io, OVERLAPPED*) {
  return sendFaxFile(channel, fileName, io, IOCTL_KLDSP_L_RECVFAX, kldsp::MediaPathUse::kWrite,
                     kldsp::kReceiveFaxRequest);
}

uint32_t KLRecvFaxExA(int32_t channel, const char* fileName, const KLFAX_IO_CONTROL* io, OVERLAPPED* overlapped) {
  return sendFaxFileAnsi(channel, fileName, io, KLRecvFaxExW, kldsp::MediaPathUse::kWrite, overlapped);
}

uint32_t KLRecvFaxW(int32_t channel, const char16_t* fileName, const KLFAX_IO_CONTROL* io) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  return KLRecvFaxExW(channel, fileName, io, kldsp::kChannelOverlapped);
}

uint32_t KLRecvFaxA(int32_t channel, const char* fileName, const KLFAX_IO_CONTROL* io) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  return KLRecvFaxExA(channel, fileName, io, kldsp::kChannelOverlapped);
}

}  // extern "C"
