// Line, dialling and digit exports against scripted board devices: the
// request block each export sends, the handle it goes on, its log title, its
// argument failures, and the outs it fills from the reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kldsp/kldsp.h"
#include "kldspdll/klline.h"
#include "kldspdll/klstatus.h"
#include "startup_fixture.h"
#include "text_log.h"

namespace kltest {
namespace {

// Put in the last error before a call, to tell an export that stores an error from one that leaves
// it alone.
constexpr uint32_t kLastErrorMark = 0x0BADC0DE;
// -1 as an unsigned result: KLGetLastTerm returns it when its request fails, and
// KLChannelEnableDisable on Windows 98.
constexpr uint32_t kFailedAtOnce = 0xFFFFFFFFu;
// A marker, not an address to read: an Ex export given it uses the channel's own record on the
// overlapped handle, as the plain forms do, while a null record selects the synchronous handle.
OVERLAPPED* const kOwnRecord = reinterpret_cast<OVERLAPPED*>(static_cast<intptr_t>(-1));

// Bytes a request block holds at an offset.
struct Field {
  // Counted from the start of the block, whose first word is the channel's index on its board: 2
  // for channel 3.
  size_t at;
  std::vector<uint8_t> bytes;
};
Field u8(size_t at, uint8_t v) { return {at, {v}}; }
// Low byte first: 0x8001 at offset 4 puts 0x01 at 4 and 0x80 at 5.
Field u16(size_t at, uint16_t v) { return {at, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}}; }
// The terminator belongs to the field: "5551002" at offset 2 fills bytes 2 to 9.
Field text(size_t at, const std::string& s) {
  Field f{at, std::vector<uint8_t>(s.begin(), s.end())};
  f.bytes.push_back(0);
  return f;
}

// Two boards of four channels: trunks 1-4 on board 0, phone-side channels
// 5-8 on board 1; 9 and 10 are the board-level channels (aliases 129, 130).
class LineExportsTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    runService("ZRPCI");
    logPath_ = (dir_ / "ZRDLL.log").string();
    setServiceDword("ZRPCI", "EventLogError", 1);
    setServiceString("ZRPCI", "ErrorLogFileName", logPath_);
    // Both boards share this handler, which looks the reply up when a request arrives, so script()
    // still takes effect after the boards are made.
    auto handler = [this](const DeviceRequest& r) { return reply(r); };
    boards_[0] = &addPciBoard(0, {4, "12&45678", 0}, handler);
    boards_[1] = &addPciBoard(1, {4, "12&45679", 1}, handler);
    ASSERT_TRUE(start());
    kldsp::setLogSwitches({true, false, true});

