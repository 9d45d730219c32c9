// The library's attach routine: start-up when a process loads the library
// (a log file that cannot be created refuses the load), the end of its life
// when the process unloads it.
#include "analysis_set.h"
#include "win32/dllmain.h"
#include "zranalyzer_app.h"

namespace {

BOOL attachAnalyzer(HINSTANCE, DWORD reason) {
  if (reason == DLL_PROCESS_ATTACH) return zranalyzer::theApp().InitInstance() ? TRUE : FALSE;
  if (reason == DLL_PROCESS_DETACH) {
    zranalyzer::releaseAnalysis();
    zranalyzer::theApp().ExitInstance();
  }
  return TRUE;
}

}  // namespace

KL_DECLARE_DLL_ATTACH(attachAnalyzer)
