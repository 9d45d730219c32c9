// The PCI applet as klcontrol opens it, its messages on the screen.
#include <QTreeWidget>

#include "applet_messages.h"
#include "tool_runner.h"
#include "ui/control_panel.h"
#include "win32/winbase.h"

namespace {

using namespace applet_testing;

// klcontrol: the PCI applet's device tree, a board's sheet, a tone frequency
// out of its range.
TEST(AppletMessageBoxes, ThePciAppletFromTheControlPanelShowsItsRefusals) {
  ASSERT_EQ(kl::test::runInstall(), 0);
  const kl::test::ToolResult started = kl::test::runTool("klsc", {"start", "ZRPCI"});
  ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
  HMODULE module = LoadLibraryA("ZrDspCpl.cpl");
  ASSERT_NE(module, nullptr);
  APPLET_PROC entry = AppletEntryPoint(GetProcAddress(module, kAppletEntryPoint));
  ASSERT_NE(entry, nullptr);
  ScriptedUi ui;
  std::vector<ShownMessageBox> shown;
  ui.script = [&](QDialog& d) {
    if (auto* tree = d.findChild<QTreeWidget*>("1023")) {
      ASSERT_GT(tree->topLevelItem(0)->childCount(), 0);
      tree->setCurrentItem(tree->topLevelItem(0)->child(0));
      d.findChild<QPushButton*>("1106")->click();  // Properties: the board's sheet
      return;
    }
    shown = ApplyOutOfRange(d, 3, "1085", "3001");  // Tone
  };
  ASSERT_EQ(entry(nullptr, CPL_INIT, 0, 0), 1);
  EXPECT_EQ(entry(nullptr, CPL_DBLCLK, 0, 0), 1);
  entry(nullptr, CPL_STOP, 0, 0);
  entry(nullptr, CPL_EXIT, 0, 0);
  FreeLibrary(module);
  kl::test::runTool("klsc", {"stop", "ZRPCI"});
  ExpectShown(shown, "Please enter an integer between 0 and 3000.");
  EXPECT_TRUE(ui.messages.empty()) << "nothing went past the screen: " << ui.messages.front();
}

}  // namespace
