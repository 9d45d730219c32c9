/*
 * Builds four modal dialogs over the current channel's KLFax calls and adds the menu commands that
 * open them. A command first has the channel checked, then builds the dialog on the stack with
 * references to state held by the ChannelBook, so values accepted with OK are there at the next
 * opening. CreateControls makes the widgets under numeric ids, OnInitDialog fills them, and OnOK
 * or a selection handler calls the driver. Two tables drive the transfer lists and the status
 * buttons, while the identifier helpers convert between text and the fixed 20-byte field.
 */
#include "fax_dialogs.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cstring>

#include "channel_book.h"
#include "commands.h"
#include "dialog_commands.h"
#include "kl/packed.h"
#include "kldspdll/klfax.h"
#include "ui/ui_services.h"

namespace {

// CFaxTransferDlg::OnOK takes this result, like 0, as a transfer that has started.
constexpr uint32_t kPending = 997;
// Counts characters in the edit and bytes in the name handed to the driver.
constexpr int kMaxFileName = 127;
constexpr unsigned kFileEdit = 1064;
constexpr unsigned kParamList = 1198;
constexpr unsigned kParamEdit = 1199;
constexpr unsigned kResultEdit = 1208;
constexpr uint16_t kLocalId = 16;
constexpr uint16_t kRemoteId = 17;

// The transfer dialog's lists: the texts in their (sorted) order, the code
// of a position being the position plus the list's offset.
struct TransferList {
  // The combo box's control id, used to create it, fill it and read its position.
  unsigned id;
  const char* label;
  std::array<const char*, 3> texts;
  // Only the first count texts are entered in the list; the empty ones just fill the array.
  int count;
  uint32_t offset;
  // Describes which member of the packed block the list sets, so one loop can write four different
  // members through kl::set.
  kl::PackedField<KLFAX_IO_CONTROL, uint32_t> field;
};
// Row order matters: DoDataExchange ties rows 0 to 3 to format, resolution, length and width by
// index. Text order matters too, since the code comes from the position: "2432 Pix/303mm" at
// position 2 with offset 1 gives width 3, while "KLFAX_TIFF" at position 1 with offset 0 gives
// datatype 1.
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

// The status dialog's attributes: button, request and the texts of its values.
struct StatusAttribute {
  unsigned id;
  const char* name;
  // The code passed to KLFaxGetStatus, and the key FaxStatusText searches by.
  uint16_t request;
  std::array<const char*, 4> texts;  // empty: the value as a number
  int count;
};
// The value read is the index into the texts, so they stay in code order even where that is not
// ascending: baud value 2 is "9600 bps" and 3 is "7200 bps". A count of 0 marks a value shown as a
// plain number.
const StatusAttribute kStatusAttributes[] = {
    {1200, "KLFAXATTR_BAUDRT", 3, {"2400 bps", "4800 bps", "9600 bps", "7200 bps"}, 4},
    {1201, "KLFAXATTR_WIDTH", 4, {"1728 pixels per line", "2048 pixels per line", "2432 pixels per line", ""}, 3},
    {1202, "KLFAXATTR_RESOL", 5, {"Low Resolution", "High Resolution", "", ""}, 2},
    {1204, "KLFAXATTR_PGXFER", 6, {}, 0},
    {1203, "KLFAXATTR_STATUS", 8, {"Idle", "Transmitter", "Receiver", ""}, 3},
    {1206, "KLFAXATTR_TITFBADTAG", 11, {}, 0},
    {1207, "KLFAXATTR_TIFMSTAG", 12, {}, 0},
};

// The buttons carry the ids IDOK and IDCANCEL, and OK is the default button, so Enter triggers it.
void AddOkCancel(QDialog& w, QBoxLayout* layout) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* ok = Control(IDOK, new QPushButton("OK", &w));
  ok->setDefault(true);
  row->addWidget(ok);
  row->addWidget(Control(IDCANCEL, new QPushButton("Cancel", &w)));
  layout->addLayout(row);
}

}  // namespace

// The size is checked on the Latin-1 bytes before the copy, as a longer text would make the
// destination offset negative. "5551234" has 7 bytes and is copied to offset 13, after 13 blanks;
// an empty text gives 20 blanks. No terminating zero is added.
std::optional<FaxIdentifier> FaxIdentifierField(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  if (bytes.size() > kFaxIdentifierBytes) return std::nullopt;
  FaxIdentifier field;
  field.fill(' ');
  std::memcpy(field.data() + (kFaxIdentifierBytes - bytes.size()), bytes.constData(), size_t(bytes.size()));
  return field;
}

