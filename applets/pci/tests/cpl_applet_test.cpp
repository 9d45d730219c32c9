// ZrDspCpl.cpl loaded as the Control Panel loads it, and driven through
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

// Loads the applet library, finds CPlApplet by name and sends it the messages in order, expecting
// 1 for each. CPL_DBLCLK opens the main dialog, whose title the ScriptedUi script records, and the
// unknown message 9 is answered with 1 as well but also raises a message box. The two inquire
// messages fill structures that are checked after the sequence, while the library is still loaded.
class PciApplet : public kl::applet::test::ServicesKey {};

TEST_F(PciApplet, AnswersEveryMessageWithOne) {
  HMODULE module = LoadLibraryA("ZrDspCpl.cpl");
  ASSERT_NE(module, nullptr);
  APPLET_PROC entry = AppletEntryPoint(GetProcAddress(module, "CPlApplet"));
  ASSERT_NE(entry, nullptr);
  ScriptedUi ui;
  QString caption;
  ui.script = [&](QDialog& d) { caption = d.windowTitle(); };
  CPLINFO info{-1, -1, -1, -1};
  NEWCPLINFO newInfo;
  // Filled with a nonzero pattern, so that the empty szHelpFile checked below must have been
  // written by the applet and is not just untouched memory.
  std::memset(&newInfo, 0x5A, sizeof newInfo);
  struct Step {
    UINT message;
    intptr_t param2;
  };
  const Step steps[] = {
      {CPL_INIT, 0},
      {CPL_GETCOUNT, 0},
      {CPL_NEWINQUIRE, reinterpret_cast<intptr_t>(&newInfo)},
      {CPL_INQUIRE, reinterpret_cast<intptr_t>(&info)},
      {CPL_SELECT, 0},
      {CPL_DBLCLK, 0},
      {9, 0},
      {CPL_STOP, 0},
      {CPL_EXIT, 0},
  };
  for (const Step& s : steps) EXPECT_EQ(entry(nullptr, s.message, 0, s.param2), 1) << s.message;
  EXPECT_EQ(caption, "Orvanta Control Panel");
  EXPECT_EQ(ui.messages, std::vector<std::string>{"Unknown uMsg in CPlApplet"});
  EXPECT_EQ(info.idIcon, 129);
  EXPECT_EQ(info.idName, 1);
  EXPECT_EQ(info.idInfo, 2);
  EXPECT_EQ(newInfo.dwSize, 244u);
  EXPECT_EQ(newInfo.hIcon, 144u);
  EXPECT_STREQ(newInfo.szName, "Orvanta");
  EXPECT_STREQ(newInfo.szInfo, "Orvanta DSP Voice Processing Board Device Driver Configuration");
  EXPECT_EQ(newInfo.szHelpFile[0], '\0');
  FreeLibrary(module);
}

}  // namespace
