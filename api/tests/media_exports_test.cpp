// The media exports' request blocks and argument failures, against a
// scripted device: one PCI board of four channels (board-level channel 5,
// alias 129).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kldsp/kldsp.h"
#include "kldspdll/klmedia.h"
#include "kldspdll/klstatus.h"
#include "startup_fixture.h"
#include "text_log.h"

namespace kltest {
namespace {

// Calls the play, record, index, tone and stream exports and compares the bytes each one hands to
// a fake driver with the expected request layout. The helpers here pull fields out of captured
// input by offset or by copying it into a request struct. MediaExports starts the library on one
// board and answers requests with success, a failure or prepared record data. A test usually calls
// forget(), makes one call and then examines last(), so start-up and earlier cases don't count.
// Names resolve through the KLVOX environment variable, which belongs to the whole process and is
// cleared around each test.
uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  // An offset whose four bytes don't all fit reads as 0, so an expected 0 means something only
  // together with a size check. The copy also allows unaligned offsets such as 558.
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Reads up to the first zero unit or the end of the input, so an offset past the end gives an
// empty string.
std::u16string wideAt(const std::vector<uint8_t>& b, size_t at) {
  std::u16string s;
  for (; at + 2 <= b.size(); at += 2) {
    const char16_t c = u16At(b, at);
    if (!c) break;
    s.push_back(c);
  }
  return s;
}

// A packed field, read by value (a reference to it may be misaligned).
template <typename T>
T byValue(T v) {
  return v;
}

// Turns each char into one UTF-16 unit, which matches the library's conversion for ASCII paths
// only.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Copies the fixed head of a request into its struct and leaves out data that follows it. A
// request shorter than the struct leaves the remaining fields zero, so a size check belongs beside
// it.
template <typename Block>
Block blockOf(const std::vector<uint8_t>& input) {
  Block b{};
  std::memcpy(&b, input.data(), std::min(sizeof b, input.size()));
  return b;
}

class MediaExports : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    // A value inherited from the environment would change where bare file names resolve.
    unsetenv("KLVOX");
    std::filesystem::create_directories(dir_ / "voice");
    // The service and its device have to be in place before start(), which is when the library
    // looks for them and asks for the board information.
    runService("ZRPCI");
    auto handler = [this](const DeviceRequest& r) -> DeviceReply {
      if (r.code == IOCTL_KLDSP_L_GET_BOARDINFO) {
        std::vector<uint8_t> out(34);
        // The word at offset 10 is the board's channel count. With 4, channels 1 to 4 are the
        // voice channels and 5 is the board-level one.
        putU16(out, 10, 4);
        return {0, out, false};
      }
      // The handler and the tests share failing_ and recorded_, so both sides take this lock. The
      // board information is answered before it and is never affected by failing_.
      std::lock_guard guard(replyLock_);
      // Tested before the recorded data, so a failing stream input reports busy and not an empty
      // queue.
      if (failing_) return {KL_RET_BUSY, {}, false};
      if (r.code == IOCTL_KLDSP_L_REC_BUF || r.code == IOCTL_KLDSP_L_STREAM_IN) {
        // With no data prepared, these two requests report an empty queue, which is what makes
        // KLStreamBufIn try again. The other input request, IOCTL_KLDSP_L_READ_STREAM_BUF, falls
        // through to a success without data.
        if (recorded_.empty()) return {KL_XRET_QEMPTY, {}, false};
        return {0, recorded_, false};
      }
      return {0, {}, false};
    };
    devices_.push_back(std::make_unique<FakeDevice>("ZRPCI0", handler));
    // A borrowed pointer; devices_ owns the device.
    device_ = devices_.back().get();
    ASSERT_TRUE(start());
    // Start-up has already sent requests by now. Counting from here keeps them out of sent().
    before_ = device_->requests().size();
  }
  void TearDown() override {
    unsetenv("KLVOX");
    StartupTest::TearDown();
  }

  // The requests sent since SetUp or the last forget(), and the last of them.
  std::vector<DeviceRequest> sent() const {
    auto all = device_->requests();
    // Relies on the device's request list only growing, so that before_ stays a valid start.
    return std::vector<DeviceRequest>(all.begin() + long(before_), all.end());
  }
  DeviceRequest last() const {
    auto s = sent();
    // When nothing was sent a default request comes back, so the comparisons in the test fail
    // instead of reading an empty vector.
    return s.empty() ? DeviceRequest{} : s.back();
  }
  void forget() { before_ = device_->requests().size(); }

  // The stream is a temporary that closes at the end of the statement, so the file is complete on
  // disk before an export looks for it.
  void makeFile(const std::string& relative) { std::ofstream(dir_ / relative) << "audio"; }
  std::string pathOf(const std::string& relative) const { return (dir_ / relative).string(); }

  // The bytes stay in place for every later record or stream input until they are replaced; an
  // empty vector brings back the empty-queue reply.
  void recordReply(std::vector<uint8_t> bytes) {
    std::lock_guard guard(replyLock_);
    recorded_ = std::move(bytes);
  }

  static KL_IO_CONTROL io() {
    KL_IO_CONTROL io{};
    // Not a whole number of seconds, so the 2 expected in the requests shows that the conversion
    // does not cut the fraction off.
    io.MaxTime = 1500;  // 2 s in the termination block
    io.FileType = KL_FMT_MULAW;
    io.Reserved0 = 250;  // the pre-trigger of the records
    return io;
  }

