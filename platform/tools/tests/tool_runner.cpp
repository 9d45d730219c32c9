/*
 * Starts a program with pipes on its three standard streams, feeds it the input while collecting
 * both outputs, and returns them with the exit code once it has ended. The install and world-state
 * helpers are built on that one call, and waiting for a state repeats the query until it matches
 * or time runs out.
 */
#include "tool_runner.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "kl/test_env.h"
#include "kl/test_wait.h"

extern char** environ;

namespace kl::test {

std::string toolPath(const std::string& program) {
  if (!program.empty() && program[0] == '/') return program;
  return kl::testing::binDir() + "/" + program;
}

ToolResult runTool(const std::string& program, const std::vector<std::string>& args, const std::string& input) {
  ToolResult r;
  std::string path = toolPath(program);  // first: it throws when the bin directory is not known
  int in[2], out[2], err[2];
  // Close-on-exec keeps the spare pipe ends out of the program; otherwise it would hold the write
  // end of its own stdin and never see end of file. The copies made by dup2 do not carry the flag.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<char*> argv{path.data()};
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // The exit code stays -1 here, and the error text names the path.
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    r.err = "cannot run " + path;
    return r;
  }
  size_t written = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  bool outOpen = true, errOpen = true;
  char buf[4096];
  // Both outputs are read as they arrive, so the program cannot stall on a full stderr while
  // stdout is awaited.
  while (outOpen || errOpen || in[1] >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {out[0], POLLIN, 0};
    if (errOpen) fds[n++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
    if (poll(fds, nfds_t(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // A hang-up counts as an event too; the read below then returns 0 and ends that stream.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in[1]) {
        ssize_t w = write(in[1], input.data() + written, input.size() - written);
        if (w > 0) written += size_t(w);
        // A failed write drops the rest of the input, and closing the pipe gives the program end
        // of file.
        if (w < 0 || written == input.size()) {
          close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      std::string& dst = fds[i].fd == out[0] ? r.out : r.err;
      if (got > 0) {
        dst.append(buf, size_t(got));
      } else {
        (fds[i].fd == out[0] ? outOpen : errOpen) = false;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

int runInstall(const std::vector<std::string>& options) {
  const std::string script = kl::testing::sourceDir() + "/scripts/install";
  std::vector<std::string> args = {script, "--build-dir", kl::testing::binDir() + "/.."};
  args.insert(args.end(), options.begin(), options.end());
  ToolResult r = runTool("/bin/bash", args);
  return r.exitCode;
}

std::string worldState(const std::string& name) {
  const ToolResult r = runTool("klsim", {"state", name});
  // A failed query gives the same empty string as an empty state, so waiting for "" also succeeds
  // when klsim fails.
  if (r.exitCode != 0) return "";
  std::string state = r.out;
  while (!state.empty() && state.back() == '\n') state.pop_back();
  return state;
}

bool waitForWorldState(const std::string& name, const std::string& state, std::chrono::milliseconds deadline) {
  return kl::testing::waitUntil([&] { return worldState(name) == state; }, deadline);
}

}  // namespace kl::test
