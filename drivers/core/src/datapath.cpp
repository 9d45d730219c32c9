// Audio data path: the DSP's record and play data, caller-ID characters.
#include <cstring>

#include <hapi/hapi.h>

#include "klcore/kl_cmd.h"
#include "klcore/kl_datapath.h"
#include "klcore/kl_gsm.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_media_format.h"
#include "klcore/kl_queue.h"
#include "klcore/kl_start_tables.h"
#include "klcore/kl_term.h"
#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_status.h"

namespace {

// Moves audio between the two halves of a channel's DSP memory and the driver's ring or a caller's
// buffer. A recorded half goes into the ring first, then on to a buffer or stream, or stays there
// for the file side; a play half is filled from a buffer or the ring through the context's
// dataScratch. Each half is answered with its word count. GSM has different unit sizes on the DSP
// and host sides, so counts are converted between them. Progress is kept in the channel's
// bytesDone and the limits of its operation block.
constexpr ULONG kGsmPairsPerPass = 7;
// Size asked of the silence filler when a play runs dry.
constexpr ULONG kUnderrunBytes = 400;
constexpr ULONG kStatusWordsMask = 0x7FF;
constexpr UCHAR kPendingRecordData = 7;
constexpr ULONG kCallerIdBase = 64;

ULONG Min(ULONG a, ULONG b) { return a < b ? a : b; }
// Bytes of a caller's buffer past `done`.
ULONG Room(ULONG capacity, ULONG done) { return done < capacity ? capacity - done : 0; }

ULONG Stored(PKL_CONFIG_INFO ctx, ULONG channel) {
  // The ring may wrap, so its data comes as two pieces: one from the read position and one from
  // the ring's base.
  KL_RING_PIECES p = KlQueue_DataBuf_GetData(ctx, channel);
  return p.first + p.second;
}

ULONG FreeSpace(PKL_CONFIG_INFO ctx, ULONG channel) {
  KL_RING_PIECES p = KlQueue_DataBuf_GetFree(ctx, channel);
  return p.first + p.second;
}

VOID DropOldest(PKL_CONFIG_INFO ctx, ULONG channel, ULONG bytes) {
  // The same update serves both sides of the ring; 0 selects the read side, where KL_RING_WRITE
  // selects the other.
  if (bytes != 0) KlQueue_DataBuf_Update(ctx, channel, 0, bytes);
}

// Copies up to count bytes out of the ring and advances its read side.
ULONG RingTake(PKL_CONFIG_INFO ctx, ULONG channel, PUCHAR destination, ULONG count) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_RING_PIECES p = KlQueue_DataBuf_GetData(ctx, channel);
  ULONG a = Min(count, p.first);
  std::memcpy(destination, ext->ringBase + p.position, a);
  // The rest comes from the ring's start. With 100 bytes wanted, 60 in the first piece and 80 in
  // the second, 60 and then 40 are copied.
  ULONG b = Min(count - a, p.second);
  std::memcpy(destination + a, ext->ringBase, b);
  DropOldest(ctx, channel, a + b);
  return a + b;
}

// Whole GSM units (pairs on the DSP side of a record, blocks on the file
// side of a play) out of the ring.
ULONG GsmFromRing(PKL_CONFIG_INFO ctx, ULONG channel, ULONG want, PUCHAR destination, ULONG direction) {
  const BOOLEAN record = direction == KL_DIRECTION_RECORD;
  // A record takes pairs in and gives blocks out, a play the reverse. The work and unit arrays are
  // sized by the pair, so a block must not be larger than a pair.
  const ULONG inUnit = record ? KL_GSM_PAIR_BYTES : KL_GSM_BLOCK_BYTES;
  const ULONG outUnit = record ? KL_GSM_BLOCK_BYTES : KL_GSM_PAIR_BYTES;
  UCHAR work[kGsmPairsPerPass * KL_GSM_PAIR_BYTES];
  ULONG out = 0;
  for (;;) {
    // Counted anew on each pass because RingTake has moved the read side. A unit that is
    // incomplete in the ring or does not fit the remaining room is left there for a later call.
    ULONG units = Min(Min(Stored(ctx, channel) / inUnit, (want - out) / outUnit), kGsmPairsPerPass);
    if (units == 0) break;
    RingTake(ctx, channel, work, units * inUnit);
    for (ULONG i = 0; i < units; ++i) {
      UCHAR unit[KL_GSM_PAIR_BYTES];
      std::memcpy(unit, work + size_t(i) * inUnit, inUnit);
      if (record)
        KlGsm_PairToBlock(unit);
      else
        Microsoftgsm_to_Gsm(unit);
      std::memcpy(destination + out, unit, outUnit);
      out += outUnit;
    }
  }
  return out;
}

