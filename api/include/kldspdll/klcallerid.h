// Caller-ID FSK bursts as 8 kHz linear samples.
#pragma once

#include <cstdint>

#include "kldspdll/klapi.h"
#include "kldspdll/klrecords.h"

extern "C" {

// Bytes of audio that ZRCreateFSKLinear writes for a message of `count`
// words (the message bytes and the checksum slot), an alerting tone of
// `alert` ms and a silence of `silence` ms. 0 for arguments it refuses:
// count below 1, alert outside 0..256, negative silence, or a size beyond
// 32 bits.
KLDSP_API int32_t ZRCalcFSKSize(int32_t count, int32_t alert, int32_t silence);

// Fills `destination` (ZRCalcFSKSize bytes) with the burst: alerting tone,
// silence, channel seizure, marks, the message words framed with start and
// stop bits and the checksum last, then silence. `words` holds the message
// bytes in its first count - 1 elements; on return its last element holds
// the checksum and every element its 10-bit frame. The thread's last error
// is left alone.
KLDSP_API uint32_t ZRCreateFSKLinear(uint16_t* words, int32_t count, int16_t* destination, int32_t alert,
                                     int32_t silence);

}  // extern "C"
