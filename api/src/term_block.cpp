/*
 * Translates the caller's wide limits into the narrower fields of the driver's block, rounding
 * times up and clamping instead of wrapping.
 */
#include "term_block.h"

#include <algorithm>
#include <cstring>

namespace kldsp {
namespace {

// Rounds value / unit up, in 64 bits so that large values cannot wrap.
uint64_t unitsUp(uint32_t value, uint32_t unit) { return (uint64_t{value} + unit - 1) / unit; }

// 300 becomes 255; a plain cast would give 44.
uint8_t clampByte(uint64_t v) { return static_cast<uint8_t>(std::min<uint64_t>(v, 0xFF)); }
uint16_t clampWord(uint64_t v) { return static_cast<uint16_t>(std::min<uint64_t>(v, 0xFFFF)); }

}  // namespace

void convertTermBlock(const KL_IO_CONTROL& io, KLDSP_TERM_BLOCK* block) {
  // The memset below would wipe PreTrigger, so it is saved first and put back.
  const uint32_t preTrigger = block->PreTrigger;
  std::memset(block, 0, sizeof *block);
  block->PreTrigger = preTrigger;

  // The 32-bit count is split over two words: 0x00012345 gives 0x0001 and 0x2345.
  block->MaxBytesHigh = static_cast<uint16_t>(io.MaxBytes >> 16);
  block->MaxBytesLow = static_cast<uint16_t>(io.MaxBytes);
  // Rounding up keeps a short limit from turning into 0: 1 gives 1, 1001 gives 2, and only 0 stays
  // 0.
  block->MaxTime = clampWord(unitsUp(io.MaxTime, 1000));
  block->MaxDigits = clampByte(io.MaxDigits);
  block->TermDigit = static_cast<uint8_t>(io.TermDigit);  // a character code
  block->MaxSilence = clampByte(unitsUp(io.MaxSilence, 1000));
  block->CpmMode = static_cast<uint8_t>(io.CpmMode);
  block->StartControl = static_cast<uint8_t>(io.StartControl);  // flag bits
  // Bit 0x10 of StartControl makes ctrlData the source, taken without scaling. Otherwise
  // ToneDuration counts in steps of 200, so 450 gives 3.
  block->ToneDuration = (io.StartControl & 0x10) ? clampByte(io.ctrlData) : clampByte(unitsUp(io.ToneDuration, 200));
  block->TermControl = static_cast<uint8_t>(io.TermControl);  // flag bits
  block->FileIndex = io.FileIndex;                            // low half first
  block->DigitMaskOn = 1;
  block->DigitMask = static_cast<uint16_t>(io.DigitMask);
  block->DigitTime = clampByte(unitsUp(io.DigitTime, 1000));
  block->MaxNoise = clampByte(unitsUp(io.MaxNoise, 1000));
  block->TermMask = static_cast<uint16_t>(io.TermMask);
}

}  // namespace kldsp
