// Lists the applets' pages share: combo boxes filled from tables of texts
// and values, the call-progress settings' lists, the signal names of the
// tone pages, and the board facts shown from the board API library.
#pragma once

#include <QComboBox>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <span>

namespace kl::applet {

struct ListEntry {
  const char* text;
  int value;
};

// Fills the combo with the entries, each value as its item data.
void fillCombo(QComboBox* combo, std::span<const ListEntry> entries);
// Selects the entry holding value; the first entry when none does.
void selectComboValue(QComboBox* combo, int value);
// The selected entry's value; fallback when nothing is selected.
int comboValue(const QComboBox* combo, int fallback = 0);

// "CPM Default" and "CPM Play".
extern const ListEntry kCpmModeList[3];
// "Moni Busy", "Moni Busy Trunk", "Moni Dial".
extern const ListEntry kMonitorList[3];
// "Ignore Chars".
extern const ListEntry kIgnoreCharsList[4];
// The PCI Tone page's signal names: "none", then the signals it offers.
extern const ListEntry kPciSignalNames[14];
// The ISA Pattern page's: the same and "recieve offhook".
extern const ListEntry kIsaSignalNames[15];

// The eight serial-number bytes as 16 lower-case hexadecimal digits.
QString serialText(const uint8_t serial[8]);
// The EEPROM option names of a board's feature words 8 and 9, in list order.
QStringList featureNames(uint32_t features1, uint32_t features2);

// A board model: the fourth serial byte (a character, or an ISA board's type
// code) and its name.
struct BoardModel {
  char key;
  const char* name;
};

// What the board API library tells of a board; empty fields when a call fails.
struct BoardFacts {
  int channels = 0;
  int pciSlot = 0;
  int pciBus = 0;
  QString serial;
  QString oem;
  QString model;  // at most 20 characters
  QStringList features;
};

// The bus type the board API library reports (0 PCI, 1 ISA), -1 when it
// cannot tell (no driver running).
int boardBusType();
BoardFacts readBoardFacts(int board, std::span<const BoardModel> models);
// The driver's and the firmware's version texts (12 characters each).
void readVersionTexts(QString* driver, QString* firmware);

}  // namespace kl::applet
