// The board interrupt through the HAL: an ISR and a deferred pass as the PCI
// driver has them, message bursts from both DSPs, masking and unmasking,
// spurious interrupts, and latched lines.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nt/ke.h"
#include "sim_fixture.h"

namespace kl::sim::board::testing {
namespace {

// The driver's interrupt side: the ISR masks and hands over, the deferred
// pass reads one message of DSP 1, then one of DSP 2, and unmasks.
class InterruptSide {
 public:
  explicit InterruptSide(BoardDriver& d, unsigned irq) : d_(d) {
    KIRQL irql;
    KAFFINITY aff;
    ULONG vector = HalGetInterruptVector(PCIBus, 0, irq, irq, &irql, &aff);
    EXPECT_GT(irql, DISPATCH_LEVEL);
    EXPECT_EQ(IoConnectInterrupt(&intr_, &InterruptSide::isr, this, nullptr, vector, irql, irql, LevelSensitive, TRUE,
                                 aff, FALSE),
              STATUS_SUCCESS);
    dpc_ = std::thread([this] { deferred(); });
  }
  ~InterruptSide() {
    IoDisconnectInterrupt(intr_);
    {
      std::lock_guard lk(m_);
      stop_ = true;
    }
    cv_.notify_all();
    dpc_.join();
  }

  std::vector<hapi::Words> received(unsigned dsp) {
    std::lock_guard lk(m_);
    return got_[dsp - 1];
  }
  bool waitFor(unsigned dsp, size_t count, unsigned ms) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return got_[dsp - 1].size() >= count; });
  }
  unsigned isrCalls() const { return calls_.load(); }
  unsigned claimed() const { return claimed_.load(); }
  bool sawIrqlAboveDispatch() const { return irqlOk_.load(); }

 private:
  static BOOLEAN isr(PKINTERRUPT, PVOID ctx) {
    auto* self = static_cast<InterruptSide*>(ctx);
    self->calls_++;
    self->irqlOk_ = KeGetCurrentIrql() > DISPATCH_LEVEL;
    if (!self->d_.messageFlag(1) && !self->d_.messageFlag(2)) return FALSE;
    self->d_.plxWrite(hapi::PLX_INTCSR, hapi::INTCSR_DISABLED);
    self->claimed_++;
    {
      std::lock_guard lk(self->m_);
      self->queued_ = true;
    }
    self->cv_.notify_all();
    return TRUE;
  }

  void deferred() {
    std::unique_lock lk(m_);
    while (true) {
      cv_.wait(lk, [&] { return queued_ || stop_; });
      if (stop_) return;
      queued_ = false;
      lk.unlock();
      std::vector<std::pair<unsigned, hapi::Words>> batch;
      for (unsigned dsp = 1; dsp <= 2; ++dsp) {
        if (!d_.messageFlag(dsp)) continue;
        hapi::Words w{};
        for (unsigned i = 0; i < hapi::kWords; ++i) w[i] = d_.word(dsp, hapi::kMessageMailbox + i);
        d_.acknowledge(dsp);
        batch.emplace_back(dsp, w);
      }
      d_.plxWrite(hapi::PLX_INTCSR, hapi::INTCSR_ENABLED);
      lk.lock();
      for (auto& [dsp, w] : batch) got_[dsp - 1].push_back(w);
      cv_.notify_all();
    }
  }

  BoardDriver& d_;
  PKINTERRUPT intr_ = nullptr;
  std::thread dpc_;
  std::mutex m_;
  std::condition_variable cv_;
  bool queued_ = false, stop_ = false;
  std::vector<hapi::Words> got_[2];
  std::atomic<unsigned> calls_{0}, claimed_{0};
  std::atomic<bool> irqlOk_{false};
};

class Interrupts : public SimFixture {};

TEST_F(Interrupts, BurstsFromBothDspsArriveCompleteAndInOrder) {
  install("[pci-board b]\nslot = 2\nirq = 11\n");
  BoardDriver& d = driver();
  ASSERT_TRUE(d.bringUp(testImage(), true));
  InterruptSide side(d, 11);
  d.plxWrite(hapi::PLX_INTCSR, hapi::INTCSR_ENABLED);

  // Each tone-record read names its slot in word 3 and its channel in word 1.
  constexpr unsigned kPerDsp = 60;
  for (unsigned i = 0; i < kPerDsp; ++i) {
    for (unsigned dsp = 1; dsp <= 2; ++dsp)
      ASSERT_TRUE(d.sendCommand(dsp, hapi::command(hapi::HAPI_CPM_TONE_GET, uint16_t(i % 4), uint16_t(i % 18))));
  }
  for (unsigned dsp = 1; dsp <= 2; ++dsp) {
    ASSERT_TRUE(side.waitFor(dsp, kPerDsp, 10000)) << dsp;
    auto got = side.received(dsp);
    ASSERT_EQ(got.size(), kPerDsp);
    for (unsigned i = 0; i < kPerDsp; ++i) {
      EXPECT_EQ(got[i][0], hapi::HAPI_CPM_TONE_GET);
      EXPECT_EQ(got[i][1], i % 4);
      EXPECT_EQ(got[i][3], i % 18);
    }
  }
  EXPECT_TRUE(side.sawIrqlAboveDispatch());
  EXPECT_EQ(board().dsp(1).queuedMessages(), 0u);
  // One at a time: every message was posted only after the one before it
  // was acknowledged, so the log holds them in the order received.
  auto msgs = board().log().messages();
  unsigned n1 = 0;
  for (const auto& m : msgs)
    if (m.dsp == 1 && m.words[0] == hapi::HAPI_CPM_TONE_GET) ++n1;
  EXPECT_EQ(n1, kPerDsp);
}

