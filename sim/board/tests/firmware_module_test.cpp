// Firmware modules: registered functions see every command and a frame tick
// on each DSP, post messages through the same one-at-a-time mailbox, and
// are dropped when the DSP is held in reset.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sim/board/firmware.h"
#include "sim_fixture.h"

namespace kl::sim::board::testing {
namespace {

constexpr uint16_t kEcho = 0x7001;  // a code of this test only

struct Counters {
  std::atomic<int> made{0}, dropped{0}, frames{0}, commands{0};
};

class EchoModule : public FirmwareModule {
 public:
  EchoModule(Counters& c) : c_(c) { ++c_.made; }
  ~EchoModule() override { ++c_.dropped; }
  bool onCommand(FirmwareContext& fw, const Command& cmd) override {
    ++c_.commands;
    if (cmd.code() != kEcho) return false;
    // Echo the table back as message data, with the frame count so far.
    Message m{{kEcho, cmd.local(), 0, uint16_t(cmd.table().size()), uint16_t(fw.dspNumber())},
              hapi::kMessageData,
              std::vector<uint16_t>(cmd.table().begin(), cmd.table().end())};
    fw.post(std::move(m));
    return true;
  }
  void onFrame(FirmwareContext& fw) override {
    ++c_.frames;
    if (fw.frame() == 0) fw.write(hapi::channelStatusWord(0), 0xBEEF);
  }

 private:
  Counters& c_;
};

class Modules : public SimFixture {
 protected:
  void SetUp() override {
    registerFirmwareModule("echo", [this](FirmwareContext&) { return std::make_unique<EchoModule>(counters_); });
  }
  void TearDown() override {
    SimFixture::TearDown();
    unregisterFirmwareModule("echo");
  }
  Counters counters_;
};

TEST_F(Modules, SeeCommandsAndFramesAndPostReplies) {
  install("[pci-board b]\nslot = 2\n");
  BoardDriver& d = driver();
  ASSERT_TRUE(d.bringUp(testImage(), true));
  EXPECT_EQ(counters_.made.load(), 2) << "one instance per DSP";
  ASSERT_TRUE(d.sendTable(2, kEcho, 3, {9, 8, 7}));
  auto m = d.waitCode(2, kEcho, 500);
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[1], 3);
  EXPECT_EQ((*m)[3], 3);
  EXPECT_EQ((*m)[4], 2);
  EXPECT_EQ(d.word(2, hapi::kMessageData + 2), 7);
  // Core commands reach the modules too; unknown ones are counted.
  ASSERT_TRUE(d.sendCommand(1, hapi::command(hapi::HAPI_VERSION, 0)));
  ASSERT_TRUE(d.waitCode(1, hapi::HAPI_VERSION, 500));
  ASSERT_TRUE(d.sendCommand(1, hapi::command(0x7FFF, 0)));
  kl::testing::waitUntil([&] { return board().dsp(1).unhandledCommands() != 0; });
  EXPECT_EQ(board().dsp(1).unhandledCommands(), 1u);
  EXPECT_GE(counters_.commands.load(), 3);
  kl::testing::waitUntil([&] { return counters_.frames.load() >= 4; });
  EXPECT_GE(counters_.frames.load(), 4);
  EXPECT_EQ(d.word(1, hapi::channelStatusWord(0)), 0xBEEF);
  // Holding the DSPs drops their modules.
  d.ctrlWrite(hapi::CTRL_RESET_RUN, 0);
  kl::testing::waitUntil([&] { return counters_.dropped.load() >= 2; });
  EXPECT_EQ(counters_.dropped.load(), 2);
  int frames = counters_.frames.load();
  kl::clock::sleepForMs(60);  // three frames' time without a tick
  EXPECT_EQ(counters_.frames.load(), frames);
}

// The host's acknowledgement posts the next queued message at once, in the
// acknowledging thread: a host serving while the flag stays up reads a whole
// burst, in order, without waiting for the firmware's thread.
TEST_F(Modules, AnAcknowledgementPostsTheNextMessage) {
  install("[pci-board b]\nslot = 2\n");
  BoardDriver& d = driver();
  ASSERT_TRUE(d.bringUp(testImage(), true));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(d.sendTable(1, kEcho, 0, std::vector<uint16_t>(size_t(i) + 1, 0)));
  ASSERT_TRUE(kl::testing::waitUntil([&] { return d.messageFlag(1) && board().dsp(1).queuedMessages() == 3; }));
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(d.messageFlag(1)) << i;
    EXPECT_EQ(d.word(1, hapi::kMessageMailbox + 3), i + 1) << "the echo of table " << i;
    d.acknowledge(1);
  }
  EXPECT_FALSE(d.messageFlag(1));
  EXPECT_EQ(board().dsp(1).queuedMessages(), 0u);
}

