#include "nt/transport_host.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "kl/device_wire.h"
#include "transport_host_connection.h"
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
  void accepted(int fd, const std::string& device);
  unsigned socketMode(const DeviceAccessRule& rule) const;

  bool running_ = false;
  int wakeFd_ = -1;
  int listenerId_ = -1;
  std::thread acceptor_;
  std::map<std::string, Listener> listeners_;  // by folded name
  std::vector<int> retired_;                   // listeners withdrawn, to close
  std::list<std::shared_ptr<Connection>> connections_;
  std::condition_variable connectionsEnded_;
};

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

void Host::acceptLoop() {
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::string> devices;
    {
      std::lock_guard guard(lock);
      if (!running_) return;
      for (int fd : retired_) close(fd);
      retired_.clear();
      fds.push_back({wakeFd_, POLLIN, 0});
      devices.emplace_back();
      for (auto& [key, l] : listeners_) {
        fds.push_back({l.fd, POLLIN, 0});
        devices.push_back(l.name);
      }
    }
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents) {
      uint64_t count;
      (void)!read(wakeFd_, &count, sizeof count);
      continue;  // the set of listeners changed, or the host stops
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) accepted(fd, devices[i]);
    }
  }
}

void Host::accepted(int fd, const std::string& device) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
    close(fd);
    return;
  }
  ClientIdentity peer;
  peer.pid = uint32_t(cred.pid);
  peer.uid = uint32_t(cred.uid);
  peer.gid = uint32_t(cred.gid);
  gid_t groups[KL_MAX_CLIENT_GROUPS];
  socklen_t groupsLength = sizeof groups;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &groupsLength) == 0)
    for (socklen_t i = 0; i < groupsLength / sizeof(gid_t); ++i) peer.groups.push_back(uint32_t(groups[i]));

  auto connection = std::make_shared<Connection>(fd, std::move(peer), device);
  std::list<std::shared_ptr<Connection>>::iterator position;
  {
    std::lock_guard guard(lock);
    connections_.push_back(connection);
    position = std::prev(connections_.end());
  }
  std::thread([this, connection, position] {
    connection->run();
    std::lock_guard guard(lock);
    connections_.erase(position);
    connectionsEnded_.notify_all();
  }).detach();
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
  for (auto& c : connections_) c->abort();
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

bool accessAllowed(const DeviceAccessRule& rule, const ClientIdentity& peer) {
  if (!rule.onlyListed && (peer.uid == 0 || peer.uid == uint32_t(getuid()))) return true;
  if (rule.everyone) return true;
  if (std::find(rule.users.begin(), rule.users.end(), peer.uid) != rule.users.end()) return true;
  for (uint32_t g : rule.groups) {
    if (g == peer.gid) return true;
    if (std::find(peer.groups.begin(), peer.groups.end(), g) != peer.groups.end()) return true;
  }
  return false;
}

void setDefaultDeviceAccess(const DeviceAccessRule& rule) {
  auto& host = transport::Host::instance();
  std::lock_guard guard(host.lock);
  host.defaultRule = rule;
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
