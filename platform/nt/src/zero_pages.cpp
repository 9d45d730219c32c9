/*
 * Holds one private anonymous mapping per object, handed over by a move and unmapped by its last
 * owner.
 */
#include "zero_pages.h"

#include <sys/mman.h>

#include <utility>

namespace kl::nt::detail {

ZeroPages::ZeroPages(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Leaves data_ null and size_ 0, so the object tests false; a size of 0 ends here too, as mmap
  // refuses it.
  if (p == MAP_FAILED) return;
  data_ = static_cast<uint8_t*>(p);
  size_ = size;
}

ZeroPages::~ZeroPages() {
  if (data_) munmap(data_, size_);
}

ZeroPages::ZeroPages(ZeroPages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ZeroPages& ZeroPages::operator=(ZeroPages&& other) noexcept {
  if (this != &other) {
    if (data_) munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace kl::nt::detail
