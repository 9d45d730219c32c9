// Conversion of KL_IO_CONTROL into the driver's termination block.
#include <gtest/gtest.h>

#include <cstring>

#include "kl/packed.h"
#include "term_block.h"

namespace {

using kldsp::convertTermBlock;

// Reads a 16-bit value low byte first, one byte at a time, so odd offsets such as 23 and 25 need
// no aligned access. Bytes 02 00 at offset 23 give 2.
uint16_t word(const KLDSP_TERM_BLOCK& b, size_t offset) {
  const auto* p = reinterpret_cast<const uint8_t*>(&b) + offset;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint8_t byte(const KLDSP_TERM_BLOCK& b, size_t offset) { return reinterpret_cast<const uint8_t*>(&b)[offset]; }

// One row sets a single input field and names the place in the block where it must arrive. Offsets
// are plain numbers rather than member names, so a change in the block's layout makes the rows
// fail.
struct Case {
  const char* what;
  kl::PackedField<KL_IO_CONTROL, uint32_t> field;
  uint32_t value;
  size_t offset;  // within the block
  int width;      // 1 or 2 bytes
  uint32_t expected;
};

class TermBlockField : public testing::TestWithParam<Case> {};

// Worked rows: MaxTime counts in units of 1000, so 1001 becomes 2. ToneDuration counts in units of
// 200 ms, so 201 becomes 2, and 60000 would be 300 units and stops at 255. MaxBytes 74565 is
// 0x12345, stored with its high half 1 at offset 6 and its low half 0x2345 (9029) at 8; FileIndex
// has the opposite order, low half at 23 and high half at 25.
TEST_P(TermBlockField, ConvertsOneField) {
  const Case& c = GetParam();
  KL_IO_CONTROL io{};
  kl::set(io, c.field, c.value);
  KLDSP_TERM_BLOCK block;
  // A zeroed block would let a field that was never written pass the rows that expect 0. With this
  // fill such a field reads 0xAA or 0xAAAA.
  std::memset(&block, 0xAA, sizeof block);
  convertTermBlock(io, &block);
  // A one-byte field has to be read alone, since a word read would mix in the byte that follows
  // it.
  const uint32_t actual = c.width == 1 ? byte(block, c.offset) : word(block, c.offset);
  EXPECT_EQ(actual, c.expected) << c.what;
}

// Times round up to whole units; values too large for their field stop at
// the field's maximum instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    EdgeValues, TermBlockField,
    testing::Values(Case{"MaxTime 0", KL_PACKED_FIELD(KL_IO_CONTROL, MaxTime), 0, 10, 2, 0},
                    Case{"MaxTime 1 ms", KL_PACKED_FIELD(KL_IO_CONTROL, MaxTime), 1, 10, 2, 1},
                    Case{"MaxTime 1000", KL_PACKED_FIELD(KL_IO_CONTROL, MaxTime), 1000, 10, 2, 1},
                    Case{"MaxTime 1001", KL_PACKED_FIELD(KL_IO_CONTROL, MaxTime), 1001, 10, 2, 2},
                    Case{"MaxTime at the 16-bit limit", KL_PACKED_FIELD(KL_IO_CONTROL, MaxTime), 65535000, 10, 2,
                         65535},
                    Case{"MaxTime beyond it", KL_PACKED_FIELD(KL_IO_CONTROL, MaxTime), 65536000, 10, 2, 65535},
                    Case{"MaxTime without wrapping", KL_PACKED_FIELD(KL_IO_CONTROL, MaxTime), 0xFFFFFFFF, 10, 2, 65535},
                    Case{"MaxSilence 300 s", KL_PACKED_FIELD(KL_IO_CONTROL, MaxSilence), 300000, 14, 1, 255},
                    Case{"MaxSilence 255 s", KL_PACKED_FIELD(KL_IO_CONTROL, MaxSilence), 255000, 14, 1, 255},
                    Case{"MaxSilence 1 ms", KL_PACKED_FIELD(KL_IO_CONTROL, MaxSilence), 1, 14, 1, 1},
                    Case{"MaxNoise 2.5 s", KL_PACKED_FIELD(KL_IO_CONTROL, MaxNoise), 2500, 43, 1, 3},
                    Case{"MaxNoise 300 s", KL_PACKED_FIELD(KL_IO_CONTROL, MaxNoise), 300000, 43, 1, 255},
                    Case{"DigitTime 999 ms", KL_PACKED_FIELD(KL_IO_CONTROL, DigitTime), 999, 42, 1, 1},
                    Case{"DigitTime 0xFFFFFFFF", KL_PACKED_FIELD(KL_IO_CONTROL, DigitTime), 0xFFFFFFFF, 42, 1, 255},
                    Case{"ToneDuration 1 ms", KL_PACKED_FIELD(KL_IO_CONTROL, ToneDuration), 1, 21, 1, 1},
                    Case{"ToneDuration 200 ms", KL_PACKED_FIELD(KL_IO_CONTROL, ToneDuration), 200, 21, 1, 1},
                    Case{"ToneDuration 201 ms", KL_PACKED_FIELD(KL_IO_CONTROL, ToneDuration), 201, 21, 1, 2},
                    Case{"ToneDuration 60 s", KL_PACKED_FIELD(KL_IO_CONTROL, ToneDuration), 60000, 21, 1, 255},
                    Case{"MaxDigits 300", KL_PACKED_FIELD(KL_IO_CONTROL, MaxDigits), 300, 12, 1, 255},
                    Case{"MaxDigits 5", KL_PACKED_FIELD(KL_IO_CONTROL, MaxDigits), 5, 12, 1, 5},
                    Case{"MaxBytes high half", KL_PACKED_FIELD(KL_IO_CONTROL, MaxBytes), 74565, 6, 2, 1},
                    Case{"MaxBytes low half", KL_PACKED_FIELD(KL_IO_CONTROL, MaxBytes), 74565, 8, 2, 9029},
                    Case{"FileIndex low half first", KL_PACKED_FIELD(KL_IO_CONTROL, FileIndex), 0x00030002, 23, 2, 2},
                    Case{"FileIndex high half", KL_PACKED_FIELD(KL_IO_CONTROL, FileIndex), 0x00030002, 25, 2, 3},
                    Case{"TermDigit character", KL_PACKED_FIELD(KL_IO_CONTROL, TermDigit), '#', 13, 1, '#'},
                    Case{"CpmMode", KL_PACKED_FIELD(KL_IO_CONTROL, CpmMode), 2, 15, 1, 2},
                    Case{"StartControl flags", KL_PACKED_FIELD(KL_IO_CONTROL, StartControl), 0x24, 20, 1, 0x24},
                    Case{"TermControl flags", KL_PACKED_FIELD(KL_IO_CONTROL, TermControl), 1, 22, 1, 1},
                    Case{"DigitMask", KL_PACKED_FIELD(KL_IO_CONTROL, DigitMask), 0x8421, 40, 2, 0x8421},
                    Case{"TermMask", KL_PACKED_FIELD(KL_IO_CONTROL, TermMask), 0x1130, 94, 2, 0x1130}));

// With 0x10 in StartControl the ToneDuration byte takes ctrlData as a plain count. The 1000 ms set
// here would otherwise give 5 units, so the expected 3 can come from ctrlData alone.
TEST(TermBlock, VoiceStartCountReplacesToneDuration) {
  KL_IO_CONTROL io{};
  io.StartControl = 0x10;
  io.ctrlData = 3;
  io.ToneDuration = 1000;
  KLDSP_TERM_BLOCK block{};
  convertTermBlock(io, &block);
  EXPECT_EQ(block.ToneDuration, 3);
  // The count obeys the same ceiling as the times: 1000 does not fit a byte and becomes 255. The
  // block is reused, so the second conversion also has to replace the earlier 3.
  io.ctrlData = 1000;
  convertTermBlock(io, &block);
  EXPECT_EQ(block.ToneDuration, 255);
}

// The caller owns PreTrigger and may fill it before the conversion, so that field has to survive
// while old contents elsewhere are cleared.
TEST(TermBlock, ClearsEverythingButThePreTrigger) {
  KL_IO_CONTROL io{};
  KLDSP_TERM_BLOCK block;
  std::memset(&block, 0x5C, sizeof block);
  block.PreTrigger = 0x01020304;
  convertTermBlock(io, &block);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
  for (size_t i = 0; i < sizeof block; ++i) {
    // Bytes 44 to 47 hold PreTrigger, which is compared as a whole after the loop.
    if (i >= 44 && i < 48) continue;
    // An all-zero input still produces one byte that is not zero: byte 27 is 1.
    EXPECT_EQ(bytes[i], i == 27 ? 1 : 0) << "byte " << i;
  }
  EXPECT_EQ(block.PreTrigger, 0x01020304u);
}

}  // namespace
