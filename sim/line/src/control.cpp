/*
 * Carries text requests over a Unix socket to the exchange and brings the replies back. A client
 * sends one line; the server splits it into words, runs it against the Exchange and answers with
 * "ok" or "error: ...", further lines, and a lone "." that ends the reply. One thread accepts
 * connections and each connection gets a thread of its own, so requests from different clients can
 * reach the Exchange at the same time. A pipe wakes all these threads when the server stops.
 */
#include "sim/line/control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "kl/root.h"
#include "sim/line/exchange.h"

namespace kl::sim::line {

namespace {

// Bounds what a client can make the server buffer without ever sending a newline.
constexpr size_t kMaxRequest = 4096;

// Repeats until all is sent, since send() may take only part. MSG_NOSIGNAL turns a closed peer
// into an error return instead of a SIGPIPE that could end the process.
bool sendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

// Asks the kernel who opened the connection: root and the user this process runs as may pass. When
// the peer cannot be determined it is refused.
bool peerAllowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == 0 || cred.uid == geteuid();
}

std::string joinFrom(const std::vector<std::string>& w, size_t from) {
  std::string out;
  for (size_t i = from; i < w.size(); ++i) out += (i > from ? " " : "") + w[i];
  return out;
}

}  // namespace

std::string controlSocketPath() { return kl::root::runDir() + "/klsim.sock"; }

// Shows only that a socket file exists; a world that died may have left it, so connecting is the
// real test.
std::vector<std::string> controlSockets() {
  struct stat st {};
  const std::string path = controlSocketPath();
  if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return {path};
  return {};
}

// Quotes count only at the start of a word, and a backslash escapes only inside them. The line
// ring trunk2 5557777 "Alice Smith" gives four words, and "" gives an empty word. A quote left
// open gives nullopt, while a blank line gives an empty list.
std::optional<std::vector<std::string>> splitRequest(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string w;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < line.size()) c = line[i++];
        w += c;
      }
      if (!closed) return std::nullopt;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') w += line[i++];
    }
    words.push_back(w);
  }
  return words;
}

// The first line of the result is "ok" or the error; data lines follow it. A known command with
// the wrong number of words matches no branch and falls through to the error at the end.
std::vector<std::string> runControlRequest(Exchange& ex, const std::string& line) {
  auto split = splitRequest(line);
  if (!split) return {"error: unbalanced quotes"};
  const auto& w = *split;
  if (w.empty()) return {"error: empty request"};
  const std::string& cmd = w[0];
  auto need = [&](size_t n) { return w.size() == n; };
  auto done = [](const Exchange::Result& r) -> std::vector<std::string> {
    if (r) return {"error: " + *r};
    return {"ok"};
  };
  if (cmd == "list" && need(1)) {
    std::vector<std::string> out{"ok"};
    for (const auto& e : ex.endpoints()) {
      std::ostringstream s;
      // A missing number is shown as "-" so that the state stays the fourth word for whoever
      // splits the line.
      s << e.kind << ' ' << e.name << ' ' << (e.number.empty() ? "-" : e.number) << ' ' << e.state;
      if (!e.board.empty()) s << ' ' << e.board << ' ' << e.channel;
      out.push_back(s.str());
    }
    return out;
  }
  if (cmd == "calls" && need(1)) {
    std::vector<std::string> out{"ok"};
    for (const auto& c : ex.calls())
      out.push_back("call " + std::to_string(c.id) + " " + c.from + " " + c.to + " " + c.state + " " +
                    std::to_string(c.ageMs));
    return out;
  }
  if (cmd == "state" && need(2)) {
    std::string s = ex.stateOf(w[1]);
    if (s.empty()) return {"error: no line, phone or party " + w[1]};
    return {"ok", s};
  }
  if (cmd == "ring" && w.size() >= 2) {
    // Tested before the general form, which would take "party" as the caller's number. In that
    // form the words from the fourth on make up the name, so Alice Smith works without quotes too.
    if (w.size() == 4 && w[2] == "party") return done(ex.ring(w[1], "", "", w[3]));
    return done(ex.ring(w[1], w.size() > 2 ? w[2] : "", joinFrom(w, 3)));
  }
  if ((cmd == "answer" || cmd == "offhook") && need(2)) return done(ex.answer(w[1]));
  if ((cmd == "hangup" || cmd == "onhook") && need(2)) return done(ex.hangup(w[1]));
  if ((cmd == "digits" || cmd == "dial") && need(3)) return done(ex.pressDigits(w[1], w[2]));
  if (cmd == "flash" && need(2)) return done(ex.flash(w[1]));
  if (cmd == "set" && w.size() >= 4) return done(ex.setBehaviour(w[1], w[2], joinFrom(w, 3)));
  if (cmd == "play" && need(3)) return done(ex.play(w[1], w[2]));
  // The word "stop" is taken as the command to end a recording, so a file of that bare name cannot
  // be recorded to.
  if (cmd == "record" && need(3)) return done(w[2] == "stop" ? ex.stopRecording(w[1]) : ex.record(w[1], w[2]));
  return {"error: unknown request or wrong number of words: " + cmd};
}

// ---------------------------------------------------------------------------

ControlServer::ControlServer(Exchange& ex, std::string path) : ex_(ex), path_(std::move(path)) {}

ControlServer::~ControlServer() { stop(); }

