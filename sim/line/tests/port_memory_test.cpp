// A line port whose two sides work on one block through two mappings of the
// port memory, as the world process and a driver host do.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "sim/line/line_port.h"
#include "sim/line/port_memory.h"

namespace kl::sim::line {
namespace {

Frame numbered(int n) {
  Frame f{};
  f[0] = int16_t(n);
  f[1] = 1;  // never silence
  return f;
}

class SharedPort : public ::testing::Test {
 protected:
  SharedPort() : memory(2) {
    std::string error;
    mapped = PortMemory::map(dup(memory.fd()), error);
    EXPECT_TRUE(mapped) << error;
  }
  PortMemory memory;                   // the world's
  std::unique_ptr<PortMemory> mapped;  // a driver host's
};

TEST_F(SharedPort, HookEventsAndAudioCrossTheMapping) {
  ASSERT_EQ(mapped->size(), 2u);
  LinePort far("trunk1", PortKind::Trunk, memory.block(1));
  LinePort equipment("trunk1", PortKind::Trunk, mapped->block(1));

  equipment.setOffHook(true);
  equipment.setOffHook(true);  // no change, no second report
  auto changes = far.takeHookChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].offHook);

  far.setLoopCurrent(true);
  far.setRinging(true);
  LineEvent e{};
  ASSERT_TRUE(equipment.pollEvent(e));
  EXPECT_EQ(e.kind, LineEventKind::LoopOn);
  ASSERT_TRUE(equipment.pollEvent(e));
  EXPECT_EQ(e.kind, LineEventKind::RingOn);
  EXPECT_FALSE(equipment.pollEvent(e));
  EXPECT_TRUE(equipment.loopCurrent());
  EXPECT_TRUE(equipment.ringing());

  // Five frames prime the queue; then they come in order, a late one is
  // concealed by the last, then silence until the queue is primed again.
  for (int i = 0; i < 4; ++i) equipment.writeFrame(numbered(i));
  EXPECT_EQ(far.takeTx(), silentFrame());
  equipment.writeFrame(numbered(4));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(far.takeTx(), numbered(i)) << i;
  EXPECT_EQ(far.takeTx(), numbered(4));
  EXPECT_EQ(far.takeTx(), silentFrame());

  // A consumer that fell behind keeps the newest 32 frames.
  for (int i = 0; i < 50; ++i) far.putRx(numbered(i));
  EXPECT_EQ(equipment.readFrame(), numbered(18));
}

TEST_F(SharedPort, AnAttachDropsTheOldAndAReleasePutsTheLineOnHook) {
  LinePort far("desk", PortKind::Station, memory.block(0));
  LinePort equipment("desk", PortKind::Station, mapped->block(0));
  for (int i = 0; i < 64; ++i) far.putRx(numbered(i));
  far.postEvent(LineEventKind::Flash);
  equipment.attachEquipment();
  LineEvent e{};
  EXPECT_FALSE(equipment.pollEvent(e));
  for (int i = 0; i < 5; ++i) far.putRx(numbered(100 + i));
  EXPECT_EQ(equipment.readFrame(), numbered(100)) << "nothing from before the attach";

  equipment.setOffHook(true);
  equipment.setRingVoltage(true);
  far.takeHookChanges();
  far.releaseEquipment();
  auto changes = far.takeHookChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_FALSE(changes[0].offHook);
  EXPECT_FALSE(equipment.offHook());
  EXPECT_FALSE(far.ringVoltage());
}

TEST(PortMemoryMap, RefusesWhatIsNotAPortMemory) {
  int fd = memfd_create("not-lines", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 1 << 16), 0);
  std::string error;
  EXPECT_FALSE(PortMemory::map(fd, error));
  EXPECT_NE(error.find("not of this build's world"), std::string::npos) << error;
  int empty = memfd_create("empty", MFD_CLOEXEC);
  EXPECT_FALSE(PortMemory::map(empty, error));
  EXPECT_NE(error.find("too small"), std::string::npos) << error;
}

}  // namespace
}  // namespace kl::sim::line
