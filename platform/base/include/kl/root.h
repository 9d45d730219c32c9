// The machine-wide root directory: registry, event log, run directory,
// Windows and system directories and the simulated world's configuration.
// It is $KL_ROOT, else $XDG_DATA_HOME/klvoice, else ~/.local/share/klvoice.
#pragma once

#include <string>

namespace kl::root {

// The root directory (created on first use, mode 0755).
const std::string& dir();

// Sub-directories of the root, each created on first use.
std::string runDir();       // device sockets, service locks
std::string registryDir();  // registry hives
std::string eventLogDir();  // event log store
std::string windowsDir();   // GetWindowsDirectory
std::string systemDir();    // GetSystemDirectory: firmware and message files
std::string worldFile();    // the simulated world's configuration file

// Creates a directory and its parents; returns false on failure.
bool makeDirs(const std::string& path, unsigned mode = 0755);

}  // namespace kl::root
