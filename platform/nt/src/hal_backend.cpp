#include "nt/hal_backend.h"

#include <atomic>
#include <cstring>

namespace kl::hal {
namespace {

std::atomic<BusBackend*> g_backend{nullptr};

}  // namespace

void BusBackend::memReadBlock(uint64_t addr, unsigned width, void* buf, unsigned count) {
  auto* out = static_cast<uint8_t*>(buf);
  for (unsigned i = 0; i < count; ++i) {
    uint32_t v = memRead(addr + uint64_t(i) * width, width);
    std::memcpy(out + size_t(i) * width, &v, width);
  }
}

void BusBackend::memWriteBlock(uint64_t addr, unsigned width, const void* buf, unsigned count) {
  const auto* in = static_cast<const uint8_t*>(buf);
  for (unsigned i = 0; i < count; ++i) {
    uint32_t v = 0;
    std::memcpy(&v, in + size_t(i) * width, width);
    memWrite(addr + uint64_t(i) * width, width, v);
  }
}

void setBusBackend(BusBackend* backend) { g_backend.store(backend, std::memory_order_release); }

BusBackend* busBackend() { return g_backend.load(std::memory_order_acquire); }

}  // namespace kl::hal
