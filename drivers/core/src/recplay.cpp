// Record and play: the starts of buffer, file and index media, the beep
// before an operation, and the movement between files and the data ring.
#include <cstring>

#include <hapi/hapi.h>

#include "klcore/kl_cmd.h"
#include "klcore/kl_cpm_mode.h"
#include "klcore/kl_datapath.h"
#include "klcore/kl_gsm.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_media_format.h"
#include "klcore/kl_misc.h"
#include "klcore/kl_queue.h"
#include "klcore/kl_recplay.h"
#include "klcore/kl_status.h"
#include "klcore/kl_term.h"
#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_status.h"
#include "kldsp/kldsp_wave.h"

namespace {

// Doubles as the top value a file position can take, so ends beyond 32 bits are clamped to it.
constexpr ULONG kNoLimit = 0xFFFFFFFFu;
constexpr ULONG kWriteChunk = 4096;  // what a flush of the default ring writes, in one piece
constexpr ULONG kBeepMs = 400;
constexpr ULONG kBeepStepMs = 200;
constexpr USHORT kEndedByError = 6;
// The two strides through an index list. perEntryFiles decides which applies, and walking with the
// wrong one would read fields from the middle of an entry.
constexpr ULONG kEntryFileBytes = sizeof(KLDSP_FILEINDEX_ENTRY);
constexpr ULONG kEntryBytes = sizeof(KLDSP_INDEX_ENTRY);

ULONG Min(ULONG a, ULONG b) { return a < b ? a : b; }

// One mover of a channel's file at a time: the worker's start and the
// scheduler's refills and flushes. Taken at passive level; file I/O blocks.
class FileGuard {
 public:
  // The guard is not recursive: a holder that takes it again waits for itself forever. Code
  // already under it therefore calls the Unguarded forms of the read and the index fill. Take it
  // before the ISR lock, never inside, because the wait sleeps.
  FileGuard(PKL_CONFIG_INFO ctx, ULONG channel) : busy_(&KlChn(ctx, channel)->fileBusy) {
    while (__atomic_exchange_n(busy_, UCHAR(1), __ATOMIC_ACQUIRE) != 0) {
      LARGE_INTEGER wait;
      wait.QuadPart = -10000;  // 1 ms
      KeDelayExecutionThread(KernelMode, FALSE, &wait);
    }
  }
  ~FileGuard() { __atomic_store_n(busy_, UCHAR(0), __ATOMIC_RELEASE); }
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;

 private:
  PUCHAR busy_;
};

ULONG ReadBufUnguarded(PKL_CONFIG_INFO ctx, ULONG channel, PULONG bytesRead);
BOOLEAN FillIndexUnguarded(PKL_CONFIG_INFO ctx, ULONG channel, PULONG total, PBOOLEAN ended);

// Joins the two 16-bit halves: high 1 and low 4464 give 70000. Zero means no limit here, unlike in
// a buffer play, where it stays zero.
ULONG MaxBytes(const KLDSP_TERM_BLOCK& term) {
  ULONG v = (ULONG(term.MaxBytesHigh) << 16) | term.MaxBytesLow;
  return v == 0 ? kNoLimit : v;
}

// Each read names its position, so the handle's own file pointer plays no part. On a failed
// status, end of file included, got is 0 and not a stale count.
NTSTATUS ReadAt(HANDLE file, ULONG position, PVOID buffer, ULONG length, PULONG got) {
  IO_STATUS_BLOCK io = {};
  LARGE_INTEGER offset;
  offset.QuadPart = position;
  NTSTATUS status = ZwReadFile(file, NULL, NULL, NULL, &io, buffer, length, &offset, NULL);
  *got = NT_SUCCESS(status) ? ULONG(io.Information) : 0;
  return status;
}

NTSTATUS WriteAt(HANDLE file, ULONG position, const VOID* data, ULONG length, PULONG put) {
  IO_STATUS_BLOCK io = {};
  LARGE_INTEGER offset;
  offset.QuadPart = position;
  NTSTATUS status = ZwWriteFile(file, NULL, NULL, NULL, &io, const_cast<PVOID>(data), length, &offset, NULL);
  *put = NT_SUCCESS(status) ? ULONG(io.Information) : 0;
  return status;
}

// End of file is an error code to NT_SUCCESS but an ordinary outcome for the movers, which then
// look at the byte count.
BOOLEAN ReadOk(NTSTATUS status) { return status == STATUS_SUCCESS || status == STATUS_END_OF_FILE; }

VOID ResetUnderLock(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value) {
  KlIsrLock lock(ctx);
  KlTerm_ResetState_Locked(ctx, channel, code, value);
}

// byteCount is cleared after the reset and under the same lock hold, so it reads 0 once the lock
// is free. The scheduler's AfterBeep passes it on as the value of the error event.
NTSTATUS FailStart(PKL_CONFIG_INFO ctx, ULONG channel) {
  {
    KlIsrLock lock(ctx);
    KlTerm_ResetState_Locked(ctx, channel, EVT_SYS_ERROR, 0);
    KlChn(ctx, channel)->status.byteCount = 0;
  }
  return NTSTATUS(KL_RET_EXTENDED_ERROR);
}

// Ends a play that has nothing to play at once with EVT_EOF.
VOID EndEmpty(PKL_CONFIG_INFO ctx, ULONG channel) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  // The event is queued before the reset and before doneEvent is set, so a thread woken by
  // doneEvent finds it there.
  KlQueue_PutEvent(ctx, channel, EVT_EOF, 0, 0);
  ResetUnderLock(ctx, channel, EVT_EOF, 0);  // EVT_EOF becomes the last termination
  KeSetEvent(&KlChanRec(ctx, channel)->doneEvent, 0, FALSE);
  // Taken only now, because ResetUnderLock above takes the same lock itself.
  KlIsrLock lock(ctx);
  ext->op.cpmMode = ext->op.defCpmMode;
  KlCpm_UpdateCPMmode_Locked(ctx, channel);
}

