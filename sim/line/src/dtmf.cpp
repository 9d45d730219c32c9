/*
 * Turns digit strings into DTMF audio mixed into frames, and picks digits out of incoming frames,
 * both by way of spandsp. The sender keeps digits in its own queue and passes them to the
 * generator from mixNext, so a queued digit sounds only while frames are being pulled. The
 * receiver reports through a callback that runs inside process, on the thread that feeds it.
 */
#include "sim/line/dtmf.h"

#include <spandsp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace kl::sim::line {

namespace {
bool isDtmf(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D'); }
}  // namespace

DtmfSender::DtmfSender() : tx_(dtmf_tx_init(nullptr)) { dtmf_tx_set_timing(tx_, on_, off_); }
DtmfSender::~DtmfSender() { dtmf_tx_free(tx_); }

void DtmfSender::setLevel(double lowDbm0, double twistDb) {
  low_ = lowDbm0;
  twist_ = twistDb;
  dtmf_tx_set_level(tx_, int(std::lround(low_)), int(std::lround(twist_)));
}

void DtmfSender::setTiming(int onMs, int offMs) {
  // Zero and negative times fall back to 100 ms on and 50 ms off.
  on_ = onMs > 0 ? onMs : 100;
  off_ = offMs > 0 ? offMs : 50;
  dtmf_tx_set_timing(tx_, on_, off_);
}

void DtmfSender::send(const std::string& digits) {
  for (char c : digits) {
    // The cast matters because toupper is undefined for a negative char. Characters that are not
    // DTMF digits are then dropped without notice.
    char u = char(std::toupper(static_cast<unsigned char>(c)));
    if (isDtmf(u)) pending_ += u;
  }
}

void DtmfSender::clear() {
  pending_.clear();
  // The generator may hold digits already taken from pending_, so it is replaced, and the new one
  // needs the stored timing and level again.
  dtmf_tx_free(tx_);
  tx_ = dtmf_tx_init(nullptr);
  dtmf_tx_set_timing(tx_, on_, off_);
  dtmf_tx_set_level(tx_, int(std::lround(low_)), int(std::lround(twist_)));
  sounding_ = false;
}

bool DtmfSender::busy() const { return sounding_ || !pending_.empty(); }

void DtmfSender::mixNext(Frame& out) {
  // Feed the generator a few digits at a time so a long string never overflows it.
  if (!pending_.empty()) {
    // The generator answers with the number of digits it had no room for.
    int chunk = int(std::min<size_t>(pending_.size(), 16));
    int left = dtmf_tx_put(tx_, pending_.c_str(), chunk);
    if (left >= 0 && left <= chunk) pending_.erase(0, size_t(chunk - left));
  }
  int16_t buf[kFrameSamples];
  int got = dtmf_tx(tx_, buf, kFrameSamples);
  for (int i = 0; i < got; ++i) out[i] = saturate(double(out[i]) + buf[i]);
  // A short block means the generator ran dry within this frame, so busy() turns false once
  // nothing is pending either.
  sounding_ = got == kFrameSamples;
}

DtmfReceiver::DtmfReceiver(std::function<void(char)> onDigit)
    : rx_(dtmf_rx_init(nullptr, &DtmfReceiver::digits, this)), onDigit_(std::move(onDigit)) {}
DtmfReceiver::~DtmfReceiver() { dtmf_rx_free(rx_); }

void DtmfReceiver::digits(void* user, const char* d, int len) {
  auto* self = static_cast<DtmfReceiver*>(user);
  for (int i = 0; i < len; ++i) self->onDigit_(d[i]);
}

void DtmfReceiver::process(const Frame& frame) { dtmf_rx(rx_, frame.data(), kFrameSamples); }

// Must not be called from onDigit_, which runs inside dtmf_rx on the very state freed here.
void DtmfReceiver::reset() {
  dtmf_rx_free(rx_);
  rx_ = dtmf_rx_init(nullptr, &DtmfReceiver::digits, this);
}

}  // namespace kl::sim::line
