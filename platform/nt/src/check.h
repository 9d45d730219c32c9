// Internal: rule checks compiled into debug builds only.
#pragma once

#include <string>

#include "nt/debug_check.h"

#ifdef KL_DEBUG_CHECKS
#define KL_NT_CHECK(cond, message)               \
  do {                                           \
    if (!(cond)) ::kl::nt::checkFailed(message); \
  } while (0)
#else
#define KL_NT_CHECK(cond, message) \
  do {                             \
    (void)sizeof(cond);            \
  } while (0)
#endif
