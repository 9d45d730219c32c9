/*
 * Forwards sent messages to one process-wide hook and returns its result; with no hook set,
 * sending fails with 0 and ERROR_INVALID_WINDOW_HANDLE.
 */
#include <atomic>

#include "win32/winbase.h"
#include "win32/winmsg.h"

namespace {

std::atomic<KL_SEND_MESSAGE_HOOK> currentHook{nullptr};

}  // namespace

extern "C" KL_SEND_MESSAGE_HOOK klSetSendMessageHook(KL_SEND_MESSAGE_HOOK hook) { return currentHook.exchange(hook); }

extern "C" LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Loaded once, so the null test and the call use the same pointer even if the hook changes
  // meanwhile.
  const KL_SEND_MESSAGE_HOOK hook = currentHook.load();
  if (!hook) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return hook(window, message, wParam, lParam);
}
