#include "nt/driver_host.h"

#include "nt/io_manager.h"
#include "nt/transport_host.h"

#include "kl/clock.h"
#include "kl/eventlog.h"
#include "kl/registry.h"
#include "kl/service_state.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace kl::nt {
namespace {

constexpr uint32_t kWin32ServiceSpecificError = 1066;   // ERROR_SERVICE_SPECIFIC_ERROR
constexpr uint32_t kWin32ServiceAlreadyRunning = 1056;  // ERROR_SERVICE_ALREADY_RUNNING
constexpr uint32_t kWin32GenFailure = 31;               // ERROR_GEN_FAILURE
constexpr uint32_t kServiceFailedToStart = 0xC0001B58;  // event 7000, error severity
constexpr unsigned kReservedThreads = 32;               // system threads made ahead for the driver entry

struct Arguments {
  std::string service;
  std::string registryPath;
  int notifyFd = -1;
};

bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool parse(int argc, char** argv, const DriverHostConfig& config, Arguments& out, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) {
      error = "missing value after " + a;
      return false;
    }
    std::string v = argv[++i];
    if (a == "--service") {
      out.service = v;
    } else if (a == "--registry-path") {
      out.registryPath = v;
    } else if (a == "--notify-fd") {
      out.notifyFd = std::atoi(v.c_str());
    } else {
      error = "unknown argument " + a;
      return false;
    }
  }
  if (out.service.empty()) out.service = config.serviceName;
  if (out.service.empty() || !kl::svc::validName(out.service)) {
    error = "no valid service name (--service NAME)";
    return false;
  }
  if (!config.serviceName.empty() && !sameName(out.service, config.serviceName)) {
    error = "this program serves " + config.serviceName + ", not " + out.service;
    return false;
  }
  if (out.registryPath.empty())
    out.registryPath = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + out.service;
  return true;
}

// Tells the starter the outcome, once.
void notify(Arguments& args, const kl::svc::Status& s) {
  if (args.notifyFd < 0) return;
  std::string line = kl::svc::outcomeLine(s);
  ssize_t unused = write(args.notifyFd, line.data(), line.size());
  (void)unused;
  close(args.notifyFd);
  args.notifyFd = -1;
}

void report(const std::string& service, kl::svc::State state, uint32_t win32 = 0, uint32_t specific = 0) {
  kl::svc::writeStatus(service, kl::svc::Status{state, win32, specific, int(getpid())});
}

// Event 7000 of the Service Control Manager: the service did not start, and
// why (a driver's status, or what kept the host from calling it).
void logStartFailure(const std::string& service, NTSTATUS status, const std::string& cause = "") {
  char text[64];
  std::snprintf(text, sizeof text, "status 0x%08X", unsigned(status));
  kl::evlog::Entry e;
  e.source = "Service Control Manager";
  e.eventId = kServiceFailedToStart;
  e.type = kl::evlog::kError;
  e.finalStatus = uint32_t(status);
  e.strings = {service, cause.empty() ? std::string(text) : cause};
  uint32_t s = uint32_t(status);
  e.data.assign(reinterpret_cast<uint8_t*>(&s), reinterpret_cast<uint8_t*>(&s) + 4);
  std::string error;
  if (!kl::evlog::write(e, &error)) std::fprintf(stderr, "%s: %s\n", service.c_str(), error.c_str());
}

