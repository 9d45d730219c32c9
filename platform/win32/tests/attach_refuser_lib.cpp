// A library whose attach routine refuses to load.
#include "win32/dllmain.h"

extern "C" __attribute__((visibility("default"))) int RefuserValue() { return 1; }

static BOOL attach(HINSTANCE, DWORD reason) { return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE; }
KL_DECLARE_DLL_ATTACH(attach)
