/*
 * Shows one driver's error-log settings and writes them back, with the applet family given at
 * construction choosing the template, title, control ids, note and service key. Opening the page
 * reads the registry into the members before the base class initialises the dialog. Applying runs
 * the other way, from controls to members, then through a settings structure to the registry, and
 * reaches the base class only after a full save.
 */
#include "applets/error_log_page.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "applets/error_log_settings.h"
#include "ui/ui_services.h"

namespace kl::applet {
namespace {

constexpr unsigned kPciTemplate = 153;
constexpr unsigned kIsaTemplate = 142;

constexpr const char* kPciNote =
    "NOTE: Log files and back-up log files are located in the system directory. The backup filename will contain "
    "the same root as the log file name, but will have a .backup ending.";
constexpr const char* kIsaNote =
    "NOTE: Log files and back-up log files are located in the system directory.The backup filename will contain the "
    "same root as the log file name, but will have a .backup ending";

constexpr const char* kSaveFailed = "The error log settings could not be written to the registry.";

// The registry side holds UTF-8 bytes, so "ü" is stored as the two bytes C3 BC. This function and
// fromCodePage must keep the same encoding, or names outside ASCII come back changed.
std::string toCodePage(const QString& text) { return text.toUtf8().toStdString(); }
QString fromCodePage(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

constexpr int kNoteLines = 4;  // the ISA note at the narrowest page

}  // namespace

// The base class is built before family_ is set, so its arguments are chosen from the parameter
// and not from the member.
CErrorLogPage::CErrorLogPage(AppletFamily family)
    : CPropertyPage(family == AppletFamily::Pci ? kPciTemplate : kIsaTemplate,
                    family == AppletFamily::Pci ? "Error Log Settings" : "Error Settings"),
      family_(family) {}

const char* CErrorLogPage::serviceName() const {
  return family_ == AppletFamily::Pci ? kPciServiceName : kIsaServiceName;
}

const CErrorLogPage::ControlIds& CErrorLogPage::ids() const {
  // Values are positional in ControlIds order, which puts the event log name before the error log
  // name, and they do not run in ascending order. The PCI note id is 0 because that note is a
  // plain label that is neither registered nor exchanged.
  static const ControlIds pci{1171, 1006, 1172, 1173, 1174, 0};
  static const ControlIds isa{1112, 1111, 1113, 1114, 1115, 1116};
  return family_ == AppletFamily::Pci ? pci : isa;
}

void CErrorLogPage::CreateControls(QDialog& window) {
  const ControlIds& id = ids();
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(Control(id.errors, new QCheckBox("Errors", &window)));
  layout->addWidget(Control(id.fatalErrors, new QCheckBox("Fatal Errors", &window)));
  layout->addWidget(Control(id.inputInfo, new QCheckBox("Input Parameters Info", &window)));
  auto* names = new QFormLayout;
  names->addRow("Event Log File Name", Control(id.eventLogFileName, new QLineEdit(&window)));
  names->addRow("Error Log File Name", Control(id.errorLogFileName, new QLineEdit(&window)));
  layout->addLayout(names);
  if (family_ == AppletFamily::Pci) {
    auto* note = new QLabel(kPciNote, &window);
    note->setWordWrap(true);
    layout->addWidget(note);
  } else {
    // Read-only text, wrapped to the page's width and shown whole.
    auto* note = Control(id.note, new QPlainTextEdit(&window));
    note->setReadOnly(true);
    note->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Four text lines, the frame at top and bottom, and 8 pixels to spare: with a line spacing of
    // 15 and a frame of 1 that is 60 + 2 + 8 = 70. The scroll bar is off, so a longer note needs a
    // larger kNoteLines.
    note->setFixedHeight(note->fontMetrics().lineSpacing() * kNoteLines + 2 * note->frameWidth() + 8);
    note->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(note);
  }
  layout->addStretch();
}

void CErrorLogPage::DoDataExchange(CDataExchange* dx) {
  const ControlIds& id = ids();
  DDX_Check(dx, id.errors, errors);
  DDX_Check(dx, id.fatalErrors, fatalErrors);
  DDX_Check(dx, id.inputInfo, inputInfo);
  DDX_Text(dx, id.eventLogFileName, eventLogFileName);
  DDX_Text(dx, id.errorLogFileName, errorLogFileName);
  // Only the ISA page creates a control for the note; its text comes from noteText through this
  // exchange.
  if (family_ == AppletFamily::Isa) DDX_Text(dx, id.note, noteText);
}

bool CErrorLogPage::OnInitDialog() {
  // The members are filled before the base call because nothing here pushes them to the controls
  // afterwards.
  if (family_ == AppletFamily::Isa) noteText = kIsaNote;
  const ErrorLogSettings settings = loadErrorLogSettings(serviceName());
  eventLogFileName = fromCodePage(settings.eventLogFileName);
  errorLogFileName = fromCodePage(settings.errorLogFileName);
  errors = settings.errors;
  fatalErrors = settings.fatalErrors;
  inputInfo = settings.inputInfo;
  CPropertyPage::OnInitDialog();
  ModifiedOnEveryChange();
  return true;
}

bool CErrorLogPage::OnApply() {
  // When the exchange fails, nothing has been written yet.
  if (!UpdateData(true)) return false;
  ErrorLogSettings settings;
  settings.errors = errors;
  settings.fatalErrors = fatalErrors;
  settings.inputInfo = inputInfo;
  settings.errorLogFileName = toCodePage(errorLogFileName);
  settings.eventLogFileName = toCodePage(eventLogFileName);
  // The save attempts every value even after one fails, so some may already be stored when this
  // message appears. Returning here skips the base class's apply.
  if (!saveErrorLogSettings(serviceName(), settings)) {
    AfxMessageBox(kSaveFailed, MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  return CPropertyPage::OnApply();
}

}  // namespace kl::applet
