// Code-page conversions and the string helpers of the platform. The ANSI and
// OEM code pages are UTF-8 here.
#pragma once

#include "win32/wintypes.h"

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u
#define MB_COMPOSITE 0x00000002u
#define MB_USEGLYPHCHARS 0x00000004u
#define MB_ERR_INVALID_CHARS 0x00000008u

#define WC_COMPOSITECHECK 0x00000200u
#define WC_DISCARDNS 0x00000010u
#define WC_SEPCHARS 0x00000020u
#define WC_DEFAULTCHAR 0x00000040u
#define WC_NO_BEST_FIT_CHARS 0x00000400u
#define WC_ERR_INVALID_CHARS 0x00000080u

#ifdef __cplusplus
extern "C" {
#endif

// Wide counts are in WCHAR units and narrow counts in bytes. A source count of -1 measures the
// text and includes its terminator, and 0 as source count is an error.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount, LPWSTR wide, int wideCount);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte, int multiByteCount,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar);

int lstrlenA(LPCSTR text);
// The count includes the terminator: with 4, "abcdef" is stored as "abc" and a zero byte.
LPSTR lstrcpynA(LPSTR destination, LPCSTR source, int count);

#ifdef __cplusplus
}
#endif
