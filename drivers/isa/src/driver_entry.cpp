// The ISA driver's entry point under the name the driver host calls.
#include "klisa/klisa_driver_entry.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  return KlIsaDriverEntry(driver, registryPath);
}