  FakeDevice* device_ = nullptr;
  size_t before_ = 0;
  std::mutex replyLock_;
  std::vector<uint8_t> recorded_;
  bool failing_ = false;  // every request after start-up fails
};

// The file requests: the resolved UTF-16 name, the converted termination
// block, the coding format, the pre-trigger of the records, on the
// channel's overlapped handle.
TEST_F(MediaExports, FileRequestsCarryTheResolvedNameAndTheCallersControl) {
  setenv("KLVOX", pathOf("voice").c_str(), 1);
  makeFile("voice/hello.vox");
  KL_IO_CONTROL control = io();
  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t code;
    std::string path;
  };
  // Only hello.vox exists. The record rows still expect a path under KLVOX, since a record names a
  // file that is yet to be made. The export's name in the first field also decides the expected
  // handle below, so it must be spelled exactly.
  const Case cases[] = {
      {"KLPlayFileA", [&] { return KLPlayFileA(2, "hello.vox", &control); }, IOCTL_KLDSP_L_PLAY_DISK,
       "voice/hello.vox"},
      {"KLPlayFileW", [&] { return KLPlayFileW(2, u"hello.vox", &control); }, IOCTL_KLDSP_L_PLAY_DISK,
       "voice/hello.vox"},
      {"KLPlayFileExA", [&] { return KLPlayFileExA(2, "hello.vox", &control, nullptr); }, IOCTL_KLDSP_L_PLAY_DISK,
       "voice/hello.vox"},
      {"KLRecFileA", [&] { return KLRecFileA(2, "rec.vox", &control); }, IOCTL_KLDSP_L_REC_DISK, "voice/rec.vox"},
      {"KLRecFileExW", [&] { return KLRecFileExW(2, u"rec.vox", &control, nullptr); }, IOCTL_KLDSP_L_REC_DISK,
       "voice/rec.vox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    ASSERT_EQ(c.call(), 0u);
    const DeviceRequest r = last();
    EXPECT_EQ(r.code, c.code);
    // The channel word is at 0, the name at 2 with room for 256 UTF-16 units, the termination
    // block at 514 and the format in the last word at 614. The pre-trigger lies 44 bytes into the
    // termination block, at 558.
    ASSERT_EQ(r.input.size(), 616u);
    const auto request = blockOf<KLDSP_FILE_REQUEST>(r.input);
    // Exports count channels from 1 and requests from 0, so channel 2 goes out as 1.
    EXPECT_EQ(byValue(request.channel), 1);
    EXPECT_EQ(wideAt(r.input, 2), wide(pathOf(c.path)));
    EXPECT_EQ(byValue(request.term.MaxTime), 2);
    EXPECT_EQ(u16At(r.input, 614), KL_FMT_MULAW);
    // The same control, with 250 in it, serves every row; a play must send 0 in its place.
    EXPECT_EQ(u32At(r.input, 558), c.code == IOCTL_KLDSP_L_REC_DISK ? 250u : 0u);
    EXPECT_EQ(r.overlappedHandle, std::string(c.what).find("Ex") == std::string::npos)
        << "the plain forms use the channel's overlapped record, a null one the synchronous handle";
  }
  // Without a control record: a zero termination block and format.
  forget();
  ASSERT_EQ(KLRecFileW(3, u"plain.vox", nullptr), 0u);
  const auto request = blockOf<KLDSP_FILE_REQUEST>(last().input);
  EXPECT_EQ(byValue(request.channel), 2);
  EXPECT_EQ(byValue(request.vformat), 0);
  EXPECT_EQ(byValue(request.term.MaxTime), 0);
  EXPECT_EQ(byValue(request.term.PreTrigger), 0u);
}

TEST_F(MediaExports, AliasOfTheBoardLevelChannel) {
  // KLVOX is unset here, so the bare name has to be found in the test's own directory and not in
  // its voice folder.
  makeFile("hello.vox");
  ASSERT_EQ(KLPlayFileA(129, "hello.vox", nullptr), 0u);
  EXPECT_EQ(u16At(last().input, 0), 4) << "the board-level channel's word is the board's channel count";
  EXPECT_EQ(KLPlayFileExA(129, "hello.vox", nullptr, nullptr), KL_RET_INVALID_CHANNEL)
      << "only the plain form takes the alias";
  ASSERT_EQ(KLStreamBufStop(129, 0), 0u);
  EXPECT_EQ(u16At(last().input, 0), 4);
  // One board gives one alias, so the next number after 129 is already invalid.
  EXPECT_EQ(KLStreamBufStop(130, 0), KL_RET_INVALID_CHANNEL);
}