NTSTATUS StartPlay(PKL_CONFIG_INFO ctx, ULONG channel) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  {
    // The mode is in place before the start command goes out, so that nothing set off by the
    // command sees the previous operation's mode.
    KlIsrLock lock(ctx);
    ext->op.cpmMode = ext->term.CpmMode;
  }
  return KlCmd_StartPlay(ctx, channel) ? STATUS_SUCCESS : NTSTATUS(KL_RET_CMDBIT_IS_SET);
}

// The entry being played: offset and length.
VOID EntryFields(PKL_CHANNEL_RECORD rec, const UCHAR* entry, PULONG offset, PULONG length) {
  // Both layouts hold the same two fields at different places. They are copied bytewise because a
  // list need not be aligned.
  if (rec->perEntryFiles) {
    auto* e = reinterpret_cast<const KLDSP_FILEINDEX_ENTRY*>(entry);
    std::memcpy(offset, &e->PhraseOffset, 4);
    std::memcpy(length, &e->PhraseLength, 4);
  } else {
    auto* e = reinterpret_cast<const KLDSP_INDEX_ENTRY*>(entry);
    std::memcpy(offset, &e->PhraseOffset, 4);
    std::memcpy(length, &e->PhraseLength, 4);
  }
}

HANDLE EntryHandle(const UCHAR* entry) {
  // The list stores a handle in four bytes. It is widened without sign, so the upper half is zero
  // on a 64-bit system.
  ULONG value;
  std::memcpy(&value, entry + offsetof(KLDSP_INDEX_ENTRY, fileHandle), 4);
  return (HANDLE)(ULONG_PTR)value;
}

// Opens an entry's own file for reading with the rights of the request's
// sender.
BOOLEAN OpenEntryFile(PKL_CHANNEL_RECORD rec, const UCHAR* entry) {
  WCHAR name[KLDSP_FILENAME_CHARS];
  std::memcpy(name, entry, sizeof(name));
  // The name comes from the caller's list and may fill the whole field. The forced end keeps later
  // string code inside the array, at the cost of the last character.
  name[KLDSP_FILENAME_CHARS - 1] = 0;
  const PIRP irp = [&] {
    KlCancelLock lock;
    return rec->currentIrp;
  }();
  NTSTATUS status = STATUS_SUCCESS;
  HANDLE handle = KlOpenFileForRequest(irp, name, KL_FILE_READ, &status);
  if (handle == NULL) return FALSE;
  KlSetChannelFile(rec, handle);
  return TRUE;
}

// A record's last frame without its pair gets a silent one, so that the
// final block keeps it. Called under the ISR lock.
VOID PairLastSlot_Locked(PKL_CONFIG_INFO ctx, ULONG channel) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_RING_PIECES d = KlQueue_DataBuf_GetData(ctx, channel);
  // Only a remainder of exactly one slot means a frame without its pair. Full pairs need nothing,
  // and any other remainder is left as it is.
  if ((d.first + d.second) % KL_GSM_PAIR_BYTES != KL_GSM_SLOT_BYTES) return;
  KL_RING_PIECES f = KlQueue_DataBuf_GetFree(ctx, channel);
  if (f.first + f.second < KL_GSM_SLOT_BYTES) return;
  UCHAR slot[KL_GSM_SLOT_BYTES];
  KlGsm_SilentSlot(slot);
  // The slot may straddle the ring's end: what does not fit in the first free piece continues at
  // the ring's base. When it all fits, the second copy has length zero.
  ULONG a = Min(KL_GSM_SLOT_BYTES, f.first);
  std::memcpy(ext->ringBase + f.position, slot, a);
  std::memcpy(ext->ringBase, slot + a, KL_GSM_SLOT_BYTES - a);
  // The write position moves only after both copies, so a reader never counts bytes that are not
  // yet there.
  KlQueue_DataBuf_Update(ctx, channel, KL_RING_WRITE, KL_GSM_SLOT_BYTES);
}

