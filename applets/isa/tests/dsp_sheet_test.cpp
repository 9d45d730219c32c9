// The ISA applet's property sheet driven offscreen through its widgets:
// what opening it writes, what each page's Apply writes (and only that),
// validation that keeps a page open, the two record spins, the board
// slots' flags, and a sheet that cannot load its values.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleFactory>
#include <QTabBar>
#include <QToolButton>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "elided_texts.h"
#include "kl/root.h"
#include "kldspcpl/dsp_property_sheet.h"
#include "qt_environment.h"
#include "services_fixture.h"
#include "ui/spin_button.h"
#include "win32/winsvc.h"

namespace kl::applet::isa::test {
namespace {

using kl::ui::testing::ScriptedUi;

// The values are tab positions, passed straight to QTabBar by activate(), so they must follow the
// order of the sheet's tabs, from kSoftware at 0 to kErrors at 10.
enum Tab { kSoftware, kHardware, kPattern, kGeneral, kRing, kDtmf, kLoop, kActivity, kCpm, kUserTone, kErrors };

// Gives the tests two ways in: value(), setRaw() and image() work on the driver's registry values
// directly, while run() and the static helpers work the sheet through its widgets. A typical test
// prepares the values, runs a script that ends the sheet with OK or Cancel, then reads the values
// back.
class DspSheet : public kl::applet::test::ServicesKey {
 protected:
  // A missing key or name gives an empty Value rather than a failure, so tests can check for
  // absence with data.empty().
  kl::reg::Value value(const char* name) {
    kl::reg::Key key;
    kl::reg::Value v;
    if (services_.open("KLDSP\\Parameters", false, key) == kl::reg::Status::Ok) key.query(name, v);
    return v;
  }
  // The value need not exist yet, as create() makes the key when it is missing. A failed ASSERT
  // here leaves only this helper; the calling test goes on.
  void setRaw(const char* name, const void* data, size_t size) {
    kl::reg::Key key;
    ASSERT_EQ(services_.create("KLDSP\\Parameters", key), kl::reg::Status::Ok);
    ASSERT_EQ(key.set(name, kl::reg::kBinary, data, size), kl::reg::Status::Ok);
  }
  // Copies the smaller of the two sizes: a short value leaves the rest of the image zero, and a
  // long one is cut. T must be a plain structure that can be filled byte by byte.
  template <typename T>
  T image(const char* name) {
    T out{};
    const kl::reg::Value v = value(name);
    std::memcpy(&out, v.data.data(), std::min(v.data.size(), sizeof out));
    return out;
  }
  // Runs the sheet once, cancelled, so that every value holds its defaults.
  void writeDefaults() {
    ScriptedUi ui;
    CDSPPropertySheet sheet("Orvanta Control Panel");
    ASSERT_EQ(sheet.DoModal(), IDCANCEL);
  }
  // Runs the sheet with the script; the messages shown.
  std::vector<std::string> run(const std::function<void(CDSPPropertySheet&, QDialog&)>& script, int* result = nullptr) {
    ScriptedUi ui;
    CDSPPropertySheet sheet("Orvanta Control Panel");
    // The script gets both objects because tabs and sheet buttons are found on the dialog, while a
    // page's controls are reached through the sheet's active page.
    ui.script = [&](QDialog& d) { script(sheet, d); };
    const int r = sheet.DoModal();
    if (result) *result = r;
    return ui.messages;
  }
  static void activate(QDialog& d, int tab) { d.findChild<QTabBar*>()->setCurrentIndex(tab); }
  static QPushButton* button(QDialog& d, unsigned id) { return d.findChild<QPushButton*>(QString::number(id)); }
  // Acts as a user typing. QLineEdit emits textEdited for user edits only, not for setText, so the
  // signal is sent by hand for the handlers that listen to it. The page that holds the control
  // must be active.
  static void type(CPropertySheet& sheet, unsigned id, const QString& text) {
    auto* edit = sheet.GetActivePage()->Item<QLineEdit>(id);
    ASSERT_NE(edit, nullptr) << id;
    edit->setText(text);
    Q_EMIT edit->textEdited(text);
  }
  // Looks on the active page's window, so the tab must be activated before the spin is fetched.
  static CSpinButtonCtrl* spin(CPropertySheet& sheet, unsigned id) {
    return CSpinButtonCtrl::Find(sheet.GetActivePage()->GetSafeHwnd(), id);
  }
};

// Cancel must not undo what opening does: the service and the five values listed below are there
// although nothing was applied. MISC_PARAMS stays absent, because none of the pages that load it
// was opened.
TEST_F(DspSheet, OpeningCreatesTheServiceAndWritesTheMissingValues) {
  int result = 0;
  const auto messages = run([](CDSPPropertySheet&, QDialog& d) { button(d, IDCANCEL)->click(); }, &result);
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_TRUE(messages.empty());
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(manager, "KLDSP", SERVICE_ALL_ACCESS);
  EXPECT_NE(service, nullptr);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  for (const char* name :
       {"DOWNLOADFILE_PARAMS", "ADDITIONALFILE_PARAMS", "HARDW_PARAMS", "PATTERN_PARAMS", "GENERAL_PARAMS"})
    EXPECT_FALSE(value(name).data.empty()) << name;
  EXPECT_TRUE(value("MISC_PARAMS").data.empty()) << "loaded by the pages that show it";
}

TEST_F(DspSheet, WithoutItsKeyAndServiceTheSheetReportsTheRegistryInvalid) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // Holding the lock makes the sheet's attempt to create the service fail. It is released only
  // after run() has returned, so it covers the whole opening.
  SC_LOCK lock = LockServiceDatabase(manager);  // as another program holding it
  int result = 0;
  bool shown = false;
  const auto messages = run([&](CDSPPropertySheet&, QDialog&) { shown = true; }, &result);
  UnlockServiceDatabase(lock);
  CloseServiceHandle(manager);
  // The script sets shown, so false means that the dialog never came up and the sheet ended before
  // showing a page.
  EXPECT_FALSE(shown);
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "Service Creation Failed ..",
                "The registry database for the KL DSP device driver is invalid.\nThis program cannot continue."}));
}

