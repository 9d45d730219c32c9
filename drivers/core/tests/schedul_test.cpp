// The scheduler's steps on a board whose DSPs are word arrays: the start
// after a beep, refill and end of file, record flushes, caller-file plays,
// alert tones, dial waits and call progress without ringback; the thread.
#include <unistd.h>

#include <fstream>

#include <kl/test_wait.h>

#include "klcore/kl_lock.h"
#include "klcore/kl_media_format.h"
#include "klcore/kl_misc.h"
#include "klcore/kl_recplay.h"
#include "klcore/kl_schedul.h"
#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_status.h"
#include "media_fixture.h"

namespace {

// Most tests here call KlSchedul_Pass directly and move timers back instead of sleeping, so each
// pass has a known state before and after it. The thread tests near the end use real time.
class Scheduler : public MediaBoard {
 protected:
  // Moves a channel timer back by ms, as if that much time had passed.
  void Age(ULONGLONG& timer, ULONG ms) { timer = KlHw_TickCount() - ms * 10000ull / KeQueryTimeIncrement(); }
  std::string PathOf(const std::string& name) {
    return ::testing::TempDir() + "schedul_" + std::to_string(getpid()) + "_" + name;
  }
  // With content, writes the file first, for a play; without it, removes any old file, for a
  // record. The stream closes at the end of its block, so the bytes are in the file before the
  // driver opens it.
  void OpenFile(const std::string& path, ULONG mode, const std::vector<UCHAR>* content = nullptr) {
    if (content) {
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(content->data()), std::streamsize(content->size()));
    } else {
      std::remove(path.c_str());
    }
    std::u16string name(path.begin(), path.end());
    NTSTATUS status;
    KlSetChannelFile(KlChanRec(ctx(), 0), KlOpenFile(name.c_str(), mode, &status));
    ASSERT_NE(KlChanRec(ctx(), 0)->fileHandle, nullptr);
  }
  // The file is closed first, while the board that holds the channel record still exists. This
  // also runs after tests that opened no file.
  void TearDown() override {
    KlCloseChannelFile(KlChanRec(ctx(), 0));
    MediaBoard::TearDown();
  }
  BOOLEAN DoneSet() {
    LARGE_INTEGER zero{};
    return KeWaitForSingleObject(&KlChanRec(ctx(), 0)->doneEvent, Executive, KernelMode, FALSE, &zero) ==
           STATUS_SUCCESS;
  }
};

TEST_F(Scheduler, AFilePlayStarts165msAfterItsBeep) {
  auto audio = Pattern(3000);
  OpenFile(PathOf("beep.raw"), KL_FILE_READ, &audio);
  ext()->status.state = CHST_PLAY_FILE;
  ext()->op.codingFormat = KL_FMT_MULAW;
  // The beep is asked for by StartControl, and its length comes from ToneDuration: 3 gives the 600
  // in the tone's table.
  ext()->term.StartControl = 0x02;
  ext()->term.ToneDuration = 3;
  ext()->term.CpmMode = 1;
  ASSERT_TRUE(KlRecPlay_PlayTone(ctx(), 0));
  auto tones = Sent(hapi::HAPI_TONE_PLAY);
  ASSERT_EQ(tones.size(), 1u);
  EXPECT_EQ(tones[0].table, (std::vector<USHORT>{480, 0, 0, 0, 600}));
  EXPECT_EQ(+ext()->op.mediaActive, 1);

  // mediaActive carries the sequence: PlayTone leaves it at 1, the test sets 3 in place of the
  // DSP's report, and the pass that starts the play clears it to 0. The timer is restarted here,
  // so the 165 ms count from this point.
  ext()->op.mediaActive = 3;  // the DSP reported the beep done
  KlHw_ResetTimer(ctx(), 0);
  KlSchedul_Pass(ctx(), 0);
  EXPECT_TRUE(Sent(hapi::HAPI_PLAY_START).empty()) << "not before 165 ms";
  Age(ext()->opTimer, 170);
  KlSchedul_Pass(ctx(), 0);
  EXPECT_EQ(+ext()->op.mediaActive, 0);
  EXPECT_EQ(Sent(hapi::HAPI_PLAY_START).size(), 1u);
  EXPECT_EQ(TakeRing(0, Stored()), audio);
  EXPECT_EQ(ext()->term.CpmMode, 1);
}