    // A control record whose conversion is easy to see in a block.
    io_.MaxTime = 2500;
    io_.MaxDigits = 4;
    io_.TermDigit = '#';
    io_.buffer = digits_;
    io_.Length = sizeof digits_;
    // Requests and log text from starting the library must not count towards the first check of a
    // test.
    mark();
  }

  // An unscripted code succeeds at once and echoes its input block, so a test scripts just the
  // codes whose outcome matters to it.
  DeviceReply reply(const DeviceRequest& r) {
    std::lock_guard guard(lock_);
    const auto scripted = replies_.find(r.code);
    if (scripted != replies_.end()) return scripted->second;
    return {0, r.input, false};
  }
  // The reply stays in force for later requests of that code, on either board, until another
  // script() replaces it.
  void script(uint32_t code, DeviceReply reply) {
    std::lock_guard guard(lock_);
    replies_[code] = std::move(reply);
  }

  // Marks the requests and the log so far as seen.
  void mark() {
    // The boards' request lists are not cleared. Their sizes are remembered, and sentSinceMark()
    // starts reading at them.
    for (int b = 0; b < 2; ++b) seen_[b] = boards_[b]->requests().size();
    logSeen_ = readLog().size();
  }
  // Requests since the mark, with the board whose device took each.
  std::vector<std::pair<int, DeviceRequest>> sentSinceMark() const {
    // The result is grouped by board, board 0 first, so it does not show the order of sending
    // between the boards.
    std::vector<std::pair<int, DeviceRequest>> out;
    for (int b = 0; b < 2; ++b) {
      const std::vector<DeviceRequest> all = boards_[b]->requests();
      for (size_t i = seen_[b]; i < all.size(); ++i) out.emplace_back(b, all[i]);
    }
    return out;
  }
  // Reads the whole file afresh each time; a log that does not exist yet reads as an empty string.
  std::string readLog() const {
    std::ifstream in(logPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // substr() throws for a start beyond the end, so the mark is capped at the current size in case
  // the log has become shorter.
  std::string logSinceMark() const { return readLog().substr(std::min(logSeen_, readLog().size())); }

  // The converted io_ as the termination block at `at` holds it.
  static std::vector<Field> convertedTerm(size_t at) {
    // With io_ as SetUp fills it, MaxTime 2500 becomes 3, while MaxDigits 4 and TermDigit '#' go
    // through as they are. In a dial request the block is at 130, so these land on bytes 140, 142
    // and 143. The caller's buffer and its Length have no field here, so a request that carried
    // them would fail the comparison with 0.
    return {u16(at + 10, 3), u8(at + 12, 4), u8(at + 13, '#'), u8(at + 27, 1)};
  }

  FakeDevice* boards_[2] = {};
  size_t seen_[2] = {};
  size_t logSeen_ = 0;
  std::string logPath_;
  // Guards replies_, which the device handler reads and script() changes.
  std::mutex lock_;
  std::map<uint32_t, DeviceReply> replies_;

  KL_IO_CONTROL io_{};
  uint8_t digits_[16] = {};
};

// How a request reaches its device.
enum class Path {
  kNone,           // refused before any request
  kBlock,          // synchronous handle, the block is input and output
  kChannelRecord,  // overlapped handle with the channel's own record, no output
  kSyncEx,         // synchronous handle, no output
};

// One call and the request it must produce. The defaults describe a refusal, so a refused row
// needs only its name, call and status.
struct ExportCase {
  const char* name;
  std::function<uint32_t()> call;
  // The value the call returns; for a refused argument or channel also the last error it must
  // store.
  uint32_t status;
  uint32_t code = 0;
  Path path = Path::kNone;
  int board = 0;
  // Exact length of the input block, and with kBlock also the output capacity offered to the
  // device.
  size_t size = 0;
  std::vector<Field> fields = {};  // every other byte of the block is 0
  const char* title = nullptr;     // null: the request is not dumped under a title
};

// The expected block is filled in list order, so a field of b would overwrite one of a at the same
// offset.
std::vector<Field> plus(std::vector<Field> a, const std::vector<Field>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(LineExportsTest, EachExportSendsItsBlockOnItsHandle) {
  // The longest dial string accepted: from offset 2, 127 characters and the terminator end at byte
  // 129, just before the control record at 130. One character more is refused.
  const std::string s127(127, '5');
  const std::string s128(128, '5');
  const std::u16string w127(127, u'7');
  const std::u16string w128(128, u'7');
  // With 100 characters it would pass a limit on characters, so its refusal shows that the limit
  // applies to the converted bytes.
  const std::u16string wideTooLongConverted(100, u'\u00e9');  // 200 bytes in the ANSI code page
  // Copied from the filled io_, so the null buffer is what sets this record apart from the one
  // KLGetDigits accepts.
  KL_IO_CONTROL noBuffer = io_;
  noBuffer.buffer = nullptr;
  uint8_t digit = 0;
  uint16_t subType = 0;
  KL_CALL_RESULT callResult{};
  KL_CHANNEL_STATUS status{};
  const uint32_t invalid = KL_RET_INVALID_PARAM;
  const uint32_t unavailable = KL_RET_NOT_AVAILABLE;

  // A channel number becomes a board and an index from 0: channel 3 is index 2 on board 0, channel
  // 6 is index 1 on board 1. Index 4 stands for the board itself, reached on board 0 as channel 9
  // or alias 129 and on board 1 as alias 130. The setters that send IOCTL_KLDSP_L_SET share one
  // 171-byte block in which each has its own slot: the gain of -6 goes to offset 167 as 0xFFFA,
  // and the slots of the others stay 0.
  const ExportCase cases[] = {
      // Hook and wink, line channels only.
      {"OffHook", [] { return KLOffHook(3); }, 0, IOCTL_KLDSP_L_HOOK, Path::kChannelRecord, 0, 100, {u16(0, 2)},
       "KLOffHook"},
      {"OffHookExSynchronous", [&] { return KLOffHookEx(2, &io_, nullptr); }, 0, IOCTL_KLDSP_L_HOOK, Path::kSyncEx,
       0, 100, plus({u16(0, 1)}, convertedTerm(4)), "KLOffHook"},
      {"OnHook", [&] { return KLOnHook(4, &io_); }, 0, IOCTL_KLDSP_L_HOOK, Path::kChannelRecord, 0, 100,
       {u16(0, 3), u16(2, 1)}, "KLOnHook"},
      {"OnHookExControl", [&] { return KLOnHookEx(1, &io_, kOwnRecord); }, 0, IOCTL_KLDSP_L_HOOK,
       Path::kChannelRecord, 0, 100, plus({u16(2, 1)}, convertedTerm(4)), "KLOnHook"},
      {"OffHookPhoneSide", [] { return KLOffHook(6); }, unavailable},
      {"OnHookExPhoneSide", [] { return KLOnHookEx(5, nullptr, nullptr); }, unavailable},
      {"Wink", [&] { return KLWink(1, &io_); }, 0, IOCTL_KLDSP_L_WINK, Path::kChannelRecord, 0, 98,
       convertedTerm(2), "KLWink"},
      {"WinkPhoneSide", [&] { return KLWinkEx(7, &io_, nullptr); }, unavailable},

      // Dial strings: the plain forms send no control record.
      {"DialString", [&] { return KLDialStringA(2, "5551002", &io_); }, 0, IOCTL_KLDSP_L_DIAL_NORM,
       Path::kChannelRecord, 0, 226, {u16(0, 1), text(2, "5551002")}, "KLDialString"},
      {"DialString127", [&] { return KLDialStringExA(2, s127.c_str(), &io_, nullptr); }, 0, IOCTL_KLDSP_L_DIAL_NORM,
       Path::kSyncEx, 0, 226, plus({u16(0, 1), text(2, s127)}, convertedTerm(130)), "KLDialString"},
      {"DialString128", [&] { return KLDialStringExA(2, s128.c_str(), &io_, nullptr); }, invalid},
      {"DialStringNone", [] { return KLDialStringA(2, nullptr); }, invalid},
      {"DialStringWide", [&] { return KLDialStringW(5, u"123*#", &io_); }, 0, IOCTL_KLDSP_L_DIAL_NORM,
       Path::kChannelRecord, 1, 226, {text(2, "123*#")}, "KLDialString"},
      {"DialStringWideInAnsi", [] { return KLDialStringW(2, u"1\u00e9"); }, 0, IOCTL_KLDSP_L_DIAL_NORM,
       Path::kChannelRecord, 0, 226, {u16(0, 1), text(2, "1\xC3\xA9")}, "KLDialString"},
      {"DialStringWide127", [&] { return KLDialStringExW(2, w127.c_str(), &io_, kOwnRecord); }, 0,
       IOCTL_KLDSP_L_DIAL_NORM, Path::kChannelRecord, 0, 226,
       plus({u16(0, 1), text(2, std::string(127, '7'))}, convertedTerm(130)), "KLDialString"},
      {"DialStringWide128", [&] { return KLDialStringExW(2, w128.c_str(), &io_, nullptr); }, invalid},
      {"DialStringWideConvertedTooLong", [&] { return KLDialStringW(2, wideTooLongConverted.c_str()); }, invalid},
      {"DialStringWideNone", [] { return KLDialStringW(2, nullptr); }, invalid},

      // Call strings: the plain forms pass the caller's control record.
      {"CallString", [&] { return KLCallStringA(3, "9W5552001", &io_); }, 0, IOCTL_KLDSP_L_XDIAL,
       Path::kChannelRecord, 0, 226, plus({u16(0, 2), text(2, "9W5552001")}, convertedTerm(130)), "KLCallString"},
      {"CallStringExSynchronous", [] { return KLCallStringExA(3, "1", nullptr, nullptr); }, 0, IOCTL_KLDSP_L_XDIAL,
       Path::kSyncEx, 0, 226, {u16(0, 2), text(2, "1")}, "KLCallString"},
      {"CallStringWide", [&] { return KLCallStringW(3, u"5552002", &io_); }, 0, IOCTL_KLDSP_L_XDIAL,
       Path::kChannelRecord, 0, 226, plus({u16(0, 2), text(2, "5552002")}, convertedTerm(130)), "KLCallString"},
      {"CallString128", [&] { return KLCallStringA(3, s128.c_str(), &io_); }, invalid},
      {"CallStringWide128", [&] { return KLCallStringExW(3, w128.c_str(), &io_, nullptr); }, invalid},
      {"xCPM", [&] { return KLxCPM(2, &io_); }, 0, IOCTL_KLDSP_L_XCPM, Path::kChannelRecord, 0, 98,
       plus({u16(0, 1)}, convertedTerm(2)), "KLxCPM"},
      {"xCPMExWithoutControl", [] { return KLxCPMEx(2, nullptr, nullptr); }, 0, IOCTL_KLDSP_L_XCPM, Path::kSyncEx,
       0, 98, {u16(0, 1)}, "KLxCPM"},
      {"GetCallResult", [&] { return KLGetCallResult(2, &callResult); }, 0, IOCTL_KLDSP_L_GET_CALLRESULT,
       Path::kBlock, 0, 34, {u16(0, 1)}},

      // Digits.
      {"GetDigits", [&] { return KLGetDigits(1, &io_); }, 0, IOCTL_KLDSP_L_GET_DIGITS, Path::kChannelRecord, 0, 98,
       convertedTerm(2), "KLGetDigits"},
      {"GetDigitsWithoutBuffer", [&] { return KLGetDigitsEx(1, &noBuffer, nullptr); }, invalid},
      {"GetDigitsWithoutControl", [] { return KLGetDigits(1, nullptr); }, invalid},
      {"ReadDigit", [&] { return KLReadDigit(4, &digit); }, 0, IOCTL_KLDSP_L_DIGIT, Path::kBlock, 0, 3, {u16(0, 3)},
       "KLReadDigit"},
      {"ClearDigits", [] { return KLClearDigits(2); }, 0, IOCTL_KLDSP_L_CLEAR_DIGITS, Path::kBlock, 0, 2,
       {u16(0, 1)}, "KLClearDigits"},
      {"ControlDigits", [] { return KLControlDigits(2, 0x1FF, 1); }, 0, IOCTL_KLDSP_L_DIGIT_CONTROL, Path::kBlock,
       0, 6, {u16(0, 1), u16(2, 0x1FF), u16(4, 1)}, "KLControlDigits"},

      // Status, by channel or board alias.
      {"GetStatusOfABoard", [&] { return KLGetStatus(129, &status); }, 0, IOCTL_KLDSP_L_CHANSTAT, Path::kBlock, 0,
       34, {u16(0, 4)}},
      {"GetStatusOfTheSecondBoard", [] { return KLGetStatus(130, nullptr); }, 0, IOCTL_KLDSP_L_CHANSTAT,
       Path::kBlock, 1, 34, {u16(0, 4)}},
      {"GetStatusBeyondTheAliases", [] { return KLGetStatus(131, nullptr); }, KL_RET_INVALID_CHANNEL},
      {"GetLastTerm", [] { return KLGetLastTerm(6); }, 0, IOCTL_KLDSP_L_CHANSTAT, Path::kBlock, 1, 34, {u16(0, 1)}},

      // Masks, parameters and gains.
      {"SetEvents", [] { return KLSetEvents(2, 0x1234, 3); }, 0, IOCTL_KLDSP_L_SET_EVENTS, Path::kBlock, 0, 6,
       {u16(0, 1), u16(2, 0x1234), u16(4, 3)}, "KLSetEvents"},
      {"SetParam", [] { return KLSetParam(2, 7, 0x8001); }, 0, IOCTL_KLDSP_L_SET_PAR, Path::kBlock, 0, 6,
       {u16(0, 1), u16(2, 7), u16(4, 0x8001)}, "KLSetParam"},
      {"SetDefCPM", [] { return KLSetDefCPM(2, 2); }, 0, IOCTL_KLDSP_L_SET, Path::kBlock, 0, 171,
       {u16(0, 1), u16(2, KLSET_DEFCPM), u16(4, 2)}, "KLSetDefCPM"},
      {"SetTermOfABoard", [] { return KLSetTerm(9, 0x0123); }, 0, IOCTL_KLDSP_L_SET, Path::kBlock, 0, 171,
       {u16(0, 4), u16(2, KLSET_TERM), u16(163, 0x0123)}, "KLSetTerm"},
      {"SetMoni", [] { return KLSetMoni(2, 0x0F21); }, 0, IOCTL_KLDSP_L_SET, Path::kBlock, 0, 171,
       {u16(0, 1), u16(2, KLSET_MONI), u16(165, 0x0F21)}, "KLSetMoni"},
      {"SetGain", [] { return KLSetGain(2, -6); }, 0, IOCTL_KLDSP_L_SET, Path::kBlock, 0, 171,
       {u16(0, 1), u16(2, KLSET_GAIN), u16(167, 0xFFFA)}, "KLSetGain"},
      {"StepGain", [] { return KLStepGain(6, 1); }, 0, IOCTL_KLDSP_L_SET, Path::kBlock, 1, 171,
       {u16(0, 1), u16(2, KLSET_STEPGAIN), u16(169, 1)}, "KLStepGain"},

      // Stop, by channel or board alias.
      {"StopChOfABoard", [] { return KLStopCh(129, 10); }, 0, IOCTL_KLDSP_L_STOPCH, Path::kBlock, 0, 4,
       {u16(0, 4), u16(2, 10)}, "KLStopCh"},
      {"StopChannel", [] { return KLStopChannel(3); }, 0, IOCTL_KLDSP_L_STOPCH, Path::kBlock, 0, 4,
       {u16(0, 2), u16(2, 2)}, "KLStopCh"},
      {"StopChBeyondTheAliases", [] { return KLStopCh(131, 2); }, KL_RET_INVALID_CHANNEL},

      // Sub-type and enable switch.
      {"SetChannelSubType", [] { return KLSetChannelSubType(6, 2); }, 0, IOCTL_KLDSP_L_SET_CHANNEL_SUBTYPE,
       Path::kBlock, 1, 4, {u16(0, 1), u16(2, 2)}, "KLSetChannelSubType"},
      {"GetChannelSubType", [&] { return KLGetChannelSubType(6, &subType); }, 0, IOCTL_KLDSP_L_GET_CHANNEL_SUBTYPE,
       Path::kBlock, 1, 4, {u16(0, 1)}, "KLGetChannelSubType"},
      {"GetChannelSubTypeWithoutOut", [] { return KLGetChannelSubType(6, nullptr); }, invalid},
      {"ChannelEnable", [] { return KLChannelEnableDisable(7, 1); }, 0, IOCTL_KLDSP_L_CHANENABLE, Path::kBlock, 1, 4,
       {u16(0, 2), u16(2, 1)}, "ZRCHANENABLE"},
      {"ChannelEnableOfATrunk", [] { return KLChannelEnableDisable(2, 1); }, unavailable},
      {"ChannelEnableOnWindows98",
       [this] {
         // Channel 7 is accepted in the ChannelEnable case, so the system kind is what causes this
         // refusal. It is put back before returning, because the change would otherwise stay in
         // the app object for later calls.
         app().osKind = kldsp::kOsWindows98;
         const uint32_t result = KLChannelEnableDisable(7, 1);
         app().osKind = kldsp::kOsWindowsNT;
         return result;
       },
       kFailedAtOnce},
  };

  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.name);
    mark();
    SetLastError(kLastErrorMark);
    EXPECT_EQ(c.call(), c.status);
    // Refusals come in two sorts: a bad parameter or channel also stores its status as the last
    // error, while an unavailable function and the -1 result leave the mark in place, as a success
    // does.
    const bool argumentFailure = c.path == Path::kNone && c.status != unavailable && c.status != kFailedAtOnce;
    EXPECT_EQ(GetLastError(), argumentFailure ? c.status : kLastErrorMark);

    const auto sent = sentSinceMark();
    if (c.path == Path::kNone) {
      EXPECT_TRUE(sent.empty()) << "refused without a request";
      continue;
    }
    // Fatal on a wrong count, because sent[0] is read next.
    ASSERT_EQ(sent.size(), 1u);
    const auto& [board, request] = sent[0];
    EXPECT_EQ(board, c.board);
    EXPECT_EQ(request.code, c.code);
    // Only a request with the channel's record goes on the overlapped handle; kBlock and kSyncEx
    // both use the synchronous one.
    EXPECT_EQ(request.overlappedHandle, c.path == Path::kChannelRecord);
    // A kBlock request gets its reply in a block of the same size. A digit collection instead
    // offers the caller's own 16-byte buffer, and the remaining requests offer no output at all.
    const uint32_t capacity = c.path == Path::kBlock ? c.size : c.code == IOCTL_KLDSP_L_GET_DIGITS ? sizeof digits_ : 0;
    EXPECT_EQ(request.outputCapacity, capacity);
    // Fatal on a wrong size, because the comparison below indexes the input up to c.size.
    ASSERT_EQ(request.input.size(), c.size);
    // Starting from zeros means that bytes without a field are checked too, so stray data or a
    // value in a neighbouring slot fails the case.
    std::vector<uint8_t> expected(c.size, 0);
    for (const Field& f : c.fields) std::copy(f.bytes.begin(), f.bytes.end(), expected.begin() + f.at);
    for (size_t i = 0; i < c.size; ++i) EXPECT_EQ(request.input[i], expected[i]) << "block byte " << i;
    if (c.title) {
      const std::string title = c.title;
      // The log pads a title to 15 columns: KLWink gets 9 spaces, and KLSetChannelSubType, with 19
      // characters, gets none. Without the size test the unsigned 15 - 19 would wrap to a huge
      // count.
      const std::string dumped = "-" + title + std::string(title.size() < 15 ? 15 - title.size() : 0, ' ') + "\tInput";
      EXPECT_NE(logSinceMark().find(dumped), std::string::npos) << dumped << "\n" << logSinceMark();
    }
  }
}