TEST_F(Modules, HoldDiscardsQueuedMessages) {
  install("[pci-board b]\nslot = 2\n");
  BoardDriver& d = driver();
  ASSERT_TRUE(d.bringUp(testImage(), true));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(d.sendTable(1, kEcho, 0, {uint16_t(i)}));
  // The echoes are queued as their commands run and the first goes out once
  // the firmware's thread posts it.
  kl::testing::waitUntil([&] { return d.messageFlag(1) && board().dsp(1).queuedMessages() == 4; });
  EXPECT_TRUE(d.messageFlag(1));
  EXPECT_EQ(board().dsp(1).queuedMessages(), 4u) << "one posted, the rest wait for acknowledgements";
  // The queue is bounded: what does not fit is counted, not kept.
  const unsigned more = Dsp::kMessageQueueLimit;
  for (unsigned i = 0; i < more; ++i) ASSERT_TRUE(d.sendTable(1, kEcho, 0, {uint16_t(i)}));
  kl::testing::waitUntil([&] { return board().dsp(1).droppedMessages() >= 4; });
  EXPECT_EQ(board().dsp(1).queuedMessages(), Dsp::kMessageQueueLimit);
  EXPECT_EQ(board().dsp(1).droppedMessages(), 4u);
  d.ctrlWrite(hapi::CTRL_RESET_RUN, 0);
  EXPECT_FALSE(d.messageFlag(1));
  EXPECT_EQ(board().dsp(1).queuedMessages(), 0u);
  EXPECT_EQ(board().dsp(1).state(), DspState::Held);
}

}  // namespace
}  // namespace kl::sim::board::testing

namespace kl::sim::board::testing {
namespace {

class LineProbe : public FirmwareModule {
 public:
  bool onCommand(FirmwareContext& fw, const Command& cmd) override {
    if (cmd.code() != kEcho) return false;
    // Word 3: whether the channel has a line; word 4: its voice locals.
    fw.post(kEcho, cmd.local(), 0, fw.line(cmd.local()) != nullptr ? 1 : 0, uint16_t(fw.voiceLocals().size()));
    return true;
  }
};

TEST_F(SimFixture, ChannelsAreWiredToTheirLines) {
  registerFirmwareModule("probe", [](FirmwareContext&) { return std::make_unique<LineProbe>(); });
  struct Case {
    const char* type;
    unsigned channel, dsp, local;
  } cases[] = {{"A", 0, 1, 0}, {"A", 5, 2, 1}, {"1", 3, 1, 3}, {"2", 1, 1, 2}};
  auto* fakePort = reinterpret_cast<line::LinePort*>(uintptr_t(0x1000));  // never dereferenced
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.channel));
    driver_.reset();
    install(std::string("[pci-board b]\nslot = 2\ntype = ") + c.type + "\n");
    unsigned d = 0, l = 0;
    ASSERT_TRUE(board().channelLocation(c.channel, d, l));
    EXPECT_EQ(d, c.dsp);
    EXPECT_EQ(l, c.local);
    EXPECT_FALSE(board().attachLine(board().identity().channels, fakePort));
    ASSERT_TRUE(board().attachLine(c.channel, fakePort));
    ASSERT_TRUE(driver().bringUp(testImage(), board().dualDsp()));
    ASSERT_TRUE(driver().sendCommand(d, hapi::command(kEcho, uint16_t(l))));
    auto m = driver().waitCode(d, kEcho, 500);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)[3], 1);
    EXPECT_EQ((*m)[4], std::string(c.type) == "2" ? 2 : 4);
  }
  unregisterFirmwareModule("probe");
}

}  // namespace
}  // namespace kl::sim::board::testing

