// Call-progress and user tones, registers, phone-side tones and board information.
#pragma once

#include <cstdint>

#include "kldsp/kldsp_requests.h"
#include "kldsp/kldsp_tone_records.h"
#include "kldspdll/klapi.h"
#include "kldspdll/klrecords.h"

#pragma pack(push, 1)

// Activity (silence and noise) detector limits.
struct KL_ACTD_REGS {
  uint16_t act_thresh_lo;
  uint16_t act_min_silence;
  uint16_t act_max_silence;
  uint16_t act_thresh_hi;
  uint16_t act_min_noise;
  uint16_t act_max_noise;
};

// Tone generator registers.
struct KL_GEN_REGS {
  uint32_t values[2];
};

// Line-interface registers.
struct KL_PSTN_REGS {
  uint16_t flash_char;
  uint16_t flash_time;
  uint16_t wink_delay;
  uint16_t wink_time;
  uint16_t pause_char;
  uint16_t pause_time;
  uint16_t pulse_on;
  uint16_t pulse_off;
  uint16_t pulse_delay_time;
  uint16_t loop_deglitch;
  uint16_t loop_delay;
  uint16_t ring_on_time;
  uint16_t ring_off_time;
  uint16_t ring_reset;
  uint16_t ring_count;
  uint16_t ring_trigger;
  uint16_t ring_autoanswer;
  uint16_t cpm_start_delay;
  uint16_t offhook_delay;
  uint16_t min_rings_no_answer;
  uint16_t max_sig_time;
  uint16_t max_sil_time;
  uint8_t reserved[8];
};

// Codec registers.
struct KL_PXD_REGS {
  uint16_t signalFormat;
  int16_t volume;         // dB
  int16_t gain;           // dB
  uint16_t echoCancel;    // 0 or 1
  uint16_t echoTraining;  // 0 or 1
};

// The alert tone a channel plays while it waits.
struct KL_ALERT_TONE {
  uint16_t frequency;  // Hz
  int16_t amplitude;   // dB
  uint16_t duration;   // ms
  uint16_t interval;   // seconds
  uint16_t reserved;   // must be 0
};

#define KL_OEM_TEXT_BYTES 33
// A board's OEM text, zero-terminated.
struct KL_OEM_INFO {
  uint8_t reserved[4];  // left as the caller set them
  char text[KL_OEM_TEXT_BYTES];
};

#pragma pack(pop)

static_assert(sizeof(KL_ACTD_REGS) == 12);
static_assert(sizeof(KL_GEN_REGS) == 8);
static_assert(sizeof(KL_PSTN_REGS) == 52);
static_assert(sizeof(KL_PXD_REGS) == 10);
static_assert(sizeof(KL_ALERT_TONE) == 10);
static_assert(sizeof(KL_OEM_INFO) == 37);

// Phone-side tones (ZRQL_Send, ZRQL_StopSend, ZRQL_ToneParams): 0 and 1 are
// the two ring signals.
#define ZRQL_BUSY1 2
#define ZRQL_BUSY2 3
#define ZRQL_RINGBACK1 4
#define ZRQL_RINGBACK2 5
#define ZRQL_DIAL 6
#define ZRQL_USER1 7
#define ZRQL_USER2 8

