/*
 * Serves the one world of a root to driver host processes. start takes the liveness lock, loads
 * the world and listens; run then handles all hosts on a single thread, so hosts_ and claims_ need
 * no lock. A host asks once to attach to a board type, gets the document, the wiring and the line
 * memory's descriptor, and holds its lines until its connection ends. When no host is left, end
 * shuts the world down, provided that no other process holds the start lock.
 */
#include "sim/line/world_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "sim/line/exchange.h"
#include "sim/line/world.h"
#include "sim/line/world_files.h"

namespace kl::sim::line {
namespace {

// While no host is attached, how often the world tries to end.
constexpr int kEndRetryMs = 100;
constexpr size_t kMaxRequest = 256;

void say(const std::string& text) {
  std::fprintf(stderr, "klworld: %s\n", text.c_str());
  std::fflush(stderr);
}

// Sends the whole string, in pieces if need be. The descriptor goes with the first piece alone:
// once a byte has been sent off is above 0, so the host does not receive it twice. A passFd of -1
// sends none.
bool sendAll(int fd, const std::string& s, int passFd) {
  size_t off = 0;
  while (off < s.size()) {
    iovec iov{const_cast<char*>(s.data() + off), s.size() - off};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passFd >= 0 && off == 0) {
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&m);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
    }
    ssize_t n = ::sendmsg(fd, &m, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

}  // namespace

WorldServer::WorldServer() = default;

WorldServer::~WorldServer() {
  for (Host& h : hosts_)
    if (h.fd >= 0) ::close(h.fd);
  if (listenFd_ >= 0) ::close(listenFd_);
  // The lingering connections close as the process ends.
}

bool WorldServer::start(std::string& error) {
  // Must come before the socket is touched, since holding it is what allows the unlink of an
  // existing socket file below.
  if (!liveness_.acquireFile(worldLockPath())) {
    error = "another world process serves this root (pid " + std::to_string(worldPid()) + ")";
    return false;
  }
  try {
    world_ = std::make_unique<World>(world::load());
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  const std::string path = worldSocketPath();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    error = "socket path too long: " + path;
    return false;
  }
  std::strcpy(addr.sun_path, path.c_str());
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // With the liveness held, a socket left there is a dead world's.
  ::unlink(path.c_str());
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  ::chmod(path.c_str(), 0600);
  if (!world_->start(error)) {
    ::unlink(path.c_str());
    return false;
  }
  say("serving " + world_->document().file);
  return true;
}

void WorldServer::run() {
  for (;;) {
    std::vector<pollfd> p{{listenFd_, POLLIN, 0}};
    for (const Host& h : hosts_) p.push_back({h.fd, POLLIN, 0});
    // Without hosts, poll wakes every 100 ms to try end again. With hosts there is nothing to
    // time, so it waits for as long as it takes.
    const int r = ::poll(p.data(), p.size(), hosts_.empty() ? kEndRetryMs : -1);
    if (r < 0 && errno != EINTR) {
      say(std::string("poll: ") + std::strerror(errno));
      return;
    }
    // Hosts first: one that has gone leaves its lines before another claims them.
    for (size_t i = 0; r > 0 && i < hosts_.size(); ++i)
      if (p[i + 1].revents) serve(hosts_[i]);
    for (Host& h : hosts_)
      if (h.gone) lingering_.push_back(std::exchange(h.fd, -1));
    std::erase_if(hosts_, [](const Host& h) { return h.gone; });
    if (r > 0 && (p[0].revents & POLLIN)) accept();
    // If the world goes on, the departed hosts are let go now. If it ends, their connections stay
    // open until the process exits, so their wait covers the shutdown too. A freshly started world
    // gets past this point because the host that started it holds the start lock until it has
    // attached.
    if (!hosts_.empty() || !end()) {
      for (int fd : lingering_) ::close(fd);
      lingering_.clear();
    }
    // end sets the listening descriptor to -1, which is the signal to leave the loop.
    if (listenFd_ < 0) return;
  }
}

void WorldServer::accept() {
  for (;;) {
    // The listening socket does not block, so the loop takes every waiting connection and ends
    // when accept4 finds no more. The accepted sockets do block, which is why serve reads with
    // MSG_DONTWAIT and sends get a time limit.
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred cred{};
    socklen_t len = sizeof cred;
    // Only root and the user the world runs as may attach.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != 0 && cred.uid != geteuid())) {
      sendAll(fd, "error permission denied\n", -1);
      ::close(fd);
      continue;
    }
    // A host that does not read its answer does not hold the world for long.
    timeval t{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    Host h;
    h.fd = fd;
    h.pid = cred.pid;
    hosts_.push_back(std::move(h));
  }
}

void WorldServer::serve(Host& h) {
  char buf[512];
  ssize_t n = ::recv(h.fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // The end of the connection or a read error counts as the host's departure: its lines are given
  // up before it is marked as gone.
  if (n <= 0) {
    release(h);
    h.gone = true;
    return;
  }
  if (h.attached) return;  // nothing more is asked on an attached connection
  h.in.append(buf, size_t(n));
  const size_t nl = h.in.find('\n');
  if (nl == std::string::npos) {
    // More than 256 bytes without a line end is not a request, and the host is dropped without an
    // answer. The paths that set gone without release have no claims to give up, since attach
    // records claims as its last step.
    if (h.in.size() > kMaxRequest) h.gone = true;
    return;
  }
  const std::string request = h.in.substr(0, nl);
  if (request.rfind("attach ", 0) != 0) {
    sendAll(h.fd, "error unknown request\n", -1);
    h.gone = true;
    return;
  }
  attach(h, request.substr(7));
}

void WorldServer::attach(Host& h, const std::string& boardType) {
  if (!isBoardSectionType(boardType)) {
    sendAll(h.fd, "error no board type " + boardType + "\n", -1);
    h.gone = true;
    return;
  }
  const std::vector<PortWiring> ports = world_->portsOfBoards(boardType);
  // Lines are claimed all or none: a single line held by another host refuses the whole request
  // before anything is recorded.
  for (const PortWiring& w : ports)
    if (auto it = claims_.find(w.name); it != claims_.end()) {
      sendAll(h.fd,
              "error the lines of " + w.board + " are driven by the driver host of pid " + std::to_string(it->second) +
                  "\n",
              -1);
      h.gone = true;
      return;
    }
  const world::Document& doc = world_->document();
  std::string reply = "ok " + std::to_string(doc.file.size()) + " " + std::to_string(doc.text.size()) + " " +
                      std::to_string(ports.size()) + "\n" + doc.file + doc.text;
  for (const PortWiring& w : ports)
    reply += std::to_string(w.block) + (w.kind == PortKind::Trunk ? " trunk " : " station ") + w.board + " " +
             std::to_string(w.channel) + " " + w.name + "\n";
  // Claims are recorded only after the full reply has gone out, so a host that fails to take it
  // leaves no lines blocked.
  if (!sendAll(h.fd, reply, world_->exchange().portMemory().fd())) {
    h.gone = true;
    return;
  }
  h.attached = true;
  for (const PortWiring& w : ports) {
    claims_[w.name] = h.pid;
    h.ports.push_back(w.name);
  }
  say("the driver host of pid " + std::to_string(h.pid) + " drives the " + std::to_string(ports.size()) +
      " lines of its " + boardType + "s");
}

// Gives up the claims and detaches the equipment from each line, so that another host can attach
// to the same boards.
void WorldServer::release(Host& h) {
  for (const std::string& name : h.ports) {
    claims_.erase(name);
    if (LinePort* port = world_->exchange().port(name)) port->releaseEquipment();
  }
  if (h.attached) say("the driver host of pid " + std::to_string(h.pid) + " has gone; its lines are on hook");
  h.ports.clear();
  h.attached = false;
}

// The socket file, the listening socket, the world and the liveness go down in turn under the
// start lock. A host that waits for the lock then finds no socket and can start a new world, whose
// own liveness lock is free by then.
bool WorldServer::end() {
  WorldStartLock lock;
  if (!lock.tryTake()) return false;
  // No driver host attaches while the lock is held: the world ends.
  ::unlink(worldSocketPath().c_str());
  ::close(listenFd_);
  listenFd_ = -1;
  world_->stop();
  liveness_.release();
  say("no driver host is left; the world ends");
  return true;
}

}  // namespace kl::sim::line
