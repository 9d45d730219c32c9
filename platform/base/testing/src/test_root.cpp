/*
 * Gives a test program a temporary root when KL_ROOT is unset or empty, and takes it down at the
 * end. The constructor makes the directory and sets KL_ROOT; the destructor signals the services
 * still live there, waits a bounded time until none is, then deletes the tree. An empty temporary_
 * marks a given root, which is left alone.
 */
#include "kl/test_root.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "kl/root.h"
#include "kl/service_state.h"
#include "kl/test_wait.h"

namespace kl::testing {
namespace {

constexpr auto kHostStopTime = std::chrono::seconds(10);

// The services whose hosts hold their liveness lock in the root's run
// directory.
std::vector<std::string> liveServices() {
  std::vector<std::string> names;
  const std::string run = kl::root::dir() + "/run";
  DIR* d = opendir(run.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    const std::string file = e->d_name;
    const std::string prefix = "svc-", suffix = ".lock";
    // The length test also drops a bare "svc-.lock"; "svc-foo.lock" yields "foo".
    if (file.size() <= prefix.size() + suffix.size() || file.rfind(prefix, 0) != 0 ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string name = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
    if (kl::svc::livePid(name) > 0) names.push_back(name);
  }
  closedir(d);
  return names;
}

}  // namespace

TestRoot::TestRoot() {
  const char* given = std::getenv("KL_ROOT");
  if (given && *given) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/klroot.XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::fprintf(stderr,
                 "KL_ROOT is not set and no temporary root could be made in %s: set KL_ROOT to an empty directory "
                 "of the tests' own (never the root you use)\n",
                 tmp && *tmp ? tmp : "/tmp");
    std::exit(1);
  }
  temporary_ = pattern;
  // Overwrites, since KL_ROOT may be set but empty.
  setenv("KL_ROOT", temporary_.c_str(), 1);
  std::fprintf(stderr, "KL_ROOT is not set: this run uses a root of its own, %s, removed when it ends\n",
               temporary_.c_str());
}

TestRoot::~TestRoot() {
  if (temporary_.empty()) return;
  // The drivers a test left running stop as a service stop stops them.
  for (const std::string& name : liveServices()) {
    // Asked again, as the host may have ended since the listing; kill() with 0 or -1 would signal
    // a whole group or more.
    const int pid = kl::svc::livePid(name);
    if (pid > 0) kill(pid, SIGTERM);
  }
  kl::testing::waitUntil([] { return liveServices().empty(); }, kHostStopTime);
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(temporary_, ignored);
}

}  // namespace kl::testing
