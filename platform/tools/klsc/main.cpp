// klsc: creates, starts, stops, queries and deletes services (several in one
// call), and holds the service database lock.
#include "kl/clock.h"
#include "kl/eventlog.h"
#include "kl/registry.h"
#include "win32/winbase.h"
#include "win32/winsvc.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// 60 seconds of 10,000,000 units each.
constexpr uint64_t kStopTimeout100ns = 60ull * 10000000ull;

// Help that was asked for goes to standard output with status 0; after a wrong call the same text
// goes to standard error with status 2.
int usage(FILE* to = stderr) {
  std::fprintf(
      to,
      "usage: klsc create NAME [--display TEXT] [--image PATH] [--group GROUP]\n"
      "                        [--start boot|system|auto|demand|disabled] [--type kernel|filesystem|own|share]\n"
      "       klsc start NAME...\n"
      "       klsc stop NAME...   (waits until each service has stopped)\n"
      "       klsc query NAME...\n"
      "       klsc delete NAME...\n"
      "       klsc lock [SECONDS] (holds the service database lock; default until stdin closes)\n"
      "  start, stop, query and delete act on each service named, in order; the status is 1 when one failed.\n");
  return to == stdout ? 0 : 2;
}

std::string errorText(DWORD code) {
  char buf[512];
  // No insert arguments are passed, so FormatMessageA must be told to leave marks such as %1
  // alone.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                           sizeof buf, nullptr);
  // A code without a system text becomes "error N". The line end and full stop of a system text
  // are cut off below, since callers go on with the sentence.
  std::string t = n ? std::string(buf, n) : "error " + std::to_string(code);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == '.')) t.pop_back();
  return t;
}

// Call this straight after the call that failed, because it reads GetLastError() first, before its
// own output can replace the code. In "return fail(...)" it also runs before the caller's Handles
// are closed.
int fail(const std::string& what) {
  DWORD code = GetLastError();
  std::fprintf(stderr, "klsc: %s: %s (error %lu)\n", what.c_str(), errorText(code).c_str(),
               static_cast<unsigned long>(code));
  if (code == ERROR_SERVICE_DOES_NOT_EXIST)
    std::fprintf(stderr,
                 "  no such service: run scripts/install to create the driver services ZRPCI and KLDSP"
                 " (klsc create makes any other)\n");
  if (code == ERROR_REGISTRY_CORRUPT || code == ERROR_REGISTRY_IO_FAILED) {
    // Which store, and what is wrong with it.
    kl::reg::Key probe;
    // Opening a key again makes the registry library meet the fault anew. The extra line appears
    // only if that open fails too and a reason was recorded.
    if (kl::reg::Key::openPath("HKLM\\SYSTEM", false, probe) != kl::reg::Status::Ok &&
        !kl::reg::lastStoreFailure().empty())
      std::fprintf(stderr, "  the registry store %s\n", kl::reg::lastStoreFailure().c_str());
  }
  return 1;
}

const char* stateName(DWORD s) {
  switch (s) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case SERVICE_PAUSED:
      return "PAUSED";
  }
  return "UNKNOWN";
}

// Closes what was opened on every way out of a function, the service before its manager. A null
// member is skipped, so it may be half filled. Pass it by reference, as a copy would close the
// same handles again.
struct Handles {
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = nullptr;
  ~Handles() {
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
  }
};

// On false the error code is left for fail(). The manager handle may already be open then; the
// destructor of h closes it.
bool openService(Handles& h, const std::string& name, DWORD access) {
  h.manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!h.manager) return false;
  h.service = OpenServiceA(h.manager, name.c_str(), access);
  return h.service != nullptr;
}

