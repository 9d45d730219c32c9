// The device transport, host side: serves every device a driver makes
// visible under a Win32 name (IoCreateSymbolicLink) as a Unix socket in the
// run directory, so that client processes open it with CreateFile("\\.\NAME")
// and send it device control requests.
//
// The driver host frame calls startTransport() once DriverEntry succeeded and
// stopTransport() before the driver is unloaded. Devices whose links appear
// or go later are served or withdrawn as they change.
//
// Each connection stands for one client thread, or for an overlapped handle
// (whose requests then run on the host's pool of threads, one client
// thread's in order), so a dispatch that blocks holds up only its caller. Every peer is checked
// against the device's access rule (SO_PEERCRED) before it can open the
// device, and its identity goes into each request as the client token.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nt/io_manager.h"

namespace kl::nt {

// Who may open a device. The host's own user and root always may; beyond
// them, the users listed, members of the groups listed (primary or
// supplementary), or everyone.
struct DeviceAccessRule {
  std::vector<uint32_t> users;
  std::vector<uint32_t> groups;
  bool everyone = false;
  // Drop the implicit host user and root (tests of a refused peer).
  bool onlyListed = false;
};

bool accessAllowed(const DeviceAccessRule& rule, const ClientIdentity& peer);

// The rule for devices without one of their own (default: host user and root).
void setDefaultDeviceAccess(const DeviceAccessRule& rule);
// The rule of one device (by its Win32 name, any case); applies to opens
// from then on.
void setDeviceAccess(const std::string& win32Name, const DeviceAccessRule& rule);

// Limits of the connections the host serves, settings of the service (the
// driver host frame reads them from the service's key).
struct TransportLimits {
  // Connections served at once; an open beyond them is refused with
  // STATUS_INSUFFICIENT_RESOURCES.
  size_t maxConnections = 1024;
  // Of them, those of one client process (by its peer credentials), so that
  // one process cannot lock the others out.
  size_t maxConnectionsPerProcess = 256;
  // Accepted connections whose first frame has not come yet; the oldest is
  // dropped for a new one, and when the host runs out of descriptors.
  size_t maxPendingOpens = 256;
  // A connection whose first frame has not come by then is dropped.
  unsigned openTimeoutMs = 5000;
  // What one client may hold: a request past one of these is refused at
  // once with STATUS_INSUFFICIENT_RESOURCES, and the driver never sees it.
  // Requests outstanding on one connection (an overlapped handle of the
  // KLDSP device serves up to 256 channels, with several requests each).
  size_t maxRequestsPerConnection = 1024;
  // Bytes of the system buffers of one connection's outstanding requests,
  // and of all connections' (a request's buffer is the larger of its input
  // and its output capacity).
  size_t maxRequestBytesPerConnection = 64u << 20;
  size_t maxRequestBytes = 256u << 20;
  // Descriptors passed with one request, and with all outstanding requests.
  size_t maxHandlesPerRequest = 64;
  size_t maxHandlesInFlight = 4096;
  // Host threads that run the requests of overlapped handles, for all of
  // them (each connection has its own reading thread besides).
  size_t maxPoolThreads = 64;
};
// Applies to connections accepted from then on.
void setTransportLimits(const TransportLimits& limits);

// Starts serving the visible devices; false (with errno set) when a socket
// cannot be made. A second call while running does nothing.
bool startTransport();
// Stops accepting, ends every connection (clients see their outstanding
// calls fail), closes the files (IRP_MJ_CLEANUP, IRP_MJ_CLOSE) and removes
// the sockets. Waits at most `graceMs` for requests the driver has not
// completed after the cancel.
void stopTransport(unsigned graceMs = 5000);

// Connections open now (for tests and diagnostics).
size_t transportConnections();

}  // namespace kl::nt
