// The data path on a board whose DSPs are word arrays: record blocks into
// the ring and buffers, play data out of buffers, rings and stream
// requests, the GSM pairing, pre-trigger and caller-ID copies.
#include <hapi/hapi.h>

#include <thread>

#include "klcore/kl_gsm.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_media_format.h"
#include "klcore/kl_recplay.h"
#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_status.h"
#include "media_fixture.h"

namespace {

// The tests set a channel's fields directly, then act as the DSP: FillHalf and Record hand over a
// recorded half, PlayWanted asks for play data, and Sent, Half and Stored show what came of it.
class DataPath : public MediaBoard {
 protected:
  void Enter(UCHAR state, USHORT format, ULONG ch = 0) {
    ext(ch)->status.state = state;
    ext(ch)->op.codingFormat = format;
  }
  // A valid slot whose parameters carry tag.
  static std::vector<UCHAR> Slot(UCHAR tag) {
    // A slot is 34 bytes, 17 DSP words. The high nibble 0xD of the first byte makes it valid, so
    // Slot(0x21) begins with 0xD1 and goes on with 0x21.
    std::vector<UCHAR> s(34, tag);
    s[0] = UCHAR(0xD0 | (tag & 0x0F));
    // The last byte only fills up the word. A 65-byte block has no place for it, so it must be
    // zero for a slot to compare equal after going through a block and back.
    s[33] = 0;
    return s;
  }
  static std::vector<UCHAR> Join(std::initializer_list<std::vector<UCHAR>> parts) {
    std::vector<UCHAR> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  // Until a stream copy waits on the channel (its length is set).
  void WaitUntilWaiting() {
    // The length is read under the lock because another thread sets it. The loop has no limit of
    // its own: call it only when the copy cannot be served at once, or it spins forever.
    for (;;) {
      const ULONG len = KlWithIsrLock(ctx(), [&] { return ext()->op.streamLen; });
      if (len != 0) return;
      std::this_thread::yield();
    }
  }
  // The channel's request buffer (a buffer operation's, a stream request's).
  void Give(std::vector<UCHAR>& buffer) {
    // The channel keeps a raw pointer, so the vector must outlive the operation and must not be
    // resized meanwhile. A test may lower bufCapacity afterwards to make the buffer look shorter
    // than it is.
    ext()->bufAddress = buffer.data();
    ext()->bufCapacity = ULONG(buffer.size());
  }
  void GiveStream(std::vector<UCHAR>& buffer) {
    ext()->streamBuf = buffer.data();
    ext()->streamCapacity = ULONG(buffer.size());
  }
  // Takes the 68 bytes of two slots by value because the conversion works in place; the block is
  // the first 65 bytes of the result.
  static std::vector<UCHAR> Block(std::vector<UCHAR> pair) {
    KlGsm_PairToBlock(pair.data());
    pair.resize(65);
    return pair;
  }
};

// With 7190 bytes stored, a block of 1600 pushes out the oldest 1600, so the count stays at 7190:
// the last 5590 old bytes followed by the new block.
TEST_F(DataPath, AFullRingDropsTheOldestDataAndKeepsTheWholeBlock) {
  Enter(CHST_REC_FILE_WAIT, KL_FMT_MULAW);
  auto old = Pattern(8190 - 1000, 1);
  PutRing(0, old);
  auto block = Pattern(1600, 2);
  FillHalf(0, 1, block);
  Record(0, 1, 800);
  EXPECT_EQ(Stored(), old.size() - 1600 + 1600);
  auto ring = TakeRing(0, Stored());
  EXPECT_TRUE(std::equal(old.begin() + 1600, old.end(), ring.begin()));
  EXPECT_TRUE(std::equal(block.begin(), block.end(), ring.end() - 1600));
  EXPECT_EQ(StatusWord(0), hapi::channelStatusValue(800, 1));
}

// 3000 words would be 6000 bytes, but a half holds 800 words. Both the ring and the byte count
// must show 1600, or data from outside the half would be recorded.
TEST_F(DataPath, AWordCountBeyondTheHalfIsCappedAtTheHalf) {
  Enter(CHST_REC_FILE_WAIT, KL_FMT_LINEAR);
  FillHalf(0, 0, Pattern(1600));
  Record(0, 0, 3000);
  EXPECT_EQ(Stored(), 1600u);
  EXPECT_EQ(KlData_BytesDone(ext()), 1600u);
}

// The limit does not cut a file record's block: with 100 bytes left, all 1600 are still counted,
// and then the stop is sent. A buffer record, in contrast, is cut at its limit.
TEST_F(DataPath, AFileRecordBeyondItsByteLimitStopsAndCountsTheBlock) {
  Enter(CHST_REC_FILE, KL_FMT_MULAW);
  ext()->op.bytesLeft = 100;
  FillHalf(0, 0, Pattern(1600));
  Record(0, 0, 800);
  // The unary plus makes a temporary integer of the field, so EXPECT_EQ binds its reference to
  // that value and not to the field, and a byte prints as a number.
  EXPECT_EQ(+ext()->op.termCode, EVT_MAXBYTES);
  EXPECT_EQ(+ext()->op.moreFlags, 3);
  EXPECT_EQ(+ext()->op.bufRequest, 2);
  EXPECT_EQ(KlData_BytesDone(ext()), 1600u);
  ASSERT_EQ(Sent(hapi::HAPI_RECORD_STOP).size(), 1u);
  EXPECT_EQ(ctx()->pendingOp[0], 6);  // the stop is awaited
}

// The 60 header bytes count as done from the first block on, even while a lone slot waits. The
// second slot completes a pair and adds one block: 60 + 65 = 125.
TEST_F(DataPath, GsmBufferRecordPairsSingleSlotsAndKeepsItsHeaderCurrent) {
  Enter(CHST_REC_BUF, KL_FMT_WAVE_GSM);
  std::vector<UCHAR> buffer(400, 0xCC);
  Give(buffer);
  ext()->op.byteLimit = ULONG(buffer.size());
  auto a = Slot(0x21), b = Slot(0x43);
  FillHalf(0, 0, a);
  Record(0, 0, 17);  // one slot: nothing yet, it waits for its pair
  EXPECT_EQ(KlData_BytesDone(ext()), 60u);
  FillHalf(0, 1, b);
  Record(0, 1, 17);
  ASSERT_EQ(KlData_BytesDone(ext()), 125u);
  // Reads a little-endian header field. For 125 bytes the RIFF size at 4 is 125 - 8 = 117, the
  // sample count at 48 is two frames of 160, and the data size at 56 is the single block of 65.
  auto u32 = [&](size_t at) {
    return ULONG(buffer[at] | buffer[at + 1] << 8 | buffer[at + 2] << 16 | buffer[at + 3] << 24);
  };
  EXPECT_EQ(u32(4), 117u);
  EXPECT_EQ(u32(48), 320u);
  EXPECT_EQ(u32(56), 65u);
  EXPECT_EQ(std::vector<UCHAR>(buffer.begin() + 60, buffer.begin() + 125), Block(Join({a, b})));
  EXPECT_EQ(StatusWord(0), hapi::channelStatusValue(32, 1));
}

// 40 bytes cannot take the 60-byte header. Two slots are handed over so that a missing partner
// cannot be the reason why nothing is written.
TEST_F(DataPath, AGsmBufferRecordWithoutRoomForItsHeaderEndsWithoutWriting) {
  Enter(CHST_REC_BUF, KL_FMT_WAVE_GSM);
  std::vector<UCHAR> buffer(40, 0xCC);
  Give(buffer);
  ext()->op.byteLimit = ULONG(buffer.size());
  FillHalf(0, 0, Join({Slot(1), Slot(2)}));
  Record(0, 0, 34);
  EXPECT_EQ(buffer, std::vector<UCHAR>(40, 0xCC));
  EXPECT_EQ(+ext()->op.termCode, EVT_MAXBYTES);
}

// The first slot starts with 0x11, not 0xD in the high nibble. It is replaced and not skipped:
// skipping it would pair slot 2 with slot 3 and shift every later pair.
TEST_F(DataPath, ABadSlotInTheRingBecomesASilentFrameAndThePairingHolds) {
  Enter(CHST_REC_FILE_WAIT, KL_FMT_WAVE_GSM);
  std::vector<UCHAR> bad(34, 0x11);
  auto pairs = Join({bad, Slot(2), Slot(3), Slot(4)});
  PutRing(0, pairs);
  std::vector<UCHAR> out(200);
  // The _Locked function expects its caller to hold the lock. There is room for three blocks in
  // 200 bytes, but four slots make two, so 130 bytes come back.
  const ULONG got = KlWithIsrLock(
      ctx(), [&] { return GetConvertedData_Locked(ctx(), 0, 200, out.data(), KL_DIRECTION_RECORD, NULL, 0); });
  ASSERT_EQ(got, 130u);
  std::vector<UCHAR> silent(34);
  KlGsm_SilentSlot(silent.data());
  EXPECT_EQ(std::vector<UCHAR>(out.begin(), out.begin() + 65), Block(Join({silent, Slot(2)})));
  EXPECT_EQ(std::vector<UCHAR>(out.begin() + 65, out.begin() + 130), Block(Join({Slot(3), Slot(4)})));
}

// Three slots are 102 bytes. The first call uses up a pair of 68 and returns 65; the second finds
// a lone slot, returns 0 and leaves its 34 bytes for a later partner.
TEST_F(DataPath, GsmRingDataShortOfAUnitStaysInTheRing) {
  Enter(CHST_REC_FILE_WAIT, KL_FMT_GSM_BLOCKS);
  PutRing(0, Join({Slot(1), Slot(2), Slot(3)}));
  std::vector<UCHAR> out(200);
  {
    KlIsrLock lock(ctx());
    EXPECT_EQ(GetConvertedData_Locked(ctx(), 0, 200, out.data(), KL_DIRECTION_RECORD, NULL, 0), 65u);
    EXPECT_EQ(GetConvertedData_Locked(ctx(), 0, 200, out.data(), KL_DIRECTION_RECORD, NULL, 0), 0u);
  }
  EXPECT_EQ(Stored(), 34u);
}

// The buffer is 60 + 2 * 65 = 190 bytes. The start takes the header off the limit, leaving 130,
// without looking at its content, here just 0x99. The DSP gets four slots, 136 bytes or 68 words,
// while the bytes done count the 130 of the blocks.
TEST_F(DataPath, AGsmBufferPlaySkipsTheHeaderAndSendsSlots) {
  Enter(CHST_PLAY_BUF, KL_FMT_WAVE_GSM);
  auto pair1 = Join({Slot(5), Slot(6)}), pair2 = Join({Slot(7), Slot(8)});
  std::vector<UCHAR> buffer(60, 0x99);
  auto b1 = Block(pair1), b2 = Block(pair2);
  buffer.insert(buffer.end(), b1.begin(), b1.end());
  buffer.insert(buffer.end(), b2.begin(), b2.end());
  Give(buffer);
  ext()->term.MaxBytesLow = USHORT(buffer.size());
  KlRecPlay_StartBufferPlay(ctx(), 0);
  EXPECT_EQ(+ext()->op.byteLimit, 130u);
  PlayWanted(0, 0, 800);
  EXPECT_EQ(Half(0, 0, 136), Join({pair1, pair2}));
  auto answers = Sent(hapi::HAPI_PLAY_DATA);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].words[3], 0);
  EXPECT_EQ(answers[0].words[4], 68);
  EXPECT_EQ(KlData_BytesDone(ext()), 130u);
  EXPECT_EQ(Sent(hapi::HAPI_PLAY_STOP).size(), 1u);
  EXPECT_EQ(+ext()->op.termCode, EVT_MAXBYTES);
}

