// The PCI applet against the ZRPCI driver running on a simulated world of
// two boards: the device tree lists both, writes the defaults of the values
// their keys lack before any sheet opens, and a board's sheet shows its facts.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>

#include <fstream>
#include <string>

#include "kl/registry.h"
#include "kl/root.h"
#include "qt_environment.h"
#include "sim/world/world_file.h"
#include "tool_runner.h"
#include "ui/control_panel.h"
#include "win32/winbase.h"

namespace {

using kl::ui::testing::ScriptedUi;

// Starts the driver on a simulated world with two boards, removes the boards' Parameters keys and
// opens the applet, which has to write them again. One script serves both dialogs: in the device
// tree it selects board 1 and presses Properties, which opens the sheet and enters the script a
// second time. The window title tells the two apart. The sheet's texts are kept in locals and
// checked once the applet has returned.
constexpr const char* kBoardKeys = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI";

class DeviceTreeWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    // The world has to be complete before the install and the start. The temporary stream is
    // closed at the end of this statement, so the file is fully written by then.
    std::ofstream(kl::root::worldFile()) << kl::sim::world::defaultWorldText()
                                         << "\n[pci-board board1]\nbus = 0\nslot = 9\nirq = 11\ntype = A\n";
    ASSERT_EQ(kl::test::runInstall(), 0);
    const kl::test::ToolResult started = kl::test::runTool("klsc", {"start", "ZRPCI"});
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
    // The driver has read its values; the boards' keys lose them.
    kl::reg::Key services;
    ASSERT_EQ(kl::reg::Key::openPath(kBoardKeys, true, services), kl::reg::Status::Ok);
    for (const char* board : {"ZRPCI0", "ZRPCI1"}) services.removeTree(std::string(board) + "\\Parameters");
  }
  // GoogleTest calls this even when SetUp failed, so the driver may not be running; the result is
  // ignored.
  void TearDown() override { kl::test::runTool("klsc", {"stop", "ZRPCI"}); }

  // A value of another size counts as missing, so a partly written image does not pass.
  static bool hasGeneral(int board) {
    kl::reg::Key key;
    kl::reg::Value v;
    return kl::reg::Key::openPath(std::string(kBoardKeys) + "\\ZRPCI" + std::to_string(board) + "\\Parameters", false,
                                  key) == kl::reg::Status::Ok &&
           key.query("GENERAL_PARAMS", v) == kl::reg::Status::Ok && v.data.size() == 184;
  }
};

TEST_F(DeviceTreeWorld, ListsBothBoardsWritesTheirDefaultsAndShowsABoardsFacts) {
  HMODULE module = LoadLibraryA("ZrDspCpl.cpl");
  ASSERT_NE(module, nullptr);
  APPLET_PROC entry = AppletEntryPoint(GetProcAddress(module, "CPlApplet"));
  ASSERT_NE(entry, nullptr);

  ScriptedUi ui;
  QString serial, group, channels;
  bool sheetShown = false;
  ui.script = [&](QDialog& d) {
    if (d.windowTitle() == "Orvanta ZRPCI # 1 v2.2.0") {
      sheetShown = true;
      d.findChild<QTabBar*>()->setCurrentIndex(1);  // Board
      serial = d.findChild<QLabel*>("1114")->text();
      channels = d.findChild<QLabel*>("1112")->text();
      group = d.findChild<QWidget*>("1115")->property("title").toString();
      d.findChild<QPushButton*>(QString::number(IDCANCEL))->click();
      return;
    }
    auto* tree = d.findChild<QTreeWidget*>("1023");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* pci = tree->topLevelItem(0);
    ASSERT_EQ(pci->childCount(), 2);
    EXPECT_EQ(pci->child(0)->text(0), "ZRPCI0");
    EXPECT_EQ(pci->child(1)->text(0), "ZRPCI1");
    // Checked before Properties is pressed, so the values come from opening the tree and not from
    // the sheet.
    EXPECT_TRUE(hasGeneral(0));
    EXPECT_TRUE(hasGeneral(1));
    tree->setCurrentItem(pci->child(1));
    // Returns only after the nested script call has cancelled the sheet; the next click then
    // closes the tree.
    d.findChild<QPushButton*>("1106")->click();
    d.findChild<QPushButton*>("1")->click();
  };
  EXPECT_EQ(entry(nullptr, CPL_DBLCLK, 0, 0), 1);
  FreeLibrary(module);

  EXPECT_TRUE(sheetShown);
  EXPECT_EQ(group, "Information For Board 1");
  EXPECT_EQ(channels, "8");
  // Eight bytes with two digits each.
  EXPECT_EQ(serial.size(), 16) << serial.toStdString();
  EXPECT_EQ(serial, serial.toLower());
  EXPECT_TRUE(ui.messages.empty()) << ui.messages.front();
}

}  // namespace