// Reads the options completely before opening the service manager, so a wrong one creates nothing.
// When an option is repeated the last one counts.
int create(const std::string& name, const std::vector<std::string>& opts) {
  std::string display = name, image, group;
  DWORD start = SERVICE_DEMAND_START, type = SERVICE_KERNEL_DRIVER;
  for (size_t i = 0; i < opts.size(); ++i) {
    // Options come in pairs. i stands on the option here and ++i below moves it to the value, so
    // an option without a value ends in the usage text.
    if (i + 1 >= opts.size()) return usage();
    const std::string& o = opts[i];
    const std::string& v = opts[++i];
    if (o == "--display") {
      display = v;
    } else if (o == "--image") {
      image = v;
    } else if (o == "--group") {
      group = v;
    } else if (o == "--start") {
      const char* names[] = {"boot", "system", "auto", "demand", "disabled"};
      // The place of a word in names is also its Win32 start value, from boot = 0 to disabled = 4,
      // so the order must not change. "auto" gives 2, and 5 means that no word matched.
      start = 5;
      for (DWORD k = 0; k < 5; ++k)
        if (v == names[k]) start = k;
      if (start == 5) return usage();
    } else if (o == "--type") {
      if (v == "kernel")
        type = SERVICE_KERNEL_DRIVER;
      else if (v == "filesystem")
        type = SERVICE_FILE_SYSTEM_DRIVER;
      else if (v == "own")
        type = SERVICE_WIN32_OWN_PROCESS;
      else if (v == "share")
        type = SERVICE_WIN32_SHARE_PROCESS;
      else
        return usage();
    } else {
      return usage();
    }
  }
  // %SystemRoot% goes to the service manager unexpanded. For the name KLDSP the path ends in
  // \Drivers\KLDSP.sys.
  if (image.empty()) image = "%SystemRoot%\\System32\\Drivers\\" + name + ".sys";
  Handles h;
  h.manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!h.manager) return fail("open the service manager");
  h.service =
      CreateServiceA(h.manager, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS, type, start, SERVICE_ERROR_NORMAL,
                     image.c_str(), group.empty() ? nullptr : group.c_str(), nullptr, nullptr, nullptr, nullptr);
  if (!h.service) return fail("create " + name);
  std::printf("%s: created\n", name.c_str());
  return 0;
}

// The newest event-log record now (0 when the log is empty or unreadable).
int64_t lastRecord() {
  const auto entries = kl::evlog::read("", 1);
  return entries.empty() ? 0 : entries.back().record;
}

// Says what the event log took in about the service after `since`: the
// driver's own entries and the service manager's, which name the cause.
void explain(const std::string& name, int64_t since) {
  // Looks through the newest 64 entries only. With since at 40 it prints entries from 41 on that
  // concern this service.
  for (const auto& e : kl::evlog::read("", 64)) {
    if (e.record <= since) continue;
    // A driver logs under its own service name, whereas the service manager logs under its own and
    // gives the service as the first string. foldName on both sides keeps a difference in case
    // from mattering.
    const bool driver = kl::reg::foldName(e.source) == kl::reg::foldName(name);
    const bool manager = e.source == "Service Control Manager" && !e.strings.empty() &&
                         kl::reg::foldName(e.strings[0]) == kl::reg::foldName(name);
    if (!driver && !manager) continue;
    std::string text = kl::evlog::messageText(e);
    // Line breaks become blanks so that each entry stays on one line of output.
    for (char& c : text)
      if (c == '\r' || c == '\n') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::fprintf(stderr, "  event log, %s: %s\n", e.source.c_str(), text.c_str());
  }
}

int start(const std::string& name) {
  Handles h;
  if (!openService(h, name, SERVICE_START | SERVICE_QUERY_STATUS)) return fail("open " + name);
  // The mark must be taken before the start, or entries logged by this very attempt would be
  // counted as old and left out of explain().
  const int64_t since = lastRecord();
  if (!StartServiceA(h.service, 0, nullptr)) {
    // fail() comes before explain(), because reading the event log could overwrite the error code
    // it reports.
    const int rc = fail("start " + name);
    explain(name, since);
    return rc;
  }
  std::printf("%s: RUNNING\n", name.c_str());
  return 0;
}