// The trim of a record's end, in file bytes, that its ending asks for.
ULONG TrimBytes(PKL_CONFIG_INFO ctx, PKL_CHANNEL_EXT ext) {
  const ULONG r = KlFormat_BytesPerSecond(ext->op.codingFormat);
  const USHORT options = ctx->trimOptions;
  switch (ext->op.termCode) {
    case EVT_MAXDIGITS:
    case EVT_TERMDIGIT:
    case EVT_DIGITMASK:
    case EVT_DIGIT:
      // A quarter of a second: at 8000 bytes per second, 2000 bytes.
      return (options & 0x02) ? r / 4 : 0;
    case EVT_MAX_SILENCE:
      // MaxSilence counts half seconds: 4 at 8000 bytes per second gives 16000 bytes, which is two
      // seconds.
      return (options & 0x01) ? r * ext->term.MaxSilence / 2 : 0;
    case EVT_CPM_STOP:
      return (options & 0x04) ? 2 * r : 0;
    case EVT_MAX_NOISE:
      // MaxNoise counts whole seconds, and half a second of it is kept: 3 at 8000 bytes per second
      // gives 24000 - 4000 = 20000. Zero is excluded because the unsigned subtraction would wrap
      // to a huge trim.
      return (options & 0x01) && ext->term.MaxNoise != 0 ? r * ext->term.MaxNoise - r / 2 : 0;
    default:
      return 0;
  }
}

VOID PutU32(PUCHAR p, ULONG v) {
  // RIFF stores its numbers with the low byte first, whatever the processor's own order.
  for (ULONG i = 0; i < 4; ++i) p[i] = UCHAR(v >> (8 * i));
}

// Completes the header's length fields for the bytes now in the file.
ULONG PatchHeader(HANDLE file, USHORT format, ULONG fileBytes, ULONG headerBytes) {
  UCHAR v[4];
  ULONG put;
  // The RIFF length leaves out the chunk's own eight bytes of name and length: a file of 1000
  // bytes stores 992. The caller ensures that the file holds at least its header, or the
  // subtractions here would wrap.
  PutU32(v, fileBytes - 8);
  if (!NT_SUCCESS(WriteAt(file, 4, v, 4, &put)) || put != 4) return KL_WRITE_ERROR;
  ULONG data = fileBytes - headerBytes;
  if (format == KL_FMT_WAVE_GSM) {
    // The GSM header also has a fact chunk with the sample count, at 320 samples a block: ten
    // blocks give 3200. The product is taken in 64 bits because it can pass 32 bits for a large
    // file. The extra chunk is also why the data length sits at 56 here and at 40 in the plain
    // header.
    PutU32(v, ULONG(ULONGLONG(data) * 320 / KL_GSM_BLOCK_BYTES));
    if (!NT_SUCCESS(WriteAt(file, 48, v, 4, &put)) || put != 4) return KL_WRITE_ERROR;
    PutU32(v, data);
    if (!NT_SUCCESS(WriteAt(file, 56, v, 4, &put)) || put != 4) return KL_WRITE_ERROR;
  } else {
    PutU32(v, data);
    if (!NT_SUCCESS(WriteAt(file, 40, v, 4, &put)) || put != 4) return KL_WRITE_ERROR;
  }
  return KL_WRITE_DONE;
}

}  // namespace