VOID Answer(PKL_CONFIG_INFO ctx, USHORT local, ULONG bytes, ULONG half, ULONG dsp) {
  // The count goes out in words and is held to 11 bits: 320 bytes are reported as 160.
  KlHw_WriteChanStatus(ctx, local, USHORT((bytes / 2) & kStatusWordsMask), USHORT(half), dsp);
}

VOID AnswerPlay(PKL_CONFIG_INFO ctx, ULONG channel, ULONG half, ULONG bytes) {
  KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_PLAY_DATA, USHORT(half), USHORT(bytes / 2));
}

BOOLEAN PreTriggerState(const KL_CHANNEL_EXT* ext) {
  // The waiting variants of these states are left out, so a pre-trigger is not settled while a
  // record waits.
  return ext->status.state == CHST_REC_FILE || ext->status.state == CHST_REC_STREAM;
}

// Takes n bytes of the half into the ring, dropping the oldest data when it
// does not fit; returns the bytes taken.
ULONG TakeBlock(PKL_CONFIG_INFO ctx, ULONG channel, ULONG n, ULONG dsp, USHORT local, ULONG half) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  const BOOLEAN gsm = KlFormat_IsGsmBlocks(ext->op.codingFormat);
  if (FreeSpace(ctx, channel) < n) {
    ULONG stored = Stored(ctx, channel);
    // A full block's worth is dropped, not just the shortage: with 100 bytes free and 320
    // arriving, up to 320 go.
    ULONG drop = Min(n, stored);
    // Rounded up to whole pairs, so that what remains still begins at a pair boundary. A cut
    // inside a pair would garble all the GSM data after it.
    if (gsm) drop = Min((drop + KL_GSM_PAIR_BYTES - 1) / KL_GSM_PAIR_BYTES * KL_GSM_PAIR_BYTES, stored);
    DropOldest(ctx, channel, drop);
  }
  KL_RING_PIECES f = KlQueue_DataBuf_GetFree(ctx, channel);
  // DSP memory is read in words and a word cannot straddle the ring's end. An odd first piece
  // therefore ends the block there: pieces of 101 and 200 bytes become 100 and 0.
  if (f.first & 1) {
    f.second = 0;
    f.first &= ~1u;
  }
  f.second &= ~1u;
  ULONG room = f.first + f.second;
  // Still short of room, the block is cut, for GSM down to whole slots.
  if (room < n) n = gsm ? room / KL_GSM_SLOT_BYTES * KL_GSM_SLOT_BYTES : room;
  ULONG area = ULONG(local) * hapi::kChannelAreaWords;
  ULONG c1 = Min(n, f.first);
  // A failed first read takes nothing. A failed second read below keeps the first piece, which is
  // already in the ring.
  if (c1 && !KlHw_ReadChanData(ctx, ext->ringBase + f.position, c1, dsp, area, half)) return 0;
  ULONG c2 = Min(n - c1, f.second);
  if (c2 && !KlHw_ReadChanData(ctx, ext->ringBase, c2, dsp, area + c1 / 2, half)) c2 = 0;
  // The write side advances after the copy, so the ring never counts bytes that have not arrived.
  if (c1 + c2) KlQueue_DataBuf_Update(ctx, channel, KL_RING_WRITE, c1 + c2);
  return c1 + c2;
}

VOID PatchGsmBufferHeader(PUCHAR buffer, ULONG bytesDone) {
  auto put = [buffer](ULONG at, ULONG v) {
    // Written byte by byte in little-endian order, as RIFF requires, whatever the buffer's
    // alignment.
    for (ULONG i = 0; i < 4; ++i) buffer[at + i] = UCHAR(v >> (8 * i));
  };
  // The header is part of bytesDone, so the caller must have counted it before coming here.
  ULONG data = bytesDone - KL_GSM_HEADER_BYTES;
  // A RIFF size leaves out the 8 bytes of its own tag and length field.
  put(4, bytesDone - 8);
  // One block holds 320 samples. The product is formed in 64 bits because it passes 32 bits at
  // about 13.4 million data bytes.
  put(48, ULONG(ULONGLONG(data) * 320 / KL_GSM_BLOCK_BYTES));
  put(56, data);
}

