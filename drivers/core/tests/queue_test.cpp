/*
 * Drives the queues between the driver and its users: events, stream events, dialled digits and
 * the byte ring of each channel. Most tests fill a queue to its limit, check that the next entry
 * is refused and then drain it in order. Calls take channel numbers from 0, while the events that
 * come out carry the number plus one. In global mode the events of all channels go to channel 0's
 * queue and a kernel event signals them, which the last test repeats with several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "klcore/kl_queue.h"

namespace {

// Each test has its own started board, so queues and ring indexes are not carried over from
// another test.
class Queues : public ::testing::Test {
 protected:
  void SetUp() override { board.Start(); }
  PKL_CONFIG_INFO ctx() { return board.get(); }
  TestBoard board;
};

// The queue has 32 records but takes 31 events. With all 32 in use the write and read positions
// would be equal, which already means empty.
TEST_F(Queues, EventQueueKeepsOneSlotFree) {
  for (int i = 1; i <= 31; ++i) EXPECT_TRUE(KlQueue_PutEvent(ctx(), 3, EVT_DIGIT, USHORT(i), 0)) << i;
  EXPECT_FALSE(KlQueue_PutEvent(ctx(), 3, EVT_DIGIT, 32, 0));  // the 32nd is dropped
  EXPECT_EQ(board.ext(3)->events.highWater, 31u);
  KLDSP_QUEUE_EVENT e;
  for (int i = 1; i <= 31; ++i) {
    ASSERT_TRUE(KlQueue_DeqEvent(ctx(), 3, &e));
    EXPECT_EQ(e.value, i);
    EXPECT_EQ(e.channel, 4);
    EXPECT_EQ(e.evClass, KLDSP_EVCLASS_DRIVER);
    EXPECT_EQ(e.board, 0);
  }
  EXPECT_FALSE(KlQueue_DeqEvent(ctx(), 3, &e));
  // After wrapping the ring of records the order still holds.
  EXPECT_TRUE(KlQueue_PutEvent(ctx(), 3, EVT_EOF, 7, 9));
  ASSERT_TRUE(KlQueue_DeqEvent(ctx(), 3, &e));
  EXPECT_EQ(e.code, EVT_EOF);
  EXPECT_EQ(e.value2, 9);
}

// The same rule with 15 records leaves room for 14.
TEST_F(Queues, StreamQueueHoldsFourteen) {
  for (int i = 0; i < 14; ++i) EXPECT_TRUE(WaveQueue_PutEvent(ctx(), 8, EVT_STOP, USHORT(i)));
  EXPECT_FALSE(WaveQueue_PutEvent(ctx(), 8, EVT_STOP, 14));
  EXPECT_FALSE(WaveQueue_PutEvent(ctx(), 8, 0, 0));  // code 0 queues nothing
  KLDSP_QUEUE_EVENT e;
  ASSERT_TRUE(WaveQueue_DeqEvent(ctx(), 8, &e));
  EXPECT_EQ(e.channel, 9);
  EXPECT_EQ(e.value, 0);
  // Thirteen events are still queued here, so the empty queue afterwards is the flush's work.
  WaveQueue_FlushEventQueue(ctx(), 8);
  EXPECT_FALSE(WaveQueue_DeqEvent(ctx(), 8, &e));
}

// With mask 0 the line and monitor events are held back while digits and end of file pass. One
// mask can admit several codes: 48 lets both hook events through, and 0x0100 both EVT_LINE and
// EVT_REVERSAL.
TEST_F(Queues, MaskFilter) {
  struct Case {
    USHORT mask;
    USHORT code;
    bool kept;
  } cases[] = {
      {0, EVT_OFFHOOK, false},  {0, EVT_ONHOOK, false},       {0, EVT_LINE, false},        {0, EVT_LOOP_DROP, false},
      {0, EVT_RINGS, false},    {0, EVT_MON_NOISE, false},    {0, EVT_MON_SILENCE, false}, {0, EVT_LOOP_ON, false},
      {0, EVT_REVERSAL, false}, {0, EVT_DIGIT, true},         {0, EVT_EOF, true},          {48, EVT_OFFHOOK, true},
      {48, EVT_ONHOOK, true},   {48, EVT_RINGS, false},       {48, EVT_LOOP_DROP, false},  {0x0002, EVT_RINGS, true},
      {0x0100, EVT_LINE, true}, {0x0100, EVT_REVERSAL, true}, {0x0040, EVT_LOOP_ON, true},
  };
  for (const Case& c : cases) {
    // Leaves nothing from before, so the dequeue below can see only this case's event.
    KlQueue_FlushEventQueue(ctx(), 1);
    board.ext(1)->status.eventMask = c.mask;
    EXPECT_TRUE(KlQueue_PutEvent(ctx(), 1, c.code, 0, 0));  // a filtered event is no failure
    KLDSP_QUEUE_EVENT e;
    EXPECT_EQ(KlQueue_DeqEvent(ctx(), 1, &e) != 0, c.kept) << "mask " << c.mask << " code " << c.code;
  }
  // User events pass whatever the mask.
  board.ext(1)->status.eventMask = 0;
  EXPECT_TRUE(KlQueue_PutUsrEvent(ctx(), 1, EVT_OFFHOOK, 5, 6));
  KLDSP_QUEUE_EVENT e;
  ASSERT_TRUE(KlQueue_DeqEvent(ctx(), 1, &e));
  EXPECT_EQ(e.evClass, KLDSP_EVCLASS_USER);
  EXPECT_EQ(e.value, 5);
}

// The mask of the producing channel decides, not that of channel 0: channel 5 with mask 0 loses
// its ring event although channel 0 would admit everything.
TEST_F(Queues, GlobalModeRoutesToChannelZero) {
  KlSetGlobalMode(ctx(), 1);
  // Cleared first, so that a signal found later can only come from the puts in between.
  KeClearEvent(&ctx()->globalEvent);
  board.ext(5)->status.eventMask = 0;
  board.ext(0)->status.eventMask = 0xFFFF;
  // Filtered by the producer's mask: no append, no signal.
  EXPECT_TRUE(KlQueue_PutEvent(ctx(), 5, EVT_RINGS, 0, 0));
  EXPECT_EQ(KeReadStateEvent(&ctx()->globalEvent), 0);
  EXPECT_TRUE(KlQueue_PutEvent(ctx(), 5, EVT_DIGIT, '7', 0));
  EXPECT_NE(KeReadStateEvent(&ctx()->globalEvent), 0);
  KLDSP_QUEUE_EVENT e;
  EXPECT_FALSE(KlQueue_DeqEvent(ctx(), 5, &e));
  ASSERT_TRUE(KlQueue_DeqEvent(ctx(), 0, &e));
  // The event keeps its producer's number, 5 + 1, which is how the reader of the common queue
  // tells the channels apart.
  EXPECT_EQ(e.channel, 6);
  EXPECT_EQ(e.value, '7');
  EXPECT_FALSE(KlQueue_DeqEvent(ctx(), 0, &e));

  // A drop for lack of room still signals.
  for (int i = 0; i < 31; ++i) KlQueue_PutEvent(ctx(), 2, EVT_DIGIT, 0, 0);
  KeClearEvent(&ctx()->globalEvent);
  EXPECT_FALSE(KlQueue_PutEvent(ctx(), 5, EVT_DIGIT, 0, 0));
  // The reader is woken although nothing was added, since it has to drain the full queue before
  // there is room again.
  EXPECT_NE(KeReadStateEvent(&ctx()->globalEvent), 0);
  // A closed queue drops without a signal.
  KlQueue_FlushEventQueue(ctx(), 0);
  // The queue was flushed just before, so the refusal below is due to the closing and not to lack
  // of room.
  KlQueue_CloseEventQueue(ctx(), 0);
  KeClearEvent(&ctx()->globalEvent);
  EXPECT_FALSE(KlQueue_PutEvent(ctx(), 5, EVT_DIGIT, 0, 0));
  EXPECT_EQ(KeReadStateEvent(&ctx()->globalEvent), 0);
}

// An eight-channel board has nine records, 0 to 8 with the board-level channel, so 9 is the first
// number out of range.
TEST_F(Queues, OutOfRangeChannelQueuesNothing) {
  EXPECT_FALSE(KlQueue_PutEvent(ctx(), 9, EVT_SYS_ERROR, 1, 0));
  EXPECT_FALSE(KlQueue_PutEvent(ctx(), 0xFFFF, EVT_SYS_ERROR, 1, 0));
  EXPECT_FALSE(WaveQueue_PutEvent(ctx(), 9, EVT_STOP, 0));
  EXPECT_FALSE(KlQueue_EnqDtmf(ctx(), 9, '1'));
}

TEST_F(Queues, DigitQueue) {
  for (char d : std::string("1234")) EXPECT_TRUE(KlQueue_EnqDtmf(ctx(), 0, UCHAR(d)));
  // Set by hand as if all four digits had been scanned. Taking two must lower it, or it would
  // point past the digits that remain.
  board.ext(0)->digitScan = 4;
  UCHAR out[256] = {};
  EXPECT_EQ(KlQueue_DeqDtmf(ctx(), 0, out, 2), 2u);
  EXPECT_EQ(std::string((char*)out, 2), "12");
  EXPECT_EQ(board.ext(0)->status.digitCount, 2);
  // The remaining digits move to the front and stay terminated by 0, so the buffer can be read as
  // a string.
  EXPECT_STREQ((char*)board.ext(0)->digitBuffer, "34");
  EXPECT_EQ(board.ext(0)->digitScan, 2);             // lowered to what is left
  EXPECT_EQ(KlQueue_DeqDtmf(ctx(), 0, out, 0), 2u);  // 0 takes all
  EXPECT_EQ(std::string((char*)out, 2), "34");
  EXPECT_EQ(KlQueue_DeqDtmf(ctx(), 0, out, 0), 0u);

  for (char d : std::string("987")) KlQueue_EnqDtmf(ctx(), 0, UCHAR(d));
  EXPECT_EQ(KlQueue_DeqDtmf(ctx(), 0, out, 5), 3u);  // more than held: all

  // The queue holds 255 digits; the 256th is dropped, nothing is lost.
  for (int i = 0; i < 255; ++i) EXPECT_TRUE(KlQueue_EnqDtmf(ctx(), 0, UCHAR('0' + i % 10)));
  EXPECT_FALSE(KlQueue_EnqDtmf(ctx(), 0, '#'));
  EXPECT_EQ(board.ext(0)->status.digitCount, 255);
  // The last of the 256 bytes is reserved for the terminator, which is why only 255 digits fit.
  EXPECT_EQ(board.ext(0)->digitBuffer[255], 0);
  board.ext(0)->status.lineStatus = 0xFF;
  EXPECT_TRUE(KlQueue_ResetDtmfQueue(ctx(), 0));
  EXPECT_EQ(board.ext(0)->status.digitCount, 0);
  // The reset clears bit 0x40 and leaves the other bits: 0xFF becomes 0xBF.
  EXPECT_EQ(board.ext(0)->status.lineStatus, 0xBF);
  EXPECT_EQ(board.ext(0)->digitBuffer[0], 0);
}

// A piece set is a position, the length up to the ring's end and the length continued at its
// start. With write 5000 and read 4000 the free space is 5000 to 8191 (3192 bytes) and 0 to 3998
// (3999 bytes); one byte before the read index stays unused. A full ring thus holds 8191 bytes,
// while the empty one at 0/0 offers 8190.
TEST(Ring, FreeAndDataPieces) {
  struct Case {
    ULONG w, r;
    KL_RING_PIECES free, data;
  } cases[] = {
      {0, 0, {0, 8190, 0}, {0, 0, 0}},
      {100, 0, {100, 8091, 0}, {0, 100, 0}},
      {8191, 0, {0, 0, 0}, {0, 8191, 0}},     // full
      {99, 100, {0, 0, 0}, {100, 8092, 99}},  // full, wrapped
      {5000, 1, {5000, 3192, 0}, {1, 4999, 0}},
      {5000, 4000, {5000, 3192, 3999}, {4000, 1000, 0}},
      {100, 4000, {100, 3899, 0}, {4000, 4192, 100}},
      {0, 4000, {0, 3999, 0}, {4000, 4192, 0}},
  };
  for (const Case& c : cases) {
    KL_RING_PIECES f = KlRing_Free(c.w, c.r, 8192);
    KL_RING_PIECES d = KlRing_Data(c.w, c.r, 8192);
    EXPECT_EQ(f.position, c.free.position) << c.w << "/" << c.r;
    EXPECT_EQ(f.first, c.free.first) << c.w << "/" << c.r;
    EXPECT_EQ(f.second, c.free.second) << c.w << "/" << c.r;
    EXPECT_EQ(d.position, c.data.position) << c.w << "/" << c.r;
    EXPECT_EQ(d.first, c.data.first) << c.w << "/" << c.r;
    EXPECT_EQ(d.second, c.data.second) << c.w << "/" << c.r;
  }
}

TEST_F(Queues, RingOfAChannel) {
  KL_RING_PIECES f = KlQueue_DataBuf_GetFree(ctx(), 2);
  EXPECT_EQ(f.position, 0u);
  EXPECT_EQ(f.first, 8190u);
  EXPECT_EQ(f.second, 0u);

  // The state decides what an update may ask for: a recording channel asks for a flush when free
  // space runs low, a playing one for a refill when data does.
  board.ext(2)->status.state = CHST_REC_FILE;
  KlQueue_DataBuf_Update(ctx(), 2, KL_RING_WRITE, 4000);
  EXPECT_EQ(board.ext(2)->op.bufRequest, 0);  // 4191 free: above the flush threshold
  KlQueue_DataBuf_Update(ctx(), 2, KL_RING_WRITE, 200);
  // 3991 bytes are free now, so the threshold lies between this and the 4191 of the step before.
  EXPECT_EQ(board.ext(2)->op.bufRequest, 2);  // flush
  board.ext(2)->op.bufRequest = 4;
  KlQueue_DataBuf_Update(ctx(), 2, KL_RING_WRITE, 10);
  EXPECT_EQ(board.ext(2)->op.bufRequest, 4);  // final state kept

  KL_RING_PIECES d = KlQueue_DataBuf_GetData(ctx(), 2);
  EXPECT_EQ(d.first, 4210u);
  board.ext(2)->status.state = CHST_PLAY_FILE;
  // The final state 4 would be kept, so it is cleared before the refill is tried.
  board.ext(2)->op.bufRequest = 0;
  KlQueue_DataBuf_Update(ctx(), 2, 0, 4210);  // everything read
  EXPECT_EQ(board.ext(2)->op.bufRequest, 1);  // refill
  f = KlQueue_DataBuf_GetFree(ctx(), 2);      // empty again: indexes back to 0
  // Without going back to 0 the free space of the empty ring would be split into 3982 bytes at the
  // end and 4209 at the start.
  EXPECT_EQ(ctx()->ringWrite[2], 0u);
  EXPECT_EQ(ctx()->ringRead[2], 0u);
  EXPECT_EQ(f.first, 8190u);
}

// Producers on several channels and threads against one global consumer:
// every event is either taken or reported dropped.
TEST_F(Queues, GlobalModeUnderConcurrentProducers) {
  KlSetGlobalMode(ctx(), 1);
  std::atomic<int> accepted{0};
  std::atomic<bool> done{false};
  int taken = 0;
  std::vector<std::thread> producers;
  for (ULONG ch = 1; ch <= 4; ++ch) {
    producers.emplace_back([&, ch] {
      for (int i = 0; i < 2000; ++i) {
        // Counts only the puts reported as accepted; a full queue refuses some, and those must not
        // turn up at the consumer.
        if (KlQueue_PutEvent(ctx(), ch, EVT_DIGIT, USHORT(i), 0)) ++accepted;
      }
    });
  }
  std::thread consumer([&] {
    KLDSP_QUEUE_EVENT e;
    for (;;) {
      // Read before the queue is drained. If it were read afterwards, events added between the
      // last empty look and the flag would be left behind.
      bool finished = done.load();
      while (KlQueue_DeqEvent(ctx(), 0, &e)) {
        EXPECT_GE(e.channel, 2);
        EXPECT_LE(e.channel, 5);
        // A plain int is enough: only the consumer writes it, and the test reads it after the
        // join.
        ++taken;
      }
      if (finished) break;
      std::this_thread::yield();
    }
  });
  // The order matters: the flag may be set only when all producers have ended, so that the
  // consumer's last pass finds everything.
  for (auto& t : producers) t.join();
  done = true;
  consumer.join();
  EXPECT_EQ(taken, accepted.load());
  // Keeps the test from passing with nothing transferred, where 0 would equal 0.
  EXPECT_GT(taken, 0);
}

}  // namespace
