#include "bench_root.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kl/root.h"
#include "kl/service_state.h"
#include "win32/windows.h"

namespace bench {

std::string programPath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = 0;
  return path;
}

std::string programDir() {
  const std::string p = programPath();
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

int run(const std::string& command) { return std::system((command + " >/dev/null").c_str()); }

std::string pciBoardSection(unsigned board) {
  return "[pci-board board" + std::to_string(board) + "]\nbus = 0\nslot = " + std::to_string(4 + board) +
         "\nirq = " + std::to_string(9 + board % 4) + "\ntype = A\nserial = " + std::to_string(100000 + board) +
         "\n\n";
}

PrivateRoot::PrivateRoot(const std::string& benchName) {
  std::string pattern = "/tmp/kl-" + benchName + ".XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return;
  }
  path_ = pattern;
  setenv("KL_ROOT", path_.c_str(), 1);
  setenv("KL_BIN_DIR", programDir().c_str(), 0);
}

PrivateRoot::~PrivateRoot() {
  if (!path_.empty()) run("rm -rf '" + path_ + "'");
}

bool PrivateRoot::install(const std::string& worldText) const {
  if (!worldText.empty()) {
    std::ofstream world(path_ + "/world.conf");
    world << worldText;
    if (!world) {
      std::fprintf(stderr, "cannot write %s/world.conf\n", path_.c_str());
      return false;
    }
  }
  if (run(std::string(KL_SOURCE_DIR) + "/scripts/install --build-dir " + programDir() + "/..") != 0) {
    std::fprintf(stderr, "the installation into %s failed\n", path_.c_str());
    return false;
  }
  return true;
}

bool startService(const char* name, std::string& error) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = manager ? OpenServiceA(manager, name, SERVICE_ALL_ACCESS) : nullptr;
  BOOL started = service && StartServiceA(service, 0, nullptr);
  if (!started) error = std::string("service ") + name + " does not start (error " + std::to_string(GetLastError()) + ")";
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return started;
}

void stopService(const char* name) { run(programDir() + "/klsc stop " + name); }

int servicePid(const char* name) { return kl::svc::livePid(name); }

std::string serviceLog(const char* name) {
  std::ifstream in(kl::svc::fileBase(name) + ".log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace bench
