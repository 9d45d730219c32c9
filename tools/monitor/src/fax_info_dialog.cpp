/*
 * Shows the current channel's fax information in a form and sends the edited values back on OK.
 * OnInitDialog reads the driver's block into the caller's KLFAX_INFO and from there into the
 * members; DoDataExchange moves them to and from the edits; OnOK writes them into the same block
 * and passes it to the driver.
 */
#include "fax_info_dialog.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cstring>
#include <utility>

#include "channel_rows.h"
#include "dialog_buttons.h"
#include "fax_identifier.h"

CFaxInfoDlg::CFaxInfoDlg(ChannelRows& rows, KLFAX_INFO& info, QWidget* parent)
    : CDialog(114, parent), rows_(rows), info_(info) {}

void CFaxInfoDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("FAX CHANINFO");
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  const std::pair<unsigned, const char*> kEdits[] = {
      {1067, "Channel"},          {1068, "Number of Pages"}, {1069, "Phone Number"}, {1070, "Tx/Rx"},  {1071, "Coding"},
      {1072, "Inbound/Outbound"}, {1073, "Auto/Manual"},     {1054, "Resolution"},   {1074, "Length"}, {1025, "Width"}};
  // The edits must exist before Item can look up 1069 for its length limit.
  for (const auto& [id, label] : kEdits) form->addRow(label, Control(id, new QLineEdit(&w)));
  Item<QLineEdit>(1069)->setMaxLength(kFaxIdentifierBytes);
  layout->addLayout(form);
  AddAutoDefaultOkCancel(w, layout);
}

bool CFaxInfoDlg::OnInitDialog() {
  KLFAX_INFO& info = info_;
  // A failed read leaves the values last kept.
  KLFAX_INFO read{};
  // The whole block is replaced only on success, so a failing call cannot leave it partly changed.
  if (KLFaxGetChInfo(rows_.CurrentChannel(), &read) == 0) info = read;
  m_channel = info.channel_number;
  m_pages = info.number_of_pages;
  m_txRx = info.transmitter_receiver;
  m_inOut = info.inbound_outbound;
  m_autoManual = info.automatic_manual;
  m_coding = info.coding_2d_capability;
  m_resolution = info.vertical_resolution;
  m_length = info.recording_length;
  m_width = info.recording_width;
  m_phoneNumber.clear();
  for (char16_t c : info.phone_number) {
    const char byte = char(c & 0xFF);
    // Stops at the first zero byte; a number filling the array ends with the array.
    if (byte == 0) break;
    m_phoneNumber += QChar::fromLatin1(byte);
  }
  return CDialog::OnInitDialog();
}

void CFaxInfoDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, 1067, m_channel);
  DDX_Text(dx, 1068, m_pages);
  DDX_Text(dx, 1070, m_txRx);
  DDX_Text(dx, 1071, m_coding);
  DDX_Text(dx, 1072, m_inOut);
  DDX_Text(dx, 1073, m_autoManual);
  DDX_Text(dx, 1054, m_resolution);
  DDX_Text(dx, 1074, m_length);
  DDX_Text(dx, 1025, m_width);
  DDX_Text(dx, 1069, m_phoneNumber);
  DDV_MaxChars(dx, m_phoneNumber, kFaxIdentifierBytes);
}

void CFaxInfoDlg::OnOK() {
  // Input that fails the exchange keeps the dialog open and the block unchanged.
  if (!UpdateData(true)) return;
  KLFAX_INFO& info = info_;
  // Taken from the current channel, whatever the Channel edit says.
  info.channel_number = uint16_t(rows_.CurrentChannel());
  info.number_of_pages = m_pages;
  info.transmitter_receiver = m_txRx;
  info.inbound_outbound = m_inOut;
  info.automatic_manual = m_autoManual;
  info.coding_2d_capability = m_coding;
  info.vertical_resolution = m_resolution;
  info.recording_length = m_length;
  info.recording_width = m_width;
  const QByteArray phone = m_phoneNumber.toLatin1().left(kFaxIdentifierBytes);
  std::memset(info.phone_number, 0, sizeof info.phone_number);
  // Sign extension stores 0xFC as 0xFFFC; the 0xFF mask in OnInitDialog recovers 0xFC. Elements
  // past the text stay zero from the memset and end it.
  for (qsizetype i = 0; i < phone.size(); ++i) info.phone_number[i] = char16_t(int16_t(int8_t(phone[i])));
  KLFaxSetChInfo(rows_.CurrentChannel(), &info);
  EndDialog(IDOK);
}
