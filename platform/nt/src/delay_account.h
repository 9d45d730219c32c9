// The calling thread's account of its delays (nt/io_manager.h,
// DelayAccount): a sleep is a poll's when the thread's next look at the
// board after it is a read (it looks again), a fixed wait when it is a
// write (it acts) or when no access follows before its next sleep.
#pragma once

namespace kl::nt::detail {

// The HAL's note of a register or port access of the calling thread.
void noteBoardAccess(bool read);

}  // namespace kl::nt::detail
