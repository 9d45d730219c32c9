// Record and play through both drivers' services, end to end: files, caller
// buffers, caller file handles and index lists in every coding format. What
// a channel records comes from audio put into its line; what it plays is
// taken from the line it plays to.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <unordered_map>

#include "kl/service_state.h"

#include "media_service.h"

namespace zrpci_testing {
namespace {

// Whether a process has the file open.
bool HostHasOpen(int pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fds.c_str());
  if (!d) return false;
  bool open = false;
  while (dirent* e = readdir(d)) {
    char target[PATH_MAX];
    const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target);
    if (n > 0 && std::string(target, size_t(n)) == path) open = true;
  }
  closedir(d);
  return open;
}

constexpr double kToneDbm0 = -10;

// Consecutive steps use different tones, so that what the line still
// carries of one step is never taken for the next.
double ToneOf(size_t step) { return step % 2 ? 1100 : 900; }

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
TEST_P(MediaFiles, EachFormatRecordsFromTheLineAndPlaysBack) {
  if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    const double kToneHz = ToneOf(size_t(&c - kFormats));
    const std::string path = PathOf(std::string("rec_") + std::to_string(c.format) + ".vox");
    std::remove(path.c_str());
    const ULONG dataBytes = ULONG(BytesPerFrame(c.format) * 60);
    KLDSP_TERM_BLOCK term = Term();
    SetMaxBytes(term, dataBytes);
    term.MaxTime = 20;
    ASSERT_TRUE(PlayInto("trunk2", sbt::sineSamples(kToneHz, kToneDbm0, 6000)));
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
    EXPECT_GE(tone.ms, 1000u) << "the tone fills the file";

    ASSERT_TRUE(Listen("trunk1"));
    auto play = FileRequest(0, path, PlaybackFormat(c.format), Term());
    EXPECT_EQ(Run(IOCTL_KLDSP_L_PLAY_DISK, play), 0u);
    auto heard = Heard("trunk1");
    auto back = Measure(heard, kToneHz);
    EXPECT_NEAR(back.hz, kToneHz, c.hzTolerance);
    EXPECT_NEAR(back.dbm0, kToneDbm0, 2 * c.levelTolerance);
    EXPECT_LASTS(back.ms, tone.ms);
    seen_.clear();
    WaitFor(0, EVT_IO_COMPLETED, 5);
    EXPECT_NE(Seen(EVT_EOF), nullptr) << SeenCodes();
  }
}

// A record over a longer file: one from the file's first byte leaves
// exactly what it recorded (the WAVE forms their header and data), one at an
// offset writes its bytes there and keeps what lies before and after them.
TEST_P(MediaFiles, ARecordOverALongerFileLeavesWhatItRecorded) {
  struct Case {
    const char* name;
    USHORT format;
    ULONG offset;
  };
  const Case cases[] = {
      {"mu-law from the start", kMulaw, 0},
      {"WAVE PCM from the start", kWavePcm, 0},
      {"WAVE GSM from the start", kWaveGsm, 0},
      {"mu-law at an offset", kMulaw, 4000},
  };
  const std::vector<UCHAR> old(70604, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double kToneHz = ToneOf(size_t(&c - cases));
    const std::string path = PathOf("over_" + std::to_string(c.format) + ".vox");
    WriteAll(path, old);
    const ULONG dataBytes = ULONG(BytesPerFrame(c.format) * 50);
    KLDSP_TERM_BLOCK term = Term();
    SetMaxBytes(term, dataBytes);
    term.MaxTime = 20;
    term.FileIndex = c.offset;
    ASSERT_TRUE(PlayInto("trunk2", sbt::sineSamples(kToneHz, kToneDbm0, 4000)));
    Events(1);
    auto rec = FileRequest(1, path, c.format, term);
    ASSERT_EQ(Run(IOCTL_KLDSP_L_REC_DISK, rec), 0u);

    const auto file = ReadAll(path);
    std::vector<UCHAR> recorded;
    if (c.offset == 0) {
      ASSERT_EQ(file.size(), HeaderBytes(c.format) + dataBytes);
      recorded = file;
      if (IsWave(c.format)) {
        EXPECT_EQ(Get32(file, 4), file.size() - 8) << "the RIFF size";
      }
    } else {
      ASSERT_EQ(file.size(), old.size());
      EXPECT_TRUE(std::equal(file.begin(), file.begin() + c.offset, old.begin())) << "the head stays";
      EXPECT_TRUE(std::equal(file.begin() + c.offset + dataBytes, file.end(), old.begin() + c.offset + dataBytes))
          << "what lies past the recording stays";
      recorded.assign(file.begin() + c.offset, file.begin() + c.offset + dataBytes);
    }
    const auto tone = Measure(Decode(c.format, recorded), kToneHz);
    EXPECT_NEAR(tone.hz, kToneHz, 10);
    EXPECT_GE(tone.ms, 800u) << "the recording holds the tone";
  }
}

