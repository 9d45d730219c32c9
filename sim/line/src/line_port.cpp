#include "sim/line/line_port.h"

namespace kl::sim::line {

namespace {
// Frames buffered before a queue starts to deliver, and the most it holds.
constexpr size_t kPrimeFrames = 5;
// Late frames concealed by repeating the last one before silence sets in.
constexpr int kConcealFrames = 2;
constexpr size_t kMaxFrames = 32;
// Events kept for a channel that does not read them (an unwired line).
constexpr size_t kMaxEvents = 256;
}  // namespace

void LinePort::Jitter::push(const Frame& f) {
  frames.push_back(f);
  while (frames.size() > kMaxFrames) frames.pop_front();
}

Frame LinePort::Jitter::pop() {
  if (!primed) {
    if (frames.size() < kPrimeFrames) return silentFrame();
    primed = true;
  }
  if (frames.empty()) {
    // Late frames are concealed by the one before them, then silence until
    // the queue has filled again.
    primed = false;
    return concealed++ < kConcealFrames ? last : silentFrame();
  }
  last = frames.front();
  frames.pop_front();
  concealed = 0;
  return last;
}

LinePort::LinePort(std::string name, PortKind kind) : name_(std::move(name)), kind_(kind) {}

void LinePort::setOffHook(bool offHook) {
  std::lock_guard lock(mu_);
  if (offHook_ == offHook) return;
  offHook_ = offHook;
  hookChanges_.push_back({offHook});
}

bool LinePort::offHook() const {
  std::lock_guard lock(mu_);
  return offHook_;
}

void LinePort::setFeed(bool on) {
  std::lock_guard lock(mu_);
  feed_ = on;
}

void LinePort::setRingVoltage(bool on) {
  std::lock_guard lock(mu_);
  ringVoltage_ = on;
}

void LinePort::writeFrame(const Frame& frame) {
  std::lock_guard lock(mu_);
  tx_.push(frame);
}

Frame LinePort::readFrame() {
  std::lock_guard lock(mu_);
  return rx_.pop();
}

bool LinePort::pollEvent(LineEvent& out) {
  std::lock_guard lock(mu_);
  if (events_.empty()) return false;
  out = events_.front();
  events_.pop_front();
  return true;
}

bool LinePort::loopCurrent() const {
  std::lock_guard lock(mu_);
  return loop_;
}

bool LinePort::ringing() const {
  std::lock_guard lock(mu_);
  return ringing_;
}

std::vector<LinePort::HookChange> LinePort::takeHookChanges() {
  std::lock_guard lock(mu_);
  std::vector<HookChange> out;
  out.swap(hookChanges_);
  return out;
}

bool LinePort::feed() const {
  std::lock_guard lock(mu_);
  return feed_;
}

bool LinePort::ringVoltage() const {
  std::lock_guard lock(mu_);
  return ringVoltage_;
}

Frame LinePort::takeTx() {
  std::lock_guard lock(mu_);
  return tx_.pop();
}

void LinePort::putRx(const Frame& frame) {
  std::lock_guard lock(mu_);
  rx_.push(frame);
}

void LinePort::setLoopCurrent(bool on, bool report) {
  std::lock_guard lock(mu_);
  if (loop_ == on) return;
  loop_ = on;
  if (report) pushEvent({on ? LineEventKind::LoopOn : LineEventKind::LoopOff});
}

void LinePort::setRinging(bool on) {
  std::lock_guard lock(mu_);
  if (ringing_ == on) return;
  ringing_ = on;
  pushEvent({on ? LineEventKind::RingOn : LineEventKind::RingOff});
}

void LinePort::reverse() { postEvent(LineEventKind::Reversal); }

void LinePort::postEvent(LineEventKind kind) {
  std::lock_guard lock(mu_);
  pushEvent({kind});
}

void LinePort::pushEvent(LineEvent e) {
  events_.push_back(e);
  while (events_.size() > kMaxEvents) events_.pop_front();
}

}  // namespace kl::sim::line
