/*
 * Edits the parameters of a fax receive or send and, when asked to, starts the transfer.
 * OnInitDialog loads the caller's remembered texts into the members, DoDataExchange moves them to
 * and from the controls, and OnOK stores the list positions as codes in the receive or the send
 * block. SetMode and SetStart have to be called before the dialog opens, since the title depends
 * on both. The remembered texts and both blocks are references, so the caller's own objects are
 * changed.
 */
#include "fax_transfer_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include <array>

#include "channel_rows.h"
#include "channel_state.h"
#include "dialog_buttons.h"
#include "kl/packed.h"
#include "request_result.h"
#include "ui/ui_services.h"

namespace {

constexpr int kMaxFileName = 127;
constexpr unsigned kFileEdit = 1064;

// The transfer dialog's lists: the texts in their (sorted) order, the code
// of a position being the position plus the list's offset.
struct TransferList {
  unsigned id;
  const char* label;
  std::array<const char*, 3> texts;
  int count;
  // Added to the list position to get the stored code: "7.70mm" is position 1 with offset 1 and is
  // stored as 2, while "KLFAX_TIFF" is position 1 with offset 0 and is stored as 1.
  uint32_t offset;
  kl::PackedField<KLFAX_IO_CONTROL, uint32_t> field;
};
// DoDataExchange picks these rows by index, so their order must stay format, resolution, length,
// width.
const TransferList kTransferLists[] = {
    {1065, "Data Format", {"KLFAX_RAW", "KLFAX_TIFF", ""}, 2, 0, KL_PACKED_FIELD(KLFAX_IO_CONTROL, datatype)},
    {1037, "Resolution", {"3.85 mm", "7.70mm", ""}, 2, 1, KL_PACKED_FIELD(KLFAX_IO_CONTROL, resln)},
    {1014, "Length", {"297 mm", "Unlimited", ""}, 2, 1, KL_PACKED_FIELD(KLFAX_IO_CONTROL, length)},
    {1020,
     "Width",
     {"1728 Pix/215mm", "2048 Pix/255mm", "2432 Pix/303mm"},
     3,
     1,
     KL_PACKED_FIELD(KLFAX_IO_CONTROL, width)},
};

}  // namespace

CFaxTransferDlg::CFaxTransferDlg(ChannelRows& rows, FaxTransferTexts texts, KLFAX_IO_CONTROL& receiveBlock,
                                 KLFAX_IO_CONTROL& sendBlock, QWidget* parent)
    : CDialog(122, parent), rows_(rows), texts_(texts), receiveBlock_(receiveBlock), sendBlock_(sendBlock) {}

void CFaxTransferDlg::CreateControls(QDialog& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  auto* file = Control(kFileEdit, new QLineEdit(&w));
  file->setMaxLength(kMaxFileName);
  form->addRow("File Name", file);
  layout->addLayout(form);
  auto* box = new QGroupBox("Paramaters", &w);
  auto* lists = new QFormLayout(box);
  for (const TransferList& l : kTransferLists) lists->addRow(l.label, Control(l.id, new QComboBox(box)));
  layout->addWidget(box);
  AddAutoDefaultOkCancel(w, layout);
}

bool CFaxTransferDlg::OnInitDialog() {
  if (m_mode == kOpReceiveFax)
    SetWindowText(m_start ? "Receive Fax  " : "Fax In Structure ");
  else if (m_mode == kOpSendFax)
    SetWindowText(m_start ? "Send Fax " : "Fax Out Structure ");
  // The lists are filled before the base call below because the exchange matches the remembered
  // texts against their entries.
  for (const TransferList& l : kTransferLists) {
    auto* combo = Item<QComboBox>(l.id);
    combo->clear();
    for (int i = 0; i < l.count; ++i) combo->addItem(l.texts[size_t(i)]);
  }
  m_fileName = texts_.file;
  m_format = texts_.format;
  m_resolution = texts_.resolution;
  m_length = texts_.length;
  m_width = texts_.width;
  return CDialog::OnInitDialog();
}

void CFaxTransferDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kFileEdit, m_fileName);
  DDV_MaxChars(dx, m_fileName, kMaxFileName);
  DDX_CBString(dx, kTransferLists[0].id, m_format);
  DDX_CBString(dx, kTransferLists[1].id, m_resolution);
  DDX_CBString(dx, kTransferLists[2].id, m_length);
  DDX_CBString(dx, kTransferLists[3].id, m_width);
}

void CFaxTransferDlg::OnOK() {
  if (!UpdateData(true)) return;
  const bool receive = m_mode == kOpReceiveFax;
  // Any mode other than receive is handled as a send, here and in the call below.
  KLFAX_IO_CONTROL& block = receive ? receiveBlock_ : sendBlock_;
  for (const TransferList& l : kTransferLists) {
    const int position = Item<QComboBox>(l.id)->currentIndex();
    // A list with nothing chosen has position -1; its field then keeps the value the block already
    // had.
    if (position >= 0) kl::set(block, l.field, uint32_t(position) + l.offset);
  }
  if (m_start) {
    // The request gets a fresh zeroed block with the four chosen codes and the encoding, so
    // nothing else stored in the kept block reaches the call.
    KLFAX_IO_CONTROL io{};
    io.datatype = block.datatype;
    io.length = block.length;
    io.width = block.width;
    io.resln = block.resln;
    io.encode = 1;
    const int channel = rows_.CurrentChannel();
    // The edit limits characters, but one character can take several bytes in the local encoding,
    // so the byte form is cut to the limit again. The array is a named local to keep the pointer
    // valid through the call.
    const QByteArray name = m_fileName.toLocal8Bit().left(kMaxFileName);
    const uint32_t result =
        receive ? KLRecvFaxA(channel, name.constData(), &io) : KLSendFaxA(channel, name.constData(), &io);
    if (Accepted(result)) {
      rows_.SetOperation(channel, m_mode);
    } else {
      AfxMessageBox(receive ? "KLRecFax() Failed .." : "KLSendFax() Failed ..");
      rows_.RestoreHookState();
    }
  }
  // The texts are remembered even when the transfer was refused, so the next opening starts from
  // the same choices.
  texts_.length = m_length;
  texts_.format = m_format;
  texts_.resolution = m_resolution;
  texts_.width = m_width;
  texts_.file = m_fileName;
  EndDialog(IDOK);
}
