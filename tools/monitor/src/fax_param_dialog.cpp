/*
 * Shows one of two fax identifiers of the current channel and lets the local one be changed.
 * Picking a list entry runs ReadParam, which requests the identifier and puts its text in the
 * edit; OK turns the edit's text back into a field and sends it. The channel is looked up again
 * for each request, so none is held here.
 */
#include "fax_param_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <optional>

#include "channel_rows.h"
#include "dialog_buttons.h"
#include "fax_identifier.h"
#include "kldspdll/klfax.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kParamList = 1198;
constexpr unsigned kParamEdit = 1199;
constexpr uint16_t kLocalId = 16;
constexpr uint16_t kRemoteId = 17;

}  // namespace

CFaxParamDlg::CFaxParamDlg(ChannelRows& rows, QWidget* parent) : CDialog(144, parent), rows_(rows) {}

void CFaxParamDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Fax Parameter");
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  auto* list = Control(kParamList, new QComboBox(&w));
  list->addItems({"KLFAX_LOCALID", "KLFAX_REMOTEID"});
  form->addRow("Paramater", list);
  form->addRow("Phone Number", Control(kParamEdit, new QLineEdit(&w)));
  layout->addLayout(form);
  AddAutoDefaultOkCancel(w, layout);
  QObject::connect(list, &QComboBox::currentIndexChanged, list, [this] { ReadParam(); });
}

uint16_t CFaxParamDlg::ChosenParam() const {
  return Item<QComboBox>(kParamList)->currentIndex() == 1 ? kRemoteId : kLocalId;
}

void CFaxParamDlg::ReadParam() {
  FaxIdentifier field{};
  if (KLFaxGetParam(rows_.CurrentChannel(), ChosenParam(), field.data()) != 0) {
    AfxMessageBox("Error in KLFaxGetParam");
    field.fill(0);  // nothing read: nothing shown
  }
  m_value = FaxIdentifierText(field);
  SetDlgItemText(kParamEdit, m_value);
}

bool CFaxParamDlg::OnInitDialog() {
  auto* list = Item<QComboBox>(kParamList);
  // Blocks the list's signal so that a change of index cannot run ReadParam too; the explicit call
  // below is then the one read on opening.
  const QSignalBlocker quiet(list);
  list->setCurrentIndex(0);
  ReadParam();
  return CDialog::OnInitDialog();
}

void CFaxParamDlg::OnOK() {
  m_value = GetDlgItemText(kParamEdit);
  const std::optional<FaxIdentifier> field = FaxIdentifierField(m_value);
  // The remote identifier is never written. A refused set is reported, and the dialog closes all
  // the same.
  if (field && ChosenParam() == kLocalId && KLFaxSetParam(rows_.CurrentChannel(), kLocalId, field->data()) != 0)
    AfxMessageBox("Error in KLFaxSetParam");
  EndDialog(IDOK);
}
