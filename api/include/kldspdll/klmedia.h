// Play and record: files, buffers, index lists and streams.
//
// File names are resolved by the library: a name that opens for reading as
// given (made a full path) is played from there, else from the directory
// named by the environment variable "KLVOX". A record goes to an absolute
// name as given, else into the "KLVOX" directory when it is set, else to the
// full path of the name. Names and resolved paths hold at most 255
// characters.
//
// A request sent with an overlapped record (the plain exports use the
// channel's own) returns 997 while the driver works; its outcome comes as
// the channel's events. The buffers of record and stream-input requests must
// stay valid until the driver completes the request.
#pragma once

#include <cstdint>

#include "kldsp/kldsp_formats.h"
#include "kldspdll/klapi.h"
#include "kldspdll/klrecords.h"
#include "win32/fileapi.h"

#pragma pack(push, 1)

// One piece of an index-files list: a piece of its own file. A list ends
// with an entry whose PhraseOffset is KL_INDEX_LIST_END.
struct KL_INDEX_TABLE {
  const void* FileName;  // ANSI or UTF-16 name, as the export's form says
  uint32_t PhraseOffset;
  uint32_t PhraseLength;
};

// One piece of an index play on one file, or through a file handle of the
// calling process (KLPlayIndexHandle).
struct KL_FINDEX_TABLE {
  uint32_t PhraseOffset;
  uint32_t PhraseLength;
  uint32_t hIndexFileHandle;
};

// One generated tone as the board's tone generator takes it.
struct KL_USR_GEN {
  uint16_t Frequency1;  // Hz
  uint16_t Amplitude1;  // dB, signed
  uint16_t Frequency2;  // Hz, 0 for a single tone
  uint16_t Amplitude2;  // dB, signed
  uint16_t Duration;    // ms
};

#pragma pack(pop)

static_assert(sizeof(KL_INDEX_TABLE) == 8 + sizeof(void*));
static_assert(sizeof(KL_FINDEX_TABLE) == 12);
static_assert(sizeof(KL_USR_GEN) == 10);

// PhraseOffset of the entry that ends an index list.
#define KL_INDEX_LIST_END 0xFFFFFFFFu
// Entries an index list may hold, its terminator included.
#define KL_INDEX_LIST_MAX 4096

extern "C" {

// Files named by the application, opened by the driver.
KLDSP_API uint32_t KLPlayFileA(int32_t channel, const char* fileName, KL_IO_CONTROL* io);
KLDSP_API uint32_t KLPlayFileW(int32_t channel, const char16_t* fileName, KL_IO_CONTROL* io);
KLDSP_API uint32_t KLPlayFileExA(int32_t channel, const char* fileName, KL_IO_CONTROL* io, OVERLAPPED* overlapped);
KLDSP_API uint32_t KLPlayFileExW(int32_t channel, const char16_t* fileName, KL_IO_CONTROL* io, OVERLAPPED* overlapped);
KLDSP_API uint32_t KLRecFileA(int32_t channel, const char* fileName, KL_IO_CONTROL* io);
KLDSP_API uint32_t KLRecFileW(int32_t channel, const char16_t* fileName, KL_IO_CONTROL* io);
KLDSP_API uint32_t KLRecFileExA(int32_t channel, const char* fileName, KL_IO_CONTROL* io, OVERLAPPED* overlapped);
KLDSP_API uint32_t KLRecFileExW(int32_t channel, const char16_t* fileName, KL_IO_CONTROL* io, OVERLAPPED* overlapped);

// A file the application opened itself, played through its handle.
KLDSP_API uint32_t KLPlayF(int32_t channel, HANDLE file, KL_IO_CONTROL* io);
KLDSP_API uint32_t KLPlayFEx(int32_t channel, HANDLE file, KL_IO_CONTROL* io, OVERLAPPED* overlapped);

// Buffers in the application's memory: io->buffer of io->Length bytes.
KLDSP_API uint32_t KLPlayBuffer(int32_t channel, KL_IO_CONTROL* io);
KLDSP_API uint32_t KLPlayBufferEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped);
KLDSP_API uint32_t KLRecBuffer(int32_t channel, KL_IO_CONTROL* io);
KLDSP_API uint32_t KLRecBufferEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped);