// Undoes FaxIdentifierField: 13 blanks and "5551234" give "5551234" again. Blanks inside or after
// the text stay, and a field of blanks alone gives an empty text.
QString FaxIdentifierText(const FaxIdentifier& field) {
  // A field filled to its end has no zero byte: it ends with the field.
  const void* zero = std::memchr(field.data(), 0, field.size());
  const size_t length = zero ? size_t(static_cast<const char*>(zero) - field.data()) : field.size();
  QString text = QString::fromLatin1(field.data(), qsizetype(length));
  qsizetype blanks = 0;
  while (blanks < text.size() && text[blanks] == ' ') ++blanks;
  return text.mid(blanks);
}

// Request 5 with value 1 gives "High Resolution"; value 2 is past its two texts and gives an empty
// text, as does a request that is not in the table. Request 6 has no texts, so value 12 gives
// "12".
QString FaxStatusText(int request, uint16_t value) {
  for (const StatusAttribute& a : kStatusAttributes) {
    if (a.request != request) continue;
    if (a.count == 0) return QString::number(value);
    return value < a.count ? QString(a.texts[value]) : QString();
  }
  return {};
}

// ---- Transfer ----

CFaxTransferDlg::CFaxTransferDlg(ChannelRows& rows, FaxTransferTexts texts, KLFAX_IO_CONTROL& receiveBlock,
                                 KLFAX_IO_CONTROL& sendBlock, QWidget* parent)
    : CDialog(122, parent), rows_(rows), texts_(texts), receiveBlock_(receiveBlock), sendBlock_(sendBlock) {}

// The lists are created empty here; OnInitDialog enters their texts.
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
  AddOkCancel(w, layout);
}

// The title depends on m_mode and m_start, so SetMode and SetStart must be called before the
// dialog opens. Lists and members are filled ahead of the base call, so that both are ready when
// the exchange shows the last chosen texts.
bool CFaxTransferDlg::OnInitDialog() {
  if (m_mode == kOpReceiveFax)
    SetWindowText(m_start ? "Receive Fax  " : "Fax In Structure ");
  else if (m_mode == kOpSendFax)
    SetWindowText(m_start ? "Send Fax " : "Fax Out Structure ");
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

// Runs in both directions: members to controls when shown, controls to members on
// UpdateData(true). The lists are exchanged as texts here; OnOK takes their codes from the
// positions.
void CFaxTransferDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kFileEdit, m_fileName);
  DDV_MaxChars(dx, m_fileName, kMaxFileName);
  DDX_CBString(dx, kTransferLists[0].id, m_format);
  DDX_CBString(dx, kTransferLists[1].id, m_resolution);
  DDX_CBString(dx, kTransferLists[2].id, m_length);
  DDX_CBString(dx, kTransferLists[3].id, m_width);
}

void CFaxTransferDlg::OnOK() {
  // A failed exchange or length check returns before EndDialog, so the dialog stays open and
  // nothing is kept.
  if (!UpdateData(true)) return;
  const bool receive = m_mode == kOpReceiveFax;
  // Receive and send parameters are kept apart; any mode other than receive uses the send block.
  KLFAX_IO_CONTROL& block = receive ? receiveBlock_ : sendBlock_;
  for (const TransferList& l : kTransferLists) {
    const int position = Item<QComboBox>(l.id)->currentIndex();
    // A list without a selection has position -1 and leaves its member of the block as it was.
    if (position >= 0) kl::set(block, l.field, uint32_t(position) + l.offset);
  }
  if (m_start) {
    // The driver gets a fresh zeroed block with the four chosen values and encode 1, so no other
    // member of the kept block reaches the transfer.
    KLFAX_IO_CONTROL io{};
    io.datatype = block.datatype;
    io.length = block.length;
    io.width = block.width;
    io.resln = block.resln;
    io.encode = 1;
    const int channel = rows_.CurrentChannel();
    // The edit limits characters, but a character can take several bytes in the local encoding, so
    // the limit is applied again to the bytes.
    const QByteArray name = m_fileName.toLocal8Bit().left(kMaxFileName);
    const uint32_t result =
        receive ? KLRecvFaxA(channel, name.constData(), &io) : KLSendFaxA(channel, name.constData(), &io);
    if (result == 0 || result == kPending) {
      // Records the running operation as the mode itself, kOpReceiveFax or kOpSendFax.
      rows_.SetOperation(channel, m_mode);
    } else {
      AfxMessageBox(receive ? "KLRecFax() Failed .." : "KLSendFax() Failed ..");
      // The transfer did not start, so the hook state is restored. The dialog still goes on to
      // keep the texts and close.
      rows_.RestoreHookState();
    }
  }
  // These are references to the caller's strings; Cancel never gets here, so it leaves the earlier
  // choices.
  texts_.length = m_length;
  texts_.format = m_format;
  texts_.resolution = m_resolution;
  texts_.width = m_width;
  texts_.file = m_fileName;
  EndDialog(IDOK);
}