// The channel check comes first: even the exports limited to line channels or to phone-side
// channels answer with the invalid channel here, not with KL_RET_NOT_AVAILABLE.
TEST_F(LineExportsTest, EveryExportRefusesABadChannelWithoutARequest) {
  KL_IO_CONTROL* io = &io_;
  uint8_t digit = 0;
  uint16_t subType = 0;
  const std::vector<std::function<uint32_t(int)>> exports = {
      [](int c) { return KLOffHook(c); },
      [&](int c) { return KLOffHookEx(c, io, nullptr); },
      [](int c) { return KLOnHook(c); },
      [&](int c) { return KLOnHookEx(c, io, nullptr); },
      [&](int c) { return KLWink(c, io); },
      [&](int c) { return KLWinkEx(c, io, nullptr); },
      [](int c) { return KLDialStringA(c, "1"); },
      [&](int c) { return KLDialStringExA(c, "1", io, nullptr); },
      [&](int c) { return KLDialStringExW(c, u"1", io, nullptr); },
      [](int c) { return KLDialStringW(c, u"1"); },
      [&](int c) { return KLCallStringA(c, "1", io); },
      [&](int c) { return KLCallStringExA(c, "1", io, nullptr); },
      [&](int c) { return KLCallStringExW(c, u"1", io, nullptr); },
      [&](int c) { return KLCallStringW(c, u"1", io); },
      [&](int c) { return KLGetDigits(c, io); },
      [&](int c) { return KLGetDigitsEx(c, io, nullptr); },
      [&](int c) { return KLxCPM(c, io); },
      [&](int c) { return KLxCPMEx(c, io, nullptr); },
      [&](int c) { return KLReadDigit(c, &digit); },
      [](int c) { return KLClearDigits(c); },
      [](int c) { return KLControlDigits(c, 1, 1); },
      [](int c) { return KLGetCallResult(c, nullptr); },
      [](int c) { return KLGetStatus(c, nullptr); },
      [](int c) { return KLGetLastTerm(c); },
      [](int c) { return KLSetEvents(c, 1, 1); },
      [](int c) { return KLSetParam(c, 1, 1); },
      [](int c) { return KLSetDefCPM(c, 1); },
      [](int c) { return KLSetTerm(c, 1); },
      [](int c) { return KLSetMoni(c, 1); },
      [](int c) { return KLSetGain(c, 1); },
      [](int c) { return KLStepGain(c, 1); },
      [](int c) { return KLStopCh(c, 2); },
      [](int c) { return KLStopChannel(c); },
      [](int c) { return KLSetChannelSubType(c, 1); },
      [&](int c) { return KLGetChannelSubType(c, &subType); },
      [](int c) { return KLChannelEnableDisable(c, 1); },
  };
  // Catches an export dropped from the list; a new export needs its own entry above and a higher
  // count here.
  ASSERT_EQ(exports.size(), 36u);
  for (size_t i = 0; i < exports.size(); ++i) {
    // 0 and -1 lie below the first channel, and 11 is the first number after the board-level
    // channels 9 and 10.
    for (const int channel : {0, 11, -1}) {
      SCOPED_TRACE("export " + std::to_string(i) + " channel " + std::to_string(channel));
      mark();
      SetLastError(kLastErrorMark);
      EXPECT_EQ(exports[i](channel), KL_RET_INVALID_CHANNEL);
      EXPECT_EQ(GetLastError(), KL_RET_INVALID_CHANNEL);
      EXPECT_TRUE(sentSinceMark().empty());
    }
  }
}

