// Tone, register, phone-side and board-information exports against scripted
// boards: the request each export sends, the arguments it refuses, what it
// takes from the replies, and the activity detector's clamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kldsp/kldsp.h"
#include "kldspdll/klstatus.h"
#include "kldspdll/kltones.h"
#include "startup_fixture.h"
#include "text_log.h"

namespace kltest {
namespace {

// Placed in the thread's last error before a call. If it is still there afterwards, the export did
// not store a status.
constexpr uint32_t kMark = 0x0BADC0DE;
// The status a scripted board returns for the request chosen to fail; the exports are expected to
// hand it on unchanged.
constexpr uint32_t kDriverFailure = KL_RET_INTERNAL_ERROR;

// Board 0: trunk channels 1-4; board 1: phone-side channels 5-6; the
// board-level channels are 7 and 8.
constexpr int kTrunk = 2;  // channel word 1 on board 0
// Board 0 takes channels 1 to 4, so channel 6 is the second on board 1 and its zero-based channel
// word is 1, the same word that kTrunk has on board 0.
constexpr int kPhone = 6;  // channel word 1 on board 1
// The highest valid channel. Channel 9 is the first number refused for being too large.
constexpr int kBoardLevel = 8;

// What the scripted boards answer beyond start-up: reply bytes of a SET
// read (a pattern unless the test gives its own), version words, OEM text
// and a request that fails.
struct Script {
  // Guards the members below: the reply function holds it while it answers, and the fixture's
  // script() holds it while a test changes them.
  std::mutex lock;
  std::map<uint16_t, std::vector<uint8_t>> setReplies;  // by sub-function, from byte 4
  // Three words as the driver returns them. The version tests use word 0 for the driver and word 2
  // for the firmware.
  uint16_t version[3] = {0x0202, 0, 0x0103};
  uint16_t versionType[3] = {0, 0, 0};
  std::string oemText = "Voice board";
  // With the default 0 no request is meant to fail. failingAction narrows the failure to one
  // sub-function and is compared for SET requests alone.
  uint32_t failingCode = 0;
  uint16_t failingAction = 0;
};

// The value encodes its own offset, so a field copied from the wrong place shows where it came
// from. Offset 45 gives 0x6D.
uint8_t patternByte(size_t at) { return static_cast<uint8_t>(0x40 + at); }

// Answers one request for either board. A reply starts as a copy of the request and the read
// requests then overwrite its data, so the channel or board word at the front comes back
// unchanged. Codes without a case of their own succeed with the plain echo.
DeviceReply scriptedReply(Script& script, const DeviceRequest& r) {
  std::lock_guard guard(script.lock);
  const uint16_t action = u16At(r.input, 2);
  // For SET the code alone is not enough, because many exports share it; the sub-function must
  // match too. This lets a test fail a read while the matching write would still succeed.
  if (r.code == script.failingCode && (r.code != IOCTL_KLDSP_L_SET || action == script.failingAction)) {
    return DeviceReply{kDriverFailure, {}, false};
  }
  std::vector<uint8_t> out = r.input;
  switch (r.code) {
    case IOCTL_KLDSP_L_SET: {
      static const uint16_t kReads[] = {KLSET_GETPSTN, KLSET_GETGENREGS,   KLSET_GETTONE,      KLSET_GETPXD,
                                        KLSET_GETACTD, KLSET_GETALERTTONE, KLSET_GETDETECTMODE};
      // SET carries both reads and writes. A sub-function that is not in the list is a write, and
      // its block goes back as it came.
      if (std::find(std::begin(kReads), std::end(kReads), action) == std::end(kReads)) return {0, out, false};
      auto given = script.setReplies.find(action);
      // Bytes 0 to 3 are the channel word and the sub-function. Data given by the test starts at
      // byte 4, and if it is shorter than the block the rest is 0 rather than pattern.
      for (size_t i = 4; i < out.size(); ++i) {
        out[i] = given == script.setReplies.end() ? patternByte(i)
                 : i - 4 < given->second.size()   ? given->second[i - 4]
                                                  : 0;
      }
      return DeviceReply{0, out, false};
    }
    case IOCTL_KLDSP_L_VERSION:
    case IOCTL_KLDSP_L_VERSIONTYPE: {
      const uint16_t* words = r.code == IOCTL_KLDSP_L_VERSION ? script.version : script.versionType;
      // The reply is three 16-bit words with no leading channel word, whatever the request held.
      out.assign(6, 0);
      std::memcpy(out.data(), words, 6);
      return DeviceReply{0, out, false};
    }
    case IOCTL_KLDSP_L_XBOARDINFO:
      // The board word in bytes 0 and 1 is kept, so the first patterned byte is 0x42 at offset 2.
      for (size_t i = 2; i < out.size(); ++i) out[i] = patternByte(i);
      return DeviceReply{0, out, false};
    case IOCTL_KLDSP_L_OEM:
      // Two leading bytes and a 33-byte text field. The copy stops at 33, so a text of that length
      // fills the field and leaves no terminator.
      out.resize(35, 0);
      std::memset(out.data() + 2, 0, 33);
      std::memcpy(out.data() + 2, script.oemText.data(), std::min<size_t>(33, script.oemText.size()));
      return DeviceReply{0, out, false};
    default:
      return {0, out, false};
  }
}

// A block as sent: `size` bytes, the channel word and sub-function (or
// any leading words) first, then the bytes placed at their offsets.
std::vector<uint8_t> Block(size_t size, std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> parts) {
  std::vector<uint8_t> b(size, 0);
  // std::copy does not grow the vector, so each part has to fit within the size given. Bytes not
  // covered by a part stay 0, which makes unexpected values in a sent block visible.
  for (const auto& [at, bytes] : parts) std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
  return b;
}
// Writes a word low byte first, as the blocks hold it: 300 becomes 2C 01.
std::vector<uint8_t> W(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
// Takes a record's bytes exactly as they lie in memory, padding included, so it suits plain
// records whose layout is also the layout sent to the board.
template <typename T>
std::vector<uint8_t> Bytes(const T& record) {
  std::vector<uint8_t> b(sizeof record);
  std::memcpy(b.data(), &record, sizeof record);
  return b;
}
// A SET block of the trunk channel (word 1 on its board).
std::vector<uint8_t> Set(size_t size, uint16_t action,
                         std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> data = {}) {
  // The header is written after the data, so the data parts belong at offset 4 or later. One byte
  // holds the sub-function here, which is enough for values below 256.
  std::vector<uint8_t> b = Block(size, data);
  b[0] = 1;
  b[2] = static_cast<uint8_t>(action);
  return b;
}

// Fills the 40-byte record with 20 distinct words so that shifted or swapped ones are noticed:
// word 2 is 0x0302. Word 0 is replaced by the tone's index, the value that the set exports check.
REG_CPMTONE Tone(uint16_t index) {
  REG_CPMTONE t{};
  uint16_t words[20];
  for (uint16_t i = 0; i < 20; ++i) words[i] = static_cast<uint16_t>(0x100 * (i + 1) + i);
  words[0] = index;
  std::memcpy(&t, words, sizeof t);
  return t;
}
// Byte n of the record holds n + 1, so no two bytes agree before flash_char is given its own
// character.
KL_PSTN_REGS Pstn() {
  KL_PSTN_REGS p{};
  uint8_t* b = reinterpret_cast<uint8_t*>(&p);
  for (size_t i = 0; i < sizeof p; ++i) b[i] = static_cast<uint8_t>(i + 1);
  p.flash_char = '&';
  return p;
}

// Starts the library on two scripted PCI boards, one with four trunk channels and one with two
// phone-side channels. Tests change the replies through script(), call mark() to leave earlier
// traffic behind, and then look at sentTo(), sent() or log() for what happened since.
class ToneExports : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    runService("ZRPCI");
    // The log settings have to be in place before start(), because the tests later look in this
    // file for the dump of each request.
    setServiceDword("ZRPCI", "EventLogInformation", 1);
    logPath_ = (dir_ / "ZRDLL.log").string();
    setServiceString("ZRPCI", "ErrorLogFileName", logPath_);
    // The lambda holds a shared_ptr of its own, so the script lives as long as a board can still
    // call it. Both boards share the one script, so a change reaches them together.
    auto answer = [script = script_](const DeviceRequest& r) { return scriptedReply(*script, r); };
    trunks_ = &addPciBoard(0, PciBoard{4, "12&45678", 0}, answer);
    phones_ = &addPciBoard(1, PciBoard{2, "34A45678", 1}, answer);
    ASSERT_TRUE(start());
    // The channel constants at the top hold only for this layout, 4 + 2 voice channels, so a
    // different count ends the set-up here.
    ASSERT_EQ(app().voiceChannels, 6);
    // Leaves out the requests and log lines of start-up, so a test begins with nothing sent.
    mark();
  }
  // Remembers positions instead of clearing anything: the number of requests each board has
  // received and the present length of the log.
  void mark() {
    trunkMark_ = trunks_->requests().size();
    phoneMark_ = phones_->requests().size();
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    logMark_ = text.str().size();
  }
  // Requests of each board since mark().
  std::vector<DeviceRequest> sentTo(const FakeDevice* device) const {
    std::vector<DeviceRequest> all = device->requests();
    // A device other than trunks_ is taken to be phones_, so the function is meant for these two
    // pointers.
    all.erase(all.begin(), all.begin() + static_cast<long>(device == trunks_ ? trunkMark_ : phoneMark_));
    return all;
  }
  // Lists the trunk board's requests first and then the phone board's. The result does not show
  // the order in time between the boards.
  std::vector<DeviceRequest> sent() const {
    std::vector<DeviceRequest> all = sentTo(trunks_);
    for (DeviceRequest& r : sentTo(phones_)) all.push_back(std::move(r));
    return all;
  }
  std::string log() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    // substr throws if the start lies past the end, so the mark is limited to the text's present
    // length, which matters if the file has become shorter.
    return text.str().substr(std::min(logMark_, text.str().size()));
  }
  void script(const std::function<void(Script&)>& change) {
    std::lock_guard guard(script_->lock);
    change(*script_);
  }

  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  FakeDevice* trunks_ = nullptr;
  FakeDevice* phones_ = nullptr;
  size_t trunkMark_ = 0;
  size_t phoneMark_ = 0;
  size_t logMark_ = 0;
  std::string logPath_;
};

