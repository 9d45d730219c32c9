// GSM 06.10 full-rate frames between the DSP's slots and the 65-byte blocks
// of WAVE files (format tag 49).
//
// DSP slot: 34 bytes, the 33-byte frame (signature 0xD in the high nibble,
// then the 76 parameters most significant bit first) and a 0 byte.
// Block: 65 bytes holding two frames least significant bit first, the
// first in bits 0 .. 259, the second in bits 260 .. 519.
#pragma once

#include "klcore/kl_records.h"

// Repacks one slot in place, as the first (odd flag becomes 1) or the second
// frame of a block: the first gives the block's first 32 bytes and keeps
// its last 4 bits in the carry; the second gives the block's remaining 33
// bytes. A slot without the signature gives 0 and changes nothing.
ULONG Gsm_to_Microsoftgsm(PUCHAR slot, PUCHAR oddFlag, PUCHAR carry);
// Unpacks a 65-byte block in place into two 34-byte slots (the buffer holds
// at least 68 bytes); returns 68.
ULONG Microsoftgsm_to_Gsm(PUCHAR block);
// One pair of slots (68 bytes) into one block (65 bytes, in place at the
// start of the pair). A slot without the signature is taken as a silent
// frame, so the pairing of the stream never shifts. Returns 65.
ULONG KlGsm_PairToBlock(PUCHAR pair);
// Writes a silent frame as a 34-byte slot.
VOID KlGsm_SilentSlot(PUCHAR slot);
BOOLEAN KlGsm_SlotValid(const UCHAR* slot);
