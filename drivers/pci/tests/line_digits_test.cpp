// A phone on a line of the default world presses digits: the DSP's digit
// detector posts them, the interrupt routine, the deferred routine and the
// dispatcher bring them to the channel's events and digit queue.
#include <chrono>
#include <thread>

#include "klcore/kl_cmd.h"
#include "kldsp/kldsp_events.h"
#include "sim_board.h"

namespace zrpci_testing {
namespace {

class LineDigits : public SimBoard {
 public:
  void SetUp() override { SetUpWorld(); }
};

TEST_F(LineDigits, DigitsFromAStationPhoneReachTheChannel) {
  ConnectInterrupt();
  const ULONG channel = 6;  // station1 of the default world, DSP 2
  ext(channel)->status.digitEnable = 1;
  ASSERT_TRUE(KlCmd_HAPICMDSent(ctx(), channel, hapi::HAPI_DTMF_DETECT, 1, 0));
  ASSERT_FALSE(world_->exchange().answer("station1"));
  ASSERT_FALSE(world_->exchange().pressDigits("station1", "42#A"));
  std::string digits;
  std::vector<USHORT> values;
  WaitFor([&] {
    for (auto& e : Events(channel))
      if (e.code == EVT_DIGIT) values.push_back(e.value);
    return values.size() >= 4;
  });
  EXPECT_EQ(values, (std::vector<USHORT>{'4', '2', '#', 'a'}));
  UCHAR queued[KL_DIGIT_BUFFER] = {};
  ULONG n = KlQueue_DeqDtmf(ctx(), channel, queued, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(queued), n), "42#a");
}

}  // namespace
}  // namespace zrpci_testing
