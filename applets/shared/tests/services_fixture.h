// A test's services key: emptied before each test, so that every test starts
// with no services, no board keys and no event-log sources.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kl/registry.h"
#include "tool_runner.h"

namespace kl::applet::test {

inline constexpr const char* kServicesKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services";

class ServicesKey : public ::testing::Test {
 protected:
  void SetUp() override {
    kl::reg::Key control;
    ASSERT_EQ(kl::reg::Key::createPath("HKLM\\SYSTEM\\CurrentControlSet", control), kl::reg::Status::Ok);
    control.removeTree("Services");
    ASSERT_EQ(kl::reg::Key::createPath(kServicesKey, services_), kl::reg::Status::Ok);
    createKey("EventLog\\System");  // as the platform has it
  }

  // Creates Services\<path> (and the keys on its way).
  void createKey(const std::string& path) {
    kl::reg::Key key;
    ASSERT_EQ(services_.create(path, key), kl::reg::Status::Ok) << path;
  }

  // The key exported as REGEDIT4 text by klreg, continued lines joined; ""
  // when it is missing.
  static std::string exported(const std::string& path) {
    kl::test::ToolResult r = kl::test::runTool("klreg", {"export", std::string(kServicesKey) + "\\" + path});
    if (r.exitCode != 0) return "";
    std::string joined;
    for (size_t i = 0; i < r.out.size(); ++i) {
      if (r.out.compare(i, 4, "\\\n  ") == 0) {
        i += 3;
        continue;
      }
      joined += r.out[i];
    }
    return joined;
  }

  kl::reg::Key services_;
};

}  // namespace kl::applet::test
