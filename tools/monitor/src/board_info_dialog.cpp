/*
 * Shows versions and channel totals once at opening, then describes one board at a time. ShowBoard
 * serves both the first board and a later choice in the combo box: it queries the driver, rebuilds
 * the text members and the feature list, and sends the members to the controls with
 * UpdateData(false). The serial number and feature helpers are free functions that need no dialog,
 * and a menu command opens the whole thing modally.
 */
#include "board_info_dialog.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

#include "channel_book.h"
#include "commands.h"
#include "dialog_commands.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kSystemEdit = 1238;
constexpr unsigned kBoardCombo = 1000;
constexpr unsigned kBoardEdit = 1239;
constexpr unsigned kBoardGroup = 1001;
constexpr unsigned kFeatureList = 1007;
// On this bus type the board text gains the IRQ and the base address; otherwise both are left out.
constexpr int kIsaBus = 1;
// Room for the longest version text the library writes ("2.02.00.01" and
// its terminator do not fit ten bytes).
constexpr int kVersionBytes = 32;

// Word and bit belong together, as the same mask recurs in both words: 0x1 means WAV in word 8 but
// Caller ID in word 9.
struct FeatureBit {
  int word;
  uint32_t bit;
  const char* text;
};
// Lines appear in the order of this table. A new feature needs just a new entry, since
// FeatureLines walks the whole table.
const FeatureBit kFeatures[] = {
    {8, 0x1, "WAV "},
    {8, 0x2, "MVIP"},
    {8, 0x4, "Volume"},
    {8, 0x8, "MF\t"},
    {8, 0x10, "Silence Compression"},
    {9, 0x1, "Caller ID "},
    {9, 0x2, "Conference"},
    {9, 0x4, "Call Logging"},
    {9, 0x10, "FAX"},
    {9, 0x40, "PULSE"},
};

// Control files the edit under its id, by which DoDataExchange later fills it. Read-only stops
// typing but not text set by the program.
QPlainTextEdit* ReadOnlyText(unsigned id, QWidget* parent) {
  auto* edit = Control(id, new QPlainTextEdit(parent));
  edit->setReadOnly(true);
  edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  return edit;
}

}  // namespace

QString SerialNumberText(std::span<const uint8_t, 8> serial) {
  // Trimming stops at the last byte that isn't 0xFF, so an earlier 0xFF stays. The bytes 1A 05 FF
  // 07 and four of FF give "1a05ff07", and eight of FF give an empty text.
  size_t used = serial.size();
  while (used > 0 && serial[used - 1] == 0xFF) --used;
  QString text;
  // Two digits with a zero fill keep the byte positions readable: 5 becomes "05".
  for (size_t i = 0; i < used; ++i) text += QString("%1").arg(serial[i], 2, 16, QChar('0'));
  return text;
}

QStringList FeatureLines(const KL_BOARD_INFO& info) {
  QStringList lines;
  for (const FeatureBit& f : kFeatures)
    if (info.words[f.word] & f.bit) lines << f.text;
  return lines;
}

void AddBoardInfoCommands(ChanscopeCommands& commands, ChannelBook& app) {
  // The command holds a reference to app, which must outlive the command table. The bus type is
  // read when the command runs, not when it is added.
  commands.Add(ID_SYSTEM_INFO, [&app] {
    CBoardInfoDlg dlg(app.m_busType, app.FrameWindow());
    dlg.DoModal();
  });
}

CBoardInfoDlg::CBoardInfoDlg(int busType, QWidget* parent) : CDialog(130, parent), busType_(busType) {}

void CBoardInfoDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("System and Board Description");
  auto* layout = new QVBoxLayout(&w);
  layout->addWidget(new QLabel("System Information", &w));
  layout->addWidget(ReadOnlyText(kSystemEdit, &w));
  auto* boardRow = new QHBoxLayout;
  boardRow->addWidget(new QLabel("Board Number", &w));
  auto* combo = Control(kBoardCombo, new QComboBox(&w));
  // Qt sends activated for a user's choice and not for an index set by code, so the UpdateData in
  // ShowBoard doesn't come back here. The index is stored first because that UpdateData writes it
  // to the combo box.
  QObject::connect(combo, &QComboBox::activated, combo, [this, combo](int index) {
    m_boardIndex = index;
    ShowBoard(combo->itemText(index).toInt());
  });
  boardRow->addWidget(combo, 1);
  layout->addLayout(boardRow);
  auto* group = Control(kBoardGroup, new QGroupBox("Board Description", &w));
  auto* inGroup = new QVBoxLayout(group);
  inGroup->addWidget(ReadOnlyText(kBoardEdit, group));
  inGroup->addWidget(new QLabel("Features Supported by Board", group));
  inGroup->addWidget(Control(kFeatureList, new QListWidget(group)));
  layout->addWidget(group);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = Control(IDOK, new QPushButton("OK", &w));
  ok->setDefault(true);
  buttons->addWidget(ok);
  layout->addLayout(buttons);
}