// Files the test made in each format (the GSM WAVE written by the audio
// tool) play to the line the tone they hold, for as long as they hold it.
TEST_P(MediaFiles, FilesOfEachFormatPlayToTheLine) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    const double kToneHz = ToneOf(size_t(&c - kFormats));
    auto file = Encode(c.format, sbt::sineSamples(kToneHz, kToneDbm0, 1600), Scratch());
    if (file.empty()) GTEST_SKIP() << "sox is not installed";
    const std::string path = PathOf(std::string("play_") + std::to_string(c.format) + ".vox");
    WriteAll(path, file);
    ASSERT_TRUE(Listen("trunk1"));
    Events(0);
    auto play = FileRequest(0, path, PlaybackFormat(c.format), Term());
    EXPECT_EQ(Run(IOCTL_KLDSP_L_PLAY_DISK, play), 0u);
    auto heard = Measure(Heard("trunk1"), kToneHz);
    EXPECT_NEAR(heard.hz, kToneHz, c.hzTolerance);
    EXPECT_NEAR(heard.dbm0, kToneDbm0, c.levelTolerance);
    EXPECT_LASTS(heard.ms, 1600);
    seen_.clear();
    ASSERT_TRUE(WaitFor(0, EVT_IO_COMPLETED, 5)) << SeenCodes();
    EXPECT_EQ(Seen(EVT_IO_COMPLETED)->value, EVT_EOF) << SeenCodes();
  }
}

// GSM blocks packed by an independent WAV49 packer, played from a file: the
// driver repacks each block into the DSP's two frames, and the line carries
// exactly what the same packer's decoder makes of the blocks, frame for
// frame (found wherever the line put them: a frame the loaded line drops
// shifts the rest).
TEST_P(MediaFiles, GsmBlocksReachTheLineBitForBit) {
  std::vector<int16_t> speech;
  for (int part = 0; part < 8; ++part) {
    auto a = sbt::sineSamples(300 + 170 * part, -14, 250);
    auto b = sbt::sineSamples(1900 - 130 * part, -20, 250);
    for (size_t i = 0; i < a.size(); ++i) speech.push_back(int16_t(a[i] + b[i]));
  }
  const auto blocks = Encode(kGsmBlocks, speech, Scratch());
  const auto expected = Decode(kGsmBlocks, blocks);
  const std::string path = PathOf("speech.gsm");
  WriteAll(path, blocks);
  ASSERT_TRUE(Listen("trunk1"));
  auto play = FileRequest(0, path, kGsmBlocks, Term());
  ASSERT_EQ(Run(IOCTL_KLDSP_L_PLAY_DISK, play), 0u);
  const auto heard = Heard("trunk1");

  std::unordered_multimap<uint64_t, size_t> at;  // the line's audio by its first four samples
  auto key = [](const int16_t* p) {
    uint64_t k = 0;
    for (int i = 0; i < 4; ++i) k = (k << 16) | uint16_t(p[i]);
    return k;
  };
  for (size_t i = 0; i + 160 <= heard.size(); ++i) at.emplace(key(&heard[i]), i);
  size_t frames = 0, exact = 0;
  for (size_t f = 2; (f + 1) * 160 <= expected.size(); ++f, ++frames) {
    const int16_t* want = &expected[f * 160];
    auto [from, to] = at.equal_range(key(want));
    for (auto it = from; it != to; ++it) {
      if (std::equal(want, want + 160, &heard[it->second])) {
        ++exact;
        break;
      }
    }
  }
  EXPECT_GE(exact * 10, frames * 9) << exact << " of " << frames << " frames exact";
}

