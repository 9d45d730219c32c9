/*
 * Shows one board's identity and lets the user change whether it is an MVIP slave. Opening the
 * page loads the hardware and misc images into the shared store, fills the labels from the board's
 * facts and sets the check box from the flag byte. Defaults changes the images in memory only;
 * Apply moves the check box into the flag byte and saves both images. The board shown is the one
 * selected in theApp(), while the values come from the store's own key, so both must refer to the
 * same board.
 */
#include "board_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "applets/page_lists.h"
#include "zrdspcpl/applet_strings.h"

namespace kl::applet::pci {
namespace {

enum : unsigned {
  IDC_MVIP_SLAVE = 1076,
  IDC_INFO_GROUP = 1115,
  IDC_SERIAL = 1114,
  IDC_OEM = 1113,
  IDC_BOARD_TYPE = 1170,
  IDC_CHANNELS = 1112,
  IDC_SLOT = 1156,
  IDC_BUS = 1157,
  IDC_FEATURES = 1077,
  IDC_DEFAULTS = 1107,
  IDC_DSP_TYPE = 1111,
};
// A board counts as an MVIP slave when 0x80 is set and 0x20 is clear: 0x80 ticks the box, 0xA0
// does not.
constexpr uint8_t kMvipBoard = 0x80;
constexpr uint8_t kNotMvipSlave = 0x20;
constexpr int kPciBus = 0;

// The PCI board models, by the character of the fourth serial byte.
constexpr BoardModel kPciModels[] = {
    {'0', "PCI 2 Line"},     {'1', "PCI 4 Line"},         {'2', "PCI 4 Line Fax"}, {'3', "PCI 8 Line"},
    {'4', "PCI 8 Line Fax"}, {'5', "PCI 12 Line"},        {'6', "PCI 16 Line"},    {'7', "PCI 4 Station"},
    {'8', "PCI 8 Station"},  {'9', "PCI 24 Line T1"},     {'@', "PCI 30 Line E1"}, {'A', "PCI 4 Line CID"},
    {'F', "PCI 8 Line CID"}, {'G', "PCI Voice Resource"},
};

}  // namespace

CZRPCIBoardPage::CZRPCIBoardPage(CBoardParameters& store) : CPciPage(144, "Board", store) {}

void CZRPCIBoardPage::CreateControls(QDialog& window) {
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(Control(IDC_MVIP_SLAVE, new QCheckBox("MVIP Slave", &window)));
  // The %d is only a placeholder; OnInitDialog replaces the whole title once the board number is
  // known.
  auto* group = Control(IDC_INFO_GROUP, new QGroupBox("Information For Board %d", &window));
  auto* form = new QFormLayout(group);
  form->addRow("Serial Number :", Control(IDC_SERIAL, new QLabel(group)));
  form->addRow("OEM Info :", Control(IDC_OEM, new QLabel(group)));
  form->addRow("Board Type :", Control(IDC_BOARD_TYPE, new QLabel(group)));
  form->addRow("Number Of Channels :", Control(IDC_CHANNELS, new QLabel(group)));
  form->addRow("Pci Slot :", Control(IDC_SLOT, new QLabel(group)));
  form->addRow("Pci BusNumber :", Control(IDC_BUS, new QLabel(group)));
  form->addRow("EEPROM Options", Control(IDC_FEATURES, new QListWidget(group)));
  layout->addWidget(group);
  layout->addWidget(Control(IDC_DEFAULTS, new QPushButton("Defaults", &window)));
  auto* dsp = Control(IDC_DSP_TYPE, new QComboBox(&window));
  dsp->hide();
  layout->addWidget(dsp);
}

bool CZRPCIBoardPage::OnInitDialog() {
  store_.load(PAGE_BOARD);
  const int board = theApp().selectedBoard;
  // On another bus type the facts are not read and their labels stay empty.
  if (boardBusType() == kPciBus) {
    const BoardFacts facts = readBoardFacts(board, kPciModels);
    SetDlgItemText(IDC_SERIAL, facts.serial);
    SetDlgItemText(IDC_OEM, facts.oem);
    SetDlgItemText(IDC_BOARD_TYPE, facts.model);
    SetDlgItemInt(IDC_CHANNELS, facts.channels);
    SetDlgItemInt(IDC_SLOT, facts.pciSlot);
    SetDlgItemInt(IDC_BUS, facts.pciBus);
    Item<QListWidget>(IDC_FEATURES)->addItems(facts.features);
  }
  SetDlgItemText(IDC_INFO_GROUP, QString::asprintf("Information For Board %d", board));
  ShowFlags();
  CPropertyPage::OnInitDialog();
  ModifiedOnEveryChange();
  OnButton(IDC_DEFAULTS, [this] {
    // Resets the misc image along with the hardware flags, though the page shows no misc field;
    // nothing reaches the registry until Apply.
    store_.setDefaults(PAGE_BOARD);
    ShowFlags();
    SetModified(true);
  });
  return true;
}

void CZRPCIBoardPage::ShowFlags() {
  const uint8_t flags = store_.hardware.bytes[board_flags];
  CheckDlgButton(IDC_MVIP_SLAVE, (flags & kMvipBoard) && !(flags & kNotMvipSlave));
}

// Only bit 0x20 follows the check box; the other flag bits pass through unchanged.
bool CZRPCIBoardPage::OnApply() {
  uint8_t& flags = store_.hardware.bytes[board_flags];
  if (IsDlgButtonChecked(IDC_MVIP_SLAVE))
    flags &= uint8_t(~kNotMvipSlave);
  else
    flags |= kNotMvipSlave;
  const bool written = store_.save(PAGE_BOARD);
  // Shows what the flags now mean. Without 0x80 a tick does not last: 0x20 becomes 0x00, which is
  // still no slave, and the box is cleared again.
  ShowFlags();
  return Applied(written);
}

}  // namespace kl::applet::pci
