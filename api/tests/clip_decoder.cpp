/*
 * Runs linear samples through a spandsp ADSI receiver set to CLIP and returns the messages it
 * reports, in order.
 */
#include "clip_decoder.h"

#include <spandsp.h>

namespace kltest {

std::vector<std::vector<uint8_t>> decodeV23CallerId(const std::vector<int16_t>& samples) {
  std::vector<std::vector<uint8_t>> messages;
  auto put = [](void* user, const uint8_t* msg, int len) {
    // The bytes are copied out during the callback; a zero or negative length adds nothing.
    if (len > 0) static_cast<std::vector<std::vector<uint8_t>>*>(user)->emplace_back(msg, msg + len);
  };
  adsi_rx_state_t* rx = adsi_rx_init(nullptr, ADSI_STANDARD_CLIP, put, &messages);
  // The receiver takes the audio in blocks, as a line delivers it.
  constexpr size_t kBlock = 160;
  for (size_t at = 0; at < samples.size(); at += kBlock) {
    // 400 samples go in as 160, 160 and 80.
    const size_t n = std::min(kBlock, samples.size() - at);
    adsi_rx(rx, samples.data() + at, static_cast<int>(n));
  }
  adsi_rx_free(rx);
  return messages;
}

}  // namespace kltest
