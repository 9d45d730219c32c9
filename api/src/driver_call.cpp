/*
 * Carries requests for channels and boards to the driver and turns the outcome into a status code,
 * 0 for success. The call functions check that a driver was found, log the request and pass it to
 * one shared sender, which picks the device handle under a lease and can retry once after the
 * devices reopen. Requests made during a reopen bypass that sender, since the locks are already
 * held. The argument checks are separate, and exports run them before building a request.
 */
#include "driver_call.h"

#include "device_lease.h"
#include "kldsp/kldsp_ioctl.h"
#include "kldspdll/klstatus.h"
#include "request_dump.h"
#include "term_block.h"
#include "text_log.h"

namespace kldsp {
namespace {

// Sends one request on the device `pick` names, under a lease; the failure
// (other than pending) is left as the last error. A request that fails
// because the driver host that served the handles has gone (the driver was
// stopped, or stopped and started again) makes the devices reopen and, when
// they open, goes once more on the new handles.
template <typename Pick>
bool send(const Pick& pick, uint32_t code, const void* input, uint32_t inputSize, void* output, uint32_t outputSize,
          DWORD* returned, OVERLAPPED* overlapped) {
  // Two passes at most: a broken pipe on the second one is returned to the caller instead of
  // starting another reopen.
  for (bool again = true;; again = false) {
    uint64_t generation = 0;
    {
      // The inner scope ends the lease before reopenDevices is called. A reopen takes the
      // exclusive side of the same lock, so a thread still holding its lease would block itself.
      const DeviceLease lease;
      generation = lease.generation();
      // pick() runs inside the lease, and again on each pass, so the handle belongs to the
      // generation just read and the retry uses the new one.
      if (DeviceIoControl(pick(), code, const_cast<void*>(input), inputSize, output, outputSize, returned,
                          overlapped) != FALSE) {
        return true;
      }
    }
    if (!again || GetLastError() != ERROR_BROKEN_PIPE) return false;
    // The generation tells the reopen which handles failed. If another thread has replaced them
    // meanwhile, this gives true without a second reopen.
    if (!deviceDirectory().reopenDevices(generation)) {
      // The failed reopen may have changed the last error, so the original cause is put back.
      SetLastError(ERROR_BROKEN_PIPE);
      return false;
    }
  }
}

uint32_t failure() {
  const uint32_t error = GetLastError();
  SetLastError(error);
  return error;
}

}  // namespace

int validateBusType() {
  if (deviceDirectory().bus() != kBusNone) return 1;
  logMessage(kLogError, "validateBusType", "Please start either ISA or PCI Driver");
  return 0;
}

uint32_t checkChannelArgument(int channel) {
  if (!validateBusType()) {
    SetLastError(KL_RET_NOT_STARTED);
    return KL_RET_NOT_STARTED;
  }
  // validateChannel has already logged and stored the error, so only the code is returned here.
  if (!deviceDirectory().validateChannel(channel)) return KL_RET_INVALID_CHANNEL;
  return 0;
}

uint32_t checkAliasChannelArgument(int* channel) {
  if (!validateBusType()) {
    SetLastError(KL_RET_NOT_STARTED);
    return KL_RET_NOT_STARTED;
  }
  if (!deviceDirectory().validateChannelForAudio(channel)) return KL_RET_INVALID_CHANNEL;
  return 0;
}

// A line type mismatch is only returned; this function does not store it as the last error, unlike
// the refusals of the channel check.
uint32_t checkLineTypeArgument(int channel, uint16_t lineType) {
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  return deviceDirectory().lineTypeOf(static_cast<int16_t>(channel)) == lineType ? 0 : KL_RET_NOT_AVAILABLE;
}

uint32_t callDriver(int channel, uint32_t code, void* block, uint32_t size, const char* title) {
  if (!validateBusType()) {
    SetLastError(KL_RET_NOT_STARTED);
    return KL_RET_NOT_STARTED;
  }
  DeviceDirectory& devices = deviceDirectory();
  DWORD returned = 0;
  bool ok;
  // On this bus each request, tone parameters included, goes to the channel's device, and no input
  // fields are logged.
  if (devices.bus() == kBusIsa) {
    ok =
        send([&] { return devices.channelDevice(channel, false); }, code, block, size, block, size, &returned, nullptr);
  } else {
    if (code != IOCTL_KLDSP_L_EVENT && code != IOCTL_KLDSP_L_CHANSTAT && code != IOCTL_KLDSP_L_GET_CALLRESULT &&
        logLevelPasses(kLogInfo)) {
      logMessage(kLogInfo, DumpTitle(title).text, "\tInput Parameters   :");
      logRequestFields(code, block, size);
    }
    if (code == IOCTL_ZRQL_TONE_PARAMS) {
      // Every board gets the block; every board is tried, the first failure counts.
      ok = true;
      uint32_t firstError = 0;
      for (int board = 0; board < devices.boardTotal(); ++board) {
        // The send stands before the test of ok so that it runs for every board; swapped, the loop
        // would stop sending after the first failure. If board 1 fails with 5 and board 2 with 6,
        // firstError stays 5.
        if (!send([&] { return devices.boardDevice(board, false); }, code, block, size, block, size, &returned,
                  nullptr) &&
            ok) {
          ok = false;
          firstError = GetLastError();
        }
      }
      // Later boards may have overwritten the last error, so the first failure is stored again for
      // failure() to pick up.
      if (!ok) SetLastError(firstError);
    } else {
      ok = send([&] { return devices.channelDevice(channel, false); }, code, block, size, block, size, &returned,
                nullptr);
    }
  }
  // The code is taken before the logging call, so nothing done there can change what is returned.
  const uint32_t result = ok ? 0 : failure();
  logDriverResult(ok, code);
  return result;
}

// For use while a reopen holds the exclusive lock: it takes no lease, which would deadlock, and
// does not retry, so a broken pipe goes straight back to the caller.
uint32_t callDriverInReopen(int channel, uint32_t code, void* block, uint32_t size) {
  DWORD returned = 0;
  const bool ok = DeviceIoControl(deviceDirectory().channelDevice(channel, false), code, block, size, block, size,
                                  &returned, nullptr) != FALSE;
  const uint32_t result = ok ? 0 : failure();
  logDriverResult(ok, code);
  return result;
}

uint32_t callBoard(int board, uint32_t code, void* block, uint32_t size, const char* title) {
  if (!validateBusType()) {
    SetLastError(KL_RET_NOT_STARTED);
    return KL_RET_NOT_STARTED;
  }
  DeviceDirectory& devices = deviceDirectory();
  if (devices.bus() == kBusPci && logLevelPasses(kLogInfo)) {
    logMessage(kLogInfo, DumpTitle(title).text, "\tInput Parameters   :");
    logRequestFields(code, block, size);
  }
  DWORD returned = 0;
  const bool ok =
      send([&] { return devices.boardDevice(board, false); }, code, block, size, block, size, &returned, nullptr);
  const uint32_t result = ok ? 0 : failure();
  logDriverResult(ok, code);
  return result;
}

uint32_t callDriverEx(int channel, uint32_t code, const void* input, uint32_t inputSize, void* output,
                      uint32_t* outputSize, const KL_IO_CONTROL* io, void* termBlock, OVERLAPPED* overlapped,
                      const char* title) {
  if (!validateBusType()) {
    SetLastError(KL_RET_NOT_STARTED);
    return KL_RET_NOT_STARTED;
  }
  DeviceDirectory& devices = deviceDirectory();
  if (logLevelPasses(kLogInfo)) {
    const DumpTitle dumpTitle(title);
    logMessage(kLogInfo, dumpTitle.text, "\tInputParameters   :");
    logMessage(kLogInfo, dumpTitle.text, "Channel %d", channel);
    logRequestFields(code, input, inputSize);
    if (io) logIoControl(*io);
  }
  // The capacity is 0 unless both the buffer and its size are given, so a buffer without a size
  // receives nothing.
  const uint32_t capacity = (output && outputSize) ? *outputSize : 0;
  ChannelSlot* slot = devices.channelSlot(channel);
  // The semaphore is only tried: a request goes out whether or not another
  // request of the channel holds it, so a long synchronous play never keeps
  // the stop request that ends it from being sent.
  const bool held = slot && slot->semaphore && WaitForSingleObject(slot->semaphore, 0) == WAIT_OBJECT_0;

  // The termination block lies inside the caller's input block, so it must be filled before the
  // send. The field dump above shows it as it was before this.
  if (io && termBlock) convertTermBlock(*io, static_cast<KLDSP_TERM_BLOCK*>(termBlock));
  // Must come before the send, because whether overlapped is null decides which of the channel's
  // handles is used.
  if (overlapped == kChannelOverlapped) overlapped = devices.channelOverlapped(channel);
  const int c = static_cast<int16_t>(channel);
  // Only voice channels are marked. With 8 voice channels, board-level channel 9 has a slot but
  // its busy flag is not touched here. The mark is set before the send and stays even if the
  // request fails.
  if (slot && c >= 1 && c <= devices.voiceChannelTotal()) slot->busy = 1;

  const uint32_t previousError = GetLastError();
  DWORD returned = 0;
  const bool ok = send([&] { return devices.channelDevice(channel, overlapped != nullptr); }, code, input, inputSize,
                       output, capacity, &returned, overlapped);
  uint32_t result = 0;
  if (ok) {
    if (output && outputSize) *outputSize = returned;
  } else {
    result = GetLastError();
    // Pending is returned as the result while the last error goes back to its value before the
    // send. The output size is not updated, as no byte count is known yet.
    if (result == ERROR_IO_PENDING) {
      SetLastError(previousError);  // accepted: not an error
    } else {
      SetLastError(result);
    }
  }
  if (result != ERROR_IO_PENDING) logDriverResult(ok, code);
  // Released only if this call took it, since an extra release would raise the count. A pending
  // request does not keep it held.
  if (held) ReleaseSemaphore(slot->semaphore, 1, nullptr);
  return result;
}

uint32_t callDriverExWide(int channel, uint32_t code, const void* input, uint32_t inputSize, void* output,
                          uint32_t* outputSize, const KL_IO_CONTROL* io, void* termBlock, OVERLAPPED* overlapped,
                          FileRequestKind kind) {
  // The title serves only the log; a kind that sets none is logged under an empty one.
  const char* title = "";
  switch (kind) {
    case kPlayFileRequest:
      title = "KLPlayFileEx";
      break;
    case kPlayIndexRequest:
      title = "KLPlayIndexEx";
      break;
    case kSendFaxRequest:
      break;
    case kReceiveFaxRequest:
      title = "KLRecFaxEx";
      break;
    case kRecordFileRequest:
      title = "KLRecFileEx";
      break;
    case kPlayIndexFilesRequest:
      title = "KLPlayIndexFilesEx";
      break;
  }
  return callDriverEx(channel, code, input, inputSize, output, outputSize, io, termBlock, overlapped, title);
}

}  // namespace kldsp
