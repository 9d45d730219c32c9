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
#include "nt/transport_settings.h"

namespace kl::nt {

// The rule for devices without one of their own (default: host user and root).
void setDefaultDeviceAccess(const DeviceAccessRule& rule);
// The rule of one device (by its Win32 name, any case); applies to opens
// from then on.
void setDeviceAccess(const std::string& win32Name, const DeviceAccessRule& rule);

// The limits (transport_settings.h) of the connections accepted from then on.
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
