// GSM 06.10 repacking between the DSP's slots and WAVE blocks.
#include <cstring>

#include "klcore/kl_gsm.h"
#include "klcore/kl_media_format.h"

namespace {

// Converts GSM frames in place between DSP slots, which hold a signature and one frame each, and
// WAVE blocks, which pack two frames back to back. Both directions go through an array of 76
// parameters, because the two packings differ in the bit order within each parameter. Two frames
// make 520 bits, or 65 bytes, so the second starts in the middle of byte 32. When packing, that
// shared byte is carried from the first call to the second.
constexpr UCHAR kSignature = 0xD;
constexpr ULONG kFrameBits = 260;
constexpr ULONG kFrameBytes = 33;
constexpr ULONG kFirstPartBytes = 32;  // bits 0 .. 255 of a block; bits 256 .. 259 follow

// A frame that decodes to silence.
constexpr UCHAR kSilentFrame[kFrameBytes] = {0xD8, 0x20, 0xA2, 0xE1, 0x5A, 0x50, 0x00, 0x49, 0x24, 0x92, 0x49,
                                             0x24, 0x50, 0x00, 0x49, 0x24, 0x92, 0x49, 0x24, 0x50, 0x00, 0x49,
                                             0x24, 0x92, 0x49, 0x24, 0x50, 0x00, 0x49, 0x24, 0x92, 0x49, 0x24};

// The 260 bits of a frame in parameter order, as 0/1 per bit. Both packings
// keep the parameters in the same order and widths; the slot stores each
// parameter most significant bit first, the block least significant first.
constexpr UCHAR kWidths[76] = {6, 6, 5, 5, 4, 4, 3, 3, 7, 2, 2, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 7,
                               2, 2, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 7, 2, 2, 6, 3, 3, 3, 3, 3, 3,
                               3, 3, 3, 3, 3, 3, 3, 7, 2, 2, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};

// Parameters of a slot's frame.
VOID ReadSlot(const UCHAR* slot, USHORT params[76]) {
  ULONG bit = 4;  // after the signature
  for (ULONG p = 0; p < 76; ++p) {
    USHORT v = 0;
    // Most significant bit first: a 3-bit parameter of value 6 is stored as 1, 1, 0 here, but as
    // 0, 1, 1 in a block.
    for (ULONG i = 0; i < kWidths[p]; ++i, ++bit) v = USHORT((v << 1) | ((slot[bit >> 3] >> (7 - (bit & 7))) & 1));
    params[p] = v;
  }
}

VOID WriteSlot(PUCHAR slot, const USHORT params[76]) {
  // Only one bits are set below, so the slot must start out cleared; this also zeroes what lies
  // behind the frame.
  std::memset(slot, 0, KL_GSM_SLOT_BYTES);
  slot[0] = kSignature << 4;
  ULONG bit = 4;
  for (ULONG p = 0; p < 76; ++p) {
    for (LONG i = LONG(kWidths[p]) - 1; i >= 0; --i, ++bit)
      if ((params[p] >> i) & 1) slot[bit >> 3] = UCHAR(slot[bit >> 3] | (0x80 >> (bit & 7)));
  }
}

// LSB-first bit stream of a block.
VOID WriteBlockFrame(PUCHAR block, ULONG firstBit, const USHORT params[76]) {
  ULONG bit = firstBit;
  for (ULONG p = 0; p < 76; ++p) {
    for (ULONG i = 0; i < kWidths[p]; ++i, ++bit) {
      // Zero bits are written as well as ones, and only within this frame, so the neighbouring
      // frame's half of a shared byte survives.
      UCHAR mask = UCHAR(1u << (bit & 7));
      if ((params[p] >> i) & 1)
        block[bit >> 3] = UCHAR(block[bit >> 3] | mask);
      else
        block[bit >> 3] = UCHAR(block[bit >> 3] & ~mask);
    }
  }
}

VOID ReadBlockFrame(const UCHAR* block, ULONG firstBit, USHORT params[76]) {
  ULONG bit = firstBit;
  for (ULONG p = 0; p < 76; ++p) {
    USHORT v = 0;
    for (ULONG i = 0; i < kWidths[p]; ++i, ++bit) v = USHORT(v | (((block[bit >> 3] >> (bit & 7)) & 1) << i));
    params[p] = v;
  }
}

}  // namespace

BOOLEAN KlGsm_SlotValid(const UCHAR* slot) { return (slot[0] >> 4) == kSignature; }

VOID KlGsm_SilentSlot(PUCHAR slot) {
  std::memcpy(slot, kSilentFrame, kFrameBytes);
  slot[kFrameBytes] = 0;
}

// Call it once per frame in order, keeping `oddFlag` and `carry` between calls. From a flag of 0,
// the first call leaves 32 bytes in the slot and the second 33, together one block. A slot with a
// wrong signature returns 0 and changes neither flag nor carry.
ULONG Gsm_to_Microsoftgsm(PUCHAR slot, PUCHAR oddFlag, PUCHAR carry) {
  if (!KlGsm_SlotValid(slot)) return 0;
  USHORT params[76];
  ReadSlot(slot, params);
  *oddFlag ^= 1;
  UCHAR block[KL_GSM_BLOCK_BYTES + 1] = {};
  if (*oddFlag) {
    WriteBlockFrame(block, 0, params);
    std::memcpy(slot, block, kFirstPartBytes);
    *carry = UCHAR(block[kFirstPartBytes] & 0x0F);
    return kFirstPartBytes;
  }
  // The first frame's last four bits go into the low half of the shared byte; the second frame
  // fills the high half from bit 260.
  block[kFirstPartBytes] = UCHAR(*carry & 0x0F);
  WriteBlockFrame(block, kFrameBits, params);
  std::memcpy(slot, block + kFirstPartBytes, kFrameBytes);
  return kFrameBytes;
}

ULONG Microsoftgsm_to_Gsm(PUCHAR block) {
  USHORT first[76], second[76];
  // Both frames are read before either slot is written, since the slots overwrite the block. The
  // buffer must have room for KL_GSM_PAIR_BYTES, more than the 65 bytes read.
  ReadBlockFrame(block, 0, first);
  ReadBlockFrame(block, kFrameBits, second);
  WriteSlot(block, first);
  WriteSlot(block + KL_GSM_SLOT_BYTES, second);
  return KL_GSM_PAIR_BYTES;
}

ULONG KlGsm_PairToBlock(PUCHAR pair) {
  UCHAR work[KL_GSM_PAIR_BYTES];
  std::memcpy(work, pair, sizeof(work));
  // Replacing bad slots with silence keeps both conversions below from returning 0, so the result
  // is always 32 + 33 = 65 bytes.
  for (ULONG s = 0; s < 2; ++s)
    if (!KlGsm_SlotValid(work + size_t(s) * KL_GSM_SLOT_BYTES)) KlGsm_SilentSlot(work + size_t(s) * KL_GSM_SLOT_BYTES);
  UCHAR odd = 0, carry = 0;
  ULONG a = Gsm_to_Microsoftgsm(work, &odd, &carry);
  ULONG b = Gsm_to_Microsoftgsm(work + KL_GSM_SLOT_BYTES, &odd, &carry);
  std::memcpy(pair, work, a);
  std::memcpy(pair + a, work + KL_GSM_SLOT_BYTES, b);
  return a + b;
}
