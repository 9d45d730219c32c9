/*
 * Builds one check box for each table entry, in table order, and checks them from m_mask when the
 * dialog opens, so a derived class must set m_mask before it calls this OnInitDialog.
 */
#include "mask_dialog.h"

#include <QCheckBox>
#include <QVBoxLayout>

#include "dialog_buttons.h"

CMaskDlg::CMaskDlg(unsigned templateId, const QString& caption, std::span<const MaskBox> boxes, ChannelRows& rows,
                   uint16_t& lastMask, QWidget* parent)
    : CDialog(templateId, parent), rows_(rows), lastMask_(lastMask), caption_(caption), boxes_(boxes) {}

void CMaskDlg::CreateControls(QDialog& w) {
  w.setWindowTitle(caption_);
  auto* layout = new QVBoxLayout(&w);
  for (const MaskBox& box : boxes_) layout->addWidget(Control(box.id, new QCheckBox(box.text, &w)));
  AddOkCancel(w, layout);
}

bool CMaskDlg::OnInitDialog() {
  ShowMask(*this, boxes_, m_mask);
  return CDialog::OnInitDialog();
}