// Apply writes the values of the pages that were opened, nothing else.
TEST_F(DspSheet, ApplyWritesOnlyTheOpenedPagesValues) {
  writeDefaults();
  // 44 bytes of 0x11 are a marker unlike real settings: if the sheet rewrote MISC_PARAMS from
  // values of its own, the comparison at the end would show it.
  const std::vector<uint8_t> misc(44, 0x11), patterns = value("PATTERN_PARAMS").data;
  setRaw("MISC_PARAMS", misc.data(), misc.size());
  const auto messages = run([](CDSPPropertySheet& sheet, QDialog& d) {
    activate(d, kRing);
    type(sheet, 1034, "420");
    sheet.GetActivePage()->Item<QRadioButton>(1068)->click();  // Leading
    activate(d, kDtmf);
    type(sheet, 1042, "33");
    EXPECT_TRUE(button(d, ID_APPLY_NOW)->isEnabled());
    // OK saves without Apply being pressed first, and covers both the Ring page and the DTMF page,
    // though only the latter is active by now.
    button(d, IDOK)->click();
  });
  EXPECT_TRUE(messages.empty());
  const GeneralParams g = image<GeneralParams>("GENERAL_PARAMS");
  EXPECT_EQ(g[ring_on_time], 420);
  EXPECT_EQ(g[ring_trigger], 1);
  EXPECT_EQ(g[pulse_on], 33);
  EXPECT_EQ(g[dtmf_on_time], 100) << "the rest as it was";
  EXPECT_EQ(value("MISC_PARAMS").data, misc);
  EXPECT_EQ(value("PATTERN_PARAMS").data, patterns);
}

