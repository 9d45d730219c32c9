// The PCI driver's entry point under the name the driver host calls.
#include "zrpci/zrpci_driver_entry.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  return ZrpciDriverEntry(driver, registryPath);
}