// The transport's limits: values of the service's "Transport" key, where
// set (DWORDs; OpenTimeout in milliseconds), else the defaults.
TransportLimits transportLimits(const std::string& service) {
  TransportLimits limits;
  kl::reg::Key key;
  if (kl::reg::Key::openPath("HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + service + "\\Transport", false, key) !=
      kl::reg::Status::Ok)
    return limits;
  auto dword = [&](const char* name, auto& field) {
    kl::reg::Value v;
    if (key.query(name, v) != kl::reg::Status::Ok || v.type != kl::reg::kDword || v.data.size() != 4) return;
    uint32_t value;
    std::memcpy(&value, v.data.data(), 4);
    if (value != 0) field = value;
  };
  dword("MaxConnections", limits.maxConnections);
  dword("MaxConnectionsPerProcess", limits.maxConnectionsPerProcess);
  dword("MaxPendingOpens", limits.maxPendingOpens);
  dword("OpenTimeout", limits.openTimeoutMs);
  dword("MaxRequestsPerConnection", limits.maxRequestsPerConnection);
  dword("MaxRequestBytesPerConnection", limits.maxRequestBytesPerConnection);
  dword("MaxRequestBytes", limits.maxRequestBytes);
  dword("MaxHandlesPerRequest", limits.maxHandlesPerRequest);
  dword("MaxHandlesInFlight", limits.maxHandlesInFlight);
  dword("MaxPoolThreads", limits.maxPoolThreads);
  return limits;
}

// A server keeps a descriptor per connection: the soft limit goes up to the
// hard one.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// A service marked for deletion goes once it has stopped.
void deleteIfMarked(const std::string& service) {
  kl::reg::Key services;
  if (kl::reg::Key::openPath("HKLM\\SYSTEM\\CurrentControlSet\\Services", true, services) != kl::reg::Status::Ok)
    return;
  kl::reg::Key k;
  kl::reg::Value v;
  if (services.open(service, false, k) != kl::reg::Status::Ok || k.query("DeleteFlag", v) != kl::reg::Status::Ok)
    return;
  if (v.type == kl::reg::kDword && v.data.size() == 4 && (v.data[0] | v.data[1] | v.data[2] | v.data[3]))
    services.removeTree(service);
}

// A third of the kernel's default slice: a thread that wakes still takes
// its processor from a long-running one at once, and a scheduler pass of a
// millisecond is not cut up on a busy machine (the least slice a task may
// ask for, 0.1 ms, had the kernel preempt it every tenth of a millisecond).
constexpr uint64_t kKernelThreadSliceNs = 1000000;
constexpr unsigned long kKernelThreadSlackNs = 1000;
constexpr unsigned long kDefaultSlackNs = 50000;

// The slice the calling thread (and every thread it starts) asks for; 0:
// the kernel's default.
void askForSlice(uint64_t ns) {
  struct SchedAttr {
    uint32_t size, policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
    uint32_t utilMin, utilMax;
  } attr{};
  attr.size = sizeof attr;
  attr.policy = SCHED_OTHER;
  attr.runtime = ns;
  (void)syscall(SYS_sched_setattr, 0, &attr, 0u);
}

uint64_t threadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

}  // namespace

void askForKernelThreadScheduling() {
  // The driver's delays and timers stand for kernel ones, which end on time.
  prctl(PR_SET_TIMERSLACK, kKernelThreadSlackNs);
  askForSlice(kKernelThreadSliceNs);
}

void askForApplicationScheduling() {
  prctl(PR_SET_TIMERSLACK, kDefaultSlackNs);
  askForSlice(0);
}