// A term block changed while the operation runs may claim more than the
// request's buffer holds: the buffer ends the operation.
TEST_F(DataPath, ABufferRecordStopsAtTheEndOfItsBuffer) {
  Enter(CHST_REC_BUF, KL_FMT_MULAW);
  std::vector<UCHAR> buffer(200, 0xCC);
  Give(buffer);
  // The vector really has 200 bytes, so a write past the claimed 100 would show up in the 0xCC
  // bytes and not damage other memory. The limit of 2000 exceeds even the block, which leaves the
  // capacity as the only thing that can end the record.
  ext()->bufCapacity = 100;
  ext()->op.byteLimit = 2000;
  FillHalf(0, 0, Pattern(1600));
  Record(0, 0, 800);
  EXPECT_EQ(KlData_BytesDone(ext()), 100u);
  EXPECT_EQ(std::vector<UCHAR>(buffer.begin() + 100, buffer.end()), std::vector<UCHAR>(100, 0xCC));
  EXPECT_EQ(+ext()->op.termCode, EVT_MAXBYTES);
}

TEST_F(DataPath, ABufferPlayStopsAtTheEndOfItsBuffer) {
  Enter(CHST_PLAY_BUF, KL_FMT_MULAW);
  auto buffer = Pattern(200);
  Give(buffer);
  // As for the record, the claimed capacity of 100 is below both the term block's 2000 and the
  // true size. One answer uses it up, and the stop follows on the same request.
  ext()->bufCapacity = 100;
  ext()->term.MaxBytesLow = 2000;
  KlRecPlay_StartBufferPlay(ctx(), 0);
  PlayWanted(0, 0, 800);
  EXPECT_EQ(Half(0, 0, 100), std::vector<UCHAR>(buffer.begin(), buffer.begin() + 100));
  EXPECT_EQ(KlData_BytesDone(ext()), 100u);
  EXPECT_EQ(Sent(hapi::HAPI_PLAY_STOP).size(), 1u);
}