// Each export's one request: its code, its block byte for byte, the board
// it goes to, always on the synchronous handle.
TEST_F(ToneExports, EachExportSendsItsBlock) {
  // call runs one export with its arguments, and block is the full input expected at the driver.
  // title is stored separately because the logged name is not always the export's name:
  // KLEnableCpmTone is logged as KLSetCpmToneMode, and ZRQL_Send as ZRSN_Send.
  struct Case {
    const char* name;
    std::function<uint32_t()> call;
    uint32_t code;
    std::vector<uint8_t> block;
    bool phoneBoard;
    const char* title;  // of the request's dump in the log
  };
  // Static, so the lambdas in the table can use the records without capturing them.
  static REG_CPMTONE tone, readBack;
  static KL_GEN_REGS gen;
  static KL_PSTN_REGS pstn;
  static KL_PXD_REGS pxd;
  static KL_ALERT_TONE alert;
  static KL_OEM_INFO oem;
  tone = Tone(3);
  // At offset 5 these appear low byte first, as 44 33 22 11 and 88 77 66 55.
  gen = {{0x11223344u, 0x55667788u}};
  pstn = Pstn();
  // Negative values travel as 16-bit two's complement, so the volume -3 is sent as FD FF.
  pxd = {1, -3, 5, 1, 0};
  alert = {1000, -30, 200, 60, 0};
  const REG_CPMTONE user = Tone(16);
  // Block sizes follow from their parts. Setting a progress tone takes 4 header bytes and a
  // 40-byte record, 44 in all; a user tone has two more bytes before the record, 46. Reading a
  // tone takes 48: header, index, record and three trailing bytes. The "low byte" rows show an
  // index being cut to 8 bits, 0x103 to 3.
  const Case cases[] = {
      {"KLGetCpmTone", [] { return KLGetCpmTone(kTrunk, 9, &readBack); }, IOCTL_KLDSP_L_SET,
       Set(48, KLSET_GETTONE, {{4, {9}}}), false, "KLGetCpmTone"},
      {"KLSetCpmTone", [] { return KLSetCpmTone(kTrunk, &tone); }, IOCTL_KLDSP_L_SET,
       Set(44, KLSET_SETCPMTONE, {{4, Bytes(Tone(3))}}), false, "KLSetCpmTone"},
      {"KLResetCpmTone low byte", [] { return KLResetCpmTone(kTrunk, 0x103); }, IOCTL_KLDSP_L_SET,
       Set(5, KLSET_RESETCPMTONE, {{4, {3}}}), false, "KLResetCpmTone"},
      {"KLSetCpmToneMode", [] { return KLSetCpmToneMode(kTrunk, 1); }, IOCTL_KLDSP_L_SET,
       Set(5, KLSET_CPMTONEMODE, {{4, {1}}}), false, "KLSetCpmToneMode"},
      {"KLEnableCpmTone", [] { return KLEnableCpmTone(kTrunk); }, IOCTL_KLDSP_L_SET,
       Set(5, KLSET_CPMTONEMODE, {{4, {1}}}), false, "KLSetCpmToneMode"},
      {"KLDisableCpmTone", [] { return KLDisableCpmTone(kTrunk); }, IOCTL_KLDSP_L_SET,
       Set(5, KLSET_CPMTONEMODE, {{4, {0}}}), false, "KLSetCpmToneMode"},
      {"KLGetUsrTone", [] { return KLGetUsrTone(kTrunk, 16, nullptr, nullptr, nullptr, nullptr); }, IOCTL_KLDSP_L_SET,
       Set(48, KLSET_GETTONE, {{4, {16}}}), false, "KLGetUsrTone"},
      {"KLSetUsrTone", [user] { return KLSetUsrTone(kTrunk, 'D', 5, &user); }, IOCTL_KLDSP_L_SET,
       Set(46, KLSET_SETUSRTONE, {{4, {'D', 5}}, {6, Bytes(Tone(16))}}), false, "KLSetUsrTone"},
      {"KLClearUsrTone", [] { return KLClearUsrTone(kTrunk); }, IOCTL_KLDSP_L_RESET_USRTONE, Block(2, {{0, {1}}}),
       false, "KLClearUsrTone"},
      {"KLSetUsrToneMode", [] { return KLSetUsrToneMode(kTrunk, 300, 2); }, IOCTL_KLDSP_L_UTONE_MODE,
       Block(6, {{0, {1}}, {2, W(300)}, {4, {2, 1}}}), false, "KLSetUsrToneMode"},
      {"KLSetAlertTone", [] { return KLSetAlertTone(kTrunk, &alert); }, IOCTL_KLDSP_L_SET,
       Set(14, KLSET_SETALERTTONE, {{4, W(1000)}, {6, W(static_cast<uint16_t>(-30))}, {8, W(200)}, {10, W(60)}}), false,
       "KLSetAlertTone"},
      {"KLGetAlertTone", [] { return KLGetAlertTone(kTrunk, nullptr); }, IOCTL_KLDSP_L_SET, Set(14, KLSET_GETALERTTONE),
       false, "KLGetAlertTone"},
      {"KLSetACTDRegs without a record sends zeros", [] { return KLSetACTDRegs(kTrunk, nullptr); }, IOCTL_KLDSP_L_SET,
       Set(16, KLSET_SETACTD), false, "KLSetACTDRegs"},
      {"KLGetACTDRegs", [] { return KLGetACTDRegs(kTrunk, nullptr); }, IOCTL_KLDSP_L_SET, Set(16, KLSET_GETACTD), false,
       "KLGetACTDRegs"},
      {"KLSetGenRegs", [] { return KLSetGenRegs(kTrunk, 0, &gen); }, IOCTL_KLDSP_L_SET,
       Set(13, KLSET_SETGENREGS, {{5, {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}}}), false, "KLSetGenRegs"},
      {"KLGetGenRegs low byte", [] { return KLGetGenRegs(kTrunk, 0x101, nullptr); }, IOCTL_KLDSP_L_SET,
       Set(13, KLSET_GETGENREGS, {{4, {1}}}), false, "KLGetGenRegs"},
      {"KLSetPSTN", [] { return KLSetPSTN(kTrunk, &pstn); }, IOCTL_KLDSP_L_SET,
       Set(56, KLSET_SETPSTN, {{4, Bytes(Pstn())}}), false, "KLSetPSTN"},
      {"KLSetPSTN without a record sends zeros", [] { return KLSetPSTN(kTrunk, nullptr); }, IOCTL_KLDSP_L_SET,
       Set(56, KLSET_SETPSTN), false, "KLSetPSTN"},
      {"KLGetPSTN", [] { return KLGetPSTN(kTrunk, nullptr); }, IOCTL_KLDSP_L_SET, Set(56, KLSET_GETPSTN), false,
       "KLGetPSTN"},
      {"KLSetPxdRegs", [] { return KLSetPxdRegs(kTrunk, &pxd); }, IOCTL_KLDSP_L_SET,
       Set(14, KLSET_SETPXD, {{4, W(1)}, {6, W(static_cast<uint16_t>(-3))}, {8, W(5)}, {10, W(1)}}), false,
       "KLSetPxdRegs"},
      {"KLGetPxdRegs", [] { return KLGetPxdRegs(kTrunk, nullptr); }, IOCTL_KLDSP_L_SET, Set(14, KLSET_GETPXD), false,
       "KLGetPxdRegs"},
      {"KLSetDetectionMode", [] { return KLSetDetectionMode(kTrunk, 3); }, IOCTL_KLDSP_L_SET,
       Set(6, KLSET_SETDETECTMODE, {{4, W(3)}}), false, "KLSetDetectionMode"},
      {"KLSetDetectionMode takes the mode as 16-bit", [] { return KLSetDetectionMode(kTrunk, 0x10001); },
       IOCTL_KLDSP_L_SET, Set(6, KLSET_SETDETECTMODE, {{4, W(1)}}), false, "KLSetDetectionMode"},
      {"KLGetDetectionMode", [] { return KLGetDetectionMode(kTrunk, nullptr); }, IOCTL_KLDSP_L_SET,
       Set(6, KLSET_GETDETECTMODE), false, "KLGetDetectionMode"},
      {"ZRQL_Send", [] { return ZRQL_Send(kPhone, ZRQL_RINGBACK1); }, IOCTL_ZRQL_SENDTONE,
       Block(4, {{0, W(1)}, {2, W(4)}}), true, "ZRSN_Send"},
      {"ZRQL_StopSend", [] { return ZRQL_StopSend(kPhone, ZRQL_DIAL); }, IOCTL_ZRQL_STOPPLAYTONE,
       Block(4, {{0, W(1)}, {2, W(6)}}), true, "ZRQL_StopSend"},
      {"ZRQL_Parameters", [] { return ZRQL_Parameters(kPhone, 3, 0x1234); }, IOCTL_ZRQL_CONTROL,
       Block(10, {{0, W(1)}, {2, W(3)}, {4, W(0x1234)}}), true, ",ZRQL_Parameters"},
      {"KLGetOEMInfo", [] { return KLGetOEMInfo(1, &oem); }, IOCTL_KLDSP_L_OEM, Block(35, {{0, W(1)}}), true,
       "KLGetOemInfo"},
      {"KLGetVersion goes to board 0", [] { return KLGetVersion(nullptr, nullptr, nullptr); }, IOCTL_KLDSP_L_VERSION,
       Block(6, {}), false, "KLGetVersion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Done for each row, so the counts and the log text below belong to one call.
    mark();
    EXPECT_EQ(c.call(), 0u);
    const std::vector<DeviceRequest> requests = sentTo(c.phoneBoard ? phones_ : trunks_);
    // An assertion rather than an expectation, because requests[0] does not exist if nothing was
    // sent.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(sentTo(c.phoneBoard ? trunks_ : phones_).empty());
    EXPECT_EQ(requests[0].code, c.code);
    EXPECT_EQ(requests[0].input, c.block);
    EXPECT_FALSE(requests[0].overlappedHandle);
    const std::string title = c.title;
    // Rebuilds the start of the dump line: a dash, the title padded to 15 columns, a tab. The
    // length test keeps the unsigned subtraction from wrapping for titles longer than 15, such as
    // the 16 characters of KLSetCpmToneMode.
    const std::string dumped = "-" + title + std::string(title.size() < 15 ? 15 - title.size() : 0, ' ') + "\tInput";
    EXPECT_NE(log().find(dumped), std::string::npos) << dumped << " in\n" << log();
  }
}

TEST_F(ToneExports, PhoneSideToneDefinitionGoesToEveryBoard) {
  // Eight words, 16 bytes, which with the 4 leading bytes make the block of 20. 0xFFF6 is -10 when
  // read as a signed word.
  const ZRQL_TONE_PARAMS params{400, 200, 400, 2000, 425, 0, 0xFFF6, 3};
  EXPECT_EQ(ZRQL_ToneParams(ZRQL_USER1, &params), 0u);
  // The definition belongs to no channel, so word 0 stays 0 and the tone's number follows at
  // offset 2.
  const std::vector<uint8_t> block = Block(20, {{2, W(ZRQL_USER1)}, {4, Bytes(params)}});
  for (const FakeDevice* board : {trunks_, phones_}) {
    const std::vector<DeviceRequest> requests = sentTo(board);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, IOCTL_ZRQL_TONE_PARAMS);
    EXPECT_EQ(requests[0].input, block);
  }
}

