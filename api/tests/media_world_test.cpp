// The media exports against the ZRPCI driver on the simulated world: what a
// channel plays its line carries, what it records is what its line carried.
// Channel 1 plays to "trunk1"; channel 2 records from "trunk2".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kl/clock.h"
#include "kldspdll/kldspdll.h"
#include "library_world.h"
#include "text_log.h"

namespace kltest {
namespace {

using namespace kl::test;

constexpr double kToneDbm0 = -10;
constexpr uint32_t kMulawPerSecond = 8000;

class MediaWorld : public LibraryWorld {
 protected:
  void SetUp() override {
    LibraryWorld::SetUp();
    voice_ = std::filesystem::temp_directory_path() / ("klmedia_world." + std::to_string(getpid()));
    std::filesystem::create_directories(voice_);
    setenv("KLVOX", voice_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KLVOX");
    std::filesystem::remove_all(voice_);
    LibraryWorld::TearDown();
  }
  std::string voiced(const std::string& name) const { return (voice_ / name).string(); }
  // The library's ERROR lines written to a log file of the test's while it
  // lives; the log's settings come back afterwards.
  struct ErrorLog {
    explicit ErrorLog(std::string file) : path(std::move(file)) {
      kldsp::LogSwitches errors;
      errors.error = true;
      kldsp::setLogSwitches(errors);
      kldsp::setLogFileName(path);
    }
    ~ErrorLog() {
      kldsp::setLogSwitches(switches);
      kldsp::setLogFileName(name);
    }
    std::string Text() const {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    }
    const std::string path;
    const kldsp::LogSwitches switches = kldsp::logSwitches();
    const std::string name = kldsp::logFileName();
  };
  static std::vector<uint8_t> Tone(double hz, unsigned ms) {
    return Encode(kMulaw, sbt::sineSamples(hz, kToneDbm0, ms), "");
  }
  static KL_IO_CONTROL Control() {
    KL_IO_CONTROL io{};
    io.FileType = KL_FMT_MULAW;
    io.MaxTime = 20000;
    return io;
  }
  // Waits for the end of channel's request; its reason (the completion's value).
  uint32_t Completion(int channel) {
    seen_.clear();
    EXPECT_TRUE(WaitForEvent(channel, EVT_IO_COMPLETED)) << SeenCodes();
    const KLDSP_EVENT* done = Seen(EVT_IO_COMPLETED);
    return done ? done->SubReason : 0;
  }

  std::filesystem::path voice_;
};

// A file found in the "KLVOX" directory: the play is accepted, its line
// carries the tone the file holds, and it ends with the end of the file.
TEST_F(MediaWorld, AFilePlaysToTheLineUntilItsEnd) {
  WriteAll(voiced("hello.ul"), Tone(1000, 800));
  ASSERT_TRUE(Listen("trunk1"));
  KL_IO_CONTROL io = Control();
  ASSERT_EQ(KLPlayFileA(1, "hello.ul", &io), ERROR_IO_PENDING);
  seen_.clear();
  ASSERT_TRUE(WaitForEvent(1, EVT_EOF)) << SeenCodes();
  const HeardTone heard = Measure(Heard("trunk1"), 1000);
  EXPECT_NEAR(heard.hz, 1000, 5);
  EXPECT_NEAR(heard.dbm0, kToneDbm0, 1.5);
  EXPECT_LASTS(heard.ms, 800);
}

// A file the caller opened plays through its handle, refilled by the media
// scheduler the link runs; the caller's handle stays usable.
TEST_F(MediaWorld, ACallerFileHandlePlaysWhileTheLinkRuns) {
  WriteAll(voiced("own.ul"), Tone(1200, 1500));
  HANDLE file =
      CreateFileA(voiced("own.ul").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_EQ(KLStartLink(), 0u);
  ASSERT_TRUE(Listen("trunk1"));
  KL_IO_CONTROL io = Control();
  ASSERT_EQ(KLPlayF(1, file, &io), 0u) << "the driver starts such a play at once";
  seen_.clear();
  EXPECT_TRUE(WaitForEvent(1, EVT_EOF)) << SeenCodes();
  const HeardTone heard = Measure(Heard("trunk1"), 1200);
  EXPECT_NEAR(heard.hz, 1200, 5);
  EXPECT_LASTS(heard.ms, 1500);
  char byte = 0;
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(file, &byte, 1, &n, nullptr));
  EXPECT_EQ(n, 1u);
  CloseHandle(file);
  EXPECT_EQ(KLStopLink(), 0u);
}

// Records of what the far end plays: into a file of the "KLVOX" directory
// and into a buffer, each ended by its byte limit and holding that many
// bytes of the tone.
// ---- voice files of every form ----

std::vector<uint8_t> Bytes(const std::vector<int16_t>& pcm) {
  std::vector<uint8_t> b(pcm.size() * 2);
  std::memcpy(b.data(), pcm.data(), b.size());
  return b;
}

// One chunk of a RIFF file (an odd body gets its pad byte).
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& body, uint32_t size = UINT32_MAX) {
  std::vector<uint8_t> c(8);
  std::memcpy(c.data(), id, 4);
  Put32(c, 4, size == UINT32_MAX ? uint32_t(body.size()) : size);
  c.insert(c.end(), body.begin(), body.end());
  if (body.size() % 2) c.push_back(0);
  return c;
}

std::vector<uint8_t> RiffWave(const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<uint8_t> f(12);
  std::memcpy(f.data(), "RIFFxxxxWAVE", 12);
  for (const auto& c : chunks) f.insert(f.end(), c.begin(), c.end());
  Put32(f, 4, uint32_t(f.size() - 8));
  return f;
}

// The fmt chunk of a 44-byte header; extensible: WAVE_FORMAT_EXTENSIBLE with
// the tag as its subformat.
std::vector<uint8_t> Fmt(uint16_t tag, uint16_t bits, bool extensible = false) {
  std::vector<uint8_t> h = WaveHeader(tag, bits, 0);
  std::vector<uint8_t> body(h.begin() + 20, h.begin() + 36);
  if (extensible) {
    static const uint8_t kGuidTail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    body.resize(40);
    Put16(body, 0, 0xFFFE);
    Put16(body, 16, 22);
    Put16(body, 18, bits);
    Put32(body, 20, 4);
    Put16(body, 24, tag);
    std::memcpy(body.data() + 26, kGuidTail, sizeof kGuidTail);
  }
  return Chunk("fmt ", body);
}

// What the audio tool makes of 8 kHz 16-bit samples with the output options.
std::vector<uint8_t> Sox(const std::string& scratch, const std::vector<int16_t>& pcm, const std::string& options) {
  const std::string raw = scratch + "/sox_in.raw", wav = scratch + "/sox_out.wav";
  WriteAll(raw, Bytes(pcm));
  std::filesystem::remove(wav);
  const std::string cmd =
      "sox -t raw -r 8000 -e signed -b 16 -c 1 " + raw + " " + options + " " + wav + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  return ReadAll(wav);
}

// Each file played through the library on channel 1: the ones its coding
// format plays are heard whole on the line and end with EVT_EOF when their
// audio does, whatever chunks come before or after it; the others are
// refused at the start with the invalid-format error and a log line naming
// what is wrong, and nothing reaches the line.
TEST_F(MediaWorld, VoiceFilesOfEveryFormPlayWholeOrAreRefused) {
  constexpr unsigned kToneMs = 600;
  constexpr double kHz = 1000, kStrayHz = 2000;
  const auto pcm = sbt::sineSamples(kHz, kToneDbm0, kToneMs);
  const auto stray = Bytes(sbt::sineSamples(kStrayHz, -6, 400));  // loud, if it were ever played
  const std::string dir = voice_.string();
  const auto soxGsm = Sox(dir, pcm, "-e gsm-full-rate");
  const auto soxPcm = Sox(dir, pcm, "-e signed -b 16");
  ASSERT_FALSE(soxPcm.empty()) << "the audio tool (sox) is needed";
  ASSERT_FALSE(soxGsm.empty());
  const auto data = Chunk("data", Bytes(pcm));
  const std::vector<uint8_t> truncated = RiffWave({Fmt(1, 16), Chunk("data", Bytes(pcm), 100000)});
  std::vector<std::vector<uint8_t>> manyChunks{Fmt(1, 16)};
  for (int i = 0; i < 300; ++i) manyChunks.push_back(Chunk("junk", {uint8_t(i)}));
  manyChunks.push_back(data);
  // A header that claims nearly 4 GB and has only zeros after its fmt chunk.
  std::vector<uint8_t> claimsAll = RiffWave({Fmt(1, 16)});
  Put32(claimsAll, 4, 0xFFFFFFF0);

  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    uint16_t fileType;
    unsigned toneMs;        // heard; 0 when nothing is heard
    const char* reason;     // null: the file plays; else what the log names
    uintmax_t zerosTo = 0;  // the file made this long with zeros (sparse) after its bytes
  };
  const Case cases[] = {
      {"PCM 8 kHz (sox)", soxPcm, KL_FMT_WAVE_LINEAR, kToneMs, nullptr},
      {"mu-law, fact chunk (sox)", Sox(dir, pcm, "-e u-law"), KL_FMT_WAVE_LINEAR, kToneMs, nullptr},
      {"A-law, fact chunk (sox)", Sox(dir, pcm, "-e a-law"), KL_FMT_WAVE_LINEAR, kToneMs, nullptr},
      {"mu-law as its own format (sox)", Sox(dir, pcm, "-e u-law"), KL_FMT_WAVE_MULAW, kToneMs, nullptr},
      {"GSM WAVE (sox)", soxGsm, KL_FMT_WAVE_GSM, kToneMs, nullptr},
      {"extensible 16-bit", RiffWave({Fmt(1, 16, true), data}), KL_FMT_WAVE_LINEAR, kToneMs, nullptr},
      {"extensible mu-law", RiffWave({Fmt(7, 8, true), Chunk("data", Encode(kMulaw, pcm, ""))}), KL_FMT_WAVE_LINEAR,
       kToneMs, nullptr},
      {"LIST before data", RiffWave({Fmt(1, 16), Chunk("LIST", stray), data}), KL_FMT_WAVE_LINEAR, kToneMs, nullptr},
      {"LIST after data", RiffWave({Fmt(1, 16), data, Chunk("LIST", stray)}), KL_FMT_WAVE_LINEAR, kToneMs, nullptr},
      {"cue after data", RiffWave({Fmt(1, 16), data, Chunk("cue ", stray)}), KL_FMT_WAVE_LINEAR, kToneMs, nullptr},
      {"truncated data", truncated, KL_FMT_WAVE_LINEAR, kToneMs, nullptr},
      {"300 chunks before data", RiffWave(manyChunks), KL_FMT_WAVE_LINEAR, kToneMs, nullptr},
      {"no data chunk", RiffWave({Fmt(1, 16), Chunk("LIST", stray)}), KL_FMT_WAVE_LINEAR, 0, "no data chunk"},
      {"no chunk at all", RiffWave({}), KL_FMT_WAVE_LINEAR, 0, "no data chunk"},
      {"data before fmt", RiffWave({data, Fmt(1, 16)}), KL_FMT_WAVE_LINEAR, 0,
       "no usable fmt chunk before the data chunk"},
      {"a chunk past the end of the file", RiffWave({Fmt(1, 16), Chunk("LIST", stray, 100000)}), KL_FMT_WAVE_LINEAR, 0,
       "a chunk before the data chunk runs past the end of the file"},
      {"header only", RiffWave({Fmt(1, 16), Chunk("data", {})}), KL_FMT_WAVE_LINEAR, 0, nullptr},
      {"11.025 kHz (sox)", Sox(dir, pcm, "-r 11025"), KL_FMT_WAVE_LINEAR, 0, "11025 samples per second"},
      {"16 kHz (sox)", Sox(dir, pcm, "-r 16000"), KL_FMT_WAVE_LINEAR, 0, "16000 samples per second"},
      {"44.1 kHz (sox)", Sox(dir, pcm, "-r 44100"), KL_FMT_WAVE_LINEAR, 0, "44100 samples per second"},
      {"stereo (sox)", Sox(dir, pcm, "-c 2"), KL_FMT_WAVE_LINEAR, 0, "2 channels"},
      {"24-bit (sox)", Sox(dir, pcm, "-b 24"), KL_FMT_WAVE_LINEAR, 0, "24 bits per sample"},
      {"extensible, unknown subformat",
       RiffWave({[] {
                   auto f = Fmt(1, 16, true);
                   f.back() ^= 0xFF;
                   return f;
                 }(),
                 data}),
       KL_FMT_WAVE_LINEAR, 0, "an extensible format whose subformat is not a WAVE format tag"},
      {"GSM played as PCM (sox)", soxGsm, KL_FMT_WAVE_LINEAR, 0, "format tag 49 (GSM 6.10)"},
      {"256 MB of zeros after fmt", claimsAll, KL_FMT_WAVE_LINEAR, 0,
       "a chunk without a name before the data chunk (a corrupt header)", uintmax_t(256) << 20},
  };

