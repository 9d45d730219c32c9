// Internal: the kernel status for a Linux errno value.
#pragma once

#include "nt/ntdef.h"

namespace kl::nt::detail {

NTSTATUS statusFromErrno(int error);

}  // namespace kl::nt::detail