KLDSP_WAVE_CHECK KlRecPlay_WaveLayout(HANDLE file, ULONG start, USHORT format, PKL_WAVE_LAYOUT layout) {
  // Defaults for a file that turns out to have no RIFF header: it plays from start in the
  // requested format, with dataEnd 0 meaning no known end.
  layout->playFormat = format;
  layout->dataStart = start;
  layout->dataEnd = 0;
  // The header reader works with offsets relative to start. A position past 32 bits reads as zero
  // bytes, like the end of a file, and does not wrap to its beginning. A failed read gives -1,
  // which keeps it apart from a short file.
  auto read = [&](uint64_t offset, PVOID buffer, ULONG length) -> long {
    if (uint64_t(start) + offset > 0xFFFFFFFFull) return 0;
    ULONG got = 0;
    NTSTATUS status = file ? ReadAt(file, ULONG(start + offset), buffer, length, &got) : STATUS_INVALID_HANDLE;
    return ReadOk(status) ? long(got) : -1;
  };
  KLDSP_WAVE_HEADER header;
  KLDSP_WAVE_CHECK check = KldspWave_ReadHeader(read, &header);
  if (check != KLDSP_WAVE_OK) return check;
  check = KldspWave_Check(format, header, &layout->playFormat);
  if (check != KLDSP_WAVE_OK) return check;
  // Summed in 64 bits, since a header may claim a size that carries the end past 32 bits. Such an
  // end is clamped to kNoLimit.
  const ULONGLONG first = ULONGLONG(start) + header.dataOffset;
  const ULONGLONG end = first + header.dataSize;
  layout->dataStart = ULONG(first);
  layout->dataEnd = end >= kNoLimit ? kNoLimit : ULONG(end);  // past the start: never 0
  return KLDSP_WAVE_OK;
}

BOOLEAN KlRecPlay_RefusesWave(KLDSP_WAVE_CHECK check) {
  // A file without a RIFF header is not refused, as it plays as bare audio. A failed read is not a
  // verdict on the format, so callers handle it separately.
  return check != KLDSP_WAVE_OK && check != KLDSP_WAVE_NOT_RIFF && check != KLDSP_WAVE_READ_FAILED;
}

USHORT KlRecPlay_RequestFormat(PKL_CONFIG_INFO ctx, USHORT fileType, USHORT vformat) {
  // A zero vformat ends at the board's default on both paths, because GetFormat does not list
  // zero. A nonzero one has to pass its list.
  if (vformat != 0 || ctx->defaultFormat == 0xFFFF) return KlRecPlay_GetFormat(ctx, fileType, vformat);
  return ctx->defaultFormat;
}

USHORT KlRecPlay_GetFormat(PKL_CONFIG_INFO ctx, USHORT fileType, USHORT code) {
  // An unlisted code is not an error: it quietly becomes the default format, so 33 gives the
  // default while 34 stays 34.
  switch (code) {
    case 16:
    case 32:
    case 34:
    case 37:
    case 38:
    case 49:
    case 256:
    case 512:
    case 1024:
    case 2048:
    case 4660:
      return code;
    default:
      return ctx->defaultFormat;
  }
}

NTSTATUS KlRecPlay_Record(PKL_CONFIG_INFO ctx, ULONG channel) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  {
    KlIsrLock lock(ctx);
    ext->op.voiceCount = 0;
    ext->status.funcCode = 1;
    // A position of 0 also makes WriteBuf put the header down first. A record that starts further
    // in writes none.
    ext->op.filePos = ext->term.FileIndex;
    // Kept apart from filePos, which moves with each write. The final WriteBuf needs to know where
    // the record began to decide whether older content is cut off.
    ext->recordFromStart = ext->term.FileIndex == 0;
    ext->op.byteLimit = MaxBytes(ext->term);
    ext->op.bytesLeft = ext->op.byteLimit;
    ext->op.cpmMode = ext->term.CpmMode;
    ext->gsmOdd = ext->gsmCarry = 0;
  }
  return KlCmd_StartRecord(ctx, channel) ? STATUS_SUCCESS : NTSTATUS(KL_RET_CMDBIT_IS_SET);
}

NTSTATUS KlRecPlay_Play(PKL_CONFIG_INFO ctx, ULONG channel) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  ULONG got = 0;
  {
    // Held over both the header check and the first read, so no scheduler refill can use a
    // half-set position. It is released before the start command.
    FileGuard guard(ctx, channel);
    KL_WAVE_LAYOUT wave = {ext->op.codingFormat, ext->term.FileIndex, 0};
    if (KldspWave_IsWaveFormat(ext->op.codingFormat)) {
      // The audio of a WAVE file is its data chunk, in the form its header names.
      const KLDSP_WAVE_CHECK check = KlRecPlay_WaveLayout(KlChannelFile(KlChanRec(ctx, channel)), ext->term.FileIndex,
                                                          ext->op.codingFormat, &wave);
      if (check == KLDSP_WAVE_READ_FAILED) return FailStart(ctx, channel);
      if (KlRecPlay_RefusesWave(check)) {
        // Called for its reset alone. Its return value is dropped so that the caller learns of the
        // format and not of a general error.
        FailStart(ctx, channel);
        return NTSTATUS(KL_RET_INVALID_FORMAT);
      }
    }
    {
      KlIsrLock lock(ctx);
      ext->status.funcCode = 2;
      ext->op.codingFormat = wave.playFormat;
      ext->op.filePos = wave.dataStart;
      ext->fileEnd = wave.dataEnd;
      ext->op.byteLimit = MaxBytes(ext->term);
      ext->op.bytesLeft = ext->op.byteLimit;
    }
    // The ring is filled before the DSP is told to play, so the play begins with data at hand.
    if (ReadBufUnguarded(ctx, channel, &got) == KL_READ_ERROR) return FailStart(ctx, channel);
  }
  if (got == 0) {
    EndEmpty(ctx, channel);
    return STATUS_SUCCESS;
  }
  return StartPlay(ctx, channel);
}