VOID EndRecordByLimit(PKL_CONFIG_INFO ctx, ULONG channel) {
  KL_OPERATION_BLOCK& op = KlChn(ctx, channel)->op;
  // This value marks the stop as sent. The callers test moreFlags before they end a record, so a
  // later block cannot end it twice.
  op.moreFlags = 3;
  op.termCode = EVT_MAXBYTES;
  op.termValue = 0;
  KlCmd_SendStop(ctx, channel, 0);
  media_terminate_Locked(ctx, channel, EVT_MAXBYTES, 0);
}

VOID RecordToBuffer(PKL_CONFIG_INFO ctx, ULONG channel, ULONG t, USHORT local, ULONG half, ULONG dsp) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_OPERATION_BLOCK& op = ext->op;
  auto* buffer = static_cast<PUCHAR>(ext->bufAddress);
  const BOOLEAN gsmWave = op.codingFormat == KL_FMT_WAVE_GSM;
  ULONG produced = 0;
  if (t != 0 && buffer != NULL) {
    ULONG done = KlData_BytesDone(ext);
    if (gsmWave && done == 0) {
      // The header must fit both the limit and the buffer. The zero limit set otherwise skips the
      // data step and ends the record at the bottom of this routine.
      if (op.byteLimit < KL_GSM_HEADER_BYTES || ext->bufCapacity < KL_GSM_HEADER_BYTES) {
        op.byteLimit = 0;  // no room for the header: nothing is written
      } else {
        std::memcpy(buffer, ctx->waveHeaders[KL_WAVE_GSM], KL_GSM_HEADER_BYTES);
        done = KL_GSM_HEADER_BYTES;
        op.byteLimit -= KL_GSM_HEADER_BYTES;
      }
    }
    if (op.byteLimit != 0) {
      // All the ring holds, up to the room left: a slot kept from the last
      // block completes its pair now.
      produced = GetConvertedData_Locked(ctx, channel, Min(op.byteLimit, Room(ext->bufCapacity, done)), buffer + done,
                                         KL_DIRECTION_RECORD, NULL, 0);
      done += produced;
      // Cannot go below zero, since the amount asked for was held to the limit.
      op.byteLimit -= produced;
      if (done >= ext->bufCapacity) op.byteLimit = 0;  // the buffer is full, whatever the limit said
      // Rewritten after each block, so the buffer is a consistent WAVE image at whatever point the
      // record ends.
      if (gsmWave) PatchGsmBufferHeader(buffer, done);
    }
    KlData_SetBytesDone(ext, done);
    Answer(ctx, local, produced, half, dsp);
  }
  // A single byte left cannot take a 16-bit word, so 1 counts as used up. The check also runs for
  // an empty block.
  if (op.byteLimit <= 1 && op.moreFlags == 0) EndRecordByLimit(ctx, channel);
}

VOID RecordToFile(PKL_CONFIG_INFO ctx, ULONG channel, ULONG t, USHORT local, ULONG half, ULONG dsp) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_OPERATION_BLOCK& op = ext->op;
  // Turns the DSP-side count into the bytes the file will receive. The data itself stays in the
  // ring for the file side.
  ULONG count = AdjustFormatCount(op.codingFormat, t);
  KlData_SetBytesDone(ext, KlData_BytesDone(ext) + count);
  Answer(ctx, local, count, half, dsp);
  // The limit counts what the file may still take against all that waits
  // in the ring for it.
  if (ext->status.state == CHST_REC_FILE && op.moreFlags <= 1 &&
      op.bytesLeft < AdjustFormatCount(op.codingFormat, Stored(ctx, channel))) {
    op.bufRequest = 2;
    // Raises moreFlags to 3, so the test that follows leaves the pending operation unset.
    EndRecordByLimit(ctx, channel);
  }
  if (op.moreFlags <= 1) {  // a stop sent waits for its own confirmation
    KlSetPendingOp(ctx, channel, kPendingRecordData);
  }
  KlHw_ResetCommandTimer(ctx, channel);
}

