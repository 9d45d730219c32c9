// The profiler started on the ZRPCI driver and the simulated default world,
// its dialogs run by script and its message boxes recorded and answered.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "kl/root.h"
#include "kl/test_env.h"
#include "library_world.h"
#include "profiler_app.h"
#include "qt_environment.h"
#include "win32/winreg.h"

namespace profiler_testing {

using kl::ui::testing::ScriptedUi;

// Waits as the GUI tests do, with this fixture's patience.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 30000) {
  return kl::ui::testing::WaitUntil(done, ms);
}

// A file's bytes, empty when it cannot be read.
inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A golden file of the profiler's tests.
inline std::string Golden(const std::string& name) {
  return FileText(kl::testing::sourceDir() + "/tools/profiler/tests/golden/" + name);
}

// Bytes as klreg shows a binary value: two upper-case hex digits each.
inline std::string Hex(const void* data, size_t size) {
  std::string hex;
  char digits[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", static_cast<const unsigned char*>(data)[i]);
    hex += digits;
  }
  return hex;
}

// Every test starts from the profiler's default settings.
inline void ForgetSettings() {
  for (const char* section : {"Setup", "Files", "Call", "Test"}) {
    const std::string key = std::string("Software\\Orvanta\\Profiler \\") + section;
    RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
  }
}

// Removes the tone values a profile may have written, so that the next
// installation puts the defaults back.
inline void ForgetToneTables() {
  const struct {
    const char* key;
    const char* value;
  } values[] = {{"SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\ZRPCI0\\Parameters", "CPMTONE_PARAMS"},
                {"SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\ZRPCI0\\Parameters", "USRTONE_PARAMS"},
                {"SYSTEM\\CurrentControlSet\\Services\\KLDSP\\Parameters", "PATTERN_PARAMS"},
                {"SYSTEM\\CurrentControlSet\\Services\\KLDSP\\Parameters", "USRTONE_PARAMS"}};
  for (const auto& v : values) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, v.key, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) continue;
    RegDeleteValueA(key, v.value);
    RegCloseKey(key);
  }
}

class Profiler : public kltest::LibraryWorld {
 protected:
  void SetUp() override {
    LibraryWorld::SetUp();
    if (HasFatalFailure()) return;
    ForgetSettings();
    BeforeStart();
    profiler_ = std::make_unique<CProfilerApp>();
    profiler_->serviceWaitMs = 0;
    ASSERT_TRUE(profiler_->InitInstance());
  }
  void TearDown() override {
    profiler_.reset();
    LibraryWorld::TearDown();
    ForgetToneTables();
  }
  // Runs before the profiler starts (profile values, scripts for start-up dialogs).
  virtual void BeforeStart() {}
  // A data directory of the test's own under the root, made the profiler's.
  std::string UseDataDirectory(const std::string& name) {
    std::string dir = kl::root::dir() + "/" + name;
    std::filesystem::create_directories(dir);
    ProfilerProfile().WriteString("Files", "Directory", QString::fromStdString(dir));
    return dir;
  }

  ScriptedUi ui_;
  std::unique_ptr<CProfilerApp> profiler_;
};

}  // namespace profiler_testing
