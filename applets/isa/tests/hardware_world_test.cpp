// The ISA applet against the KLDSP driver running on a simulated world of
// one board of every board type code the driver's start-up knows: the
// Hardware page names each board's type.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>

#include <fstream>
#include <string>
#include <vector>

#include "kl/root.h"
#include "qt_environment.h"
#include "tool_runner.h"
#include "ui/control_panel.h"
#include "ui/spin_button.h"
#include "win32/winbase.h"

namespace {

using kl::ui::testing::ScriptedUi;

// A board type code as the world file gives it, with the text the Hardware page must show for it.
struct Board {
  unsigned type;
  const char* model;
};
// Ports the Hardware page offers, one board on each.
constexpr unsigned kPorts[] = {0x200, 0x280, 0x300, 0x380, 0x600, 0x680, 0x700, 0x780, 0xA00, 0xA80, 0xB00};
// Entry b sits on port kPorts[b]. The order matters, because the test compares the names slot by
// slot in this order.
constexpr Board kBoards[] = {
    {32, "ISA 2 Line"},     {33, "ISA 4 Line"},    {34, "ISA 8 Line"},      {35, "ISA 12 Line"},
    {36, "ISA 16 Line"},    {37, "ISA 8 Station"}, {38, "ISA 16 Resource"}, {39, "ISA 16 Station"},
    {41, "ISA 12 Station"}, {69, "ISA 4 Station"}, {72, "ISA 16 PT"},
};
// SetUp reads both tables with one index, so a board added to one needs an entry in the other.
static_assert(std::size(kPorts) == std::size(kBoards));

// Builds the world before the driver starts: the file comes first, then the install, then the
// start of the service, each step needing the one before it.
class HardwareWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream world(kl::root::worldFile());
    // Ports are written in decimal, the stream's default, so 0x200 appears as port = 512.
    for (size_t b = 0; b < std::size(kBoards); ++b)
      world << "[isa-board b" << b << "]\nport = " << kPorts[b] << "\nchannels = 2\ntype = " << kBoards[b].type << "\n";
    // Closing flushes the file, so the tools run next find it complete.
    world.close();
    ASSERT_EQ(kl::test::runInstall(), 0);
    const kl::test::ToolResult started = kl::test::runTool("klsc", {"start", "KLDSP"});
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
  }
  void TearDown() override { kl::test::runTool("klsc", {"stop", "KLDSP"}); }
};

TEST_F(HardwareWorld, TheHardwarePageNamesEveryBoardType) {
  HMODULE module = LoadLibraryA("KlDspCpl.cpl");
  ASSERT_NE(module, nullptr);
  APPLET_PROC entry = AppletEntryPoint(GetProcAddress(module, "CPlApplet"));
  ASSERT_NE(entry, nullptr);

  ScriptedUi ui;
  std::vector<std::string> shown;
  ui.script = [&](QDialog& d) {
    d.findChild<QTabBar*>()->setCurrentIndex(1);  // Hardware
    CSpinButtonCtrl* board = CSpinButtonCtrl::Find(&d, 1013);
    ASSERT_NE(board, nullptr);
    // Reads the type of the slot shown, then steps up. Slot 0 is shown first, so the names are
    // gathered in the order of the table.
    for (size_t b = 0; b < std::size(kBoards); ++b) {
      shown.push_back(d.findChild<QLineEdit*>("1119")->text().toStdString());
      board->UpButton()->click();
    }
    d.findChild<QPushButton*>(QString::number(IDCANCEL))->click();
  };
  // The call returns after the sheet has closed, so the script has run by then and shown is
  // filled. The module is freed only after that.
  EXPECT_EQ(entry(nullptr, CPL_DBLCLK, 0, 0), 1);
  FreeLibrary(module);

  std::vector<std::string> models;
  for (const Board& b : kBoards) models.push_back(b.model);
  EXPECT_EQ(shown, models);
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(ui.messages.empty()) << ui.messages.front();
}

}  // namespace