VOID RecordToStream(PKL_CONFIG_INFO ctx, ULONG channel, USHORT local, ULONG half, ULONG dsp) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_OPERATION_BLOCK& op = ext->op;
  auto* buffer = static_cast<PUCHAR>(ext->streamBuf);
  // With no request to fill, nothing is answered and the block stays in the ring.
  if (op.streamLen <= 1 || buffer == NULL) return;
  ULONG done = KlData_BytesDone(ext);
  ULONG produced = GetConvertedData_Locked(ctx, channel, Min(op.streamLen, Room(ext->streamCapacity, done)),
                                           buffer + done, KL_DIRECTION_RECORD, NULL, 0);
  Answer(ctx, local, produced, half, dsp);
  // Two limits run down together: streamLen for the present request and byteLimit for the whole
  // record. The Min keeps the unsigned values from wrapping.
  op.streamLen -= Min(produced, op.streamLen);
  op.byteLimit -= Min(produced, op.byteLimit);
  KlData_SetBytesDone(ext, done + produced);
  if (op.byteLimit <= 1) {
    op.byteLimit = 0;
    KlTerm_Terminate_Locked(ctx, channel, EVT_MAXBYTES, 0);
  }
  // For GSM a request is complete once another block no longer fits, even with some bytes of it
  // unused.
  BOOLEAN filled = KlFormat_IsGsmBlocks(op.codingFormat) ? op.streamLen < KL_GSM_BLOCK_BYTES : op.streamLen <= 1;
  if (filled) {
    // Cleared before the waiter is woken, so the next half finds no request until a new one is
    // set.
    op.streamLen = 0;
    KeSetEvent(&KlChanRec(ctx, channel)->doneEvent, 0, FALSE);
  }
}

// Source of a buffer play: the caller's buffer, past the header of a GSM
// WAVE buffer (the start took it off the limit).
const UCHAR* BufferPlaySource(PKL_CHANNEL_EXT ext) {
  auto* buffer = static_cast<const UCHAR*>(ext->bufAddress);
  if (buffer == NULL) return NULL;
  return ext->op.codingFormat == KL_FMT_WAVE_GSM ? buffer + KL_GSM_HEADER_BYTES : buffer;
}

// What is left of a limit that cannot feed another unit of the format.
BOOLEAN LimitUsedUp(USHORT format, ULONG limit) {
  return KlFormat_IsGsmBlocks(format) ? limit < KL_GSM_BLOCK_BYTES : limit < 2;
}

VOID StopPlay(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code) {
  KL_OPERATION_BLOCK& op = KlChn(ctx, channel)->op;
  // The first reason wins: a later call does not replace termCode.
  if (op.moreFlags >= 2) return;  // a stop is on its way
  KlCmd_SendStop(ctx, channel, 1);
  op.moreFlags = 2;
  op.termCode = code;
}

VOID StreamEnded(PKL_CONFIG_INFO ctx, ULONG channel, BOOLEAN releaseRequest) {
  KL_OPERATION_BLOCK& op = KlChn(ctx, channel)->op;
  KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_PLAY_STOP, 0, 0);
  op.streamState = 0;
  op.streamMode = 0;
  // The release is for plays fed by write requests, which have a waiter to wake. A play from the
  // ring passes FALSE and gets just the channel's event.
  if (releaseRequest) KeSetEvent(&KlChanRec(ctx, channel)->doneEvent, 0, FALSE);
  KlQueue_PutEvent(ctx, channel, EVT_STREAM_END, 0, 0);
  if (releaseRequest) WaveQueue_PutEvent(ctx, channel, EVT_STREAM_END, 0);
}

