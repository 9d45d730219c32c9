// The analysis library loaded as its callers load it, by name through the
// platform's loader, in a working directory of the test's own (where its log
// is made). The services key starts empty.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kl/registry.h"
#include "tone_recording.h"
#include "win32/winbase.h"
#include "zranalyzer/zranalyzer.h"

namespace zranalyzer::test {

inline constexpr const char* kServicesKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services";
// Must match the name the library gives its log, or logText finds nothing.
inline constexpr const char* kLogName = "ZRAnalyzerlog.txt";

// Each test gets a freshly loaded library. The procedure pointers may be called only between load
// and unload, because unload does not reset them.
class AnalyzerLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // Remembered so that TearDown can leave the temporary directory before deleting it. The change
    // of directory has to precede load, since the library creates its log in the directory current
    // at start-up.
    previousDir_ = std::filesystem::current_path();
    // mkdtemp replaces the X's in place, so the pattern must be a writable string and is copied to
    // dir_ only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "zranalyzer-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);

    kl::reg::Key control;
    ASSERT_EQ(kl::reg::Key::createPath("HKLM\\SYSTEM\\CurrentControlSet", control), kl::reg::Status::Ok);
    // The result is ignored because the key may not exist yet; the creation that follows is what
    // must succeed.
    control.removeTree("Services");
    ASSERT_EQ(kl::reg::Key::createPath(kServicesKey, services_), kl::reg::Status::Ok);
    load();
  }
  void TearDown() override {
    // Unloading comes first, so the library has closed its log before the directory goes.
    unload();
    std::filesystem::current_path(previousDir_);
    std::filesystem::remove_all(dir_);
  }

  void load() {
    module_ = LoadLibraryA("ZRAnalyzer");
    ASSERT_NE(module_, nullptr) << "LoadLibrary failed with " << GetLastError();
    resolve(profile, "Profile");
    resolve(gettoneForPCI, "gettoneForPCI");
    resolve(gettoneForISA, "gettoneForISA");
    resolve(setRegistryPath, "SetRegistryPath");
    resolve(writeIntoRegistryForPCI, "writeIntoRegistryForPCI");
    resolve(writeIntoRegistryForISA, "writeIntoRegistryForISA");
  }
  void unload() {
    if (module_) FreeLibrary(module_);
    // Lets a test unload the library itself: TearDown then finds no module and frees nothing
    // twice.
    module_ = nullptr;
  }

  // The log as the library left it.
  std::string logText() const {
    // A log that cannot be opened reads as an empty string.
    std::ifstream in(dir_ / kLogName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string lastLogEntry() const {
    const std::string text = logText();
    // Each entry starts with a newline, so the last one follows the final newline. Of an entry
    // whose own text holds newlines, only the last line is returned.
    const size_t newline = text.rfind('\n');
    return newline == std::string::npos ? "" : text.substr(newline + 1);
  }

  // A recording in the working directory; returns its path.
  std::string record(const std::string& name, const std::vector<int16_t>& samples) {
    std::string path = (dir_ / name).string();
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(writeRecording(path, samples)) << path;
    return path;
  }
  std::string record(const std::string& name, const ToneSpec& spec) { return record(name, generateTone(spec)); }

  // Raw bytes of a value of Services\<service>\Parameters (empty when missing).
  std::vector<uint8_t> parameter(const std::string& service, const char* valueName) const {
    kl::reg::Key key;
    kl::reg::Value value;
    if (services_.open(service + "\\Parameters", false, key) != kl::reg::Status::Ok ||
        key.query(valueName, value) != kl::reg::Status::Ok)
      return {};
    return value.data;
  }
  void setParameter(const std::string& service, const char* valueName, const void* data, size_t size,
                    uint32_t type = kl::reg::kBinary) {
    kl::reg::Key key;
    ASSERT_EQ(services_.create(service + "\\Parameters", key), kl::reg::Status::Ok);
    ASSERT_EQ(key.set(valueName, type, data, size), kl::reg::Status::Ok);
  }

  // The types come from the public header, so a changed signature there reaches the tests without
  // an edit here.
  decltype(&::Profile) profile = nullptr;
  decltype(&::gettoneForPCI) gettoneForPCI = nullptr;
  decltype(&::gettoneForISA) gettoneForISA = nullptr;
  decltype(&::SetRegistryPath) setRegistryPath = nullptr;
  decltype(&::writeIntoRegistryForPCI) writeIntoRegistryForPCI = nullptr;
  decltype(&::writeIntoRegistryForISA) writeIntoRegistryForISA = nullptr;

  std::filesystem::path dir_;
  kl::reg::Key services_;

 private:
  template <typename Proc>
  void resolve(Proc& proc, const char* name) {
    proc = reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    // A failure returns from this function alone; load goes on to the next name, so every missing
    // export is reported.
    ASSERT_NE(proc, nullptr) << name;
  }

  HMODULE module_ = nullptr;
  std::filesystem::path previousDir_;
};

}  // namespace zranalyzer::test
