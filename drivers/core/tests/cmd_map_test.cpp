// Channel mapping of the command layer and the DSP coding formats.
#include "board_fixture.h"
#include "klcore/kl_cmd.h"

namespace {

// One channel and the DSP number and local channel it should give; 0xFFFF in both stands for a
// channel that is refused.
struct Mapping {
  char type;
  ULONG channel;
  bool mapped;
  USHORT dsp, local;
};

// DSPs count from 1 and hold four channels each, so channel 5 of board 'A' is DSP 2, local 1. The
// board-level channel follows the last line channel and belongs to DSP 1 as local 4.
TEST(CommandMapping, ChannelsToDspAndLocal) {
  const Mapping cases[] = {
      {'A', 0, true, 1, 0},
      {'A', 3, true, 1, 3},
      {'A', 4, true, 2, 0},
      {'A', 5, true, 2, 1},
      {'A', 7, true, 2, 3},
      {'A', 8, true, 1, 4},
      {'A', 9, false, 0xFFFF, 0xFFFF},
      // The board-level channel of a 4-channel board is DSP 1's local 4,
      // though its number lies where DSP 2's channels would.
      {'1', 3, true, 1, 3},
      {'1', 4, true, 1, 4},
      {'1', 5, false, 0xFFFF, 0xFFFF},
      {'2', 1, true, 1, 1},
      {'2', 2, true, 1, 4},
      {'2', 3, false, 0xFFFF, 0xFFFF},
  };
  for (const Mapping& m : cases) {
    SCOPED_TRACE(testing::Message() << m.type << " channel " << m.channel);
    TestBoard board(m.type);
    // The outputs start at 0, so a 0xFFFF seen below must have been written by the call, even
    // though it returned false.
    USHORT index = 0, b = 0, local = 0, dsp = 0;
    EXPECT_EQ(bool(KlCmd_XGetChannel(board.get(), m.channel, &index, &b, &local, &dsp)), m.mapped);
    EXPECT_EQ(dsp, m.dsp);
    EXPECT_EQ(local, m.local);
    if (m.mapped) {
      // The switching side's form by board channel (the board-level channel is 8).
      USHORT boardChannel = 0, onBoard = 0;
      ASSERT_TRUE(KlCmd_GetChannel(board.get(), m.channel, &boardChannel, &onBoard));
      // Both routes from a channel to its DSP must agree, otherwise commands and switching would
      // address different channels.
      EXPECT_EQ(KlCmd_ch2DSPnum(board.get(), 0, boardChannel), m.dsp);
      EXPECT_EQ(KlCmd_Bc2DSPc(board.get(), 0, boardChannel), m.local);
      EXPECT_EQ(KlCmd_Ch2MuxIndex(board.get(), 0, boardChannel), 0);
      EXPECT_EQ(b, 0);
    }
  }
}

// The highest valid index is the board-level channel 8. Index 9 is refused by both forms, and the
// first also sets the index to 0xFFFF.
TEST(CommandMapping, LocalIndexForms) {
  TestBoard board('A');
  USHORT index = 0, b = 0;
  EXPECT_TRUE(KlCmd_GetChannel(board.get(), 7, &index, &b));
  EXPECT_EQ(index, 7);
  EXPECT_TRUE(KlCmd_GetChannel(board.get(), 8, &index, &b));
  EXPECT_EQ(index, 8);
  EXPECT_FALSE(KlCmd_GetChannel(board.get(), 9, &index, &b));
  EXPECT_EQ(index, 0xFFFF);
  EXPECT_TRUE(KlCmd_SGetChannel(board.get(), 8, &index, &b));
  EXPECT_EQ(index, 8);
  EXPECT_FALSE(KlCmd_SGetChannel(board.get(), 9, &index, &b));
}

TEST(CommandMapping, CodingFormats) {
  struct Format {
    // Recording and playing may use different formats for one coding: 37 records as 256 but plays
    // as 37.
    USHORT coding, record, play;
  };
  const Format cases[] = {{34, 32, 32},       {37, 256, 37},      {38, 16, 38}, {49, 1024, 1024},
                          {4660, 1024, 1024}, {2048, 2048, 2048}, {16, 16, 16}, {256, 256, 256}};
  for (const Format& f : cases) {
    // The coding is printed on failure, since the loop gives all cases the same line.
    EXPECT_EQ(KlCmd_RecordFormat(f.coding), f.record) << f.coding;
    EXPECT_EQ(KlCmd_PlayFormat(f.coding), f.play) << f.coding;
  }
}

TEST(CommandMapping, NoBoardSendsNothing) {
  TestBoard board('A');
  // The context has no board behind it, so the command must report failure. The register read has
  // no separate status, so its failure comes back in the value itself.
  EXPECT_FALSE(KlCmd_HAPICMDSent(board.get(), 0, 0x1600, 0, 0));
  EXPECT_EQ(ULONG(KlCmd_GetHAPIregs(board.get(), 0, 0x4003, 0, 0)), 0xE0002214u);
}

}  // namespace
