// DTMF signalling on line audio (generation and detection).
#pragma once

#include <functional>
#include <string>

#include "sim/line/audio.h"

struct dtmf_tx_state_s;
struct dtmf_rx_state_s;

namespace kl::sim::line {

// Sends digits "0-9*#A-D" with the given tone and gap times and levels.
class DtmfSender {
 public:
  DtmfSender();
  ~DtmfSender();
  DtmfSender(const DtmfSender&) = delete;
  DtmfSender& operator=(const DtmfSender&) = delete;

  // Level of the low-group tone in dBm0 and of the high group above it (twist).
  void setLevel(double lowDbm0, double twistDb);
  void setTiming(int onMs, int offMs);
  // Queues digits; characters outside the DTMF set are skipped.
  void send(const std::string& digits);
  void clear();
  bool busy() const;
  // Adds the next frame of tones into out.
  void mixNext(Frame& out);

 private:
  dtmf_tx_state_s* tx_;
  double low_ = -10.0, twist_ = 2.0;
  int on_ = 100, off_ = 100;
  std::string pending_;
  bool sounding_ = false;
};

// Detects DTMF digits; each digit is reported once, when it is confirmed.
class DtmfReceiver {
 public:
  explicit DtmfReceiver(std::function<void(char)> onDigit);
  ~DtmfReceiver();
  DtmfReceiver(const DtmfReceiver&) = delete;
  DtmfReceiver& operator=(const DtmfReceiver&) = delete;

  void process(const Frame& frame);
  void reset();

 private:
  static void digits(void* user, const char* d, int len);
  dtmf_rx_state_s* rx_;
  std::function<void(char)> onDigit_;
};

}  // namespace kl::sim::line
