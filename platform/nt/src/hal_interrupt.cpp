// HAL interrupt connection: one interrupt thread per connected interrupt.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "kl/clock.h"
#include "nt/hal.h"
#include "nt/hal_backend.h"
#include "nt/ke_host.h"

namespace {

constexpr unsigned kLines = 256;
// Back-off after a service routine declined a line that stays asserted.
constexpr uint64_t kDeclinedBackoff100ns = 10000;   // 1 ms

// What the backend reported of one line: a counter of reports (every level
// change and every latched edge) that interrupt threads wait on.
struct LineState {
  std::mutex m;
  std::condition_variable cv;
  uint64_t reports = 0;
  uint64_t rises = 0;
};

LineState& lineState(unsigned line) {
  static LineState states[kLines];
  return states[line % kLines];
}

void onLineReport(unsigned line, bool asserted) {
  if (line >= kLines) return;
  LineState& ls = lineState(line);
  {
    std::lock_guard lk(ls.m);
    ++ls.reports;
    if (asserted) ++ls.rises;
  }
  ls.cv.notify_all();
}

// Routes the backend's line reports here. Installed on every connect: the
// backend may have been replaced since the last one.
void installSink(kl::hal::BusBackend* b) { b->setLineSink(onLineReport); }

std::mutex g_connectMutex;

}  // namespace

struct _KINTERRUPT {
  PKSERVICE_ROUTINE routine = nullptr;
  PVOID context = nullptr;
  KSPIN_LOCK ownLock = 0;
  PKSPIN_LOCK lock = nullptr;
  ULONG vector = 0;
  KIRQL irql = 0;
  KIRQL syncIrql = 0;
  KINTERRUPT_MODE mode = LevelSensitive;
  bool shared = false;
  kl::hal::BusBackend* backend = nullptr;
  uint64_t risesAtConnect = 0;   // edges before the connect are not this interrupt's
  std::atomic<bool> stop{false};
  std::thread thread;

  bool serve() {
    KIRQL old;
    kl::nt::acquireSpinLockAtLevel(lock, syncIrql, &old);
    BOOLEAN claimed = routine(this, context);
    kl::nt::releaseSpinLockToLevel(lock, old);
    return claimed != FALSE;
  }

  void run() {
    LineState& ls = lineState(vector);
    std::unique_lock lk(ls.m);
    uint64_t seenRises = risesAtConnect;
    while (!stop.load(std::memory_order_acquire)) {
      if (mode == Latched) {
        if (ls.rises == seenRises) {
          ls.cv.wait(lk);
          continue;
        }
        seenRises = ls.rises;
        lk.unlock();
        serve();
        lk.lock();
        continue;
      }
      // Level-sensitive: serve while the line is asserted.
      uint64_t seenReports = ls.reports;
      lk.unlock();
      bool asserted = backend->lineAsserted(vector);
      bool claimed = asserted && serve();
      bool still = asserted && backend->lineAsserted(vector);
      lk.lock();
      if (still && claimed) continue;
      if (still) {
        // Declined while asserted: another device's line, or a spurious
        // one; try again after a pause rather than spin.
        ls.cv.wait_until(lk, kl::clock::steadyAt(kl::clock::now100ns() + kDeclinedBackoff100ns),
                         [&] { return stop.load(std::memory_order_acquire); });
        continue;
      }
      ls.cv.wait(lk, [&] { return ls.reports != seenReports || stop.load(std::memory_order_acquire); });
    }
  }
};

namespace {

std::vector<PKINTERRUPT>& connected() {
  static std::vector<PKINTERRUPT> v;
  return v;
}

}  // namespace

extern "C" {

ULONG HalGetInterruptVector(INTERFACE_TYPE InterfaceType, ULONG BusNumber, ULONG BusInterruptLevel,
                            ULONG BusInterruptVector, PKIRQL Irql, PKAFFINITY Affinity) {
  if (Irql) *Irql = KIRQL(26 - (BusInterruptLevel % 16));
  if (Affinity) *Affinity = 1;
  return BusInterruptLevel;
}

NTSTATUS IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine, PVOID ServiceContext,
                            PKSPIN_LOCK SpinLock, ULONG Vector, KIRQL Irql, KIRQL SynchronizeIrql,
                            KINTERRUPT_MODE InterruptMode, BOOLEAN ShareVector, KAFFINITY ProcessorEnableMask,
                            BOOLEAN FloatingSave) {
  if (!InterruptObject || !ServiceRoutine || Irql <= DISPATCH_LEVEL || SynchronizeIrql < Irql ||
      SynchronizeIrql > HIGH_LEVEL || Vector >= kLines ||
      (InterruptMode != LevelSensitive && InterruptMode != Latched))
    return STATUS_INVALID_PARAMETER;
  kl::hal::BusBackend* b = kl::hal::busBackend();
  if (!b) return STATUS_INSUFFICIENT_RESOURCES;
  installSink(b);

  std::lock_guard lk(g_connectMutex);
  for (PKINTERRUPT other : connected())
    if (other->vector == Vector && (!other->shared || !ShareVector)) return STATUS_INVALID_PARAMETER;
  auto* intr = new (std::nothrow) _KINTERRUPT;
  if (!intr) return STATUS_INSUFFICIENT_RESOURCES;
  intr->routine = ServiceRoutine;
  intr->context = ServiceContext;
  KeInitializeSpinLock(&intr->ownLock);
  intr->lock = SpinLock ? SpinLock : &intr->ownLock;
  intr->vector = Vector;
  intr->irql = Irql;
  intr->syncIrql = SynchronizeIrql;
  intr->mode = InterruptMode;
  intr->shared = ShareVector != FALSE;
  intr->backend = b;
  {
    LineState& ls = lineState(Vector);
    std::lock_guard lsLock(ls.m);
    intr->risesAtConnect = ls.rises;
  }
  connected().push_back(intr);
  *InterruptObject = intr;
  intr->thread = std::thread([intr] { intr->run(); });
  return STATUS_SUCCESS;
}

VOID IoDisconnectInterrupt(PKINTERRUPT InterruptObject) {
  if (!InterruptObject) return;
  {
    std::lock_guard lk(g_connectMutex);
    auto& v = connected();
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (*it == InterruptObject) {
        v.erase(it);
        break;
      }
    }
  }
  LineState& ls = lineState(InterruptObject->vector);
  {
    std::lock_guard lk(ls.m);
    InterruptObject->stop.store(true, std::memory_order_release);
  }
  ls.cv.notify_all();
  if (InterruptObject->thread.joinable()) InterruptObject->thread.join();
  delete InterruptObject;
}

BOOLEAN KeSynchronizeExecution(PKINTERRUPT Interrupt, PKSYNCHRONIZE_ROUTINE SynchronizeRoutine,
                               PVOID SynchronizeContext) {
  KIRQL old;
  kl::nt::acquireSpinLockAtLevel(Interrupt->lock, Interrupt->syncIrql, &old);
  BOOLEAN r = SynchronizeRoutine(SynchronizeContext);
  kl::nt::releaseSpinLockToLevel(Interrupt->lock, old);
  return r;
}

}  // extern "C"