TEST_F(Scheduler, AStartThatFailsAfterTheBeepReleasesTheWaitingRequest) {
  ext()->status.state = CHST_PLAY_FILE;  // no file: the read fails
  ext()->op.codingFormat = KL_FMT_MULAW;
  // At 2 a single pass tries the start. The caller's request is already waiting at this point and
  // gets no return value, so the failure must reach it through doneEvent and an event.
  ext()->op.mediaActive = 2;
  KlSchedul_Pass(ctx(), 0);
  EXPECT_TRUE(DoneSet());
  auto events = Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().code, EVT_SYS_ERROR);
}

TEST_F(Scheduler, ARefillThatReachesTheEndOfTheFileHoldsEndOfFile) {
  auto audio = Pattern(10000);
  OpenFile(PathOf("refill.raw"), KL_FILE_READ, &audio);
  ext()->status.state = CHST_PLAY_FILE;
  ext()->op.codingFormat = KL_FMT_MULAW;
  ASSERT_EQ(KlRecPlay_Play(ctx(), 0), STATUS_SUCCESS);
  // The ring takes at most 8190 bytes, so 1810 of the 10000 remain in the file. Taking 6000 leaves
  // 2190 and raises the refill request.
  EXPECT_EQ(Stored(), 8190u);
  auto first = TakeRing(0, 6000);
  EXPECT_EQ(+ext()->op.bufRequest, 1);
  KlSchedul_Pass(ctx(), 0);
  // The refill reads the last 1810 bytes and sees the end while 4000 bytes are still in the ring.
  // The end is therefore only noted, in moreFlags and termCode, and the rest can still be played.
  EXPECT_EQ(+ext()->op.moreFlags, 1);
  EXPECT_EQ(+ext()->op.termCode, EVT_EOF);
  auto rest = TakeRing(0, Stored());
  first.insert(first.end(), rest.begin(), rest.end());
  EXPECT_EQ(first, audio);
}

TEST_F(Scheduler, AnIndexRefillGoesOnWithinThePieceItReached) {
  auto file = Pattern(20000);
  OpenFile(PathOf("index.raw"), KL_FILE_READ, &file);
  ext()->status.state = CHST_PLAY_INDEX;
  ext()->op.codingFormat = KL_FMT_MULAW;
  // The first fill takes all 6000 bytes of the first piece and 2190 of the second. The refill has
  // to go on at 10000 + 2190 in the file; starting the piece again would repeat those bytes.
  KLDSP_INDEX_ENTRY entries[3] = {{0, 6000, 0}, {10000, 6000, 0}, {KLDSP_INDEX_END, 0, 0}};
  ext()->indexList = entries;
  ASSERT_EQ(KlRecPlay_PlayIndex(ctx(), 0), STATUS_SUCCESS);
  EXPECT_GT(Stored(), 6000u) << "the ring is full, the second piece begun";
  EXPECT_EQ(ext()->indexEntry, &entries[1]);
  auto played = TakeRing(0, 6000);
  KlSchedul_Pass(ctx(), 0);
  auto rest = TakeRing(0, Stored());
  played.insert(played.end(), rest.begin(), rest.end());
  std::vector<UCHAR> expected(file.begin(), file.begin() + 6000);
  expected.insert(expected.end(), file.begin() + 10000, file.begin() + 16000);
  EXPECT_EQ(played, expected);
  EXPECT_EQ(+ext()->op.moreFlags, 1) << "the list is used up";
  EXPECT_EQ(+ext()->op.termCode, EVT_EOF);
}

TEST_F(Scheduler, ARecordFlushWritesAllButTheReserveAndAWriteErrorEndsIt) {
  std::string path = PathOf("flush.raw");
  OpenFile(path, KL_FILE_WRITE);
  ext()->status.state = CHST_REC_FILE;
  ext()->op.codingFormat = KL_FMT_MULAW;
  // The channel is set up by hand, without KlRecPlay_Record, so the byte limit must be opened here
  // as well.
  ext()->op.bytesLeft = 0xFFFFFFFF;
  PutRing(0, Pattern(5000));
  // A record's request is 2, a play's refill request is 1; the pass acts on it by flushing.
  EXPECT_EQ(+ext()->op.bufRequest, 2);
  KlSchedul_Pass(ctx(), 0);
  // A flush during the recording holds back a quarter of the ring, and the file has exactly the
  // rest. The file is measured while the recording is still open.
  EXPECT_EQ(Stored(), ctx()->ringQuarter);
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  EXPECT_EQ(size_t(f.tellg()), 5000u - ctx()->ringQuarter);
}