// 59 bytes is one short of the header. The start must fail before it sends anything to the DSP.
TEST_F(DataPath, AGsmBufferPlayShorterThanItsHeaderIsRefused) {
  Enter(CHST_PLAY_BUF, KL_FMT_WAVE_GSM);
  std::vector<UCHAR> buffer(59);
  Give(buffer);
  ext()->term.MaxBytesLow = 59;
  EXPECT_EQ(KlRecPlay_StartBufferPlay(ctx(), 0), NTSTATUS(KL_RET_INVALID_PARAM));
  EXPECT_TRUE(Sent(hapi::HAPI_PLAY_START).empty());
}

// The 1000 bytes do not fill the half of 1600, yet the first request only plays them. The stop
// comes on the next request, which finds the ring empty, so the tail of the file is not cut off.
TEST_F(DataPath, AFilePlayEndsWithEndOfFileOnceTheRingHasPlayedOut) {
  Enter(CHST_PLAY_FILE, KL_FMT_MULAW);
  ext()->op.byteLimit = 0xFFFFFFFF;
  auto data = Pattern(1000);
  PutRing(0, data);
  ext()->op.moreFlags = 1;  // the file has ended
  PlayWanted(0, 0, 800);
  EXPECT_EQ(Half(0, 0, 1000), data);
  EXPECT_TRUE(Sent(hapi::HAPI_PLAY_STOP).empty());
  PlayWanted(0, 1, 800);
  auto stops = Sent(hapi::HAPI_PLAY_STOP);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].words[3], 0);  // drain
  EXPECT_EQ(+ext()->op.termCode, EVT_EOF);
  EXPECT_EQ(+ext()->op.moreFlags, 2);
  PlayWanted(0, 0, 800);
  EXPECT_EQ(Sent(hapi::HAPI_PLAY_STOP).size(), 1u) << "one stop only";
}

