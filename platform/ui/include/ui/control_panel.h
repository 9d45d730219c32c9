// The Control Panel's applet protocol: the messages an applet's entry point
// `CPlApplet` takes and the records it fills. On this platform the
// pointer-carrying parameters are pointer-sized; the records keep their
// 32-bit layout (the icon handle and the applet data are 32-bit values).
#pragma once

#include <cstdint>

#include "win32/wintypes.h"

enum : UINT {
  CPL_INIT = 1,
  CPL_GETCOUNT = 2,
  CPL_INQUIRE = 3,
  CPL_SELECT = 4,
  CPL_DBLCLK = 5,
  CPL_STOP = 6,
  CPL_EXIT = 7,
  CPL_NEWINQUIRE = 8,
};

#pragma pack(push, 1)
struct CPLINFO {
  int32_t idIcon;
  int32_t idName;
  int32_t idInfo;
  int32_t lData;
};
struct NEWCPLINFO {
  uint32_t dwSize;
  uint32_t dwFlags;
  uint32_t dwHelpContext;
  uint32_t lData;
  uint32_t hIcon;  // the icon's handle: on this platform the applet's icon resource id
  char szName[32];
  char szInfo[64];
  char szHelpFile[128];
};
#pragma pack(pop)
static_assert(sizeof(CPLINFO) == 16);
static_assert(sizeof(NEWCPLINFO) == 244);

// The entry point's form: window, message, two parameters; the second
// carries the record of CPL_INQUIRE and CPL_NEWINQUIRE.
typedef LONG (*APPLET_PROC)(HWND window, UINT message, intptr_t param1, intptr_t param2);
inline constexpr const char* kAppletEntryPoint = "CPlApplet";

// The entry point as GetProcAddress gave it.
template <typename Proc>
APPLET_PROC AppletEntryPoint(Proc proc) {
  return reinterpret_cast<APPLET_PROC>(reinterpret_cast<void*>(proc));
}
