/*
 * Builds caller ID messages, sends them as modem audio through spandsp's ADSI functions, and picks
 * them out of received audio. A message has a type byte and a body in one of two layouts: a fixed
 * one with the date first, or a run of parameters that each carry a type and a length. The sender
 * mixes its signal into outgoing frames; the receiver runs a demodulator for each of two standards
 * over the same frames, and both report through one callback.
 */
#include "sim/line/caller_id.h"

#include <spandsp.h>

#include <algorithm>

namespace kl::sim::line {

namespace {
constexpr uint8_t kSingle = 0x04;
constexpr uint8_t kMultiple = 0x80;
constexpr uint8_t kParamDateTime = 0x01;
constexpr uint8_t kParamNumber = 0x02;
constexpr uint8_t kParamName = 0x07;
constexpr uint8_t kParamNumberAbsent = 0x04;

int standardFor(CallerIdMode mode) { return mode == CallerIdMode::V23 ? ADSI_STANDARD_CLIP : ADSI_STANDARD_CLASS; }

void appendParam(std::vector<uint8_t>& body, uint8_t type, const std::string& value) {
  // The length is stored in one byte, so the value is cut well below 256 to keep the two in step.
  size_t n = std::min<size_t>(value.size(), 64);
  body.push_back(type);
  body.push_back(uint8_t(n));
  body.insert(body.end(), value.begin(), value.begin() + long(n));
}
}  // namespace

CallerIdMessage buildCallerIdMessage(CallerIdFormat format, const std::string& dateTime, const std::string& number,
                                     const std::string& name) {
  CallerIdMessage msg;
  std::string dt = dateTime.substr(0, 8);
  if (format == CallerIdFormat::Single) {
    msg.type = kSingle;
    // This layout carries no lengths: callerIdNumber() expects the number from byte 8 on, so
    // dateTime must have at least eight characters.
    msg.body.assign(dt.begin(), dt.end());
    std::string num = number.empty() ? "O" : number.substr(0, 10);
    msg.body.insert(msg.body.end(), num.begin(), num.end());
    return msg;
  }
  msg.type = kMultiple;
  appendParam(msg.body, kParamDateTime, dt);
  if (number.empty())
    appendParam(msg.body, kParamNumberAbsent, "O");
  else
    appendParam(msg.body, kParamNumber, number.substr(0, 20));
  if (!name.empty()) appendParam(msg.body, kParamName, name.substr(0, 15));
  return msg;
}

std::string callerIdNumber(const CallerIdMessage& msg) {
  if (msg.type == kSingle) {
    if (msg.body.size() <= 8) return "";
    std::string n(msg.body.begin() + 8, msg.body.end());
    // A lone "O" or "P" stands in place of a number that was not given.
    return n == "O" || n == "P" ? "" : n;
  }
  size_t i = 0;
  while (i + 2 <= msg.body.size()) {
    uint8_t type = msg.body[i], len = msg.body[i + 1];
    // A length that runs past the body ends the search, so a damaged message is not read beyond
    // its end.
    if (i + 2 + len > msg.body.size()) break;
    if (type == kParamNumber) return std::string(msg.body.begin() + long(i + 2), msg.body.begin() + long(i + 2 + len));
    i += 2 + len;
  }
  return "";
}

CallerIdSender::CallerIdSender(CallerIdMode mode)
    : tx_(adsi_tx_init(nullptr, standardFor(mode))), standard_(standardFor(mode)) {}
CallerIdSender::~CallerIdSender() { adsi_tx_free(tx_); }

bool CallerIdSender::send(const CallerIdMessage& msg) {
  // With the type and length bytes, the largest body of 253 makes 255 bytes.
  if (msg.body.size() > 253) return false;
  std::vector<uint8_t> raw;
  raw.push_back(msg.type);
  raw.push_back(uint8_t(msg.body.size()));
  raw.insert(raw.end(), msg.body.begin(), msg.body.end());
  // Each message gets a fresh modulator, so one still being sent is cut off.
  adsi_tx_free(tx_);
  tx_ = adsi_tx_init(nullptr, standard_);
  busy_ = adsi_tx_put_message(tx_, raw.data(), int(raw.size())) > 0;
  return busy_;
}

void CallerIdSender::mixNext(Frame& out) {
  if (!busy_) return;
  int16_t buf[kFrameSamples];
  int got = adsi_tx(tx_, buf, kFrameSamples);
  for (int i = 0; i < got; ++i) out[i] = saturate(double(out[i]) + buf[i]);
  // Less than a full frame means the message has ended; the rest of out keeps its audio.
  if (got < kFrameSamples) busy_ = false;
}

CallerIdReceiver::CallerIdReceiver(std::function<void(const CallerIdMessage&)> onMessage)
    : bell_(adsi_rx_init(nullptr, ADSI_STANDARD_CLASS, &CallerIdReceiver::put, this)),
      v23_(adsi_rx_init(nullptr, ADSI_STANDARD_CLIP, &CallerIdReceiver::put, this)),
      onMessage_(std::move(onMessage)) {}

CallerIdReceiver::~CallerIdReceiver() {
  adsi_rx_free(bell_);
  adsi_rx_free(v23_);
}

void CallerIdReceiver::put(void* user, const uint8_t* msg, int len) {
  auto* self = static_cast<CallerIdReceiver*>(user);
  if (len < 2) return;
  // The two demodulators may both lock on to one transmission: report it once.
  if (self->samples_ - self->lastAt_ < kSampleRate / 2) return;
  CallerIdMessage m;
  m.type = msg[0];
  // The length byte is capped by what arrived: 20 declared in a 12-byte message gives a 10-byte
  // body.
  int bodyLen = std::min<int>(msg[1], len - 2);
  m.body.assign(msg + 2, msg + 2 + bodyLen);
  self->lastAt_ = self->samples_;
  self->onMessage_(m);
}

void CallerIdReceiver::process(const Frame& frame) {
  // Counted before demodulating, because put() runs inside adsi_rx() and uses this count as its
  // clock.
  samples_ += kFrameSamples;
  adsi_rx(bell_, frame.data(), kFrameSamples);
  adsi_rx(v23_, frame.data(), kFrameSamples);
}

// Drops a half-received message but keeps the sample count, so the half-second guard in put()
// holds across a reset.
void CallerIdReceiver::reset() {
  adsi_rx_free(bell_);
  adsi_rx_free(v23_);
  bell_ = adsi_rx_init(nullptr, ADSI_STANDARD_CLASS, &CallerIdReceiver::put, this);
  v23_ = adsi_rx_init(nullptr, ADSI_STANDARD_CLIP, &CallerIdReceiver::put, this);
}

}  // namespace kl::sim::line
