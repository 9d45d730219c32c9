/*
 * Plays host data through two half buffers that change hands by message. ask() requests a half,
 * data() copies the filled half into a queue, and mixNext() decodes from the queue each frame,
 * adds the samples to the caller's frame and asks for a half again once it is used up. format_
 * doubles as the running flag: while it is null, data is refused and nothing is mixed.
 */
#include "play_engine.h"

#include <algorithm>

#include "hapi/hapi.h"

namespace kl::sim::board::media {

// State is cleared before the code is checked, so an unknown code also ends a running play; the
// caller then tells the host.
bool PlayEngine::start(uint16_t code) {
  const FormatInfo* f = playFormat(code);
  format_ = f;
  queue_.clear();
  samples_.clear();
  draining_ = false;
  begun_ = false;
  dry_ = false;
  retryFrames_ = {0, 0};
  if (!f) return false;
  decoder_ = makeDecoder(*f);
  fw_.post(hapi::HAPI_MSG_MEDIA_STARTED, uint16_t(local_));
  ask(0);
  ask(1);
  return true;
}

void PlayEngine::ask(unsigned half) {
  halves_[half] = Half::Asked;
  retryFrames_[half] = 0;
  ChannelCounters::add(counters_.playRequests);
  fw_.post(hapi::HAPI_MSG_PLAY_DATA, uint16_t(local_), 0, uint16_t(half), uint16_t(format_->halfWords()));
}

void PlayEngine::data(unsigned half, unsigned words) {
  half &= 1;
  if (!format_ || halves_[half] != Half::Asked) {
    ChannelCounters::add(counters_.refusedData);
    return;
  }
  words = std::min(words, format_->halfWords());
  if (words == 0) {
    // Nothing to play yet: the half is asked for again after a frame.
    halves_[half] = Half::Free;
    // With 2, the second mixNext() from here asks again (2 to 1, then 1 to 0).
    retryFrames_[half] = draining_ ? 0 : 2;
    return;
  }
  std::vector<uint16_t> w(words);
  fw_.readBlock(hapi::channelArea(local_, half), w);
  Segment s{half, {}, 0};
  s.bytes.reserve(size_t(words) * 2);
  for (uint16_t v : w) {
    s.bytes.push_back(uint8_t(v & 0xFF));
    s.bytes.push_back(uint8_t(v >> 8));
  }
  // GSM data moves in whole pairs of slots: a part of a pair is not played.
  if (format_->unitBytes > 2) s.bytes.resize(s.bytes.size() / format_->unitBytes * format_->unitBytes);
  halves_[half] = Half::Full;
  queue_.push_back(std::move(s));
}

void PlayEngine::stop(bool now) {
  if (!format_) {
    fw_.post(hapi::HAPI_MSG_MEDIA_STOPPED, uint16_t(local_));
    return;
  }
  if (now) {
    finish();
    return;
  }
  draining_ = true;
}

void PlayEngine::finish() {
  format_ = nullptr;
  decoder_.reset();
  queue_.clear();
  samples_.clear();
  draining_ = false;
  halves_ = {Half::Free, Half::Free};
  fw_.post(hapi::HAPI_MSG_MEDIA_STOPPED, uint16_t(local_));
}

void PlayEngine::mixNext(line::Frame& out) {
  if (!format_) return;
  const size_t slot = format_->coding == Coding::Gsm ? hapi::kGsmSlotBytes : format_->frameBytes;
  while (samples_.size() < out.size() && !queue_.empty()) {
    Segment& s = queue_.front();
    size_t n = std::min(slot, s.bytes.size() - s.pos);
    decoder_->feed(std::span<const uint8_t>(s.bytes.data() + s.pos, n), samples_);
    s.pos += n;
    if (s.pos >= s.bytes.size()) {
      // The half is played out: the host may fill it again.
      unsigned half = s.half;
      // s refers into the queue, so its half number had to be copied before this pop.
      queue_.pop_front();
      halves_[half] = Half::Free;
      if (!draining_) ask(half);
    }
  }
  size_t n = std::min(samples_.size(), out.size());
  for (size_t i = 0; i < n; ++i) out[i] = line::saturate(double(out[i]) + samples_[i]);
  samples_.erase(samples_.begin(), samples_.begin() + long(n));
  if (n > 0) begun_ = true;
  // Three short frames in a row count three underruns but one late half. Waiting for the first
  // data counts nothing, as begun_ is still false.
  if (n < out.size() && begun_ && !draining_) {
    ChannelCounters::add(counters_.playUnderrunFrames);
    // The first frame of a gap: the half due now had not come in time.
    if (!dry_) ChannelCounters::add(counters_.playLateHalves);
    dry_ = true;
  } else if (n == out.size()) {
    dry_ = false;
  }
  // The return matters: finish() clears format_, which ask() in the loop below would read.
  if (draining_ && queue_.empty() && samples_.empty()) {
    finish();
    return;
  }
  for (unsigned h = 0; h < 2; ++h) {
    if (halves_[h] == Half::Free && retryFrames_[h] > 0 && --retryFrames_[h] == 0 && !draining_) ask(h);
  }
}

}  // namespace kl::sim::board::media