// Each request takes 1600 bytes. After two, 4800 of the 8000 are left, more than half the ring;
// the third leaves 3200, and only then is bufRequest set.
TEST_F(DataPath, AFilePlayRefillIsAskedForWhenHalfTheRingIsFree) {
  Enter(CHST_PLAY_FILE, KL_FMT_LINEAR);
  ext()->op.byteLimit = 0xFFFFFFFF;
  PutRing(0, Pattern(8000));
  ext()->op.bufRequest = 0;
  PlayWanted(0, 0, 800);
  PlayWanted(0, 1, 800);
  EXPECT_EQ(+ext()->op.bufRequest, 0);
  PlayWanted(0, 0, 800);
  EXPECT_EQ(+ext()->op.bufRequest, 1);
}

// One format with its silence byte and the length of the silence sent on an underrun, in bytes;
// the DSP's answer counts words, so 400 appears there as 200.
struct UnderrunCase {
  USHORT format;
  UCHAR silence;
  ULONG bytes;
};

TEST_F(DataPath, ARequestStreamWithoutDataGetsTheFormatsSilenceAndPauses) {
  for (UnderrunCase c : {UnderrunCase{KL_FMT_MULAW, 0xFF, 400}, UnderrunCase{KL_FMT_ALAW, 0xD5, 400},
                         UnderrunCase{KL_FMT_LINEAR, 0x00, 400}}) {
    // Each pass starts afresh: the commands are cleared so that exactly one answer can be
    // expected, and streamState goes back to 0 because the pass before left it at 4, paused.
    dsps.commands.clear();
    Enter(CHST_IDLE, c.format);
    ext()->op.streamMode = 1;
    ext()->op.streamState = 0;
    ext()->op.byteLimit = 0;
    PlayWanted(0, 0, 800);
    EXPECT_EQ(Half(0, 0, c.bytes), std::vector<UCHAR>(c.bytes, c.silence)) << c.format;
    auto answers = Sent(hapi::HAPI_PLAY_DATA);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].words[4], c.bytes / 2);
    EXPECT_EQ(+ext()->op.streamState, 4);
    auto events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().code, EVT_STREAM_UNDERRUN);
    PlayWanted(0, 1, 800);  // paused: answered with nothing
    EXPECT_EQ(Sent(hapi::HAPI_PLAY_DATA).back().words[4], 0);
  }
}

