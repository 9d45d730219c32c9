// HAL register windows and I/O ports.
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "hal_access_count.h"
#include "nt/hal.h"
#include "nt/hal_backend.h"

namespace {

// Mapped windows live in one reserved, inaccessible region of the address
// space; each mapping remembers the bus address of its first byte.
constexpr size_t kRegionBytes = size_t(1) << 28;
constexpr size_t kPage = 4096;

// The size here is the one the caller asked for, without page rounding, so translate() refuses
// addresses that share a page with the window but lie outside it.
struct Mapping {
  size_t bytes;
  uint64_t physical;
};

// Window addresses are only keys for translate(). The pages behind them stay PROT_NONE, so a
// register is reached through the access routines, and dereferencing a window pointer directly
// faults.
class MappingTable {
 public:
  static MappingTable& get() {
    static MappingTable t;
    return t;
  }

  void* map(uint64_t physical, size_t bytes) {
    std::unique_lock lk(m_);
    // Bumped under the exclusive lock, which makes each thread's remembered windows stale. No slot
    // can carry the new number until the lock is released, because translate() fills slots under
    // the shared lock.
    generation_.fetch_add(1, std::memory_order_release);
    if (!region_) {
      // The first map() reserves 256 MiB of address space without committing memory. If that
      // fails, region_ stays null and the next map() tries again.
      void* r = mmap(nullptr, kRegionBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (r == MAP_FAILED) return nullptr;
      region_ = static_cast<uint8_t*>(r);
    }
    // The window keeps the bus address's offset within its page.
    size_t lead = size_t(physical % kPage);
    // Rounds up to whole pages, counting the lead. For physical 0x1F10 and 0x200 bytes, lead is
    // 0xF10 and the end falls at 0x1110, so span is two pages (0x2000) although the window is
    // smaller than one.
    size_t span = (lead + bytes + kPage - 1) / kPage * kPage;
    size_t at = findFree(span);
    // Nothing has been recorded yet, so running out of room leaves both maps as they were.
    if (at == SIZE_MAX) return nullptr;
    uintptr_t va = uintptr_t(region_) + at + lead;
    maps_[va] = Mapping{bytes, physical};
    spans_[at] = span;
    return reinterpret_cast<void*>(va);
  }

  void unmap(void* base) {
    std::unique_lock lk(m_);
    generation_.fetch_add(1, std::memory_order_release);
    uintptr_t va = uintptr_t(base);
    // The pointer must be exactly the one map() returned, lead included. An address inside the
    // window, or a second unmap, aborts.
    auto it = maps_.find(va);
    if (it == maps_.end()) {
      std::fprintf(stderr, "MmUnmapIoSpace: %p is not a mapped window\n", base);
      std::abort();
    }
    // Recovers the key in spans_ by dropping the lead, which is always less than a page: offset
    // 0x2F10 gives 0x2000.
    size_t at = (va - uintptr_t(region_)) / kPage * kPage;
    maps_.erase(it);
    spans_.erase(at);
  }

  // The bus address of [va, va + width) or an abort for a stray address.
  uint64_t translate(const volatile void* p, size_t width, const char* who) const {
    const uintptr_t va = uintptr_t(p);
    // A thread keeps the window of each page it reached, by page, until any
    // window is mapped or unmapped: a driver thread serving many boards
    // finds each of their windows there.
    thread_local Recent recent;
    const uint64_t generation = generation_.load(std::memory_order_acquire);
    // The slot is chosen by page number modulo 256, so pages 256 apart replace each other. A
    // window of several pages takes a slot for each page reached.
    Recent::Window& slot = recent.windows[(va / kPage) % Recent::kWindows];
    // A fresh slot has generation 0 and cannot match, since the counter starts at 1. The test va
    // >= slot.va comes before the subtraction because an address in the lead would wrap around.
    if (slot.generation == generation && slot.page == va / kPage && va >= slot.va && va - slot.va + width <= slot.bytes)
      return slot.physical + (va - slot.va);
    std::shared_lock lk(m_);
    // upper_bound finds the first window starting after va, so the one before it is the only
    // window that can contain va.
    auto it = maps_.upper_bound(va);
    if (it != maps_.begin()) {
      --it;
      uintptr_t off = va - it->first;
      // The whole access must fit: 4 bytes at offset 0xFE of a 0x100-byte window end at 0x102 and
      // abort.
      if (va >= it->first && off + width <= it->second.bytes) {
        // A relaxed load is enough here: the shared lock keeps map() and unmap() from changing the
        // generation, so the slot's number and contents belong together.
        slot = Recent::Window{generation_.load(std::memory_order_relaxed), va / kPage, it->first, it->second.bytes,
                              it->second.physical};
        return it->second.physical + off;
      }
    }
    std::fprintf(stderr, "%s: %p is outside every mapped register window\n", who, const_cast<void*>(p));
    std::abort();
  }

 private:
  // First fit over the gaps between spans, which the map yields in offset order. With one page
  // used at 0 and one at 0x3000, a span of 0x2000 gets offset 0x1000. The caller holds the lock;
  // SIZE_MAX means no gap is large enough.
  size_t findFree(size_t span) const {
    size_t at = 0;
    for (const auto& [start, len] : spans_) {
      if (start - at >= span) return at;
      at = start + len;
    }
    return kRegionBytes - at >= span ? at : SIZE_MAX;
  }

  struct Recent {
    static constexpr size_t kWindows = 256;  // pages: the windows of sixteen boards
    struct Window {
      uint64_t generation = 0;  // 0: none
      uintptr_t page = 0;
      uintptr_t va = 0;  // the window's
      size_t bytes = 0;
      uint64_t physical = 0;
    };
    Window windows[kWindows] = {};
  };

  // Guards region_, maps_ and spans_. Lookups share it, while map() and unmap() take it alone.
  mutable std::shared_mutex m_;
  std::atomic<uint64_t> generation_{1};  // bumped by every map and unmap
  uint8_t* region_ = nullptr;
  std::map<uintptr_t, Mapping> maps_;  // by virtual address
  // Offsets and lengths are multiples of kPage, and spans never overlap, so a page belongs to one
  // window at most.
  std::map<size_t, size_t> spans_;     // region offset -> reserved bytes
};

// Width 1 gives 0xFF and width 2 gives 0xFFFF. Width 4 is handled apart because shifting a 32-bit
// value by 32 is undefined.
constexpr uint32_t allOnes(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

// The address is translated before the backend is looked up, so a stray register aborts even with
// no backend. Without one, a valid read returns all ones, as from an empty bus.
uint32_t readRegister(const volatile void* r, unsigned width, const char* who) {
  kl::hal::countAccess(kl::hal::kRead);
  uint64_t pa = MappingTable::get().translate(r, width, who);
  kl::hal::BusBackend* b = kl::hal::busBackend();
  return b ? b->memRead(pa, width) : allOnes(width);
}

// Without a backend the value is dropped, but the address is still checked.
void writeRegister(const volatile void* r, unsigned width, uint32_t v, const char* who) {
  kl::hal::countAccess(kl::hal::kWrite);
  uint64_t pa = MappingTable::get().translate(r, width, who);
  if (kl::hal::BusBackend* b = kl::hal::busBackend()) b->memWrite(pa, width, v);
}

// Buffer forms: `count` items of `width` bytes at consecutive addresses.
void readRegisterBuffer(const volatile void* r, unsigned width, void* buf, ULONG count, const char* who) {
  // An empty transfer is neither counted nor checked, so any address passes with a count of 0.
  if (count == 0) return;
  kl::hal::countAccess(kl::hal::kRead);
  // The whole range must lie in one window. Widening before the multiplication matters: 4 times
  // 0x40000000 would wrap to 0 in 32 bits and pass the check.
  uint64_t pa = MappingTable::get().translate(r, size_t(width) * count, who);
  if (kl::hal::BusBackend* b = kl::hal::busBackend()) {
    b->memReadBlock(pa, width, buf, count);
  } else {
    std::memset(buf, 0xFF, size_t(width) * count);
  }
}

void writeRegisterBuffer(const volatile void* r, unsigned width, const void* buf, ULONG count, const char* who) {
  if (count == 0) return;
  kl::hal::countAccess(kl::hal::kWrite);
  uint64_t pa = MappingTable::get().translate(r, size_t(width) * count, who);
  if (kl::hal::BusBackend* b = kl::hal::busBackend()) b->memWriteBlock(pa, width, buf, count);
}

// The pointer's value is itself the port number, cut to 32 bits. Ports need no mapping and do not
// go through MappingTable.
uint32_t readPort(const volatile void* p, unsigned width) {
  kl::hal::countAccess(kl::hal::kRead);
  kl::hal::BusBackend* b = kl::hal::busBackend();
  return b ? b->portRead(uint32_t(uintptr_t(p)), width) : allOnes(width);
}

void writePort(const volatile void* p, unsigned width, uint32_t v) {
  kl::hal::countAccess(kl::hal::kWrite);
  if (kl::hal::BusBackend* b = kl::hal::busBackend()) b->portWrite(uint32_t(uintptr_t(p)), width, v);
}

// Port buffer forms repeat the access at the same port, as one string
// transfer of the backend.
template <typename T>
void readPortBuffer(const volatile void* p, T* buf, ULONG count) {
  // As with registers, an empty transfer is not counted, and a longer one counts as one access
  // whatever its length.
  if (count == 0) return;
  kl::hal::countAccess(kl::hal::kRead);
  if (kl::hal::BusBackend* b = kl::hal::busBackend()) {
    b->portReadBlock(uint32_t(uintptr_t(p)), sizeof(T), buf, count);
  } else {
    std::memset(buf, 0xFF, sizeof(T) * count);
  }
}

template <typename T>
void writePortBuffer(const volatile void* p, const T* buf, ULONG count) {
  if (count == 0) return;
  kl::hal::countAccess(kl::hal::kWrite);
  if (kl::hal::BusBackend* b = kl::hal::busBackend()) b->portWriteBlock(uint32_t(uintptr_t(p)), sizeof(T), buf, count);
}

}  // namespace

extern "C" {

// A zero length or a negative address gives null, as does a full region. The caching type is
// ignored.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, MEMORY_CACHING_TYPE) {
  if (NumberOfBytes == 0 || PhysicalAddress.QuadPart < 0) return nullptr;
  return MappingTable::get().map(uint64_t(PhysicalAddress.QuadPart), NumberOfBytes);
}

// The length argument is ignored, since the table knows the window's span. A null base does
// nothing.
VOID MmUnmapIoSpace(PVOID BaseAddress, SIZE_T) {
  if (BaseAddress) MappingTable::get().unmap(BaseAddress);
}

// The routine's name is passed along for the message translate() prints before it aborts.
UCHAR READ_REGISTER_UCHAR(PUCHAR Register) { return UCHAR(readRegister(Register, 1, "READ_REGISTER_UCHAR")); }
USHORT READ_REGISTER_USHORT(PUSHORT Register) { return USHORT(readRegister(Register, 2, "READ_REGISTER_USHORT")); }
ULONG READ_REGISTER_ULONG(PULONG Register) { return readRegister(Register, 4, "READ_REGISTER_ULONG"); }

VOID READ_REGISTER_BUFFER_UCHAR(PUCHAR Register, PUCHAR Buffer, ULONG Count) {
  readRegisterBuffer(Register, 1, Buffer, Count, "READ_REGISTER_BUFFER_UCHAR");
}
VOID READ_REGISTER_BUFFER_USHORT(PUSHORT Register, PUSHORT Buffer, ULONG Count) {
  readRegisterBuffer(Register, 2, Buffer, Count, "READ_REGISTER_BUFFER_USHORT");
}
VOID READ_REGISTER_BUFFER_ULONG(PULONG Register, PULONG Buffer, ULONG Count) {
  readRegisterBuffer(Register, 4, Buffer, Count, "READ_REGISTER_BUFFER_ULONG");
}

VOID WRITE_REGISTER_UCHAR(PUCHAR Register, UCHAR Value) { writeRegister(Register, 1, Value, "WRITE_REGISTER_UCHAR"); }
VOID WRITE_REGISTER_USHORT(PUSHORT Register, USHORT Value) {
  writeRegister(Register, 2, Value, "WRITE_REGISTER_USHORT");
}
VOID WRITE_REGISTER_ULONG(PULONG Register, ULONG Value) { writeRegister(Register, 4, Value, "WRITE_REGISTER_ULONG"); }

VOID WRITE_REGISTER_BUFFER_UCHAR(PUCHAR Register, PUCHAR Buffer, ULONG Count) {
  writeRegisterBuffer(Register, 1, Buffer, Count, "WRITE_REGISTER_BUFFER_UCHAR");
}
VOID WRITE_REGISTER_BUFFER_USHORT(PUSHORT Register, PUSHORT Buffer, ULONG Count) {
  writeRegisterBuffer(Register, 2, Buffer, Count, "WRITE_REGISTER_BUFFER_USHORT");
}
VOID WRITE_REGISTER_BUFFER_ULONG(PULONG Register, PULONG Buffer, ULONG Count) {
  writeRegisterBuffer(Register, 4, Buffer, Count, "WRITE_REGISTER_BUFFER_ULONG");
}

UCHAR READ_PORT_UCHAR(PUCHAR Port) { return UCHAR(readPort(Port, 1)); }
USHORT READ_PORT_USHORT(PUSHORT Port) { return USHORT(readPort(Port, 2)); }
// The element type of Buffer sets the width, here 2 bytes per item.
VOID READ_PORT_BUFFER_USHORT(PUSHORT Port, PUSHORT Buffer, ULONG Count) { readPortBuffer(Port, Buffer, Count); }
VOID WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value) { writePort(Port, 1, Value); }
VOID WRITE_PORT_USHORT(PUSHORT Port, USHORT Value) { writePort(Port, 2, Value); }
VOID WRITE_PORT_BUFFER_USHORT(PUSHORT Port, PUSHORT Buffer, ULONG Count) { writePortBuffer(Port, Buffer, Count); }

}  // extern "C"
