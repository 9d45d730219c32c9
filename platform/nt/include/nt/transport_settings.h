// The device transport's settings: who may open a device, and the limits of
// the connections the host serves.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Whether the rule lets the peer open the device.
bool accessAllowed(const DeviceAccessRule& rule, const ClientIdentity& peer);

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

}  // namespace kl::nt
