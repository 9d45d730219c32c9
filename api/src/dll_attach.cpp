// The library's attach routine: start-up when a process loads the library,
// the end of its life when the process unloads it. A refused start-up fails
// the load.
#include "board_api_app.h"
#include "win32/dllmain.h"

namespace {

BOOL attachBoardApi(HINSTANCE, DWORD reason) {
  if (reason == DLL_PROCESS_ATTACH) return kldsp::theApp().InitInstance();
  if (reason == DLL_PROCESS_DETACH) kldsp::theApp().ExitInstance();
  return TRUE;
}

}  // namespace

KL_DECLARE_DLL_ATTACH(attachBoardApi)