NTSTATUS KlRecPlay_StartBufferPlay(PKL_CONFIG_INFO ctx, ULONG channel) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  // Under the ISR lock, as the stops, the scheduler and the deferred routine
  // read them.
  KlIsrLock lock(ctx);
  ext->status.funcCode = 2;
  // Not MaxBytes: this is the buffer's length, and a length of zero must not turn into no limit.
  ULONG limit = (ULONG(ext->term.MaxBytesHigh) << 16) | ext->term.MaxBytesLow;
  // A GSM WAVE file's audio starts after its header.
  const bool gsm = ext->op.codingFormat == KL_FMT_WAVE_GSM;
  const bool tooShort = gsm && limit < KL_GSM_HEADER_BYTES;
  // The limit counts audio only, so a buffer 650 bytes longer than the header leaves 650. A buffer
  // shorter than the header was caught above, before the subtraction could wrap.
  if (gsm && !tooShort) limit -= KL_GSM_HEADER_BYTES;
  if (!tooShort) ext->op.byteLimit = limit;
  // Released here because both ResetUnderLock and StartPlay take this lock themselves.
  lock.Unlock();
  if (tooShort) {
    ResetUnderLock(ctx, channel, EVT_SYS_ERROR, 0);
    return KlStatus(KLC_INVALID_PARAM);
  }
  return StartPlay(ctx, channel);
}

NTSTATUS KlRecPlay_PlayBuf(PKL_CONFIG_INFO ctx, ULONG channel, ULONG length, PVOID data) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  {
    KlIsrLock lock(ctx);
    // The reset comes first, under the same lock hold, so that it cannot undo the state and buffer
    // set below.
    KlTerm_ResetState_Locked(ctx, channel, 0, 0);
    ext->status.state = CHST_PLAY_BUF;
    // Split into the halves that StartBufferPlay joins again, possibly much later, after a beep:
    // 70000 becomes 1 and 4464.
    ext->term.MaxBytesHigh = USHORT(length >> 16);
    ext->term.MaxBytesLow = USHORT(length);
    ext->bufAddress = data;
    ext->bufCapacity = length;
  }
  // With a beep asked for, only the tone starts now. The scheduler's AfterBeep calls
  // StartBufferPlay once the tone is over, so success here does not yet mean that audio plays.
  if (channel != ctx->channels && (ext->term.StartControl & 0x02))
    return KlRecPlay_PlayTone(ctx, channel) ? STATUS_SUCCESS : NTSTATUS(KL_RET_CMDBIT_IS_SET);
  return KlRecPlay_StartBufferPlay(ctx, channel);
}

VOID KlRecPlay_ReleaseRequestBuffers(PKL_CONFIG_INFO ctx, ULONG channel) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  // Waits out a file move in progress, which may still be using the index list. The pointers are
  // only forgotten here, not freed.
  FileGuard guard(ctx, channel);
  KlIsrLock lock(ctx);
  ext->bufAddress = NULL;
  ext->bufCapacity = 0;
  ext->indexList = NULL;
  ext->indexEntry = NULL;
  ext->indexEntryStarted = 0;
  ext->streamBuf = NULL;
  ext->streamCapacity = 0;
}

VOID KlRecPlay_ReplaceFile(PKL_CONFIG_INFO ctx, ULONG channel) {
  FileGuard guard(ctx, channel);
  KlWithIsrLock(ctx, [&] { KlChn(ctx, channel)->op.callerMedia = 0; });
  KlCloseChannelFile(KlChanRec(ctx, channel));
}

VOID KlRecPlay_ReleaseCallerFile(PKL_CONFIG_INFO ctx, ULONG channel) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  FileGuard guard(ctx, channel);
  // The state is checked again under the lock, since the scheduler decided on an earlier snapshot
  // and a new file play may have begun. The close waits until the lock is released because it
  // needs passive level.
  const bool ended = KlWithIsrLock(ctx, [&] {
    const bool playEnded = ext->op.callerMedia != 0 && ext->status.state != CHST_PLAY_FILE;
    if (playEnded) ext->op.callerMedia = 0;
    return playEnded;
  });
  if (ended) KlCloseChannelFile(KlChanRec(ctx, channel));
}