// A GSM record in 65-byte blocks holds, bit for bit, what an independent
// WAV49 packer makes of the same line audio: the DSP codes the line's
// frames as they come, the driver repacks each pair of its frames into a
// block.
TEST_P(MediaFiles, GsmRecordIsWhatAnIndependentPackerMakesOfTheLine) {
  std::vector<int16_t> speech;
  for (int part = 0; part < 12; ++part) {
    auto a = sbt::sineSamples(350 + 110 * part, -14, 250);
    auto b = sbt::sineSamples(2100 - 90 * part, -22, 250);
    for (size_t i = 0; i < a.size(); ++i) speech.push_back(int16_t(a[i] + b[i] * ((i / 160) % 3)));
  }
  auto packFrom = [&](size_t frame, size_t blocks) {
    std::vector<int16_t> from(speech.begin() + long(frame * 160),
                              speech.begin() + long(std::min(speech.size(), (frame + blocks * 2) * 160)));
    return Encode(kGsmBlocks, from, "");
  };
  const std::string path = PathOf("speech_rec.gsm");
  for (int attempt = 0;; ++attempt) {
    std::remove(path.c_str());
    ASSERT_TRUE(PlayInto("trunk2", speech));
    KLDSP_TERM_BLOCK term = Term();
    SetMaxBytes(term, 20 * 65);
    auto rec = FileRequest(1, path, kGsmBlocks, term);
    ASSERT_EQ(Run(IOCTL_KLDSP_L_REC_DISK, rec), 0u);
    const auto file = ReadAll(path);
    ASSERT_EQ(file.size(), 20u * 65);
    // The frame of the line audio the record started on: the one whose
    // first block the packer makes alike.
    size_t start = 0;
    bool found = false;
    for (size_t f = 0; !found && (f + 2) * 160 <= speech.size(); ++f) {
      auto first = packFrom(f, 1);
      found = std::equal(first.begin(), first.end(), file.begin());
      if (found) start = f;
    }
    size_t exact = 0;
    if (found) {
      const auto packed = packFrom(start, 20);
      while (exact < 20 && (exact + 1) * 65 <= packed.size() &&
             std::equal(file.begin() + long(exact * 65), file.begin() + long((exact + 1) * 65),
                        packed.begin() + long(exact * 65)))
        ++exact;
    }
    // A frame the loaded line concealed changes the coder's course from
    // there on: once more then.
    if ((exact == 20) || attempt == 1) {
      EXPECT_TRUE(found) << "the first block is the packer's";
      EXPECT_EQ(exact, 20u) << "blocks alike from the start";
      break;
    }
  }
}