// The DSP goes on asking after an underrun: data that comes then plays; a
// stream the application paused stays paused whatever comes.
TEST_F(DataPath, AStarvedRequestStreamPlaysOnWhenDataComes) {
  Enter(CHST_IDLE, KL_FMT_MULAW);
  ext()->op.streamMode = 1;
  ext()->op.byteLimit = 0;
  PlayWanted(0, 0, 800);
  ASSERT_EQ(+ext()->op.streamState, 4);
  auto data = Pattern(600);
  GiveStream(data);
  ext()->op.byteLimit = 600;
  ext()->op.streamLen = 600;
  PlayWanted(0, 1, 800);
  EXPECT_EQ(Half(0, 1, 600), data);
  EXPECT_EQ(Sent(hapi::HAPI_PLAY_DATA).back().words[4], 300);
  EXPECT_EQ(+ext()->op.streamState, 0);

  Enter(CHST_IDLE, KL_FMT_MULAW);
  ext()->op.streamMode = 1;
  // The same value the underrun left above, but set from outside. Data is available here too, yet
  // the answer carries no words and the state does not change.
  ext()->op.streamState = 4;  // paused by the application
  GiveStream(data);
  ext()->op.byteLimit = 600;
  PlayWanted(0, 0, 800);
  EXPECT_EQ(Sent(hapi::HAPI_PLAY_DATA).back().words[4], 0);
  EXPECT_EQ(+ext()->op.streamState, 4);
}

// The silence is 340 bytes, ten slots or five whole pairs, so the pairing is kept. The loop looks
// at the first byte of each slot for the valid 0xD mark.
TEST_F(DataPath, AGsmStreamUnderrunSendsSilentSlotPairs) {
  Enter(CHST_IDLE, KL_FMT_WAVE_GSM);
  ext()->op.streamMode = 1;
  PlayWanted(0, 0, 800);
  auto half = Half(0, 0, 340);
  for (size_t i = 0; i < 340; i += 34) EXPECT_EQ(half[i] >> 4, 0xD);
  EXPECT_EQ(Sent(hapi::HAPI_PLAY_DATA).back().words[4], 170);
}