// A play fed by write requests: their data, silence while none comes.
VOID PlayFromRequest(PKL_CONFIG_INFO ctx, ULONG channel, ULONG n, ULONG dsp, USHORT local, ULONG half) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_OPERATION_BLOCK& op = ext->op;
  auto* source = static_cast<const UCHAR*>(ext->streamBuf);
  if (op.streamState == 4) {
    // Paused, or starved by an underrun with the DSP still asking: new data
    // ends the wait of a starved play.
    if (!ext->streamStarved || op.byteLimit == 0 || source == NULL) {
      // The DSP's request is still answered, with zero words, so a pause does not leave it open.
      AnswerPlay(ctx, channel, half, 0);
      return;
    }
    op.streamState = 0;
  }
  ULONG t = 0;
  if (op.byteLimit != 0 && source != NULL) {
    ULONG done = KlData_BytesDone(ext);
    // Guards the subtraction below: once the buffer is used up there is no source left, and the
    // unsigned difference would wrap.
    if (done < ext->streamCapacity)
      t = WriteQueueData(ctx, channel, n, dsp, local, half, source + done,
                         Min(op.byteLimit, ext->streamCapacity - done));
  }
  if (t != 0) {
    ext->streamStarved = 0;
    // The sent count is in DSP bytes, while progress and limits count the caller's bytes.
    ULONG c = AdjustFormatCount(op.codingFormat, t);
    KlData_SetBytesDone(ext, KlData_BytesDone(ext) + c);
    op.byteLimit -= Min(c, op.byteLimit);
    if (KlData_BytesDone(ext) >= ext->streamCapacity) op.byteLimit = 0;
    AnswerPlay(ctx, channel, half, t);
    // The writer is woken when what remains cannot feed another unit, not just at exactly zero.
    if (op.streamLen != 0 && LimitUsedUp(op.codingFormat, op.byteLimit))
      KeSetEvent(&KlChanRec(ctx, channel)->doneEvent, 0, FALSE);
  } else {
    // A stream play is stopped on the DSP when it runs dry. Other plays get silence and enter
    // state 4 marked as starved, which lets new data resume them where a real pause would hold.
    if (ext->status.state == CHST_PLAY_STREAM) {
      op.streamState = 9;
      KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_PLAY_STOP, 0, 0);
    } else {
      ULONG bytes = KlFormat_FillSilence(op.codingFormat, ctx->dataScratch, kUnderrunBytes);
      KlHw_WriteChanData(ctx, ctx->dataScratch, bytes, dsp, ULONG(local) * hapi::kChannelAreaWords, half);
      AnswerPlay(ctx, channel, half, bytes);
      op.streamState = 4;
      ext->streamStarved = 1;
    }
    KlQueue_PutEvent(ctx, channel, EVT_STREAM_UNDERRUN, 0, 0);
  }
  if (op.streamState == 3) StreamEnded(ctx, channel, TRUE);
}

}  // namespace

ULONG KlData_BytesDone(PKL_CHANNEL_EXT ext) {
  return (ULONG(ext->status.bytesDoneHigh) << 16) | ext->status.bytesDoneLow;
}

// The count is split over two 16-bit status fields: 70000 is stored as high 1 and low 4464. Use
// this pair of routines, since writing one half alone breaks the total.
VOID KlData_SetBytesDone(PKL_CHANNEL_EXT ext, ULONG bytes) {
  ext->status.bytesDoneHigh = USHORT(bytes >> 16);
  ext->status.bytesDoneLow = USHORT(bytes);
}

BOOLEAN KlHw_ReadChanData(PKL_CONFIG_INFO ctx, PVOID destination, ULONG bytes, ULONG dsp, ULONG wordOffset,
                          ULONG half) {
  if (KL_DSP_NUMBER(dsp) != 1 && KL_DSP_NUMBER(dsp) != 2) return FALSE;  // the pair bits pass through
  // Lengths are passed on in words, so an odd last byte is not read. The half number selects one
  // of two equal areas of the channel.
  return KlHw_ReadDspMemory(ctx, static_cast<PUSHORT>(destination), bytes / 2, dsp,
                            hapi::kChannelArea + wordOffset + hapi::kChannelHalfWords * half);
}

BOOLEAN KlHw_WriteChanData(PKL_CONFIG_INFO ctx, const VOID* source, ULONG bytes, ULONG dsp, ULONG wordOffset,
                           ULONG half) {
  if (KL_DSP_NUMBER(dsp) != 1 && KL_DSP_NUMBER(dsp) != 2) return FALSE;  // the pair bits pass through
  const KL_BOARD_ACCESS* access = ctx->mailbox.access;
  ULONG index = hapi::kChannelArea + wordOffset + hapi::kChannelHalfWords * half;
  ULONG words = bytes / 2;
  // The index is checked first so that the subtraction cannot wrap; comparing index plus words
  // instead could overflow.
  if (access == NULL || index > hapi::kDspWords || words > hapi::kDspWords - index) return FALSE;
  if (words == 0) return TRUE;
  auto lock = KlHardwareLock::UnlessDispatching(ctx);
  access->writeWords(ctx, dsp, index, static_cast<const USHORT*>(source), words);
  return TRUE;
}

