#include "nt/transport_host.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "kl/device_wire.h"
#include "transport_host_connection.h"
#include "transport_host_pending.h"
#include "transport_host_pool.h"
#include "transport_host_rules.h"

namespace kl::nt {
namespace transport {
namespace {

std::string folded(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

struct Listener {
  std::string name;  // as the driver spelled it
  std::string path;
  int fd = -1;
};

class Host {
 public:
  static Host& instance() {
    static Host* h = new Host;  // lives as long as the process
    return *h;
  }

  std::mutex lock;
  DeviceAccessRule defaultRule;
  std::map<std::string, DeviceAccessRule> rules;  // by folded name
  TransportLimits limits;

  bool start();
  void stop(unsigned graceMs);
  size_t connections() {
    std::lock_guard guard(lock);
    return connections_.size();
  }

 private:
  bool serve(const std::string& name);  // with lock held
  void withdraw(const std::string& name);
  void acceptLoop();
  // Accepts what a listener has; false when the host is out of descriptors.
  bool acceptFrom(int listener, const std::string& device, const TransportLimits& limits,
                  PendingOpens::Complete& complete);
  void opened(PendingOpen&& pending, FirstFrame&& frame, const TransportLimits& limits);
  // A connection has ended (with lock held).
  void ended(std::list<std::shared_ptr<Connection>>::iterator position, uint32_t pid);
  unsigned socketMode(const DeviceAccessRule& rule) const;

  bool running_ = false;
  int wakeFd_ = -1;
  int listenerId_ = -1;
  std::thread acceptor_;
  std::map<std::string, Listener> listeners_;  // by folded name
  std::vector<int> retired_;                   // listeners withdrawn, to close
  std::list<std::shared_ptr<Connection>> connections_;
  std::map<uint32_t, size_t> processConnections_;  // connections_ by the peer's process
  std::condition_variable connectionsEnded_;
  PendingOpens pending_;  // the acceptor's own
  // After the host ran out of descriptors: the waiting connections may keep
  // no more than this many, leaving room for the opens that come in.
  size_t starvedLimit_ = SIZE_MAX;
  std::chrono::steady_clock::time_point starvedAt_{};
};

// How long the acceptor leaves the listeners alone when the host is out of
// descriptors and no waiting connection can be dropped.
constexpr auto kOutOfDescriptorsPause = std::chrono::milliseconds(100);
// Descriptors the waiting connections give up when the host runs out: an
// open takes a few (the files its requests name).
constexpr size_t kDescriptorsKeptFree = 16;
// How long the waiting connections stay held down after the host ran out.
constexpr auto kStarvedFor = std::chrono::seconds(1);

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

unsigned Host::socketMode(const DeviceAccessRule& rule) const {
  if (rule.everyone || !rule.users.empty()) return 0666;
  if (!rule.groups.empty()) return 0660;
  return 0600;
}

bool Host::serve(const std::string& name) {
  std::string key = folded(name);
  if (listeners_.count(key)) return true;
  std::string path = wire::deviceSocketPath(name);
  if (path.empty()) return true;  // not a name a client can reach
  auto it = rules.find(key);
  const DeviceAccessRule& rule = it != rules.end() ? it->second : defaultRule;
  int fd = wire::listenSocket(path, socketMode(rule));
  if (fd < 0) {
    errno = -fd;
    return false;
  }
  // The acceptor takes what each listener has without blocking.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (rule.groups.size() == 1 && !rule.everyone && rule.users.empty())
    (void)!chown(path.c_str(), uid_t(-1), gid_t(rule.groups[0]));
  listeners_[key] = Listener{name, path, fd};
  return true;
}

void Host::withdraw(const std::string& name) {
  std::lock_guard guard(lock);
  auto it = listeners_.find(folded(name));
  if (it == listeners_.end()) return;
  unlink(it->second.path.c_str());
  retired_.push_back(it->second.fd);  // closed by the acceptor, which may be polling it
  listeners_.erase(it);
  uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
}

bool Host::start() {
  std::lock_guard guard(lock);
  if (running_) return true;
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return false;
  for (const auto& name : win32DeviceNames()) {
    if (!serve(name)) {
      int error = errno;
      for (auto& [key, l] : listeners_) {
        unlink(l.path.c_str());
        close(l.fd);
      }
      listeners_.clear();
      close(wakeFd_);
      errno = error;
      return false;
    }
  }
  running_ = true;
  connectionsEnded_.notify_all();
  Connection::setStopDeadline(std::chrono::steady_clock::time_point::max());
  listenerId_ = addDeviceNameListener([this](const std::string& name, bool created) {
    if (!created) {
      withdraw(name);
      return;
    }
    std::lock_guard g(lock);
    if (running_) serve(name);
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
  });
  acceptor_ = std::thread([this] { acceptLoop(); });
  return true;
}

// One thread accepts, reads the first frames of new connections and watches
// the served ones for a peer that has gone (its requests are cancelled at
// once, even while its connection's thread is held in a dispatch).
void Host::acceptLoop() {
  pthread_setname_np(pthread_self(), "kl-transport");
  using Clock = std::chrono::steady_clock;
  Clock::time_point pausedUntil{};
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::string> devices;
    std::vector<std::shared_ptr<Connection>> watched;
    TransportLimits current;
    const auto now = Clock::now();
    const auto untilExpiry = pending_.expire(now);
    {
      std::lock_guard guard(lock);
      if (!running_) {
        pending_.clear();
        return;
      }
      current = limits;
      for (int fd : retired_) close(fd);
      retired_.clear();
      fds.push_back({wakeFd_, POLLIN, 0});
      if (now >= pausedUntil) {
        for (auto& [key, l] : listeners_) {
          fds.push_back({l.fd, POLLIN, 0});
          devices.push_back(l.name);
        }
      }
      for (auto& c : connections_) {
        if (c->peerWatched()) continue;
        fds.push_back({c->fd(), POLLRDHUP, 0});
        watched.push_back(c);
      }
    }
    std::vector<int> waiting;
    pending_.pollSet(waiting);
    for (int fd : waiting) fds.push_back({fd, POLLIN, 0});

    auto timeout = untilExpiry;
    if (now < pausedUntil) timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(pausedUntil - now));
    const int ms = timeout == std::chrono::milliseconds::max() ? -1 : int(std::max<int64_t>(timeout.count(), 0));
    if (poll(fds.data(), fds.size(), ms) < 0 && errno != EINTR) return;
    if (fds[0].revents) {
      uint64_t count;
      (void)!read(wakeFd_, &count, sizeof count);
    }
    // Those waiting first (the poll's order): accepts may drop some of them.
    const size_t firstWaiting = 1 + devices.size() + watched.size();
    std::vector<bool> ready;
    for (size_t i = 0; i < waiting.size(); ++i) ready.push_back(fds[firstWaiting + i].revents != 0);
    PendingOpens::Complete complete;
    pending_.read(ready, complete);
    size_t at = 1;
    for (size_t i = 0; i < devices.size(); ++i, ++at) {
      if (!(fds[at].revents & POLLIN)) continue;
      if (!acceptFrom(fds[at].fd, devices[i], current, complete)) pausedUntil = Clock::now() + kOutOfDescriptorsPause;
    }
    for (auto& c : watched) {
      if (fds[at++].revents & (POLLRDHUP | POLLHUP | POLLERR)) c->peerGone();
    }
    for (auto& [p, frame] : complete) opened(std::move(p), std::move(frame), current);
  }
}

bool Host::acceptFrom(int listener, const std::string& device, const TransportLimits& current,
                      PendingOpens::Complete& complete) {
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (!OutOfDescriptors(errno)) return true;  // nothing more waits, or the peer went
      // Out of descriptors: the oldest waiting connections make room, and
      // those that come in meanwhile take no more than they left.
      starvedAt_ = std::chrono::steady_clock::now();
      const size_t before = pending_.size();
      starvedLimit_ = before > kDescriptorsKeptFree ? before - kDescriptorsKeptFree : 0;
      while (pending_.size() > starvedLimit_) pending_.dropOldest();
      if (before == 0) return false;
      continue;
    }
    if (starvedLimit_ != SIZE_MAX && std::chrono::steady_clock::now() - starvedAt_ > kStarvedFor)
      starvedLimit_ = SIZE_MAX;
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
      close(fd);
      continue;
    }
    ClientIdentity peer;
    peer.pid = uint32_t(cred.pid);
    peer.uid = uint32_t(cred.uid);
    peer.gid = uint32_t(cred.gid);
    gid_t groups[KL_MAX_CLIENT_GROUPS];
    socklen_t groupsLength = sizeof groups;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &groupsLength) == 0)
      for (socklen_t i = 0; i < groupsLength / sizeof(gid_t); ++i) peer.groups.push_back(uint32_t(groups[i]));
    pending_.add(fd, device, std::move(peer), std::chrono::milliseconds(current.openTimeoutMs),
                 std::min(current.maxPendingOpens, std::max<size_t>(starvedLimit_, 1)), complete);
  }
}

