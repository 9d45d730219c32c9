// A library that accepts its attach and exports by name and by ordinal.
#include "win32/dllmain.h"

extern "C" {
// These variables are exported so that a test can look them up with GetProcAddress and watch the
// attach routine from outside.
__attribute__((visibility("default"))) int probeAttachCount = 0;
__attribute__((visibility("default"))) int probeDetachCount = 0;
__attribute__((visibility("default"))) HINSTANCE probeInstance = nullptr;
__attribute__((visibility("default"))) int ProbeAdd(int a, int b) { return a + b; }
__attribute__((visibility("default"))) int ProbeTwice(int a) { return 2 * a; }
}

static BOOL attach(HINSTANCE self, DWORD reason) {
  if (reason == DLL_PROCESS_ATTACH) {
    ++probeAttachCount;
    probeInstance = self;
  } else if (reason == DLL_PROCESS_DETACH) {
    ++probeDetachCount;
  }
  return TRUE;
}
KL_DECLARE_DLL_ATTACH(attach)

static const KL_ORDINAL_ENTRY kOrdinals[] = {
    {1, "ProbeAdd", nullptr},
    {7, "ProbeTwice", reinterpret_cast<FARPROC>(&ProbeTwice)},
};
// The count must match the array. Ordinal 1 has no address and is found through its name, while
// ordinal 7 carries its address directly.
KL_DECLARE_ORDINAL_TABLE(kOrdinals, 2)
