/*
 * Encodes 20 ms input frames into fill_ and cuts that buffer into halves for the host. start picks
 * the format and resets the state, push encodes and hands over whole halves, and stop flushes what
 * is left. pollStatus clears the held mark of a half the host has answered for. format_ is also
 * the running flag: push and pollStatus do nothing while it is null.
 */
#include "record_engine.h"

#include "hapi/hapi.h"

namespace kl::sim::board::media {

bool RecordEngine::start(uint16_t code) {
  format_ = recordFormat(code);
  fill_.clear();
  half_ = 0;
  held_ = {false, false};
  fw_.write(hapi::channelStatusWord(local_), 0);
  if (!format_) return false;
  encoder_ = makeEncoder(*format_);
  fill_.reserve(format_->halfBytes + format_->frameBytes);
  fw_.post(hapi::HAPI_MSG_MEDIA_STARTED, uint16_t(local_));
  return true;
}

void RecordEngine::pollStatus() {
  if (!format_) return;
  const unsigned at = hapi::channelStatusWord(local_);
  // Bit 0 marks an answer and bit 1 names the half, so 1 frees half 0 and 3 frees half 1.
  uint16_t v = fw_.read(at);
  if (!(v & 1)) return;
  fw_.write(at, 0);
  held_[(v >> 1) & 1] = false;
}

void RecordEngine::handOver(size_t bytes) {
  std::vector<uint16_t> words(bytes / 2);
  for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(fill_[2 * i] | fill_[2 * i + 1] << 8);
  fw_.writeBlock(hapi::channelArea(local_, half_), words);
  fw_.post(hapi::HAPI_MSG_RECORD_DATA, uint16_t(local_), 0, uint16_t(half_), uint16_t(words.size()));
  ChannelCounters::add(counters_.recordHalves);
  held_[half_] = true;
  fill_.erase(fill_.begin(), fill_.begin() + long(bytes));
  half_ ^= 1;
  // The next half is filled whether or not the host has freed it.
  if (held_[half_]) ChannelCounters::add(counters_.recordOverwrites);
}

void RecordEngine::push(const line::Frame& in) {
  if (!format_) return;
  encoder_->encode(in, fill_);
  while (fill_.size() >= format_->halfBytes) handOver(format_->halfBytes);
}

void RecordEngine::stop() {
  if (format_) {
    // Whole units only: with a 68-byte GSM unit, 170 bytes give 136 and the last 34 are dropped.
    size_t part = fill_.size() / format_->unitBytes * format_->unitBytes;
    if (part > 0) handOver(part);
  }
  format_ = nullptr;
  encoder_.reset();
  fill_.clear();
  fw_.post(hapi::HAPI_MSG_MEDIA_STOPPED, uint16_t(local_));
}

}  // namespace kl::sim::board::media
