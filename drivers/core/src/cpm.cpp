// Call progress and general tone detection.
#include "klcore/kl_cpm.h"

// Placeholders until call progress is built: no mode change, no user tone.
BOOLEAN KlCpm_UpdateCPMmode(PKL_CONFIG_INFO ctx, ULONG channel) { return FALSE; }
BOOLEAN KlGtd_GetGtdInfo(PKL_CONFIG_INFO ctx, ULONG channel, USHORT key, PUCHAR digit, PUCHAR action,
                         PUCHAR flags) {
  return FALSE;
}
// Placeholders until digit collection and call progress are built.
BOOLEAN KlDtmf_GetDtmf(PKL_CONFIG_INFO ctx, ULONG channel) { return FALSE; }
BOOLEAN KlCpm_StartXCPM(PKL_CONFIG_INFO ctx, ULONG channel) { return FALSE; }
