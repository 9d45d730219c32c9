// The drivers' tone tables as the library reads and rewrites them: the
// service whose table is read, and the PCI and ISA images kept between calls.
#pragma once

#include "kldsp/kldsp_tone_records.h"

namespace zranalyzer {

inline constexpr int kPciBoardKeys = 8;

// 0 "ZRPCI\ZRPCI0", 1 "ZRXDRV", 2 "KLDSP"; any other value clears the path.
void setRegistryPath(int which);

// The chosen service's table into the image; a shorter value fills only its
// length. 0 when no service is chosen or the value cannot be read.
int readFromRegistryForPCI();
int readFromRegistryForISA();

// Puts the record into the image at toneIndex and writes the table out: the
// PCI image to every PCI board key that exists (boardKeys of them are
// looked at), the ISA image to the ISA driver's key. Arguments are checked by
// the caller.
int storePciTone(REG_CPMTONE* record, int signalName, int toneIndex, int boardKeys);
int storeIsaTone(const TONE_PARAMS* record, int signalName, int toneIndex);

}  // namespace zranalyzer
