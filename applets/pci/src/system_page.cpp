/*
 * Shows the versions and channel count and edits the buffer size, event queue size and firmware
 * path. Values pass from the store into the page's members, and DoDataExchange moves them between
 * members and controls. Not all changes wait for Apply: typing a buffer size, stepping the queue
 * spin button or browsing for a file writes to the registry at once, for all boards that have a
 * key. OnApply writes this board only.
 */
#include "system_page.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "applets/firmware_path.h"
#include "applets/page_lists.h"
#include "ui/spin_button.h"
#include "win32/msgbox.h"

namespace kl::applet::pci {
namespace {

enum : unsigned {
  IDC_DRIVER_VERSION = 1072,
  IDC_FIRMWARE_VERSION = 1073,
  IDC_CHANNELS = 1015,
  IDC_BUFFER = 1006,
  IDC_QUEUE = 1109,
  IDC_QUEUE_SPIN = 1108,
  IDC_PATH = 1017,
  IDC_BROWSE = 1018,
  IDC_DEFAULTS = 1107,
};
constexpr int kPciBus = 0;

}  // namespace

CZRPCISystemPage::CZRPCISystemPage(CBoardParameters& store) : CPciPage(145, "System", store) {}

void CZRPCISystemPage::CreateControls(QDialog& window) {
  auto* layout = new QVBoxLayout(&window);
  auto* form = new QFormLayout;
  form->addRow("Driver Verion :", Control(IDC_DRIVER_VERSION, new QLabel(&window)));
  form->addRow("Firmware Version :", Control(IDC_FIRMWARE_VERSION, new QLabel(&window)));
  form->addRow("Number of Audio Channels :", Control(IDC_CHANNELS, new QLabel(&window)));
  form->addRow("Channel Data Buffer Size :", Control(IDC_BUFFER, new QLineEdit(&window)));
  auto* row = new QHBoxLayout;
  auto* queue = Control(IDC_QUEUE, new QLineEdit(&window));
  auto* spin = Control(IDC_QUEUE_SPIN, new CSpinButtonCtrl(&window));
  // As its buddy, the queue field shows the spin button's position.
  spin->SetBuddy(queue);
  row->addWidget(queue);
  row->addWidget(spin);
  form->addRow("Default Channel Event Queue Size :", row);
  form->addRow("Path to Firmware File :", Control(IDC_PATH, new QLineEdit(&window)));
  layout->addLayout(form);
  layout->addWidget(Control(IDC_BROWSE, new QPushButton("Browse...", &window)));
  layout->addWidget(Control(IDC_DEFAULTS, new QPushButton("Defaults", &window)));
  layout->addStretch();
}

void CZRPCISystemPage::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, IDC_DRIVER_VERSION, driverVersion_);
  DDX_Text(dx, IDC_FIRMWARE_VERSION, firmwareVersion_);
  // The channel count is shown, not edited: it is not validated.
  if (!dx->m_bSaveAndValidate) DDX_Text(dx, IDC_CHANNELS, channels_);
  DDX_Text(dx, IDC_BUFFER, bufferSize_);
  DDX_Text(dx, IDC_QUEUE, queueSize_);
  // A range check must directly follow the exchange of its own field. A queue size of 0 or 257
  // makes UpdateData(true) fail, and OnApply then returns before writing.
  DDV_MinMaxUInt(dx, queueSize_, 1, 256);
  DDX_Text(dx, IDC_PATH, path_);
  DDV_MaxChars(dx, path_, kMaxFirmwarePathChars);
}