namespace kl::sim::board::testing {
namespace {

// Each frame's index and the platform time its tick ran, on DSP 1.
struct FrameLog {
  std::mutex m;
  std::vector<std::pair<uint64_t, uint64_t>> ticks;
  std::vector<std::pair<uint64_t, uint64_t>> copy() {
    std::lock_guard lk(m);
    return ticks;
  }
};

// Stalls its firmware thread once, as a loaded machine does.
class StallingModule : public FirmwareModule {
 public:
  static constexpr uint64_t kStallAt = 5;
  StallingModule(std::shared_ptr<FrameLog> log, unsigned stallFrames)
      : log_(std::move(log)), stallFrames_(stallFrames) {}
  bool onCommand(FirmwareContext&, const Command&) override { return false; }
  void onFrame(FirmwareContext& fw) override {
    if (fw.dspNumber() != 1) return;
    {
      std::lock_guard lk(log_->m);
      log_->ticks.emplace_back(fw.frame(), fw.now100ns());
    }
    if (fw.frame() == kStallAt) kl::clock::sleepFor100ns(stallFrames_ * kFramePeriod100ns);
  }

 private:
  std::shared_ptr<FrameLog> log_;
  const unsigned stallFrames_;
};

class FrameTicks : public SimFixture {
 protected:
  void TearDown() override {
    SimFixture::TearDown();
    unregisterFirmwareModule("stall");
  }
};

// A firmware thread that fell behind runs every missed frame with a tick and
// an index of its own, and is back on the platform clock afterwards; only a
// thread stopped for longer than the lines' queues hold skips frames, and its
// frame index shows the gap.
TEST_F(FrameTicks, MissedFramesAreMadeUpEachWithItsOwnTick) {
  struct Case {
    unsigned stallFrames;
    bool skips;
  } cases[] = {{12, false}, {60, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stallFrames);
    auto log = std::make_shared<FrameLog>();
    registerFirmwareModule("stall",
                           [log, c](FirmwareContext&) { return std::make_unique<StallingModule>(log, c.stallFrames); });
    driver_.reset();
    install("[pci-board b]\nslot = 2\n");
    ASSERT_TRUE(driver().bringUp(testImage(), true));
    const uint64_t lastIndex = StallingModule::kStallAt + c.stallFrames + 30;
    kl::testing::waitUntil([&] { return !log->copy().empty() && log->copy().back().first >= lastIndex; });
    auto ticks = log->copy();
    ASSERT_FALSE(ticks.empty());
    ASSERT_GE(ticks.back().first, lastIndex);
    EXPECT_EQ(ticks.front().first, 0u);
    // One tick per index, in order; a skip only after the stall.
    size_t gaps = 0;
    for (size_t i = 1; i < ticks.size(); ++i) {
      if (ticks[i].first == ticks[i - 1].first + 1) continue;
      ++gaps;
      EXPECT_EQ(ticks[i - 1].first, StallingModule::kStallAt) << i;
      EXPECT_GT(ticks[i].first, ticks[i - 1].first) << i;
    }
    EXPECT_EQ(gaps, c.skips ? 1u : 0u);
    // Back on time: frame k runs about k frames after frame 0 (the least lag
    // over the last ten ticks, so a late tick on a loaded machine does not count).
    uint64_t leastLag = UINT64_MAX;
    for (size_t i = ticks.size() - 10; i < ticks.size(); ++i) {
      const uint64_t due = ticks.front().second + ticks[i].first * kFramePeriod100ns;
      leastLag = std::min(leastLag, ticks[i].second > due ? ticks[i].second - due : 0);
    }
    EXPECT_LT(leastLag, 5 * kFramePeriod100ns);
  }
}

}  // namespace
}  // namespace kl::sim::board::testing

namespace kl::sim::board::testing {
namespace {

TEST(CommandLogLimit, KeepsTheMostRecent) {
  CommandLog log;
  log.setLimit(3);
  for (uint16_t i = 0; i < 5; ++i) {
    CommandRecord r;
    r.words[0] = i;
    log.add(r);
  }
  auto c = log.commands();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c.front().words[0], 2);
  EXPECT_EQ(log.commandsWithCode(4).size(), 1u);
  EXPECT_TRUE(log.commandsWithCode(0).empty());
}

}  // namespace
}  // namespace kl::sim::board::testing