// Arguments refused before any request, and whether the status is stored
// as the thread's last error.
TEST_F(ToneExports, RefusedArgumentsSendNothing) {
  struct Case {
    const char* name;
    std::function<uint32_t()> call;
    uint32_t result;
    bool stored;
  };
  // Static for the same reason as in the table of requests: most rows reach these records from
  // lambdas that capture nothing.
  static REG_CPMTONE tone;
  static KL_GEN_REGS gen;
  static KL_PXD_REGS pxd[5];
  static KL_ALERT_TONE alert[9];
  static uint8_t text[16];
  tone = Tone(3);
  // Each codec record has one value out of range and zeros elsewhere, so a refusal can be traced
  // to that field. The volume is tried on both sides, 25 here and -71 in the last record.
  pxd[0] = {0, 25, 0, 0, 0};
  pxd[1] = {0, 0, -71, 0, 0};
  pxd[2] = {0, 0, 0, 2, 0};
  pxd[3] = {0, 0, 0, 0, 2};
  pxd[4] = {0, -71, 0, 0, 0};
  // A record with nothing wrong in it. Each alert entry starts as a copy and then has one member
  // changed, so the refusal must come from that member.
  const KL_ALERT_TONE good{1000, -30, 200, 10, 0};
  for (KL_ALERT_TONE& a : alert) a = good;
  // The values lie just outside the accepted ranges: 299 and 3001 for the frequency, -51 and -19
  // for the amplitude, 99 and 1001 for the duration, 1 and 61 for the interval. The table of
  // requests shows an interval of 60 being sent.
  alert[0].frequency = 299;
  alert[1].frequency = 3001;
  alert[2].amplitude = -51;
  alert[3].amplitude = -19;
  alert[4].duration = 99;
  alert[5].duration = 1001;
  alert[6].interval = 1;
  alert[7].interval = 61;
  // Read as the upper half of a 32-bit interval, this 1 adds 65536 to the 10 already there and
  // gives 65546.
  alert[8].reserved = 1;  // with the interval, more than 60 seconds
  // Indexes 15, 16 and 17 are read or set as user tones elsewhere in these tests; 14 and 18 are
  // their neighbours on either side.
  static REG_CPMTONE user14 = Tone(14), user18 = Tone(18);
  // Two alert rows fix the order of the checks. A missing record on channel 0 reports the
  // parameter, so that test comes before the channel; a bad interval on channel 0 reports the
  // channel, so the values are checked last. The stored column differs even within one export:
  // KLSetAlertTone stores the channel error and not the parameter errors.
  const Case cases[] = {
      {"channel 0", [] { return KLGetCpmTone(0, 3, &tone); }, KL_RET_INVALID_CHANNEL, true},
      {"channel above the board-level ones", [] { return KLSetCpmToneMode(9, 1); }, KL_RET_INVALID_CHANNEL, true},
      {"cpm tone 15", [] { return KLGetCpmTone(kTrunk, 15, &tone); }, KL_RET_INVALID_PARAM, true},
      {"cpm tone without its out", [] { return KLGetCpmTone(kTrunk, 3, nullptr); }, KL_RET_INVALID_PARAM, true},
      {"cpm tone record absent", [] { return KLSetCpmTone(kTrunk, nullptr); }, KL_RET_INVALID_PARAM, true},
      {"user tone 14", [] { return KLSetUsrTone(kTrunk, 0, 0, &user14); }, KL_RET_INVALID_PARAM, true},
      {"user tone 18", [] { return KLSetUsrTone(kTrunk, 0, 0, &user18); }, KL_RET_INVALID_PARAM, true},
      {"user tone absent", [] { return KLSetUsrTone(kTrunk, 0, 0, nullptr); }, KL_RET_INVALID_PARAM, true},
      {"generator selector 1", [] { return KLSetGenRegs(kTrunk, 1, &gen); }, KL_RET_INVALID_PARAM, true},
      {"generator record absent", [] { return KLSetGenRegs(kTrunk, 0, nullptr); }, KL_RET_INVALID_PARAM, true},
      {"codec record absent", [] { return KLSetPxdRegs(kTrunk, nullptr); }, KL_RET_INVALID_PARAM, true},
      {"codec volume 25", [] { return KLSetPxdRegs(kTrunk, &pxd[0]); }, KL_RET_INVALID_PARAM, true},
      {"codec gain -71", [] { return KLSetPxdRegs(kTrunk, &pxd[1]); }, KL_RET_INVALID_PARAM, true},
      {"codec echo cancellation 2", [] { return KLSetPxdRegs(kTrunk, &pxd[2]); }, KL_RET_INVALID_PARAM, true},
      {"codec echo training 2", [] { return KLSetPxdRegs(kTrunk, &pxd[3]); }, KL_RET_INVALID_PARAM, true},
      {"codec volume -71", [] { return KLSetPxdRegs(kTrunk, &pxd[4]); }, KL_RET_INVALID_PARAM, true},
      {"alert tone absent, before the channel", [] { return KLSetAlertTone(0, nullptr); }, KL_RET_INVALID_PARAM, false},
      {"alert tone on channel 0", [] { return KLSetAlertTone(0, &alert[6]); }, KL_RET_INVALID_CHANNEL, true},
      {"alert frequency 299", [] { return KLSetAlertTone(kTrunk, &alert[0]); }, KL_RET_INVALID_PARAM, false},
      {"alert frequency 3001", [] { return KLSetAlertTone(kTrunk, &alert[1]); }, KL_RET_INVALID_PARAM, false},
      {"alert amplitude -51", [] { return KLSetAlertTone(kTrunk, &alert[2]); }, KL_RET_INVALID_PARAM, false},
      {"alert amplitude -19", [] { return KLSetAlertTone(kTrunk, &alert[3]); }, KL_RET_INVALID_PARAM, false},
      {"alert duration 99", [] { return KLSetAlertTone(kTrunk, &alert[4]); }, KL_RET_INVALID_PARAM, false},
      {"alert duration 1001", [] { return KLSetAlertTone(kTrunk, &alert[5]); }, KL_RET_INVALID_PARAM, false},
      {"alert interval 1", [] { return KLSetAlertTone(kTrunk, &alert[6]); }, KL_RET_INVALID_PARAM, false},
      {"alert interval 61", [] { return KLSetAlertTone(kTrunk, &alert[7]); }, KL_RET_INVALID_PARAM, false},
      {"alert word after the interval", [] { return KLSetAlertTone(kTrunk, &alert[8]); }, KL_RET_INVALID_PARAM, false},
      {"detection mode 2", [] { return KLSetDetectionMode(kTrunk, 2); }, KL_RET_INVALID_PARAM, false},
      {"phone tone on a trunk", [] { return ZRQL_Send(kTrunk, ZRQL_DIAL); }, KL_RET_NOT_AVAILABLE, false},
      {"phone tone on a board-level channel", [] { return ZRQL_StopSend(kBoardLevel, ZRQL_DIAL); },
       KL_RET_NOT_AVAILABLE, false},
      {"phone parameters on a trunk", [] { return ZRQL_Parameters(kTrunk, 3, 1); }, KL_RET_NOT_AVAILABLE, false},
      {"phone tone definition absent", [] { return ZRQL_ToneParams(ZRQL_USER1, nullptr); }, KL_RET_INVALID_PARAM,
       false},
      {"OEM text of board 2",
       [] {
         // Two boards have indexes 0 and 1, so 2 is the first one past the end.
         KL_OEM_INFO oem;
         return KLGetOEMInfo(2, &oem);
       },
       KL_RET_INVALID_PARAM, true},
      {"OEM text without its out", [] { return KLGetOEMInfo(0, nullptr); }, KL_RET_INVALID_PARAM, true},
      {"board information of board -1",
       [] {
         KL_BOARD_INFO info;
         return KLGetBoardInfo(-1, &info);
       },
       KL_RET_INVALID_PARAM, true},
      {"serial number into 7 bytes", [] { return KLGetSerialNumber(0, text, 7); }, KL_RET_INVALID_PARAM, true},
      {"serial number without a buffer", [] { return KLGetSerialNumber(0, nullptr, 8); }, KL_RET_INVALID_PARAM, true},
      {"version texts without the driver's buffer",
       [] { return KLGetVersionEx(nullptr, 16, reinterpret_cast<char*>(text), 0); }, KL_RET_INVALID_PARAM, false},
      {"version texts without the firmware's buffer",
       [] { return KLGetVersionEx(reinterpret_cast<char*>(text), 16, nullptr, 0); }, KL_RET_INVALID_PARAM, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mark();
    // Comes after mark(), directly before the call, so that nothing else can change the last error
    // in between.
    SetLastError(kMark);
    EXPECT_EQ(c.call(), c.result);
    // Where the status is not stored, the mark must still be there, not 0 or some other value.
    EXPECT_EQ(GetLastError(), c.stored ? c.result : kMark);
    EXPECT_TRUE(sent().empty());
  }
}

// What the reads take from the reply: each field from its offset, the
// caller's record untouched when the request fails.
TEST_F(ToneExports, ReadsCopyTheirReplyBytes) {
  // replyAt is the offset in the reply block where the record starts, and length is the number of
  // bytes the export may write to the caller.
  struct Case {
    const char* name;
    std::function<uint32_t(uint8_t*)> call;
    size_t replyAt;
    size_t length;
  };
  // Tone and generator records start at offset 5, because byte 4 holds the index or selector. The
  // others follow the 4-byte header directly.
  const Case cases[] = {
      {"KLGetCpmTone", [](uint8_t* out) { return KLGetCpmTone(kTrunk, 4, reinterpret_cast<REG_CPMTONE*>(out)); }, 5,
       40},
      {"KLGetUsrTone record",
       [](uint8_t* out) {
         return KLGetUsrTone(kTrunk, 15, nullptr, nullptr, nullptr, reinterpret_cast<REG_CPMTONE*>(out));
       },
       5, 40},
      {"KLGetACTDRegs", [](uint8_t* out) { return KLGetACTDRegs(kTrunk, reinterpret_cast<KL_ACTD_REGS*>(out)); }, 4,
       12},
      {"KLGetGenRegs", [](uint8_t* out) { return KLGetGenRegs(kTrunk, 0, reinterpret_cast<KL_GEN_REGS*>(out)); }, 5, 8},
      {"KLGetPSTN", [](uint8_t* out) { return KLGetPSTN(kTrunk, reinterpret_cast<KL_PSTN_REGS*>(out)); }, 4, 52},
      {"KLGetPxdRegs", [](uint8_t* out) { return KLGetPxdRegs(kTrunk, reinterpret_cast<KL_PXD_REGS*>(out)); }, 4, 10},
      {"KLGetAlertTone", [](uint8_t* out) { return KLGetAlertTone(kTrunk, reinterpret_cast<KL_ALERT_TONE*>(out)); }, 4,
       10},
      {"KLGetDetectionMode", [](uint8_t* out) { return KLGetDetectionMode(kTrunk, reinterpret_cast<uint16_t*>(out)); },
       4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Longer than the largest record, 52 bytes, so the byte after each record can still be
    // inspected.
    uint8_t out[64];
    // The highest reply offset copied is 55, which has the pattern 0x77, so 0xEE cannot be
    // mistaken for copied data.
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(c.call(out), 0u);
    // For KLGetGenRegs the first byte comes from offset 5 and must be 0x45.
    for (size_t i = 0; i < c.length; ++i) EXPECT_EQ(out[i], patternByte(c.replyAt + i)) << "byte " << i;
    EXPECT_EQ(out[c.length], 0xEE) << "nothing beyond the record";
  }
  script([](Script& s) {
    // From here on just the detector's read fails; other SET requests would still be answered.
    s.failingCode = IOCTL_KLDSP_L_SET;
    s.failingAction = KLSET_GETACTD;
  });
  KL_ACTD_REGS regs{1, 2, 3, 4, 5, 6};
  SetLastError(kMark);
  EXPECT_EQ(KLGetACTDRegs(kTrunk, &regs), kDriverFailure);
  EXPECT_EQ(GetLastError(), kDriverFailure);
  // This is the last member, set to 6 above, and it stands for the whole record having been left
  // alone.
  EXPECT_EQ(regs.act_max_noise, 6) << "a failed read leaves the record";
}

TEST_F(ToneExports, UserToneBytesGoToTheirOwnOuts) {
  uint8_t digit = 0, action = 0, flags = 0;
  // The three bytes follow the 40-byte record, which occupies offsets 5 to 44. The reply has
  // action first and digit second, while the call takes digit first, so the distinct values 0x6D,
  // 0x6E and 0x6F reveal a swap.
  ASSERT_EQ(KLGetUsrTone(kTrunk, 17, &digit, &action, &flags, nullptr), 0u);
  EXPECT_EQ(action, patternByte(45));
  EXPECT_EQ(digit, patternByte(46));
  EXPECT_EQ(flags, patternByte(47));
}

TEST_F(ToneExports, ActivityDetectorClamps) {
  struct Case {
    KL_ACTD_REGS given;
    KL_ACTD_REGS sent;
  };
  // Members in order: thresh_lo, min_silence, max_silence, thresh_hi, min_noise, max_noise. In the
  // first row thresh_lo 0 rises to 100, the minimums to 40, and the maximums, being under 1000, go
  // to 60000 and not to 1000. thresh_hi 50 is not above thresh_lo and becomes 100 + 200 = 300. The
  // second row sits on the limits and is unchanged; in the third the thresholds are equal, so 300
  // becomes 500.
  const Case cases[] = {
      {{0, 10, 500, 50, 20, 900}, {100, 40, 60000, 300, 40, 60000}},
      {{100, 40, 1000, 101, 40, 1000}, {100, 40, 1000, 101, 40, 1000}},
      {{300, 39, 999, 300, 39, 999}, {300, 40, 60000, 500, 40, 60000}},
      // A threshold so high that 200 more does not fit stays at the top.
      {{65400, 50, 2000, 10, 50, 2000}, {65400, 50, 2000, 65535, 50, 2000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.given.act_thresh_lo) + "/" + testing::PrintToString(c.given.act_thresh_hi));
    mark();
    // The export writes the adjusted values back, so it works on a copy and the row keeps its
    // input.
    KL_ACTD_REGS regs = c.given;
    ASSERT_EQ(KLSetACTDRegs(kTrunk, &regs), 0u);
    EXPECT_EQ(Bytes(regs), Bytes(c.sent)) << "the caller's record holds what was sent";
    const std::vector<DeviceRequest> requests = sentTo(trunks_);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].input, Set(16, KLSET_SETACTD, {{4, Bytes(c.sent)}}));
  }
  mark();
  // The first row's input again, this time for the log: it must show the values as the caller gave
  // them, for example 0 and not the 100 that is sent.
  KL_ACTD_REGS regs{0, 10, 500, 50, 20, 900};
  ASSERT_EQ(KLSetACTDRegs(kTrunk, &regs), 0u);
  const std::string text = log();
  for (const char* line : {"act_thresh_lo 0", "act_min_silence 10", "act_max_silence 500", "act_thresh_hi 50",
                           "act_min_noise 20", "act_max_noise 900"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " as received, in\n" << text;
  }
}

// The codec volume of a channel whose routes add gain: 8 dB more on the
// board than the caller sees, both ways, and through the echo switch.
TEST_F(ToneExports, RoutedGainRaisesTheBoardsVolume) {
  // The flag is set directly, indexed by the channel number, in place of making the routes that
  // would normally set it.
  app().routedGain[kTrunk] = 1;
  // 24 is one below the refused 25. The board still receives 24 + 8 = 32, so the range applies to
  // the caller's value before the 8 is added.
  const KL_PXD_REGS regs{1, 24, 0, 0, 0};
  ASSERT_EQ(KLSetPxdRegs(kTrunk, &regs), 0u);
  ASSERT_EQ(sentTo(trunks_).size(), 1u);
  EXPECT_EQ(u16At(sentTo(trunks_)[0].input, 6), 32);

  // The way back: the board reports 32 and the caller must see 24. The gain is not shifted and
  // stays -2.
  script([](Script& s) { s.setReplies[KLSET_GETPXD] = Bytes(KL_PXD_REGS{1, 32, -2, 0, 1}); });
  KL_PXD_REGS read{};
  ASSERT_EQ(KLGetPxdRegs(kTrunk, &read), 0u);
  EXPECT_EQ(read.volume, 24);
  EXPECT_EQ(read.gain, -2);

  mark();
  // The echo switch reads the codec's registers, changes one and writes them all back, hence two
  // requests. The volume goes out as 32 again, neither 24 nor 40, and the gain and the last word
  // keep the values that were read.
  ASSERT_EQ(KLSetPxdEcho(kTrunk, 1), 0u);
  const std::vector<DeviceRequest> requests = sentTo(trunks_);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].input, Set(14, KLSET_SETPXD, {{4, Bytes(KL_PXD_REGS{1, 32, -2, 1, 1})}}));

  // Back to a channel without the extra gain; what follows is about the failing read alone.
  app().routedGain[kTrunk] = 0;
  mark();
  script([](Script& s) {
    s.failingCode = IOCTL_KLDSP_L_SET;
    s.failingAction = KLSET_GETPXD;
  });
  EXPECT_EQ(KLSetPxdEcho(kTrunk, 0), kDriverFailure);
  // Writing after a failed read would send registers that were never obtained from the board.
  EXPECT_EQ(sentTo(trunks_).size(), 1u) << "no write after a failed read";
}

