/*
 * Turns a service name into a running driver host process. The name is first mapped to a program
 * name, which the program search resolves to a path; launchHost then starts that path detached and
 * blocks on a pipe until the host reports one line, ends or runs out of time. Failures on this
 * side go to LaunchOutcome::error, while what the host reported goes to its status.
 */
#include "services_launch.h"

#include "kl/clock.h"
#include "kl/detached_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <vector>

namespace kl::win32 {
namespace {

constexpr const char* kTestPrefix = "KLTEST";

std::string upper(const std::string& s) {
  std::string o = s;
  for (char& c : o) c = char(std::toupper(static_cast<unsigned char>(c)));
  return o;
}

}  // namespace

std::string hostProgramName(const std::string& service) {
  std::string u = upper(service);
  if (u == "ZRPCI") return "zrpci";
  if (u == "KLDSP") return "kldsp";
  if (u.rfind(kTestPrefix, 0) != 0) return "";
  // The result becomes a program name, so a test service name holding a slash, dot or space gets
  // "".
  for (char c : service)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return "";
  // Only the part before the first underscore counts: "KlTest2_Slow" gives "kltest2", so several
  // test services can share one host.
  std::string p;
  for (char c : service) {
    if (c == '_') break;
    p.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  }
  return p;
}

std::string findHostProgram(const std::string& program) { return kl::findProgram(program); }

LaunchOutcome launchHost(const std::string& programPath, const std::string& service, uint64_t timeout100ns) {
  LaunchOutcome out;
  std::string registryPath = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + service;
  std::string logPath = kl::svc::fileBase(service) + ".log";
  std::vector<std::string> args{programPath, "--service", service, "--registry-path", registryPath, "--notify-fd", "3"};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    out.error = ERROR_NOT_ENOUGH_MEMORY;
    return out;
  }
  const bool started = kl::startDetached(args, logPath, fds[1]);
  // The parent's write end must be closed before the read below; while it stayed open, a host that
  // died would never show as the end of the pipe.
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    out.error = ERROR_NOT_ENOUGH_MEMORY;
    return out;
  }
  // A fast platform clock never makes the wait shorter than a start takes in machine time.
  auto wait = std::max<std::chrono::nanoseconds>(kl::clock::machineDuration(timeout100ns), std::chrono::seconds(10));
  std::string line;
  const kl::LineRead read =
      kl::readNotifyLine(fds[0], std::chrono::duration_cast<std::chrono::milliseconds>(wait), line);
  // The host ended without reporting an outcome, or reported none in time.
  if (read == kl::LineRead::TimedOut) out.error = ERROR_SERVICE_REQUEST_TIMEOUT;
  if (read == kl::LineRead::Ended) out.error = ERROR_PROCESS_ABORTED;
  const bool done = read == kl::LineRead::Line;
  close(fds[0]);
  // A line that does not parse counts as a host that ended without an outcome.
  if (done && !kl::svc::parseOutcome(line, out.status)) out.error = ERROR_PROCESS_ABORTED;
  return out;
}

}  // namespace kl::win32
