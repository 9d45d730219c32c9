// Several processes write and read one value at once: every read sees one
// whole write, never a mixture.
#include "kl/registry.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace kl::reg;

namespace {

constexpr int kProcesses = 8;
constexpr int kRounds = 150;
constexpr size_t kSize = 600;
const char* kKey = "HKLM\\SOFTWARE\\Stress";

// The image a writer stores: every byte derived from one stamp.
std::vector<uint8_t> image(uint32_t stamp) {
  std::vector<uint8_t> d(kSize);
  // Byte 4 is 28 for stamp 0x10000 and 159 for 0x10001, so a tail left from another round of the
  // same worker shows up.
  for (size_t i = 0; i < kSize; ++i) d[i] = uint8_t((size_t(stamp) * 131 + i * 7) ^ (stamp >> 8));
  // The stamp replaces the first four bytes so that whole can rebuild the image it belongs to.
  std::memcpy(d.data(), &stamp, 4);
  return d;
}

bool whole(const std::vector<uint8_t>& d) {
  if (d.size() != kSize) return false;
  uint32_t stamp;
  std::memcpy(&stamp, d.data(), 4);
  return d == image(stamp);
}

}  // namespace

// Run in the child processes only.
TEST(RegistryConcurrency, Worker) {
  const char* id = std::getenv("KL_REGISTRY_WORKER");
  if (!id) GTEST_SKIP() << "runs as a child of ManyProcessesNeverSeeATornValue";
  Key k;
  ASSERT_EQ(Key::createPath(kKey, k), Status::Ok);
  // Rounds stay far below 65536, so no two workers share a stamp: worker 1 uses 65536 to 65685.
  uint32_t base = uint32_t(std::atoi(id)) << 16;
  for (int r = 0; r < kRounds; ++r) {
    std::vector<uint8_t> d = image(base + uint32_t(r));
    ASSERT_EQ(k.set("Blob", kBinary, d.data(), d.size()), Status::Ok);
    Value v;
    ASSERT_EQ(k.query("Blob", v), Status::Ok);
    // Another worker may have written since the set above, so this asks for a whole image and not
    // for the one just stored.
    ASSERT_TRUE(whole(v.data)) << "torn read in round " << r;
  }
}

TEST(RegistryConcurrency, ManyProcessesNeverSeeATornValue) {
  if (std::getenv("KL_REGISTRY_WORKER")) GTEST_SKIP();
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcesses; ++i) {
    std::string env = "KL_REGISTRY_WORKER=" + std::to_string(i + 1);
    std::vector<std::string> envs{env};
    for (char** e = environ; *e; ++e) envs.push_back(*e);
    std::vector<char*> envp;
    // The pointers are taken only when envs is complete, as growing it could move the strings they
    // refer to.
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=RegistryConcurrency.Worker";
    char exe[] = "/proc/self/exe";
    char brief[] = "--gtest_brief=1";
    char* argv[] = {exe, filter.data(), brief, nullptr};
    pid_t pid;
    // /proc/self/exe names the running binary, so the child is this test program again, cut down
    // by the filter to Worker.
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    pids.push_back(pid);
  }
  // This process reads alongside the writers.
  Key k;
  int whole_reads = 0;
  for (int i = 0; i < 2000 && whole_reads < 300; ++i) {
    // Can fail until a worker has made the key; such a pass still counts towards the 2000.
    if (Key::openPath(kKey, false, k) != Status::Ok) continue;
    Value v;
    if (k.query("Blob", v) == Status::Ok) {
      ASSERT_TRUE(whole(v.data));
      ++whole_reads;
    }
  }
  for (pid_t pid : pids) {
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // A worker killed by a signal counts as failed too.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "worker failed";
  }
}

TEST(RegistryConcurrency, ThreadsOfOneProcessShareAHive) {
  if (std::getenv("KL_REGISTRY_WORKER")) GTEST_SKIP();
  Key k;
  ASSERT_EQ(Key::createPath("HKLM\\SOFTWARE\\Threads", k), Status::Ok);
  std::vector<std::thread> threads;
  // Threads only count; the checks run on the main thread after the joins.
  std::atomic<int> torn{0}, failures{0};
  for (uint32_t t = 1; t <= 6; ++t) {
    // t is copied because the loop changes it, while k is captured by reference, so all six
    // threads use one Key.
    threads.emplace_back([&, t] {
      for (uint32_t r = 0; r < 60; ++r) {
        std::vector<uint8_t> d = image((t << 16) + r);
        if (k.set("Blob", kBinary, d.data(), d.size()) != Status::Ok) ++failures;
        Value v;
        if (k.query("Blob", v) != Status::Ok)
          ++failures;
        else if (!whole(v.data))
          ++torn;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(failures.load(), 0);
}
