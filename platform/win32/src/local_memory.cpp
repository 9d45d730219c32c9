/*
 * Serves LocalAlloc and LocalFree from the C heap; a zero-byte request still allocates one byte,
 * so null means failure.
 */
#include <cstdlib>
#include <cstring>

#include "win32/winbase.h"

extern "C" HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  void* memory = std::malloc(bytes ? bytes : 1);
  if (!memory) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (flags & LMEM_ZEROINIT) std::memset(memory, 0, bytes);
  return memory;
}

extern "C" HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}