// Each request is dumped under its export's title (cut to 19 characters); a
// file, index or caller-handle request the driver refuses leaves an ERROR
// line of its export.
TEST_F(MediaExports, RequestsAreLoggedUnderTheirTitles) {
  const std::string logPath = pathOf("ZRDLL.log");
  kldsp::setLogFileName(logPath);
  // Only the third switch is on; both the INFO dumps and the ERROR lines are expected with it.
  kldsp::setLogSwitches({false, false, true});
  {
    std::lock_guard guard(replyLock_);
    failing_ = true;
  }
  makeFile("hello.vox");
  HANDLE file =
      CreateFileA(pathOf("hello.vox").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  uint8_t bytes[8] = {};
  uint32_t length = sizeof bytes;
  KL_IO_CONTROL control = io();
  control.buffer = bytes;
  control.Length = sizeof bytes;
  KL_FINDEX_TABLE pieces[] = {{0, 4, 0}, {KL_INDEX_LIST_END, 0, 0}};
  // Narrow and UTF-16 names go into the same table type. The A or W export decides how the pointer
  // is read, so a list must go to the export that matches its strings.
  KL_INDEX_TABLE ansi[] = {{"hello.vox", 0, 4}, {nullptr, KL_INDEX_LIST_END, 0}};
  KL_INDEX_TABLE utf16[] = {{u"hello.vox", 0, 4}, {nullptr, KL_INDEX_LIST_END, 0}};
  struct Case {
    std::function<uint32_t()> call;
    const char* dumpTitle;
    const char* errorTitle;  // null: no line of its own
    const char* errorText;
  };
  const char* const kWide = "CallDriverExWide() Failed..";
  const char* const kPlain = "CallDriverEx() Failed..";
  // The expected titles are not always the name that was called: KLPlayFileA dumps as KLPlayFileEx
  // and reports its error as KLPlayFileExW(). Every call here has valid arguments, so each one
  // reaches the driver and fails only on its busy reply.
  const Case cases[] = {
      {[&] { return KLPlayFileA(2, "hello.vox", nullptr); }, "KLPlayFileEx", "KLPlayFileExW() ", kWide},
      {[&] { return KLRecFileW(2, u"rec.vox", nullptr); }, "KLRecFileEx", "KLRecFileExW() ", kWide},
      {[&] { return KLPlayIndexA(2, "hello.vox", pieces, nullptr); }, "KLPlayIndexEx", "KLPlayIndexW() ", kWide},
      {[&] { return KLPlayIndexFilesA(2, ansi, nullptr); }, "KLPlayIndexFilesEx", "KLPlayIndexFilesExA() ", kWide},
      {[&] { return KLPlayIndexFilesW(2, utf16, nullptr); }, "KLPlayIndexFilesEx", "KLPlayIndexFilesExW() ", kWide},
      {[&] { return KLPlayIndexHandle(2, pieces, nullptr); }, "KLPlayIndexHandle", "KLPlayIndexHandle() ", kPlain},
      {[&] { return KLPlayF(2, file, nullptr); }, "KLPlayF", "KLPlayF() ", kPlain},
      {[&] { return KLPlayFEx(2, file, nullptr, nullptr); }, "KLPlayF", "KLPlayFEx() ", kPlain},
      {[&] { return KLPlayBuffer(2, &control); }, "KLPlayBuffer", nullptr, nullptr},
      {[&] { return KLRecBufferEx(2, &control, nullptr); }, "KLRecBuffer", nullptr, nullptr},
      {[&] { return KLPlayUsrTone(2, &control); }, "KLPlayUsrTone", nullptr, nullptr},
      {[&] { return KLStreamBufStart(2, 1, 0); }, "KLStreamBufStart", nullptr, nullptr},
      {[&] { return KLStreamBufStartEx(2, 1, 0, nullptr); }, "KLStreamBufStartEx", nullptr, nullptr},
      {[&] { return KLStreamBufStop(2, 0); }, "KLStreamBufStop", nullptr, nullptr},
      {[&] { return KLStreamBufInEx(2, 0, bytes, &length, nullptr); }, "KLStreamBufInEx", nullptr, nullptr},
      {[&] { return KLStreamBufOut(2, 0, bytes, 4); }, "KLStreamBufOut", nullptr, nullptr},
      {[&] { return KLStreamBufOutEx(2, 0, bytes, 4, nullptr); }, "KLStreamBufOutEx", nullptr, nullptr},
      {[&] { return KLRecStreamBuffer(2, nullptr); }, "KLRecStreamBufferEx", nullptr, nullptr},
      {[&] { return KLPlayStreamBuffer(2, nullptr); }, "KLPlayStreamBufferEx", nullptr, nullptr},
      {[&] { return KLReadStreamBuffer(2, 0, bytes, &length); }, "KLReadStreamBufferEx", nullptr, nullptr},
      {[&] { return KLWriteStreamBuffer(2, 0, bytes, 4); }, "KLWriteStreamBufferEx", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dumpTitle);
    // Several rows share a title, such as the two KLPlayF ones. Removing the log first keeps a
    // line from an earlier row from satisfying this one.
    std::filesystem::remove(logPath);
    SetLastError(0);
    EXPECT_EQ(c.call(), KL_RET_BUSY);
    EXPECT_EQ(GetLastError(), KL_RET_BUSY);
    std::ifstream in(logPath);
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    char line[96];
    // The format pads a title to 15 characters and cuts it at 19. KLPlayBuffer gets three spaces,
    // KLRecStreamBufferEx just fits, and KLPlayStreamBufferEx, with 20 characters, loses its final
    // x.
    std::snprintf(line, sizeof line, "INFO   -%-15.19s\tInputParameters", c.dumpTitle);
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    if (c.errorTitle) {
      // Here the title is padded to 15 but never cut: "KLPlayF() " gains five spaces, while
      // "KLPlayIndexFilesExA() " stays whole.
      std::snprintf(line, sizeof line, "ERROR  -%-15s%s", c.errorTitle, c.errorText);
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
  }
  CloseHandle(file);
}

// Each failure is returned at once, stored as the last error, and sends nothing.
TEST_F(MediaExports, ArgumentFailuresAreStoredAndSendNothing) {
  makeFile("voice/piece.vox");
  setenv("KLVOX", pathOf("voice").c_str(), 1);
  // One more than the 255 characters that fit a 256-unit name field with its terminating zero.
  const std::string name256(256, 'a');
  // Within the limit as a name. It fails only once the KLVOX directory in front takes the path
  // past 255 characters, and since a record's file need not exist, the length is the only cause of
  // the refusal.
  const std::string name200(200, 'a');
  uint8_t bytes[16] = {};
  KL_IO_CONTROL none{};
  KL_IO_CONTROL noBuffer{};
  noBuffer.Length = 16;
  KL_IO_CONTROL empty{};
  empty.buffer = bytes;
  KL_IO_CONTROL huge{};
  huge.buffer = bytes;
  // Adding the 104-byte header gives 2^32 + 8, which a 32-bit sum would wrap to 8. The buffer
  // really holds 16 bytes, so the refusal has to come before any copying.
  huge.Length = 0xFFFFFFA0u;  // with its header past 32 bits
  // The terminator sits in entry 4097, one past the longest list allowed. A scan that went one
  // entry too far would find it and accept the list, which the expected status would then expose.
  KL_FINDEX_TABLE unterminated[KL_INDEX_LIST_MAX + 1] = {};
  unterminated[KL_INDEX_LIST_MAX].PhraseOffset = KL_INDEX_LIST_END;
  KL_FINDEX_TABLE pieces[] = {{0, 100, 0}, {KL_INDEX_LIST_END, 0, 0}};
  KL_INDEX_TABLE tooLong[] = {{name256.c_str(), 0, 10}, {nullptr, KL_INDEX_LIST_END, 0}};
  // The first name resolves and the second does not: one bad entry refuses the whole list.
  KL_INDEX_TABLE absent[] = {{u"piece.vox", 0, 10}, {u"absent.vox", 0, 10}, {nullptr, KL_INDEX_LIST_END, 0}};
  // The end of a list is marked by KL_INDEX_LIST_END and not by the null name, so this first entry
  // counts as a real one that lacks its name.
  KL_INDEX_TABLE unnamed[] = {{nullptr, 0, 10}, {nullptr, KL_INDEX_LIST_END, 0}};
  uint32_t length = sizeof bytes;
  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t status;
  };
  // The channel 6 row also passes a control of no bytes, yet expects the channel error, so the
  // channel is checked first; 6 is one past the board-level channel. INVALID_HANDLE_VALUE has all
  // bits set in a 64-bit handle and cannot fit the request's 32-bit field. The stream output of
  // 0xFFFFFFF8 bytes plus its 16-byte header makes 2^32 + 8, again too large for a 32-bit length.
  const Case cases[] = {
      {"no name", [&] { return KLPlayFileA(2, nullptr, nullptr); }, KL_RET_INVALID_PARAM},
      {"a name of 256 characters", [&] { return KLPlayFileA(2, name256.c_str(), nullptr); }, KL_RET_INVALID_PARAM},
      {"a wide name of 256 characters", [&] { return KLRecFileW(2, wide(name256).c_str(), nullptr); },
       KL_RET_INVALID_PARAM},
      {"a file found nowhere", [&] { return KLPlayFileW(2, u"absent.vox", nullptr); }, KL_RET_INVALID_FILENAME},
      {"a record path over 255 characters", [&] { return KLRecFileA(2, name200.c_str(), nullptr); },
       KL_RET_INVALID_FILENAME},
      {"channel 0", [&] { return KLRecFileA(0, "x.vox", nullptr); }, KL_RET_INVALID_CHANNEL},
      {"channel 6", [&] { return KLPlayBufferEx(6, &empty, nullptr); }, KL_RET_INVALID_CHANNEL},
      {"a play buffer without control", [&] { return KLPlayBufferEx(2, nullptr, nullptr); }, KL_RET_INVALID_PARAM},
      {"a play buffer without buffer", [&] { return KLPlayBuffer(2, &noBuffer); }, KL_RET_INVALID_PARAM},
      {"a play buffer of no bytes", [&] { return KLPlayBuffer(2, &empty); }, KL_RET_INVALID_PARAM},
      {"a play buffer too long for a request", [&] { return KLPlayBuffer(2, &huge); }, KL_RET_INVALID_PARAM},
      {"a record buffer of no bytes", [&] { return KLRecBuffer(2, &empty); }, KL_RET_INVALID_PARAM},
      {"a tone without control", [&] { return KLPlayUsrTone(2, &none); }, KL_RET_INVALID_PARAM},
      {"a tone too long for a request", [&] { return KLPlayUsrToneEx(2, &huge, nullptr); }, KL_RET_INVALID_PARAM},
      {"no tone record", [&] { return KLSetUsrGen(nullptr, 1, 2, 3, 4, 5); }, KL_RET_INVALID_PARAM},
      {"a zero file handle", [&] { return KLPlayF(2, nullptr, nullptr); }, KL_RET_INVALID_CHANNEL},
      {"a file handle beyond 32 bits", [&] { return KLPlayFEx(2, INVALID_HANDLE_VALUE, nullptr, nullptr); },
       KL_RET_INVALID_CHANNEL},
      {"no index list", [&] { return KLPlayIndexA(2, "piece.vox", nullptr, nullptr); }, KL_RET_INVALID_PARAM},
      {"an index list without its end in 4096 entries", [&] { return KLPlayIndexHandle(2, unterminated, nullptr); },
       KL_RET_INVALID_PARAM},
      {"an index play of a file found nowhere", [&] { return KLPlayIndexW(2, u"absent.vox", pieces, nullptr); },
       KL_RET_INVALID_FILENAME},
      {"an index-files name of 256 characters", [&] { return KLPlayIndexFilesA(2, tooLong, nullptr); },
       KL_RET_INVALID_FILENAME},
      {"an index-files name found nowhere", [&] { return KLPlayIndexFilesW(2, absent, nullptr); },
       KL_RET_INVALID_FILENAME},
      {"an index-files entry without a name", [&] { return KLPlayIndexFilesExA(2, unnamed, nullptr, nullptr); },
       KL_RET_INVALID_FILENAME},
      {"no index-files list", [&] { return KLPlayIndexFilesExW(2, nullptr, nullptr, nullptr); }, KL_RET_INVALID_PARAM},
      {"stream input without buffer", [&] { return KLStreamBufIn(2, 0, nullptr, &length); }, KL_RET_INVALID_PARAM},
      {"stream input without length", [&] { return KLReadStreamBuffer(2, 0, bytes, nullptr); }, KL_RET_INVALID_PARAM},
      {"stream output of no bytes", [&] { return KLStreamBufOut(2, 0, bytes, 0); }, KL_RET_INVALID_PARAM},
      {"stream output without data", [&] { return KLWriteStreamBuffer(2, 0, nullptr, 4); }, KL_RET_INVALID_PARAM},
      {"stream output too long for a request", [&] { return KLStreamBufOutEx(2, 0, bytes, 0xFFFFFFF8u, nullptr); },
       KL_RET_INVALID_PARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each row, so the value read afterwards was stored by this call and not by the
    // one before.
    SetLastError(0);
    EXPECT_EQ(c.call(), c.status);
    EXPECT_EQ(GetLastError(), c.status);
  }
  // There is no forget() in this test, so this one check covers all the rows together.
  EXPECT_TRUE(sent().empty()) << sent().size() << " requests sent";
}

TEST_F(MediaExports, PlayBufferSendsEveryByteAndItsLimit) {
  std::vector<uint8_t> data(8000);
  // Neighbouring bytes differ, so data copied one byte off cannot compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  // Pairs of the caller's MaxBytes and the length expected in the request. 0 means no limit and
  // gives the full 8000, 9000 is cut to the 8000 bytes there are, and 3000 is passed on as it is.
  const std::pair<uint32_t, uint32_t> limits[] = {{3000, 3000}, {0, 8000}, {9000, 8000}, {8000, 8000}};
  for (const auto& [maxBytes, bufLen] : limits) {
    SCOPED_TRACE(maxBytes);
    KL_IO_CONTROL control = io();
    control.buffer = data.data();
    control.Length = uint32_t(data.size());
    control.MaxBytes = maxBytes;
    forget();
    ASSERT_EQ(KLPlayBuffer(2, &control), 0u);
    const DeviceRequest r = last();
    EXPECT_EQ(r.code, IOCTL_KLDSP_L_PLAY_BUF);
    // The 104-byte header and all 8000 data bytes, even when the limit is 3000: the limit shortens
    // what is played, not what is sent.
    ASSERT_EQ(r.input.size(), 8104u);
    EXPECT_EQ(u16At(r.input, 0), 1);
    EXPECT_EQ(u16At(r.input, 98), KL_FMT_MULAW);
    EXPECT_EQ(u32At(r.input, 100), bufLen);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), r.input.begin() + 104));
    EXPECT_EQ(byValue(blockOf<KLDSP_BUFFER_REQUEST>(r.input).term.MaxTime), 2);
    EXPECT_TRUE(r.overlappedHandle);
    EXPECT_EQ(control.MaxBytes, maxBytes) << "a play leaves the caller's limit alone";
  }
}

