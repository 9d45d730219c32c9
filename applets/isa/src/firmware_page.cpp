/*
 * Shows the version texts and lets the user edit, browse for or reset the firmware path. The
 * control holds the working path: Browse and Use Defaults change the control, and Apply moves its
 * text through path_ into the shared parameters and writes it out.
 */
#include "firmware_page.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "applets/firmware_path.h"
#include "applets/page_lists.h"

namespace kl::applet::isa {
namespace {

enum : unsigned { IDC_DRIVER_VERSION = 1072, IDC_FIRMWARE_VERSION = 1073, IDC_PATH = 1017, IDC_BROWSE = 1018 };
constexpr int kIsaBus = 1;

}  // namespace

CPropPageFirmware::CPropPageFirmware(IsaParameters& parameters)
    : CIsaPage(107, "Software", "CPropPageFirmware", parameters) {}

void CPropPageFirmware::CreateControls(QDialog& window) {
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel("Orvanta", &window));  // the page's bitmap
  auto* form = new QFormLayout;
  auto* driver = Control(IDC_DRIVER_VERSION, new QLineEdit(&window));
  auto* firmware = Control(IDC_FIRMWARE_VERSION, new QLineEdit(&window));
  driver->setReadOnly(true);
  firmware->setReadOnly(true);
  form->addRow("Driver Version", driver);
  form->addRow("Firmware Version", firmware);
  form->addRow("Path to firmware file", Control(IDC_PATH, new QLineEdit(&window)));
  layout->addLayout(form);
  layout->addWidget(Control(IDC_BROWSE, new QPushButton("Browse...", &window)));
  layout->addWidget(Control(IDC_USE_DEFAULTS, new QPushButton("Use Defaults", &window)));
  layout->addStretch();
}

void CPropPageFirmware::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, IDC_DRIVER_VERSION, driverVersion_);
  DDX_Text(dx, IDC_FIRMWARE_VERSION, firmwareVersion_);
  // The length check follows the exchange of the same control, so that a failure refers to the
  // path field.
  DDX_Text(dx, IDC_PATH, path_);
  DDV_MaxChars(dx, path_, kMaxFirmwarePathChars);
}

bool CPropPageFirmware::OnInitDialog() {
  path_ = QString::fromUtf8(parameters_.downloadFile.c_str());
  // On another bus type the two version fields stay empty.
  if (boardBusType() == kIsaBus) readVersionTexts(&driverVersion_, &firmwareVersion_);
  CPropertyPage::OnInitDialog();
  FitFirmwarePathField(*this, IDC_PATH);
  OnButton(IDC_BROWSE, [this] { Browse(); });
  OnButton(IDC_USE_DEFAULTS, [this] { UseDefaults(); });
  ModifiedOnEveryChange();
  return true;
}

void CPropPageFirmware::Browse() {
  if (BrowseFirmwarePath(*this, IDC_PATH)) SetModified(true);
}

void CPropPageFirmware::UseDefaults() {
  // Defaults are built in a temporary object so that the sheet's own path stays untouched until
  // Apply. The additional file name it also fills is dropped with it.
  IsaParameters defaults;
  defaults.setFileNameDefaults();
  SetDlgItemText(IDC_PATH, QString::fromUtf8(defaults.downloadFile.c_str()));
  FitFirmwarePathField(*this, IDC_PATH);
  SetModified(true);
}

bool CPropPageFirmware::OnApply() {
  if (!UpdateData(true)) return false;
  // UTF-8 matches the conversion in OnInitDialog. writeFileNames stores both file names, so the
  // additional file is rewritten with the value it already had.
  parameters_.downloadFile = path_.toUtf8().toStdString();
  return Applied(parameters_.writeFileNames() == 1);
}

}  // namespace kl::applet::isa