// Caller buffers: a record fills the request's own buffer (a GSM WAVE one
// with its header first), and the buffer played back gives the line the
// tone for as long.
TEST_P(MediaFiles, BuffersRecordAndPlay) {
  const USHORT formats[] = {kMulaw, kLinear, kWaveGsm, kGsmBlocks, kAdpcm8k};
  for (const USHORT& format : formats) {
    SCOPED_TRACE(format);
    const double kToneHz = ToneOf(size_t(&format - formats));
    const size_t data = size_t(BytesPerFrame(format) * 60);
    const size_t room = HeaderBytes(format) + data;
    ASSERT_TRUE(PlayInto("trunk2", sbt::sineSamples(kToneHz, kToneDbm0, 6000)));
    auto rec = BufferRequest(1, format, Term(), {}, room - KLDSP_BUFFER_HEADER);
    rec.resize(std::max(room, size_t(KLDSP_BUFFER_HEADER)));
    Events(1);
    DWORD returned = 0;
    ASSERT_EQ(Run(IOCTL_KLDSP_L_REC_BUF, rec, &returned), 0u);
    ASSERT_EQ(returned, room) << "the buffer is filled";
    rec.resize(returned);
    seen_.clear();
    ASSERT_TRUE(WaitFor(1, EVT_IO_COMPLETED, 5)) << SeenCodes();
    EXPECT_EQ(Seen(EVT_IO_COMPLETED)->value, EVT_MAXBYTES);
    if (format == kWaveGsm) {
      EXPECT_EQ(std::string(rec.begin(), rec.begin() + 4), "RIFF");
      EXPECT_EQ(Get32(rec, 56), data) << "data size";
      EXPECT_EQ(Get32(rec, 48), 9600u) << "samples";
    }
    auto recorded = Measure(Decode(format, rec), kToneHz);
    EXPECT_NEAR(recorded.hz, kToneHz, 10);
    EXPECT_NEAR(recorded.dbm0, kToneDbm0, 3);
    EXPECT_GE(recorded.ms, 1000u);

    ASSERT_TRUE(Listen("trunk1"));
    auto play = BufferRequest(0, format, Term(), rec);
    EXPECT_EQ(Run(IOCTL_KLDSP_L_PLAY_BUF, play), 0u);
    auto heard = Measure(Heard("trunk1"), kToneHz);
    EXPECT_NEAR(heard.hz, kToneHz, 10);
    EXPECT_NEAR(heard.dbm0, kToneDbm0, 3);
    EXPECT_LASTS(heard.ms, recorded.ms);
    seen_.clear();
    ASSERT_TRUE(WaitFor(0, EVT_IO_COMPLETED, 5)) << SeenCodes();
    EXPECT_EQ(Seen(EVT_IO_COMPLETED)->value, EVT_MAXBYTES) << "a buffer ends with its bytes";
  }
}

// A buffer record limited by its term block and armed to start on voice:
// the PCI driver waits for the line's voice and stops at the limit; the ISA
// driver starts at once and fills the whole buffer.
TEST_P(MediaFiles, ABufferRecordTakesItsLimitAndStartAsItsDriverDoes) {
  KLDSP_TERM_BLOCK term = Term();
  SetMaxBytes(term, 1000);
  term.StartControl = 0x10;
  term.MaxTime = 20;
  Events(1);
  auto rec = Start(IOCTL_KLDSP_L_REC_BUF, BufferRequest(1, kMulaw, term, {}, 4000 - KLDSP_BUFFER_HEADER));
  kl::testing::waitUntil([&] { return Status(1).state != CHST_IDLE; });
  EXPECT_EQ(Status(1).state, Isa() ? CHST_REC_BUF : CHST_REC_BUF_WAIT);
  ASSERT_TRUE(PlayInto("trunk2", sbt::sineSamples(1000, kToneDbm0, 3000)));
  rec->Wait();
  ASSERT_EQ(rec->status, 0u);
  EXPECT_EQ(rec->returned, Isa() ? 4000u : 1000u);
  seen_.clear();
  ASSERT_TRUE(WaitFor(1, EVT_IO_COMPLETED, 5)) << SeenCodes();
  EXPECT_EQ(Seen(EVT_VOICE_RECORD) != nullptr, !Isa()) << SeenCodes();
  EXPECT_EQ(Seen(EVT_IO_COMPLETED)->value, EVT_MAXBYTES);
}

