// The PCI driver's entry points: what a driver host calls (DriverEntry, its
// own file driver_entry.cpp) and the driver's own name for it, which a
// program that loads both drivers calls.
#pragma once

#include <nt/ntddk.h>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
NTSTATUS ZrpciDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