  const ErrorLog log(voiced("ZRDLL.log"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    WriteAll(voiced("voice.wav"), c.file);
    if (c.zerosTo != 0) std::filesystem::resize_file(voiced("voice.wav"), c.zerosTo);
    std::filesystem::remove(log.path);
    ASSERT_TRUE(Listen("trunk1"));
    KL_IO_CONTROL io = Control();
    io.FileType = c.fileType;
    const uint64_t start = kl::clock::nowMs();
    const uint32_t result = KLPlayFileA(1, "voice.wav", &io);
    if (c.reason) {
      EXPECT_EQ(result, KL_RET_INVALID_FORMAT);
      // The header walks (the driver's, and the library's for its log line)
      // are short whatever the file (a loaded machine aside).
      EXPECT_LT(kl::clock::nowMs() - start, 5000u);
      char text[128];
      uint16_t length = sizeof text;
      uint32_t code = 0;
      ASSERT_EQ(KLGetLastErrorA(&code, &length, text), 0u);
      EXPECT_EQ(code, KL_RET_INVALID_FORMAT);
      EXPECT_STREQ(text, "The voice file's format cannot be played in the coding format");
      const std::string logged = log.Text();
      EXPECT_NE(logged.find(std::string("voice.wav: ") + c.reason), std::string::npos) << logged;
    } else {
      ASSERT_EQ(result, ERROR_IO_PENDING);
      seen_.clear();
      ASSERT_TRUE(WaitForEvent(1, EVT_EOF, 15000)) << SeenCodes();
      EXPECT_LT(kl::clock::nowMs() - start, kToneMs + 3000u) << "the play ends with its audio";
      ASSERT_TRUE(WaitForEvent(1, EVT_IO_COMPLETED)) << SeenCodes();
    }
    const auto heard = Heard("trunk1");
    if (c.toneMs) {
      EXPECT_LASTS(ToneMs(heard, kHz), c.toneMs);
    } else {
      EXPECT_EQ(ToneMs(heard, kHz), 0u) << "nothing is played";
    }
    EXPECT_LT(ToneMs(heard, kStrayHz), 60u) << "no chunk but the data is heard";
  }
}

TEST_F(MediaWorld, RecordsToAFileAndABufferHoldWhatTheLineCarried) {
  ASSERT_TRUE(PlayInto("trunk2", sbt::sineSamples(900, kToneDbm0, 3000)));
  KL_IO_CONTROL io = Control();
  io.MaxBytes = kMulawPerSecond;
  ASSERT_EQ(KLRecFileW(2, u"rec.ul", &io), ERROR_IO_PENDING);
  EXPECT_EQ(Completion(2), uint32_t(EVT_MAXBYTES)) << SeenCodes();
  const auto file = ReadAll(voiced("rec.ul"));
  ASSERT_EQ(file.size(), kMulawPerSecond);
  HeardTone tone = Measure(Decode(kMulaw, file), 900);
  EXPECT_NEAR(tone.hz, 900, 5);
  EXPECT_NEAR(tone.dbm0, kToneDbm0, 1.5);
  EXPECT_GE(tone.ms, 800u) << "the tone fills the file";

  ASSERT_TRUE(PlayInto("trunk2", sbt::sineSamples(1100, kToneDbm0, 3000)));
  std::vector<uint8_t> buffer(size_t(3) * kMulawPerSecond, 0);
  io = Control();
  io.buffer = buffer.data();
  io.Length = uint32_t(buffer.size());
  io.MaxBytes = 6000;
  ASSERT_EQ(KLRecBuffer(2, &io), ERROR_IO_PENDING);
  EXPECT_EQ(Completion(2), uint32_t(EVT_MAXBYTES)) << SeenCodes();
  DWORD recorded = 0;
  ASSERT_TRUE(GetOverlappedResult(app().channelDevice(2, true), app().channelOverlapped(2), &recorded, TRUE));
  ASSERT_EQ(recorded, 6000u);
  buffer.resize(recorded);
  tone = Measure(Decode(kMulaw, buffer), 1100);
  EXPECT_NEAR(tone.hz, 1100, 5);
  EXPECT_NEAR(tone.dbm0, kToneDbm0, 1.5);
  EXPECT_GE(tone.ms, 500u);
}

// A record into a directory that does not exist fails at its start, by
// either name form, and makes nothing; the log says the folder is missing.
TEST_F(MediaWorld, ARecordIntoAMissingDirectoryFailsAtItsStart) {
  const ErrorLog log(voiced("ZRDLL.log"));
  KL_IO_CONTROL io = Control();
  io.MaxBytes = kMulawPerSecond;
  const std::string missing = voiced("no-such-directory");
  EXPECT_EQ(KLRecFileA(2, (missing + "/rec.ul").c_str(), &io), KL_RET_INVALID_FILENAME);
  const std::string relative = "no-such-directory/rec.ul";
  EXPECT_EQ(KLRecFileW(2, std::u16string(relative.begin(), relative.end()).c_str(), &io), KL_RET_INVALID_FILENAME);
  EXPECT_FALSE(std::filesystem::exists(missing));
  const std::string logged = log.Text();
  size_t lines = 0;
  for (size_t at = 0; (at = logged.find("the folder " + missing + " does not exist", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, 2u) << logged;
}

TEST_F(MediaWorld, ARecordEndsOnItsDigit) {
  std::vector<int16_t> feed = sbt::sineSamples(900, kToneDbm0, 2000);
  const auto digit = DtmfSamples("5");
  const auto after = sbt::sineSamples(900, kToneDbm0, 3000);
  feed.insert(feed.end(), digit.begin(), digit.end());
  feed.insert(feed.end(), after.begin(), after.end());
  ASSERT_TRUE(PlayInto("trunk2", feed));
  KL_IO_CONTROL io = Control();
  io.TermDigit = '5';
  ASSERT_EQ(KLRecFileA(2, "digit.ul", &io), ERROR_IO_PENDING);
  EXPECT_EQ(Completion(2), uint32_t(EVT_TERMDIGIT)) << SeenCodes();
  // The line carried the tone for 1.5 s of the record before the digit.
  const auto file = ReadAll(voiced("digit.ul"));
  EXPECT_GE(file.size(), kMulawPerSecond / 2);
  EXPECT_LE(file.size(), 2 * kMulawPerSecond) << "nothing after the digit";
  EXPECT_GE(Measure(Decode(kMulaw, file), 900).ms, 400u);
}

// Three pieces of one file, played in the list's order.
TEST_F(MediaWorld, AnIndexPlayGivesItsPiecesInListOrder) {
  const int hz[] = {500, 1000, 1500};
  constexpr uint32_t kPiece = 4800;  // 600 ms
  std::vector<uint8_t> all;
  for (int f : hz) {
    const auto piece = Tone(f, 600);
    all.insert(all.end(), piece.begin(), piece.end());
  }
  WriteAll(voiced("pieces.ul"), all);
  KL_FINDEX_TABLE list[] = {{2 * kPiece, kPiece, 0}, {0, kPiece, 0}, {kPiece, kPiece, 0}, {KL_INDEX_LIST_END, 0, 0}};
  ASSERT_TRUE(Listen("trunk1"));
  KL_IO_CONTROL io = Control();
  ASSERT_EQ(KLPlayIndexA(1, "pieces.ul", list, &io), ERROR_IO_PENDING);
  EXPECT_EQ(Completion(1), uint32_t(EVT_EOF)) << SeenCodes();
  const auto heard = Heard("trunk1");
  EXPECT_EQ(ToneSequence(heard, {500, 1000, 1500}), (std::vector<int>{1500, 500, 1000}));
  for (int f : hz) {
    SCOPED_TRACE(f);
    EXPECT_LASTS(ToneMs(heard, f), 600);
  }
}

// A stream play fed by the caller's writes: the line carries each write's
// tone whole and in turn; a stop ends the stream.
TEST_F(MediaWorld, AStreamPlayFedByWrites) {
  ASSERT_TRUE(Listen("trunk1"));
  KL_IO_CONTROL io = Control();
  ASSERT_EQ(KLPlayStreamBuffer(1, &io), ERROR_IO_PENDING);
  constexpr uint32_t kWriteTimeoutMs = 10000;
  for (double f : {900.0, 1100.0}) {
    const auto data = Tone(f, 700);
    ASSERT_EQ(KLWriteStreamBuffer(1, kWriteTimeoutMs, data.data(), uint32_t(data.size())), ERROR_IO_PENDING);
  }
  seen_.clear();
  ASSERT_TRUE(WaitForEvent(1, EVT_STREAM_UNDERRUN)) << SeenCodes() << " the data ran out";
  const auto heard = Heard("trunk1");
  EXPECT_EQ(ToneSequence(heard, {900, 1100}), (std::vector<int>{900, 1100}));
  EXPECT_LASTS(ToneMs(heard, 900), 700);
  EXPECT_LASTS(ToneMs(heard, 1100), 700);
  ASSERT_EQ(KLStreamBufStop(1, 0), 0u);
  EXPECT_TRUE(WaitForEvent(1, EVT_STREAM_END)) << SeenCodes();
}

// A stream record collected in the driver's ring, read as it comes: each
// read tries until data is there, and the reads hold the far end's tone.
TEST_F(MediaWorld, AStreamRecordIsReadAsItComes) {
  ASSERT_TRUE(PlayInto("trunk2", sbt::sineSamples(1100, kToneDbm0, 4000)));
  ASSERT_EQ(KLStreamBufStart(2, 0x0002, KL_FMT_MULAW), 0u);
  std::vector<uint8_t> recorded;
  for (int read = 0; read < 50 && recorded.size() < 12000; ++read) {
    uint8_t buffer[1600];
    uint32_t length = sizeof buffer;
    ASSERT_EQ(KLStreamBufIn(2, 1000, buffer, &length), 0u);
    ASSERT_LE(length, sizeof buffer);
    recorded.insert(recorded.end(), buffer, buffer + length);
  }
  ASSERT_EQ(KLStreamBufStop(2, 1), 0u);
  ASSERT_GE(recorded.size(), 12000u);
  const HeardTone tone = Measure(Decode(kMulaw, recorded), 1100);
  EXPECT_NEAR(tone.hz, 1100, 5);
  EXPECT_NEAR(tone.dbm0, kToneDbm0, 1.5);
  EXPECT_GE(tone.ms, 1200u);
}

}  // namespace
}  // namespace kltest
