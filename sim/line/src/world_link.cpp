/*
 * Connects a driver host to the world process, starting that process when none answers, and gives
 * the host its line ports. WorldLink::attach sends one request over a Unix socket and reads back
 * the world document, the wiring and a descriptor for the shared line memory. AnswerReader buffers
 * that answer, since a read may end anywhere within it. The connection then stays open without
 * further requests, and its end tells the world that the host has gone. WorldStartLock is held
 * throughout the attach, because the world takes the same lock before it ends.
 */
#include "sim/line/world_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

#include "kl/detached_process.h"
#include "sim/line/world_files.h"

namespace kl::sim::line {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Machine time: how long another host's attach or the world's start may
// hold world.start, how long a world takes to start, answer and end.
constexpr milliseconds kLockWait{30000};
// A host that starts the world can hold the lock for this long and then wait for the answer: 20 s
// and 10 s, together the 30 s that other hosts wait for the lock.
constexpr milliseconds kStartWait{20000};
constexpr milliseconds kAnswerWait{10000};
constexpr milliseconds kEndWait{10000};

// Gives a connected descriptor that the caller must close, or -1. A path that would fill sun_path
// without room for its terminating zero is refused before the copy.
int connectTo(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::strcpy(addr.sun_path, path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Starts the world process and waits until it serves.
bool startWorld(std::string& error) {
  const std::string program = kl::findProgram("klworld");
  if (program.empty()) {
    error = "the world program klworld is not found (KL_BIN_DIR, beside this program, or the build's bin)";
    return false;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // This process closes its copy of the pipe's write end straight afterwards. If it stayed open,
  // the read would not see the end of the pipe when the world dies early, and would wait out the
  // whole 20 s.
  const bool started = kl::startDetached({program, "--ready-fd", "3"}, worldLogPath(), fds[1]);
  ::close(fds[1]);
  std::string line;
  const kl::LineRead read = started ? kl::readNotifyLine(fds[0], kStartWait, line) : kl::LineRead::Ended;
  ::close(fds[0]);
  if (read == kl::LineRead::Line && line == "ready") return true;
  // The world's own reason is passed on without its prefix of 6 characters.
  if (read == kl::LineRead::Line && line.rfind("error ", 0) == 0)
    error = line.substr(6);
  else if (read == kl::LineRead::TimedOut)
    error = "the world process did not start in time (" + worldLogPath() + ")";
  else
    error = "the world process ended as it started (" + worldLogPath() + ")";
  return false;
}

// Reads the attach answer: its bytes, and the descriptor that came with them.
class AnswerReader {
 public:
  // The deadline is set once and covers the whole answer, so many small pieces cannot stretch the
  // wait beyond 10 s.
  explicit AnswerReader(int fd) : fd_(fd), deadline_(Clock::now() + kAnswerWait) {}
  ~AnswerReader() {
    if (passed_ >= 0) ::close(passed_);
  }
  // Until `n` bytes are buffered; false when the world ended or did not answer.
  bool fill(size_t n) {
    while (buf_.size() < n) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the deadline test, which decides whether to
      // go on.
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      char chunk[4096];
      iovec iov{chunk, sizeof chunk};
      msghdr m{};
      m.msg_iov = &iov;
      m.msg_iovlen = 1;
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      ssize_t r = ::recvmsg(fd_, &m, MSG_CMSG_CLOEXEC);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      // The descriptor can come with any piece of the answer, so each message is searched. If a
      // second one arrives the first is closed, so that one descriptor at most is owned here.
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
          int fd = -1;
          std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
          if (passed_ >= 0) ::close(passed_);
          passed_ = fd;
        }
      buf_.append(chunk, size_t(r));
    }
    return true;
  }
  // The first line, without its end; false when none came.
  bool line(std::string& out) {
    for (;;) {
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        out = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return true;
      }
      // Asking for one byte more than is buffered means waiting for any new data at all.
      if (!fill(buf_.size() + 1)) return false;
    }
  }
  bool take(size_t n, std::string& out) {
    if (!fill(n)) return false;
    out = buf_.substr(0, n);
    buf_.erase(0, n);
    return true;
  }
  // Hands the descriptor over to the caller. The -1 left behind keeps the destructor from closing
  // it too.
  int takeDescriptor() { return std::exchange(passed_, -1); }

 private:
  int fd_;
  Clock::time_point deadline_;
  std::string buf_;
  int passed_ = -1;
};

}  // namespace

