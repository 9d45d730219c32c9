/*
 * Holds the current bus backend and supplies block transfers built from its single accesses. The
 * block methods pass a per-item access to readItems or writeItems, which move the values to or
 * from the caller's packed buffer.
 */
#include "nt/hal_backend.h"

#include <atomic>
#include <cstring>

namespace kl::hal {
namespace {

std::atomic<BusBackend*> g_backend{nullptr};

// `count` items of `width` bytes, item i read by read(i) or written by write(i, value).
template <typename Read>
void readItems(void* buf, unsigned width, unsigned count, Read read) {
  auto* out = static_cast<uint8_t*>(buf);
  for (unsigned i = 0; i < count; ++i) {
    uint32_t v = read(i);
    // Copies the first `width` bytes of the value, its low bytes on a little-endian host; `width`
    // must not exceed 4.
    std::memcpy(out + size_t(i) * width, &v, width);
  }
}

template <typename Write>
void writeItems(const void* buf, unsigned width, unsigned count, Write write) {
  const auto* in = static_cast<const uint8_t*>(buf);
  for (unsigned i = 0; i < count; ++i) {
    uint32_t v = 0;
    std::memcpy(&v, in + size_t(i) * width, width);
    write(i, v);
  }
}

}  // namespace

void BusBackend::memReadBlock(uint64_t addr, unsigned width, void* buf, unsigned count) {
  // The address advances: with width 2, item 3 is at addr + 6.
  readItems(buf, width, count, [&](unsigned i) { return memRead(addr + uint64_t(i) * width, width); });
}

void BusBackend::memWriteBlock(uint64_t addr, unsigned width, const void* buf, unsigned count) {
  writeItems(buf, width, count, [&](unsigned i, uint32_t v) { memWrite(addr + uint64_t(i) * width, width, v); });
}

void BusBackend::portReadBlock(uint32_t port, unsigned width, void* buf, unsigned count) {
  // The port stays the same for each item, as for a data FIFO.
  readItems(buf, width, count, [&](unsigned) { return portRead(port, width); });
}

void BusBackend::portWriteBlock(uint32_t port, unsigned width, const void* buf, unsigned count) {
  writeItems(buf, width, count, [&](unsigned, uint32_t v) { portWrite(port, width, v); });
}

// Pairs with the acquire in busBackend, so a thread that sees the pointer also sees the backend's
// setup. The pointer is not owned.
void setBusBackend(BusBackend* backend) { g_backend.store(backend, std::memory_order_release); }

BusBackend* busBackend() { return g_backend.load(std::memory_order_acquire); }

}  // namespace kl::hal