TEST_F(DataPath, ARequestStreamPlaysTheRequestAndReleasesItWhenUsedUp) {
  Enter(CHST_IDLE, KL_FMT_MULAW);
  auto data = Pattern(1000);
  ext()->op.streamMode = 1;
  GiveStream(data);
  ext()->op.byteLimit = 1000;
  ext()->op.streamLen = 1000;
  PlayWanted(0, 0, 800);
  EXPECT_EQ(Half(0, 0, 1000), data);
  EXPECT_EQ(+ext()->op.byteLimit, 0u);
  // A zero time-out only polls the event: if the request was not released, the check fails at once
  // and the test does not hang.
  LARGE_INTEGER zero{};
  EXPECT_EQ(KeWaitForSingleObject(&KlChanRec(ctx(), 0)->doneEvent, Executive, KernelMode, FALSE, &zero),
            STATUS_SUCCESS);
}

// State 3 asks for the end, but the 100 bytes still in the ring play first, as 50 words. The
// request that finds the ring empty then stops the play, clears the mode and reports the end, with
// no underrun.
TEST_F(DataPath, ARingStreamEndsWhenDrainedAfterItsEndWasAsked) {
  Enter(CHST_IDLE, KL_FMT_MULAW);
  ext()->op.streamMode = 6;
  PutRing(0, Pattern(100));
  ext()->op.streamState = 3;
  PlayWanted(0, 0, 800);
  EXPECT_EQ(Sent(hapi::HAPI_PLAY_DATA).back().words[4], 50);
  PlayWanted(0, 1, 800);
  EXPECT_EQ(Sent(hapi::HAPI_PLAY_STOP).size(), 1u);
  EXPECT_EQ(+ext()->op.streamMode, 0);
  EXPECT_EQ(Events().back().code, EVT_STREAM_END);
}

TEST_F(DataPath, PreTriggerKeepsTheAudioFromBeforeTheStartCondition) {
  Enter(CHST_REC_FILE, KL_FMT_MULAW);
  ext()->op.bytesLeft = 0xFFFFFFFF;
  ext()->op.preTriggerTime = 500;
  ctx()->cfg.actMinNoise = 50;
  PutRing(0, Pattern(7000));
  ext()->recordStartTime = KlQueue_EventTime() - 130;
  FillHalf(0, 0, Pattern(1600, 3));
  Record(0, 0, 800);
  // In mu-law 160 bytes are 20 ms. The start condition began 130 ms ago plus 50 ms of minimum
  // noise, 180 ms or 9 units; the pre-trigger time of 500 ms adds 25. Older audio is dropped,
  // leaving 5440 bytes.
  EXPECT_EQ(Stored(), 9u * 160 + 25u * 160);
  EXPECT_EQ(+ext()->op.preTriggerTime, 0u);
  EXPECT_EQ(ext()->recordStartTime, 0u);
  EXPECT_EQ(+ext()->op.bufRequest, 2);
}

TEST_F(DataPath, CallerIdCharactersStopAtTheBuffersEnd) {
  // Each DSP word holds one character in its low byte; the high byte 0x41 must not reach the
  // buffer. The message gives the count, 200, and the start, 10, which is relative to word 64.
  for (ULONG i = 0; i < 300; ++i) dsps.memory[0][64 + 10 + i] = USHORT(0x4100 | ('0' + i % 10));
  USHORT message[5] = {hapi::HAPI_MSG_CALLER_ID_DATA, 0, 0, 200, 10};
  KlHw_ReadCallerIdData(ctx(), 0, message, 1);
  EXPECT_EQ(ext()->callerIdCount, 200);
  EXPECT_EQ(ext()->callerId[0], '0');
  EXPECT_EQ(ext()->callerId[199], '9');
  // This second message adds to the 200 characters already there. Another 200 do not fit, so the
  // count stops at the buffer's size.
  message[4] = 210;
  KlHw_ReadCallerIdData(ctx(), 0, message, 1);
  EXPECT_EQ(ext()->callerIdCount, KL_CALLERID_BUFFER);
  USHORT far[5] = {hapi::HAPI_MSG_CALLER_ID_DATA, 0, 0, 20, 8180};
  // Reset first, because with a full buffer the count could not grow and a wrong copy would go
  // unseen.
  ext()->callerIdCount = 0;
  KlHw_ReadCallerIdData(ctx(), 0, far, 1);  // beyond the DSP's memory: nothing
  EXPECT_EQ(ext()->callerIdCount, 0);
}