// A play from a file the caller opened: the driver reads it through the
// caller's handle, refilled each time the caller runs the media scheduler,
// and the play ends with the file; the driver lets go of the file then, and
// the caller's handle stays usable.
TEST_P(MediaFiles, ACallerFileHandlePlaysWhenTheCallerSchedulesIt) {
  const double kToneHz = 1000;
  const std::string path = PathOf("playf.ul");
  WriteAll(path, Encode(kMulaw, sbt::sineSamples(kToneHz, kToneDbm0, 2000), Scratch()));
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Listen("trunk1"));
  KLDSP_PLAYF_REQUEST r{};
  r.channel = 0;
  r.fileHandle = uint32_t(uintptr_t(file));
  r.vformat = kMulaw;
  Events(0);
  const int host = kl::svc::livePid(Service());
  ASSERT_EQ(Call(IOCTL_KLDSP_L_PLAYF, r), 0u);
  KLDSP_PLAYF_REQUEST again = r;
  EXPECT_EQ(Call(IOCTL_KLDSP_L_PLAYF, again), DWORD(KL_RET_BUSY)) << "one play at a time";
  seen_.clear();
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (!Seen(EVT_EOF) && Clock::now() < end) {
    UCHAR none = 0;
    ASSERT_EQ(Call(IOCTL_KLDSP_L_MEDIASCHEDULER, &none, 0), 0u);
    for (const auto& e : Events(0)) seen_.push_back(e);
    // The caller's media scheduler runs at its own pace, as an application's does.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(Seen(EVT_EOF), nullptr) << SeenCodes();
  auto heard = Measure(Heard("trunk1"), kToneHz);
  EXPECT_NEAR(heard.hz, kToneHz, 5);
  EXPECT_LASTS(heard.ms, 2000);  // the whole file, refilled by the caller
  EXPECT_TRUE(kl::testing::waitUntil([&] { return !HostHasOpen(host, path); })) << "the host keeps the file open";
  char byte = 0;
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(file, &byte, 1, &n, nullptr));
  EXPECT_EQ(n, 1u);
  CloseHandle(file);
}

// Index plays: pieces of one file, pieces of files of their own and pieces
// through caller handles, each played in the order of its list.
class IndexPlays : public MediaService {
 protected:
  static constexpr int kHz[3] = {500, 1000, 1500};
  static constexpr ULONG kPiece = 4800;  // 600 ms of mu-law
  void SetUp() override {
    MediaService::SetUp();
    std::vector<UCHAR> all;
    for (int i = 0; i < 3; ++i) {
      auto piece = Encode(kMulaw, sbt::sineSamples(kHz[i], kToneDbm0, 600), Scratch());
      WriteAll(Piece(i), piece);
      all.insert(all.end(), piece.begin(), piece.end());
    }
    WriteAll(PathOf("pieces.ul"), all);
  }
  std::string Piece(int i) const { return PathOf("piece" + std::to_string(i) + ".ul"); }
  void ExpectHeard(const std::vector<int>& order) {
    auto heard = Heard("trunk1");
    EXPECT_EQ(ToneSequence(heard, {500, 1000, 1500}), order);
    for (int hz : kHz) {
      SCOPED_TRACE(hz);
      EXPECT_LASTS(ToneMs(heard, hz), 600);
    }
    seen_.clear();
    ASSERT_TRUE(WaitFor(0, EVT_IO_COMPLETED, 5)) << SeenCodes();
    EXPECT_EQ(Seen(EVT_IO_COMPLETED)->value, EVT_EOF) << SeenCodes();
  }
  static const std::vector<int> kOrder;
};
const std::vector<int> IndexPlays::kOrder = {1500, 500, 1000};

TEST_P(IndexPlays, PiecesOfOneFilePlayInListOrder) {
  const int order[] = {2, 0, 1};
  std::vector<UCHAR> b(KLDSP_INDEX_HEADER + 4 * sizeof(KLDSP_INDEX_ENTRY), 0);
  auto* r = reinterpret_cast<KLDSP_INDEX_REQUEST*>(b.data());
  r->channel = 0;
  r->vformat = kMulaw;
  auto name = Wide(PathOf("pieces.ul"));
  std::copy(name.begin(), name.end(), r->fileName);
  for (int i = 0; i < 3; ++i) {
    KLDSP_INDEX_ENTRY e{ULONG(order[i]) * kPiece, kPiece, 0};
    std::memcpy(b.data() + KLDSP_INDEX_HEADER + i * sizeof e, &e, sizeof e);
  }
  KLDSP_INDEX_ENTRY end{KLDSP_INDEX_END, 0, 0};
  std::memcpy(b.data() + KLDSP_INDEX_HEADER + 3 * sizeof end, &end, sizeof end);
  ASSERT_TRUE(Listen("trunk1"));
  Events(0);
  EXPECT_EQ(Run(IOCTL_KLDSP_L_PLAY_INDEX, b), 0u);
  ExpectHeard(kOrder);
}

