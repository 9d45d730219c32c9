// A library that accepts its attach but links the refusing one at load time.
#include "win32/dllmain.h"

extern "C" int RefuserValue();
extern "C" __attribute__((visibility("default"))) int DependentValue() { return RefuserValue() + 1; }

static BOOL attach(HINSTANCE, DWORD) { return TRUE; }
KL_DECLARE_DLL_ATTACH(attach)
