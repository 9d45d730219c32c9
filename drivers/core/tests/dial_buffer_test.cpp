// The dial buffer, the call-progress mode bookkeeping and the user-tone slot
// lookups on a board context without a board.
#include <gtest/gtest.h>

#include <string>

#include "board_fixture.h"
#include "klcore/kl_cpm.h"
#include "klcore/kl_cpm_mode.h"
#include "klcore/kl_dtmf.h"

namespace {

// All tests use channel 1 of 8. Its pause and flash characters are set for each test and can be
// changed before a string is stored.
class DialBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    board.ctx->channels = 8;
    board.Start();
    ext()->op.dialPauseChar = ',';
    ext()->op.flashChar = '&';
  }
  PKL_CHANNEL_EXT ext() { return board.ext(1); }
  // Stores text as the dial string and returns what was kept. Each call also checks that the
  // returned count is the channel's dialLen and that dialing starts again at position 0.
  std::string Stored(const char* text, ULONG length = 1000) {
    ULONG n = KlDtmf_Dtmf2Buffer_Locked(board.get(), 1, text, length);
    EXPECT_EQ(n, USHORT(ext()->op.dialLen));
    EXPECT_EQ(USHORT(ext()->op.dialPos), 0);
    return std::string(reinterpret_cast<const char*>(ext()->dialBuffer), n);
  }
  TestBoard board;
};

TEST_F(DialBuffer, KeepsTheAcceptedCharactersUpperCased) {
  EXPECT_EQ(Stored("12ab#"), "12AB#");
  EXPECT_EQ(Stored("12-34"), "1234");
  EXPECT_EQ(Stored("9w,5&"), "9W,5&");
  EXPECT_EQ(Stored(""), "");
  EXPECT_EQ(Stored("123", 2), "12") << "the string ends with its field";
}

// dialByte says how many characters of the alphabet count. With 16 the W lies outside and is
// dropped like any unknown character; a value beyond the alphabet's length is capped.
TEST_F(DialBuffer, AcceptsOnlyTheConfiguredAlphabetLength) {
  board.ctx->cfg.dialByte = 16;
  EXPECT_EQ(Stored("9W12"), "912");
  board.ctx->cfg.dialByte = 200;  // beyond the alphabet: all of it
  EXPECT_EQ(Stored("9W12X"), "9W12X");
}

// Once the channel has other characters, the comma and the ampersand are no longer accepted and
// fall out of the string.
TEST_F(DialBuffer, UsesTheChannelsPauseAndFlashCharacters) {
  ext()->op.dialPauseChar = 'p';
  ext()->op.flashChar = '!';
  EXPECT_EQ(Stored("1,2!3&"), "12!3");
}

// One byte of the buffer stays out of the count, so 300 digits are cut to the array size less one.
TEST_F(DialBuffer, CutsALongStringToItsCapacity) {
  std::string digits(300, '5');
  EXPECT_EQ(Stored(digits.c_str()).size(), sizeof(ext()->dialBuffer) - 1);
}

// Clearing depends on a change of mode: going from 1 to 2 resets the result and line status bit
// 0x04, while a second call with mode 2 leaves both as they are.
TEST_F(DialBuffer, EnteringCallAnalysisClearsTheResultArea) {
  ext()->op.cpmMode = 1;
  ASSERT_TRUE(KlCpm_UpdateCPMmode_Locked(board.get(), 1));
  ext()->cpmResult.cpm_term = 7;
  ext()->status.lineStatus = 0x04;
  ext()->op.cpmMode = 2;
  KlCpm_UpdateCPMmode_Locked(board.get(), 1);
  EXPECT_EQ(ext()->cpmResult.cpm_term, 0);
  EXPECT_EQ(ext()->status.lineStatus & 0x04, 0);
  EXPECT_EQ(ext()->op.cpmModeSet, 2);
  ext()->cpmResult.cpm_term = 8;
  ext()->status.lineStatus = 0x04;
  KlCpm_UpdateCPMmode_Locked(board.get(), 1);
  EXPECT_EQ(ext()->cpmResult.cpm_term, 8) << "no change, nothing cleared";
  EXPECT_EQ(ext()->status.lineStatus & 0x04, 0x04);
}

// Key 301 is in two slots. A lookup by key stops at the first, index 1 with digit 2 and action 5.
TEST_F(DialBuffer, UserToneLookupsTakeTheFirstSlotWithTheKey) {
  KL_USRTONE_SLOT* slots = ext()->usrTones;
  slots[0] = {300, {1, 0, 1}};
  slots[1] = {301, {2, 5, 1}};
  slots[2] = {301, {3, 1, 0}};
  UCHAR digit = 0, action = 0, flags = 0;
  ASSERT_TRUE(KlGtd_GetGtdInfo(board.get(), 1, 301, &digit, &action, &flags));
  EXPECT_EQ(digit, 2);
  EXPECT_EQ(action, 5);
  EXPECT_FALSE(KlGtd_GetGtdInfo(board.get(), 1, 999, &digit, &action, &flags));
  // Starts at a value that no match here can give, so a slot number left unset would be noticed.
  ULONG slot = 9;
  ASSERT_TRUE(KlGtd_GetToneInfo(board.get(), 1, 301, &slot));
  EXPECT_EQ(slot, 1u);
  // A result names its DSP slot: slot 17 is the channel's third slot whatever its key.
  ASSERT_TRUE(KlGtd_GetResultInfo(board.get(), 1, 17, 301, &digit, &action, &flags));
  // Digit 3 shows that the slot number decided: a search for key 301 would have given digit 2.
  EXPECT_EQ(digit, 3);
  EXPECT_EQ(action, 1);
}

}  // namespace
