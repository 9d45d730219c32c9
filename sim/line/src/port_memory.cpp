/*
 * Shares an array of PortBlock between processes through an anonymous memory file. The public
 * constructor creates the file, writes a Header at its start and constructs the blocks; map()
 * attaches to such a file by descriptor, checks the header and uses the blocks as they are. Both
 * sides must agree on the size of PortBlock.
 */
#include "sim/line/port_memory.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace kl::sim::line {

namespace {

struct Header {
  uint64_t magic;
  uint64_t ports;
  uint64_t blockBytes;
};
constexpr uint64_t kMagic = 0x315452504C4B4C53ull;  // "SLKLPRT1"
// The blocks start on a page of their own.
constexpr size_t kBlocksAt = 4096;
static_assert(sizeof(Header) <= kBlocksAt && kBlocksAt % alignof(PortBlock) == 0);

size_t bytesFor(size_t ports) { return kBlocksAt + ports * sizeof(PortBlock); }

}  // namespace

PortMemory::PortMemory(size_t ports) : ports_(ports) {
  bytes_ = bytesFor(ports);
  fd_ = memfd_create("kl-world-lines", MFD_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "memfd_create");
  if (ftruncate(fd_, off_t(bytes_)) != 0) {
    // Saved first, because close() may overwrite errno. The descriptor is closed by hand since the
    // destructor does not run when a constructor throws.
    const int e = errno;
    ::close(fd_);
    throw std::system_error(e, std::generic_category(), "ftruncate");
  }
  base_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (base_ == MAP_FAILED) {
    const int e = errno;
    ::close(fd_);
    throw std::system_error(e, std::generic_category(), "mmap");
  }
  auto* bytes = static_cast<unsigned char*>(base_);
  new (base_) Header{kMagic, ports, sizeof(PortBlock)};
  blocks_ = reinterpret_cast<PortBlock*>(bytes + kBlocksAt);
  for (size_t i = 0; i < ports; ++i) new (&blocks_[i]) PortBlock();
}

std::unique_ptr<PortMemory> PortMemory::map(int fd, std::string& error) {
  std::unique_ptr<PortMemory> m(new PortMemory());
  // The object owns the descriptor from here on, so it is closed even when map() fails.
  m->fd_ = fd;
  struct stat st {};
  if (fstat(fd, &st) != 0 || size_t(st.st_size) < kBlocksAt) {
    error = "the line memory is too small";
    return nullptr;
  }
  m->bytes_ = size_t(st.st_size);
  m->base_ = mmap(nullptr, m->bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m->base_ == MAP_FAILED) {
    // MAP_FAILED is not null, and the destructor would try to unmap it.
    m->base_ = nullptr;
    error = std::string("the line memory cannot be mapped: ") + std::strerror(errno);
    return nullptr;
  }
  Header h{};
  std::memcpy(&h, m->base_, sizeof h);
  // Dividing the space after the header, rather than multiplying ports, keeps a huge count from
  // overflowing and passing.
  if (h.magic != kMagic || h.blockBytes != sizeof(PortBlock) || h.ports > (m->bytes_ - kBlocksAt) / sizeof(PortBlock)) {
    error = "the line memory is not of this build's world";
    return nullptr;
  }
  m->ports_ = size_t(h.ports);
  m->blocks_ = reinterpret_cast<PortBlock*>(static_cast<unsigned char*>(m->base_) + kBlocksAt);
  return m;
}

PortMemory::~PortMemory() {
  // Removes this mapping only; the pages live on while another process maps them or holds a
  // descriptor.
  if (base_) munmap(base_, bytes_);
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kl::sim::line