int query(const std::string& name) {
  Handles h;
  if (!openService(h, name, SERVICE_QUERY_STATUS)) return fail("open " + name);
  SERVICE_STATUS s;
  if (!QueryServiceStatus(h.service, &s)) return fail("query " + name);
  std::printf("%s: %s\n", name.c_str(), stateName(s.dwCurrentState));
  std::printf("  win32 exit code %lu, service exit code 0x%08lX\n", static_cast<unsigned long>(s.dwWin32ExitCode),
              static_cast<unsigned long>(s.dwServiceSpecificExitCode));
  return 0;
}

// ControlService only passes the request on, so the state is then polled every 20 ms. On a timeout
// the status is 1, but the stop request is not taken back.
int stop(const std::string& name) {
  Handles h;
  if (!openService(h, name, SERVICE_STOP | SERVICE_QUERY_STATUS)) return fail("open " + name);
  SERVICE_STATUS s;
  if (!ControlService(h.service, SERVICE_CONTROL_STOP, &s)) return fail("stop " + name);
  // A steady clock is used so that setting the system time during the wait neither shortens nor
  // extends it.
  auto deadline = std::chrono::steady_clock::now() + kl::clock::machineDuration(kStopTimeout100ns);
  while (QueryServiceStatus(h.service, &s) && s.dwCurrentState != SERVICE_STOPPED) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "klsc: stop %s: the service did not stop in time (%s)\n", name.c_str(),
                   stateName(s.dwCurrentState));
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::printf("%s: STOPPED\n", name.c_str());
  return 0;
}

int remove(const std::string& name) {
  Handles h;
  if (!openService(h, name, 0x00010000 /* DELETE */ | SERVICE_QUERY_STATUS)) return fail("open " + name);
  if (!DeleteService(h.service)) return fail("delete " + name);
  std::printf("%s: deleted\n", name.c_str());
  return 0;
}

// Holds the lock for the given seconds, or without an argument until standard input ends, so that
// a calling program can release it by closing the pipe.
int lock(const std::vector<std::string>& args) {
  Handles h;
  h.manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_LOCK);
  if (!h.manager) return fail("open the service manager");
  SC_LOCK l = LockServiceDatabase(h.manager);
  if (!l) return fail("lock the service database");
  std::printf("locked\n");
  // Standard output to a pipe is buffered in full; without the flush a caller waiting for "locked"
  // would see it only after the lock was gone.
  std::fflush(stdout);
  if (!args.empty()) {
    // Fractions count: "0.5" gives 500 ms.
    kl::clock::sleepForMs(uint64_t(std::atof(args[0].c_str()) * 1000));
  } else {
    char buf[64];
    // What is read is thrown away; only the end of input matters.
    while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
    }
  }
  // Comes before the return because the destructor of h closes the manager through which the lock
  // was taken.
  UnlockServiceDatabase(l);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") return usage(stdout);
  std::vector<std::string> rest(argv + 2, argv + argc);
  // Handled ahead of the test for an empty list, since lock is the one command that needs no
  // further argument.
  if (cmd == "lock") return rest.size() <= 1 ? lock(rest) : usage();
  if (rest.empty()) return usage();
  if (cmd == "create") {
    std::string name = rest[0];
    rest.erase(rest.begin());
    return create(name, rest);
  }
  // The commands that take a list of names share one signature, so one loop serves them all. A
  // null action means an unknown command.
  int (*action)(const std::string&) = nullptr;
  if (cmd == "start") action = start;
  if (cmd == "stop") action = stop;
  if (cmd == "query") action = query;
  if (cmd == "delete") action = remove;
  if (!action) return usage();
  // Checks the whole list before acting on any of it, so "stop A --now" stops nothing.
  for (const std::string& name : rest)
    if (!name.empty() && name[0] == '-') return usage();
  // Every service named is acted on, whatever became of the one before.
  // What each printed goes out before the next: a start's host process
  // must not inherit it unwritten.
  int status = 0;
  for (const std::string& name : rest) {
    if (action(name) != 0) status = 1;
    std::fflush(stdout);
  }
  return status;
}