int driverHostMain(int argc, char** argv, const DriverHostConfig& config) {
  const uint64_t begun = kl::clock::now100ns();
  askForKernelThreadScheduling();
  Arguments args;
  std::string error;
  if (!parse(argc, argv, config, args, error) || !config.driverEntry) {
    if (!config.driverEntry) error = "no driver entry";
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 2;
  }
  const std::string& service = args.service;

  // The stop signals are taken by sigwait only; every thread started from
  // here on inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal(sig, SIG_DFL);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The threads the driver entry starts come from ones made ahead (with
  // the mask) while the world is set up; later ones are made when asked for.
  reserveSystemThreads(kReservedThreads);

  kl::svc::Liveness liveness;
  if (!liveness.acquire(service)) {
    std::fprintf(stderr, "%s: service %s is already running\n", argv[0], service.c_str());
    notify(args, kl::svc::Status{kl::svc::State::Stopped, kWin32ServiceAlreadyRunning, 0, 0});
    return 1;
  }
  report(service, kl::svc::State::StartPending);

  if (config.installBackend && !config.installBackend(service, &error)) {
    std::fprintf(stderr, "%s: %s\n", service.c_str(), error.c_str());
    logStartFailure(service, STATUS_UNSUCCESSFUL, error);
    report(service, kl::svc::State::Stopped, kWin32GenFailure);
    notify(args, kl::svc::Status{kl::svc::State::Stopped, kWin32GenFailure, 0, 0});
    return 1;
  }

  PDRIVER_OBJECT driver = createDriverObject(service);
  const uint64_t entered = kl::clock::now100ns();
  const uint64_t entryCpu0 = threadCpuNs();
  const DelayAccount delaysBefore = threadDelays();
  NTSTATUS status = callDriverEntry(driver, config.driverEntry, args.registryPath);
  const uint64_t entryEnded = kl::clock::now100ns();
  const uint64_t entryCpu = threadCpuNs() - entryCpu0;
  const DelayAccount delaysAfter = threadDelays();
  reserveSystemThreads(0);
  if (!NT_SUCCESS(status)) {
    std::fprintf(stderr, "%s: DriverEntry failed with status 0x%08X\n", service.c_str(), unsigned(status));
    logStartFailure(service, status);
    deleteDriverObject(driver);
    if (config.removeBackend) config.removeBackend();
    report(service, kl::svc::State::Stopped, kWin32ServiceSpecificError, uint32_t(status));
    notify(args, kl::svc::Status{kl::svc::State::Stopped, kWin32ServiceSpecificError, uint32_t(status), 0});
    deleteIfMarked(service);
    return 1;
  }

  raiseDescriptorLimit();
  setTransportLimits(transportLimits(service));
  if (!startTransport()) {
    std::fprintf(stderr, "%s: the devices cannot be served: %s\n", service.c_str(), std::strerror(errno));
    unloadDriver(driver);
    deleteDriverObject(driver);
    if (config.removeBackend) config.removeBackend();
    report(service, kl::svc::State::Stopped, kWin32GenFailure);
    notify(args, kl::svc::Status{kl::svc::State::Stopped, kWin32GenFailure, 0, 0});
    deleteIfMarked(service);
    return 1;
  }

  report(service, kl::svc::State::Running);
  notify(args, kl::svc::Status{kl::svc::State::Running, 0, 0, 0});
  // How long the start took here, and how much of it the driver entry's own waits.
  // Of the sleeps, those of polls (the rest are fixed waits).
  std::fprintf(stderr,
               "%s: running after %.1f ms; driver entry %.1f ms (%.1f ms of CPU): %u sleeps of %.1f ms asked took "
               "%.1f ms (polls: %u of %.1f ms asked took %.1f ms), %u stalls %.1f ms\n",
               service.c_str(), double(kl::clock::now100ns() - begun) / 1e4, double(entryEnded - entered) / 1e4,
               double(entryCpu) / 1e6, delaysAfter.sleeps - delaysBefore.sleeps,
               double(delaysAfter.sleepAsked100ns - delaysBefore.sleepAsked100ns) / 1e4,
               double(delaysAfter.sleepTaken100ns - delaysBefore.sleepTaken100ns) / 1e4,
               delaysAfter.pollSleeps - delaysBefore.pollSleeps,
               double(delaysAfter.pollAsked100ns - delaysBefore.pollAsked100ns) / 1e4,
               double(delaysAfter.pollTaken100ns - delaysBefore.pollTaken100ns) / 1e4,
               delaysAfter.stalls - delaysBefore.stalls,
               double(delaysAfter.stalled100ns - delaysBefore.stalled100ns) / 1e4);

  int sig = 0;
  while (sigwait(&stopSignals, &sig) != 0) {
  }
  report(service, kl::svc::State::StopPending);

  stopTransport();

  if (!unloadDriver(driver)) {
    // A dispatch call that never ends holds driver code and memory: the
    // host ends without unloading, so that the service always stops.
    std::fprintf(stderr, "%s: dispatch calls did not end; stopped without unloading the driver\n", service.c_str());
    report(service, kl::svc::State::Stopped);
    deleteIfMarked(service);
    std::fflush(stderr);
    _exit(1);
  }
  deleteDriverObject(driver);
  if (config.removeBackend) config.removeBackend();
  report(service, kl::svc::State::Stopped);
  deleteIfMarked(service);
  std::fprintf(stderr, "%s: stopped\n", service.c_str());
  return 0;
}

}  // namespace kl::nt
