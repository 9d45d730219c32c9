// The end of digit collection on a board context without a board: the
// digits taken into the request buffer.
#include <gtest/gtest.h>

#include <string>

#include "board_fixture.h"
#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_status.h"
#include "klcore/kl_term.h"

namespace {

class DigitEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    board.ctx->channels = 8;
    board.Start();
    for (char c : std::string("1234")) KlQueue_EnqDtmf(board.get(), 1, UCHAR(c));
  }
  // Ends a collection whose request buffer has length bytes.
  std::string End(ULONG length, UCHAR cap) {
    PKL_CHANNEL_EXT ext = board.ext(1);
    ext->status.state = CHST_GET_DIGITS;
    ext->term.MaxBytesHigh = 0;
    ext->term.MaxBytesLow = USHORT(length);
    ext->op.digitCap = cap;
    buffer.assign(16, 'x');
    ext->bufAddress = buffer.data();
    KlTerm_Terminate(board.get(), 1, EVT_MAXDIGITS, '2');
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

TEST_F(DigitEnd, TheBufferLimitsTheDigits) {
  EXPECT_EQ(End(3, 0), "12");
}

}  // namespace