BOOLEAN KlRecPlay_FillIndex(PKL_CONFIG_INFO ctx, ULONG channel, PULONG total, PBOOLEAN ended) {
  FileGuard guard(ctx, channel);
  return FillIndexUnguarded(ctx, channel, total, ended);
}

namespace {

BOOLEAN FillIndexUnguarded(PKL_CONFIG_INFO ctx, ULONG channel, PULONG total, PBOOLEAN ended) {
  // Plays as many entries into the ring as fit and leaves a cursor for the next call.
  // indexEntryStarted tells a half-read entry from a fresh one, so resuming does not rewind it.
  // total is added to, so callers start it at 0.
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  PKL_CHANNEL_RECORD rec = KlChanRec(ctx, channel);
  auto* entry = static_cast<PUCHAR>(ext->indexEntry);
  *ended = FALSE;
  if (entry == NULL) {
    *ended = TRUE;
    return TRUE;
  }
  for (;;) {
    ULONG offset, length;
    EntryFields(rec, entry, &offset, &length);
    if (offset == KLDSP_INDEX_END) {
      *ended = TRUE;
      break;
    }
    // A name is opened when its entry is reached. On a resumed entry the file is still open and is
    // kept.
    if (rec->perEntryFiles && rec->fileHandle == NULL && !OpenEntryFile(rec, entry)) {
      ext->indexEntry = entry;
      return FALSE;
    }
    if (!ext->indexEntryStarted) {
      ext->op.filePos = offset;
      ext->op.bytesLeft = length;
      ext->indexEntryStarted = 1;
    }
    ULONG got = 0;
    ULONG result = ReadBufUnguarded(ctx, channel, &got);
    *total += got;
    if (result == KL_READ_ERROR) {
      ext->indexEntry = entry;
      return FALSE;
    }
    // Bytes left without an end mean that the ring is full: an entry of 10000 with 6000 free stops
    // with 4000 left for the next call. A file that ends early ends the whole play, later entries
    // included.
    if (result == KL_READ_END || ext->op.bytesLeft != 0) {
      if (result == KL_READ_END) *ended = TRUE;
      break;
    }
    // The entry is played into the ring: on to the next.
    ext->indexEntryStarted = 0;
    if (rec->perEntryFiles) {
      KlCloseChannelFile(rec);
      entry += kEntryFileBytes;
    } else {
      entry += kEntryBytes;
      if (rec->perEntryHandles) {
        ULONG next, nextLength;
        EntryFields(rec, entry, &next, &nextLength);
        // The end mark is checked first, so its handle field is never installed as the channel's
        // file.
        if (next != KLDSP_INDEX_END) KlSetChannelFile(rec, EntryHandle(entry));
      }
    }
  }
  ext->indexEntry = entry;
  return TRUE;
}

}  // namespace

NTSTATUS KlRecPlay_PlayIndex(PKL_CONFIG_INFO ctx, ULONG channel) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  PKL_CHANNEL_RECORD rec = KlChanRec(ctx, channel);
  ext->status.funcCode = 2;
  ext->op.byteLimit = MaxBytes(ext->term);
  ext->indexEntry = ext->indexList;
  ext->indexEntryStarted = 0;
  // Clears the data end of an earlier WAVE play, which would otherwise cut these entries short.
  ext->fileEnd = 0;
  // The first entry's handle is installed here, as FillIndex changes handles only when it moves on
  // to a following entry.
  if (ext->indexEntry != NULL && rec->perEntryHandles && !rec->perEntryFiles)
    KlSetChannelFile(rec, EntryHandle(static_cast<const UCHAR*>(ext->indexEntry)));
  ULONG total = 0;
  BOOLEAN ended = FALSE;
  if (!KlRecPlay_FillIndex(ctx, channel, &total, &ended)) return FailStart(ctx, channel);
  if (total == 0) {
    EndEmpty(ctx, channel);
    return STATUS_SUCCESS;
  }
  if (ended) {
    // Everything is in the ring: the play ends once it has played out.
    ext->op.moreFlags = 1;
    // With moreFlags set, the scheduler's Refill reads no further. HoldEndOfFile sets the same
    // three fields when the end comes later.
    ext->op.termCode = EVT_EOF;
    ext->op.termValue = 0;
  }
  return StartPlay(ctx, channel);
}