// A record's limit never passes the caller's buffer; the data comes back
// into that buffer, and a record that completes at once leaves its length.
TEST_F(MediaExports, RecordBufferReturnsIntoTheCallersBuffer) {
  // Pairs of MaxBytes before the call and after it. The cut value is written back into the
  // caller's control, so 0 and 9000 both come back as 4000, the size of the buffer.
  const std::pair<uint32_t, uint32_t> limits[] = {{0, 4000}, {9000, 4000}, {1000, 1000}};
  std::vector<uint8_t> reply(300);
  for (size_t i = 0; i < reply.size(); ++i) reply[i] = uint8_t(i + 1);
  recordReply(reply);
  for (const auto& [maxBytes, expected] : limits) {
    SCOPED_TRACE(maxBytes);
    // The fill value shows later which bytes the record did not touch.
    std::vector<uint8_t> buffer(4000, 0xEE);
    KL_IO_CONTROL control = io();
    control.buffer = buffer.data();
    control.Length = uint32_t(buffer.size());
    control.MaxBytes = maxBytes;
    forget();
    ASSERT_EQ(KLRecBuffer(2, &control), 0u);
    EXPECT_EQ(control.MaxBytes, expected);
    const DeviceRequest r = last();
    EXPECT_EQ(r.code, IOCTL_KLDSP_L_REC_BUF);
    ASSERT_EQ(r.input.size(), 104u) << "no data goes out";
    EXPECT_EQ(r.outputCapacity, 4000u);
    // Unlike a play, a record puts the whole buffer size here even when the limit is 1000. The
    // limit travels in the termination block, split into two 16-bit halves.
    EXPECT_EQ(u32At(r.input, 100), 4000u);
    const auto request = blockOf<KLDSP_BUFFER_REQUEST>(r.input);
    EXPECT_EQ((uint32_t(request.term.MaxBytesHigh) << 16) | uint32_t(request.term.MaxBytesLow), expected);
    EXPECT_EQ(byValue(request.vformat), KL_FMT_MULAW);
    // Length goes in as the buffer's size and comes back as the bytes received, so a caller that
    // reuses the control has to set it again. The loop builds a new one each time.
    EXPECT_EQ(control.Length, 300u);
    EXPECT_TRUE(std::equal(reply.begin(), reply.end(), buffer.begin()));
    // Byte 300 is the first after the reply and must still hold the fill value.
    EXPECT_EQ(buffer[300], 0xEE);
  }
}