TEST_F(DataPath, StreamCopiesMoveAllOrNothing) {
  Enter(CHST_IDLE, KL_FMT_MULAW);
  std::vector<UCHAR> buffer(500);
  EXPECT_EQ(ReadWavBuf(ctx(), 0, 0, buffer.data(), 500), 0u) << "time-out 0 does not wait";
  EXPECT_EQ(ReadWavBuf(ctx(), 0, 20, buffer.data(), 500), 0u) << "nothing came within the time-out";
  auto data = Pattern(700);
  EXPECT_EQ(WriteWavBuf(ctx(), 0, 0, data.data(), 700), 700u);
  EXPECT_EQ(ReadWavBuf(ctx(), 0, 0, buffer.data(), 500), 500u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), data.begin()));
  // Unlike ReadWavBuf, this call takes what is there: 700 - 500 = 200 bytes, though 500 were asked
  // for.
  EXPECT_EQ(ReadWavInBuf(ctx(), 0, buffer.data(), 500), 200u);
  // The time-out is endless, so a length that can never fit must be refused up front; waiting for
  // it would never end.
  std::vector<UCHAR> huge(9000);
  EXPECT_EQ(WriteWavBuf(ctx(), 0, 0xFFFFFFFF, huge.data(), 9000), 0u) << "longer than the ring: refused";
  EXPECT_EQ(ReadWavBuf(ctx(), 0, 0xFFFFFFFF, huge.data(), 9000), 0u);
}

}  // namespace

namespace {

// The read needs 3200 bytes and each record block brings 1600, so the first block must not end the
// wait. Both blocks then arrive in order.
TEST_F(DataPath, AStreamReadWaitsForTheRecordDataItNeeds) {
  ext()->status.state = CHST_REC_STREAM;
  ext()->op.codingFormat = KL_FMT_MULAW;
  ext()->op.streamMode = 7;
  auto a = Pattern(1600, 1), b = Pattern(1600, 2);
  std::vector<UCHAR> got(3200);
  ULONG read = 0;
  std::thread reader([&] { read = ReadWavBuf(ctx(), 0, 5000, got.data(), 3200); });
  WaitUntilWaiting();  // the reader waits
  FillHalf(0, 0, a);
  Record(0, 0, 800);
  FillHalf(0, 1, b);
  Record(0, 1, 800);
  // Join before checking: it makes the reader's result visible here, and a failed ASSERT would
  // otherwise leave the test with a running thread, which terminates the process.
  reader.join();
  ASSERT_EQ(read, 3200u);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), got.begin()));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), got.begin() + 1600));
  EXPECT_EQ(+ext()->op.streamLen, 0u);
}

// 8000 bytes leave too little room for 1000 more. The play takes the oldest 1600, the waiting
// write then goes in whole, and 8000 - 1600 + 1000 = 7400 bytes remain.
TEST_F(DataPath, AStreamWriteWaitsForRoomThePlayMakes) {
  ext()->op.codingFormat = KL_FMT_MULAW;
  ext()->op.streamMode = 6;
  auto fill = Pattern(8000, 3), more = Pattern(1000, 4);
  ASSERT_EQ(WriteWavBuf(ctx(), 0, 0, fill.data(), 8000), 8000u);
  EXPECT_EQ(WriteWavBuf(ctx(), 0, 0, more.data(), 1000), 0u) << "no room, no wait";
  ULONG written = 0;
  std::thread writer([&] { written = WriteWavBuf(ctx(), 0, 5000, more.data(), 1000); });
  WaitUntilWaiting();
  PlayWanted(0, 0, 800);
  writer.join();
  EXPECT_EQ(written, 1000u);
  EXPECT_EQ(Half(0, 0, 1600), std::vector<UCHAR>(fill.begin(), fill.begin() + 1600));
  EXPECT_EQ(Stored(), 8000u - 1600 + 1000);
}

}  // namespace
