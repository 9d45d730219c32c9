// The library's six exports. Calls from several threads are taken one at a
// time: they share the analysis set and the tone tables.
#include "zranalyzer/zranalyzer.h"

#include <cstring>
#include <mutex>

#include "analysis_set.h"
#include "analyzer/tone_analysis.h"
#include "analyzer/tone_conversion.h"
#include "tone_registry.h"
#include "zranalyzer_app.h"

using zranalyzer::theApp;

namespace {

// The mutex is built on the first call, and the language lets only one thread build it; each
// export then holds it until it returns.
std::mutex& exportLock() {
  static std::mutex lock;
  return lock;
}

// Passing the message as the argument of "%s" keeps a percent sign in it from being read as a
// format.
void logLine(const char* title, const char* message) { theApp().writeLog(title, "%s", message); }

// The checks both registry writes make, in their order, with their log lines.
bool toneArgumentsValid(const char* title, int toneIndex, int signalName) {
  if (toneIndex < 0 || toneIndex >= CPM_TONE_TABLE_SIZE) {
    logLine(title, "Invalid Tone Index");
    return false;
  }
  if (!kl::tone::isValidSignalName(signalName)) {
    logLine(title, "Invalid SignalName");
    return false;
  }
  return true;
}

}  // namespace

extern "C" int Profile(const char* path) {
  std::lock_guard<std::mutex> guard(exportLock());
  // Nothing of an earlier recording outlives a profile that fails.
  zranalyzer::clearAnalysis();
  if (!kl::tone::fileExists(path)) {
    logLine("Profile", "File does not exist");
    return 0;
  }
  // fileExists() has already refused a null path, so strlen() can run here. A length equal to
  // TONE_PATH_SIZE is refused too, since the terminating zero needs a place.
  if (std::strlen(path) >= TONE_PATH_SIZE) {
    logLine("Profile", "File path too long");
    return 0;
  }
  if (!zranalyzer::do_profile(path)) {
    logLine("Profilet()", "do_profile() Failed");
    return 0;
  }
  logLine("Profile()", "do_profile()  Success");
  return 1;
}

extern "C" int gettoneForPCI(REG_CPMTONE* record, int slot) {
  std::lock_guard<std::mutex> guard(exportLock());
  // The slot is looked up and converted under one lock, so that a Profile() call on another thread
  // cannot clear the analysis set while the record is being filled.
  TONE_SLOT* measured = zranalyzer::measuredSlot(slot);
  if (!record || !measured) {
    logLine("gettoneForPCI()", "gettoneForPCI() Failed");
    return 0;
  }
  return kl::tone::convertToPCITone(record, measured, slot);
}

extern "C" int gettoneForISA(TONE_PARAMS* record, int slot) {
  std::lock_guard<std::mutex> guard(exportLock());
  TONE_SLOT* measured = zranalyzer::measuredSlot(slot);
  if (!record || !measured) {
    logLine("gettoneForISA()", "gettoneForISA() Failed");
    return 0;
  }
  return kl::tone::convertToISATone(record, measured, slot);
}

extern "C" int SetRegistryPath(int which) {
  std::lock_guard<std::mutex> guard(exportLock());
  zranalyzer::setRegistryPath(which);
  return 1;
}

extern "C" int writeIntoRegistryForPCI(REG_CPMTONE* record, int signalName, int toneIndex) {
  constexpr const char* title = "writeIntoRegistryForPCI";
  std::lock_guard<std::mutex> guard(exportLock());
  // The registry is read before the arguments are checked, so a failed read is what gets logged
  // even when the arguments are wrong as well.
  if (!zranalyzer::readFromRegistryForPCI()) {
    logLine(title, "readFromRegistryForPCI() Failure");
    return 0;
  }
  // An invalid index or signal name has logged its own line by the time this returns; a null
  // record returns 0 without one.
  if (!toneArgumentsValid(title, toneIndex, signalName) || !record) return 0;
  const int boards = theApp().osCode == zranalyzer::kOsWindowsNT ? zranalyzer::kPciBoardKeys : 1;
  return zranalyzer::storePciTone(record, signalName, toneIndex, boards);
}

extern "C" int writeIntoRegistryForISA(TONE_PARAMS* record, int signalName, int toneIndex) {
  constexpr const char* title = "writeIntoRegistryForISA";
  std::lock_guard<std::mutex> guard(exportLock());
  if (!zranalyzer::readFromRegistryForISA()) {
    logLine(title, "readFromRegistryForISA() Failure");
    return 0;
  }
  // Same order of checks as the PCI write, but the store takes no board count.
  if (!toneArgumentsValid(title, toneIndex, signalName) || !record) return 0;
  return zranalyzer::storeIsaTone(record, signalName, toneIndex);
}
