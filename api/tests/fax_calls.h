// Every fax export called once, well-formed, on one channel; the records the
// exports fill start marked, so a test can tell whether anything came back.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kldspdll/klfax.h"

namespace kltest {

// Holds the arguments and output records for the whole run, since the stored calls refer to them
// by address. Building the object calls nothing; each entry of calls() runs its export when
// invoked.
class EveryFaxExport {
 public:
  // `sendPath`: an existing file to send; `receivePath`: a file to receive into.
  EveryFaxExport(int channel, std::string sendPath, std::string receivePath)
      : channel_(channel), send_(std::move(sendPath)), receive_(std::move(receivePath)) {
    info_.number_of_pages = 3;
    info_.phone_validity = 1;
    io_.datatype = KLFAX_TIFF;
    io_.resln = 1;
    // The three outputs start with known values, so outputsUntouched() notices when an export
    // writes something different into one of them.
    infoOut_.number_of_pages = kMark;
    // Five bytes: the four letters and the terminating zero that strcmp needs.
    std::memcpy(value_, "kept", 5);
    status_ = kMark;
    const int c = channel_;
    // The lambdas copy these raw pointers, so the strings behind them must not change after this
    // point.
    const char* sa = send_.c_str();
    const char* ra = receive_.c_str();
    // Each byte becomes one UTF-16 unit, which is right for ASCII paths only.
    sendWide_.assign(send_.begin(), send_.end());
    receiveWide_.assign(receive_.begin(), receive_.end());
    const char16_t* sw = sendWide_.c_str();
    const char16_t* rw = receiveWide_.c_str();
    // The lambdas capture c and the path pointers by value, and this for the records.
    calls_ = {
        {"KLFaxSetChInfo", [=, this] { return KLFaxSetChInfo(c, &info_); }},
        {"KLFaxGetChInfo", [=, this] { return KLFaxGetChInfo(c, &infoOut_); }},
        {"KLFaxSetParam", [=] { return KLFaxSetParam(c, KLFAX_LOCALID, "LOCAL STATION ID 001"); }},
        {"KLFaxGetParam", [=, this] { return KLFaxGetParam(c, KLFAX_REMOTEID, value_); }},
        {"KLFaxGetStatus", [=, this] { return KLFaxGetStatus(c, 3, &status_); }},
        {"KLSendFaxA", [=, this] { return KLSendFaxA(c, sa, &io_); }},
        {"KLSendFaxW", [=, this] { return KLSendFaxW(c, sw, &io_); }},
        {"KLSendFaxExA", [=, this] { return KLSendFaxExA(c, sa, &io_, nullptr); }},
        {"KLSendFaxExW", [=, this] { return KLSendFaxExW(c, sw, &io_, nullptr); }},
        {"KLRecvFaxA", [=, this] { return KLRecvFaxA(c, ra, &io_); }},
        {"KLRecvFaxW", [=, this] { return KLRecvFaxW(c, rw, &io_); }},
        {"KLRecvFaxExA", [=, this] { return KLRecvFaxExA(c, ra, &io_, nullptr); }},
        {"KLRecvFaxExW", [=, this] { return KLRecvFaxExW(c, rw, &io_, nullptr); }},
    };
  }
  // A copy's calls would still point at the source object's strings and records, so copying is
  // disabled, which also rules out moving.
  EveryFaxExport(const EveryFaxExport&) = delete;
  EveryFaxExport& operator=(const EveryFaxExport&) = delete;

  const std::vector<std::pair<const char*, std::function<uint32_t()>>>& calls() const { return calls_; }

  // Whether the records the exports fill are as they started.
  bool outputsUntouched() const {
    // All three must hold; a write that happens to store the mark itself would go unnoticed.
    return infoOut_.number_of_pages == kMark && std::strcmp(value_, "kept") == 0 && status_ == kMark;
  }

 private:
  static constexpr uint16_t kMark = 77;
  int channel_;
  std::string send_, receive_;
  std::u16string sendWide_, receiveWide_;
  KLFAX_INFO info_{};
  KLFAX_INFO infoOut_{};
  KLFAX_IO_CONTROL io_{};
  char value_[KLFAX_PARAM_BYTES] = {};
  uint16_t status_ = 0;
  std::vector<std::pair<const char*, std::function<uint32_t()>>> calls_;
};

}  // namespace kltest
