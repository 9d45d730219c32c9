// KlDspCpl.cpl loaded as the Control Panel loads it, and driven through
// CPlApplet with the Control Panel's message sequence.
#include <gtest/gtest.h>

#include <QDialog>

#include <cstring>
#include <string>
#include <vector>

#include "qt_environment.h"
#include "services_fixture.h"
#include "ui/control_panel.h"
#include "win32/winbase.h"

namespace {

using kl::ui::testing::ScriptedUi;

// Loads the applet afresh for each test and looks up its entry point by name, so the calls go
// through the exported function.
class IsaApplet : public kl::applet::test::ServicesKey {
 protected:
  void SetUp() override {
    ServicesKey::SetUp();
    module_ = LoadLibraryA("KlDspCpl.cpl");
    ASSERT_NE(module_, nullptr);
    entry_ = AppletEntryPoint(GetProcAddress(module_, "CPlApplet"));
    ASSERT_NE(entry_, nullptr);
  }
  // Runs after a failed SetUp too, when module_ can still be null.
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
  APPLET_PROC entry_ = nullptr;
};

TEST_F(IsaApplet, AnswersTheControlPanelsMessages) {
  ScriptedUi ui;
  QString caption;
  int sheets = 0;
  ui.script = [&](QDialog& d) {
    ++sheets;
    caption = d.windowTitle();
  };
  CPLINFO info{-1, -1, -1, -1};
  NEWCPLINFO newInfo;
  // The fill pattern exposes any field the applet leaves alone: the zeros expected in dwFlags and
  // szHelpFile must have been written by it.
  std::memset(&newInfo, 0x5A, sizeof newInfo);
  struct Step {
    UINT message;
    intptr_t param2;
    LONG result;
  };
  const Step steps[] = {
      {CPL_INIT, 0, 1},
      {CPL_GETCOUNT, 0, 1},
      {CPL_NEWINQUIRE, reinterpret_cast<intptr_t>(&newInfo), 1},
      {CPL_INQUIRE, reinterpret_cast<intptr_t>(&info), 1},
      {CPL_SELECT, 0, 0},
      {CPL_DBLCLK, 0, 1},
      {9, 0, 0},
      {CPL_STOP, 0, 1},
      {CPL_EXIT, 0, 1},
  };
  for (const Step& s : steps) EXPECT_EQ(entry_(nullptr, s.message, 0, s.param2), s.result) << s.message;

  // One sheet for the whole sequence: the double-click opens it, and CPL_SELECT must answer 0
  // without opening another.
  EXPECT_EQ(sheets, 1);
  EXPECT_EQ(caption, "Orvanta Control Panel");
  EXPECT_EQ(ui.messages, std::vector<std::string>{"Unknown uMsg in CPlApplet"});
  EXPECT_EQ(info.idIcon, 129);
  EXPECT_EQ(info.idName, 1);
  EXPECT_EQ(info.idInfo, 2);
  EXPECT_EQ(info.lData, 0);
  // Five 4-byte fields and texts of 32, 64 and 128 bytes: 20 + 224 = 244.
  EXPECT_EQ(newInfo.dwSize, 244u);
  EXPECT_EQ(newInfo.dwFlags, 0u);
  EXPECT_EQ(newInfo.dwHelpContext, 0u);
  EXPECT_EQ(newInfo.lData, 0u);
  EXPECT_EQ(newInfo.hIcon, 129u);
  EXPECT_STREQ(newInfo.szName, "Orvix DSP");
  EXPECT_STREQ(newInfo.szInfo, "Orvanta DSP Voice Processing Board Device Driver Configuration");
  // Compares all 128 bytes, since a string compare would stop at the first null.
  EXPECT_EQ(std::string(newInfo.szHelpFile, sizeof newInfo.szHelpFile), std::string(128, '\0'));
}

}  // namespace