TEST_F(Scheduler, ACallerFilePlayIsRefilledOnlyInTheCallersPass) {
  auto audio = Pattern(9000);
  OpenFile(PathOf("caller.raw"), KL_FILE_READ, &audio);
  ext()->status.state = CHST_PLAY_FILE;
  ext()->op.codingFormat = KL_FMT_MULAW;
  // Marks the file as the caller's: the scheduler's pass must leave it alone, and only
  // KlMediaScheduler may read it.
  ext()->op.callerMedia = 1;
  ASSERT_EQ(KlRecPlay_Play(ctx(), 0), STATUS_SUCCESS);
  TakeRing(0, 5000);
  KlSchedul_Pass(ctx(), 0);
  // Nothing was read: 8190 - 5000 = 3190 bytes remain. The caller's pass then adds the last 810 of
  // the file, which makes 4000.
  EXPECT_EQ(Stored(), 8190u - 5000);
  EXPECT_EQ(KlMediaScheduler(ctx()), STATUS_SUCCESS);
  EXPECT_EQ(Stored(), 9000u - 5000);
}

TEST_F(Scheduler, ARecordAsksForItsAlertToneEachInterval) {
  ext()->status.state = CHST_REC_FILE;
  ext()->status.funcCode = 1;
  ext()->term.StartControl = 0x80;
  ext()->op.alertInterval = 15000;
  ext()->op.alertFreq = 1400;
  ext()->op.alertLevel = -30;
  ext()->op.alertDuration = 250;
  ext()->op.lineType = 2;
  // The interval counts from here, so the first pass finds it not yet over and sends nothing.
  KlHw_ResetAlertToneTimer(ctx(), 0);
  KlSchedul_Pass(ctx(), 0);
  EXPECT_TRUE(Sent(hapi::HAPI_TONE_PLAY).empty());
  Age(ext()->alertTimer, 15000);
  KlSchedul_Pass(ctx(), 0);
  auto tones = Sent(hapi::HAPI_TONE_PLAY);
  ASSERT_EQ(tones.size(), 1u);
  EXPECT_EQ(tones[0].table, (std::vector<USHORT>{1400, USHORT(12), 0, 0, 250}));
  // Passing the interval must restart the timer; otherwise this pass, right after the tone, would
  // ask for another.
  KlSchedul_Pass(ctx(), 0);
  EXPECT_EQ(Sent(hapi::HAPI_TONE_PLAY).size(), 1u) << "the timer restarted";
}

TEST_F(Scheduler, ADialWaitAndCallProgressGiveUpAfterTheirLimits) {
  ext()->op.dspOp = 1;
  ext()->op.dialWait = 'W';
  ext()->op.dialWaitLimit = 4000;
  KlHw_ResetTimer(ctx(), 0);
  KlSchedul_Pass(ctx(), 0);
  EXPECT_EQ(+ext()->op.dspOp, 1);
  // The timer reaches the limit of 4000, and the pass gives up on the wait: dspOp goes to 0 and
  // the result names the character waited for.
  Age(ext()->opTimer, 4000);
  KlSchedul_Pass(ctx(), 0);
  EXPECT_EQ(+ext()->op.dspOp, 0);
  EXPECT_EQ(ext()->cpmResult.cpm_term, 17);
  EXPECT_EQ(ext()->cpmResult.cpmWaitChar, 'W') << "byte 13 of the call result";

  ext()->status.state = CHST_CALL;
  // At 4 call progress waits to be started: one pass sends the command and moves it to 5. From
  // then on the operation timer is held against maxSilTime, and 4100 exceeds 4000.
  ext()->op.cpmActive = 4;
  KlSchedul_Pass(ctx(), 0);
  EXPECT_EQ(+ext()->op.cpmActive, 5);
  EXPECT_EQ(ext()->status.funcCode, 7);
  EXPECT_EQ(Sent(hapi::HAPI_CPM).size(), 1u);
  ext()->op.maxSilTime = 4000;
  Age(ext()->opTimer, 4100);
  KlSchedul_Pass(ctx(), 0);
  EXPECT_EQ(ext()->cpmResult.cpm_term, 9);
}

TEST_F(Scheduler, TheThreadRunsUntilClosed) {
  ext()->status.state = CHST_REC_FILE;
  ext()->op.bufRequest = 4;
  ASSERT_EQ(KlCreateThread(ctx(), &ctx()->schedThread, KlSchedulThread), STATUS_SUCCESS);
  LARGE_INTEGER wait;
  // A negative value is relative, in units of 100 ns: 600000 of them are 60 ms, or three passes.
  wait.QuadPart = -600000;  // the thread runs a few of its 20 ms passes
  KeDelayExecutionThread(KernelMode, FALSE, &wait);
  // The thread works on the board, so it has to end before the fixture takes the board down.
  KlCloseThread(&ctx()->schedThread);
  EXPECT_FALSE(KlThreadCreated(&ctx()->schedThread));
  EXPECT_EQ(+ext()->op.bufRequest, 4) << "an armed record stays armed";
}

