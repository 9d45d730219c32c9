// Programs of the build that run on their own: driver hosts (started by the
// service calls) and the world process (started by the first driver host).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kl {

// The program's path in $KL_BIN_DIR, beside the running program or in the
// build's bin directory; "" when none is executable.
std::string findProgram(const std::string& program);

// Starts argv[0] detached: a session of its own, reparented at once (the
// caller has no child to reap), default signal handling, standard input
// /dev/null, standard output and error appended to `logPath`, the write
// end `notifyFd` of a pipe as descriptor 3 and no other descriptor, the
// environment inherited with KL_ROOT set to this root. False when no
// process could be made.
bool startDetached(const std::vector<std::string>& argv, const std::string& logPath, int notifyFd);

enum class LineRead { Line, Ended, TimedOut };
// Reads the first line (without its "\n") that the program writes on the
// read end of its notify pipe, waiting at most `wait` of machine time.
LineRead readNotifyLine(int fd, std::chrono::milliseconds wait, std::string& line);

}  // namespace kl
