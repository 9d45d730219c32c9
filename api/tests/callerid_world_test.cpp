// A caller-ID burst made by the generator and played from a buffer on a
// channel of the ZRPCI driver: what the channel's line carries, taken off
// the line through the world's control, is decoded by an independent V.23
// receiver into the message sent.
#include <string>
#include <vector>

#include "clip_decoder.h"
#include "kldspdll/klcallerid.h"
#include "library_world.h"

namespace kltest {
namespace {

// A call set-up message: date and time, calling number, calling name.
std::vector<uint8_t> callSetupMessage() {
  const std::pair<uint8_t, std::string> params[] = {{0x01, "12190815"}, {0x02, "5551001"}, {0x07, "FRONT DESK"}};
  std::vector<uint8_t> body;
  for (const auto& [type, value] : params) {
    body.push_back(type);
    body.push_back(static_cast<uint8_t>(value.size()));
    body.insert(body.end(), value.begin(), value.end());
  }
  std::vector<uint8_t> message = {0x80, static_cast<uint8_t>(body.size())};
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

class CallerIdOnTheLine : public LibraryWorld {};

TEST_F(CallerIdOnTheLine, TheFarEndDecodesABurstPlayedFromABuffer) {
  const std::vector<uint8_t> message = callSetupMessage();
  std::vector<uint16_t> words(message.begin(), message.end());
  words.push_back(0);  // the checksum slot
  const int count = static_cast<int>(words.size());
  constexpr int kAlertMs = 100, kSilenceMs = 50;
  const int32_t bytes = ZRCalcFSKSize(count, kAlertMs, kSilenceMs);
  ASSERT_GT(bytes, 0);
  std::vector<int16_t> burst(static_cast<size_t>(bytes) / 2);
  ASSERT_EQ(ZRCreateFSKLinear(words.data(), count, burst.data(), kAlertMs, kSilenceMs), 0u);

  // A line that conceals a frame it was late for (a loaded machine) breaks
  // the burst it carries, as a real line's dropout would: a few tries.
  std::vector<std::vector<uint8_t>> decoded;
  for (int attempt = 0; attempt < 3 && decoded.empty(); ++attempt) {
    ASSERT_TRUE(Listen("trunk1"));
    KL_IO_CONTROL io{};
    io.FileType = kl::test::kLinear;
    io.buffer = burst.data();
    io.Length = static_cast<uint32_t>(bytes);
    seen_.clear();
    ASSERT_EQ(KLPlayBuffer(1, &io), uint32_t{ERROR_IO_PENDING});
    EXPECT_TRUE(WaitForEvent(1, EVT_IO_COMPLETED)) << SeenCodes();
    decoded = decodeV23CallerId(Heard("trunk1"));
  }
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0], message);
}

}  // namespace
}  // namespace kltest
