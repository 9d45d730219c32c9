// A helper program the tests start, read from and kill.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace kltest {

class ChildProcess {
 public:
  bool start(const std::string& path, std::vector<std::string> args = {}) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The argument vector only points into path and args, which both outlive the spawn call.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end, or readLine would never see end of file
    // after the child exits.
    close(out[1]);
    out_ = out[0];
    return rc == 0;
  }
  // The next line of its output ("" when it ended).
  std::string readLine() {
    std::string line;
    // Reading single bytes leaves everything past the newline in the pipe for the next call.
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void kill(int signal = SIGKILL) {
    // A pid of -1 would make ::kill signal every process it may reach.
    if (pid_ > 0) ::kill(pid_, signal);
  }
  int wait() {
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    // Once reaped, the pid may be reused, so it is forgotten and a later kill or wait does
    // nothing.
    pid_ = -1;
    return status;
  }
  ~ChildProcess() {
    // Killing first keeps the wait from blocking on a child that would not exit by itself.
    kill();
    wait();
    if (out_ >= 0) close(out_);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

}  // namespace kltest
