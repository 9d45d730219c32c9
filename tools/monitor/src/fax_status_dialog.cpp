/*
 * Queries one fax status value of the current channel each time a radio button is clicked and
 * shows it as text. One table drives everything: CreateControls makes a button from each row,
 * Select sends that row's request, and FaxStatusText turns the answer into words or a number. A
 * row's index in the table is what links a button to its request.
 */
#include "fax_status_dialog.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <array>
#include <iterator>

#include "channel_rows.h"
#include "kldspdll/klfax.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kResultEdit = 1208;

// The status dialog's attributes: button, request and the texts of its values.
struct StatusAttribute {
  unsigned id;
  const char* name;
  uint16_t request;
  std::array<const char*, 4> texts;  // empty: the value as a number
  // How many of the texts are valid; 0 marks an attribute whose value is shown as a plain number.
  int count;
};
const StatusAttribute kStatusAttributes[] = {
    {1200, "KLFAXATTR_BAUDRT", 3, {"2400 bps", "4800 bps", "9600 bps", "7200 bps"}, 4},
    {1201, "KLFAXATTR_WIDTH", 4, {"1728 pixels per line", "2048 pixels per line", "2432 pixels per line", ""}, 3},
    {1202, "KLFAXATTR_RESOL", 5, {"Low Resolution", "High Resolution", "", ""}, 2},
    {1204, "KLFAXATTR_PGXFER", 6, {}, 0},
    {1203, "KLFAXATTR_STATUS", 8, {"Idle", "Transmitter", "Receiver", ""}, 3},
    {1206, "KLFAXATTR_TITFBADTAG", 11, {}, 0},
    {1207, "KLFAXATTR_TIFMSTAG", 12, {}, 0},
};

}  // namespace

// For request 3, value 2 gives "9600 bps"; for request 5, value 2 is past its two texts and gives
// an empty string; for request 6, value 2 gives "2". An unknown request also gives an empty
// string.
QString FaxStatusText(int request, uint16_t value) {
  for (const StatusAttribute& a : kStatusAttributes) {
    if (a.request != request) continue;
    if (a.count == 0) return QString::number(value);
    return value < a.count ? QString(a.texts[value]) : QString();
  }
  return {};
}

CFaxStatusDlg::CFaxStatusDlg(ChannelRows& rows, QWidget* parent) : CDialog(145, parent), rows_(rows) {}

void CFaxStatusDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Get Fax Status");
  auto* layout = new QVBoxLayout(&w);
  auto* group = new QButtonGroup(&w);
  for (int row = 0; row < int(std::size(kStatusAttributes)); ++row) {
    const StatusAttribute& a = kStatusAttributes[row];
    auto* button = Control(a.id, new QRadioButton(a.name, &w));
    group->addButton(button);
    layout->addWidget(button);
    // The row is captured by value because the handler runs long after this loop has ended.
    OnButton(a.id, [this, row] { Select(row); });
  }
  auto* form = new QFormLayout;
  auto* result = Control(kResultEdit, new QLineEdit(&w));
  result->setReadOnly(true);
  form->addRow("Result", result);
  layout->addLayout(form);
  auto* row = new QHBoxLayout;
  auto* apply = Control(IDOK, new QPushButton("&Apply", &w));
  apply->setVisible(false);
  row->addWidget(apply);
  row->addWidget(Control(IDCANCEL, new QPushButton("Close", &w)));
  layout->addLayout(row);
}

bool CFaxStatusDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  Select(0);
  return true;
}

void CFaxStatusDlg::Select(int row) {
  // Sets every button, not just the chosen one, so the marks also agree when Select is called from
  // OnInitDialog without a click.
  for (int i = 0; i < int(std::size(kStatusAttributes)); ++i) CheckDlgButton(kStatusAttributes[i].id, i == row);
  const StatusAttribute& a = kStatusAttributes[row];
  uint16_t value = 0;
  if (KLFaxGetStatus(rows_.CurrentChannel(), a.request, &value) != 0) {
    AfxMessageBox("Error in KLFaxGetStatus");
    return;
  }
  SetDlgItemText(kResultEdit, FaxStatusText(a.request, value));
}
