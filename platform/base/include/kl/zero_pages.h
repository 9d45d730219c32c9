// Zeroed memory in pages of its own, which the kernel maps on first touch
// and takes back when it is freed: a large buffer costs only the pages
// written, and nothing once it is gone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kl {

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

  // Ends the bytes at `size` (the ones after it are zeroed again).
  void truncate(size_t size);
  // Grows to `size` bytes, the new ones zero; false, unchanged, when the
  // pages cannot be had.
  bool grow(size_t size);

 private:
  void release();
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // the mapping's length, whole pages
};

}  // namespace kl
