// A regular file opened by CreateFile.
#pragma once

#include <string>

#include "kernel_object.h"

namespace kl::win32 {

class FileObject final : public KernelObject {
 public:
  FileObject(int fd, DWORD access, DWORD flags, std::string path)
      : KernelObject(ObjectKind::File), fd(fd), access(access), flags(flags), path(std::move(path)) {}
  ~FileObject() override;

  const int fd;
  const DWORD access;  // GENERIC_READ / GENERIC_WRITE as opened
  const DWORD flags;   // FILE_FLAG_... as opened
  const std::string path;
};

}  // namespace kl::win32
