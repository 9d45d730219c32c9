// A regular file opened by CreateFile.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "kernel_object.h"

namespace kl::win32 {

class FileObject final : public KernelObject {
 public:
  FileObject(int descriptor, DWORD grantedAccess, DWORD fileFlags, std::string filePath)
      : KernelObject(ObjectKind::File),
        fd(descriptor),
        access(grantedAccess),
        flags(fileFlags),
        path(std::move(filePath)) {
    openFiles.fetch_add(1, std::memory_order_relaxed);
  }
  ~FileObject() override;

  const int fd;
  const DWORD access;  // GENERIC_READ / GENERIC_WRITE as opened
  const DWORD flags;   // FILE_FLAG_... as opened
  const std::string path;

  static inline std::atomic<int> openFiles{0};
};

// The caller's file handles a request's bytes carry: every 32-bit value at an
// even offset that is an open file handle of the process (each once). A
// request that names files passes their descriptors with it, so the driver
// reaches exactly the files the caller opened, with the access it opened
// them with.
void filesNamedIn(const void* data, size_t size, std::vector<uint32_t>& values, std::vector<int>& fds, size_t limit);

}  // namespace kl::win32
