// A channel's codec registers (volume, gain, echo canceller) as the caller
// sees them: a channel with the routed-gain step is kept 8 dB louder on the
// board.
#pragma once

#include <cstdint>

#include "kldspdll/kltones.h"

namespace kldsp {

uint32_t setPxdRegs(int32_t channel, const KL_PXD_REGS* regs);
uint32_t getPxdRegs(int32_t channel, KL_PXD_REGS* regs);

}  // namespace kldsp
