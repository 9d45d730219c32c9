// Window messages. There are no windows of the platform's own: a message
// sent to a window goes to a replaceable hook (the application framework
// delivers it to its window, tests take it); without a hook the window is
// unknown and the call gives 0 with ERROR_INVALID_WINDOW_HANDLE.
#pragma once

#include "win32/wintypes.h"

#define ERROR_INVALID_WINDOW_HANDLE 1400L

#define WM_USER 0x0400u

typedef LRESULT (*KL_SEND_MESSAGE_HOOK)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#ifdef __cplusplus
extern "C" {
#endif

// Delivers the message and returns the window procedure's result once it has
// been handled.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Installs the hook every sent message goes to (NULL removes it); returns the
// previous one.
KL_SEND_MESSAGE_HOOK klSetSendMessageHook(KL_SEND_MESSAGE_HOOK hook);

#ifdef __cplusplus
}
#endif

#define SendMessage SendMessageA
