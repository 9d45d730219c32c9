/*
 * Edits the board-wide settings and, one at a time, the board slots held in the shared hardware
 * image. Board-wide values travel through member variables and DoDataExchange, whereas a slot's
 * port and flags go directly between controls and image in ShowSlot and StoreSlot. Moving the
 * board spin stores the shown slot before the next one is displayed, so Apply has just the last
 * shown slot left to store. Apply then writes the misc and hardware images.
 */
#include "hardware_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <iterator>

#include "applets/page_lists.h"
#include "ui/spin_button.h"

namespace kl::applet::isa {
namespace {

enum : unsigned {
  IDC_IRQ = 1005,
  IDC_CHANNELS = 1015,
  IDC_CHANNELS_SPIN = 1001,
  IDC_BUFFER = 1006,
  IDC_QUEUE = 1016,
  IDC_QUEUE_SPIN = 1008,
  IDC_BOARD = 1017,
  IDC_BOARD_SPIN = 1013,
  IDC_PORT = 1014,
  IDC_ENABLED = 1072,
  IDC_MVIP_SLAVE = 1076,
  IDC_UAI_MODE = 1075,
  IDC_OEM = 1117,
  IDC_BOARD_CHANNELS = 1120,
  IDC_SERIAL = 1118,
  IDC_BOARD_TYPE = 1119,
  IDC_FEATURES = 1077,
};

constexpr ListEntry kIrqList[] = {{"None", 0}, {"3", 3},   {"4", 4},   {"5", 5},  {"7", 7},
                                  {"10", 10},  {"11", 11}, {"12", 12}, {"15", 15}};
// Port 0 is the Disabled entry, which StoreSlot refuses for an enabled board.
constexpr ListEntry kPortList[] = {
    {"Disabled", 0},  {"0x200", 0x200}, {"0x280", 0x280}, {"0x300", 0x300}, {"0x380", 0x380}, {"0x600", 0x600},
    {"0x680", 0x680}, {"0x700", 0x700}, {"0x780", 0x780}, {"0xA00", 0xA00}, {"0xA80", 0xA80}, {"0xB00", 0xB00},
    {"0xB80", 0xB80}, {"0xE00", 0xE00}, {"0xE80", 0xE80}, {"0xF00", 0xF00}, {"0xF80", 0xF80}};

// The ISA board models, by the fourth serial byte, which on an ISA board is
// its board type code: every code the driver's start-up knows (the trunk
// boards 32-36 with their codec gain step, the station boards 37, 39, 41 and
// 69, the 16-channel boards 38 and 72), then the further models of the family.
constexpr BoardModel kIsaModels[] = {
    {32, "ISA 2 Line"},       {33, "ISA 4 Line"},       {34, "ISA 8 Line"},       {35, "ISA 12 Line"},
    {36, "ISA 16 Line"},      {37, "ISA 8 Station"},    {38, "ISA 16 Resource"},  {39, "ISA 16 Station"},
    {41, "ISA 12 Station"},   {69, "ISA 4 Station"},    {72, "ISA 16 PT"},        {'2', "ISA 4 Line Fax"},
    {'4', "ISA 8 Line Fax"},  {'9', "ISA 2 Line Lite"}, {'A', "ISA 4 Line Lite"}, {'B', "ISA 4 Line MVIP"},
    {'C', "ISA 8 Line MVIP"}, {'F', "ISA 4 Line CID"},  {'G', "ISA 8 Line CID"},  {'I', "ISA 8 Line E&M"},
    {'J', "ISA 24 Line T1"},  {'K', "ISA 30 Line E1"},
};
// Plain numbers and character codes share one byte range here: 69 equals 'E' and 72 equals 'H', so
// those two letters are already taken. A new model needs an unused code and a new count in this
// check.
static_assert(std::size(kIsaModels) == 22);
constexpr int kIsaBus = 1;

// Builds an edit field with a spin beside it and adds both as one form row. The range binds the
// spin's steps, while typed text is checked by the DDV calls in DoDataExchange, so the limits in
// both places must agree. With wrap on, stepping up from 15 on the board number leads to 0.
CSpinButtonCtrl* addSpin(QDialog& window, QFormLayout* form, const char* label, unsigned editId, unsigned spinId,
                         int lower, int upper, bool wrap) {
  auto* row = new QHBoxLayout;
  auto* edit = Control(editId, new QLineEdit(&window));
  auto* spin = Control(spinId, new CSpinButtonCtrl(&window));
  spin->SetBuddy(edit);
  spin->SetRange(lower, upper);
  spin->SetWrap(wrap);
  row->addWidget(edit);
  row->addWidget(spin);
  form->addRow(label, row);
  return spin;
}

}  // namespace

CPropPageHardware::CPropPageHardware(IsaParameters& parameters)
    : CIsaPage(131, "Hardware", "CPropPageHardware", parameters) {}

void CPropPageHardware::CreateControls(QDialog& window) {
  auto* layout = new QVBoxLayout(&window);
  auto* form = new QFormLayout;
  form->addRow("Shared Hardware Interrupt", Control(IDC_IRQ, new QComboBox(&window)));
  addSpin(window, form, "Number of Audio Channels", IDC_CHANNELS, IDC_CHANNELS_SPIN, 0, 16, false);
  form->addRow("Channel Data Buffer Size", Control(IDC_BUFFER, new QLineEdit(&window)));
  addSpin(window, form, "Default Channel Event Queue Size", IDC_QUEUE, IDC_QUEUE_SPIN, 1, 256, false);
  addSpin(window, form, "Board Number", IDC_BOARD, IDC_BOARD_SPIN, 0, 15, true);
  form->addRow("Base I/O Address", Control(IDC_PORT, new QComboBox(&window)));
  form->addRow(Control(IDC_ENABLED, new QCheckBox("Enabled", &window)));
  form->addRow(Control(IDC_MVIP_SLAVE, new QCheckBox("MVIP Slave", &window)));
  form->addRow(Control(IDC_UAI_MODE, new QCheckBox("UAI Mode", &window)));
  // These fields report facts read from the board, so they are read-only and take no part in
  // DoDataExchange.
  for (auto [id, label] : {std::pair{IDC_OEM, "OEM Information"}, std::pair{IDC_BOARD_CHANNELS, "Channels"},
                           std::pair{IDC_SERIAL, "Serial Number"}, std::pair{IDC_BOARD_TYPE, "Board Type"}}) {
    auto* edit = Control(id, new QLineEdit(&window));
    edit->setReadOnly(true);
    form->addRow(label, edit);
  }
  form->addRow("EEPROM Options", Control(IDC_FEATURES, new QListWidget(&window)));
  layout->addLayout(form);
  layout->addWidget(Control(IDC_USE_DEFAULTS, new QPushButton("Use Defaults", &window)));
}

// The port list and the three check boxes are absent because they belong to the shown slot and are
// handled by ShowSlot and StoreSlot. boardNumber_ is exchanged for display and range checking;
// slot_ decides which slot gets stored.
void CPropPageHardware::DoDataExchange(CDataExchange* dx) {
  DDX_CBIndex(dx, IDC_IRQ, irqIndex_);
  DDX_Text(dx, IDC_CHANNELS, channels_);
  DDV_MinMaxUInt(dx, channels_, 0, 16);
  DDX_Text(dx, IDC_BUFFER, bufferSize_);
  DDX_Text(dx, IDC_QUEUE, queueSize_);
  DDV_MinMaxUInt(dx, queueSize_, 1, 256);
  DDX_Text(dx, IDC_BOARD, boardNumber_);
  DDV_MinMaxInt(dx, boardNumber_, 0, 15);
}

bool CPropPageHardware::OnInitDialog() {
  // The lists must be filled before ShowHead selects an entry in them, and ShowHead must set the
  // members before the base OnInitDialog copies them to the controls.
  fillCombo(Item<QComboBox>(IDC_IRQ), kIrqList);
  fillCombo(Item<QComboBox>(IDC_PORT), kPortList);
  parameters_.loadMisc();
  hardwareFlag_ = parameters_.misc.get(hardware_flag);
  ShowHead();
  CPropertyPage::OnInitDialog();
  ShowSlot(0);

  CSpinButtonCtrl* board = CSpinButtonCtrl::Find(GetSafeHwnd(), IDC_BOARD_SPIN);
  // The first handler runs before the spin moves, and its result says whether it may: a slot that
  // cannot be stored stays on display. The second runs after the move and shows the new slot.
  board->OnDeltaPos([this](int, int) { return StoreSlot(); });
  board->OnPosChanged([this](int pos) { ShowSlot(pos); });
  OnButton(IDC_ENABLED, [this] { EnabledChanged(); });
  OnButton(IDC_USE_DEFAULTS, [this] { UseDefaults(); });
  ModifiedOnEveryChange();
  return true;
}

void CPropPageHardware::ShowHead() {
  const HardwareParams& h = parameters_.hardware;
  auto* irqCombo = Item<QComboBox>(IDC_IRQ);
  // interrupt_in_use outranks the stored number: with irq 5 and the flag 0, the list shows None.
  selectComboValue(irqCombo, h.bytes[interrupt_in_use] ? h.bytes[irq] : 0);
  // The index is read back because DoDataExchange works with the list position; a stale index
  // would undo this selection at the next UpdateData(false).
  irqIndex_ = irqCombo->currentIndex();
  channels_ = h.u32(channel_count);
  bufferSize_ = h.u32(buffer_size);
  queueSize_ = h.u32(event_queue_size);
}

// Makes the slot current and fills its controls from the image. Flags are first brought to their
// converted form and put back in the image, so merely viewing a slot can change it in memory,
// though storage waits for Apply.
void CPropPageHardware::ShowSlot(int slot) {
  slot_ = slot;
  boardNumber_ = slot;
  SetDlgItemInt(IDC_BOARD, slot);
  HardwareParams& h = parameters_.hardware;
  const uint8_t flags = convertSlotFlags(h.slotFlags(size_t(slot)));
  h.setSlot(size_t(slot), flags, h.slotPort(size_t(slot)));
  auto* port = Item<QComboBox>(IDC_PORT);
  auto* features = Item<QListWidget>(IDC_FEATURES);
  // Cleared up front so that facts of the previously shown board do not linger on a slot that has
  // none.
  features->clear();
  for (unsigned id : {IDC_OEM, IDC_BOARD_CHANNELS, IDC_SERIAL, IDC_BOARD_TYPE}) SetDlgItemText(id, {});
  const bool foreign = isForeignSlot(flags);
  // A foreign bus device's slot is shown and kept as it is.
  port->setEnabled(!foreign);
  EnableDlgItem(IDC_ENABLED, !foreign);
  if (flags & kSlotEnabled) {
    selectComboValue(port, h.slotPort(size_t(slot)));
    CheckDlgButton(IDC_ENABLED, 1);
    // The flag is stored in the negative, so the box is ticked when the bit is clear. StoreSlot
    // inverts it the same way.
    CheckDlgButton(IDC_MVIP_SLAVE, (flags & kSlotNotMvipSlave) == 0);
    CheckDlgButton(IDC_UAI_MODE, (flags & kSlotUaiMode) != 0);
    EnableDlgItem(IDC_MVIP_SLAVE, true);
    EnableDlgItem(IDC_UAI_MODE, true);
    features->setEnabled(true);
    if (boardBusType() == kIsaBus) {
      const BoardFacts facts = readBoardFacts(slot, kIsaModels);
      SetDlgItemText(IDC_OEM, facts.oem);
      SetDlgItemInt(IDC_BOARD_CHANNELS, facts.channels);
      SetDlgItemText(IDC_SERIAL, facts.serial);
      SetDlgItemText(IDC_BOARD_TYPE, facts.model);
      features->addItems(facts.features);
    }
  } else {
    // A disabled slot shows the Disabled entry whatever port the image holds, but a foreign slot
    // shows its real port.
    selectComboValue(port, foreign ? h.slotPort(size_t(slot)) : 0);
    CheckDlgButton(IDC_ENABLED, 0);
    CheckDlgButton(IDC_MVIP_SLAVE, 0);
    CheckDlgButton(IDC_UAI_MODE, 0);
    EnableDlgItem(IDC_MVIP_SLAVE, false);
    EnableDlgItem(IDC_UAI_MODE, false);
  }
}

bool CPropPageHardware::StoreSlot() {
  HardwareParams& h = parameters_.hardware;
  // A foreign slot counts as stored without being touched, so the spin can move past it and Apply
  // can go on.
  if (isForeignSlot(h.slotFlags(size_t(slot_)))) return true;
  // The fallback -1 marks a list with no selection, which is refused below for disabled boards
  // too.
  const int port = comboValue(Item<QComboBox>(IDC_PORT), -1);
  const bool enabled = IsDlgButtonChecked(IDC_ENABLED);
  // An enabled board needs its base port.
  if (port < 0 || (enabled && port == 0)) {
    ErrorBox(kUpdateFailedText, "updateBoardDataStructure");
    return false;
  }
  uint8_t flags = 0;
  if (enabled) flags |= kSlotEnabled;
  if (!IsDlgButtonChecked(IDC_MVIP_SLAVE)) flags |= kSlotNotMvipSlave;
  if (IsDlgButtonChecked(IDC_UAI_MODE)) flags |= kSlotUaiMode;
  h.setSlot(size_t(slot_), flags, uint16_t(port));
  return true;
}

// Greys the two option boxes without clearing their ticks, so switching Enabled off and on again
// brings the earlier choices back. The image changes when StoreSlot runs.
void CPropPageHardware::EnabledChanged() {
  const bool enabled = IsDlgButtonChecked(IDC_ENABLED);
  EnableDlgItem(IDC_MVIP_SLAVE, enabled);
  EnableDlgItem(IDC_UAI_MODE, enabled);
}

bool CPropPageHardware::OnApply() {
  if (!UpdateData(true)) return false;
  if (!StoreSlot()) return false;
  HardwareParams& h = parameters_.hardware;
  const int irqValue = comboValue(Item<QComboBox>(IDC_IRQ));
  h.bytes[irq] = uint8_t(irqValue);
  // The flag is derived from the choice: IRQ 5 stores 5 and 1, None stores 0 and 0. ShowHead
  // depends on this pairing.
  h.bytes[interrupt_in_use] = irqValue != 0 ? 1 : 0;
  h.setU32(channel_count, channels_);
  h.setU32(buffer_size, bufferSize_);
  h.setU32(event_queue_size, queueSize_);
  parameters_.misc.set(hardware_flag, hardwareFlag_);
  // The misc result is held back so that the hardware write is still attempted. A hardware failure
  // shows its own message here, and a misc failure is left to Applied.
  const bool misc = parameters_.writeMisc() == 1;
  if (parameters_.writeHardware() != 1) {
    ErrorBox(kSaveFailedText, "OnApply");
    return false;
  }
  return Applied(misc);
}

void CPropPageHardware::UseDefaults() {
  // Replaces the records of all slots, not just the shown one. They reach storage on Apply, while
  // the misc image is written here at once.
  parameters_.hardware = hardwareDefaults();
  hardwareFlag_ = 1;
  parameters_.misc.set(hardware_flag, 1);
  parameters_.writeMisc();
  // ShowHead refreshes the members first, as UpdateData(false) copies them to the controls; the
  // slot's own controls lie outside that exchange and need ShowSlot.
  ShowHead();
  UpdateData(false);
  ShowSlot(slot_);
  SetModified(true);
}

}  // namespace kl::applet::isa
