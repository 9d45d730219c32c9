// The error-log page of both applets in a property sheet, offscreen: what it
// shows of the registry values and what Apply and OK write back.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <string>

#include "applets/error_log_page.h"
#include "applets/error_log_settings.h"
#include "applets/service_registry.h"
#include "kl/registry.h"
#include "qt_environment.h"

namespace kl::applet::test {
namespace {

using kl::ui::testing::ScriptedUi;

// What differs between the two applets' pages: service key, caption and control ids. One test body
// can then check both.
struct Family {
  AppletFamily family;
  const char* service;
  const char* caption;
  unsigned errors, fatalErrors, inputInfo, eventLogFileName, errorLogFileName;
};

const Family kFamilies[] = {
    {AppletFamily::Pci, "ZRPCI", "Error Log Settings", 1171, 1006, 1172, 1173, 1174},
    {AppletFamily::Isa, "KLDSP", "Error Settings", 1112, 1111, 1113, 1114, 1115},
};

class ErrorLogPage : public ::testing::Test {
 protected:
  void SetUp() override {
    kl::reg::Key control;
    ASSERT_EQ(kl::reg::Key::createPath("HKLM\\SYSTEM\\CurrentControlSet", control), kl::reg::Status::Ok);
    // Each test starts without service keys, so values from an earlier test cannot leak in and a
    // test that needs a service creates it.
    control.removeTree("Services");
  }
  static void createService(const char* name) {
    kl::reg::Key key;
    ASSERT_EQ(kl::reg::Key::createPath(std::string("HKLM\\SYSTEM\\CurrentControlSet\\Services\\") + name, key),
              kl::reg::Status::Ok);
  }
  static void setDword(const char* service, const char* name, DWORD value) {
    // Writing does not create the service key, so createService has to come first.
    ASSERT_EQ(writeServiceDword(service, name, &value, sizeof value), 1);
  }
  static DWORD dword(const char* service, const char* name) {
    // A failed read leaves this marker in place, so a missing value is not mistaken for a stored
    // 0.
    DWORD value = 0xDEAD;
    readServiceValue(service, name, &value, sizeof value);
    return value;
  }
  static std::string text(const char* service, const char* name) {
    DWORD type = 0;
    std::string value;
    readServiceString(service, name, &type, &value);
    return value;
  }
  // Controls carry their decimal id as object name, which is how the sheet's own buttons are
  // found.
  static QPushButton* button(QDialog& sheet, unsigned id) { return sheet.findChild<QPushButton*>(QString::number(id)); }
};

TEST_F(ErrorLogPage, ShowsTheValuesAndWritesThemBack) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.service);
    createService(f.service);
    // 2 is neither of the two values the page writes, so it shows how other numbers are treated.
    // EventLogInformation is left out on purpose to cover a missing value.
    setDword(f.service, "EventLogError", 2);
    setDword(f.service, "EventLogFatalError", 1);
    ASSERT_EQ(writeServiceString(f.service, "EventLogFileName", "params.log"), 1);

    ScriptedUi ui;
    CErrorLogPage page(f.family);
    CPropertySheet sheet("Orvanta Control Panel");
    sheet.AddPage(&page);
    // The script does the user's part while DoModal runs, so it has to be set before that call.
    ui.script = [&](QDialog& d) {
      EXPECT_EQ(page.GetCaption(), f.caption);
      EXPECT_FALSE(page.IsDlgButtonChecked(f.errors)) << "only 1 checks a box";
      EXPECT_TRUE(page.IsDlgButtonChecked(f.fatalErrors));
      EXPECT_FALSE(page.IsDlgButtonChecked(f.inputInfo)) << "a missing value leaves it unchecked";
      EXPECT_EQ(page.GetDlgItemText(f.eventLogFileName), "params.log");
      EXPECT_EQ(page.GetDlgItemText(f.errorLogFileName), "");
      // Control 1116 with the note is checked for the ISA page alone.
      if (f.family == AppletFamily::Isa) {
        EXPECT_TRUE(page.GetDlgItemText(1116).startsWith("NOTE: Log files and back-up log files"));
      }
      // Showing the stored values must not count as a change; the click below is the first one.
      EXPECT_FALSE(button(d, ID_APPLY_NOW)->isEnabled());
      page.Item<QCheckBox>(f.inputInfo)->click();
      EXPECT_TRUE(button(d, ID_APPLY_NOW)->isEnabled());
      button(d, ID_APPLY_NOW)->click();
      EXPECT_EQ(dword(f.service, "EventLogInformation"), 1u);
      // Apply saves the whole page, so the error value is rewritten although its box was not
      // touched.
      EXPECT_EQ(dword(f.service, "EventLogError"), 0u) << "the unchecked 2 is saved as 0";

      // These changes come after Apply, so they reach the registry only if OK saves as well.
      page.Item<QLineEdit>(f.errorLogFileName)->setText("errors.log");
      page.Item<QCheckBox>(f.fatalErrors)->click();
      button(d, IDOK)->click();
    };
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_TRUE(ui.messages.empty());
    const ErrorLogSettings saved = loadErrorLogSettings(f.service);
    EXPECT_EQ(saved.errors, 0);
    // It was stored as 1 and its box was clicked once, so OK has to write 0.
    EXPECT_EQ(saved.fatalErrors, 0);
    EXPECT_EQ(saved.inputInfo, 1);
    EXPECT_EQ(saved.errorLogFileName, "errors.log");
    EXPECT_EQ(saved.eventLogFileName, "params.log");
    // Reads the value by its registry name, since a wrong name shared by saving and loading would
    // go unnoticed above.
    EXPECT_EQ(text(f.service, "ErrorLogFileName"), "errors.log");
  }
}

// A service key that cannot be written: the failure is shown and the sheet
// stays open with the page modified.
TEST_F(ErrorLogPage, AWriteThatFailsKeepsTheSheetOpen) {
  // No service key is created here, and SetUp removed earlier ones, so the save has nothing to
  // open.
  ScriptedUi ui;
  CErrorLogPage page(AppletFamily::Isa);
  CPropertySheet sheet("Orvanta Control Panel");
  sheet.AddPage(&page);
  ui.script = [&](QDialog& d) {
    // Without a change the page would not be modified, and the checks after OK depend on that
    // state.
    page.Item<QCheckBox>(1112)->click();
    button(d, IDOK)->click();
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(page.IsModified());
    EXPECT_TRUE(button(d, ID_APPLY_NOW)->isEnabled());
    // The sheet is still open after the failed OK, so the script has to cancel it for DoModal to
    // return.
    button(d, IDCANCEL)->click();
  };
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  // Comparing the whole list also proves that the failure is reported once.
  EXPECT_EQ(ui.messages, std::vector<std::string>{"The error log settings could not be written to the registry."});
  // The failed save must not have created the key on its way.
  EXPECT_EQ(serviceKeyExists("KLDSP"), 0);
}

}  // namespace
}  // namespace kl::applet::test
