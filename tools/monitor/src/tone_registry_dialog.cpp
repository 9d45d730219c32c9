/*
 * Measures a tone from a recording, shows the result and writes it into the tone tables of the ISA
 * or PCI driver. OnInitDialog profiles the file into the record for the bus type and spreads it
 * over the edits through kFields; the Write button stays disabled if that fails. Write passes the
 * record to the registry writer for the bus, then ReportWrite reads the installed tables back and
 * compares them, so the message to the user rests on what the registry holds and not just on the
 * writer's return value.
 */
#include "tone_registry_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>
#include <QVBoxLayout>

#include <cstring>
#include <vector>

#include "tone_tables.h"
#include "ui/ui_services.h"
#include "zranalyzer/zranalyzer.h"

namespace {

constexpr unsigned kToneIndexList = 1121;
constexpr unsigned kSignalNameList = 1248;
constexpr unsigned kWriteButton = 1249;
constexpr unsigned kFirstRowLabel = 1271;
constexpr unsigned kSecondRowLabel = 1272;
constexpr unsigned kToleranceGroup = 1277;
const QString kLogReasons = QStringLiteral("ZRAnalyzerlog.txt For reasons..");

// An edit of the tone record: the PCI record's word and the ISA record's
// integer it shows (-1: none; the edit is disabled for that bus).
struct RecordField {
  unsigned id;
  int pciWord;
  int isaInt;
};
// The row order is shared: CreateControls places edits by position, m_values runs parallel to it,
// and Write expects the frequencies in the first kFrequencyFields rows. Moving a row means
// changing all of these.
constexpr RecordField kFields[CToneRegistryDlg::kFieldCount] = {
    {1075, 4, 2},   {1077, 5, 3},   {1255, 6, 4},    // frequencies
    {1122, 3, 13},  {1278, 19, 14},                  // cycles, threshold
    {1256, 7, 6},   {1260, 11, 8},  {1264, 15, 10},  // "On Min" / "Lo"
    {1257, 8, 5},   {1261, 12, 7},  {1265, 16, 9},   // "On Max" / "Hi"
    {1258, 9, -1},  {1262, 13, -1}, {1266, 17, -1},  // "Off Min"
    {1259, 10, -1}, {1263, 14, -1}, {1267, 18, -1},  // "Off Max"
    {1268, -1, 11}, {1269, -1, 12},                  // tolerance HI, LO
};
constexpr int kFrequencyFields = 3;

// The signal names this dialog offers, in its list order.
constexpr uint16_t kSignalCodes[] = {CPM_DIAL1,     CPM_DIAL2,     CPM_DIAL3, CPM_BUSY1, CPM_BUSY2,
                                     CPM_RINGBACK1, CPM_RINGBACK2, CPM_FAX1,  CPM_FAX2,  CPM_SIT1,
                                     CPM_SIT2,      CPM_SIT3,      CPM_SIT4};

const char* SignalIdentifier(uint16_t code) {
  const kl::tone::SignalNameInfo* info = kl::tone::findSignalName(code);
  return info ? info->identifier : "";
}

// Views the record as an array of 16-bit words, copying it so that no pointer of another type is
// aimed at the struct. The index must lie inside the record, so callers filter out the -1 entries
// first.
uint16_t Word(const REG_CPMTONE& r, int word) {
  uint16_t words[sizeof(REG_CPMTONE) / 2];
  std::memcpy(words, &r, sizeof words);
  return words[word];
}

// The ISA counterpart of Word, counting in 32-bit integers; the same limit on the index applies.
int32_t Int(const TONE_PARAMS& r, int index) {
  int32_t ints[sizeof(TONE_PARAMS) / 4];
  std::memcpy(ints, &r, sizeof ints);
  return ints[index];
}

}  // namespace

CToneRegistryDlg::CToneRegistryDlg(int busType, const QString& fileName, int slot, QWidget* parent)
    : CDialog(151, parent), busType_(busType), fileName_(fileName), slot_(slot) {}

// Bus type 1 selects ISA; every other value is handled as PCI.
bool CToneRegistryDlg::IsIsa() const { return busType_ == 1; }