TEST_F(ToneExports, VersionTexts) {
  struct Case {
    uint16_t version, firmware, type, firmwareType;
    const char* driverText;
    const char* firmwareText;
  };
  // Digits are hexadecimal, and the driver's first number loses its leading zero. The type word
  // shapes the rest of the driver text: with a high byte of 0x00 or 0x12 it follows as two dotted
  // pairs, with 0x05 or 0x0F it is joined on without dots. The firmware text is dotted in all four
  // rows.
  const Case cases[] = {
      {0x0203, 0x0105, 0x0004, 0x0A01, "2.03.00.04", "1.05.0A.01"},
      {0x0203, 0x0105, 0x0501, 0x0000, "2.030501", "1.05.00.00"},
      {0x0203, 0x0105, 0x1201, 0x0000, "2.03.12.01", "1.05.00.00"},
      {0x1A0B, 0xFFFF, 0x0F00, 0xFFFF, "1A.0B0F00", "FF.FF.FF.FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driverText);
    // The row is captured by reference, which is enough because script() runs the function before
    // it returns.
    script([&c](Script& s) {
      s.version[0] = c.version;
      s.version[2] = c.firmware;
      s.versionType[0] = c.type;
      s.versionType[2] = c.firmwareType;
    });
    char driver[16] = {};
    char firmware[16] = {};
    ASSERT_EQ(KLGetVersionEx(driver, sizeof driver, firmware, 0), 0u);
    EXPECT_STREQ(driver, c.driverText);
    EXPECT_STREQ(firmware, c.firmwareText);
    // Starting from 1 makes a written 0 visible. The second result comes from word 2 of the reply,
    // the firmware's, not from word 1.
    uint16_t words[3] = {1, 1, 1};
    ASSERT_EQ(KLGetVersion(&words[0], &words[1], &words[2]), 0u);
    EXPECT_EQ(words[0], c.version);
    EXPECT_EQ(words[1], c.firmware);
    EXPECT_EQ(words[2], 0);
  }
}

// The texts need their terminator's byte too; a short buffer takes nothing.
TEST_F(ToneExports, VersionTextsFitTheirBuffersWithTheTerminator) {
  script([](Script& s) {
    s.version[0] = 0x0203;
    s.version[2] = 0x0105;
    s.versionType[0] = 0x0004;
    s.versionType[2] = 0x0A01;
  });
  char driver[16];
  char firmware[16];
  std::memset(driver, 'x', sizeof driver);
  std::memset(firmware, 'x', sizeof firmware);
  SetLastError(kMark);
  EXPECT_EQ(KLGetVersionEx(driver, 10, firmware, 0), KL_RET_NO_MEM);
  EXPECT_EQ(GetLastError(), kMark);
  EXPECT_EQ(driver[0], 'x');
  EXPECT_EQ(firmware[0], 'x');
  EXPECT_EQ(KLGetVersionEx(driver, 11, firmware, 0), 0u);
  EXPECT_STREQ(driver, "2.03.00.04");

  // The version request still succeeds and the type request fails. Half an answer is not shown:
  // both texts become "UnKnown".
  script([](Script& s) { s.failingCode = IOCTL_KLDSP_L_VERSIONTYPE; });
  EXPECT_EQ(KLGetVersionEx(driver, 11, firmware, 0), kDriverFailure);
  EXPECT_STREQ(driver, "UnKnown");
  EXPECT_STREQ(firmware, "UnKnown");
  // The previous call left "UnKnown" here, so the buffer is filled again to show whether the next
  // call writes to it.
  std::memset(driver, 'x', sizeof driver);
  // "UnKnown" needs 8 bytes with its terminator. With 4 the buffer is left alone, and the driver's
  // failure is still what the caller gets.
  EXPECT_EQ(KLGetVersionEx(driver, 4, firmware, 0), kDriverFailure);
  EXPECT_EQ(driver[0], 'x') << "\"UnKnown\" only where it fits";
}

TEST_F(ToneExports, OemTextFollowsTheLeadingBytes) {
  KL_OEM_INFO oem;
  // The fill shows which bytes the export writes; the record's reserved bytes have to keep it.
  std::memset(&oem, 0xAA, sizeof oem);
  ASSERT_EQ(KLGetOEMInfo(0, &oem), 0u);
  EXPECT_EQ(std::string(oem.text), "Voice board");
  for (uint8_t b : oem.reserved) EXPECT_EQ(b, 0xAA);

  // 33 characters take up the whole field of the reply and leave no terminator in it, so the
  // export has to end the text itself after 32.
  script([](Script& s) { s.oemText = std::string(33, 'O'); });
  ASSERT_EQ(KLGetOEMInfo(0, &oem), 0u);
  EXPECT_EQ(std::string(oem.text), std::string(32, 'O')) << "a full field is cut for its terminator";
}

// The board description from its two replies; a failed second reply
// leaves its words 0.
TEST_F(ToneExports, BoardInformationFromBothReplies) {
  KL_BOARD_INFO info;
  std::memset(&info, 0xEE, sizeof info);
  ASSERT_EQ(KLGetBoardInfo(1, &info), 0u);
  // Word 6 is the first channel, 5, and word 7 the number of channels, 2. Words 8, 9 and 13 come
  // from the second reply: its bytes 2 and 3 are 42 43 and read 0x4342, bytes 4 and 5 give 0x4544,
  // and bytes 10 to 13 form the 32-bit value 0x4D4C4B4A.
  const uint32_t expected[14] = {0, 1, 0, 0, 0, 0, 5, 2, 0x4342, 0x4544, 0, 0, 0, 0x4B4A | (0x4D4Cu << 16)};
  for (size_t w = 0; w < 14; ++w) EXPECT_EQ(info.words[w], expected[w]) << "word " << w;
  const std::vector<DeviceRequest> requests = sentTo(phones_);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].code, IOCTL_KLDSP_L_GET_BOARDINFO);
  // Both requests begin with the board's index, where the channel exports have a channel word.
  EXPECT_EQ(requests[0].input, Block(34, {{0, W(1)}}));
  EXPECT_EQ(requests[1].code, IOCTL_KLDSP_L_XBOARDINFO);
  EXPECT_EQ(requests[1].input, Block(16, {{0, W(1)}}));

  script([](Script& s) { s.failingCode = IOCTL_KLDSP_L_XBOARDINFO; });
  std::memset(&info, 0xEE, sizeof info);
  // The failure is returned although the record has been partly filled: the first channel and the
  // count from the first reply are still delivered.
  EXPECT_EQ(KLGetBoardInfo(0, &info), kDriverFailure);
  EXPECT_EQ(info.words[6], 1u);
  EXPECT_EQ(info.words[7], 4u);
  // These would be the second reply's words. They must be 0 and not the 0xEE fill, so the record
  // is cleared before the replies are copied in.
  for (size_t w : {8, 9, 13}) EXPECT_EQ(info.words[w], 0u) << "word " << w;
}