bool ControlServer::start(std::string& error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its closing zero must fit the fixed array, which the strcpy below relies on.
  if (path_.size() >= sizeof addr.sun_path) {
    error = "socket path too long: " + path_;
    return false;
  }
  std::strcpy(addr.sun_path, path_.c_str());
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // A socket left by a world that died is replaced; a live one is not.
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A connection that succeeds proves that someone is listening, so the file must not be unlinked.
  if (probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ::close(probe);
    ::close(listenFd_);
    listenFd_ = -1;
    error = path_ + " is served by another world";
    return false;
  }
  if (probe >= 0) ::close(probe);
  ::unlink(path_.c_str());
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 8) != 0 ||
      ::pipe2(wakeFd_, O_CLOEXEC) != 0) {
    // The message is built before close(), which may change errno.
    error = path_ + ": " + std::strerror(errno);
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  ::chmod(path_.c_str(), 0600);
  // Set before the thread starts, as serve() leaves its loop when it finds this false.
  running_ = true;
  thread_ = std::thread([this] { serve(); });
  return true;
}

void ControlServer::stop() {
  // The exchange lets one caller through, so a second stop(), such as the destructor's, or one
  // without a successful start() does nothing.
  if (!running_.exchange(false)) return;
  // This byte is never read: the pipe stays readable and so wakes the accepting thread and every
  // client thread.
  char c = 0;
  (void)!::write(wakeFd_[1], &c, 1);
  // The accepting thread goes first because it adds to and prunes clients_; after this join the
  // list can be walked without a lock. The descriptors are closed last, when no thread can still
  // be polling them.
  if (thread_.joinable()) thread_.join();
  for (auto& client : clients_)
    if (client.thread.joinable()) client.thread.join();
  clients_.clear();
  ::close(listenFd_);
  ::close(wakeFd_[0]);
  ::close(wakeFd_[1]);
  listenFd_ = wakeFd_[0] = wakeFd_[1] = -1;
  ::unlink(path_.c_str());
}

void ControlServer::serve() {
  while (running_) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!peerAllowed(fd)) {
      sendAll(fd, "error: permission denied\n.\n");
      ::close(fd);
      continue;
    }
    // Connections that ended are joined as new ones come.
    std::erase_if(clients_, [](Client& c) {
      // The flag is set as the thread's last step, so joining here hardly waits and new clients
      // are not held up by running ones.
      if (!c.done->load()) return false;
      c.thread.join();
      return true;
    });
    // Shared between the thread and its entry in clients_, so the thread can set it even if the
    // entry has been moved.
    auto done = std::make_shared<std::atomic<bool>>(false);
    clients_.push_back({std::thread([this, fd, done] {
                          serveClient(fd);
                          done->store(true);
                        }),
                        done});
  }
}

// Runs on the client's own thread and owns fd, closing it on every way out. One recv() may bring
// part of a line or several lines, so bytes gather in buf and each complete line is answered in
// order.
void ControlServer::serveClient(int fd) {
  std::string buf;
  char chunk[1024];
  while (running_) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents) break;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buf.append(chunk, size_t(n));
    size_t nl;
    bool bad = false;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string reply;
      for (const auto& l : runControlRequest(ex_, line)) reply += l + "\n";
      reply += ".\n";
      if (!sendAll(fd, reply)) {
        bad = true;
        break;
      }
    }
    if (bad) break;
    // Complete lines are already taken out, so this measures the unfinished one: 4096 bytes may
    // wait for their newline, 4097 end the connection.
    if (buf.size() > kMaxRequest) {
      sendAll(fd, "error: request too long\n.\n");
      break;
    }
  }
  ::close(fd);
}

// ---------------------------------------------------------------------------

ControlClient::~ControlClient() { close(); }

bool ControlClient::connect(const std::string& path, std::string& error) {
  close();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    error = "socket path too long";
    return false;
  }
  std::strcpy(addr.sun_path, path.c_str());
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = path + ": " + std::strerror(errno);
    close();
    return false;
  }
  return true;
}

void ControlClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Bytes left from an old connection must not be read as the start of a reply on the next one.
  buffer_.clear();
}

// Bytes after the newline stay in buffer_ for the next call, since one recv() may bring several
// lines. False means that the connection ended or failed before a whole line came.
bool ControlClient::readLine(std::string& out) {
  for (;;) {
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      out = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    char chunk[1024];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(chunk, size_t(n));
  }
}

// Blocks until the whole reply has come. An error reply is also read up to its ".", so the next
// request on this connection starts with its own reply.
ControlReply ControlClient::request(const std::string& line) {
  ControlReply r;
  if (fd_ < 0) {
    r.error = "not connected";
    return r;
  }
  // A newline inside would make two requests, and the second reply would be taken for that of a
  // later request.
  if (line.find('\n') != std::string::npos) {
    r.error = "a request is one line";
    return r;
  }
  if (!sendAll(fd_, line + "\n")) {
    r.error = std::string("send: ") + std::strerror(errno);
    return r;
  }
  std::string first;
  if (!readLine(first)) {
    r.error = "the world closed the connection";
    return r;
  }
  if (first == "ok")
    r.ok = true;
  else
    r.error = first.rfind("error: ", 0) == 0 ? first.substr(7) : first;
  std::string l;
  while (readLine(l)) {
    if (l == ".") return r;
    r.lines.push_back(l);
  }
  // Without the closing "." the reply is incomplete, so it counts as failed even if it began with
  // "ok"; the lines received so far stay in it.
  r.ok = false;
  r.error = "the world closed the connection";
  return r;
}

}  // namespace kl::sim::line
