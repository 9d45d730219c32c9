// The TDM bus on its own: one driver per slot, listeners a frame or two
// behind, frames kept in order.
#include <gtest/gtest.h>

#include "sim/board/media/tdm_bus.h"

namespace kl::sim::board::media {
namespace {

line::Frame frameOf(int16_t v) {
  line::Frame f;
  f.fill(v);
  return f;
}

int16_t nextOn(TdmBus& bus, unsigned slot, TdmBus::Cursor& c) {
  line::Frame f{};
  bus.mixNext(slot, c, f);
  return f[0];
}

TEST(TdmBus, ListenersReadEveryFrameInOrderAFrameBehind) {
  TdmBus bus;
  auto a = TdmBus::newTalker();
  ASSERT_TRUE(bus.connectTalker(7, a));
  TdmBus::Cursor c;
  EXPECT_EQ(nextOn(bus, 7, c), 0);  // nothing put yet
  bus.put(7, a, frameOf(1));
  bus.put(7, a, frameOf(2));
  EXPECT_EQ(nextOn(bus, 7, c), 1);
  bus.put(7, a, frameOf(3));
  EXPECT_EQ(nextOn(bus, 7, c), 2);
  EXPECT_EQ(nextOn(bus, 7, c), 3);
  // The talker is late: its last frame once more, then on in order.
  EXPECT_EQ(nextOn(bus, 7, c), 3);
  bus.put(7, a, frameOf(4));
  EXPECT_EQ(nextOn(bus, 7, c), 4);
}

TEST(TdmBus, ASlotHasOneDriverAndAFreedSlotIsSilent) {
  TdmBus bus;
  auto a = TdmBus::newTalker(), b = TdmBus::newTalker();
  ASSERT_TRUE(bus.connectTalker(3, a));
  ASSERT_TRUE(bus.connectTalker(3, b));
  EXPECT_EQ(bus.talkerOf(3), b);
  bus.put(3, a, frameOf(5));  // no longer its slot
  TdmBus::Cursor c;
  EXPECT_EQ(nextOn(bus, 3, c), 0);
  bus.put(3, b, frameOf(6));
  EXPECT_EQ(nextOn(bus, 3, c), 6);
  bus.disconnectTalker(3, a);  // not the driver: no effect
  EXPECT_EQ(bus.talkerOf(3), b);
  bus.disconnectTalker(3, b);
  EXPECT_EQ(nextOn(bus, 3, c), 0);
  EXPECT_FALSE(bus.connectTalker(TdmBus::kSlots, a));
}

TEST(TdmBus, AListenerFarBehindJumpsToTheRecentFrames) {
  TdmBus bus;
  auto a = TdmBus::newTalker();
  bus.connectTalker(1, a);
  TdmBus::Cursor c;
  bus.put(1, a, frameOf(1));
  EXPECT_EQ(nextOn(bus, 1, c), 1);
  for (int16_t v = 2; v <= 40; ++v) bus.put(1, a, frameOf(v));
  EXPECT_EQ(nextOn(bus, 1, c), 39);
  EXPECT_EQ(nextOn(bus, 1, c), 40);
}

}  // namespace
}  // namespace kl::sim::board::media
