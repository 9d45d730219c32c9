// The tone analysis library ZRAnalyzer (the file ZRAnalyzer.so: LoadLibrary
// finds it as "ZRAnalyzer" or "ZRAnalyzer.dll"; programs bound at load time
// link the CMake target ZRAnalyzer).
//
// A caller profiles one recorded call-progress tone (raw 16-bit PCM at 8000
// samples per second), takes the measured tone as a PCI or ISA tone record
// read as dial tone (slot 0), ringback (1), busy (2) or hang-up tone (3),
// chooses the driver service whose tone table is read, and rewrites one
// record of that table in the driver's registry configuration. Every export
// returns 1 on success and 0 on failure; each failure is one line of the
// library's log "ZRAnalyzerlog.txt", created anew in the current directory
// when the library loads.
#pragma once

#include "kldsp/kldsp_tone_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Measures the recording at path (at most 127 characters).
int Profile(const char* path);

// The tone of the last successful Profile as a record of the given reading;
// toneIndex and signalName are left as the caller had them. Fails for a slot
// outside 0..3 and when no recording was measured.
int gettoneForPCI(REG_CPMTONE* record, int slot);
int gettoneForISA(TONE_PARAMS* record, int slot);

// Chooses the service whose tone table the writes read: 0 "ZRPCI\ZRPCI0",
// 1 "ZRXDRV", 2 "KLDSP"; any other value chooses none. Always 1.
int SetRegistryPath(int which);

// Reads the chosen service's "CPMTONE_PARAMS", puts the record (its words 0
// and 1 set to toneIndex and signalName) at toneIndex 0..14 and writes the
// table to every PCI board's parameter key that exists. 1 when at least one
// board's key was written and no write failed.
int writeIntoRegistryForPCI(REG_CPMTONE* record, int signalName, int toneIndex);

// Reads the chosen service's "PATTERN_PARAMS", puts the record at toneIndex
// 0..14 (with its signal name and index; the stored threshold is kept; the
// caller's record is left unchanged) and writes the table to the ISA
// driver's parameter key.
int writeIntoRegistryForISA(TONE_PARAMS* record, int signalName, int toneIndex);

#ifdef __cplusplus
}
#endif
