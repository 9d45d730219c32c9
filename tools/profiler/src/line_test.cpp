#include "line_test.h"

#include <atomic>
#include <thread>

#include "kl/clock.h"
#include "kldspdll/kldspdll.h"

namespace {

constexpr uint32_t kEventWaitMs = 100;

enum class Step { OffHook, LoopOn, OnHook, Passed };

void RunLineTest(int channel, std::atomic<Step>& step, const std::atomic<bool>& stop) {
  KLOffHook(channel);
  while (!stop && step != Step::Passed) {
    KLDSP_EVENT event{};
    KLWaitForVoiceEvent(channel, kEventWaitMs, &event);
    if (event.EventCode == 0 || event.EventCode == EVT_UNKNOWN_MSG) continue;
    if (event.Channel != 0 && event.Channel != uint32_t(channel)) continue;
    if (step == Step::OffHook && event.EventCode == EVT_OFFHOOK) {
      step = Step::LoopOn;
    } else if (step == Step::LoopOn && event.EventCode == EVT_LOOP_ON) {
      KLOnHook(channel);
      step = Step::OnHook;
    } else if (step == Step::OnHook && event.EventCode == EVT_ONHOOK) {
      step = Step::Passed;
    }
  }
}

}  // namespace

bool TestLine(int channel, int waitMs, const std::function<void()>& idle) {
  std::atomic<Step> step{Step::OffHook};
  std::atomic<bool> stop{false};
  std::thread test([&] { RunLineTest(channel, step, stop); });
  // The check takes its whole time, passed or not: a line put back on hook
  // stays there a while before the next check takes it again, as a short
  // on-hook is a flash to the exchange.
  const uint64_t end = kl::clock::nowMs() + uint64_t(waitMs);
  while (kl::clock::nowMs() < end) {
    if (idle) idle();
    kl::clock::sleepForMs(10);
  }
  stop = true;
  test.join();
  const bool passed = step == Step::Passed;
  // A channel the test left off hook goes back on hook.
  if (!passed) KLOnHook(channel);
  return passed;
}