// Tries entries just past a limit, and two that must be accepted, -38 being the lowest volume
// allowed. Each case runs a sheet of its own, so a refused entry can't spill over into the next.
TEST_F(DspSheet, ValuesOutsideTheirRangesKeepThePageOpen) {
  writeDefaults();
  struct Case {
    int tab;
    unsigned id;
    const char* text;
    const char* message;  // nullptr: accepted
  };
  const Case cases[] = {
      {kGeneral, 1032, "13", "Please enter an integer between -38 and 12."},
      {kGeneral, 1029, "-39", "Please enter an integer between -38 and 12."},
      {kGeneral, 1032, "-38", nullptr},
      {kHardware, 1015, "17", "Please enter an integer between 0 and 16."},
      {kHardware, 1016, "0", "Please enter an integer between 1 and 256."},
      {kPattern, 1038, "101", "Please enter an integer between 0 and 100."},
      {kActivity, 1100, "60001", "Please enter an integer between 0 and 60000."},
      {kActivity, 1050, "65536", "Please enter an integer between 0 and 65535."},
      {kCpm, 1101, "8192", "Please enter an integer between 0 and 8191."},
      {kUserTone, 1101, "200", "Please enter an integer between 0 and 199."},
      {kUserTone, 1101, "150", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tab) + " " + std::to_string(c.id) + " " + c.text);
    bool open = false, modified = false;
    const auto messages = run([&](CDSPPropertySheet& sheet, QDialog& d) {
      activate(d, c.tab);
      type(sheet, c.id, c.text);
      button(d, ID_APPLY_NOW)->click();
      // Both states are read before Cancel closes the sheet. A refused Apply must leave the page
      // open and still marked as modified; an accepted one leaves it open with the mark cleared.
      open = d.isVisible();
      modified = sheet.GetActivePage()->IsModified();
      button(d, IDCANCEL)->click();
    });
    EXPECT_TRUE(open);
    if (c.message) {
      ASSERT_FALSE(messages.empty());
      // Only the first message is compared, so a refused entry may be followed by others.
      EXPECT_EQ(messages.front(), c.message);
      EXPECT_TRUE(modified);
    } else {
      EXPECT_TRUE(messages.empty());
      EXPECT_FALSE(modified);
    }
  }
  // The accepted entries were saved by Apply, so the Cancel that ended their sheets and the
  // refused cases that came later have not changed them.
  EXPECT_EQ(image<UserTones>("USRTONE_PARAMS").tone[0].word[1], 150);
  EXPECT_EQ(image<GeneralParams>("GENERAL_PARAMS")[volume], -38);
}

// The index spin stores the shown record before each step and wraps at
// both ends; a frequency held in Hz is kept.
TEST_F(DspSheet, PatternSpinStoresBeforeSteppingAndWraps) {
  writeDefaults();
  PATTERN_PARAMS patterns = image<PATTERN_PARAMS>("PATTERN_PARAMS");
  patterns.tones[14].freq1 = 425;  // Hz, as the tone analysis library writes it
  setRaw("PATTERN_PARAMS", &patterns, sizeof patterns);
  run([](CDSPPropertySheet& sheet, QDialog& d) {
    activate(d, kPattern);
    CSpinButtonCtrl* index = spin(sheet, 1027);
    CPropertyPage* page = sheet.GetActivePage();
    // The page opens on record 0, so one step down wraps to record 14, the last one.
    index->DownButton()->click();
    EXPECT_EQ(page->GetDlgItemText(1026), "14");
    EXPECT_EQ(page->GetDlgItemText(1029), "425 Hz");
    type(sheet, 1032, "777");
    page->Item<QComboBox>(1028)->setCurrentIndex(page->Item<QComboBox>(1028)->findText("busy_t2"));
    // Stepping up from 14 wraps to 0. The edits must go into record 14 before the controls are
    // refilled: 3000 below is record 0's own value, and 777 comes back on the next step down.
    index->UpButton()->click();
    EXPECT_EQ(page->GetDlgItemText(1026), "0");
    EXPECT_EQ(page->GetDlgItemText(1032), "3000");
    EXPECT_EQ(page->GetDlgItemText(1028), "dial_t1");
    index->DownButton()->click();
    EXPECT_EQ(page->GetDlgItemText(1032), "777");
    button(d, IDOK)->click();
  });
  const PATTERN_PARAMS saved = image<PATTERN_PARAMS>("PATTERN_PARAMS");
  // The edits belong to record 14 alone. Had they been stored after the index moved, 777 would
  // have landed in record 0, which must still hold 3000.
  EXPECT_EQ(saved.tones[14].cadence1Hi, 777);
  EXPECT_EQ(saved.tones[14].signalName, CPM_BUSY2);
  EXPECT_EQ(saved.tones[14].toneIndex, 14);
  EXPECT_EQ(saved.tones[14].freq1, 425);
  EXPECT_EQ(saved.tones[0].cadence1Hi, 3000);
}

