// A dial string longer than the control interface's 128-byte field, dialled
// by the channel engine on a board of the simulated world: the chunks go to
// the DSP one after the other as it reports each dialled, every digit once
// and in order, and the string ends with one dialled event.
#include <string>

#include "kl/clock.h"
#include "klcore/kl_cmd.h"
#include "klcore/kl_dtmf.h"
#include "klcore/kl_misc.h"
#include "klcore/kl_schedul.h"
#include "kldsp/kldsp_events.h"
#include "sim_board.h"

namespace zrpci_testing {
namespace {

class LongDial : public SimBoard {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetUpWorld());
    ConnectInterrupt();
    ASSERT_EQ(KlCreateThread(ctx(), &ctx()->schedThread, KlSchedulThread), STATUS_SUCCESS);
  }
  void TearDown() override {
    KlCloseThread(&ctx()->schedThread);
    SimBoard::TearDown();
  }
};

TEST_F(LongDial, GoesOutInChunksThatFitTheCommandDataAreaWithOneDialedEvent) {
  const ULONG channel = 3;
  // Digits of 50 ms with 50 ms gaps keep the dial short.
  USHORT generator[4] = {50, 50, 7300, 9190};
  ASSERT_TRUE(KlCmd_HAPITBLSent(ctx(), channel, hapi::HAPI_GEN_REGS_SET, 4, generator));
  const char alphabet[] = "0123456789*#ABCD";
  std::string digits;
  for (int i = 0; i < 200; ++i) digits += alphabet[(i * 7) % 16];
  board().log().clear();

  ASSERT_EQ(KlDtmf_Dial(ctx(), channel, digits.c_str(), ULONG(digits.size())), STATUS_SUCCESS);
  std::vector<KLDSP_QUEUE_EVENT> events;
  auto dialed = [&] {
    for (const auto& e : Events(channel)) events.push_back(e);
    for (const auto& e : events)
      if (e.code == EVT_DIALED) return true;
    return false;
  };
  EXPECT_TRUE(kl::testing::waitUntil(dialed, std::chrono::seconds(120)));
  kl::clock::sleepForMs(300);  // nothing more follows meanwhile
  dialed();

  int dialedEvents = 0;
  for (const auto& e : events) dialedEvents += e.code == EVT_DIALED;
  EXPECT_EQ(dialedEvents, 1);
  auto chunks = Commands(hapi::HAPI_DIAL);
  ASSERT_EQ(chunks.size(), 4u);
  const uint16_t sizes[4] = {56, 56, 56, 32};
  std::string sent;
  for (size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(chunks[i].words, hapi::command(hapi::HAPI_DIAL, channel, sizes[i], hapi::kCommandData));
    EXPECT_TRUE(chunks[i].checksumOk) << "a digit overwrote the checksum copy";
    ASSERT_EQ(chunks[i].table.size(), sizes[i]);
    for (uint16_t c : chunks[i].table) sent += char(c);
  }
  EXPECT_EQ(sent, digits);
  // Each chunk went out only once the DSP had reported the one before dialled.
  std::vector<uint64_t> replies;
  for (const auto& m : board().log().messages())
    if (m.words[0] == hapi::HAPI_DIAL && m.words[1] == channel) replies.push_back(m.time100ns);
  ASSERT_EQ(replies.size(), 4u);
  for (size_t i = 1; i < chunks.size(); ++i) EXPECT_GE(chunks[i].time100ns, replies[i - 1]) << "chunk " << i;
  EXPECT_EQ(ext(channel)->status.state, CHST_IDLE);
}

}  // namespace
}  // namespace zrpci_testing
