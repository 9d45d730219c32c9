/*
 * Sends each MessageBoxA call to an atomically replaceable hook; the default hook prints to stderr
 * and answers with the button the type flags make the default.
 */
#include <atomic>
#include <cstdio>

#include "win32/msgbox.h"

namespace {

int defaultHook(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  std::fprintf(stderr, "[%s] %s\n", caption ? caption : "Error", text ? text : "");
  return klDefaultMessageBoxAnswer(type);
}

std::atomic<KL_MESSAGE_BOX_HOOK> currentHook{defaultHook};

}  // namespace

extern "C" int klDefaultMessageBoxAnswer(UINT type) {
  // Rows follow the MB_TYPEMASK kinds and columns the default-button index: MB_YESNO |
  // MB_DEFBUTTON2 gives row 4, column 1, IDNO.
  static const int buttons[][3] = {
      {IDOK, IDOK, IDOK},      {IDOK, IDCANCEL, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE},
      {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO, IDNO},        {IDRETRY, IDCANCEL, IDCANCEL},
  };
  UINT kind = type & MB_TYPEMASK;
  if (kind > MB_RETRYCANCEL) kind = MB_OK;
  UINT def = (type & MB_DEFMASK) >> 8;
  if (def > 2) def = 0;
  return buttons[kind][def];
}

extern "C" KL_MESSAGE_BOX_HOOK klSetMessageBoxHook(KL_MESSAGE_BOX_HOOK hook) {
  return currentHook.exchange(hook ? hook : defaultHook);
}

extern "C" int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  return currentHook.load()(owner, text, caption, type);
}