// Returns the bytes written to destination. A play with a source converts straight from it;
// without one, and for records, data comes out of the ring. For a GSM play the result counts DSP
// pairs, so callers convert it before advancing in the source.
ULONG GetConvertedData_Locked(PKL_CONFIG_INFO ctx, ULONG channel, ULONG want, PUCHAR destination, ULONG direction,
                              const UCHAR* source, ULONG sourceLength) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  const BOOLEAN gsm = KlFormat_IsGsmBlocks(ext->op.codingFormat);
  ext->gsmOdd = ext->gsmCarry = 0;  // whole pairs only: no frame is ever left half-packed
  if (source != NULL && direction == KL_DIRECTION_PLAY) {
    if (!gsm) {
      ULONG p = Min(sourceLength, want);
      std::memcpy(destination, source, p);
      return p;
    }
    ULONG blocks =
        Min(Min(sourceLength / KL_GSM_BLOCK_BYTES, want / KL_GSM_PAIR_BYTES), KL_DATA_HALF_BYTES / KL_GSM_PAIR_BYTES);
    for (ULONG i = 0; i < blocks; ++i) {
      UCHAR unit[KL_GSM_PAIR_BYTES];
      // A block is read into room for a pair because the conversion expands it in place.
      std::memcpy(unit, source + size_t(i) * KL_GSM_BLOCK_BYTES, KL_GSM_BLOCK_BYTES);
      Microsoftgsm_to_Gsm(unit);
      std::memcpy(destination + size_t(i) * KL_GSM_PAIR_BYTES, unit, KL_GSM_PAIR_BYTES);
    }
    // Three blocks consumed are reported as three pairs, not as the bytes read from the source.
    return blocks * KL_GSM_PAIR_BYTES;
  }
  if (!gsm) return RingTake(ctx, channel, destination, want);
  return GsmFromRing(ctx, channel, want, destination, direction);
}

ULONG WriteQueueData(PKL_CONFIG_INFO ctx, ULONG channel, ULONG want, ULONG dsp, USHORT localChannel, ULONG half,
                     const UCHAR* source, ULONG sourceLength) {
  // Held to one half of the channel's area and to whole words, the unit of DSP memory.
  want = Min(want, KL_DATA_HALF_BYTES) & ~1u;
  // The scratch area is shared by the channels, so what the last block left there is cleared
  // first.
  std::memset(ctx->dataScratch, 0, sizeof(ctx->dataScratch));
  if (want == 0) return 0;
  ULONG t = GetConvertedData_Locked(ctx, channel, want, ctx->dataScratch, KL_DIRECTION_PLAY, source, sourceLength);
  t &= ~1u;
  if (t != 0) KlHw_WriteChanData(ctx, ctx->dataScratch, t, dsp, ULONG(localChannel) * hapi::kChannelAreaWords, half);
  return t;
}

VOID NeedQueueForPreTriggerBytes(PKL_CONFIG_INFO ctx, ULONG channel) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  ULONGLONG now = KlQueue_EventTime();
  // No usable elapsed time: the subtraction below would wrap, so no earlier audio is kept.
  if (now <= ext->recordStartTime) {
    ext->preTriggerBytes = 0;
    ext->recordStartTime = 0;
    return;
  }
  ULONGLONG delay = now - ext->recordStartTime + ctx->cfg.actMinNoise;
  ULONGLONG f = KlFormat_BytesPer20ms(ext->op.codingFormat);
  // Each time is cut to whole 20 ms steps on its own. At 160 bytes a step, a delay of 150 and a
  // pre-trigger of 500 give 7 * 160 + 25 * 160 = 5120 bytes.
  ULONGLONG bytes = (delay / 20) * f + (ext->op.preTriggerTime / 20) * f;
  ext->preTriggerBytes = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : ULONG(bytes);
  ext->recordStartTime = 0;
}

