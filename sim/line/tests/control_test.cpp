/*
 * Exercises the control server, its client and the klsim program against an exchange with two
 * trunks. The fixture starts no clock for the exchange, so time passes only where a test calls
 * step. Most checks use a client in the same process; the klsim tests run the real program through
 * a shell and judge its output and exit status.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kl/test_env.h"
#include "line_rig.h"
#include "sim/line/control.h"

namespace kl::sim::line {
namespace {

// Quotes join words, and a backslash keeps a quote mark inside them. A quote that is not closed
// gives no result at all, rather than a partial list.
TEST(ControlRequest, SplitsQuotedWords) {
  auto w = splitRequest(R"(ring trunk1 555 "Alice \"Al\" Smith")");
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, (std::vector<std::string>{"ring", "trunk1", "555", "Alice \"Al\" Smith"}));
  EXPECT_FALSE(splitRequest("ring \"open"));
}

class Control : public ::testing::Test {
 protected:
  Control() : ex(test::twoTrunks()), server(ex, controlSocketPath()) {}
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(server.start(err)) << err;
    ASSERT_TRUE(client.connect(server.path(), err)) << err;
  }
  // The order matters: the server is built on a reference to the exchange, and members are
  // destroyed in reverse, so the exchange outlives both server and client.
  Exchange ex;
  ControlServer server;
  ControlClient client;
};

TEST_F(Control, ListRingCallsAndErrors) {
  auto r = client.request("list");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0], "line trunk1 5551001 idle");

  r = client.request("ring trunk2 5557777 \"Alice Smith\"");
  ASSERT_TRUE(r.ok) << r.error;
  // One step lets the exchange act on the ring request before its calls and line state are read.
  ex.step();
  r = client.request("calls");
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0].rfind("call 1 5557777 trunk2 alerting", 0), 0u) << r.lines[0];
  r = client.request("state trunk2");
  ASSERT_EQ(r.lines, (std::vector<std::string>{"ringing"}));

  // Covers an empty request, unknown commands and lines, missing arguments, bad values and an open
  // quote. Each must be refused with a message, not merely fail.
  for (const char* bad : {"", "fly away", "ring", "ring nowhere 1", "answer", "set trunk1 media voice",
                          "play trunk1 /no/such/file.wav", "record trunk1 stop", "state \"x"}) {
    r = client.request(bad);
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_FALSE(r.error.empty()) << bad;
  }
  // The connection survives the errors.
  EXPECT_TRUE(client.request("list").ok);
  EXPECT_EQ(controlSockets(), std::vector<std::string>{server.path()});
}

TEST_F(Control, KlsimProgramTalksToTheWorld) {
  const std::string bin = kl::testing::binDir();
  // With && the state is asked for only if the ring succeeded. The output expected below is the
  // single word from state, so ring must print nothing.
  std::string cmd = bin + "/klsim ring trunk1 123 'Bob B' && " + bin + "/klsim state trunk1";
  ex.step();
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  // The exchange runs (a step each 5 ms, its own clock here) until both
  // programs are done.
  std::atomic<bool> done{false};
  // Must run beside the reading loop, since this thread is blocked in fgets and pclose while the
  // programs wait on the world.
  std::thread stepper([&] {
    while (!done) {
      ex.step();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  char buf[256] = {};
  std::string out;
  while (fgets(buf, sizeof buf, p)) out += buf;
  int rc = pclose(p);
  // Set after pclose, when both programs have ended. The join has to follow before the thread
  // object goes out of scope, or the process would be terminated.
  done = true;
  stepper.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "ringing\n");
  std::string bad = std::string(bin) + "/klsim ring nowhere 2>/dev/null";
  EXPECT_NE(std::system(bad.c_str()), 0);
}

// A socket a world left as it died is no running world.
TEST(Klsim, NamesNoRunningWorldOverALeftSocket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = controlSocketPath();
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // bind creates the socket file, and closing the descriptor does not remove it. Nothing listens
  // there, so a connection is refused although the path exists.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  FILE* p = popen((kl::testing::binDir() + "/klsim list 2>&1").c_str(), "r");
  ASSERT_TRUE(p);
  char buf[512] = {};
  std::string out;
  while (fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_NE(pclose(p), 0);
  // klsim's error output is merged into the pipe by 2>&1, which lets the message be found here.
  EXPECT_NE(out.find("no simulated world is running"), std::string::npos) << out;
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace kl::sim::line