BOOLEAN KlRecPlay_PlayTone(PKL_CONFIG_INFO ctx, ULONG channel) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  // Under the ISR lock, as the stops and the deferred routine read them.
  KlIsrLock lock(ctx);
  // Marks the tone as running. AfterBeep starts the waiting operation only once this has become 2
  // or 3.
  ext->op.mediaActive = 1;
  ext->status.funcCode = 2;
  // The low four bits count steps of 200 ms: 3 gives 600 ms. Zero gives the default of 400 ms.
  ULONG steps = ext->term.ToneDuration & 0x0F;
  ULONG duration = steps != 0 ? steps * kBeepStepMs : kBeepMs;
  // AfterBeep puts this back into term.CpmMode before it starts the operation.
  ext->op.savedCpmMode = ext->term.CpmMode;
  ext->op.cpmMode = ext->term.CpmMode;
  lock.Unlock();
  USHORT table[5];
  std::memcpy(table, ctx->toneGenDefault, sizeof(table));
  table[4] = USHORT(duration);
  if (KlCmd_HAPITBLSent(ctx, channel, hapi::HAPI_TONE_PLAY, 5, table)) return TRUE;
  ResetUnderLock(ctx, channel, kEndedByError, 0);
  return FALSE;
}

ULONG KlRecPlay_ReadBuf(PKL_CONFIG_INFO ctx, ULONG channel, PULONG bytesRead) {
  FileGuard guard(ctx, channel);
  return ReadBufUnguarded(ctx, channel, bytesRead);
}

namespace {

ULONG ReadBufUnguarded(PKL_CONFIG_INFO ctx, ULONG channel, PULONG bytesRead) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  HANDLE file = KlChannelFile(KlChanRec(ctx, channel));
  KL_OPERATION_BLOCK& op = ext->op;
  *bytesRead = 0;
  // The lock covers only the look at the ring, since file reads block. The caller's FileGuard
  // keeps another mover from filling the same space meanwhile.
  KlIsrLock lock(ctx);
  KL_RING_PIECES f = KlQueue_DataBuf_GetFree(ctx, channel);
  lock.Unlock();
  if (op.codingFormat == KL_FMT_WAVE_GSM && op.filePos == 0) op.filePos = KL_GSM_HEADER_BYTES;
  if (KlFormat_IsGsmBlocks(op.codingFormat)) {
    // Whole blocks only, so that the ring never holds part of one.
    ULONG room = (f.first + f.second) / KL_GSM_BLOCK_BYTES * KL_GSM_BLOCK_BYTES;
    // Free pieces of 100 and 50 bytes with blocks of 65 give a room of 130, split into 100 and 30.
    // A block may thus cross the ring's end, but is never cut off.
    if (f.first > room) f.first = room;
    f.second = room - f.first;
  }
  // A WAVE file's audio ends with its data chunk, whatever follows it.
  const ULONG fileEnd = ext->fileEnd != 0 ? ext->fileEnd : kNoLimit;
  if (op.filePos >= fileEnd) return KL_READ_END;
  // The check above keeps the subtraction from wrapping.
  ULONG allowed = Min(op.bytesLeft, fileEnd - op.filePos);
  const ULONG pieces[2][2] = {{f.position, f.first}, {0, f.second}};
  BOOLEAN any = FALSE;
  for (const auto& piece : pieces) {
    ULONG want = Min(piece[1], allowed);
    if (want == 0) continue;
    any = TRUE;
    ULONG got = 0;
    NTSTATUS status = file ? ReadAt(file, op.filePos, ext->ringBase + piece[0], want, &got) : STATUS_INVALID_HANDLE;
    if (!ReadOk(status)) return KL_READ_ERROR;
    // Bytes are announced to the ring only after the read has placed them, so the play never takes
    // stale data.
    if (got) KlWithIsrLock(ctx, [&] { KlQueue_DataBuf_Update(ctx, channel, KL_RING_WRITE, got); });
    op.bytesLeft -= got;
    op.filePos += got;
    allowed -= got;
    *bytesRead += got;
    // A short read is taken as the end of the file. The bytes that did arrive are already counted.
    if (got < want) return KL_READ_END;
  }
  if (op.filePos >= fileEnd) return KL_READ_END;
  if (any) return KL_READ_MORE;
  // Nothing could be read because the ring is full or the limit is used up. Two bytes are read
  // aside, without moving filePos, to find out whether the file has ended.
  UCHAR probe[2];
  ULONG got = 0;
  NTSTATUS status = file ? ReadAt(file, op.filePos, probe, sizeof(probe), &got) : STATUS_INVALID_HANDLE;
  if (status == STATUS_END_OF_FILE) return KL_READ_END;
  // With bytes still wanted, a failed probe is passed over, as the next real read meets the error
  // itself. With none left, it is reported now.
  return op.bytesLeft == 0 && !ReadOk(status) ? KL_READ_ERROR : KL_READ_MORE;
}

}  // namespace

