// Conversion of an analysed tone into the boards' tone records.
#pragma once

#include "analyzer/tone_slot.h"
#include "kldsp/kldsp_tone_records.h"

namespace kl::tone {

// How a slot's tone is read: the conversion rules depend on it.
enum : int { kDialTone = 0, kRingbackTone = 1, kBusyTone = 2, kHangupTone = 3 };

// Fills the PCI record from the slot read as tone kind `tone`: frequencies,
// cadence limits of +-30 % (dial tone: minimum on times only), cycles,
// signal type and threshold. toneIndex and signalName are left as they are.
// A dial slot without an off time gets on1 = 3000 ms, in the slot too.
int convertToPCITone(REG_CPMTONE* out, TONE_SLOT* slot, int tone);

// Fills the ISA record: frequencies in Hz, the measured times, tolerances
// (0 for dial tone, else 30 %), cycles. toneIndex and signalName are left as
// they are. Any slot without an off time gets on1 = 3000 ms, in the slot too.
int convertToISATone(TONE_PARAMS* out, TONE_SLOT* slot, int tone);

}  // namespace kl::tone
