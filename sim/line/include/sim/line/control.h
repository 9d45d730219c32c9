// Control of the running world (klsim): a Unix socket in the run directory,
// served by the world, one text command per line.
//
// Requests (words separated by spaces; a word may be "double quoted"):
//   list                         every line, phone and party: kind name number state [board channel]
//   calls                        every call: call id from to state age-ms
//   state NAME
//   ring LINE [NUMBER [NAME...]] call a line from an anonymous caller (caller ID)
//   ring LINE party PARTY        call a line from a party of the world
//   answer NAME | hangup NAME    a party or phone answers (goes off hook) or hangs up
//   offhook PHONE | onhook PHONE
//   digits NAME DIGITS           a party or phone presses digits (dial on a phone)
//   dial PHONE DIGITS
//   flash PHONE
//   set NAME KEY VALUE           change a party's or phone's behaviour (party keys)
//   play NAME FILE               mix an 8 kHz file into what the line's channel hears
//   record NAME FILE | record NAME stop
// Replies: "ok" or "error: TEXT", then any result lines, then a line ".".
// Peers must run as the world's user or as root.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kl::sim::line {

class Exchange;

// The socket the world serves (klsim.sock in the run directory).
std::string controlSocketPath();
// The sockets of the running world: none, or controlSocketPath().
std::vector<std::string> controlSockets();

// Splits a request into words ("..." quotes a word; \" and \\ inside).
std::optional<std::vector<std::string>> splitRequest(const std::string& line);

// Runs one request against an exchange; the reply's lines without the final ".".
std::vector<std::string> runControlRequest(Exchange& ex, const std::string& line);

class ControlServer {
 public:
  ControlServer(Exchange& ex, std::string path);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Binds and listens; false (and error) when the socket cannot be made.
  bool start(std::string& error);
  void stop();
  const std::string& path() const { return path_; }

 private:
  void serve();
  void serveClient(int fd);

  Exchange& ex_;
  std::string path_;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  std::thread thread_;
  struct Client {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Client> clients_;
  std::atomic<bool> running_{false};
};

struct ControlReply {
  bool ok = false;
  std::string error;
  std::vector<std::string> lines;
};

class ControlClient {
 public:
  ControlClient() = default;
  ~ControlClient();
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  bool connect(const std::string& path, std::string& error);
  // Sends one request; a broken connection gives ok = false with its error.
  ControlReply request(const std::string& line);
  void close();

 private:
  bool readLine(std::string& out);
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace kl::sim::line
