// Record and play through the ZRPCI service, end to end: files, caller
// buffers, caller file handles and index lists in every coding format. What
// a channel records comes from audio put into its line; what it plays is
// taken from the line it plays to.
#include "media_service.h"

namespace zrpci_testing {
namespace {

constexpr double kToneHz = 1000;
constexpr double kToneDbm0 = -10;

struct FormatCase {
  USHORT format;
  const char* name;
  const char* soxEncoding;  // soxi -e of the WAVE forms
  double hzTolerance;
  double levelTolerance;
};

const FormatCase kFormats[] = {
    {kAlaw, "A-law", nullptr, 5, 1.5},
    {kLinear, "linear", nullptr, 5, 1.5},
    {kWavePcm, "WAVE PCM", "Signed Integer PCM", 5, 1.5},
    {kWaveMulaw, "WAVE mu-law", "u-law", 5, 1.5},
    {kWaveAlaw, "WAVE A-law", "A-law", 5, 1.5},
    {kWaveGsm, "WAVE GSM", "GSM", 10, 3},
    {kMulaw, "mu-law", nullptr, 5, 1.5},
    {kAdpcm8k, "ADPCM 8 kHz", nullptr, 10, 3},
    {kGsmSlots, "GSM frames", nullptr, 10, 3},
    {kAdpcm6k, "ADPCM 6 kHz", nullptr, 15, 3},
    {kGsmBlocks, "GSM blocks", nullptr, 10, 3},
};

// The file form a recorded file plays back in: the WAVE forms by their
// header.
USHORT PlaybackFormat(USHORT f) { return f == kWaveMulaw || f == kWaveAlaw ? USHORT(kWavePcm) : f; }

std::string Soxi(const std::string& option, const std::string& path) {
  std::string cmd = "soxi " + option + " " + path + " 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool HaveSox() { return std::system("command -v soxi >/dev/null 2>&1") == 0; }

class MediaFiles : public MediaService {};

// Each format: channel 1 records 60 frames (1.2 s) of a tone put into its
// line, ending on its byte limit; the file holds exactly those bytes of the
// tone, a WAVE file reads back with its format, rate, channels and length;
// played back on channel 0 the file gives its line the same tone for as long.
TEST_F(MediaFiles, EachFormatRecordsFromTheLineAndPlaysBack) {
  if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    const std::string path = PathOf(std::string("rec_") + std::to_string(c.format) + ".vox");
    std::remove(path.c_str());
    const ULONG dataBytes = ULONG(BytesPerFrame(c.format) * 60);
    KLDSP_TERM_BLOCK term = Term();
    SetMaxBytes(term, dataBytes);
    term.MaxTime = 20;
    ASSERT_TRUE(PlayInto("trunk2", sbt::sineSamples(kToneHz, kToneDbm0, 4000)));
    Events(1);
    auto rec = FileRequest(1, path, c.format, term);
    ASSERT_EQ(Run(IOCTL_KLDSP_L_REC_DISK, rec), 0u);
    seen_.clear();
    ASSERT_TRUE(WaitFor(1, EVT_IO_COMPLETED)) << SeenCodes();
    EXPECT_NE(Seen(EVT_MAXBYTES), nullptr) << SeenCodes();
    EXPECT_EQ(Seen(EVT_IO_COMPLETED)->value, EVT_MAXBYTES);

    auto file = ReadAll(path);
    ASSERT_EQ(file.size(), HeaderBytes(c.format) + dataBytes);
    if (IsWave(c.format)) {
      EXPECT_EQ(Soxi("-t", path), "wav");
      EXPECT_EQ(Soxi("-e", path), c.soxEncoding);
      EXPECT_EQ(Soxi("-r", path), "8000");
      EXPECT_EQ(Soxi("-c", path), "1");
      EXPECT_EQ(Soxi("-s", path), "9600");
    }
    auto recorded = Decode(c.format, file);
    EXPECT_NEAR(double(recorded.size()), 9600, 320);
    auto tone = Measure(recorded, kToneHz);
    EXPECT_NEAR(tone.hz, kToneHz, c.hzTolerance);
    EXPECT_NEAR(tone.dbm0, kToneDbm0, c.levelTolerance);
    EXPECT_GE(tone.ms, 1100u) << "the tone fills the file";

    ASSERT_TRUE(Listen("trunk1"));
    auto play = FileRequest(0, path, PlaybackFormat(c.format), Term());
    EXPECT_EQ(Run(IOCTL_KLDSP_L_PLAY_DISK, play), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto heard = Heard("trunk1");
    auto back = Measure(heard, kToneHz);
    EXPECT_NEAR(back.hz, kToneHz, c.hzTolerance);
    EXPECT_NEAR(back.dbm0, kToneDbm0, 2 * c.levelTolerance);
    EXPECT_NEAR(double(back.ms), 1200, 120);
    seen_.clear();
    WaitFor(0, EVT_IO_COMPLETED, 5);
    EXPECT_NE(Seen(EVT_EOF), nullptr) << SeenCodes();
  }
}

}  // namespace
}  // namespace zrpci_testing