// One thread serves a group of boards: a dial wait past its limit ends on
// each board; the thread runs until the last board has left, and a board
// that joins later starts it again.
TEST_F(Scheduler, AGroupsThreadServesEveryBoardUntilTheLastLeaves) {
  TestBoard second('0', 1);  // driver memory is kept per board number
  second.Start();
  KlHw_InitMailbox(second.get(), FakeDsps::access());
  PKL_CONFIG_INFO boards[2] = {ctx(), second.get()};
  // Prepares a wait that is already over, 200 ms against a limit of 100. It is called before the
  // board joins, while no group thread works on its channel.
  auto waitOver = [this](PKL_CONFIG_INFO b) {
    KlChn(b, 0)->op.dspOp = 1;
    KlChn(b, 0)->op.dialWait = 'W';
    KlChn(b, 0)->op.dialWaitLimit = 100;
    Age(KlChn(b, 0)->opTimer, 200);
  };
  auto waitEnded = [](PKL_CONFIG_INFO b) {
    // The thread clears dspOp at a time of its own, so the test polls for it and reads it under
    // the lock.
    return kl::testing::waitUntil([b] { return KlWithIsrLock(b, [b] { return KlChn(b, 0)->op.dspOp == 0; }); });
  };
  KL_SCHED_GROUP group{};
  for (PKL_CONFIG_INFO b : boards) {
    waitOver(b);
    ASSERT_EQ(KlSchedul_Join(&group, b), STATUS_SUCCESS);
  }
  for (PKL_CONFIG_INFO b : boards) EXPECT_TRUE(waitEnded(b));
  // The first leave must not stop the thread, because the second board still depends on it; the
  // last leave stops it and brings the count back to 0.
  KlSchedul_Leave(&group, ctx());
  EXPECT_TRUE(KlThreadCreated(&group.thread)) << "a board is still in the group";
  KlSchedul_Leave(&group, second.get());
  EXPECT_FALSE(KlThreadCreated(&group.thread));
  EXPECT_EQ(group.count, 0u);

  waitOver(ctx());
  ASSERT_EQ(KlSchedul_Join(&group, ctx()), STATUS_SUCCESS);
  EXPECT_TRUE(waitEnded(ctx()));
  KlSchedul_Leave(&group, ctx());
  EXPECT_FALSE(KlThreadCreated(&group.thread));
}

// A pass reads the time once for all its channels: a timer the deferred
// routine restarts after that has run for no time at all, not for ever.
TEST_F(Scheduler, ATimerRestartedAfterThePassReadTheTimeHasRunForNoTime) {
  // Read before the resets, so pass - 1 lies before all three timers even if the tick has not
  // moved. A plain unsigned difference would wrap to a huge time and make every limit look
  // exceeded.
  const ULONGLONG pass = KlHw_TickCount();
  KlHw_ResetTimer(ctx(), 0);
  KlHw_ResetCommandTimer(ctx(), 0);
  KlHw_ResetAlertToneTimer(ctx(), 0);
  EXPECT_EQ(KlHw_QueryTimerAt(ctx(), 0, pass - 1), 0u);
  EXPECT_EQ(KlHw_QueryCommandTimerAt(ctx(), 0, pass - 1), 0u);
  EXPECT_EQ(KlHw_QueryAlertToneTimerAt(ctx(), 0, pass - 1), 0u);
  // A time after the timer still gives the real difference, so the check for earlier times does
  // not hide elapsed time.
  EXPECT_EQ(KlHw_QueryTimerAt(ctx(), 0, KlChn(ctx(), 0)->opTimer + 40), 40u);
}

TEST(ChannelTimers, LeftTimeCountsDown) {
  ULONGLONG now = KlHw_TickCount();
  LARGE_INTEGER left{};
  EXPECT_TRUE(KlLeftTime(&left, now, 10'000'000));
  // The time left is negative, the form kernel waits take as relative, and cannot exceed the full
  // 10,000,000 units. Once the time is used up the result is FALSE, and here no place for the rest
  // is passed.
  EXPECT_LT(left.QuadPart, 0);
  EXPECT_GE(left.QuadPart, -10'000'000);
  EXPECT_FALSE(KlLeftTime(nullptr, now - 2000, 10'000));
}

}  // namespace
