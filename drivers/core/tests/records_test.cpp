/*
 * Checks the values the driver derives for a board: status codes, the channel count from the type
 * character and the layout of its memory chunk. The memory tests configure a TestBoard, allocate,
 * and compare the pointers set up in the records with offsets worked out by hand. Chunk addresses
 * and sizes are found in global tables indexed by the board number, so a test must look at the
 * entry of its own board.
 */
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "klcore/kl_status.h"

namespace {

// The decimal digits of the code are reused as hexadecimal digits: 114 gives 0xE0002114 and not
// 0x72 added to the base. Codes without an entry share 0xE0002201.
TEST(KlStatus, MapsInternalCodesDigitForDigit) {
  struct Case {
    USHORT code;
    ULONG status;
  } cases[] = {
      {0, 0},
      {2, 0xE0002002},
      {9, 0xE0002009},
      {10, 0xE0002010},
      {12, 0xE0002012},
      {14, 0xE0002014},
      {31, 0xE0002031},
      {114, 0xE0002114},
      {119, 0xE0002119},
      {121, 0xE0002121},
      // Codes outside the table.
      {8, 0xE0002201},
      {13, 0xE0002201},
      {37, 0xE0002201},
      {122, 0xE0002201},
      {0xFFFF, 0xE0002201},
  };
  for (const Case& c : cases) EXPECT_EQ(ULONG(KlStatus(c.code)), c.status) << "code " << c.code;
}

TEST(KlConfigBoardInfo, TypeCharacterGivesChannels) {
  struct Case {
    char type;
    USHORT channels;
  } cases[] = {{'0', 8}, {'4', 8}, {'7', 8}, {'A', 8}, {'G', 8}, {'1', 4}, {'8', 4}, {'F', 4}, {'2', 2}, {'3', 2}};
  for (const Case& c : cases) {
    TestBoard board(c.type);
    EXPECT_EQ(board.ctx->channels, c.channels) << c.type;
    EXPECT_EQ(board.ctx->boardInfo[4], c.channels);
    EXPECT_EQ(board.ctx->boardChannels, 1);
    EXPECT_EQ(board.ctx->extraChannels, 1);
  }
  // The fields start with nonzero values, so the test can tell those that are cleared for an
  // unknown type from the channel count, which is left alone.
  KL_CONFIG_INFO unknown{};
  unknown.channels = 5;
  unknown.boardType = 'Z';
  unknown.boardModeWord = 3;
  unknown.boardModeCompanion = 7;
  KlConfigBoardInfo(&unknown);
  EXPECT_EQ(unknown.channels, 5);  // left as it was
  EXPECT_EQ(unknown.boardMode, 0);
  EXPECT_EQ(unknown.boardModeWord, 0);
  EXPECT_EQ(unknown.boardModeCompanion, 0);
}

TEST(DriverMemory, ChunkOfAnEightChannelBoard) {
  // For nine records: 36 is a table of 4-byte entries, 73728 the rings, 6912 the events (32 of 24
  // bytes each), 3240 the stream events (15 of 24 bytes), 144 four more 4-byte tables and 27 three
  // byte arrays.
  EXPECT_EQ(KlChunkSize(9, 8192, 32), 36u + 73728u + 6912u + 3240u + 144u + 27u);
  EXPECT_EQ(KlChunkSize(9, 8192, 32), 84087u);

  TestBoard board('0', 3);
  ASSERT_EQ(board.Allocate(), STATUS_SUCCESS);
  PKL_CONFIG_INFO ctx = board.get();
  ASSERT_EQ(chunk_size[3], 84087u);
  PUCHAR chunk = (PUCHAR)chunk_mem[3];
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ((PUCHAR)ctx->chnTable, chunk);
  EXPECT_EQ((PUCHAR)ctx->ringStart, chunk + 36);
  EXPECT_EQ((PUCHAR)ctx->ringSizes, chunk + 72);
  EXPECT_EQ((PUCHAR)ctx->ringWrite, chunk + 108);
  EXPECT_EQ((PUCHAR)ctx->ringRead, chunk + 144);
  // Five tables of 36 bytes come first, so the channels start at 180. Each takes 8192 + 768 + 360
  // = 9320 bytes: ring, events, stream events.
  ULONG pos = 180;
  for (ULONG ch = 0; ch < 9; ++ch) {
    PKL_CHANNEL_EXT ext = board.ext(ch);
    EXPECT_EQ(ext, &ctx->chn[ch]);
    EXPECT_EQ(ext->ringBase, chunk + pos);
    EXPECT_EQ(ctx->ringStart[ch], pos);
    EXPECT_EQ(ctx->ringSizes[ch], 8192u);
    pos += 8192;
    EXPECT_EQ((PUCHAR)ext->events.records, chunk + pos);
    EXPECT_EQ(ext->events.capacity, 32u);
    pos += 32 * 24;
    EXPECT_EQ((PUCHAR)ext->streamEvents.records, chunk + pos);
    EXPECT_EQ(ext->streamEvents.capacity, 15u);
    pos += 360;
  }
  EXPECT_EQ(ctx->chanArray1, chunk + pos);
  EXPECT_EQ(ctx->chanArray2, chunk + pos + 9);
  EXPECT_EQ(ctx->pendingOp, chunk + pos + 18);
  // 180 + 9 * 9320 = 84060, and the three arrays of 9 bytes end exactly at the chunk's size.
  EXPECT_EQ(pos + 27, 84087u);
  EXPECT_EQ(ctx->ringQuarter, 2048u);
  EXPECT_EQ(ctx->ringHalf[0], 4096);
  EXPECT_EQ(ctx->ringHalf[1], 4096);
  for (ULONG ch = 0; ch < 9; ++ch) EXPECT_EQ(KlChanRec(ctx, ch)->ctx, ctx);

  KlFreeDriverMemory(ctx);
  EXPECT_EQ(chunk_mem[3], nullptr);
  EXPECT_EQ(ctx->chn, nullptr);
  EXPECT_EQ(ctx->chanExt, nullptr);
}

TEST(DriverMemory, TwoChannelBoardHasThreeRecords) {
  TestBoard board('2');
  ASSERT_EQ(board.Allocate(), STATUS_SUCCESS);
  EXPECT_EQ(KlChannelCount(board.get()), 3u);
  EXPECT_EQ(chunk_size[0], KlChunkSize(3, 8192, 32));
  // The board-level channel is number 2: its ring is the third.
  EXPECT_EQ(board.ext(2)->ringBase, (PUCHAR)chunk_mem[0] + 60 + ptrdiff_t(2) * (8192 + 768 + 360));
}

TEST(DriverMemory, ConfiguredSizesAreUsedAndChecked) {
  {
    TestBoard board('1');
    // The sizes must be set before the allocation, which lays out the chunk from them.
    board.ctx->hardwParams.ringBytes = 4096;
    board.ctx->hardwParams.eventCapacity = 64;
    ASSERT_EQ(board.Allocate(), STATUS_SUCCESS);
    // Type '1' has four channels, so index 4 is the board-level channel; it gets the configured
    // sizes too.
    EXPECT_EQ(board.ext(4)->ringSize, 4096u);
    EXPECT_EQ(board.ext(4)->events.capacity, 64u);
    EXPECT_EQ(board.ctx->ringHalf[0], 2048);
  }
  struct Case {
    // Too small and too large values for each size. With 0xFFFFFFFF the product with the channel
    // count would no longer fit 32 bits, so the values have to be checked before the chunk size is
    // used.
    ULONG ring, capacity;
  } bad[] = {{1, 32}, {0x20000, 32}, {0xFFFFFFFF, 32}, {8192, 1}, {8192, 0x10000}, {8192, 0xFFFFFFFF}};
  for (const Case& c : bad) {
    TestBoard board('0');
    board.ctx->hardwParams.ringBytes = c.ring;
    board.ctx->hardwParams.eventCapacity = c.capacity;
    EXPECT_EQ(board.Allocate(), STATUS_DEVICE_CONFIGURATION_ERROR) << c.ring << " " << c.capacity;
    // A refused configuration leaves no chunk behind.
    EXPECT_EQ(chunk_mem[0], nullptr);
  }
}

TEST(DriverMemory, SeventeenthBoardGetsNoChunk) {
  TestBoard last('0', 15);
  EXPECT_EQ(last.Allocate(), STATUS_SUCCESS);
  // Only one other board is allocated in this test, so it is the number 16 that is refused, not
  // the count: the valid numbers end at 15.
  TestBoard extra('0', 16);
  EXPECT_EQ(extra.Allocate(), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(extra.ctx->chanExt, nullptr);
}

}  // namespace
