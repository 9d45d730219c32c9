// The ISA form of the channel engine.
#include <kldsp/kldsp_status.h>

#include "klisa/klisa_control.h"
#include "klisa/klisa_form.h"
#include "klisa/klisa_system_start.h"

namespace {
// Supplies the constant table of settings that adapts the channel engine to the ISA boards.
// KlIsaDriverEntry stores its address in the context before the start, so the table must stay in
// place while the driver is loaded.
constexpr USHORT kOldDetectorFirmware = 0x403;
}  // namespace

// Initializers have to follow the declaration order of the structure, and a field left out becomes
// zero or FALSE, so a newly added field needs a deliberate choice here.
const KL_ENGINE_FORM KlIsaEngineForm = {
    .name = "ISA",
    .streamStateOffset = KLDSP_ISA_STATE_OFFSET,
    .digitMarksLineStatus = TRUE,
    .userToneFaxAction = TRUE,
    .schedulerEndsDial = TRUE,
    .recordTimerAfterData = TRUE,
    .hookRefusedTypes = {KLISA_TYPE_BUS_BOARD, 0},
    .onHookCallerIdOnly = TRUE,
    .lineType1KeepsDetectors = TRUE,
    .oldDetectorFirmware = kOldDetectorFirmware,
    .gainBoardsKeepGain = TRUE,
    .winkChecksIdleOnly = TRUE,
    .stopTakesAliases = FALSE,
    .bufferRecordFillsOutput = TRUE,
    .dialRequestWaits = TRUE,
    .streamOutClears = TRUE,
    .boardLevelIndexPlaysAtOnce = TRUE,
    .volumeOutOfRangeIgnored = TRUE,
    .switchWholeContext = TRUE,
    .audioFromChannelCount = TRUE,
    .routeBusBitType = KLISA_TYPE_BUS_BOARD,
    .routeResetIgnoresSend = TRUE,
    .bufferPlayStopToStreamQueue = FALSE,
    .controlEntries = KlIsaControlEntries,
    .controlEntryCount = KlIsaControlEntryCount,
    .stopsToStreamQueue = FALSE,
    .resumeKeepsStreamMode = TRUE,
    .passMs = 10,
    .oneRecordPerPass = TRUE,
    .watchdogMs = 100,
};
