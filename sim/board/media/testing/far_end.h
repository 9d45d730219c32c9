// The far ends of board channels' lines for tests and benchmarks: each line
// port is served every 20 ms of platform time, as an exchange serves its
// lines. What a channel sends is kept (capture), passed to another line
// (a wire, as a connected call does) or dropped; what a channel hears comes
// from its wire or from audio the test gives it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/line/line_port.h"

namespace kl::sim::board::testing {

class FarEnds {
 public:
  explicit FarEnds(size_t lines);
  ~FarEnds();
  FarEnds(const FarEnds&) = delete;
  FarEnds& operator=(const FarEnds&) = delete;

  line::LinePort& port(size_t i) { return *ports_.at(i); }
  // What line `from` sends reaches line `to` (one way); to == from loops back.
  void wire(size_t from, size_t to);
  // Line i hears these samples (once), then silence.
  void speak(size_t i, std::vector<int16_t> samples);
  // Keeps what line i sends from now on.
  void capture(size_t i, bool on);
  std::vector<int16_t> captured(size_t i);

  void start();
  void stop();

 private:
  struct End {
    long wireTo = -1;
    std::vector<int16_t> speak;
    size_t speakPos = 0;
    bool capture = false;
    std::vector<int16_t> captured;
  };
  void step();

  std::vector<std::unique_ptr<line::LinePort>> ports_;
  std::mutex m_;
  std::vector<End> ends_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace kl::sim::board::testing