TEST_F(MediaExports, GeneratedTonesGoOutAsTheirRecords) {
  KL_USR_GEN tones[2];
  ASSERT_EQ(KLSetUsrGen(&tones[0], 1000, uint16_t(-10), 0, 0, 600), 0u);
  ASSERT_EQ(KLSetUsrGen(&tones[1], 350, uint16_t(-13), 440, uint16_t(-13), 200), 0u);
  // Each record is its five arguments as 16-bit words in call order, with no padding between
  // records. Negative levels go out in two's complement, so -10 is 65526.
  const uint16_t expected[] = {1000, uint16_t(-10), 0, 0, 600, 350, uint16_t(-13), 440, uint16_t(-13), 200};
  KL_IO_CONTROL control = io();
  control.buffer = tones;
  control.Length = sizeof tones;
  ASSERT_EQ(KLPlayUsrTone(2, &control), 0u);
  const DeviceRequest r = last();
  EXPECT_EQ(r.code, IOCTL_KLDSP_L_PLAY_GTONE);
  // The 104-byte header plus two records of 10 bytes each; the length at offset 100 counts only
  // the 20 bytes of records.
  ASSERT_EQ(r.input.size(), 124u);
  EXPECT_EQ(u32At(r.input, 100), 20u);
  EXPECT_EQ(u16At(r.input, 98), 0) << "a tone carries no coding format";
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(u16At(r.input, 104 + 2 * i), expected[i]) << i;
}

