// The PCI applet's sheet and main dialog driven offscreen through their
// widgets: "Apply to all devices", the Tone page's records and ranges, the
// System page's board-wide writes, and the device tree without a driver.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "applets/driver_service.h"
#include "applets/page_lists.h"
#include "elided_texts.h"
#include "qt_environment.h"
#include "services_fixture.h"
#include "ui/spin_button.h"
#include "zrdspcpl/device_tree_dialog.h"
#include "zrdspcpl/pci_property_sheet.h"

namespace kl::applet::pci::test {
namespace {

using kl::ui::testing::ScriptedUi;

// Opens the property sheet and the device tree modally under a ScriptedUi, whose script works the
// widgets by control id. PciSheet writes default values for the chosen boards, run() opens a sheet
// and returns the message-box texts, and image() reads the registry back, so most checks compare
// what is stored after the dialog has closed. A dialog opened from the sheet enters the same
// script again. The Tab values are positions in the tab bar, so their order has to follow the
// sheet's pages.
enum Tab { kSystem, kBoard, kCpm, kTone, kParameters, kErrors };

class PciSheet : public kl::applet::test::ServicesKey {
 protected:
  void SetUp() override {
    ServicesKey::SetUp();
    ASSERT_EQ(createDriverService("ZRPCI", "Extended base", "%SystemRoot%\\System32\\zrpci.sys",
                                  "%SystemRoot%\\System32\\ZRPCILog.dll"),
              1);
  }
  // Board keys with every value at its defaults.
  void boards(std::initializer_list<int> numbers) {
    for (int b : numbers) {
      createKey("ZRPCI\\ZRPCI" + std::to_string(b));
      // Opening an empty key is what writes the defaults. A new store for each board keeps one
      // board's state out of the next.
      CBoardParameters store;
      ASSERT_EQ(store.open(b), 1);
    }
  }
  // Starts from zeros and copies at most sizeof(T) bytes: a shorter value leaves a zero tail, a
  // longer one is cut, and a missing key or value gives an all-zero image.
  template <typename T>
  T image(int board, const char* name) {
    kl::reg::Key key;
    kl::reg::Value v;
    T out{};
    if (services_.open("ZRPCI\\ZRPCI" + std::to_string(board) + "\\Parameters", false, key) == kl::reg::Status::Ok &&
        key.query(name, v) == kl::reg::Status::Ok)
      std::memcpy(&out, v.data.data(), std::min(v.data.size(), sizeof out));
    return out;
  }
  // DoModal returns once the dialog has closed, so the caller sees the registry as the sheet left
  // it. The script gets the same sheet even when the dialog passed in is a nested one.
  std::vector<std::string> run(int board, const std::function<void(CZRPCIPropertySheet&, QDialog&)>& script) {
    ScriptedUi ui;
    CZRPCIPropertySheet sheet(board);
    ui.script = [&](QDialog& d) { script(sheet, d); };
    sheet.DoModal();
    return ui.messages;
  }
  static void activate(QDialog& d, int tab) { d.findChild<QTabBar*>()->setCurrentIndex(tab); }
  // Widgets carry their control id, written in decimal, as object name.
  static QPushButton* button(QDialog& d, unsigned id) { return d.findChild<QPushButton*>(QString::number(id)); }
  // setText does not emit textEdited, which Qt keeps for edits by the user, so the signal is sent
  // by hand. Only the active page is searched; the tab has to be activated first.
  static void type(CPropertySheet& sheet, unsigned id, const QString& text) {
    auto* edit = sheet.GetActivePage()->Item<QLineEdit>(id);
    ASSERT_NE(edit, nullptr) << id;
    edit->setText(text);
    Q_EMIT edit->textEdited(text);
  }
};

TEST_F(PciSheet, ApplyToAllDevicesWritesTheCpmValuesToEveryBoardThatHasAKey) {
  // Board 2 is left out, so the write has to step over a gap to reach board 3.
  boards({0, 1, 3});
  MiscParams misc = image<MiscParams>(3, "MISC_PARAMS");
  // Differs from the 80 on the sheet's board, which shows below whether the whole misc image is
  // written or just the edited field.
  misc.set(voice_min_1, 11);
  kl::reg::Key key;
  services_.open("ZRPCI\\ZRPCI3\\Parameters", true, key);
  key.set("MISC_PARAMS", kl::reg::kBinary, &misc, sizeof misc);
  const HardwareParams hardware3 = image<HardwareParams>(3, "HARDW_PARAMS");

  const auto messages = run(1, [](CZRPCIPropertySheet& sheet, QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Orvanta ZRPCI # 1 v2.2.0");
    activate(d, kCpm);
    CPropertyPage* page = sheet.GetActivePage();
    auto* all = page->Item<QCheckBox>(1160);
    EXPECT_TRUE(all->isChecked());
    type(sheet, 1034, "12345");
    EXPECT_FALSE(all->isChecked()) << "an edit unchecks it";
    auto* busy = page->Item<QComboBox>(1063);
    busy->setCurrentIndex(busy->findText("Loop Reverse"));
    // setCurrentIndex does not emit activated, which Qt sends only for a choice made by the user.
    Q_EMIT busy->activated(busy->currentIndex());
    type(sheet, 1151, "900");
    // The sheet is left by Cancel and Apply is never pressed, so what the boards receive comes
    // from this click.
    all->click();
    button(d, IDCANCEL)->click();
  });
  EXPECT_TRUE(messages.empty()) << messages.front();
  for (int b : {0, 1, 3}) {
    SCOPED_TRACE(b);
    const GeneralParams g = image<GeneralParams>(b, "GENERAL_PARAMS");
    EXPECT_EQ(g[max_sil_time], 12345);
    EXPECT_EQ(g[moni_busy], 5642);
    EXPECT_EQ(image<MiscParams>(b, "MISC_PARAMS").get(silence_duration), 900);
    EXPECT_EQ(image<MiscParams>(b, "MISC_PARAMS").get(voice_min_1), 80) << "the whole image of the sheet's board";
  }
  const HardwareParams after3 = image<HardwareParams>(3, "HARDW_PARAMS");
  EXPECT_EQ(std::memcmp(&hardware3, &after3, sizeof hardware3), 0) << "another board's hardware is not touched";
  kl::reg::Key missing;
  EXPECT_NE(services_.open("ZRPCI\\ZRPCI2", false, missing), kl::reg::Status::Ok) << "a board without a key is skipped";
}

TEST_F(PciSheet, TonePageStoresTheChosenSignalAndChecksItsRanges) {
  boards({0});
  const auto messages = run(0, [](CZRPCIPropertySheet& sheet, QDialog& d) {
    activate(d, kTone);
    CPropertyPage* page = sheet.GetActivePage();
    EXPECT_EQ(page->GetDlgItemText(1101), "CPM TONE");
    auto* signal = page->Item<QComboBox>(1130);
    signal->setCurrentIndex(signal->findText("none"));
    Q_EMIT signal->activated(signal->currentIndex());
    EXPECT_EQ(page->GetDlgItemText(1101), "CPM NONE");
    // One above the limit is refused and stores nothing; the limit itself, 3000, is accepted. The
    // same pair is tried further down with 100 and 99.
    type(sheet, 1085, "3001");
    button(d, ID_APPLY_NOW)->click();  // refused
    type(sheet, 1085, "3000");
    button(d, ID_APPLY_NOW)->click();

    auto* index = page->Item<QComboBox>(1099);
    EXPECT_FALSE(page->IsModified()) << "applied";
    index->setCurrentIndex(6);
    Q_EMIT index->activated(6);
    EXPECT_EQ(page->GetDlgItemText(1101), "SIT TONE");
    EXPECT_FALSE(page->IsModified()) << "another index only shows its record";
    index->setCurrentIndex(16);
    Q_EMIT index->activated(16);
    // A user tone swaps the controls: the signal list is disabled, the event field appears and the
    // signal's caption goes away.
    EXPECT_FALSE(page->GetDlgItem(1130)->isEnabled());
    // isHidden looks at the widget's own state, where isVisible would also depend on its parents
    // being shown.
    EXPECT_FALSE(page->GetDlgItem(1132)->isHidden());
    EXPECT_TRUE(page->GetDlgItem(1101)->isHidden());
    type(sheet, 1132, "100");
    button(d, ID_APPLY_NOW)->click();  // refused
    type(sheet, 1132, "99");
    button(d, IDOK)->click();
  });
  EXPECT_EQ(messages, (std::vector<std::string>{"Please enter an integer between 0 and 3000.",
                                                "Please enter an integer between 0 and 99."}));
  // Record 0 was stored by Apply before indexes 6 and 16 were shown, so this also checks that
  // moving on does not disturb it.
  const CPMTONE_PARAMS tones = image<CPMTONE_PARAMS>(0, "CPMTONE_PARAMS");
  EXPECT_EQ(tones.tones[0].signalName, 0);
  // Choosing none stores the pair name 0 and type 0xFFFF.
  EXPECT_EQ(tones.tones[0].signalType, 0xFFFF);
  EXPECT_EQ(tones.tones[0].freq1, 3000);
  EXPECT_EQ(tones.tones[0].toneIndex, 0) << "word 0 is kept";
  const UserTones users = image<UserTones>(0, "USRTONE_PARAMS");
  // Index 16 is the second user tone, 16 - 15 = 1. The typed value goes to word 1, and word 0
  // keeps the index.
  EXPECT_EQ(users.tone[1].word[1], 99);
  EXPECT_EQ(users.tone[1].word[0], 16);
}

// The System page: a typed queue size reaches the registry with Apply; a
// change of the buffer size goes to every board with only that field.
TEST_F(PciSheet, SystemPageWritesTheSizesAndOnlyTheChangedFieldToOtherBoards) {
  boards({0, 1});
  HardwareParams other = image<HardwareParams>(1, "HARDW_PARAMS");
  // Flags and queue size are moved off their defaults, 0xA0 and 32, so that copying board 0's
  // whole image over board 1 would be noticed.
  other.bytes[board_flags] = 0x80;
  other.setU32(event_queue_size, 77);
  kl::reg::Key key;
  services_.open("ZRPCI\\ZRPCI1\\Parameters", true, key);
  key.set("HARDW_PARAMS", kl::reg::kBinary, &other, sizeof other);

  const auto messages = run(0, [](CZRPCIPropertySheet& sheet, QDialog& d) {
    CPropertyPage* page = sheet.GetActivePage();
    EXPECT_EQ(page->GetDlgItemText(1015), "1");
    // Changes 8192 to 4096, which has to reach both boards, while the queue size typed next stays
    // with board 0.
    type(sheet, 1006, "4096");
    type(sheet, 1109, "64");
    button(d, IDOK)->click();
  });
  EXPECT_TRUE(messages.empty());
  const HardwareParams own = image<HardwareParams>(0, "HARDW_PARAMS");
  EXPECT_EQ(own.u32(buffer_size), 4096u);
  EXPECT_EQ(own.u32(event_queue_size), 64u);
  const HardwareParams second = image<HardwareParams>(1, "HARDW_PARAMS");
  EXPECT_EQ(second.u32(buffer_size), 4096u);
  EXPECT_EQ(second.u32(event_queue_size), 77u) << "a typed size is not a board-wide change";
  EXPECT_EQ(second.bytes[board_flags], 0x80) << "the board's own flags are kept";
}

// The Parameters page's Advanced dialog: Apply enabled by a change and
// disabled by the save, Close saving the advanced values.
TEST_F(PciSheet, AdvancedDialogSavesTheSignalFormatAndTruncation) {
  boards({0});
  bool advancedShown = false;
  ScriptedUi ui;
  CZRPCIPropertySheet sheet(0);
  // Entered once for the sheet and again for the Advanced dialog, which opens inside the click on
  // 1133.
  ui.script = [&](QDialog& d) {
    if (d.windowTitle() == "Parameters Advanced") {
      advancedShown = true;
      auto* apply = d.findChild<QPushButton*>("1016");
      EXPECT_FALSE(apply->isEnabled());
      d.findChild<QAbstractButton*>("1002")->click();  // A-Law
      EXPECT_TRUE(apply->isEnabled());
      d.findChild<QAbstractButton*>("1147")->click();  // Truncate DTMF off
      // Saves the format and the truncation. The volume is typed afterwards, so only Close can
      // have stored it.
      apply->click();
      EXPECT_FALSE(apply->isEnabled());
      auto* volume = d.findChild<QLineEdit*>("1142");
      volume->setText("-6");
      Q_EMIT volume->textEdited("-6");
      d.findChild<QPushButton*>("1")->click();  // Close
      return;
    }
    activate(d, kParameters);
    sheet.GetActivePage()->Item<QPushButton>(1133)->click();
    // The sheet itself is cancelled, so the values checked below were saved by the Advanced
    // dialog.
    button(d, IDCANCEL)->click();
  };
  sheet.DoModal();
  EXPECT_TRUE(advancedShown);
  EXPECT_TRUE(ui.messages.empty());
  const GeneralParams g = image<GeneralParams>(0, "GENERAL_PARAMS");
  EXPECT_EQ(g[signal_format], 1);
  // The default mask 7 with the DTMF bit cleared: 7 - 2 = 5.
  EXPECT_EQ(g[truncate_mask], 5);
  EXPECT_EQ(g[volume], -6);
}

TEST(PciBoardFacts, SerialNumbersShowEveryByteAsTwoLowerCaseDigits) {
  // Includes bytes below 0x10, whose leading zero has to stay: 0x02 gives 02, not 2, so eight
  // bytes give sixteen digits.
  const uint8_t serial[8] = {0x00, 0x1F, 0xA0, 0x33, 0xFF, 0x00, 0x10, 0x02};
  EXPECT_EQ(serialText(serial), "001fa033ff001002");
  EXPECT_EQ(featureNames(0x1 | 0x10, 0x40), (QStringList{"WAV Format", "Silence Compression", "Pulse Detection"}));
}

// Without a running driver the board API library reports no PCI bus: the
// tree has the ZRPCI type alone, and Properties on it does nothing.
TEST_F(PciSheet, DeviceTreeWithoutADriverListsTheTypeAlone) {
  ScriptedUi ui;
  // The script runs for each dialog shown, so a sheet opened by Properties would raise this to 2.
  int sheets = 0;
  ui.script = [&](QDialog& d) {
    ++sheets;
    auto* tree = d.findChild<QTreeWidget*>("1023");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "ZRPCI");
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 0);
    // The type is already selected, so the click on Properties below acts on it and not on an
    // empty selection.
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
    EXPECT_EQ(d.findChild<QWidget*>("1169")->property("text").toString(), "Service Pack 6");
    d.findChild<QPushButton*>("1106")->click();
    d.findChild<QPushButton*>("1")->click();
  };
  CZRPCIDeviceTreeDialog dialog;
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(sheets, 1) << "no sheet was opened";
  EXPECT_TRUE(ui.messages.empty());
}

