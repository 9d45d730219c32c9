/*
 * Fills and reads combo boxes from text/value tables and turns board API queries into display
 * text. A combo entry carries its number as item data, so selection and reading go by value and
 * not by position. readBoardFacts combines separate board queries with featureNames and serialText
 * into one BoardFacts, where a failed query leaves its own facts at their defaults.
 */
#include "applets/page_lists.h"

#include <cstring>

#include "kldspdll/kldspdll.h"

namespace kl::applet {

void fillCombo(QComboBox* combo, std::span<const ListEntry> entries) {
  if (!combo) return;
  // Clearing first lets a combo be filled again without doubling its entries.
  combo->clear();
  for (const ListEntry& e : entries) combo->addItem(e.text, e.value);
}

void selectComboValue(QComboBox* combo, int value) {
  if (!combo || combo->count() == 0) return;
  const int index = combo->findData(value);
  // A value missing from the list selects the first entry, so a later comboValue returns that
  // entry's number and not the one passed in.
  combo->setCurrentIndex(index >= 0 ? index : 0);
}

int comboValue(const QComboBox* combo, int fallback) {
  if (!combo || combo->currentIndex() < 0) return fallback;
  return combo->currentData().toInt();
}

const ListEntry kCpmModeList[3] = {{"Off", 0}, {"Monitor", 1}, {"Completion", 2}};
const ListEntry kMonitorList[3] = {{"None", 0}, {"Loop Drop", 5641}, {"Loop Reverse", 5642}};
const ListEntry kIgnoreCharsList[4] = {{"None", 0}, {"L, X, I", 22}, {"I, X", 23}, {"X", 24}};
// Values do not follow the display order (busy_t2 is 255, ringback_t1 is 254), so they cannot be
// derived from an index.
const ListEntry kPciSignalNames[14] = {
    {"none", 0},      {"dial_t1", 250},     {"dial_t2", 251},     {"dial_t3", 252}, {"busy_t1", 253},
    {"busy_t2", 255}, {"ringback_t1", 254}, {"ringback_t2", 256}, {"sit_t1", 284},  {"sit_t2", 285},
    {"sit_t3", 286},  {"sit_t4", 287},      {"fax_t1", 258},      {"fax_t2", 259},
};
const ListEntry kIsaSignalNames[15] = {
    {"none", 0},      {"dial_t1", 250},     {"dial_t2", 251},     {"dial_t3", 252}, {"busy_t1", 253},
    {"busy_t2", 255}, {"ringback_t1", 254}, {"ringback_t2", 256}, {"sit_t1", 284},  {"sit_t2", 285},
    {"sit_t3", 286},  {"sit_t4", 287},      {"fax_t1", 258},      {"fax_t2", 259},  {"recieve offhook", 283},
};

QString serialText(const uint8_t serial[8]) {
  QString text;
  for (int i = 0; i < 8; ++i) text += QString::asprintf("%02x", serial[i]);
  return text;
}

QStringList featureNames(uint32_t features1, uint32_t features2) {
  struct Feature {
    int word;
    uint32_t bit;
    const char* name;
  };
  static constexpr Feature kFeatures[] = {
      {0, 0x1, "WAV Format"},
      {0, 0x2, "MVIP"},
      {0, 0x4, "Volume/Pitch Control"},
      {0, 0x8, "Multiple Frequencies"},
      {0, 0x10, "Silence Compression"},
      {1, 0x1, "Caller ID"},
      {1, 0x2, "Conferencing"},
      {1, 0x4, "Call Logging"},
      {1, 0x10, "FAX"},
      {1, 0x40, "Pulse Detection"},
  };
  QStringList names;
  // Names come out in table order, and bits without a table entry are ignored. With features1 =
  // 0x5 and features2 = 0x10 the result is WAV Format, Volume/Pitch Control, FAX.
  for (const Feature& f : kFeatures)
    if (((f.word == 0 ? features1 : features2) & f.bit) != 0) names << f.name;
  return names;
}

int boardBusType() {
  int32_t busType = -1;
  if (KLGetBusType(&busType) != 0) return -1;
  return busType;
}

BoardFacts readBoardFacts(int board, std::span<const BoardModel> models) {
  BoardFacts facts;
  KL_BOARD_INFO info{};
  if (KLGetBoardInfo(board, &info) == 0) {
    facts.channels = int(info.words[7]);
    // One word packs both numbers: 0x0002000A gives slot 10 and bus 2.
    facts.pciSlot = int(info.words[13] & 0xFFFF);
    facts.pciBus = int(info.words[13] >> 16);
    facts.features = featureNames(info.words[8], info.words[9]);
  }
  KL_OEM_INFO oem{};
  // The text may fill its array without a NUL, so strnlen bounds the length.
  if (KLGetOEMInfo(board, &oem) == 0)
    facts.oem = QString::fromLatin1(oem.text, qsizetype(strnlen(oem.text, sizeof oem.text)));
  uint8_t serial[8] = {};
  if (KLGetSerialNumber(board, serial, sizeof serial) == 0) {
    facts.serial = serialText(serial);
    // The fourth serial byte selects the model. The loop does not stop at a match, so the last of
    // several equal keys wins.
    for (const BoardModel& m : models)
      if (m.key == char(serial[3])) facts.model = QString(m.name).left(20);
  }
  return facts;
}

// Either pointer may be null, and both strings keep their contents when the query fails.
void readVersionTexts(QString* driver, QString* firmware) {
  char driverText[12] = {}, firmwareText[12] = {};
  if (KLGetVersionEx(driverText, sizeof driverText, firmwareText, 0) != 0) return;
  if (driver) *driver = QString::fromLatin1(driverText, qsizetype(strnlen(driverText, sizeof driverText)));
  if (firmware) *firmware = QString::fromLatin1(firmwareText, qsizetype(strnlen(firmwareText, sizeof firmwareText)));
}

}  // namespace kl::applet