TEST_F(MediaExports, PlayFCarriesTheCallersHandle) {
  makeFile("own.vox");
  HANDLE file =
      CreateFileA(pathOf("own.vox").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  KL_IO_CONTROL control = io();
  for (bool ex : {false, true}) {
    SCOPED_TRACE(ex);
    forget();
    // Both forms get the same open handle in turn. The caller keeps ownership and closes it after
    // the loop, so neither call may close it.
    ASSERT_EQ(ex ? KLPlayFEx(3, file, &control, nullptr) : KLPlayF(3, file, &control), 0u);
    const DeviceRequest r = last();
    EXPECT_EQ(r.code, IOCTL_KLDSP_L_PLAYF);
    ASSERT_GE(r.input.size(), 108u);
    const auto request = blockOf<KLDSP_PLAYF_REQUEST>(r.input);
    EXPECT_EQ(byValue(request.channel), 2);
    // Only the low 32 bits fit the field; a handle that needs more is refused before a request is
    // made.
    EXPECT_EQ(byValue(request.fileHandle), uint32_t(reinterpret_cast<uintptr_t>(file)));
    EXPECT_EQ(byValue(request.vformat), KL_FMT_MULAW);
    EXPECT_EQ(byValue(request.term.MaxTime), 2);
    EXPECT_EQ(r.overlappedHandle, !ex);
  }
  CloseHandle(file);
}

// Index lists go out up to and with their terminator, which may be the
// 4096th entry.
TEST_F(MediaExports, IndexListsEndAtTheirTerminator) {
  makeFile("pieces.vox");
  std::vector<KL_FINDEX_TABLE> list(KL_INDEX_LIST_MAX);
  // Offsets and handles differ from entry to entry, so an entry sent from the wrong place shows up
  // in the checks.
  for (uint32_t i = 0; i < list.size(); ++i) list[i] = {i * 100, 100, 0x40 + i};
  for (uint32_t count : {3u, uint32_t(KL_INDEX_LIST_MAX)}) {
    SCOPED_TRACE(count);
    std::vector<KL_FINDEX_TABLE> entries(list.begin(), list.begin() + count);
    // Only the offset of the last entry changes; the length and handle beside it play no part in
    // ending the list.
    entries.back().PhraseOffset = KL_INDEX_LIST_END;
    KL_IO_CONTROL control = io();
    forget();
    ASSERT_EQ(KLPlayIndexA(2, "pieces.vox", entries.data(), &control), 0u);
    DeviceRequest r = last();
    EXPECT_EQ(r.code, IOCTL_KLDSP_L_PLAY_INDEX);
    // Entries of 12 bytes follow a 620-byte head, terminator included: 656 bytes for 3 entries and
    // 49772 for 4096.
    ASSERT_EQ(r.input.size(), 620u + 12 * count);
    EXPECT_EQ(u16At(r.input, 6), KL_FMT_MULAW);
    EXPECT_EQ(wideAt(r.input, 12), wide(pathOf("pieces.vox")));
    EXPECT_EQ(byValue(blockOf<KLDSP_INDEX_REQUEST>(r.input).term.MaxTime), 2);
    EXPECT_EQ(u32At(r.input, 620 + 12), 100u);
    // The caller's second entry holds 0x41 in this field. It is cleared for a play by name and
    // kept for the play by handle below.
    EXPECT_EQ(u32At(r.input, 620 + 12 + 8), 0u) << "a play of one file carries no handles";
    EXPECT_EQ(u32At(r.input, 620 + 12 * (count - 1)), KL_INDEX_LIST_END);

    forget();
    ASSERT_EQ(KLPlayIndexHandle(2, entries.data(), &control), 0u);
    r = last();
    EXPECT_EQ(r.code, IOCTL_KLDSP_L_PLAY_INDEXHANDLE);
    ASSERT_GE(r.input.size(), 620u + 12 * count);
    // A handle value has meaning only within its own process, so the request names the process
    // along with the handles.
    EXPECT_EQ(u32At(r.input, 8), GetCurrentProcessId());
    EXPECT_EQ(u16At(r.input, 12), 0) << "no name";
    EXPECT_EQ(u32At(r.input, 620 + 12 + 8), 0x41u);
    EXPECT_EQ(u32At(r.input, 620 + 12 * (count - 1)), KL_INDEX_LIST_END);
  }
}

TEST_F(MediaExports, IndexFilesEntriesCarryTheirResolvedNames) {
  // Only a.vox lies in the KLVOX directory. b.vox is found outside it, so the two entries take
  // different search paths within one list.
  setenv("KLVOX", pathOf("voice").c_str(), 1);
  makeFile("voice/a.vox");
  makeFile("b.vox");
  KL_INDEX_TABLE ansi[] = {{"a.vox", 10, 20}, {"b.vox", 30, 40}, {nullptr, KL_INDEX_LIST_END, 0}};
  KL_INDEX_TABLE utf16[] = {{u"a.vox", 10, 20}, {u"b.vox", 30, 40}, {nullptr, KL_INDEX_LIST_END, 0}};
  KL_IO_CONTROL control = io();
  for (bool isWide : {false, true}) {
    SCOPED_TRACE(isWide);
    forget();
    ASSERT_EQ(isWide ? KLPlayIndexFilesW(2, utf16, &control) : KLPlayIndexFilesA(2, ansi, &control), 0u);
    const DeviceRequest r = last();
    EXPECT_EQ(r.code, IOCTL_KLDSP_L_PLAY_FILEINDEX);
    // An entry is 520 bytes: 512 for the name, then offset and length of 4 each. The three entries
    // include the terminator, giving 1660 bytes for the wide form and 2180 for the narrow one,
    // which is one entry longer. The entries start at 100 in both.
    EXPECT_EQ(r.input.size(), isWide ? 100u + 520 * 3 : 620u + 520 * 3);
    EXPECT_EQ(u16At(r.input, 2), KL_FMT_MULAW);
    EXPECT_EQ(byValue(blockOf<KLDSP_FILEINDEX_REQUEST>(r.input).term.MaxTime), 2);
    EXPECT_EQ(wideAt(r.input, 100), wide(pathOf("voice/a.vox")));
    EXPECT_EQ(u32At(r.input, 100 + 512), 10u);
    EXPECT_EQ(u32At(r.input, 100 + 516), 20u);
    // The second entry begins at 100 + 520 and the terminator at 1140.
    EXPECT_EQ(wideAt(r.input, 620), wide(pathOf("b.vox")));
    EXPECT_EQ(u32At(r.input, 620 + 512), 30u);
    EXPECT_EQ(u16At(r.input, 1140), 0) << "the terminator has no name";
    EXPECT_EQ(u32At(r.input, 1140 + 512), KL_INDEX_LIST_END);
    EXPECT_TRUE(r.overlappedHandle);
  }
}

// The 16-byte stream block of each stream request, and its handle.
TEST_F(MediaExports, StreamBlocks) {
  uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  uint8_t buffer[64];
  uint32_t length = sizeof buffer;
  KL_IO_CONTROL control = io();
  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t code;
    size_t size;
    // A row lists only the offsets it cares about; fields left out are not compared.
    std::vector<std::pair<size_t, uint32_t>> words;  // (offset, value) of 16-bit fields
    std::vector<std::pair<size_t, uint32_t>> longs;  // and of 32-bit fields
    bool overlapped;
  };
  // For start and out, the field at 4 is 1 in the plain form and 0 in the Ex form. For stop it
  // tells whether the second argument was nonzero, so 5 goes out as 1. Output data follows the
  // 16-byte block, hence 26 bytes for 10 of data, and its first four bytes 1, 2, 3, 4 read as
  // 0x04030201. The record and play rows send the 104-byte block with the termination data, where
  // again only the record carries the pre-trigger.
  const Case cases[] = {
      {"start",
       [&] { return KLStreamBufStart(2, 0x0301, KL_FMT_MULAW); },
       IOCTL_KLDSP_L_STREAM_START,
       16,
       {{0, 1}, {2, 0x0301}, {4, 1}, {6, KL_FMT_MULAW}},
       {},
       false},
      {"start ex",
       [&] { return KLStreamBufStartEx(2, 0x0002, KL_FMT_ALAW, nullptr); },
       IOCTL_KLDSP_L_STREAM_START,
       16,
       {{2, 2}, {4, 0}, {6, KL_FMT_ALAW}},
       {},
       false},
      {"stop at the end", [&] { return KLStreamBufStop(2, 5); }, IOCTL_KLDSP_L_STREAM_STOP, 16, {{4, 1}}, {}, false},
      {"stop now", [&] { return KLStreamBufStop(2, 0); }, IOCTL_KLDSP_L_STREAM_STOP, 16, {{4, 0}}, {}, false},
      {"out",
       [&] { return KLStreamBufOut(2, 0x1234, data, sizeof data); },
       IOCTL_KLDSP_L_STREAM_OUT,
       26,
       {},
       {{0, 1}, {4, 1}, {8, 0x1234}, {12, 10}, {16, 0x04030201}},
       false},
      {"out ex",
       [&] { return KLStreamBufOutEx(2, 9, data, 4, nullptr); },
       IOCTL_KLDSP_L_STREAM_OUT,
       20,
       {},
       {{4, 0}, {8, 9}, {12, 4}},
       false},
      {"write",
       [&] { return KLWriteStreamBuffer(2, 7, data, sizeof data); },
       IOCTL_KLDSP_L_WRITE_STREAM_BUF,
       26,
       {},
       {{0, 1}, {4, 0}, {8, 7}, {12, 10}},
       true},
      {"in ex",
       [&] { return KLStreamBufInEx(2, 99, buffer, &length, nullptr); },
       IOCTL_KLDSP_L_STREAM_IN,
       16,
       {{4, 0}},
       {{8, 99}},
       false},
      {"read",
       [&] { return KLReadStreamBuffer(2, 5, buffer, &length); },
       IOCTL_KLDSP_L_READ_STREAM_BUF,
       16,
       {{4, 0}},
       {{8, 5}},
       true},
      {"record",
       [&] { return KLRecStreamBuffer(2, &control); },
       IOCTL_KLDSP_L_REC_STREAM_BUF,
       104,
       {{0, 1}, {98, KL_FMT_MULAW}},
       {{2 + 44, 250}},
       true},
      {"play",
       [&] { return KLPlayStreamBufferEx(2, &control, nullptr); },
       IOCTL_KLDSP_L_PLAY_STREAM_BUF,
       104,
       {{98, KL_FMT_MULAW}},
       {{2 + 44, 0}},
       false},
  };
  // Without a byte to deliver, the device would report an empty queue and the "in ex" row could
  // not return 0.
  recordReply({0x55});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    EXPECT_EQ(c.call(), 0u);
    const DeviceRequest r = last();
    EXPECT_EQ(r.code, c.code);
    ASSERT_EQ(r.input.size(), c.size);
    for (const auto& [at, value] : c.words) EXPECT_EQ(u16At(r.input, at), value) << "word at " << at;
    for (const auto& [at, value] : c.longs) EXPECT_EQ(u32At(r.input, at), value) << "long at " << at;
    EXPECT_EQ(r.overlappedHandle, c.overlapped);
  }
}

