// The call paths through which every export reaches a driver.
#pragma once

#include <cstdint>

#include "device_directory.h"
#include "kldspdll/klrecords.h"
#include "win32/fileapi.h"
#include "win32/winbase.h"

namespace kldsp {

// Overlapped argument of the Ex call paths: the channel's own record.
inline OVERLAPPED* const kChannelOverlapped = reinterpret_cast<OVERLAPPED*>(static_cast<intptr_t>(-1));

// 1 when a driver was found at start-up; otherwise logs and gives 0.
int validateBusType();

// Checks an export's channel argument, the driver before the number: 0 when
// both pass, else KL_RET_NOT_STARTED or KL_RET_INVALID_CHANNEL (stored).
uint32_t checkChannelArgument(int channel);

// The same for a channel argument that may name a board by its alias (129,
// or 257 when there are more than 128 channels): the alias is replaced by
// the board-level channel.
uint32_t checkAliasChannelArgument(int* channel);

// The channel check, then the line type an export serves: a channel of
// another type gives KL_RET_NOT_AVAILABLE, not stored as the last error.
uint32_t checkLineTypeArgument(int channel, uint16_t lineType);

// Synchronous request addressed by channel; the block is input and output.
uint32_t callDriver(int channel, uint32_t code, void* block, uint32_t size, const char* title);

// Synchronous request addressed by board index (board information, serial
// number, OEM text).
uint32_t callBoard(int board, uint32_t code, void* block, uint32_t size, const char* title);

// A synchronous request addressed by channel, sent by a reopen of the
// devices while it holds their exclusive side (device_lease.h): no lease is
// taken and nothing is sent again.
uint32_t callDriverInReopen(int channel, uint32_t code, void* block, uint32_t size);

// Request with separate input and output. `overlapped` is kChannelOverlapped
// (the channel's own record), null (synchronous: returns when the driver
// completes the request) or the caller's record. A queued request gives 997,
// which is neither stored as the last error nor logged. When `io` is given it
// is converted into the termination block at `termBlock`.
uint32_t callDriverEx(int channel, uint32_t code, const void* input, uint32_t inputSize, void* output,
                      uint32_t* outputSize, const KL_IO_CONTROL* io, void* termBlock, OVERLAPPED* overlapped,
                      const char* title);

// The file requests, each logged under its kind's title (a fax sent has none).
enum FileRequestKind : int {
  kPlayFileRequest = 0,
  kPlayIndexRequest = 1,
  kSendFaxRequest = 2,
  kReceiveFaxRequest = 3,
  kRecordFileRequest = 4,
  kPlayIndexFilesRequest = 5,
};

// callDriverEx for a file request, titled by its kind.
uint32_t callDriverExWide(int channel, uint32_t code, const void* input, uint32_t inputSize, void* output,
                          uint32_t* outputSize, const KL_IO_CONTROL* io, void* termBlock, OVERLAPPED* overlapped,
                          FileRequestKind kind);

}  // namespace kldsp