// Every page shows its texts whole at the default font, the device's
// firmware path included, as do the Advanced dialog and the device tree; the
// sheet keeps one height from page to page.
TEST_F(PciSheet, EveryPageShowsItsTextsWholeAtOneHeight) {
  boards({0});
  // Cut texts are collected and reported together at the end, so one run names them all with the
  // page they are on.
  std::vector<std::string> cut;
  std::vector<int> heights;
  auto check = [&](const std::string& where, QDialog& d) {
    for (const std::string& s : kl::ui::testing::ElidedTexts(d)) cut.push_back(where + ": " + s);
  };
  run(0, [&](CZRPCIPropertySheet&, QDialog& d) {
    auto* tabs = d.findChild<QTabBar*>();
    if (!tabs) {  // the Advanced dialog the Parameters page opens
      check(d.windowTitle().toStdString(), d);
      return;
    }
    for (int tab = 0; tab < tabs->count(); ++tab) {
      activate(d, tab);
      check(tabs->tabText(tab).toStdString(), d);
      heights.push_back(d.height());
      // Opens the Advanced dialog inside this loop; its script call takes the branch without a tab
      // bar and adds no height.
      if (tab == kParameters) button(d, 1133)->click();  // Advanced
    }
  });
  {
    ScriptedUi ui;
    ui.script = [&](QDialog& d) { check("device tree", d); };
    CZRPCIDeviceTreeDialog tree;
    tree.DoModal();
  }
  std::string all;
  for (const std::string& s : cut) all += "\n  " + s;
  EXPECT_TRUE(cut.empty()) << all;
  // With no heights collected, the loop below would pass without comparing anything.
  ASSERT_FALSE(heights.empty());
  for (int h : heights) EXPECT_EQ(h, heights[0]);
}

}  // namespace
}  // namespace kl::applet::pci::test