TEST_F(DspSheet, HardwareSlotsConvertOlderFlagsAndKeepTheDriversWalkWhole) {
  writeDefaults();
  HardwareParams h = image<HardwareParams>("HARDW_PARAMS");
  // These four slots cover the forms a stored flag byte can come in. The expected result is 0x80
  // for slot 0, an unchanged byte for slots 1 and 2, and 0x20 for slot 3 once the script has
  // disabled it.
  h.setSlot(0, 0x02, 0x300);  // an older board form
  h.setSlot(1, 0x01, 0x280);  // a foreign bus device
  h.setSlot(2, 0x80, 0x380);  // enabled, MVIP slave
  h.setSlot(3, 0xA0, 0x600);  // enabled, not an MVIP slave
  setRaw("HARDW_PARAMS", &h, sizeof h);
  const auto messages = run([](CDSPPropertySheet& sheet, QDialog& d) {
    activate(d, kHardware);
    CPropertyPage* page = sheet.GetActivePage();
    CSpinButtonCtrl* board = spin(sheet, 1013);
    EXPECT_TRUE(page->IsDlgButtonChecked(1072));
    EXPECT_TRUE(page->IsDlgButtonChecked(1076)) << "shown as an MVIP slave";
    EXPECT_FALSE(page->IsDlgButtonChecked(1075));
    EXPECT_EQ(page->GetDlgItemText(1014), "0x300");
    // Goes to slot 1, whose controls are disabled; the spin must still pass through it, and its
    // flags 0x01 and port 0x280 must come back unchanged.
    board->UpButton()->click();
    EXPECT_FALSE(page->GetDlgItem(1072)->isEnabled()) << "a foreign device's slot is not edited";
    board->UpButton()->click();
    board->UpButton()->click();
    EXPECT_EQ(page->GetDlgItemText(1017), "3");
    page->Item<QCheckBox>(1072)->click();  // disabled, not an MVIP slave
    EXPECT_FALSE(page->GetDlgItem(1076)->isEnabled());
    // Four steps down from slot 3 go through 2, 1 and 0 to 15.
    board->DownButton()->click();
    board->DownButton()->click();
    board->DownButton()->click();
    board->DownButton()->click();
    EXPECT_EQ(page->GetDlgItemText(1017), "15") << "wraps from 0 to 15";
    page->Item<QCheckBox>(1072)->click();  // enabled without a port
    // A step stores the shown slot first. An enabled slot without a port can't be stored, so the
    // spin stays at 15 and the one message expected below appears; choosing a port then lets OK
    // succeed.
    board->UpButton()->click();
    EXPECT_EQ(page->GetDlgItemText(1017), "15") << "the slot could not be stored";
    auto* port = page->Item<QComboBox>(1014);
    port->setCurrentIndex(port->findText("0xF80"));
    page->Item<QCheckBox>(1075)->click();  // UAI mode
    button(d, IDOK)->click();
  });
  EXPECT_EQ(messages, std::vector<std::string>{"Unable to update data fields"});
  const HardwareParams saved = image<HardwareParams>("HARDW_PARAMS");
  // Slot 15 ends as 0xB0, that is 0x80 for enabled, 0x20 for not an MVIP slave, and 0x10 with UAI
  // mode chosen. Slots 4 to 14 are never shown by the script and are expected to hold 0x40.
  const uint8_t flags[16] = {0x80, 0x01, 0x80, 0x20, 0x40, 0x40, 0x40, 0x40,
                             0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0xB0};
  for (size_t s = 0; s < 16; ++s) EXPECT_EQ(saved.slotFlags(s), flags[s]) << s;
  EXPECT_EQ(saved.slotPort(1), 0x280);
  EXPECT_EQ(saved.slotPort(3), 0x600) << "a disabled slot keeps its port";
  EXPECT_EQ(saved.slotPort(15), 0xF80);
  // The Hardware page keeps a flag in MISC_PARAMS too, so applying it writes a second value
  // besides HARDW_PARAMS.
  EXPECT_EQ(image<MiscParams>("MISC_PARAMS").get(hardware_flag), 1);
}