TEST_F(Interrupts, UnmaskingWithAMessagePendingInterruptsAgain) {
  install("[pci-board b]\nslot = 2\nirq = 5\n");
  BoardDriver& d = driver();
  ASSERT_TRUE(d.bringUp(testImage(), true));
  d.plxWrite(hapi::PLX_INTCSR, hapi::INTCSR_DISABLED);
  InterruptSide side(d, 5);
  ASSERT_TRUE(d.sendCommand(2, hapi::command(hapi::HAPI_VERSION, 1)));
  ASSERT_TRUE(kl::testing::waitUntil([&] { return d.messageFlag(2); }));
  kl::clock::sleepForMs(20);  // masked, the message raises no interrupt meanwhile
  EXPECT_EQ(side.claimed(), 0u);
  EXPECT_FALSE(kl::hal::busBackend()->lineAsserted(5));
  EXPECT_NE(d.plxRead(hapi::PLX_INTCSR) & hapi::INTCSR_LINT1_STATUS, 0u) << "local interrupt pending";
  d.plxWrite(hapi::PLX_INTCSR, hapi::INTCSR_ENABLED);
  ASSERT_TRUE(side.waitFor(2, 1, 2000));
  EXPECT_EQ(side.received(2)[0][0], hapi::HAPI_VERSION);
  EXPECT_EQ(side.received(2)[0][1], 1);
  EXPECT_GE(side.claimed(), 1u);
}

TEST_F(Interrupts, SpuriousInterruptIsDeclinedWithoutSpinning) {
  install("[pci-board b]\nslot = 2\nirq = 7\n");
  BoardDriver& d = driver();
  ASSERT_TRUE(d.bringUp(testImage(), true));
  InterruptSide side(d, 7);
  board().setFaults(world::FaultSet(world::Fault::SpuriousInterrupt), 1);
  d.plxWrite(hapi::PLX_INTCSR, hapi::INTCSR_ENABLED);
  kl::clock::sleepForMs(200);  // the rate of calls over 200 ms
  unsigned calls = side.isrCalls();
  EXPECT_GE(calls, 1u);
  EXPECT_LT(calls, 1000u) << "a declined level interrupt must back off";
  EXPECT_EQ(side.claimed(), 0u);
  // A real message still gets through on the asserted line.
  ASSERT_TRUE(d.sendCommand(1, hapi::command(hapi::HAPI_VERSION, 0)));
  EXPECT_TRUE(side.waitFor(1, 1, 2000));
}

// Two boards on one line: the second board's rise while the first holds the
// line high is reported too, so an interrupt thread that read the line low
// in between (the first board masked for a moment) is woken for it.
TEST_F(Interrupts, ARiseOnASharedLineAlreadyHighIsReported) {
  install("[pci-board a]\nslot = 2\nirq = 9\n\n[pci-board b]\nslot = 3\nirq = 9\n");
  struct Reports {
    std::mutex m;
    std::vector<bool> asserted;
    size_t count() {
      std::lock_guard lk(m);
      return asserted.size();
    }
    bool last() {
      std::lock_guard lk(m);
      return !asserted.empty() && asserted.back();
    }
  };
  auto reports = std::make_shared<Reports>();
  bus_->setLineSink([reports](unsigned line, bool asserted) {
    std::lock_guard lk(reports->m);
    if (line == 9) reports->asserted.push_back(asserted);
  });
  // A board with a pending interrupt (the spurious switch) unmasks it.
  auto raise = [](PciBoard& b) {
    b.setFaults(world::FaultSet(world::Fault::SpuriousInterrupt), 1);
    b.memWrite(b.windowBase(0) + hapi::PLX_INTCSR, 4, hapi::INTCSR_ENABLED);
  };
  raise(bus_->board(0));
  ASSERT_GE(reports->count(), 1u);
  EXPECT_TRUE(reports->last());
  const size_t before = reports->count();
  raise(bus_->board(1));
  EXPECT_GT(reports->count(), before);
  EXPECT_TRUE(reports->last());
}

