/*
 * Serves a set of line ports from one thread, a step every 20 ms. Each step builds what every line
 * hears from its spoken samples, takes what every line sent, captures or wires it, and then
 * delivers the result. m_ guards the per-line settings, so the test may change them while the
 * thread runs.
 */
#include "far_end.h"

#include "kl/clock.h"

namespace kl::sim::board::testing {

FarEnds::FarEnds(size_t lines) : ends_(lines) {
  for (size_t i = 0; i < lines; ++i)
    ports_.push_back(std::make_unique<line::LinePort>("line" + std::to_string(i), line::PortKind::Trunk));
}

FarEnds::~FarEnds() { stop(); }

void FarEnds::wire(size_t from, size_t to) {
  std::lock_guard lk(m_);
  ends_.at(from).wireTo = long(to);
}

void FarEnds::speak(size_t i, std::vector<int16_t> samples) {
  std::lock_guard lk(m_);
  ends_.at(i).speak = std::move(samples);
  ends_.at(i).speakPos = 0;
}

void FarEnds::capture(size_t i, bool on) {
  std::lock_guard lk(m_);
  ends_.at(i).capture = on;
}

std::vector<int16_t> FarEnds::captured(size_t i) {
  std::lock_guard lk(m_);
  return ends_.at(i).captured;
}

void FarEnds::start() {
  // A second start while running does nothing, so there is one thread at most.
  if (running_.exchange(true)) return;
  thread_ = std::thread([this] {
    uint64_t base = kl::clock::now100ns();
    for (uint64_t n = 1; running_; ++n) {
      // Due times count from base in 100 ns units, so a late wake-up does not add up: step 3 is
      // due 60 ms after base.
      uint64_t due = base + n * 200000;
      std::this_thread::sleep_until(kl::clock::steadyAt(due));
      step();
    }
  });
}

void FarEnds::stop() {
  if (!running_.exchange(false)) return;
  thread_.join();
}

void FarEnds::step() {
  std::lock_guard lk(m_);
  std::vector<line::Frame> rx(ends_.size(), line::silentFrame());
  for (size_t i = 0; i < ends_.size(); ++i) {
    End& e = ends_[i];
    for (auto& s : rx[i]) {
      if (e.speakPos >= e.speak.size()) break;
      s = e.speak[e.speakPos++];
    }
  }
  for (size_t i = 0; i < ends_.size(); ++i) {
    End& e = ends_[i];
    line::Frame tx = ports_[i]->takeTx();
    if (e.capture) e.captured.insert(e.captured.end(), tx.begin(), tx.end());
    if (e.wireTo >= 0) line::mixInto(rx[size_t(e.wireTo)], tx);
  }
  // Delivered only after all lines were read, so a wire works the same towards a lower or a higher
  // index.
  for (size_t i = 0; i < ends_.size(); ++i) ports_[i]->putRx(rx[i]);
}

}  // namespace kl::sim::board::testing