// ISA boards: the first channel the driver reports (0-based), one higher
// when word 4 of the description is set.
TEST_F(StartupTest, IsaBoardInformationCountsChannelsFromOne) {
  // Uses the plain start-up fixture, because ToneExports would already have started the library
  // with PCI boards.
  runService("KLDSP");
  // Six channels on the first board and four on the second, so the second board starts at 6
  // counted from 0. Word 4 is 0x300 there, not zero, and the caller therefore sees 7.
  addIsaSystem({{0x06, 'A', 6}, {0x04, 'B', 4}});
  ASSERT_TRUE(start());
  KL_BOARD_INFO info{};
  ASSERT_EQ(KLGetBoardInfo(1, &info), 0u);
  EXPECT_EQ(info.words[4], 0x300u);
  EXPECT_EQ(info.words[6], 7u);
  EXPECT_EQ(info.words[7], 4u);
  EXPECT_EQ(KLGetBoardInfo(2, &info), KL_RET_INVALID_PARAM);
}

TEST_F(ToneExports, BusTypeAndKeptExports) {
  // Starts at a value other than the expected 0, so the check proves that the export wrote it.
  int32_t bus = 7;
  EXPECT_EQ(KLGetBusType(&bus), 0u);
  EXPECT_EQ(bus, 0);
  uint8_t regs[8] = {};
  // These exports accept their arguments and report success without asking a board, as the empty
  // request list below confirms.
  EXPECT_EQ(KLSetDetectRegs(kTrunk, 0, regs), 0u);
  EXPECT_EQ(KLGetDetectRegs(kTrunk, 0, regs), 0u);
  EXPECT_EQ(KLGetMuxmatrix(regs), 0u);
  EXPECT_TRUE(sent().empty());
  // Both names lead to the same function, so a change made for one of them changes the other.
  EXPECT_EQ(reinterpret_cast<void*>(&KLGetDetectRegs), reinterpret_cast<void*>(&KLSetDetectRegs));
}

TEST_F(ToneExports, WithoutItsFileTheLibraryReportsTheUnversionedNumber) {
  EXPECT_EQ(KLGetDLLVersion(), 0x10007u) << "built into the test program, no KLDSPDLL file is loaded";
}

}  // namespace
}  // namespace kltest
