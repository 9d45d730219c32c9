// klsim: control of the simulated world of a running driver host.
//
//   klsim [--world NAME | --socket PATH] REQUEST [ARGS...]
//
// REQUEST and ARGS form one control request (see sim/line/control.h), e.g.
//   klsim list
//   klsim ring trunk2 5557777 "Alice Smith"
//   klsim set fax media fax-ced
#include <cstdio>
#include <string>
#include <vector>

#include "sim/line/control.h"

namespace {

std::string quote(const std::string& w) {
  bool plain = !w.empty() && w.find_first_of(" \t\"\\") == std::string::npos;
  if (plain) return w;
  std::string out = "\"";
  for (char c : w) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

int usage() {
  std::fprintf(stderr,
               "usage: klsim [--world NAME | --socket PATH] REQUEST [ARGS...]\n"
               "requests: list, calls, state NAME, ring LINE [NUMBER [NAME]], ring LINE party PARTY,\n"
               "          answer|hangup|offhook|onhook|flash NAME, digits|dial NAME DIGITS,\n"
               "          set NAME KEY VALUE, play NAME FILE, record NAME FILE|stop\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--world" || a == "--socket") && i + 1 < argc) {
      socket = a == "--world" ? kl::sim::line::controlSocketPath(argv[++i]) : argv[++i];
    } else if (a == "--help" || a == "-h") {
      return usage();
    } else {
      break;
    }
  }
  if (i >= argc) return usage();
  if (socket.empty()) {
    auto found = kl::sim::line::controlSockets();
    if (found.empty()) {
      std::fprintf(stderr,
                   "klsim: no simulated world is running (no driver host serves one); start a driver service"
                   " first (klsc start ZRPCI or KLDSP)\n");
      return 1;
    }
    if (found.size() > 1) {
      std::fprintf(stderr, "klsim: several worlds run; choose one with --world:\n");
      for (const auto& f : found) std::fprintf(stderr, "  %s\n", f.c_str());
      return 1;
    }
    socket = found[0];
  }
  std::string request;
  for (; i < argc; ++i) request += (request.empty() ? "" : " ") + quote(argv[i]);
  kl::sim::line::ControlClient client;
  std::string error;
  if (!client.connect(socket, error)) {
    // The world runs in the host of a running driver; without one nobody answers.
    std::fprintf(stderr,
                 "klsim: no simulated world answers (%s): the driver that runs it is not running;"
                 " start its service first (klsc start ZRPCI or KLDSP)\n",
                 error.c_str());
    return 1;
  }
  auto reply = client.request(request);
  for (const auto& l : reply.lines) std::printf("%s\n", l.c_str());
  if (!reply.ok) {
    std::fprintf(stderr, "klsim: %s\n", reply.error.c_str());
    return 1;
  }
  return 0;
}
