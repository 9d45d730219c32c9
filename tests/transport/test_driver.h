// The transport's test driver (codes in test_codes.h).
#pragma once

#include "nt/ntddk.h"
#include "test_codes.h"

namespace kltest {

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
Counters testDriverCounters();

}  // namespace kltest
