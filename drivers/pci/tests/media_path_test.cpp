// Record and play through the simulated board's firmware: the interrupt and
// deferred routine deliver the DSPs' data messages to the data path, the
// scheduler thread refills and flushes the files. A file played on one
// channel reaches the wired line of a second channel, which records it.
#include <unistd.h>

#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <span>

#include "far_end.h"
#include "kl/clock.h"
#include "klcore/kl_cmd.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_media_format.h"
#include "klcore/kl_misc.h"
#include "klcore/kl_recplay.h"
#include "klcore/kl_schedul.h"
#include "klcore/kl_start_tables.h"
#include "klcore/kl_term.h"
#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_status.h"
#include "sim/board/media/media_functions.h"
#include "sim_board.h"
#include "tone_analysis.h"

namespace zrpci_testing {
namespace {

namespace sbt = kl::sim::board::testing;

class MediaPath : public SimBoard {
 protected:
  void SetUp() override {
    sb::registerLineFunctions();
    sb::registerMediaFunctions();
    lineFunctions_ = true;
    ownBus_ = sb::SimBus::fromWorld(kl::sim::world::parse("[pci-board board0]\nslot = 5\ntype = A\n", "test-world"));
    bus_ = ownBus_.get();
    kl::hal::setBusBackend(bus_);
    for (unsigned ch = 0; ch < 8; ++ch) bus_->board(0).attachLine(ch, &lines_.port(ch));
    lines_.start();
    BringUp();
    KlStart_FillWaveHeaders(ctx()->waveHeaders);
    ConnectInterrupt();
    ASSERT_EQ(KlCreateThread(ctx(), &ctx()->schedThread, KlSchedulThread), STATUS_SUCCESS);
  }
  void TearDown() override {
    KlCloseThread(&ctx()->schedThread);
    for (ULONG ch = 0; ch < 2; ++ch) KlCloseChannelFile(KlChanRec(ctx(), ch));
    SimBoard::TearDown();
    lines_.stop();
    sb::unregisterFirmwareModule("media");
  }
  std::string PathOf(const std::string& name) {
    return ::testing::TempDir() + "media_path_" + std::to_string(getpid()) + "_" + name;
  }
  void Open(ULONG ch, const std::string& path, ULONG mode) {
    if (mode == KL_FILE_WRITE) std::remove(path.c_str());
    std::u16string name(path.begin(), path.end());
    NTSTATUS status;
    KlSetChannelFile(KlChanRec(ctx(), ch), KlOpenFile(name.c_str(), mode, &status));
    ASSERT_NE(KlChanRec(ctx(), ch)->fileHandle, nullptr);
  }
  void Begin(ULONG ch, UCHAR state, USHORT format) {
    KlIsrLock lock(ctx());
    ext(ch)->status.state = state;
    ext(ch)->op.codingFormat = format;
    ext(ch)->op.moreFlags = 0;
    ext(ch)->op.bufRequest = 0;
    ext(ch)->term.StartControl = 0x40;  // at once
  }
  // A record's last data written and its channel idle before its file
  // closes, in the worker's order, so the scheduler never writes to it after.
  void FinishRecord(ULONG ch) {
    KlRecPlay_WriteBuf(ctx(), ch, TRUE);
    Idle(ch);
    KlCloseChannelFile(KlChanRec(ctx(), ch));
  }
  void Idle(ULONG ch) {
    KlIsrLock lock(ctx());
    ext(ch)->status.state = CHST_IDLE;
    ext(ch)->op.bufRequest = 0;
  }
  bool WaitFor(const std::function<bool()>& done, unsigned ms) {
    return kl::testing::waitUntil(done, std::chrono::milliseconds(ms));
  }
  sbt::FarEnds lines_{8};
};

std::vector<UCHAR> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<UCHAR>((std::istreambuf_iterator<char>(f)), {});
}

std::vector<int16_t> Decode(USHORT format, const std::vector<UCHAR>& file) {
  std::vector<int16_t> out;
  if (file.size() < KL_GSM_HEADER_BYTES) return out;
  if (format == KL_FMT_MULAW) {
    for (UCHAR b : file) out.push_back(ulaw_to_linear(b));
  } else if (format == KL_FMT_WAVE_LINEAR) {
    out.resize((file.size() - 44) / 2);
    std::memcpy(out.data(), file.data() + 44, out.size() * 2);
  } else {
    gsm0610_state_t* d = gsm0610_init(nullptr, GSM0610_PACKING_WAV49);
    size_t blocks = (file.size() - 60) / 65;
    out.resize(blocks * 320);
    gsm0610_decode(d, out.data(), file.data() + 60, int(blocks * 65));
    gsm0610_free(d);
  }
  return out;
}

std::vector<UCHAR> ToneFile(USHORT format, const std::vector<int16_t>& pcm, const std::string& dir) {
  std::vector<UCHAR> file;
  if (format == KL_FMT_MULAW) {
    for (int16_t s : pcm) file.push_back(linear_to_ulaw(s));
  } else if (format == KL_FMT_WAVE_LINEAR) {
    file.assign(KL_WAVE_HEADER_BYTES, 0);
    UCHAR headers[KL_WAVE_TEMPLATES][KL_WAVE_HEADER_MAX];
    KlStart_FillWaveHeaders(headers);
    std::memcpy(file.data(), headers[KL_WAVE_PCM16], KL_WAVE_HEADER_BYTES);
    ULONG size = ULONG(pcm.size() * 2);
    std::memcpy(file.data() + 40, &size, 4);
    const UCHAR* p = reinterpret_cast<const UCHAR*>(pcm.data());
    file.insert(file.end(), p, p + pcm.size() * 2);
  } else {
    // A GSM WAVE written by the audio tool.
    std::string raw = dir + "tone.raw", wav = dir + "tone_gsm.wav";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
    std::string cmd =
        "sox -t raw -r 8000 -e signed -b 16 -c 1 " + raw + " -e gsm-full-rate " + wav + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    file = ReadAll(wav);
  }
  return file;
}

// A 1 kHz tone file played on channel 0 in each form, recorded on channel 1
// (its line wired to channel 0's) in the same form: the recorded file holds
// the tone at its level.
TEST_F(MediaPath, AFilePlayedOnOneChannelIsRecordedOnAnother) {
  lines_.wire(0, 1);
  for (USHORT format : {USHORT(KL_FMT_MULAW), USHORT(KL_FMT_WAVE_LINEAR), USHORT(KL_FMT_WAVE_GSM)}) {
    SCOPED_TRACE(format);
    auto pcm = sbt::sineSamples(1000, -10, 2000);
    auto file = ToneFile(format, pcm, ::testing::TempDir() + std::to_string(getpid()) + "_");
    if (file.empty()) GTEST_SKIP() << "sox is not available";
    const std::string playPath = PathOf("play" + std::to_string(format)),
                      recPath = PathOf("rec" + std::to_string(format));
    std::ofstream(playPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

    size_t playStops = Commands(hapi::HAPI_PLAY_STOP).size();
    Open(1, recPath, KL_FILE_WRITE);
    Begin(1, CHST_REC_FILE, format);
    ASSERT_EQ(KlRecPlay_Record(ctx(), 1), STATUS_SUCCESS);
    Open(0, playPath, KL_FILE_READ);
    Begin(0, CHST_PLAY_FILE, format);
    ASSERT_EQ(KlRecPlay_Play(ctx(), 0), STATUS_SUCCESS);

    // The play ends with its file: the driver drains it once the ring is empty.
    ASSERT_TRUE(WaitFor([&] { return Commands(hapi::HAPI_PLAY_STOP).size() > playStops; }, 8000));
    const USHORT held = KlWithIsrLock(ctx(), [&] { return ext(0)->op.termCode; });
    EXPECT_EQ(held, EVT_EOF);
    kl::clock::sleepForMs(300);  // the record goes on a while
    auto recordStops = [&] {
      size_t n = 0;
      for (const auto& m : board().log().messages())
        n += m.dsp == 1 && m.words[hapi::kCode] == hapi::HAPI_MSG_MEDIA_STOPPED && m.words[hapi::kChannel] == 1;
      return n;
    };
    const size_t stopsBefore = recordStops();
    {
      KlIsrLock lock(ctx());
      KlCmd_SendStop(ctx(), 1, 0);
      ext(1)->op.moreFlags = 3;
    }
    // The DSP confirms the stop after handing over its last part.
    ASSERT_TRUE(WaitFor([&] { return recordStops() > stopsBefore; }, 3000));
    EXPECT_EQ(KlRecPlay_WriteBuf(ctx(), 1, TRUE), ULONG(KL_WRITE_DONE));
    Idle(0);
    Idle(1);
    KlCloseChannelFile(KlChanRec(ctx(), 0));
    KlCloseChannelFile(KlChanRec(ctx(), 1));

    auto bytes = ReadAll(recPath);
    SCOPED_TRACE("recorded file of " + std::to_string(bytes.size()) + " bytes");
    auto recorded = Decode(format, bytes);
    ASSERT_GT(recorded.size(), 6000u);  // the record starts up to a second late
    // The median of 500 ms windows: a loaded host may make the simulated
    // line conceal a frame now and then.
    std::vector<double> hz, level;
    for (size_t at = 0; at + 4000 <= recorded.size(); at += 2000) {
      auto m = sbt::measureTone(std::span<const int16_t>(recorded).subspan(at, 4000), 1000);
      hz.push_back(m.hz);
      level.push_back(m.dbm0);
    }
    ASSERT_GE(hz.size(), 2u);
    std::sort(hz.begin(), hz.end());
    std::sort(level.begin(), level.end());
    // Windows at the record's start and end hold silence around the tone:
    // the upper median is a window inside it.
    EXPECT_NEAR(hz[hz.size() / 2], 1000, 10);
    EXPECT_NEAR(level[level.size() * 2 / 3], -10, 2.5);
  }
}

}  // namespace
}  // namespace zrpci_testing

