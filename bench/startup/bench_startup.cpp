// Start-up time of the ZRPCI service with eight boards: a private root with
// a world of eight PCI boards, installed by scripts/install, then the
// service started (StartService returns once the driver entry has set up
// every board: firmware download, reset, memory, interrupt, system start,
// threads) and stopped, several times. Prints each run and the median.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "win32/windows.h"

namespace {

constexpr int kBoards = 8;
constexpr int kRuns = 5;

std::string programDir() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string p(path);
  return p.substr(0, p.rfind('/'));
}

int run(const std::string& command) { return std::system((command + " >/dev/null").c_str()); }

bool devicesOpen(int boards) {
  for (int b = 0; b < boards; ++b) {
    const std::string name = "\\\\.\\ZRPCI" + std::to_string(b);
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
  }
  return true;
}

}  // namespace

int main() {
  char rootTemplate[] = "/tmp/kl-bench-startup.XXXXXX";
  if (!std::getenv("KL_ROOT")) {
    if (!mkdtemp(rootTemplate)) return 1;
    setenv("KL_ROOT", rootTemplate, 1);
  }
  const std::string root = std::getenv("KL_ROOT");
  const std::string bin = programDir();
  setenv("KL_BIN_DIR", bin.c_str(), 0);

  std::ofstream world(root + "/world.conf");
  for (int b = 0; b < kBoards; ++b) {
    world << "[pci-board board" << b << "]\nbus = 0\nslot = " << 4 + b << "\nirq = " << 9 + b % 4
          << "\ntype = A\nserial = " << 100000 + b << "\n\n";
  }
  world.close();
  if (run(std::string(KL_SOURCE_DIR) + "/scripts/install --build-dir " + bin + "/..") != 0) {
    std::fprintf(stderr, "bench-startup: installation failed\n");
    return 1;
  }

  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = manager ? OpenServiceA(manager, "ZRPCI", SERVICE_ALL_ACCESS) : nullptr;
  if (!service) {
    std::fprintf(stderr, "bench-startup: no ZRPCI service (error %lu)\n", (unsigned long)GetLastError());
    return 1;
  }
  std::vector<double> times;
  for (int r = 0; r < kRuns; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const BOOL started = StartServiceA(service, 0, nullptr);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!started) {
      std::fprintf(stderr, "bench-startup: start failed (error %lu)\n", (unsigned long)GetLastError());
      return 1;
    }
    const bool open = devicesOpen(kBoards);
    run(bin + "/klsc stop ZRPCI");
    if (!open) {
      std::fprintf(stderr, "bench-startup: not every board device opens\n");
      return 1;
    }
    std::printf("run %d: start %.1f ms\n", r + 1, ms);
    times.push_back(ms);
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  std::sort(times.begin(), times.end());
  std::printf("boards: %d; start: %.0f ms\n", kBoards, times[times.size() / 2]);
  if (root == rootTemplate) run("rm -rf '" + root + "'");
  return 0;
}
