// HAL interrupt connection: one interrupt thread per vector in use, which
// calls the service routines connected to the vector in their order, as
// the interrupt dispatch of a shared vector does.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel_objects.h"
#include "kl/clock.h"
#include "nt/hal.h"
#include "nt/hal_backend.h"
#include "nt/ke_host.h"

namespace {

constexpr unsigned kLines = 256;
// Back-off after a service routine declined a line that stays asserted.
constexpr uint64_t kDeclinedBackoff100ns = 10000;  // 1 ms

// What the backend reported of one line: a counter of its rises (to
// asserted, or a latched edge) that interrupt threads wait on. A fall wakes
// nobody: a level-sensitive thread looks at the line again after serving.
struct LineState {
  std::mutex m;
  std::condition_variable cv;
  uint64_t rises = 0;
};

LineState& lineState(unsigned line) {
  static LineState states[kLines];
  return states[line % kLines];
}

void onLineReport(unsigned line, bool asserted) {
  if (line >= kLines) return;
  if (!asserted) return;
  LineState& ls = lineState(line);
  {
    std::lock_guard lk(ls.m);
    ++ls.rises;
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

  bool serve() {
    KIRQL old;
    kl::nt::acquireSpinLockAtLevel(lock, syncIrql, &old);
    BOOLEAN claimed = routine(this, context);
    kl::nt::releaseSpinLockToLevel(lock, old);
    return claimed != FALSE;
  }
};

namespace {

// The thread of one vector and the interrupts connected to it (guarded by
// the line's mutex).
struct VectorServer {
  unsigned vector = 0;
  KINTERRUPT_MODE mode = LevelSensitive;
  kl::hal::BusBackend* backend = nullptr;
  std::vector<PKINTERRUPT> objects;  // in connection order
  bool serving = false;              // a pass over the routines is running
  bool stop = false;
  uint64_t risesAtStart = 0;  // edges before the first connect are not its own
  std::condition_variable served;
  std::thread thread;

  // One pass over the routines without the line's lock: a latched edge goes
  // to every routine, a level to each in turn until one claims it.
  bool servePass(std::unique_lock<std::mutex>& lk) {
    const std::vector<PKINTERRUPT> routines = objects;
    serving = true;
    lk.unlock();
    bool claimed = false;
    kl::nt::detail::threadState().servingInterrupt = true;
    for (PKINTERRUPT i : routines) {
      claimed = i->serve() || claimed;
      if (claimed && mode != Latched) break;
    }
    kl::nt::detail::runDpcsAfterInterrupt();
    lk.lock();
    serving = false;
    served.notify_all();
    return claimed;
  }

  void run() {
    LineState& ls = lineState(vector);
    std::unique_lock lk(ls.m);
    uint64_t seenRises = risesAtStart;
    while (!stop) {
      if (mode == Latched) {
        if (ls.rises == seenRises) {
          ls.cv.wait(lk);
          continue;
        }
        seenRises = ls.rises;
        servePass(lk);
        continue;
      }
      // Level-sensitive: serve while the line is asserted.
      const uint64_t seen = ls.rises;
      lk.unlock();
      const bool asserted = backend->lineAsserted(vector);
      lk.lock();
      const bool claimed = asserted && !stop && servePass(lk);
      lk.unlock();
      const bool still = asserted && backend->lineAsserted(vector);
      lk.lock();
      if (still && claimed) continue;
      if (still) {
        // Declined while asserted: a device nobody serves, or a spurious
        // level; try again after a pause rather than spin.
        ls.cv.wait_until(lk, kl::clock::steadyAt(kl::clock::now100ns() + kDeclinedBackoff100ns), [&] { return stop; });
        continue;
      }
      ls.cv.wait(lk, [&] { return ls.rises != seen || stop; });
    }
  }
};

// Servers by vector (each guarded by its line's mutex once made).
VectorServer* servers[kLines];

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
      SynchronizeIrql > HIGH_LEVEL || Vector >= kLines || (InterruptMode != LevelSensitive && InterruptMode != Latched))
    return STATUS_INVALID_PARAMETER;
  kl::hal::BusBackend* b = kl::hal::busBackend();
  if (!b) return STATUS_INSUFFICIENT_RESOURCES;
  installSink(b);

  std::lock_guard lk(g_connectMutex);
  for (PKINTERRUPT other : connected())
    if (other->vector == Vector && (!other->shared || !ShareVector || other->mode != InterruptMode))
      return STATUS_INVALID_PARAMETER;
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
  connected().push_back(intr);
  *InterruptObject = intr;

  LineState& ls = lineState(Vector);
  std::lock_guard lineLock(ls.m);
  VectorServer*& server = servers[Vector];
  if (!server) {
    server = new VectorServer;
    server->vector = Vector;
    server->mode = InterruptMode;
    server->backend = b;
    server->risesAtStart = ls.rises;
    server->objects.push_back(intr);
    server->thread = std::thread([s = server] { s->run(); });
  } else {
    server->objects.push_back(intr);
  }
  return STATUS_SUCCESS;
}

VOID IoDisconnectInterrupt(PKINTERRUPT InterruptObject) {
  if (!InterruptObject) return;
  std::lock_guard connectLock(g_connectMutex);
  std::erase(connected(), InterruptObject);
  LineState& ls = lineState(InterruptObject->vector);
  VectorServer* ending = nullptr;
  {
    std::unique_lock lk(ls.m);
    VectorServer*& server = servers[InterruptObject->vector];
    if (server) {
      std::erase(server->objects, InterruptObject);
      // The routine is not running once the pass that may call it is over.
      server->served.wait(lk, [&] { return !server->serving; });
      if (server->objects.empty()) {
        server->stop = true;
        ending = server;
        server = nullptr;
      }
    }
  }
  if (ending) {
    ls.cv.notify_all();
    ending->thread.join();
    delete ending;
  }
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