// ---- Channel information ----

CFaxInfoDlg::CFaxInfoDlg(ChannelRows& rows, KLFAX_INFO& info, QWidget* parent)
    : CDialog(114, parent), rows_(rows), info_(info) {}

// The ids are the link to DoDataExchange and must match there; they do not run in sequence, as
// Resolution is 1054 and Width 1025.
void CFaxInfoDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("FAX CHANINFO");
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  const std::pair<unsigned, const char*> kEdits[] = {
      {1067, "Channel"},          {1068, "Number of Pages"}, {1069, "Phone Number"}, {1070, "Tx/Rx"},  {1071, "Coding"},
      {1072, "Inbound/Outbound"}, {1073, "Auto/Manual"},     {1054, "Resolution"},   {1074, "Length"}, {1025, "Width"}};
  for (const auto& [id, label] : kEdits) form->addRow(label, Control(id, new QLineEdit(&w)));
  Item<QLineEdit>(1069)->setMaxLength(kFaxIdentifierBytes);
  layout->addLayout(form);
  AddOkCancel(w, layout);
}

bool CFaxInfoDlg::OnInitDialog() {
  KLFAX_INFO& info = info_;
  // A failed read leaves the values last kept.
  KLFAX_INFO read{};
  // Reading into a local block first means a failing call cannot leave info half overwritten.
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
    // Each element holds one Latin-1 character in its low byte; the high byte is dropped. The text
    // ends at the first zero byte or at the end of the array.
    const char byte = char(c & 0xFF);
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
  if (!UpdateData(true)) return;
  KLFAX_INFO& info = info_;
  // The number comes from the current channel, not from the Channel edit, so typing there does not
  // redirect the call.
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
  // Cleared first, so a shorter number leaves no digits of a longer one behind it.
  std::memset(info.phone_number, 0, sizeof info.phone_number);
  // The byte is sign-extended: 0xE9 is stored as 0xFFE9, and masking with 0xFF in OnInitDialog
  // gives 0xE9 back. Digits are below 0x80 and keep their value.
  for (qsizetype i = 0; i < phone.size(); ++i) info.phone_number[i] = char16_t(int16_t(int8_t(phone[i])));
  KLFaxSetChInfo(rows_.CurrentChannel(), &info);
  EndDialog(IDOK);
}

// ---- Station identifiers ----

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
  AddOkCancel(w, layout);
  // Connected after the items are added, because the first item changes the index from -1 to 0 and
  // would start a read while the dialog is still being built.
  QObject::connect(list, &QComboBox::currentIndexChanged, list, [this] { ReadParam(); });
}

uint16_t CFaxParamDlg::ChosenParam() const {
  // Index 1 is the second item added in CreateControls; any other index, including -1 for no
  // selection, means the local identifier.
  return Item<QComboBox>(kParamList)->currentIndex() == 1 ? kRemoteId : kLocalId;
}

// Runs at opening and on each change of the list, replacing whatever was typed in the edit.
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
  // Blocks the change signal so that the index set here cannot cause a second read besides the
  // explicit one below.
  const QSignalBlocker quiet(list);
  list->setCurrentIndex(0);
  ReadParam();
  return CDialog::OnInitDialog();
}

