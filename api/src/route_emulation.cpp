// Joins and points as bus routes: every channel c talks on slot c, and a
// channel hears another by listening to the other's slot.
#include "route_emulation.h"

#include "kldspdll/klswitch.h"
#include "text_log.h"

namespace kldsp {
namespace {

struct RouteStep {
  int channel;
  int slot;
  int direction;
};

// Runs every step, logging each failure; the first failure is the result.
template <size_t N>
uint32_t runSteps(const RouteStep (&steps)[N], bool set, const char* title) {
  uint32_t first = 0;
  for (const RouteStep& s : steps) {
    const uint32_t status = set ? setRoute(s.channel, s.slot, s.direction) : resetRoute(s.channel, s.slot, s.direction);
    if (status == 0) continue;
    logMessage(kLogError, title, set ? "KLSetRoute() Failed.." : "KLResetRoute() Failed..");
    if (first == 0) first = status;
  }
  return first;
}

}  // namespace

uint32_t routeJoin(int a, int b) {
  const RouteStep steps[] = {
      {a, a, KL_ROUTE_TALK}, {a, b, KL_ROUTE_LISTEN}, {b, b, KL_ROUTE_TALK}, {b, a, KL_ROUTE_LISTEN}};
  return runSteps(steps, true, "pci_KLJoin() ");
}

uint32_t routeSplit(int a, int b) {
  const RouteStep steps[] = {
      {a, a, KL_ROUTE_TALK}, {a, b, KL_ROUTE_LISTEN}, {b, b, KL_ROUTE_TALK}, {b, a, KL_ROUTE_LISTEN}};
  return runSteps(steps, false, "pci_KLSplit() ");
}

uint32_t routeSetPoint(int listener, int talker) {
  const RouteStep steps[] = {{listener, talker, KL_ROUTE_LISTEN}, {talker, talker, KL_ROUTE_TALK}};
  return runSteps(steps, true, "pci_KLSetPoint() ");
}

uint32_t routeResetPoint(int listener, int talker) {
  const RouteStep steps[] = {{listener, talker, KL_ROUTE_LISTEN}, {talker, talker, KL_ROUTE_TALK}};
  return runSteps(steps, false, "pci_KLResetPoint() ");
}

}  // namespace kldsp
