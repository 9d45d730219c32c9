// The zrpci driver host: the PCI driver over the simulated boards.
#include <nt/driver_host.h>

#include "sim/board/line/line_functions.h"
#include "sim/board/media/media_functions.h"
#include "sim/board/simulated_world.h"
#include "zrpci/zrpci_driver_entry.h"

int main(int argc, char** argv) {
  // The boards' firmware drives their lines and moves their media.
  kl::sim::board::registerLineFunctions();
  kl::sim::board::registerMediaFunctions();
  kl::nt::DriverHostConfig config;
  config.serviceName = "ZRPCI";
  config.driverEntry = DriverEntry;
  config.installBackend = kl::sim::board::installSimulatedWorld;
  config.removeBackend = kl::sim::board::removeSimulatedWorld;
  return kl::nt::driverHostMain(argc, argv, config);
}
