// The ISA applet as cpllaunch opens it, its messages on the screen.
#include "applet_messages.h"
#include "launch_applet.h"
#include "tool_runner.h"
#include "ui/control_panel.h"
#include "win32/winbase.h"

namespace {

using namespace applet_testing;

// cpllaunch: the ISA applet's sheet, a gain out of its range.
TEST(AppletMessageBoxes, TheIsaAppletFromTheLauncherShowsItsRefusals) {
  ASSERT_EQ(QApplication::instance(), nullptr) << "the applet makes the application object";
  ASSERT_EQ(kl::test::runInstall(), 0);
  ScriptedUi ui;
  std::vector<ShownMessageBox> shown;
  ui.script = [&](QDialog& sheet) {
    shown = ApplyOutOfRange(sheet, 3, "1032", "13");  // General
    EXPECT_TRUE(sheet.isVisible()) << "the page stays open";
  };
  kl::applet::launcher::launchIsaApplet();
  ExpectShown(shown, "Please enter an integer between -38 and 12.");
  EXPECT_TRUE(ui.messages.empty()) << "nothing went past the screen: " << ui.messages.front();
  EXPECT_EQ(QApplication::instance(), nullptr) << "and gone with the run";
}

// Without a display nothing can be shown: the launcher says so on standard
// error and ends, never waiting for an answer.
TEST(AppletMessageBoxes, WithoutADisplayTheLauncherSaysSoOnStandardError) {
  ASSERT_EQ(kl::test::runInstall(), 0);
  const kl::test::ToolResult r = kl::test::runTool(
      "/usr/bin/env",
      {"-u", "QT_QPA_PLATFORM", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", kl::test::toolPath("cpllaunch")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("There is no display to show KlDspCpl.cpl on: set DISPLAY."), std::string::npos) << r.err;
}

}  // namespace