extern "C" {

// Call-progress tones 0..14 and the detector's tone mode.
KLDSP_API uint32_t KLGetCpmTone(int32_t channel, uint8_t toneId, REG_CPMTONE* tone);
KLDSP_API uint32_t KLSetCpmTone(int32_t channel, const REG_CPMTONE* tone);
KLDSP_API uint32_t KLResetCpmTone(int32_t channel, int32_t toneId);
KLDSP_API uint32_t KLSetCpmToneMode(int32_t channel, int32_t mode);
KLDSP_API uint32_t KLEnableCpmTone(int32_t channel);
KLDSP_API uint32_t KLDisableCpmTone(int32_t channel);

// User tones 15..17: the record with the digit and action the driver takes
// when the tone is heard, and the tone's detection mode.
KLDSP_API uint32_t KLGetUsrTone(int32_t channel, int32_t toneId, uint8_t* digit, uint8_t* action, uint8_t* flags,
                                REG_CPMTONE* tone);
KLDSP_API uint32_t KLSetUsrTone(int32_t channel, uint8_t digit, uint8_t action, const REG_CPMTONE* tone);
KLDSP_API uint32_t KLClearUsrTone(int32_t channel);
KLDSP_API uint32_t KLSetUsrToneMode(int32_t channel, int32_t toneId, int32_t mode);

// The alert tone.
KLDSP_API uint32_t KLSetAlertTone(int32_t channel, const KL_ALERT_TONE* tone);
KLDSP_API uint32_t KLGetAlertTone(int32_t channel, KL_ALERT_TONE* tone);

// Registers. KLSetACTDRegs corrects the caller's record to the values sent.
KLDSP_API uint32_t KLSetACTDRegs(int32_t channel, KL_ACTD_REGS* regs);
KLDSP_API uint32_t KLGetACTDRegs(int32_t channel, KL_ACTD_REGS* regs);
KLDSP_API uint32_t KLSetGenRegs(int32_t channel, int32_t selector, const KL_GEN_REGS* regs);
KLDSP_API uint32_t KLGetGenRegs(int32_t channel, int32_t selector, KL_GEN_REGS* regs);
KLDSP_API uint32_t KLSetPSTN(int32_t channel, const KL_PSTN_REGS* regs);
KLDSP_API uint32_t KLGetPSTN(int32_t channel, KL_PSTN_REGS* regs);
KLDSP_API uint32_t KLSetPxdRegs(int32_t channel, const KL_PXD_REGS* regs);
KLDSP_API uint32_t KLGetPxdRegs(int32_t channel, KL_PXD_REGS* regs);
KLDSP_API uint32_t KLSetPxdEcho(int32_t channel, int32_t echoCancel);
KLDSP_API uint32_t KLSetDetectionMode(int32_t channel, int32_t mode);
KLDSP_API uint32_t KLGetDetectionMode(int32_t channel, uint16_t* mode);
// Kept for old programs: they change nothing and return 0.
KLDSP_API uint32_t KLSetDetectRegs(int32_t channel, int32_t selector, void* regs);
KLDSP_API uint32_t KLGetDetectRegs(int32_t channel, int32_t selector, void* regs);

// Boards and versions.
KLDSP_API uint32_t KLGetBoardInfo(int32_t board, KL_BOARD_INFO* info);
KLDSP_API uint32_t KLGetOEMInfo(int32_t board, KL_OEM_INFO* info);
KLDSP_API uint32_t KLGetSerialNumber(int32_t board, uint8_t* buffer, int32_t size);
KLDSP_API uint32_t KLGetVersion(uint16_t* driver, uint16_t* firmware, uint16_t* reserved);
KLDSP_API uint32_t KLGetVersionEx(char* driverText, int32_t size, char* firmwareText, int32_t reserved);
KLDSP_API uint32_t KLGetDLLVersion(void);
KLDSP_API uint32_t KLGetBusType(int32_t* busType);
KLDSP_API uint32_t KLGetMuxmatrix(void* matrix);

// Channels that face a telephone set.
KLDSP_API uint32_t ZRQL_Send(int32_t channel, int32_t toneId);
KLDSP_API uint32_t ZRQL_StopSend(int32_t channel, int32_t toneId);
KLDSP_API uint32_t ZRQL_ToneParams(int32_t toneId, const ZRQL_TONE_PARAMS* params);
KLDSP_API uint32_t ZRQL_Parameters(int32_t channel, int32_t parameter, int32_t value);
KLDSP_API uint32_t ZRQL_Query(int32_t channel, uint16_t* lineType);

}  // extern "C"
