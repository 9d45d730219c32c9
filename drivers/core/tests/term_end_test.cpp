// Ends of operations on a board context without a board: the digits a
// collection takes into its request buffer, and what call analysis keeps in
// the call result while a call goes on.
#include <gtest/gtest.h>

#include <string>

#include <hapi/hapi.h>

#include "board_fixture.h"
#include "klcore/kl_term.h"
#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_status.h"

namespace {

class DigitEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    board.ctx->channels = 8;
    board.Start();
    for (char c : std::string("1234")) KlQueue_EnqDtmf(board.get(), 1, UCHAR(c));
  }
  // Ends a collection whose request buffer has length bytes (the term
  // block's limit is limit, the buffer's length unless given).
  std::string End(ULONG length, UCHAR cap, ULONG limit = 0) {
    PKL_CHANNEL_EXT ext = board.ext(1);
    ext->status.state = CHST_GET_DIGITS;
    ext->term.MaxBytesHigh = 0;
    ext->term.MaxBytesLow = USHORT(limit != 0 ? limit : length);
    ext->op.digitCap = cap;
    buffer.assign(16, 'x');
    ext->bufAddress = buffer.data();
    ext->bufCapacity = length;
    KlTerm_Terminate_Locked(board.get(), 1, EVT_MAXDIGITS, '2');
    EXPECT_EQ(ext->status.state, CHST_IDLE);
    EXPECT_EQ(ext->status.lastTerm, EVT_MAXDIGITS);
    return std::string(reinterpret_cast<const char*>(buffer.data()));
  }
  TestBoard board;
  std::vector<UCHAR> buffer;
};

TEST_F(DigitEnd, TakesTheCountedDigits) {
  EXPECT_EQ(End(16, 2), "12");
  EXPECT_EQ(board.ext(1)->status.digitCount, 2) << "the others stay queued";
}

TEST_F(DigitEnd, ABufferOfOneByteTakesNone) {
  EXPECT_EQ(End(1, 0), "");
  EXPECT_EQ(buffer[1], 'x') << "nothing written past the buffer";
  EXPECT_EQ(board.ext(1)->status.digitCount, 4);
}

TEST_F(DigitEnd, TheBufferLimitsTheDigits) { EXPECT_EQ(End(3, 0), "12"); }

TEST_F(DigitEnd, ATermBlockChangedSinceTheStartDoesNotWidenTheBuffer) {
  EXPECT_EQ(End(3, 0, 16), "12");
  EXPECT_EQ(buffer[3], 'x') << "nothing written past the buffer";
}

// A call string's analysis (call-progress options 0x0F21) hearing tones.
class CallAnalysis : public ::testing::Test {
 protected:
  void SetUp() override {
    board.ctx->channels = 8;
    board.Start();
    PKL_CHANNEL_EXT e = board.ext(1);
    e->status.state = CHST_CALL;
    e->status.funcCode = 7;
    e->term.CpmMode = 2;
    e->term.TermMask = 0x0F21;
    e->op.cpmMode = 2;
    e->op.cpmModeSet = 2;
    e->op.cpmTimeout = 4;
  }
  ULONG Tone(USHORT name) {
    USHORT code = 0, value = 0;
    return KlTerm_Event_TermCondition_Locked(board.get(), 1, hapi::HAPI_MSG_TONE, name, 1, &code, &value);
  }
  TestBoard board;
};

TEST_F(CallAnalysis, ARingbackThatDoesNotEndTheCallStaysInTheResult) {
  PKL_CHANNEL_EXT e = board.ext(1);
  EXPECT_NE(Tone(254), ULONG(KL_TERM_VERDICT_TERMINATE));
  EXPECT_EQ(e->op.cpmModeSet, 2) << "the analysis goes on";
  EXPECT_EQ(USHORT(e->cpmResult.lastTone), 254);
  EXPECT_EQ(e->status.lineStatus & 0x04, 0x04) << "ringback heard";
  EXPECT_EQ(USHORT(e->op.ringbackCount), 1);
  // The next tone is judged by the same analysis.
  EXPECT_EQ(Tone(253), ULONG(KL_TERM_VERDICT_TERMINATE));
  EXPECT_EQ(e->cpmResult.cpm_term, 7);
  EXPECT_EQ(e->cpmResult.sub_term, 129);
  EXPECT_EQ(USHORT(e->cpmResult.lastTone), 253);
}

}  // namespace