void CToneRegistryDlg::CreateControls(QDialog& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* top = new QFormLayout;
  top->addRow("Freq1", Control(kFields[0].id, new QLineEdit(&w)));
  top->addRow("Freq2", Control(kFields[1].id, new QLineEdit(&w)));
  top->addRow("Freq3", Control(kFields[2].id, new QLineEdit(&w)));
  top->addRow("Cycles", Control(kFields[3].id, new QLineEdit(&w)));
  top->addRow("ThreshHold", Control(kFields[4].id, new QLineEdit(&w)));
  layout->addLayout(top);
  // Three cadences, one column each; four rows of limits.
  auto* cadence = new QGridLayout;
  const char* const rowLabels[] = {"On Min", "On Max", "Off Min", "Off Max"};
  const unsigned rowLabelIds[] = {kFirstRowLabel, kSecondRowLabel, 0, 0};
  for (int row = 0; row < 4; ++row) {
    auto* label = new QLabel(rowLabels[row], &w);
    // Rows with an id get relabelled in OnInitDialog. The two off rows have none and are named
    // offRow2 and offRow3 instead, the prefix by which OnInitDialog finds and disables them for
    // ISA.
    if (rowLabelIds[row])
      Control(rowLabelIds[row], label);
    else
      label->setObjectName(QString("offRow%1").arg(row));
    cadence->addWidget(label, row, 0);
    // The limits start at index 5 of kFields, three per row: row 1, column 2 gives 5 + 3 + 2 = 10,
    // the edit 1265.
    for (int c = 0; c < 3; ++c) cadence->addWidget(Control(kFields[5 + row * 3 + c].id, new QLineEdit(&w)), row, c + 1);
  }
  layout->addLayout(cadence);
  auto* tolerance = Control(kToleranceGroup, new QGroupBox("Tolerance%", &w));
  auto* toleranceForm = new QFormLayout(tolerance);
  toleranceForm->addRow("HI", Control(kFields[17].id, new QLineEdit(tolerance)));
  toleranceForm->addRow("LO", Control(kFields[18].id, new QLineEdit(tolerance)));
  layout->addWidget(tolerance);
  auto* lists = new QFormLayout;
  lists->addRow("Tone Index", Control(kToneIndexList, new QComboBox(&w)));
  lists->addRow("Signal Name", Control(kSignalNameList, new QComboBox(&w)));
  layout->addLayout(lists);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Write Into Registry", &w));
  row->addWidget(Control(kWriteButton, new QPushButton("&Write", &w)));
  row->addWidget(Control(IDOK, new QPushButton("&Close", &w)));
  layout->addLayout(row);
  OnButton(kWriteButton, [this] { Write(); });
}

bool CToneRegistryDlg::OnInitDialog() {
  pciRecord_ = {};
  isaRecord_ = {};
  const bool isa = IsIsa();
  SetWindowText(isa ? "CPMTONE For ISA " : "CPMTONE For PCI ");
  SetDlgItemText(kFirstRowLabel, isa ? "Lo" : "On Min");
  SetDlgItemText(kSecondRowLabel, isa ? "Hi" : "On Max");
  // An edit is enabled only if the record of this bus has a place for it; the tolerance edits, for
  // example, have no PCI word.
  for (const RecordField& f : kFields) EnableDlgItem(f.id, isa ? f.isaInt >= 0 : f.pciWord >= 0);
  for (QLabel* label : Window()->findChildren<QLabel*>(QRegularExpression("^offRow"))) label->setEnabled(!isa);
  EnableDlgItem(kToleranceGroup, isa);

  auto* indices = Item<QComboBox>(kToneIndexList);
  indices->clear();
  for (int i = 0; i < CPM_TONE_TABLE_SIZE; ++i) indices->addItem(QString::number(i));
  auto* names = Item<QComboBox>(kSignalNameList);
  names->clear();
  // Names are added in the order of kSignalCodes because Write turns the list position back into a
  // code.
  for (uint16_t code : kSignalCodes) names->addItem(SignalIdentifier(code));
  // The tone being profiled is written under its own signal name, over its
  // record in the table.
  m_toneIndexText = QString::number(SlotToneIndex(isa, slot_));
  m_signalNameText = SignalIdentifier(SlotSignalName(slot_));

  // Write stays off unless the recording gave a record: a failed profile
  // must not put a zeroed tone into the drivers' table.
  m_values = {};
  const bool measured = ProfileRecording();
  EnableDlgItem(kWriteButton, measured);
  if (measured) {
    // Only fields present in this bus's record are filled; the others keep the 0 set above. For
    // the first edit that means integer 2 of the ISA record or word 4 of the PCI one.
    for (int i = 0; i < kFieldCount; ++i) {
      const RecordField& f = kFields[i];
      if (isa && f.isaInt >= 0)
        m_values[size_t(i)] = Int(isaRecord_, f.isaInt);
      else if (!isa && f.pciWord >= 0)
        m_values[size_t(i)] = Word(pciRecord_, f.pciWord);
    }
  }
  return CDialog::OnInitDialog();
}

// Works in two steps: Profile analyses the file, then the converter for the bus turns the result
// for slot_ into a record. Either failure is reported and returns false.
bool CToneRegistryDlg::ProfileRecording() {
  // The byte array needs a name of its own so that the pointer passed to Profile stays valid
  // during the call.
  const QByteArray path = fileName_.toLocal8Bit();
  if (!Profile(path.constData())) {
    AfxMessageBox("Profile() Failed..See log File " + kLogReasons);
    return false;
  }
  pciRecord_ = {};
  isaRecord_ = {};
  const int converted = IsIsa() ? gettoneForISA(&isaRecord_, slot_) : gettoneForPCI(&pciRecord_, slot_);
  if (!converted) {
    AfxMessageBox("gettone() Failed..See log File " + kLogReasons);
    return false;
  }
  return true;
}

