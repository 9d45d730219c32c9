// Waits until a simulated board's log holds every command sent to it so far.
#pragma once

#include <kl/test_wait.h>

#include "klcore/kl_hw.h"
#include "sim/board/pci_board.h"

namespace zrpci_testing {

inline bool DrainCommands(PKL_CONFIG_INFO, kl::sim::board::PciBoard& board) {
  return kl::testing::waitUntil([&] { return board.commandsTaken(); });
}

}  // namespace zrpci_testing
