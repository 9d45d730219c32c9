// Control codes and records of the transport's test driver: one device,
// "\Device\KlTest0" visible as "KlTest0", with an immediate request, a
// blocking one, a queued one that completes later or is cancelled, and
// requests that report what the driver saw.
#pragma once

#include <cstdint>

namespace kltest {

constexpr uint32_t kEcho = 0x80002000;   // output = input; information = input length
constexpr uint32_t kBlock = 0x80002004;  // waits in the dispatch until the gate opens; output "open"
constexpr uint32_t kOpenGate = 0x80002008;
constexpr uint32_t kCloseGate = 0x8000200C;
constexpr uint32_t kQueue = 0x80002010;     // pending until kComplete (or cancelled)
constexpr uint32_t kComplete = 0x80002014;  // completes the oldest queued request with this input as output
constexpr uint32_t kStatus =
    0x80002018;  // completes with the status in input u32; output filled, information = output length
constexpr uint32_t kCounters = 0x8000201C;  // output: Counters
constexpr uint32_t kReadHandle =
    0x80002020;                             // u32 file handle at byte 2 (read access checked); output: the file's bytes
constexpr uint32_t kIdentity = 0x80002024;  // output: pid, uid of the request's client
constexpr uint32_t kPendComplete = 0x80002028;  // returns STATUS_PENDING having completed already (output = input)
constexpr uint32_t kAddLink = 0x8000202C;       // makes the device visible as "KlTestAlias" too
constexpr uint32_t kRemoveLink = 0x80002030;    // withdraws "KlTestAlias"

struct Counters {
  uint32_t creates;
  uint32_t cleanups;
  uint32_t closes;
  uint32_t queued;     // requests waiting in the queue now
  uint32_t cancelled;  // requests ended by their cancel routine
  uint32_t blocked;    // kBlock requests waiting at the gate now
};

}  // namespace kltest