VOID KlHw_RecordDataIn(PKL_CONFIG_INFO ctx, ULONG channel, const USHORT message[5], ULONG dsp) {
  if (channel >= KlChannelCount(ctx)) return;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_OPERATION_BLOCK& op = ext->op;
  const USHORT local = message[hapi::kChannel];
  // The local channel number scales the offset into DSP memory, so it is checked before use.
  if (local >= hapi::kLocalChannels) return;
  const ULONG half = message[hapi::kParam1] & 1;
  ULONG n = Min(message[hapi::kParam2], KL_DATA_HALF_WORDS) * 2;
  // GSM arrives in whole slots; a single slot waits in the ring for its pair.
  if (KlFormat_IsGsmBlocks(op.codingFormat)) n = n / KL_GSM_SLOT_BYTES * KL_GSM_SLOT_BYTES;

  // Remembered now because NeedQueueForPreTriggerBytes clears recordStartTime, and the second half
  // of the work follows after the block is taken.
  const BOOLEAN preTrigger = PreTriggerState(ext) && ext->recordStartTime != 0;
  if (preTrigger) {
    NeedQueueForPreTriggerBytes(ctx, channel);
    // Without a pre-trigger to keep, the ring is emptied and the record begins with this block.
    if (ext->preTriggerBytes == 0 || op.preTriggerTime == 0) KlQueue_DataBuf_Reset(ctx, channel);
  }

  ULONG t = TakeBlock(ctx, channel, n, dsp, local, half);

  if (preTrigger) {
    ULONG keep = ext->preTriggerBytes;
    if (KlFormat_IsGsmBlocks(op.codingFormat))
      keep = (keep + KL_GSM_PAIR_BYTES - 1) / KL_GSM_PAIR_BYTES * KL_GSM_PAIR_BYTES;
    ULONG stored = Stored(ctx, channel);
    if (keep != 0 && op.preTriggerTime != 0 && stored > keep) {
      // The newest bytes are the ones kept: with 8000 stored and 5120 wanted, the oldest 2880 go.
      // The count then covers the kept audio as well as the new block.
      DropOldest(ctx, channel, stored - keep);
      t = keep;
    }
    ext->preTriggerBytes = 0;
    // Settled once per record; later blocks take the ordinary path.
    op.preTriggerTime = 0;
    ext->recordStartTime = 0;
    op.bufRequest = ext->status.state == CHST_REC_FILE ? 2 : 0;
  }

  // The reader takes its data from the ring itself and is woken when a full request's worth is
  // stored.
  if (op.streamMode == 7) {
    KlData_SetBytesDone(ext, KlData_BytesDone(ext) + t);
    Answer(ctx, local, t, half, dsp);
    if (op.streamLen != 0 && Stored(ctx, channel) >= op.streamLen)
      KeSetEvent(&KlChanRec(ctx, channel)->streamEvent, 0, FALSE);
    return;
  }
  if (op.streamMode == 2) {
    // Answered with what was taken into the ring, before the data moves to the caller's buffer, so
    // a full buffer does not hold up the DSP.
    Answer(ctx, local, t, half, dsp);
    auto* buffer = static_cast<PUCHAR>(ext->streamBuf);
    if (op.byteLimit > 1 && buffer != NULL) {
      ULONG done = KlData_BytesDone(ext);
      ULONG produced = GetConvertedData_Locked(ctx, channel, Min(op.byteLimit, Room(ext->streamCapacity, done)),
                                               buffer + done, KL_DIRECTION_RECORD, NULL, 0);
      op.byteLimit -= produced;
      if (done + produced >= ext->streamCapacity) op.byteLimit = 0;
      KlData_SetBytesDone(ext, done + produced);
      if (op.byteLimit <= 1) {
        op.byteLimit = 0;
        KeSetEvent(&KlChanRec(ctx, channel)->doneEvent, 0, FALSE);
      }
    }
    return;
  }
  switch (ext->status.state) {
    case CHST_REC_BUF:
      RecordToBuffer(ctx, channel, t, local, half, dsp);
      break;
    case CHST_REC_FILE:
    case CHST_REC_FILE_WAIT:
      RecordToFile(ctx, channel, t, local, half, dsp);
      break;
    // While waiting, the block is acknowledged and kept in the ring.
    case CHST_REC_BUF_WAIT:
    case CHST_REC_STREAM_WAIT:
      Answer(ctx, local, t, half, dsp);
      break;
    case CHST_REC_STREAM:
      RecordToStream(ctx, channel, local, half, dsp);
      break;
    default:
      break;
  }
}