bool CBoardInfoDlg::OnInitDialog() {
  KL_SYSTEM_INFO info{};
  // A failed link is reported, and the dialog still opens.
  if (KLCheckLink(&info) != 0) AfxMessageBox("Cound not Link Information... ");
  m_voiceChannels = int(info.words[4]);
  m_audioChannels = int(info.words[2]);
  m_boardCount = int(info.words[3]);
  char driver[kVersionBytes] = {};
  char firmware[kVersionBytes] = {};
  KLGetVersionEx(driver, sizeof driver, firmware, 0);
  // Both version strings go in with one call, so a percent sequence in the driver text isn't
  // replaced by the firmware text. The later calls fill the lowest marker left, which gives %3, %4
  // and %5 in turn.
  m_systemText = QString(
                     "Driver Version :%1  Firmware Version :%2  Total Number of Boards: %3  "
                     "Total Audio Channels:%4      Total Voice Channels:%5")
                     .arg(QString::fromLatin1(driver), QString::fromLatin1(firmware))
                     .arg(m_boardCount)
                     .arg(m_audioChannels)
                     .arg(m_voiceChannels);
  auto* combo = Item<QComboBox>(kBoardCombo);
  combo->clear();
  for (int b = 0; b < m_boardCount; ++b) {
    // The item text is the board number itself, and the combo handler turns it back into a number.
    combo->addItem(QString::number(b));
    // Board 0 is described without waiting for a choice. ShowBoard's own UpdateData still carries
    // the old index; the one after the loop selects item 0. With no boards this step is skipped.
    if (b == 0) {
      ShowBoard(0);
      m_boardIndex = 0;
    }
  }
  UpdateData(false);
  combo->view()->scrollToTop();
  return CDialog::OnInitDialog();
}

void CBoardInfoDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kSystemEdit, m_systemText);
  DDX_CBIndex(dx, kBoardCombo, m_boardIndex);
  DDX_Text(dx, kBoardEdit, m_boardText);
}

void CBoardInfoDlg::ShowBoard(int board) {
  SetDlgItemText(kBoardGroup, QString("Board Description for Board %1").arg(board));
  KL_BOARD_INFO info{};
  if (KLGetBoardInfo(board, &info) != 0) {
    AfxMessageBox("Could not get Board Information");
    return;
  }
  const bool isa = busType_ == kIsaBus;
  // Words 5 and 4 are read on ISA systems alone. The base address is printed in hexadecimal, so
  // 768 shows as 0x300.
  if (isa) {
    m_irqText = QString::number(info.words[5]);
    m_baseText = QString("0x%1").arg(info.words[4], 0, 16);
  }
  uint8_t serial[10] = {};
  KLGetSerialNumber(board, serial, sizeof serial);
  // Ten bytes are requested, but the first eight make up the number shown.
  m_serial = SerialNumberText(std::span<const uint8_t, 8>(serial, 8));
  KL_OEM_INFO oem{};
  // strnlen stops at the end of the array, so a text that fills it without a terminator is still
  // read within bounds.
  if (KLGetOEMInfo(board, &oem) == 0)
    m_oemText = QString::fromLatin1(oem.text, int(strnlen(oem.text, sizeof oem.text)));
  const QString tabs(5, QChar('\t'));
  m_boardText = "Serial Number : " + m_serial + tabs + "OEM Information :" + m_oemText;
  if (isa) m_boardText += tabs + "IRQ : " + m_irqText + tabs + "Base Address :" + m_baseText;
  auto* features = Item<QListWidget>(kFeatureList);
  // Without this, the features of the board shown before would stay in the list above the new
  // ones.
  features->clear();
  features->addItems(FeatureLines(info));
  UpdateData(false);
}
