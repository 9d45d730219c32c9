// The driver host frame: the main of every driver host program.
//
// A driver host program is written as
//
//   #include "nt/driver_host.h"
//   extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT, PUNICODE_STRING);
//   int main(int argc, char** argv) {
//     kl::nt::DriverHostConfig config;
//     config.serviceName = "ZRPCI";
//     config.driverEntry = DriverEntry;
//     config.installBackend = [](const std::string& service, std::string* error) { ...; return true; };
//     return kl::nt::driverHostMain(argc, argv, config);
//   }
//
// The service control calls start it with
//   --service NAME --registry-path PATH --notify-fd FD
// and it then: takes the service's liveness lock (a second host of the same
// service exits at once), reports START_PENDING, installs the bus backend,
// creates the DRIVER_OBJECT "\Driver\NAME" and calls DriverEntry with the
// registry path. On success it starts serving the driver's devices, reports
// RUNNING and waits for SIGTERM or SIGINT (the stop control), then stops
// serving, runs the unload routine, reports STOPPED and exits 0. A failed
// DriverEntry is written to the event log (source "Service Control
// Manager", event 7000) and leaves the service STOPPED with
// ERROR_SERVICE_SPECIFIC_ERROR and the status; the host exits 1.
// Run by hand (no --notify-fd), it does the same and reports on stderr.
#pragma once

#include "nt/ntddk.h"

#include <functional>
#include <string>

namespace kl::nt {

struct DriverHostConfig {
  // The service the program serves; empty: the one given by --service
  // (a test host serving several services).
  std::string serviceName;
  PDRIVER_INITIALIZE driverEntry = nullptr;
  // Installs the bus backend before DriverEntry; false with a reason fails the start.
  std::function<bool(const std::string& service, std::string* error)> installBackend;
  // Removes it after the unload routine ran.
  std::function<void()> removeBackend;
};

int driverHostMain(int argc, char** argv, const DriverHostConfig& config);

// The scheduling the driver host asks for its threads, which stand for
// kernel threads (a timer, an interrupt or a released wait runs them at
// once): no timer slack, and a scheduler slice of 1 ms, a third of the
// kernel's default, so that on a busy machine a thread that wakes takes its
// processor from a long-running one instead of waiting for the end of its
// slice, while a pass of a millisecond runs in one piece. Every thread started after
// the call inherits it. Kernels without the slice request run as before.
// driverHostMain asks for it first; a process that hosts a driver itself,
// or stands in for one (a benchmark's), calls it the same way.
void askForKernelThreadScheduling();
// Back to what every program starts with (the kernel's default slice, a
// timer slack of 50 us): for a program that a process with the kernel
// threads' scheduling started, and which inherited it (a benchmark's client).
void askForApplicationScheduling();

}  // namespace kl::nt