TEST_P(IndexPlays, PiecesOfFilesOfTheirOwnPlayInListOrder) {
  const int order[] = {2, 0, 1};
  std::vector<UCHAR> b(KLDSP_FILEINDEX_HEADER + 4 * sizeof(KLDSP_FILEINDEX_ENTRY), 0);
  auto* r = reinterpret_cast<KLDSP_FILEINDEX_REQUEST*>(b.data());
  r->channel = 0;
  r->vformat = kMulaw;
  for (int i = 0; i < 4; ++i) {
    KLDSP_FILEINDEX_ENTRY e{};
    if (i < 3) {
      auto name = Wide(Piece(order[i]));
      std::copy(name.begin(), name.end(), e.fileName);
      e.PhraseOffset = 0;
      e.PhraseLength = kPiece;
    } else {
      e.PhraseOffset = KLDSP_INDEX_END;
    }
    std::memcpy(b.data() + KLDSP_FILEINDEX_HEADER + i * sizeof e, &e, sizeof e);
  }
  ASSERT_TRUE(Listen("trunk1"));
  Events(0);
  EXPECT_EQ(Run(IOCTL_KLDSP_L_PLAY_FILEINDEX, b), 0u);
  ExpectHeard(kOrder);
}

TEST_P(IndexPlays, PiecesThroughCallerHandlesPlayInListOrder) {
  const int order[] = {2, 0, 1};
  HANDLE files[3];
  for (int i = 0; i < 3; ++i) {
    files[i] = CreateFileA(Piece(i).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(files[i], INVALID_HANDLE_VALUE);
  }
  // The format of the channel's last play stays: set it with a play first.
  WriteAll(PathOf("quiet.ul"), std::vector<UCHAR>(800, 0xFF));
  std::vector<UCHAR> first = FileRequest(0, PathOf("quiet.ul"), kMulaw, Term());
  ASSERT_EQ(Run(IOCTL_KLDSP_L_PLAY_DISK, first), 0u);
  std::vector<UCHAR> b(KLDSP_INDEX_HEADER + 4 * sizeof(KLDSP_INDEX_ENTRY), 0);
  reinterpret_cast<KLDSP_INDEX_REQUEST*>(b.data())->channel = 0;
  for (int i = 0; i < 3; ++i) {
    KLDSP_INDEX_ENTRY e{0, kPiece, uint32_t(uintptr_t(files[order[i]]))};
    std::memcpy(b.data() + KLDSP_INDEX_HEADER + i * sizeof e, &e, sizeof e);
  }
  KLDSP_INDEX_ENTRY end{KLDSP_INDEX_END, 0, 0};
  std::memcpy(b.data() + KLDSP_INDEX_HEADER + 3 * sizeof end, &end, sizeof end);
  ASSERT_TRUE(Listen("trunk1"));
  Events(0);
  EXPECT_EQ(Run(IOCTL_KLDSP_L_PLAY_INDEXHANDLE, b), 0u);
  ExpectHeard(kOrder);
  for (HANDLE f : files) {
    char byte = 0;
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(f, &byte, 1, &n, nullptr)) << "the caller's handles stay open";
    CloseHandle(f);
  }
}

KL_BOTH_DRIVERS(MediaFiles);
KL_BOTH_DRIVERS(IndexPlays);

}  // namespace
}  // namespace zrpci_testing
