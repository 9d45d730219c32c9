// Waits until a simulated board's log holds every command sent to it so far:
// a DSP logs a command after handing its mailbox back, so a clear command
// flag does not yet mean the command is in the log. A marker command sent to
// each DSP is logged only after everything sent before it.
#pragma once

#include <chrono>
#include <thread>

#include "klcore/kl_hw.h"
#include "sim/board/pci_board.h"

namespace zrpci_testing {

inline constexpr USHORT kLogMarker = 0x7E7F;

inline bool DrainCommands(PKL_CONFIG_INFO ctx, kl::sim::board::PciBoard& board) {
  const unsigned dsps = board.dualDsp() ? 2 : 1;
  for (unsigned dsp = 1; dsp <= dsps; ++dsp) {
    USHORT marker[5] = {kLogMarker, 0, 0, 0, 0};
    if (!KlHw_SendCommand(ctx, marker, dsp)) return false;
  }
  for (int i = 0; i < 5000; ++i) {
    unsigned seen = 0;
    for (auto& c : board.log().commandsWithCode(kLogMarker)) seen |= 1u << c.dsp;
    if (seen == (dsps == 2 ? 6u : 2u)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace zrpci_testing
