// The launcher: the ISA applet opened by its file name, and a quiet exit
// when the applet cannot be found.
#include <gtest/gtest.h>

#include <QDialog>
#include <QTabWidget>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kl/registry.h"
#include "kl/root.h"
#include "launch_applet.h"
#include "qt_environment.h"
#include "tool_runner.h"

namespace {

TEST(Launcher, OpensTheIsaAppletsSheet) {
  kl::ui::testing::ScriptedUi ui;
  QString caption;
  ui.script = [&](QDialog& sheet) { caption = sheet.windowTitle(); };
  kl::applet::launcher::launchIsaApplet();
  EXPECT_EQ(caption, "Orvanta Control Panel");
  // The sheet created the driver's service and wrote its values.
  kl::reg::Key key;
  EXPECT_EQ(kl::reg::Key::openPath("HKLM\\SYSTEM\\CurrentControlSet\\Services\\KLDSP\\Parameters", false, key),
            kl::reg::Status::Ok);
  kl::reg::Value hardware;
  EXPECT_EQ(key.query("HARDW_PARAMS", hardware), kl::reg::Status::Ok);
  EXPECT_EQ(hardware.data.size(), 62u);
}

// Started where the applet is not on the library search path: exit 0 at
// once, nothing shown.
TEST(Launcher, WithoutTheAppletFileItExitsWithZero) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(kl::root::dir()) / "alone";
  fs::create_directories(dir / "bin");
  fs::copy_file(kl::test::toolPath("cpllaunch"), dir / "bin" / "cpllaunch", fs::copy_options::overwrite_existing);
  const kl::test::ToolResult r = kl::test::runTool((dir / "bin" / "cpllaunch").string(), {"ignored", "--args"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

}  // namespace