// Two boards on one level line: the vector's interrupt thread calls each
// board's routine in turn, so the messages of both arrive, and each routine
// leaves the vector on its own.
TEST_F(Interrupts, ASharedLineServesEveryBoardOnIt) {
  install("[pci-board a]\nslot = 2\nirq = 9\n\n[pci-board b]\nslot = 3\nirq = 9\n");
  auto found = scanPciBoards();
  ASSERT_EQ(found.size(), 2u);
  BoardDriver a(found[0]), b(found[1]);
  ASSERT_TRUE(a.bringUp(testImage(), true));
  ASSERT_TRUE(b.bringUp(testImage(), true));
  auto sideA = std::make_unique<InterruptSide>(a, 9);
  InterruptSide sideB(b, 9);
  a.plxWrite(hapi::PLX_INTCSR, hapi::INTCSR_ENABLED);
  b.plxWrite(hapi::PLX_INTCSR, hapi::INTCSR_ENABLED);
  constexpr unsigned kEach = 30;
  for (unsigned i = 0; i < kEach; ++i) {
    for (BoardDriver* d : {&a, &b})
      ASSERT_TRUE(d->sendCommand(1, hapi::command(hapi::HAPI_CPM_TONE_GET, uint16_t(i % 4), uint16_t(i % 18))));
  }
  EXPECT_TRUE(sideA->waitFor(1, kEach, 10000));
  EXPECT_TRUE(sideB.waitFor(1, kEach, 10000));
  EXPECT_EQ(sideA->received(1).size(), kEach);
  EXPECT_EQ(sideB.received(1).size(), kEach);

  // The first board's routine gone, the second is still served.
  sideA.reset();
  a.plxWrite(hapi::PLX_INTCSR, hapi::INTCSR_DISABLED);
  ASSERT_TRUE(b.sendCommand(1, hapi::command(hapi::HAPI_VERSION, 0)));
  EXPECT_TRUE(sideB.waitFor(1, kEach + 1, 10000));
}

// A backend of latched lines only: each pulse() is one edge.
class EdgeBackend : public kl::hal::BusBackend {
 public:
  bool busExists(unsigned) override { return false; }
  bool pciConfigRead(unsigned, unsigned, unsigned, void*, unsigned) override { return false; }
  bool pciConfigWrite(unsigned, unsigned, unsigned, const void*, unsigned) override { return false; }
  uint32_t memRead(uint64_t, unsigned) override { return 0xFFFFFFFF; }
  void memWrite(uint64_t, unsigned, uint32_t) override {}
  uint32_t portRead(uint32_t, unsigned) override { return 0xFFFFFFFF; }
  void portWrite(uint32_t, unsigned, uint32_t) override {}
  void setLineSink(LineSink sink) override {
    std::lock_guard lk(m_);
    sink_ = std::move(sink);
  }
  bool lineAsserted(unsigned) override { return false; }
  void pulse(unsigned line) {
    std::lock_guard lk(m_);
    if (sink_) sink_(line, true);
  }

 private:
  std::mutex m_;
  LineSink sink_;
};

BOOLEAN countingIsr(PKINTERRUPT, PVOID ctx) {
  static_cast<std::atomic<unsigned>*>(ctx)->fetch_add(1);
  return TRUE;
}

BOOLEAN syncRoutine(PVOID ctx) {
  *static_cast<KIRQL*>(ctx) = KeGetCurrentIrql();
  return TRUE;
}

TEST(HalInterrupts, LatchedLineRunsOncePerEdgeAndConnectRules) {
  EdgeBackend backend;
  kl::hal::setBusBackend(&backend);
  std::atomic<unsigned> calls{0};
  PKINTERRUPT intr = nullptr;
  KIRQL irql;
  KAFFINITY aff;
  ULONG vector = HalGetInterruptVector(Isa, 0, 3, 3, &irql, &aff);
  EXPECT_EQ(vector, 3u);
  EXPECT_EQ(irql, 23);
  ASSERT_EQ(IoConnectInterrupt(&intr, countingIsr, &calls, nullptr, vector, irql, irql, Latched, FALSE, aff, FALSE),
            STATUS_SUCCESS);
  PKINTERRUPT second = nullptr;
  EXPECT_EQ(IoConnectInterrupt(&second, countingIsr, &calls, nullptr, vector, irql, irql, Latched, TRUE, aff, FALSE),
            STATUS_INVALID_PARAMETER)
      << "the first does not share its vector";
  EXPECT_EQ(
      IoConnectInterrupt(&second, countingIsr, &calls, nullptr, 4, irql, KIRQL(irql - 1), Latched, FALSE, aff, FALSE),
      STATUS_INVALID_PARAMETER);
  for (int i = 0; i < 3; ++i) {
    unsigned before = calls.load();
    backend.pulse(3);
    EXPECT_TRUE(kl::testing::waitUntil([&] { return calls.load() != before; }));
    EXPECT_EQ(calls.load(), before + 1);
  }
  kl::clock::sleepForMs(20);  // and no more come meanwhile
  EXPECT_EQ(calls.load(), 3u) << "no call without an edge";
  KIRQL seen = 0;
  EXPECT_TRUE(KeSynchronizeExecution(intr, syncRoutine, &seen));
  EXPECT_EQ(seen, irql);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  IoDisconnectInterrupt(intr);
  backend.pulse(3);
  kl::clock::sleepForMs(20);  // an edge after the disconnect calls nothing meanwhile
  EXPECT_EQ(calls.load(), 3u) << "nothing runs after the disconnect";
  kl::hal::setBusBackend(nullptr);
}

}  // namespace
}  // namespace kl::sim::board::testing
