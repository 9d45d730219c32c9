// klsim: control of the root's simulated world, which runs while a driver
// runs (one world, whichever drivers run).
//
//   klsim [--socket PATH] REQUEST [ARGS...]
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
               "usage: klsim [--socket PATH] REQUEST [ARGS...]\n"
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
    if (a == "--socket" && i + 1 < argc) {
      socket = argv[++i];
    } else if (a == "--help" || a == "-h" || a.rfind("--", 0) == 0) {
      return usage();
    } else {
      break;
    }
  }
  if (i >= argc) return usage();
  // The root's world, when no socket is named: a socket a world left as it
  // died is no world either.
  const bool rootsWorld = socket.empty();
  if (rootsWorld) socket = kl::sim::line::controlSocketPath();
  std::string request;
  for (; i < argc; ++i) request += (request.empty() ? "" : " ") + quote(argv[i]);
  kl::sim::line::ControlClient client;
  std::string error;
  if (!client.connect(socket, error)) {
    if (rootsWorld)
      std::fprintf(stderr,
                   "klsim: no simulated world is running: it runs while a driver does (klsc start ZRPCI, or KLDSP "
                   "for ISA boards)\n");
    else
      std::fprintf(stderr, "klsim: %s\n", error.c_str());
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