ULONG KlRecPlay_WriteBuf(PKL_CONFIG_INFO ctx, ULONG channel, BOOLEAN final) {
  // Keeps the final write and a scheduler flush from interleaving, as both move filePos and drain
  // the same ring.
  FileGuard guard(ctx, channel);
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_OPERATION_BLOCK& op = ext->op;
  HANDLE file = KlChannelFile(KlChanRec(ctx, channel));
  if (file == NULL) return KL_WRITE_ERROR;
  KlIsrLock lock(ctx);
  const USHORT format = op.codingFormat;
  if (final && KlFormat_IsGsmBlocks(format)) PairLastSlot_Locked(ctx, channel);
  KL_RING_PIECES d = KlQueue_DataBuf_GetData(ctx, channel);
  lock.Unlock();
  ULONG n = AdjustFormatCount(format, d.first + d.second);
  ULONG trim = 0;
  if (!final) {
    // A running record leaves a reserve in the ring: with 10000 bytes held and a reserve of 4000,
    // 6000 are written. With less than the reserve, nothing is.
    ULONG reserve = AdjustFormatCount(format, ctx->ringQuarter);
    n = n > reserve ? n - reserve : 0;
  } else {
    trim = TrimBytes(ctx, ext);
    if (trim > n)
      trim = 0;
    else
      n -= trim;
  }
  n = Min(n, op.bytesLeft);
  const UCHAR* header = NULL;
  const ULONG headerBytes = KlFormat_RecordHeader(ctx, format, &header);
  ULONG put = 0;
  // A final write puts the header down even when no audio came, so an empty record is still a
  // well-formed file. A flush with nothing to write leaves the file untouched.
  if (op.filePos == 0 && headerBytes != 0 && (n != 0 || final)) {
    if (!NT_SUCCESS(WriteAt(file, 0, header, headerBytes, &put))) return KL_WRITE_ERROR;
    if (put < headerBytes) return KL_WRITE_SHORT;
    op.filePos = headerBytes;
  }
  UCHAR chunk[kWriteChunk];
  while (n > 0) {
    // Data is taken out under the lock into a local chunk and written after its release, because
    // the write blocks.
    const ULONG got = KlWithIsrLock(ctx, [&] {
      return GetConvertedData_Locked(ctx, channel, Min(n, kWriteChunk), chunk, KL_DIRECTION_RECORD, NULL, 0);
    });
    // The ring may give less than was counted. Without this exit the loop would never end, as n
    // would stop shrinking.
    if (got == 0) break;
    NTSTATUS status = WriteAt(file, op.filePos, chunk, got, &put);
    if (!ReadOk(status)) return KL_WRITE_ERROR;
    n -= Min(put, n);
    // The deferred routine checks the record's limit against it.
    KlWithIsrLock(ctx, [&] { op.bytesLeft -= Min(put, op.bytesLeft); });
    op.filePos += put;
    // The scheduler reports a short write as a full disk, and an error as a system error.
    if (put < got) return KL_WRITE_SHORT;
  }
  if (!final) return KL_WRITE_DONE;
  ULONG cut = 0;
  if (trim != 0 && format != KL_FMT_WAVE_GSM && format != KL_FMT_GSM_SLOTS && format != KL_FMT_GSM_BLOCKS) {
    // The trim never reaches into the header.
    const ULONG floor = headerBytes;
    cut = op.filePos >= floor + trim ? trim : (op.filePos > floor ? op.filePos - floor : 0);
  }
  // A record from the file's first byte replaces the file: what an older,
  // longer file held past the recording goes. One at an offset keeps it.
  if (cut != 0 || ext->recordFromStart) {
    // Setting the end of file also shortens: a new record that ends at 5000 in a file of 9000
    // leaves 5000.
    FILE_END_OF_FILE_INFORMATION eof;
    eof.EndOfFile.QuadPart = op.filePos - cut;
    IO_STATUS_BLOCK io = {};
    if (!NT_SUCCESS(ZwSetInformationFile(file, &io, &eof, sizeof(eof), FileEndOfFileInformation)))
      return KL_WRITE_ERROR;
    KlWithIsrLock(ctx, [&] { op.bytesLeft += cut; });
    op.filePos -= cut;
  }
  // Comes last, since the lengths are worked out from the final filePos. The check against
  // headerBytes keeps PatchHeader's subtractions from wrapping.
  if (headerBytes != 0 && op.filePos >= headerBytes) return PatchHeader(file, format, op.filePos, headerBytes);
  return KL_WRITE_DONE;
}