VOID KlHw_PlayDataOut(PKL_CONFIG_INFO ctx, ULONG channel, const USHORT message[5], ULONG dsp) {
  if (channel >= KlChannelCount(ctx)) return;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_OPERATION_BLOCK& op = ext->op;
  const USHORT local = message[hapi::kChannel];
  if (local >= hapi::kLocalChannels) return;
  const ULONG half = message[hapi::kParam1] & 1;
  const ULONG n = Min(message[hapi::kParam2], KL_DATA_HALF_WORDS) * 2;
  const USHORT format = op.codingFormat;

  if (op.streamMode == 6) {
    ULONG t = WriteQueueData(ctx, channel, n, dsp, local, half, NULL, 0);
    if (t != 0) KlData_SetBytesDone(ext, KlData_BytesDone(ext) + AdjustFormatCount(format, t));
    // The end is acted on when the ring gives nothing more, so data queued before the end was
    // asked for is still played.
    if (t == 0 && op.streamState == 3) {
      StreamEnded(ctx, channel, FALSE);
      return;
    }
    AnswerPlay(ctx, channel, half, t);
    // Wakes the writer once the ring has room for its whole next piece.
    if (op.streamLen != 0 && FreeSpace(ctx, channel) >= op.streamLen)
      KeSetEvent(&KlChanRec(ctx, channel)->streamEvent, 0, FALSE);
    return;
  }
  if (op.streamMode == 1 || ext->status.state == CHST_PLAY_STREAM) PlayFromRequest(ctx, channel, n, dsp, local, half);

  switch (ext->status.state) {
    case CHST_PLAY_BUF: {
      const UCHAR* source = BufferPlaySource(ext);
      const ULONG done = KlData_BytesDone(ext);
      // What is left of the buffer past what has played (the GSM header not counted).
      const ULONG start = ext->op.codingFormat == KL_FMT_WAVE_GSM ? KL_GSM_HEADER_BYTES : 0;
      // The header is not part of bytesDone, so both are taken off the capacity; Room gives 0
      // rather than wrapping.
      const ULONG left = Room(ext->bufCapacity, start + done);
      ULONG t = 0;
      if (op.byteLimit != 0 && source != NULL && left != 0)
        t = WriteQueueData(ctx, channel, n, dsp, local, half, source + done, Min(op.byteLimit, left));
      ULONG c = AdjustFormatCount(format, t);
      KlData_SetBytesDone(ext, done + c);
      // Counted in source bytes: a limit of 1000 less 320 consumed leaves 680.
      op.byteLimit -= Min(c, op.byteLimit);
      if (c >= left) op.byteLimit = 0;  // the buffer has played out, whatever the limit said
      if (t != 0) AnswerPlay(ctx, channel, half, t);
      if (LimitUsedUp(format, op.byteLimit)) StopPlay(ctx, channel, EVT_MAXBYTES);
      break;
    }
    case CHST_PLAY_FILE:
    case CHST_PLAY_INDEX: {
      // The limit counts file bytes and the DSP takes pairs, so a limit of two and a half blocks
      // allows two pairs.
      ULONG allowed =
          KlFormat_IsGsmBlocks(format) ? op.byteLimit / KL_GSM_BLOCK_BYTES * KL_GSM_PAIR_BYTES : op.byteLimit;
      ULONG t = WriteQueueData(ctx, channel, Min(n, allowed), dsp, local, half, NULL, 0);
      ULONG c = AdjustFormatCount(format, t);
      op.byteLimit -= Min(c, op.byteLimit);
      KlData_SetBytesDone(ext, KlData_BytesDone(ext) + c);
      // An empty ring with moreFlags at 0 is answered with zero words and the play goes on waiting
      // for the file. At 1 no more data is due, and the last branch stops the play instead.
      if (t != 0 || op.moreFlags == 0) AnswerPlay(ctx, channel, half, t);
      if (LimitUsedUp(format, op.byteLimit))
        StopPlay(ctx, channel, EVT_MAXBYTES);
      else if (t < 2 && op.moreFlags == 1)
        StopPlay(ctx, channel, EVT_EOF);
      break;
    }
    default:
      break;
  }
}

VOID KlHw_ReadCallerIdData(PKL_CONFIG_INFO ctx, ULONG channel, const USHORT message[5], ULONG dsp) {
  if (channel >= KlChannelCount(ctx)) return;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  // Computed this way the room cannot wrap. With 10 places left and 15 characters arriving, 10 are
  // stored.
  ULONG room = ext->callerIdCount < KL_CALLERID_BUFFER ? KL_CALLERID_BUFFER - ext->callerIdCount : 0;
  ULONG count = Min(message[hapi::kParam1], room);  // characters beyond the buffer are dropped
  USHORT words[KL_CALLERID_BUFFER];
  // Each character takes a whole DSP word. A failed read leaves the stored characters and their
  // count unchanged.
  if (count == 0 || !KlHw_ReadDspMemory(ctx, words, count, dsp, kCallerIdBase + message[hapi::kParam2])) return;
  for (ULONG i = 0; i < count; ++i) ext->callerId[ext->callerIdCount++] = UCHAR(words[i] & 0xFF);
}