void CToneRegistryDlg::DoDataExchange(CDataExchange* dx) {
  for (int i = 0; i < kFieldCount; ++i) DDX_Text(dx, kFields[i].id, m_values[size_t(i)]);
  DDX_CBString(dx, kToneIndexList, m_toneIndexText);
  DDX_CBString(dx, kSignalNameList, m_signalNameText);
}

void CToneRegistryDlg::Write() {
  if (!UpdateData(true)) return;
  // The code is taken from the list position, not from the text; no selection gives -1 and ends
  // the write here.
  const int position = Item<QComboBox>(kSignalNameList)->currentIndex();
  if (position < 0 || position >= int(std::size(kSignalCodes))) return;
  const int signalName = kSignalCodes[position];
  // The list offers 0 up to CPM_TONE_TABLE_SIZE - 1, which keeps this number a valid index into
  // the tables read back below.
  const int toneIndex = m_toneIndexText.toInt();
  int written = 0;
  // Which tables hold the record afterwards, read back.
  std::function<bool(const ToneTableKey&)> holds;
  if (IsIsa()) {
    SetRegistryPath(2);
    // Works on a copy, so the measured record stays unchanged for another write with a different
    // name or index.
    TONE_PARAMS record = isaRecord_;
    record.signalName = signalName;
    record.toneIndex = toneIndex;
    // Pairs the record's frequencies with the first three values, which are taken as Hz and
    // converted to the form the record stores.
    int32_t* frequencies[kFrequencyFields] = {&record.freq1, &record.freq2, &record.freq3};
    for (int i = 0; i < kFrequencyFields; ++i) *frequencies[i] = kl::tone::frequencyValueOfHz(m_values[size_t(i)]);
    written = writeIntoRegistryForISA(&record, signalName, toneIndex);
    // Captures the record by value because the local one is gone by the time ReportWrite calls
    // this. The capture also follows the write call, so it compares the record as that call left
    // it.
    holds = [record, toneIndex](const ToneTableKey& key) {
      PATTERN_PARAMS table{};
      TONE_PARAMS stored = record;
      if (!ReadToneTable(key, &table)) return false;
      stored.threshold = table.tones[toneIndex].threshold;  // the table keeps its own
      return std::memcmp(&table.tones[toneIndex], &stored, sizeof stored) == 0;
    };
  } else {
    SetRegistryPath(0);
    REG_CPMTONE record = pciRecord_;
    written = writeIntoRegistryForPCI(&record, signalName, toneIndex);
    // Compares the whole PCI record byte for byte, threshold included; a table that cannot be read
    // counts as not holding it.
    holds = [record, toneIndex](const ToneTableKey& key) {
      CPMTONE_PARAMS table{};
      return ReadToneTable(key, &table) && std::memcmp(&table.tones[toneIndex], &record, sizeof record) == 0;
    };
  }
  ReportWrite(written != 0, signalName, toneIndex, holds);
}

// Success needs three things: the writer reported success, at least one table holds the record,
// and none lacks it. If ZRPCI0 matches and ZRPCI1 does not, the failure text lists the first as
// written and the second as not written.
void CToneRegistryDlg::ReportWrite(bool written, int signalName, int toneIndex,
                                   const std::function<bool(const ToneTableKey&)>& holds) {
  QStringList holding, missing;
  const std::vector<ToneTableKey> tables = InstalledToneTables(IsIsa());
  for (const ToneTableKey& key : tables) (holds(key) ? holding : missing) << key.name;
  const QString what =
      QString("%1 (%2) as tone %3").arg(SignalIdentifier(uint16_t(signalName))).arg(signalName).arg(toneIndex);
  if (written && !holding.isEmpty() && missing.isEmpty()) {
    AfxMessageBox(what + " written into the tone table of " + holding.join(", ") + ".", MB_OK | MB_ICONINFORMATION);
    return;
  }
  QString text = "writeIntoRegistry Failed..See log File " + kLogReasons;
  // With no installed table both lists are empty, so this line is what explains the failure.
  if (tables.empty()) {
    text += IsIsa() ? "\nThe ISA driver has no parameter key (KLDSP) to hold its tone table."
                    : "\nNo board has a parameter key (ZRPCI0 to ZRPCI7) to hold its tone table.";
  }
  if (!holding.isEmpty()) text += "\n" + what + " written into: " + holding.join(", ") + ".";
  if (!missing.isEmpty()) text += "\nNot written into: " + missing.join(", ") + ".";
  AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
}
