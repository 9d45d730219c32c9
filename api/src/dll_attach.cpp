// The library's attach routine: start-up when a process loads the library,
// the end of its life when the process unloads it. A refused start-up fails
// the load.
#include "board_api_app.h"
#include "library_threads.h"
#include "win32/dllmain.h"

namespace {

BOOL attachBoardApi(HINSTANCE, DWORD reason) {
  if (reason == DLL_PROCESS_ATTACH) {
    // A refused load is never detached: nothing of it may stay behind.
    const BOOL started = kldsp::theApp().InitInstance();
    if (!started) kldsp::releaseApp();
    return started;
  }
  if (reason == DLL_PROCESS_DETACH) {
    kldsp::theApp().ExitInstance();
    kldsp::releaseApp();
    kldsp::discardEventManager();
    kldsp::discardMediaScheduler();
  }
  return TRUE;
}

}  // namespace

KL_DECLARE_DLL_ATTACH(attachBoardApi)
