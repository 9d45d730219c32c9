// The media exports against the ZRPCI driver on the simulated world: what a
// channel plays its line carries, what it records is what its line carried.
// Channel 1 plays to "trunk1"; channel 2 records from "trunk2".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kldspdll/kldspdll.h"
#include "library_world.h"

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
  HANDLE file = CreateFileA(voiced("own.ul").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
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
  std::vector<uint8_t> buffer(3 * kMulawPerSecond, 0);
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