bool CZRPCISystemPage::OnInitDialog() {
  SetWindowText("ZRPCI System");
  store_.load(PAGE_SYSTEM);
  store_.load(PAGE_TONE);
  // On another bus the two version texts stay empty.
  if (boardBusType() == kPciBus) readVersionTexts(&driverVersion_, &firmwareVersion_);
  CSpinButtonCtrl* spin = CSpinButtonCtrl::Find(GetSafeHwnd(), IDC_QUEUE_SPIN);
  // The same limits as the check in DoDataExchange; change both together.
  spin->SetRange(1, 256);
  // The members are filled before the base OnInitDialog, which copies them to the controls.
  channels_ = store_.hardware.u32(channel_count);
  bufferSize_ = store_.hardware.u32(buffer_size);
  queueSize_ = store_.hardware.u32(event_queue_size);
  path_ = QString::fromUtf8(store_.downloadFile.c_str());
  CPropertyPage::OnInitDialog();
  FitFirmwarePathField(*this, IDC_PATH);
  ModifiedOnEveryChange();

  OnButton(IDC_BROWSE, [this] { Browse(); });
  OnButton(IDC_DEFAULTS, [this] {
    store_.setDefaults(PAGE_SYSTEM);
    // The defaults go into the store, not the members, so the members must be read again before
    // UpdateData(false) can show them.
    channels_ = store_.hardware.u32(channel_count);
    bufferSize_ = store_.hardware.u32(buffer_size);
    queueSize_ = store_.hardware.u32(event_queue_size);
    path_ = QString::fromUtf8(store_.downloadFile.c_str());
    UpdateData(false);
    FitFirmwarePathField(*this, IDC_PATH);
    SetModified(true);
  });
  auto* buffer = Item<QLineEdit>(IDC_BUFFER);
  // Runs on every keystroke: typing 4096 writes 4, 40, 409 and then 4096 to the boards. Text that
  // is not an unsigned number, such as an empty field, is ignored and the last size written stays.
  QObject::connect(buffer, &QLineEdit::textEdited, buffer, [this](const QString& text) {
    bool ok = false;
    const uint32_t size = text.toUInt(&ok);
    if (!ok) return;
    WriteAllBoards([size](CBoardParameters& s) { s.hardware.setU32(buffer_size, size); });
    SetModified(true);
  });
  // Each step of the spin button is written at once in the same way. The position is an int but
  // cannot be negative within the range 1 to 256, so the cast keeps its value.
  spin->OnPosChanged([this](int pos) {
    WriteAllBoards([pos](CBoardParameters& s) { s.hardware.setU32(event_queue_size, uint32_t(pos)); });
    SetModified(true);
  });
  return true;
}

void CZRPCISystemPage::WriteAllBoards(const std::function<void(CBoardParameters&)>& change) {
  // Changed once here, ahead of the loop, so this board's store has the new value even if its key
  // does not exist and nothing gets written for it.
  change(store_);
  for (int b = 0; b < kMaxPciBoards; ++b) {
    // A new object for each board, so no value of one board can carry over to the next.
    CBoardParameters other;
    other.setKey(KEY_ZRPCI_BOARD, b);
    if (!other.keyExists()) continue;  // no such board
    // This board is written from store_, which may also hold values not yet applied, such as
    // defaults just set. Other boards are loaded first, so only the changed value differs from
    // what they had.
    CBoardParameters& target = b == store_.board ? store_ : other;
    if (&target == &other) {
      other.load(PAGE_SYSTEM);
      change(other);
    }
    // A failure shows a message for that board and the loop goes on with the next.
    if (!target.writeFilesAndHardware()) MessageBoxA(nullptr, kWriteFailedText, nullptr, MB_OK | MB_ICONEXCLAMATION);
  }
}

void CZRPCISystemPage::Browse() {
  if (!BrowseFirmwarePath(*this, IDC_PATH)) return;
  // The chosen path is read back from the field, and both file names are set to it.
  path_ = GetDlgItemText(IDC_PATH);
  const std::string path = path_.toUtf8().toStdString();
  WriteAllBoards([&path](CBoardParameters& s) { s.downloadFile = s.additionalFile = path; });
  // The path is already in the registry at this point.
  SetModified(false);
}

bool CZRPCISystemPage::OnApply() {
  if (!UpdateData(true)) return false;
  store_.downloadFile = store_.additionalFile = path_.toUtf8().toStdString();
  // Cleared on each Apply, whatever was loaded.
  store_.hardware.bytes[interrupt_in_use] = 0;
  // The sizes come from the members UpdateData(true) has just filled, so they replace what the
  // immediate writes left in the store.
  store_.hardware.setU32(buffer_size, bufferSize_);
  store_.hardware.setU32(event_queue_size, queueSize_);
  // The typed sizes reach the registry with the file names.
  return Applied(store_.writeFilesAndHardware());
}

}  // namespace kl::applet::pci
