// What only the KLDSP service does, through its device on worlds of ISA
// boards: hook requests refused by their board type or ended by the command
// watchdog, and sixteen channels of one board recording at once.
#include <memory>
#include <string>
#include <vector>

#include "media_service.h"

namespace zrpci_testing {
namespace {

// A board that takes no hook request (type 38), and a trunk board whose
// first DSP makes hook changes without confirming them.
class IsaHooks : public ServiceWorld {
 protected:
  std::string BaseWorld() const override {
    return "[isa-board phones]\nport = 0x300\nchannels = 4\ntype = 38\n"
           "[isa-board trunks]\nport = 0x340\nchannels = 4\ntype = 40\nfaults-dsp1 = no-hook-reply\n";
  }
};

TEST_P(IsaHooks, ABoardOfType38RefusesTheHookRequest) {
  EXPECT_EQ(Hook(0, 0), DWORD(KL_RET_NOT_AVAILABLE));
  KLDSP_CHANSTAT_REQUEST status{};
  status.channel = 0;
  ASSERT_EQ(Call(IOCTL_KLDSP_L_CHANSTAT, status), 0u);
  EXPECT_EQ(status.status.state, CHST_IDLE);
}

TEST_P(IsaHooks, AHookChangeTheDspNeverConfirmsEndsWithTheCommandTimeout) {
  EXPECT_EQ(Hook(4, 0), DWORD(KL_RET_INTERRUPT_FAILED));
  ASSERT_TRUE(WaitFor(4, EVT_IO_COMPLETED)) << SeenCodes();
  ASSERT_NE(Seen(EVT_COMMAND_TIMEOUT), nullptr) << SeenCodes();
  EXPECT_EQ(Seen(EVT_COMMAND_TIMEOUT)->value, 1) << "the hook change it waited for";
  EXPECT_EQ(Seen(EVT_IO_COMPLETED)->value, EVT_COMMAND_TIMEOUT);
}

// One 16-channel board, a line on each channel, data rings of a quarter of
// a second of 16-bit audio.
class IsaRecords : public MediaService {
 protected:
  static constexpr int kChannels = 16;
  static constexpr ULONG kRingBytes = 4096;
  std::string BaseWorld() const override {
    std::string w = "[isa-board big]\nport = 0x300\nchannels = 16\ntype = 40\noption-word-10 = 0x0007\n";
    for (int c = 0; c < kChannels; ++c) {
      w += "[line line" + std::to_string(c) + "]\nnumber = " + std::to_string(5553000 + c) +
           "\nboard = big\nchannel = " + std::to_string(c) + "\n";
    }
    return w;
  }
  void Configure() override {
    std::string hex;
    char b[3];
    const uint8_t head[] = {1, 5, 1, 0, 0, 0, uint8_t(kRingBytes), uint8_t(kRingBytes >> 8), 0, 0, 32, 0, 0, 0};
    for (uint8_t v : head) hex += (std::snprintf(b, sizeof b, "%02x", v), b);
    hex += "020003";  // the board's slot: port 0x300
    hex += std::string(size_t(6) * 15, '0');
    ASSERT_EQ(RunKlreg("set 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\KLDSP\\Parameters' HARDW_PARAMS binary " + hex),
              0);
  }
};

// Every channel records 10 s of 16-bit audio at once: each file holds every
// byte its DSP delivered (none dropped from a ring that overran), the whole
// time long, the tone of its line without a gap.
TEST_P(IsaRecords, SixteenChannelsRecordSixteenBitAudioWithNothingDropped) {
  for (int c = 0; c < kChannels; ++c)
    ASSERT_TRUE(PlayInto("line" + std::to_string(c), sbt::sineSamples(500 + 50 * c, -10, 20000)));
  std::vector<std::unique_ptr<Pending>> records;
  for (int c = 0; c < kChannels; ++c) {
    const std::string path = PathOf("sixteen_" + std::to_string(c) + ".pcm");
    std::remove(path.c_str());
    KLDSP_TERM_BLOCK term = Term();
    term.MaxTime = 10;
    records.push_back(Start(IOCTL_KLDSP_L_REC_DISK, FileRequest(USHORT(c), path, kLinear, term)));
  }
  for (int c = 0; c < kChannels; ++c) {
    SCOPED_TRACE(c);
    records[c]->Wait();
    EXPECT_EQ(records[c]->status, 0u);
    const auto file = ReadAll(PathOf("sixteen_" + std::to_string(c) + ".pcm"));
    EXPECT_EQ(file.size(), BytesDone(Status(USHORT(c)))) << "every byte the DSP delivered";
    EXPECT_GE(file.size(), 9u * 16000);
    const auto tone = Measure(Decode(kLinear, file), 500 + 50 * c);
    EXPECT_GE(tone.ms, 9500u) << "the tone without a gap";
  }
}

INSTANTIATE_TEST_SUITE_P(Isa, IsaHooks, ::testing::Values(Driver::Isa), DriverName);
INSTANTIATE_TEST_SUITE_P(Isa, IsaRecords, ::testing::Values(Driver::Isa), DriverName);

}  // namespace
}  // namespace zrpci_testing