namespace zrpci_testing {
namespace {

class MediaEndings : public MediaPath {
 protected:
  bool Done(ULONG ch, unsigned ms) {
    LARGE_INTEGER wait;
    wait.QuadPart = -LONGLONG(ms) * 10000;
    return KeWaitForSingleObject(&KlChanRec(ctx(), ch)->doneEvent, Executive, KernelMode, FALSE, &wait) ==
           STATUS_SUCCESS;
  }
  // The channel made ready for a new operation, as the worker does.
  void Fresh(ULONG ch, UCHAR state, USHORT format, const KLDSP_TERM_BLOCK& term) {
    {
      KlIsrLock lock(ctx());
      KlTerm_ResetState_Locked(ctx(), ch, 0, 0);
      ext(ch)->term = term;
      ext(ch)->status.state = state;
      ext(ch)->op.codingFormat = format;
    }
    KeClearEvent(&KlChanRec(ctx(), ch)->doneEvent);
  }
  std::vector<USHORT> EventCodes(ULONG ch) {
    std::vector<USHORT> codes;
    for (auto& e : Events(ch)) codes.push_back(e.code);
    return codes;
  }
};

// Records ended by their byte limit and by their time limit, and a play by
// the end of its file: each ends with its event, and the file holds what
// was recorded before the end.
TEST_F(MediaEndings, EachEndingEndsItsOperationWithItsEvent) {
  KLDSP_TERM_BLOCK term = {};
  term.StartControl = 0x40;
  term.MaxBytesLow = 4000;
  std::string path = PathOf("maxbytes.ul");
  Open(1, path, KL_FILE_WRITE);
  Fresh(1, CHST_REC_FILE, KL_FMT_MULAW, term);
  ASSERT_EQ(KlRecPlay_Record(ctx(), 1), STATUS_SUCCESS);
  ASSERT_TRUE(Done(1, 5000));
  FinishRecord(1);
  EXPECT_EQ(ReadAll(path).size(), 4000u);
  EXPECT_EQ(+ext(1)->op.termCode, EVT_MAXBYTES) << "the worker queues it after the final write";

  term = {};
  term.StartControl = 0x40;
  term.MaxTime = 1;
  path = PathOf("maxtime.ul");
  Open(1, path, KL_FILE_WRITE);
  Fresh(1, CHST_REC_FILE, KL_FMT_MULAW, term);
  KlHw_ResetTimer(ctx(), 1);
  ASSERT_EQ(KlRecPlay_Record(ctx(), 1), STATUS_SUCCESS);
  ASSERT_TRUE(Done(1, 6000));
  FinishRecord(1);
  EXPECT_EQ(+ext(1)->op.termCode, EVT_MAXTIME);
  EXPECT_GT(ReadAll(path).size(), 2000u) << "what came before the end is in the file";

  term = {};
  term.StartControl = 0x40;
  auto tone = sbt::sineSamples(1000, -10, 700);
  std::vector<UCHAR> file;
  for (int16_t s : tone) file.push_back(linear_to_ulaw(s));
  path = PathOf("eof.ul");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  Open(0, path, KL_FILE_READ);
  Fresh(0, CHST_PLAY_FILE, KL_FMT_MULAW, term);
  ASSERT_EQ(KlRecPlay_Play(ctx(), 0), STATUS_SUCCESS);
  ASSERT_TRUE(Done(0, 5000));
  auto codes = EventCodes(0);
  EXPECT_NE(std::find(codes.begin(), codes.end(), USHORT(EVT_EOF)), codes.end());
  EXPECT_EQ(ext(0)->status.state, CHST_IDLE);
}

}  // namespace
}  // namespace zrpci_testing
