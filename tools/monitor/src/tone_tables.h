// The drivers' call-progress tone tables in the registry, as the profiling
// dialog reads them back: where a tone's record is, and which tables hold a
// record it wrote.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "kldsp/kldsp_tone_records.h"

// One driver key whose "Parameters" may hold a tone table.
struct ToneTableKey {
  QString name;      // "ZRPCI0" .. "ZRPCI7", or "KLDSP"
  std::string path;  // its "Parameters" key under HKEY_LOCAL_MACHINE
};

// The keys that exist: the PCI boards' (ZRPCI0..7), or the ISA driver's.
std::vector<ToneTableKey> InstalledToneTables(bool isa);

// The table of a key; false when it cannot be read whole.
bool ReadToneTable(const ToneTableKey& key, CPMTONE_PARAMS* table);
bool ReadToneTable(const ToneTableKey& key, PATTERN_PARAMS* table);

// The signal name a profiled tone is written under (slot 0 dial, 1 ringback,
// 2 busy, 3 hang-up) and the index it goes to: that of the first record of
// its signal name in the first installed table, else its place in the
// default table.
uint16_t SlotSignalName(int slot);
int SlotToneIndex(bool isa, int slot);
