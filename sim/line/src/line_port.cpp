/*
 * Carries audio, hook state, ringing and events between the equipment on a line and the far side,
 * through a PortBlock that may be shared. The equipment writes tx and reads rx, and the far side
 * does the reverse. Each side has its own mutex, so each ring has one producer and one consumer at
 * a time, while the current levels are atomics that can be read without a lock.
 */
#include "sim/line/line_port.h"

namespace kl::sim::line {

namespace {
// Frames buffered before a queue starts to deliver, and the most it keeps
// (the consumer drops older ones; a ring that its consumer left full refuses
// new frames until then).
constexpr size_t kPrimeFrames = 5;
constexpr size_t kMaxFrames = 32;
static_assert(kMaxFrames < PortBlock::kFrameSlots);
// Late frames concealed by repeating the last one before silence sets in.
constexpr int kConcealFrames = 2;
}  // namespace

Frame LinePort::Jitter::pop(SpscRing<Frame, PortBlock::kFrameSlots>& ring) {
  // Trimming first keeps the delay bounded when the producer has run ahead: of 40 waiting frames
  // the oldest 8 go.
  ring.keepNewest(kMaxFrames);
  if (!primed) {
    // Silence until 5 frames are waiting, which then absorb uneven arrival.
    if (ring.size() < kPrimeFrames) return silentFrame();
    primed = true;
  }
  Frame f;
  if (!ring.pop(f)) {
    // Late frames are concealed by the one before them, then silence until
    // the queue has filled again.
    primed = false;
    return concealed++ < kConcealFrames ? last : silentFrame();
  }
  last = f;
  concealed = 0;
  return f;
}

// A port with memory of its own. own_ has to be declared before block_, as members are initialised
// in order of declaration.
LinePort::LinePort(std::string name, PortKind kind)
    : name_(std::move(name)), kind_(kind), own_(std::make_unique<PortBlock>()), block_(own_.get()) {}

// The block is borrowed and must outlive the port.
LinePort::LinePort(std::string name, PortKind kind, PortBlock& block)
    : name_(std::move(name)), kind_(kind), block_(&block) {}

// ---- Equipment side ----

void LinePort::setOffHookLocked(bool offHook) {
  // Setting the same state again queues nothing, so each queued entry is a real change. The caller
  // must hold equipmentMu_, which makes the relaxed load enough.
  if ((block_->offHook.load(std::memory_order_relaxed) != 0) == offHook) return;
  block_->offHook.store(offHook, std::memory_order_release);
  block_->hookChanges.push(uint8_t(offHook));
}

void LinePort::setOffHook(bool offHook) {
  std::lock_guard lock(equipmentMu_);
  setOffHookLocked(offHook);
}

bool LinePort::offHook() const { return block_->offHook.load(std::memory_order_acquire) != 0; }

// Feed and ring voltage are plain levels with no queue, so a change undone before the far side
// looks is not seen.
void LinePort::setFeed(bool on) { block_->feed.store(on, std::memory_order_release); }

void LinePort::setRingVoltage(bool on) { block_->ringVoltage.store(on, std::memory_order_release); }

void LinePort::writeFrame(const Frame& frame) {
  std::lock_guard lock(equipmentMu_);
  block_->tx.push(frame);
}

Frame LinePort::readFrame() {
  std::lock_guard lock(equipmentMu_);
  return rxJitter_.pop(block_->rx);
}

bool LinePort::pollEvent(LineEvent& out) {
  std::lock_guard lock(equipmentMu_);
  uint8_t kind = 0;
  // With nothing queued, out is left as it was.
  if (!block_->events.pop(kind)) return false;
  out = LineEvent{LineEventKind(kind)};
  return true;
}

bool LinePort::loopCurrent() const { return block_->loop.load(std::memory_order_acquire) != 0; }

bool LinePort::ringing() const { return block_->ringing.load(std::memory_order_acquire) != 0; }

// Discards audio and events queued before the equipment came, and starts the jitter buffer afresh.
// The loop and ringing levels stay and can be read at once.
void LinePort::attachEquipment() {
  std::lock_guard lock(equipmentMu_);
  block_->rx.clear();
  block_->events.clear();
  rxJitter_ = Jitter{};
}

// ---- Far side ----

std::vector<LinePort::HookChange> LinePort::takeHookChanges() {
  std::lock_guard lock(farMu_);
  std::vector<HookChange> out;
  // Hands over every waiting change in order, so quick dial pulses between two calls are not
  // merged.
  for (uint8_t off = 0; block_->hookChanges.pop(off);) out.push_back({off != 0});
  return out;
}

bool LinePort::feed() const { return block_->feed.load(std::memory_order_acquire) != 0; }

bool LinePort::ringVoltage() const { return block_->ringVoltage.load(std::memory_order_acquire) != 0; }

Frame LinePort::takeTx() {
  std::lock_guard lock(farMu_);
  return txJitter_.pop(block_->tx);
}

void LinePort::putRx(const Frame& frame) {
  std::lock_guard lock(farMu_);
  block_->rx.push(frame);
}

void LinePort::setLoopCurrent(bool on, bool report) {
  std::lock_guard lock(farMu_);
  if ((block_->loop.load(std::memory_order_relaxed) != 0) == on) return;
  block_->loop.store(on, std::memory_order_release);
  // Without report the level changes but no event tells the equipment.
  if (report) block_->events.push(uint8_t(on ? LineEventKind::LoopOn : LineEventKind::LoopOff));
}

void LinePort::setRinging(bool on) {
  std::lock_guard lock(farMu_);
  if ((block_->ringing.load(std::memory_order_relaxed) != 0) == on) return;
  block_->ringing.store(on, std::memory_order_release);
  block_->events.push(uint8_t(on ? LineEventKind::RingOn : LineEventKind::RingOff));
}

void LinePort::reverse() { postEvent(LineEventKind::Reversal); }

// Takes farMu_, so setters that already hold it push their events directly.
void LinePort::postEvent(LineEventKind kind) {
  std::lock_guard lock(farMu_);
  block_->events.push(uint8_t(kind));
}

void LinePort::releaseEquipment() {
  std::lock_guard lock(equipmentMu_);
  // Goes through the locked setter so that the far side gets a hook change and can clear the call.
  // Ring voltage then goes off and feed back on.
  setOffHookLocked(false);
  block_->ringVoltage.store(0, std::memory_order_release);
  block_->feed.store(1, std::memory_order_release);
}

}  // namespace kl::sim::line
