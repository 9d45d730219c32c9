/*
 * Finds the drivers' parameter keys in the registry and reads their tone tables, without writing
 * anything. InstalledToneTables lists the keys that can be opened, and ReadToneTable loads the
 * table of one of them. SlotToneIndex combines both to find where a slot's signal already sits,
 * and falls back on a fixed index.
 */
#include "tone_tables.h"

#include "win32/winreg.h"

namespace {

constexpr int kPciBoardKeys = 8;
constexpr const char* kServices = "SYSTEM\\CurrentControlSet\\Services\\";

// Per slot: the signal name and its index in the default tables.
constexpr uint16_t kSlotSignals[] = {CPM_DIAL1, CPM_RINGBACK1, CPM_BUSY1, CPM_BUSY2};
// Runs parallel to kSlotSignals; index 2 belongs to no slot.
constexpr int kSlotDefaultIndex[] = {0, 1, 3, 4};

bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Accepts only a binary value of exactly the expected size, so a table of another layout is
// refused. On false the buffer may already hold part of the data and must not be used.
bool ReadValue(const std::string& path, const char* name, void* data, DWORD size) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, got = size;
  const bool ok = RegQueryValueExA(key, name, nullptr, &type, static_cast<LPBYTE>(data), &got) == ERROR_SUCCESS &&
                  type == REG_BINARY && got == size;
  RegCloseKey(key);
  return ok;
}

// Keeps the array lookups in range: -1 or 7 becomes slot 0.
int SlotOf(int slot) { return slot >= 0 && slot < 4 ? slot : 0; }

}  // namespace

std::vector<ToneTableKey> InstalledToneTables(bool isa) {
  std::vector<ToneTableKey> keys;
  if (isa) {
    const std::string path = std::string(kServices) + "KLDSP\\Parameters";
    if (KeyExists(path)) keys.push_back({"KLDSP", path});
    return keys;
  }
  for (int board = 0; board < kPciBoardKeys; ++board) {
    const QString name = QString("ZRPCI%1").arg(board);
    const std::string path = std::string(kServices) + "ZRPCI\\" + name.toStdString() + "\\Parameters";
    if (KeyExists(path)) keys.push_back({name, path});
  }
  return keys;
}

bool ReadToneTable(const ToneTableKey& key, CPMTONE_PARAMS* table) {
  return ReadValue(key.path, "CPMTONE_PARAMS", table, sizeof *table);
}

bool ReadToneTable(const ToneTableKey& key, PATTERN_PARAMS* table) {
  return ReadValue(key.path, "PATTERN_PARAMS", table, sizeof *table);
}

uint16_t SlotSignalName(int slot) { return kSlotSignals[SlotOf(slot)]; }

// Only the first installed table is searched. With no key, an unreadable table or no matching
// signal the default applies, so slot 2 gives 3.
int SlotToneIndex(bool isa, int slot) {
  const uint16_t signal = SlotSignalName(slot);
  const std::vector<ToneTableKey> keys = InstalledToneTables(isa);
  if (!keys.empty()) {
    if (isa) {
      PATTERN_PARAMS table{};
      if (ReadToneTable(keys.front(), &table))
        for (int i = 0; i < CPM_TONE_TABLE_SIZE; ++i)
          if (table.tones[i].signalName == signal) return i;
    } else {
      CPMTONE_PARAMS table{};
      if (ReadToneTable(keys.front(), &table))
        for (int i = 0; i < CPM_TONE_TABLE_SIZE; ++i)
          if (table.tones[i].signalName == signal) return i;
    }
  }
  return kSlotDefaultIndex[SlotOf(slot)];
}
