// The monitor's display texts as tables.
#include <gtest/gtest.h>

#include "channel_state.h"
#include "event_texts.h"

namespace {

TEST(EventTexts, LineStatusNamesAndFlags) {
  // Names are joined in rising bit order. Bit 0x100 depends on its company: with 0x1 it reads
  // SE_SLREV, alone it reads SE_LREV.
  struct Case {
    uint32_t word;
    const char* status;
  } statuses[] = {
      {0x2 | 0x10, "SE_RING | SE_OFFH"},
      {0x1 | 0x100, "SE_LOFF | SE_SLREV"},
      {0x100, "SE_LREV"},
      {0, ""},
      {0x7F, "SE_LOFF | SE_RING | SE_NOISE | SE_SIL | SE_OFFH | SE_ONH | SE_LON"},
  };
  for (const auto& c : statuses) EXPECT_EQ(LineStatusText(c.word), c.status) << c.word;
  struct Flags {
    uint32_t word;
    // Each word gives eight characters, and a set bit changes a character rather than adding one.
    // 0x08 turns only the h into H; 0x181 changes the first and last letters, its bit 0x100
    // changing none.
    const char* letters;
  } flags[] = {{0x00, "sdLRhr-c"}, {0xFF, "SDlrHR+C"}, {0x08, "sdLRHr-c"}, {0x181, "SdLRhr-C"}};
  for (const auto& c : flags) EXPECT_EQ(LineFlagsText(c.word), c.letters) << c.word;
}

// A multiple-data caller-ID message as the channel's digits give it: the
// framing bytes show as their values, the texts as they are.
TEST(EventTexts, CallerIdControlBytesShowAsTheirValues) {
  const std::vector<uint8_t> message = {0x80, 0x12, 0x01, 0x08, '1', '2', '2', '5', '1', '5',  '3',  '0',
                                        0x02, 0x07, '5',  '5',  '5', '1', '0', '0', '1', 0x7F, 0xC4, ' '};
  // The last two kinds of byte sit at the edge of the printable range: 0x7F is written in
  // brackets, the closing space stays a space.
  EXPECT_EQ(CallerIdText(message), "<80><12><01><08>12251530<02><07>5551001<7F><C4> ");
  EXPECT_EQ(CallerIdText({}), "");
}

TEST(EventTexts, NamesDescriptionsAndCallProgressResults) {
  EXPECT_EQ(EventName(8), "EVT_OFFHOOK       ") << "padded to 18";
  EXPECT_EQ(EventName(0), "(Event =0)");
  // Eleven characters come back without padding, so a caller can't count on a width of 18 for
  // every code.
  EXPECT_EQ(EventName(50), "EVT_MFDIGIT");
  EXPECT_EQ(EventName(130), "EVT_MON_BUSY_TRUNK") << "already 18";
  EXPECT_EQ(EventName(15), "");
  EXPECT_EQ(EventName(200), "");
  // Code 15 has an empty name and still has a table, so an empty name does not stand for a missing
  // table.
  EXPECT_TRUE(HasEventTable(15));
  EXPECT_FALSE(HasEventTable(100));

  const auto texts = BuildTermTexts();
  // The code is not a plain position in these 51 texts: 76 and 99 lie past the end and still find
  // one, while 52 gives an empty string.
  ASSERT_EQ(texts.size(), 51u);
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {{6, "Hardware error detected "},
               {31, "max_noise period detected "},
               {10, "max_silence period detected "},
               {52, ""},
               {99, "NONE"},
               {76, "Fax -Phase D Complete"}};
  for (const auto& c : cases) EXPECT_EQ(EventDescription(texts, c.code), c.text) << c.code;

  EXPECT_EQ(CpmResult(10), "CPM_CONNECT : Call is answered");
  EXPECT_EQ(CpmResult(131), "");
  EXPECT_TRUE(IsCpmSubTerm(153));
  EXPECT_FALSE(IsCpmSubTerm(131 + 3));
  EXPECT_FALSE(IsCpmSubTerm(150));
  EXPECT_EQ(ChannelFunctionText(7), "Waiting For CPM Termination");
  EXPECT_EQ(ChannelFunctionText(11), "");
  EXPECT_EQ(OperationText(kOpPlayIndexFile), "PLAY_INDEXFILE");
  EXPECT_EQ(OperationText(10013), "") << "dial mode has no text of its own";
  EXPECT_EQ(SwitchModeText(kSwitchNone), "");
  EXPECT_EQ(SwitchModeText(kSwitchSBoth), "SBOTH");
}

}  // namespace