void Host::opened(PendingOpen&& p, FirstFrame&& frame, const TransportLimits& current) {
  // The connection's thread reads it blocking from now on.
  const int flags = fcntl(p.fd, F_GETFL);
  if (flags >= 0) fcntl(p.fd, F_SETFL, flags & ~O_NONBLOCK);
  const uint32_t pid = p.peer.pid;
  auto connection = std::make_shared<Connection>(p.fd, std::move(p.peer), p.device, current);
  std::list<std::shared_ptr<Connection>>::iterator position;
  {
    std::lock_guard guard(lock);
    size_t& ofProcess = processConnections_[pid];
    if (connections_.size() >= current.maxConnections || ofProcess >= current.maxConnectionsPerProcess) {
      if (ofProcess == 0) processConnections_.erase(pid);
      connection->refuse(frame.header, STATUS_INSUFFICIENT_RESOURCES);
      return;
    }
    ++ofProcess;
    connections_.push_back(connection);
    position = std::prev(connections_.end());
  }
  try {
    std::thread([this, connection, position, pid, frame = std::move(frame)]() mutable {
      pthread_setname_np(pthread_self(), "kl-conn");
      connection->run(frame.header, frame.payload);
      std::lock_guard guard(lock);
      ended(position, pid);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the open is refused, the host goes on.
    std::lock_guard guard(lock);
    ended(position, pid);
    connection->refuse(frame.header, STATUS_INSUFFICIENT_RESOURCES);
  }
}

void Host::ended(std::list<std::shared_ptr<Connection>>::iterator position, uint32_t pid) {
  connections_.erase(position);
  auto it = processConnections_.find(pid);
  if (--it->second == 0) processConnections_.erase(it);
  connectionsEnded_.notify_all();
}

void Host::stop(unsigned graceMs) {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard guard(lock);
    if (!running_) return;
    running_ = false;
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
  }
  removeDeviceNameListener(listenerId_);
  acceptor_.join();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  Connection::setStopDeadline(deadline);
  std::unique_lock guard(lock);
  for (auto& [key, l] : listeners_) {
    unlink(l.path.c_str());
    close(l.fd);
  }
  listeners_.clear();
  for (int fd : retired_) close(fd);
  retired_.clear();
  close(wakeFd_);
  wakeFd_ = -1;
  for (auto& c : connections_) {
    c->abort();
    c->peerGone();  // what a dispatch holds of its requests ends now
  }
  connectionsEnded_.wait_until(guard, deadline, [&] { return connections_.empty(); });
}

}  // namespace

DeviceAccessRule accessRuleFor(const std::string& win32Name) {
  Host& host = Host::instance();
  std::lock_guard guard(host.lock);
  auto it = host.rules.find(folded(win32Name));
  return it != host.rules.end() ? it->second : host.defaultRule;
}

}  // namespace transport

void setDefaultDeviceAccess(const DeviceAccessRule& rule) {
  auto& host = transport::Host::instance();
  std::lock_guard guard(host.lock);
  host.defaultRule = rule;
}

void setTransportLimits(const TransportLimits& limits) {
  auto& host = transport::Host::instance();
  {
    std::lock_guard guard(host.lock);
    host.limits = limits;
  }
  transport::WorkPool::instance().setLimit(limits.maxPoolThreads);
}

void setDeviceAccess(const std::string& win32Name, const DeviceAccessRule& rule) {
  auto& host = transport::Host::instance();
  std::lock_guard guard(host.lock);
  host.rules[transport::folded(win32Name)] = rule;
}

bool startTransport() { return transport::Host::instance().start(); }

void stopTransport(unsigned graceMs) { transport::Host::instance().stop(graceMs); }

size_t transportConnections() { return transport::Host::instance().connections(); }

}  // namespace kl::nt
