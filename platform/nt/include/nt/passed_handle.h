// A client descriptor passed with a request, under the client's handle value.
#pragma once

#include <cstdint>

namespace kl::nt {

// A client descriptor passed with a request (SCM_RIGHTS), known to the
// driver by the client's handle value carried in the request bytes. The I/O
// manager owns `fd` from the call on and closes it when the request
// completes. While the request is outstanding, ObReferenceObjectByHandle
// with UserMode in a thread impersonating the client finds `value` in the
// client process's handle table; the access it grants follows the
// descriptor's O_ACCMODE (O_RDONLY: read, O_WRONLY: write, O_RDWR: both).
struct PassedHandle {
  uint32_t value = 0;
  int fd = -1;
};

}  // namespace kl::nt
