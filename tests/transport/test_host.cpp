/*
 * Brings the driver up before starting the transport over it; stop() takes them down in reverse.
 */
#include "test_host.h"

#include "nt/io_manager.h"
#include "nt/transport_host.h"
#include "test_driver.h"

namespace kltest {

bool InProcessHost::start() {
  PDRIVER_OBJECT driver = kl::nt::createDriverObject("KLTEST");
  // Set before the entry can fail, so stop() also cleans up a failed start.
  driver_ = driver;
  NTSTATUS status = kl::nt::callDriverEntry(driver, TestDriverEntry,
                                            "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KLTEST");
  if (!NT_SUCCESS(status)) return false;
  return kl::nt::startTransport();
}

void InProcessHost::stop() {
  // Null before start() and once stopped, as when the destructor follows an explicit stop().
  if (!driver_) return;
  auto driver = static_cast<PDRIVER_OBJECT>(driver_);
  kl::nt::stopTransport();
  kl::nt::unloadDriver(driver);
  kl::nt::deleteDriverObject(driver);
  driver_ = nullptr;
}

}  // namespace kltest