void CFaxParamDlg::OnOK() {
  m_value = GetDlgItemText(kParamEdit);
  const std::optional<FaxIdentifier> field = FaxIdentifierField(m_value);
  // Only the local identifier is written; with the remote one chosen, OK just closes. A text over
  // 20 characters gives no field, so no call is made. The driver receives all 20 bytes, padded
  // with blanks on the left.
  if (field && ChosenParam() == kLocalId && KLFaxSetParam(rows_.CurrentChannel(), kLocalId, field->data()) != 0)
    AfxMessageBox("Error in KLFaxSetParam");
  EndDialog(IDOK);
}

// ---- Status ----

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
    // The row is captured by value, since the handler runs long after the loop variable is gone.
    OnButton(a.id, [this, row] { Select(row); });
  }
  auto* form = new QFormLayout;
  auto* result = Control(kResultEdit, new QLineEdit(&w));
  result->setReadOnly(true);
  form->addRow("Result", result);
  layout->addLayout(form);
  auto* row = new QHBoxLayout;
  auto* apply = Control(IDOK, new QPushButton("&Apply", &w));
  // A click on a radio button reads its value at once, so the IDOK button exists but is not shown.
  apply->setVisible(false);
  row->addWidget(apply);
  row->addWidget(Control(IDCANCEL, new QPushButton("Close", &w)));
  layout->addLayout(row);
}

bool CFaxStatusDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // Selects and reads the first attribute, so a result is requested without a click.
  Select(0);
  return true;
}

void CFaxStatusDlg::Select(int row) {
  // Sets every button explicitly, because Select is also called from OnInitDialog, where no click
  // has checked one.
  for (int i = 0; i < int(std::size(kStatusAttributes)); ++i) CheckDlgButton(kStatusAttributes[i].id, i == row);
  const StatusAttribute& a = kStatusAttributes[row];
  uint16_t value = 0;
  if (KLFaxGetStatus(rows_.CurrentChannel(), a.request, &value) != 0) {
    AfxMessageBox("Error in KLFaxGetStatus");
    return;
  }
  SetDlgItemText(kResultEdit, FaxStatusText(a.request, value));
}

// ---- Commands ----

namespace {

// The braced list binds the app's own strings by reference, which is how the dialog's OnOK can
// update them.
void Transfer(ChanscopeCommands& commands, ChannelBook& app, int mode, bool start) {
  const int channel = commands.Sync();
  if (!commands.FaxChecked(channel)) return;
  CFaxTransferDlg dlg(app, {app.m_faxFile, app.m_faxFormat, app.m_faxResolution, app.m_faxLength, app.m_faxWidth},
                      app.m_mediaDefaults.faxReceive, app.m_mediaDefaults.faxSend, app.FrameWindow());
  dlg.SetMode(mode);
  dlg.SetStart(start);
  dlg.DoModal();
}

// The dialog type is named by the caller and State is deduced, so CFaxInfoDlg gets its KLFAX_INFO
// reference and the others only app and parent.
template <typename Dialog, typename... State>
void FaxDialog(ChanscopeCommands& commands, ChannelBook& app, bool sync, State&... state) {
  const int channel = sync ? commands.Sync() : int(app.m_currentChannel);
  if (!commands.FaxChecked(channel)) return;
  Dialog dlg(app, state..., app.FrameWindow());
  dlg.DoModal();
}

}  // namespace

// The information command syncs the channel first, as transfers do; parameter and status use the
// current channel directly.
void AddFaxCommands(ChanscopeCommands& commands, ChannelBook& app) {
  commands.Add(ID_RECEIVE_FAX, [&commands, &app] { Transfer(commands, app, kOpReceiveFax, true); });
  commands.Add(ID_FAX_IN_STRUCTURE, [&commands, &app] { Transfer(commands, app, kOpReceiveFax, false); });
  commands.Add(ID_SEND_FAX, [&commands, &app] { Transfer(commands, app, kOpSendFax, true); });
  commands.Add(ID_FAX_OUT_STRUCTURE, [&commands, &app] { Transfer(commands, app, kOpSendFax, false); });
  commands.Add(ID_FAX_INFO,
               [&commands, &app] { FaxDialog<CFaxInfoDlg>(commands, app, true, app.m_mediaDefaults.faxInfo); });
  commands.Add(ID_FAX_PARAM, [&commands, &app] { FaxDialog<CFaxParamDlg>(commands, app, false); });
  commands.Add(ID_FAX_STATUS, [&commands, &app] { FaxDialog<CFaxStatusDlg>(commands, app, false); });
}