TEST_F(DspSheet, UserToneDigitFollowsTheDigitEventAndDefaultsAreWrittenAtOnce) {
  writeDefaults();
  run([](CDSPPropertySheet& sheet, QDialog& d) {
    activate(d, kUserTone);
    CPropertyPage* page = sheet.GetActivePage();
    EXPECT_FALSE(page->GetDlgItem(1148)->isEnabled());
    page->Item<QRadioButton>(1142)->click();  // Digit
    EXPECT_TRUE(page->GetDlgItem(1148)->isEnabled());
    auto* digit = page->Item<QComboBox>(1148);
    digit->setCurrentIndex(digit->findText("#"));
    type(sheet, 1085, "1209");
    auto* index = page->Item<QComboBox>(1099);
    index->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which is sent for a user's choice only. The page's
    // handler stores record 0 and shows record 2 in answer to this signal.
    Q_EMIT index->activated(2);
    EXPECT_EQ(page->GetDlgItemText(1085), "0");
    EXPECT_FALSE(page->GetDlgItem(1148)->isEnabled());
    type(sheet, 1101, "42");
    // Writes the whole image, not just the shown record. That is why record 0's digit and
    // frequency, stored when the index changed, are found in the registry below despite the
    // Cancel.
    page->Item<QPushButton>(1098)->click();  // Use Defaults: record 17, written at once
    EXPECT_EQ(page->GetDlgItemText(1101), "0");
    button(d, IDCANCEL)->click();
  });
  const UserTones tones = image<UserTones>("USRTONE_PARAMS");
  EXPECT_EQ(tones.tone[0].eventType, kEventDigit);
  EXPECT_EQ(tones.tone[0].digit, '#');
  // Word 4 holds the first frequency, typed into control 1085 above; word 0 of record 2 is its
  // index, 15 + 2 = 17.
  EXPECT_EQ(tones.tone[0].word[4], 1209);
  EXPECT_EQ(tones.tone[2].word[0], 17);
  EXPECT_EQ(tones.tone[2].word[1], 0);
}

// The firmware path: a chosen file gets the ".out" extension when it has
// none; the edit takes no more than the driver can read whole.
TEST_F(DspSheet, SoftwarePageTakesTheChosenFirmwareAndRefusesOverlongPaths) {
  writeDefaults();
  // Stands in for the file dialog: it notes the directory and filter it was asked for and returns
  // a path without an extension, so the page has to add ".out".
  struct ChoosingUi : ScriptedUi {
    QString GetOpenFileName(QWidget*, const QString&, const QString& directory, const QString& filter) override {
      asked = directory + "|" + filter;
      return "/opt/kl/firmware/board";
    }
    QString asked;
  };
  ChoosingUi ui;
  CDSPPropertySheet sheet("Orvanta Control Panel");
  ui.script = [&](QDialog& d) {
    CPropertyPage* page = sheet.GetActivePage();
    page->Item<QPushButton>(1018)->click();
    EXPECT_EQ(page->GetDlgItemText(1017), "/opt/kl/firmware/board.out");
    // One character over the limit: QLineEdit cuts the text to its maximum length, leaving 255.
    // The proper path is typed again afterwards, so that OK saves that one.
    type(sheet, 1017, QString(256, 'x'));
    EXPECT_EQ(page->GetDlgItemText(1017).size(), 255);
    type(sheet, 1017, "/opt/kl/firmware/board.out");
    button(d, IDOK)->click();
  };
  EXPECT_EQ(sheet.DoModal(), IDOK);
  EXPECT_EQ(ui.asked,
            QString::fromStdString(kl::root::systemDir() + "\\Drivers\\Etc\\klload.out") + "|KL DSP Firmware (*.out)");
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(value("DOWNLOADFILE_PARAMS").data, kl::reg::stringValueBytes("/opt/kl/firmware/board.out"));
  EXPECT_EQ(value("DOWNLOADFILE_PARAMS").type, kl::reg::kSz);
}

