#include "sim/board/media/tdm_bus.h"

#include <algorithm>
#include <atomic>

namespace kl::sim::board::media {

TdmBus::TalkerId TdmBus::newTalker() {
  static std::atomic<TalkerId> next{1};
  return next.fetch_add(1);
}

bool TdmBus::connectTalker(unsigned slot, TalkerId who) {
  if (slot >= kSlots || who == 0) return false;
  std::lock_guard lk(mu_);
  Slot& s = slots_[slot];
  s.talker = who;
  return true;
}

void TdmBus::disconnectTalker(unsigned slot, TalkerId who) {
  std::lock_guard lk(mu_);
  auto it = slots_.find(slot);
  if (it != slots_.end() && it->second.talker == who) it->second.talker = 0;
}

TdmBus::TalkerId TdmBus::talkerOf(unsigned slot) const {
  std::lock_guard lk(mu_);
  auto it = slots_.find(slot);
  return it == slots_.end() ? 0 : it->second.talker;
}

void TdmBus::put(unsigned slot, TalkerId who, const line::Frame& frame) {
  std::lock_guard lk(mu_);
  auto it = slots_.find(slot);
  if (it == slots_.end() || it->second.talker != who || who == 0) return;
  Slot& s = it->second;
  s.frames[s.written % kDepth] = frame;
  ++s.written;
}

void TdmBus::mixNext(unsigned slot, Cursor& cursor, line::Frame& out) {
  std::lock_guard lk(mu_);
  auto it = slots_.find(slot);
  if (it == slots_.end() || it->second.talker == 0 || it->second.written == 0) return;
  const Slot& s = it->second;
  // Frames are numbered from 1; frame n is kept in frames[(n - 1) % kDepth].
  // A new listener, one that fell behind the frames kept, or one ahead of the
  // talker starts again kLag frames behind it.
  if (cursor.next == 0 || s.written - std::min(s.written, cursor.next) + 1 >= kDepth || cursor.next > s.written + 1)
    cursor.next = s.written >= kLag ? s.written - kLag + 1 : 1;
  if (cursor.next > s.written) {
    // The talker's clock is a little late: its last frame once more.
    line::mixInto(out, s.frames[(s.written - 1) % kDepth]);
    return;
  }
  line::mixInto(out, s.frames[(cursor.next - 1) % kDepth]);
  ++cursor.next;
}

}  // namespace kl::sim::board::media
