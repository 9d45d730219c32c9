// Audio data path: the DSP's record and play data, caller-ID characters.
#include "klcore/kl_hw.h"

// Placeholders until the data path is built: the messages are dropped.
VOID KlHw_RecordDataIn(PKL_CONFIG_INFO ctx, ULONG channel, const USHORT message[5], ULONG dsp) {}
VOID KlHw_PlayDataOut(PKL_CONFIG_INFO ctx, ULONG channel, const USHORT message[5], ULONG dsp) {}
VOID KlHw_ReadCallerIdData(PKL_CONFIG_INFO ctx, ULONG channel, const USHORT message[5], ULONG dsp) {}
