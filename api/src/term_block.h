// Conversion of the caller's KL_IO_CONTROL into the driver's termination block.
#pragma once

#include "kldsp/kldsp_requests.h"
#include "kldspdll/klrecords.h"

namespace kldsp {

// Fills `block` from `io`. PreTrigger (set by the request builder) is kept;
// every other field is rewritten. Times are rounded up to the block's units
// and, like counts, clamped to their field's width instead of wrapping.
void convertTermBlock(const KL_IO_CONTROL& io, KLDSP_TERM_BLOCK* block);

}  // namespace kldsp
