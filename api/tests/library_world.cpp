/*
 * Builds a simulated installation for each test, starts the driver service on it and then the
 * library in the test's own process. The order matters: the world file is written before the
 * install, and the library starts once the service runs. TearDown stops the library before the
 * service. Events taken while waiting collect in seen_, which the lookups read.
 */
#include "library_world.h"

#include <fstream>

#include <kl/root.h>
#include <tool_runner.h>

#include "kl/clock.h"
#include "sim/world/world_file.h"

namespace kltest {

std::string LibraryWorld::BaseWorld() const { return std::string(kl::sim::world::defaultWorldText()); }

void LibraryWorld::SetUp() {
  std::ofstream(kl::root::worldFile()) << BaseWorld() << WorldText();
  ASSERT_EQ(kl::test::runInstall(), 0);
  Installed();
  // An ASSERT inside Installed() returns only from that override, so its failure is checked here.
  if (HasFatalFailure()) return;
  auto started = kl::test::runTool("klsc", {"start", Service()});
  ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
  ASSERT_TRUE(app().InitInstance());
  ASSERT_EQ(app().busType, Isa() ? kldsp::kBusIsa : kldsp::kBusPci);
}

void LibraryWorld::TearDown() {
  app().ExitInstance();
  kldsp::releaseApp();
  kl::test::runTool("klsc", {"stop", Service()});
}

bool LibraryWorld::WaitForEvent(int channel, uint32_t code, unsigned timeoutMs) {
  const uint64_t end = kl::clock::nowMs() + timeoutMs;
  for (;;) {
    const uint64_t now = kl::clock::nowMs();
    if (now >= end) return false;
    KLDSP_EVENT event{};
    // Each wait gets only the time left, so unrelated events cannot extend the total timeout.
    if (KLWaitForVoiceEvent(channel, uint32_t(end - now), &event) != 0) return false;
    seen_.push_back(event);
    if (event.EventCode == code) return true;
  }
}

const KLDSP_EVENT* LibraryWorld::Seen(uint32_t code) const {
  for (const auto& e : seen_)
    if (e.EventCode == code) return &e;
  return nullptr;
}

std::string LibraryWorld::SeenCodes() const {
  std::string s;
  for (const auto& e : seen_) s += std::to_string(e.EventCode) + "/" + std::to_string(e.SubReason) + " ";
  return s;
}

}  // namespace kltest
