// Fault injection against the running ZRPCI service, as an outside client
// would attack it: clients racing stops on one channel, clients killed with
// requests outstanding, waits that must end when the service stops.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "service_world.h"

namespace {

using Clock = std::chrono::steady_clock;

class Faults : public zrpci_testing::ServiceWorld {
 protected:
  KLDSP_STATUS_BLOCK Status(USHORT channel) {
    KLDSP_CHANSTAT_REQUEST r{};
    r.channel = channel;
    EXPECT_EQ(Call(IOCTL_KLDSP_L_CHANSTAT, r), 0u);
    return r.status;
  }
  // Waits for the channel to be idle.
  bool Idle(USHORT channel, int seconds = 10) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      if (Status(channel).state == CHST_IDLE) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // A digit collection limited to `seconds`: its status, and its time.
  DWORD CollectDigits(HANDLE h, USHORT channel, USHORT seconds, double* took = nullptr) {
    KLDSP_TERM_REQUEST r{};
    r.channel = channel;
    r.term.MaxTime = seconds;
    UCHAR b[sizeof r + 32] = {};
    std::memcpy(b, &r, sizeof r);
    const auto start = Clock::now();
    DWORD status = Call(IOCTL_KLDSP_L_GET_DIGITS, b, sizeof b, nullptr, h);
    if (took) *took = std::chrono::duration<double>(Clock::now() - start).count();
    return status;
  }
  // A call on the channel that works: an idle channel, then a limited digit
  // collection that ends by its time limit.
  void ExpectChannelWorks(USHORT channel) {
    ASSERT_TRUE(Idle(channel)) << "state " << int(Status(channel).state);
    double took = 0;
    EXPECT_EQ(CollectDigits(h_, channel, 1, &took), 0u);
    EXPECT_GT(took, 0.5);
    EXPECT_LT(took, 5.0);
    EXPECT_TRUE(Idle(channel));
  }
};

// Clients take turns collecting digits and stopping the channel under each
// other: every stop form, many rounds. The host must survive with the
// channel usable, and no request of the race may fail but by a stop.
TEST_F(Faults, ClientsRacingDigitCollectionAndStopsOnOneChannel) {
  constexpr int kClients = 8;
  constexpr int kRounds = 150;
  constexpr USHORT kChannel = 2;
  std::atomic<int> broken{0}, unexpected{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      HANDLE h = Open(0);
      if (h == INVALID_HANDLE_VALUE) {
        ++broken;
        return;
      }
      for (int round = 0; round < kRounds; ++round) {
        DWORD status = CollectDigits(h, kChannel, 1);
        if (status == ERROR_BROKEN_PIPE) ++broken;
        else if (status != 0 && status != ERROR_OPERATION_ABORTED) ++unexpected;
        DWORD stop;
        switch ((c + round) % 4) {
          case 0: {
            KLDSP_CHANNEL_REQUEST s{kChannel};
            stop = Call(IOCTL_KLDSP_L_STOP, &s, sizeof s, nullptr, h);
            break;
          }
          default: {
            const USHORT modes[] = {0, KLDSP_STOPCH_CANCEL, KLDSP_STOPCH_ONHOOK};
            KLDSP_STOPCH_REQUEST s{kChannel, modes[(c + round) % 4 - 1]};
            stop = Call(IOCTL_KLDSP_L_STOPCH, &s, sizeof s, nullptr, h);
            break;
          }
        }
        if (stop == ERROR_BROKEN_PIPE) ++broken;
        if (broken) break;
      }
      CloseHandle(h);
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(broken.load(), 0) << "the host went away";
  EXPECT_EQ(unexpected.load(), 0);
  ExpectChannelWorks(kChannel);
}

}  // namespace