// Every page shows its texts whole at the default font (no label without
// its field), and the sheet keeps one height from page to page.
TEST_F(DspSheet, EveryPageShowsItsTextsWholeAtOneHeight) {
  writeDefaults();
  std::vector<std::string> cut;
  std::vector<int> heights;
  run([&](CDSPPropertySheet&, QDialog& d) {
    auto* tabs = d.findChild<QTabBar*>();
    for (int tab = 0; tab < tabs->count(); ++tab) {
      activate(d, tab);
      // Measured after the tab is activated, so the texts checked are those of the page now
      // showing. Each finding gets its tab's caption in front, so that a failure names the page.
      for (const std::string& s : kl::ui::testing::ElidedTexts(d))
        cut.push_back(tabs->tabText(tab).toStdString() + ": " + s);
      heights.push_back(d.height());
    }
  });
  std::string all;
  for (const std::string& s : cut) all += "\n  " + s;
  EXPECT_TRUE(cut.empty()) << all;
  // Without this check an empty tab row would pass, as the loop below would have nothing to
  // compare.
  ASSERT_FALSE(heights.empty());
  for (int h : heights) EXPECT_EQ(h, heights[0]);
}

// A desktop style that cuts tab captions short and prefers no scroll
// buttons, as some desktops' styles do.
class ElidingTabsStyle : public QProxyStyle {
 public:
  // Builds on Fusion, which comes with Qt, so the result does not hang on the style of the desktop
  // running the test.
  ElidingTabsStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_TabBar_ElideMode) return Qt::ElideRight;
    if (hint == SH_TabBar_PreferNoArrows) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

// The sheet's eleven tabs at any width the user gives it, whatever the
// desktop's style: each tab shows its whole caption, and when the row does
// not fit, its scroll buttons say that there is more.
TEST_F(DspSheet, TheTabRowShowsWholeCaptionsOrSaysThereIsMore) {
  writeDefaults();
  ElidingTabsStyle eliding;  // outlives the sheet, which run() makes and ends
  struct Seen {
    int width = 0;
    std::vector<std::string> cut;
    bool fits = false, scrolls = false;
  };
  std::vector<Seen> seen;
  run([&](CDSPPropertySheet&, QDialog& d) {
    auto* tabs = d.findChild<QTabBar*>();
    // setStyle does not take ownership, so the style must live as long as the tab bar uses it.
    tabs->setStyle(&eliding);
    for (int width : {1, 682, 1000}) {  // 1: as narrow as the sheet goes
      d.resize(width, d.height());
      Seen s;
      // The width is read back after the resize, because the sheet does not go below its minimum:
      // asking for 1 gives the narrowest sheet.
      s.width = d.width();
      for (const std::string& c : kl::ui::testing::ElidedTexts(d))
        if (c.rfind("tab ", 0) == 0) s.cut.push_back(c);
      // The row fits when the right edge of its last tab lies within the bar.
      s.fits = tabs->tabRect(tabs->count() - 1).right() <= tabs->width();

      // QTabBar's scroll buttons are QToolButton children that exist even when hidden, so
      // visibility is what counts.
      for (auto* arrow : tabs->findChildren<QToolButton*>()) s.scrolls = s.scrolls || arrow->isVisible();
      seen.push_back(s);
    }
  });
  ASSERT_EQ(seen.size(), 3u);
  for (const Seen& s : seen) {
    SCOPED_TRACE(s.width);
    std::string all;
    for (const std::string& c : s.cut) all += "\n  " + c;
    EXPECT_TRUE(s.cut.empty()) << all;
    EXPECT_TRUE(s.fits || s.scrolls) << "the row neither fits nor scrolls";
  }
  // The sheet must really take 682. Were its minimum larger, this width would only repeat the
  // narrowest case.
  EXPECT_EQ(seen[1].width, 682);
}

}  // namespace
}  // namespace kl::applet::isa::test
