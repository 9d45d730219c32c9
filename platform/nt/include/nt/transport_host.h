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
// (whose requests then run on a host thread per client thread), so a
// dispatch that blocks holds up only its caller. Every peer is checked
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
  // Accepted connections whose first frame has not come yet; the oldest is
  // dropped for a new one, and when the host runs out of descriptors.
  size_t maxPendingOpens = 256;
  // A connection whose first frame has not come by then is dropped.
  unsigned openTimeoutMs = 5000;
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