// A reply whose byte i is 0x10 + i, the channel word aside.
std::vector<uint8_t> numberedReply(size_t size) {
  // For 34 bytes the values run from 0x10 to 0x31, so a value found in an out tells the offset it
  // came from: 0x16 was at offset 6.
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(0x10 + i);
  return out;
}

TEST_F(LineExportsTest, OutsAreFilledFromTheReply) {
  script(IOCTL_KLDSP_L_GET_CALLRESULT, {0, numberedReply(34), false});
  script(IOCTL_KLDSP_L_CHANSTAT, {0, numberedReply(34), false});
  script(IOCTL_KLDSP_L_DIGIT, {0, {2, 0, '7'}, false});
  script(IOCTL_KLDSP_L_GET_CHANNEL_SUBTYPE, {0, {1, 0, 2, 0}, false});
  script(IOCTL_KLDSP_L_CHANENABLE, {0, {1, 0, 0, 0}, false});
  script(IOCTL_KLDSP_L_GET_DIGITS, {0, {'1', '2', '#', 0}, false});

  KL_CALL_RESULT result;
  // Filled so that a word the export does not write is caught, even where the expected value is 0.
  std::fill(std::begin(result.words), std::end(result.words), 0xEEEEEEEEu);
  ASSERT_EQ(KLGetCallResult(2, &result), 0u);
  // Words 1 and 2 are single bytes from offsets 2 and 3, words 3 to 7 are 16-bit values from
  // offsets 4 to 13, low byte first (0x14, 0x15 gives 0x1514), and word 8 is the byte at 14. Word
  // 0 is 0 and not the reply's first word, 0x1110.
  const uint32_t callWords[9] = {0, 0x12, 0x13, 0x1514, 0x1716, 0x1918, 0x1B1A, 0x1D1C, 0x1E};
  for (int w = 0; w < 9; ++w) EXPECT_EQ(result.words[w], callWords[w]) << "call result word " << w;

  KL_CHANNEL_STATUS status;
  std::fill(std::begin(status.words), std::end(status.words), 0xEEEEEEEEu);
  ASSERT_EQ(KLGetStatus(129, &status), 0u);
  // Fields are not aligned here: word 3 is the byte at offset 6, the byte at 5 is skipped, and
  // word 4 is the 16-bit value at 7. Word 5 joins two 16-bit values with the first one on top:
  // 0x1A19 from offset 9 and 0x1C1B from offset 11 give 0x1A191C1B.
  const uint32_t statusWords[10] = {0, 0x1312, 0x14, 0x16, 0x1817, 0x1A191C1B, 0x1D, 0x1F1E, 0x20, 0x2221};
  for (int w = 0; w < 10; ++w) EXPECT_EQ(status.words[w], statusWords[w]) << "status word " << w;
  // The log shows the board-level channel 9 that alias 129 resolves to, not the number the caller
  // passed.
  EXPECT_NE(logSinceMark().find("INFO   -KLGetStatus    Channel 9\n"), std::string::npos) << logSinceMark();
  // The same 16-bit value, from offset 7 of the status reply, that KLGetStatus puts in word 4.
  EXPECT_EQ(KLGetLastTerm(3), 0x1817u);

  uint8_t digit = 0;
  ASSERT_EQ(KLReadDigit(1, &digit), 0u);
  // Taken from byte 2, behind the reply's channel word. That word is 2 here although channel 1 was
  // asked for, and the digit is still delivered.
  EXPECT_EQ(digit, '7');
  EXPECT_EQ(KLReadDigit(1, nullptr), 0u) << "the digit out may be left out";

  uint16_t subType = 0;
  ASSERT_EQ(KLGetChannelSubType(5, &subType), 0u);
  EXPECT_EQ(subType, 2);

  // io_.Length is both in and out: it goes in as the buffer's 16 bytes and comes back as the 4
  // received, terminator included.
  ASSERT_EQ(KLGetDigitsEx(1, &io_, nullptr), 0u);
  EXPECT_EQ(io_.Length, 4u) << "a collection that completes at once leaves its byte count";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(digits_)), "12#");

  mark();
  // The scripted reply carries 0 where the request carries 1, which tells the two log lines apart:
  // the first shows the value asked for, the second the value from the reply.
  ASSERT_EQ(KLChannelEnableDisable(6, 1), 0u);
  const std::string log = logSinceMark();
  EXPECT_NE(log.find("INFO   -ZRCHANENABLE   1---Channel  6 Channel Value 1"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO   -ZRCHANENABLE   2---Channel  6 Channel Value 0"), std::string::npos) << log;
}

TEST_F(LineExportsTest, FailedRequestsLeaveTheirOuts) {
  for (uint32_t code :
       {IOCTL_KLDSP_L_GET_CALLRESULT, IOCTL_KLDSP_L_CHANSTAT, IOCTL_KLDSP_L_DIGIT, IOCTL_KLDSP_L_GET_CHANNEL_SUBTYPE}) {
    script(code, {KL_RET_BUSY, {}, false});
  }
  KL_CALL_RESULT result{};
  // A value no reply has supplied; finding it again after the call shows that the out was left
  // alone.
  result.words[1] = 0xEE;
  EXPECT_EQ(KLGetCallResult(2, &result), KL_RET_BUSY);
  EXPECT_EQ(result.words[1], 0xEEu);
  KL_CHANNEL_STATUS status{};
  status.words[3] = 0xEE;
  EXPECT_EQ(KLGetStatus(2, &status), KL_RET_BUSY);
  EXPECT_EQ(status.words[3], 0xEEu);
  uint8_t digit = 'x';
  EXPECT_EQ(KLReadDigit(2, &digit), KL_RET_BUSY);
  EXPECT_EQ(digit, 'x');

  // Cleared so that the KL_RET_BUSY found below must come from this call.
  SetLastError(0);
  // The result is a termination value, so the status of the failure cannot be returned and has to
  // be read from the last error.
  EXPECT_EQ(KLGetLastTerm(2), kFailedAtOnce) << "-1 on any failure of the request";
  EXPECT_EQ(GetLastError(), KL_RET_BUSY);
  uint16_t subType = 2;
  EXPECT_EQ(KLGetChannelSubType(6, &subType), KL_RET_BUSY);
  // The exception among these outs: a failed request overwrites the caller's 2 with 0xFFFF, so the
  // old value cannot be relied on afterwards.
  EXPECT_EQ(subType, 0xFFFF);
}

TEST_F(LineExportsTest, QueuedCollectionFillsTheBufferAtCompletion) {
  // The true makes the device hold the request until complete() is called, so the collection stays
  // outstanding when the export returns.
  script(IOCTL_KLDSP_L_GET_DIGITS, {0, {}, true});
  SetLastError(kLastErrorMark);
  // ERROR_IO_PENDING is not zero, yet it means the request was accepted; the last error keeps its
  // mark.
  ASSERT_EQ(KLGetDigits(2, &io_), ERROR_IO_PENDING);
  EXPECT_EQ(GetLastError(), kLastErrorMark);
  // The request must have arrived at the device before complete() can answer it.
  ASSERT_TRUE(boards_[0]->waitHeld(1));
  boards_[0]->complete(0, {'4', '2', 0});
  DWORD bytes = 0;
  // Waits on the channel's overlapped handle with the channel's own record, the pair a plain
  // export sends with. The digits are read only after this wait has succeeded.
  ASSERT_TRUE(GetOverlappedResult(app().channelDevice(2, true), app().channelOverlapped(2), &bytes, TRUE));
  EXPECT_EQ(bytes, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(digits_)), "42");
  // Length still holds 16 here, unlike after a collection that completes at once, so the caller
  // has to take the count of 3 from GetOverlappedResult.
  EXPECT_EQ(io_.Length, sizeof digits_) << "the count of a queued collection comes with its completion";
}

}  // namespace
}  // namespace kltest