std::unique_ptr<WorldLink> WorldLink::attach(const std::string& boardType, std::string& error) {
  // Declared outside the lock's block, so on a failed return the lock is released before the link
  // is destroyed. The destructor's wait for the world then does not hold up other hosts.
  std::unique_ptr<WorldLink> link(new WorldLink());
  {
    // The world neither starts twice nor ends while this host attaches.
    WorldStartLock lock;
    if (!lock.take(kLockWait)) {
      error = "the simulated world is held by another driver host's start (world.start)";
      return nullptr;
    }
    link->fd_ = connectTo(worldSocketPath());
    if (link->fd_ < 0) {
      if (!startWorld(error)) return nullptr;
      // One more try is enough, because startWorld returns true only after the world has written
      // "ready", and the world listens before that.
      link->fd_ = connectTo(worldSocketPath());
      if (link->fd_ < 0) {
        error = "the world process does not take connections: " + worldSocketPath() + ": " + std::strerror(errno);
        return nullptr;
      }
    }
    const std::string request = "attach " + boardType + "\n";
    if (::send(link->fd_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
      error = std::string("the world process does not listen: ") + std::strerror(errno);
      return nullptr;
    }
    AnswerReader answer(link->fd_);
    std::string head, file, text;
    if (!answer.line(head)) {
      error = "the world process did not answer (" + worldLogPath() + ")";
      return nullptr;
    }
    if (head.rfind("error ", 0) == 0) {
      error = head.substr(6);
      return nullptr;
    }
    std::istringstream h(head);
    std::string ok;
    size_t fileBytes = 0, textBytes = 0, ports = 0;
    // The order of these tests follows the answer: a header such as "ok 10 200 3", then 10 bytes
    // of file name, 200 bytes of document text, and 3 wiring lines. The two counts are needed
    // because the text has line ends of its own.
    if (!(h >> ok >> fileBytes >> textBytes >> ports) || ok != "ok" || !answer.take(fileBytes, file) ||
        !answer.take(textBytes, text)) {
      error = "the world process answered out of turn: " + head;
      return nullptr;
    }
    std::vector<std::string> wiring(ports);
    for (std::string& w : wiring)
      if (!answer.line(w)) {
        error = "the world process's answer ended early";
        return nullptr;
      }
    int memory = answer.takeDescriptor();
    if (memory < 0) {
      error = "the world process passed no line memory";
      return nullptr;
    }
    link->memory_ = PortMemory::map(memory, error);
    if (!link->memory_) return nullptr;
    try {
      // The document is parsed from the text the world sent, not read again from disk, so both
      // processes work from the same content even if the file has changed since.
      link->doc_ = world::parse(text, file);
    } catch (const std::exception& e) {
      error = e.what();
      return nullptr;
    }
    for (const std::string& w : wiring) {
      std::istringstream in(w);
      size_t block = 0;
      std::string kind, board, name;
      int channel = -1;
      // The block number is compared with the size of the mapped memory before it is used as an
      // index there.
      if (!(in >> block >> kind >> board >> channel >> name) || block >= link->memory_->size()) {
        error = "the world process named a line out of turn: " + w;
        return nullptr;
      }
      auto port = std::make_unique<LinePort>(name, kind == "station" ? PortKind::Station : PortKind::Trunk,
                                             link->memory_->block(block));
      port->attachEquipment();
      // Board and channel form the key that port looks up later. The port object refers to a block
      // of memory_, so the mapping must last as long as the ports do.
      link->ports_[{board, channel}] = std::move(port);
    }
  }
  return link;
}

// Waits up to 10 s for the world to close its side, which it does after it has released this
// host's lines. Without the wait, a host that attaches straight afterwards could still find them
// claimed.
WorldLink::~WorldLink() {
  if (fd_ < 0) return;
  // The world sees the end of the connection, puts the lines on hook, and
  // closes it (or ends, when no other host is left).
  ::shutdown(fd_, SHUT_WR);
  const auto deadline = Clock::now() + kEndWait;
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) < 0) break;
    char c[64];
    // Whatever still arrives is read and dropped; 0 bytes is the awaited end of the connection.
    ssize_t n = ::recv(fd_, c, sizeof c, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
  }
  ::close(fd_);
}

// The link keeps ownership of the port, so the pointer must not outlive it. Null means that
// nothing is wired to that channel.
LinePort* WorldLink::port(const std::string& board, int channel) {
  auto it = ports_.find({board, channel});
  return it == ports_.end() ? nullptr : it->second.get();
}

}  // namespace kl::sim::line