// Stream input is tried every 20 ms until data comes or its time is spent.
TEST_F(MediaExports, StreamInputTriesUntilItsTimeIsSpent) {
  uint8_t buffer[32];
  const struct {
    int32_t timeoutMs;
    size_t tries;
  } cases[] = {{0, 1}, {50, 4}};
  // A time of 0 still makes one try. With 50 ms the tries fall at about 0, 20, 40 and 60 ms, so
  // the last one comes after the time has run out, which makes four.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeoutMs);
    forget();
    uint32_t length = sizeof buffer;
    EXPECT_EQ(KLStreamBufIn(2, c.timeoutMs, buffer, &length), KL_XRET_QEMPTY);
    EXPECT_EQ(sent().size(), c.tries);
    // An input that ends empty leaves the caller's length alone, so it can be passed again as it
    // is.
    EXPECT_EQ(length, sizeof buffer) << "nothing read";
  }
  recordReply({7, 8, 9});
  forget();
  uint32_t length = sizeof buffer;
  ASSERT_EQ(KLStreamBufIn(2, 1000, buffer, &length), 0u);
  // Data is ready at the first try, so the call returns without using its 1000 ms.
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(buffer[2], 9);
  const DeviceRequest r = last();
  EXPECT_EQ(r.code, IOCTL_KLDSP_L_STREAM_IN);
  EXPECT_EQ(u16At(r.input, 4), 1);
  // The driver gets 0 here and not the 1000 ms, because the waiting is done by repeating the
  // request. KLStreamBufInEx sends its own value in this field instead, as the 99 in the stream
  // block cases shows.
  EXPECT_EQ(u32At(r.input, 8), 0u);
  EXPECT_EQ(r.outputCapacity, sizeof buffer);
  EXPECT_FALSE(r.overlappedHandle);
}

}  // namespace
}  // namespace kltest
