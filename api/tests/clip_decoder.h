// Caller-ID messages demodulated from 8 kHz linear audio by an independent
// V.23 receiver (type, length and body; the receiver drops a message whose
// checksum is wrong).
#pragma once

#include <cstdint>
#include <vector>

namespace kltest {

std::vector<std::vector<uint8_t>> decodeV23CallerId(const std::vector<int16_t>& samples);

}  // namespace kltest
