// On-hook caller-ID signalling: FSK messages (Bell 202 or V.23) on line audio.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/line/audio.h"
#include "sim/line/tone_plan.h"

struct adsi_tx_state_s;
struct adsi_rx_state_s;

namespace kl::sim::line {

struct CallerIdMessage {
  uint8_t type = 0;           // 0x04 single data message, 0x80 multiple data message
  std::vector<uint8_t> body;  // the message bytes after type and length
};

// Builds the message that announces a call: date and time (MMDDHHMM), the
// number and, in the multiple-data form, the name.
CallerIdMessage buildCallerIdMessage(CallerIdFormat format, const std::string& dateTime, const std::string& number,
                                     const std::string& name);

// The calling number carried by a message ("" when it has none).
std::string callerIdNumber(const CallerIdMessage& msg);

class CallerIdSender {
 public:
  explicit CallerIdSender(CallerIdMode mode);
  ~CallerIdSender();
  CallerIdSender(const CallerIdSender&) = delete;
  CallerIdSender& operator=(const CallerIdSender&) = delete;

  // Starts sending; false if the message cannot be framed.
  bool send(const CallerIdMessage& msg);
  bool busy() const { return busy_; }
  void mixNext(Frame& out);

 private:
  adsi_tx_state_s* tx_;
  int standard_;
  bool busy_ = false;
};

// Demodulates both FSK forms at once and reports each message whose
// checksum is right.
class CallerIdReceiver {
 public:
  explicit CallerIdReceiver(std::function<void(const CallerIdMessage&)> onMessage);
  ~CallerIdReceiver();
  CallerIdReceiver(const CallerIdReceiver&) = delete;
  CallerIdReceiver& operator=(const CallerIdReceiver&) = delete;

  void process(const Frame& frame);
  void reset();

 private:
  static void put(void* user, const uint8_t* msg, int len);
  adsi_rx_state_s* bell_;
  adsi_rx_state_s* v23_;
  std::function<void(const CallerIdMessage&)> onMessage_;
  int64_t samples_ = 0;
  int64_t lastAt_ = -100000;
};

}  // namespace kl::sim::line
