// The launcher's run: the ISA applet loaded by its file name through the
// system's library search order, double-clicked once, and unloaded.
#pragma once

namespace kl::applet::launcher {

inline constexpr const char* kIsaAppletFile = "KlDspCpl.cpl";

// Nothing happens when the file cannot be loaded or has no entry point.
void launchIsaApplet();

}  // namespace kl::applet::launcher
