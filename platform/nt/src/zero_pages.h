// Zeroed memory in pages of its own, which the kernel maps on first touch:
// a large buffer costs only the pages written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kl::nt::detail {

class ZeroPages {
 public:
  ZeroPages() = default;
  explicit ZeroPages(size_t size);  // empty when the pages cannot be had
  ~ZeroPages();
  ZeroPages(ZeroPages&& other) noexcept;
  ZeroPages& operator=(ZeroPages&& other) noexcept;
  ZeroPages(const ZeroPages&) = delete;
  ZeroPages& operator=(const ZeroPages&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace kl::nt::detail
