// The PCI form of the channel engine, and the forms' state numbers.
#include "klcore/kl_form.h"
#include "klcore/kl_records.h"
#include "kldsp/kldsp_status.h"

// Holds the PCI form's settings as one constant table and gives the rest of the engine access to
// the form in force. A context without a form of its own gets this table, so callers need no NULL
// check on the result, though the context itself must exist. State numbers reported outward are
// shifted by the form's offset.
const KL_ENGINE_FORM KlPciEngineForm = {
    .name = "PCI",
    .streamStateOffset = 0,
    .digitMarksLineStatus = FALSE,
    .userToneFaxAction = FALSE,
    .schedulerEndsDial = FALSE,
    .recordTimerAfterData = FALSE,
    .hookRefusedTypes = {'F', 'G'},
    .onHookCallerIdOnly = FALSE,
    .lineType1KeepsDetectors = FALSE,
    .oldDetectorFirmware = 0,
    .gainBoardsKeepGain = FALSE,
    .winkChecksIdleOnly = FALSE,
    .stopTakesAliases = TRUE,
    .bufferRecordFillsOutput = FALSE,
    .dialRequestWaits = FALSE,
    .streamOutClears = FALSE,
    .boardLevelIndexPlaysAtOnce = FALSE,
    .volumeOutOfRangeIgnored = FALSE,
    .switchWholeContext = FALSE,
    .audioFromChannelCount = FALSE,
    .routeBusBitType = 0,
    .routeResetIgnoresSend = FALSE,
    .bufferPlayStopToStreamQueue = TRUE,
    .controlEntries = NULL,
    .controlEntryCount = 0,
    .stopsToStreamQueue = TRUE,
    .resumeKeepsStreamMode = FALSE,
    .passMs = 20,
    .oneRecordPerPass = FALSE,
    .watchdogMs = 0,
};

const KL_ENGINE_FORM* KlForm(const KL_CONFIG_INFO* ctx) { return ctx->form ? ctx->form : &KlPciEngineForm; }

// Only the streaming record states, both ends of the range included, are shifted. The PCI offset
// of 0 leaves them as they are; an offset of 2 would report each of them two higher.
UCHAR KlForm_ReportedState(const KL_CONFIG_INFO* ctx, UCHAR state) {
  if (state >= CHST_REC_STREAM && state <= CHST_REC_STREAM_WAIT) return UCHAR(state + KlForm(ctx)->streamStateOffset);
  return state;
}