// Generated tones: io->buffer holds KL_USR_GEN records.
KLDSP_API uint32_t KLSetUsrGen(KL_USR_GEN* tone, uint16_t frequency1, uint16_t amplitude1, uint16_t frequency2,
                               uint16_t amplitude2, uint16_t duration);
KLDSP_API uint32_t KLPlayUsrTone(int32_t channel, KL_IO_CONTROL* io);
KLDSP_API uint32_t KLPlayUsrToneEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped);

// Index plays: pieces of one file, of files of their own, or through file
// handles, in list order.
KLDSP_API uint32_t KLPlayIndexA(int32_t channel, const char* fileName, KL_FINDEX_TABLE* list, KL_IO_CONTROL* io);
KLDSP_API uint32_t KLPlayIndexW(int32_t channel, const char16_t* fileName, KL_FINDEX_TABLE* list, KL_IO_CONTROL* io);
KLDSP_API uint32_t KLPlayIndexHandle(int32_t channel, KL_FINDEX_TABLE* list, KL_IO_CONTROL* io);
KLDSP_API uint32_t KLPlayIndexFilesA(int32_t channel, KL_INDEX_TABLE* list, KL_IO_CONTROL* io);
KLDSP_API uint32_t KLPlayIndexFilesW(int32_t channel, KL_INDEX_TABLE* list, KL_IO_CONTROL* io);
KLDSP_API uint32_t KLPlayIndexFilesExA(int32_t channel, KL_INDEX_TABLE* list, KL_IO_CONTROL* io, OVERLAPPED* unused);
KLDSP_API uint32_t KLPlayIndexFilesExW(int32_t channel, KL_INDEX_TABLE* list, KL_IO_CONTROL* io, OVERLAPPED* unused);

// Streams. setting1: low byte the direction (1 play, 2 record), high byte the
// start option; setting2: the coding format.
KLDSP_API uint32_t KLStreamBufStart(int32_t channel, uint16_t setting1, uint16_t setting2);
KLDSP_API uint32_t KLStreamBufStartEx(int32_t channel, uint16_t setting1, uint16_t setting2, OVERLAPPED* unused);
KLDSP_API uint32_t KLStreamBufStop(int32_t channel, int32_t mode);
// Reads recorded stream data, trying again every 20 ms for up to timeoutMs
// (60 s when negative); *length is the buffer's size in and the bytes read out.
KLDSP_API uint32_t KLStreamBufIn(int32_t channel, int32_t timeoutMs, void* buffer, uint32_t* length);
KLDSP_API uint32_t KLStreamBufInEx(int32_t channel, uint32_t setting, void* buffer, uint32_t* length,
                                   OVERLAPPED* overlapped);
KLDSP_API uint32_t KLStreamBufOut(int32_t channel, uint32_t setting, const void* data, uint32_t length);
KLDSP_API uint32_t KLStreamBufOutEx(int32_t channel, uint32_t setting, const void* data, uint32_t length,
                                    OVERLAPPED* overlapped);
KLDSP_API uint32_t KLRecStreamBuffer(int32_t channel, KL_IO_CONTROL* io);
KLDSP_API uint32_t KLRecStreamBufferEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped);
KLDSP_API uint32_t KLPlayStreamBuffer(int32_t channel, KL_IO_CONTROL* io);
KLDSP_API uint32_t KLPlayStreamBufferEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped);
KLDSP_API uint32_t KLReadStreamBuffer(int32_t channel, uint32_t setting, void* buffer, uint32_t* length);
KLDSP_API uint32_t KLReadStreamBufferEx(int32_t channel, uint32_t setting, void* buffer, uint32_t* length,
                                        OVERLAPPED* overlapped);
KLDSP_API uint32_t KLWriteStreamBuffer(int32_t channel, uint32_t setting, const void* data, uint32_t length);
KLDSP_API uint32_t KLWriteStreamBufferEx(int32_t channel, uint32_t setting, const void* data, uint32_t length,
                                         OVERLAPPED* overlapped);

}  // extern "C"
