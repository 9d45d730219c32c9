/*
 * Holds an anonymous private mapping whose bytes start as zero, with size_ the length in use and
 * mapped_ the whole pages behind it. truncate() clears what it cuts off, so a later grow() shows
 * zeros there again. A mapping that fails throws nothing and leaves the members as they were.
 */
#include "kl/zero_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace kl {
namespace {

// Rounds up to whole pages: with 4096-byte pages, 1 gives 4096 and 4097 gives 8192.
size_t wholePages(size_t size) {
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

}  // namespace

ZeroPages::ZeroPages(size_t size) {
  const size_t length = wholePages(size);
  if (length == 0) return;
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  data_ = static_cast<uint8_t*>(p);
  size_ = size;
  mapped_ = length;
}

ZeroPages::~ZeroPages() { release(); }

void ZeroPages::release() {
  if (data_) munmap(data_, mapped_);
  data_ = nullptr;
  size_ = mapped_ = 0;
}

ZeroPages::ZeroPages(ZeroPages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

ZeroPages& ZeroPages::operator=(ZeroPages&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void ZeroPages::truncate(size_t size) {
  if (size >= size_) return;
  // Wiped now, because grow() within mapped_ only moves size_.
  std::memset(data_ + size, 0, size_ - size);
  size_ = size;
}

bool ZeroPages::grow(size_t size) {
  if (size <= size_) return true;
  if (size > mapped_) {
    const size_t length = wholePages(size);
    // The pages may move, so pointers into the old data are stale after this.
    void* p = data_ ? mremap(data_, mapped_, length, MREMAP_MAYMOVE)
                    : mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    data_ = static_cast<uint8_t*>(p);
    mapped_ = length;
  }
  size_ = size;
  return true;
}

}  // namespace kl
