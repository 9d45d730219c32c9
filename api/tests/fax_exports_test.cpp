// The fax exports' request blocks, handle kinds and argument failures,
// against a scripted device: one PCI board of four channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fax_calls.h"
#include "kl/packed.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klfax.h"
#include "kldspdll/klstatus.h"
#include "startup_fixture.h"
#include "text_log.h"

namespace kltest {
namespace {

// Set as the last error before a call, so that a code found afterwards must have been stored by
// that call.
constexpr uint32_t kLastErrorMark = 0x0BADC0DE;
constexpr uint32_t kNotImplemented = 0xC0000002;  // the drivers' answer to every fax code
constexpr uint16_t kFaxStatusAnswer = 0x1234;

// Reads little-endian UTF-16 from byte offset at until a zero unit or the end of the block. The
// bytes 61 00 62 00 00 00 give "ab"; an odd last byte is ignored.
std::u16string wideAt(const std::vector<uint8_t>& b, size_t at) {
  std::u16string s;
  for (; at + 2 <= b.size(); at += 2) {
    const char16_t c = u16At(b, at);
    if (!c) break;
    s.push_back(c);
  }
  return s;
}

// Widens byte by byte, so it matches a real conversion for ASCII text only.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Lets whole records be compared byte for byte, including fields a test does not name.
std::vector<uint8_t> bytesOf(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

KLFAX_INFO sampleInfo() {
  KLFAX_INFO info{};
  info.channel_number = 3;
  info.number_of_pages = 2;
  info.phone_validity = 1;
  const std::u16string number = u"5551234";
  // Copies 14 bytes, seven units without a terminator; the zero-initialized record supplies the
  // zero after them.
  std::memcpy(info.phone_number, number.data(), number.size() * 2);
  info.modem_protocol = 4;
  info.operator_alert_request = 0xBEEF;
  return info;
}

// The checked fields lie within the ranges the exports accept, so tests can break one at a time.
// The further entries run from 0xA0 to 0xA4, which makes a shifted or shortened copy show up.
KLFAX_IO_CONTROL sampleIo() {
  KLFAX_IO_CONTROL io{};
  io.fhandle = 0x11223344;
  io.datatype = KLFAX_TIFF;
  io.length = 1;
  io.width = 2;
  io.resln = 1;
  io.encode = 7;
  for (uint32_t i = 0; i < 5; ++i) io.further[i] = 0xA0 + i;
  return io;
}

class FaxExports : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    // A KLVOX value inherited from the environment would change how file names resolve; the test
    // that needs one sets its own.
    unsetenv("KLVOX");
    std::filesystem::create_directories(dir_ / "faxes");
    // The tests send this file by its relative name and expect the full path under dir_ in the
    // request. Its content is irrelevant, as the scripted device never opens it.
    std::ofstream(dir_ / "page.tif") << "fax";
    runService("ZRPCI");
    logPath_ = (dir_ / "ZRDLL.log").string();
    setServiceString("ZRPCI", "ErrorLogFileName", logPath_);
    // Runs on the device's connection threads, not on the test thread, and uses this, so it must
    // not be called once the fixture is gone.
    auto handler = [this](const DeviceRequest& r) -> DeviceReply {
      // Answered before the refuseFax_ check, so a device that refuses fax still describes its
      // board.
      if (r.code == IOCTL_KLDSP_L_GET_BOARDINFO) {
        std::vector<uint8_t> out(34);
        // Writes the word 4 at bytes 10 and 11 as 04 00; the other bytes stay zero.
        putU16(out, 10, 4);
        return {0, out, false};
      }
      if (refuseFax_) return {kNotImplemented, {}, false};
      // The answer starts as a copy of the request, so bytes no case overwrites come back
      // unchanged. The cases write at fixed offsets without resizing for the records, so the
      // request must already be as long as the full block.
      std::vector<uint8_t> out = r.input;
      switch (r.code) {
        case IOCTL_KLDSP_L_GET_FAXINFO: {
          const KLFAX_INFO info = sampleInfo();
          std::memcpy(out.data() + 2, &info, sizeof info);
          break;
        }
        case IOCTL_KLDSP_L_GET_FAXPARAM:
          // The text starts at byte 6, after the channel word at 0 and the parameter number at 2.
          std::memcpy(out.data() + 6, "REMOTE STATION ID 42", KLFAX_PARAM_BYTES);
          break;
        case IOCTL_KLDSP_L_GET_FAXPHASE:
          putU16(out, 4, kFaxStatusAnswer);
          break;
        default:
          break;
      }
      return {0, out, false};
    };
    devices_.push_back(std::make_unique<FakeDevice>("ZRPCI0", handler));
    // devices_ owns the device; device_ is only a shortcut to it.
    device_ = devices_.back().get();
    // The device is already listening at this point, so start() can reach it.
    ASSERT_TRUE(start());
    // Drops whatever start-up sent, so sent() begins with the test's own requests.
    forget();
  }
  void TearDown() override {
    unsetenv("KLVOX");
    StartupTest::TearDown();
  }

  // Returns the requests recorded since the last forget(). The device's list only grows, so
  // before_ stays a valid offset into the fresh copy.
  std::vector<DeviceRequest> sent() const {
    auto all = device_->requests();
    return std::vector<DeviceRequest>(all.begin() + long(before_), all.end());
  }
  void forget() { before_ = device_->requests().size(); }
  std::string pathOf(const std::string& relative) const { return (dir_ / relative).string(); }
  std::string log() const {
    std::ifstream in(logPath_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string logPath_;
  FakeDevice* device_ = nullptr;
  size_t before_ = 0;
  // Atomic because the test thread sets it while the device's threads read it.
  std::atomic<bool> refuseFax_{false};
};

TEST_F(FaxExports, InformationParameterAndStatusBlocks) {
  const KLFAX_INFO info = sampleInfo();
  KLFAX_INFO infoOut{};
  // The spare zero byte ends the string for EXPECT_STREQ even when the text fills all
  // KLFAX_PARAM_BYTES.
  char value[KLFAX_PARAM_BYTES + 1] = {};
  uint16_t status = 0;
  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t code;
    std::vector<uint8_t> block;  // the whole request block
  };
  // Builds the expected request: the channel word, then the body cut to size minus 2, then zeros.
  // For example, block(1, {17, 0}, 26) is 01 00 11 00 followed by 22 zero bytes.
  auto block = [](uint16_t channel, const std::vector<uint8_t>& body, size_t size) {
    std::vector<uint8_t> b(size);
    putU16(b, 0, channel);
    std::copy_n(body.begin(), std::min(body.size(), size - 2), b.begin() + 2);
    return b;
  };
  // Parameter number 16 and two zero bytes, then 20 characters: 24 bytes, which with the channel
  // word fill the 26-byte block.
  std::vector<uint8_t> setParam = {16, 0, 0, 0};
  for (char c : std::string("LOCAL STATION ID 001")) setParam.push_back(static_cast<uint8_t>(c));
  // Exports take channels from 1 while the blocks count from 0, so channel 3 expects word 2. The
  // cases with a null output show that the request goes out even when the caller wants no value
  // back.
  const Case cases[] = {
      {"KLFaxSetChInfo", [&] { return KLFaxSetChInfo(3, &info); }, IOCTL_KLDSP_L_SET_FAXINFO,
       block(2, bytesOf(&info, sizeof info), 72)},
      {"KLFaxGetChInfo", [&] { return KLFaxGetChInfo(4, &infoOut); }, IOCTL_KLDSP_L_GET_FAXINFO, block(3, {}, 72)},
      {"KLFaxSetParam", [&] { return KLFaxSetParam(1, KLFAX_LOCALID, "LOCAL STATION ID 001"); },
       IOCTL_KLDSP_L_SET_FAXPARAM, block(0, setParam, 26)},
      {"KLFaxGetParam", [&] { return KLFaxGetParam(2, KLFAX_REMOTEID, value); }, IOCTL_KLDSP_L_GET_FAXPARAM,
       block(1, {17, 0}, 26)},
      {"KLFaxGetParam local", [&] { return KLFaxGetParam(2, KLFAX_LOCALID, nullptr); }, IOCTL_KLDSP_L_GET_FAXPARAM,
       block(1, {16, 0}, 26)},
      {"KLFaxGetStatus", [&] { return KLFaxGetStatus(4, 15, &status); }, IOCTL_KLDSP_L_GET_FAXPHASE,
       block(3, {15, 0}, 6)},
      {"KLFaxGetStatus without a value", [&] { return KLFaxGetStatus(1, 0, nullptr); }, IOCTL_KLDSP_L_GET_FAXPHASE,
       block(0, {}, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    ASSERT_EQ(c.call(), 0u);
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, c.code);
    // Comparing the whole block also catches stray bytes in the parts that should be zero.
    EXPECT_EQ(requests[0].input, c.block);
    EXPECT_EQ(requests[0].outputCapacity, c.block.size()) << "the block is input and output";
    EXPECT_FALSE(requests[0].overlappedHandle);
  }
  // The answers are copied out.
  EXPECT_EQ(bytesOf(&infoOut, sizeof infoOut), bytesOf(&info, sizeof info));
  // Filled by the remote-id case above; the local-id case passes nullptr and leaves it alone.
  EXPECT_STREQ(value, "REMOTE STATION ID 42");
  EXPECT_EQ(status, kFaxStatusAnswer);
}

TEST_F(FaxExports, SendAndReceiveCarryTheResolvedNameAndTheIoRecord) {
  // With KLVOX set, received files are expected under faxes, while a sent page.tif is still found
  // directly under dir_.
  setenv("KLVOX", pathOf("faxes").c_str(), 1);
  // Exists only in the faxes directory, so sending it by bare name succeeds only through KLVOX.
  // The receive names exist nowhere beforehand and must be accepted all the same.
  std::ofstream(dir_ / "faxes" / "cover.tif") << "fax";
  const KLFAX_IO_CONTROL io = sampleIo();
  // The largest accepted values: the argument test expects 3, 4, 4 and 3 for these first four
  // fields to be refused. encode is passed through even with all bits set.
  KLFAX_IO_CONTROL limits{};
  limits.datatype = 2;
  limits.length = 3;
  limits.width = 3;
  limits.resln = 2;
  limits.encode = 0xFFFFFFFF;
  // Given to some Ex calls and nullptr to others; the expected request is the same for both.
  OVERLAPPED own{};
  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t code;
    std::string path;
    const KLFAX_IO_CONTROL* io;
  };
  const Case cases[] = {
      {"KLSendFaxA", [&] { return KLSendFaxA(2, "page.tif", &io); }, IOCTL_KLDSP_L_SENDFAX, "page.tif", &io},
      {"KLSendFaxW", [&] { return KLSendFaxW(2, u"page.tif", &io); }, IOCTL_KLDSP_L_SENDFAX, "page.tif", &io},
      {"KLSendFaxExA from KLVOX", [&] { return KLSendFaxExA(3, "cover.tif", &io, nullptr); }, IOCTL_KLDSP_L_SENDFAX,
       "faxes/cover.tif", &io},
      {"KLSendFaxExW at the limits", [&] { return KLSendFaxExW(4, u"page.tif", &limits, &own); }, IOCTL_KLDSP_L_SENDFAX,
       "page.tif", &limits},
      {"KLRecvFaxA", [&] { return KLRecvFaxA(1, "in.tif", &io); }, IOCTL_KLDSP_L_RECVFAX, "faxes/in.tif", &io},
      {"KLRecvFaxW", [&] { return KLRecvFaxW(1, u"in.tif", &io); }, IOCTL_KLDSP_L_RECVFAX, "faxes/in.tif", &io},
      {"KLRecvFaxExA", [&] { return KLRecvFaxExA(2, "in2.tif", &io, nullptr); }, IOCTL_KLDSP_L_RECVFAX, "faxes/in2.tif",
       &io},
      {"KLRecvFaxExW", [&] { return KLRecvFaxExW(3, u"in3.tif", &limits, &own); }, IOCTL_KLDSP_L_RECVFAX,
       "faxes/in3.tif", &limits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    ASSERT_EQ(c.call(), 0u);
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    const DeviceRequest& r = requests[0];
    EXPECT_EQ(r.code, c.code);
    // 2 bytes of channel, 512 bytes for a name of up to 256 UTF-16 units, and the 44-byte io
    // record: 558 in all.
    ASSERT_EQ(r.input.size(), 558u);
    EXPECT_EQ(r.outputCapacity, 0u);
    EXPECT_TRUE(r.overlappedHandle) << "always the channel's own overlapped record";
    const std::u16string name = wideAt(r.input, 2);
    EXPECT_EQ(name, wide(pathOf(c.path)));
    // The rest of the name field must be zero. A 20-character path ends at byte 42, so bytes 42 to
    // 513 are checked.
    for (size_t at = 2 + 2 * name.size(); at < 514; ++at) ASSERT_EQ(r.input[at], 0) << "byte " << at;
    EXPECT_EQ(std::vector<uint8_t>(r.input.begin() + 514, r.input.end()), bytesOf(c.io, sizeof *c.io));
  }
  // Channel words: board-local number minus one.
  forget();
  ASSERT_EQ(KLSendFaxW(4, u"page.tif", &io), 0u);
  // at(0) throws if nothing was sent, which fails the test instead of reading past an empty list.
  EXPECT_EQ(u16At(sent().at(0).input, 0), 3);
}

// Each failure is returned at once, stored as the last error, and sends nothing.
TEST_F(FaxExports, ArgumentFailuresAreStoredAndSendNothing) {
  const KLFAX_INFO info = sampleInfo();
  const KLFAX_IO_CONTROL io = sampleIo();
  // Returns the valid sample with a single field changed, so a refusal can only be due to that
  // field.
  auto withField = [&](kl::PackedField<KLFAX_IO_CONTROL, uint32_t> field, uint32_t value) {
    KLFAX_IO_CONTROL changed = io;
    kl::set(changed, field, value);
    return changed;
  };
  const KLFAX_IO_CONTROL datatype3 = withField(KL_PACKED_FIELD(KLFAX_IO_CONTROL, datatype), 3);
  const KLFAX_IO_CONTROL length4 = withField(KL_PACKED_FIELD(KLFAX_IO_CONTROL, length), 4);
  const KLFAX_IO_CONTROL width4 = withField(KL_PACKED_FIELD(KLFAX_IO_CONTROL, width), 4);
  const KLFAX_IO_CONTROL resln3 = withField(KL_PACKED_FIELD(KLFAX_IO_CONTROL, resln), 3);
  // As a signed number this is negative and would slip under an upper-limit check, so the range
  // test has to be unsigned.
  const KLFAX_IO_CONTROL huge = withField(KL_PACKED_FIELD(KLFAX_IO_CONTROL, datatype), 0x80000000);
  // 256 characters fill the name field completely and leave no room for the terminating zero, so
  // such names must be refused.
  const std::string name256(256, 'a');
  const std::u16string wide256(256, u'a');
  char value[KLFAX_PARAM_BYTES] = {};
  uint16_t status = 0;
  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t expected;
  };
  // Each case has one thing wrong, except the last, which combines a missing file with a bad
  // record to fix the order of the checks: the file name error wins. The other bad-record sends
  // use page.tif, which exists, so the name cannot fail first.
  const Case cases[] = {
      {"set info on channel 0", [&] { return KLFaxSetChInfo(0, &info); }, KL_RET_INVALID_CHANNEL},
      {"get info on channel 6", [&] { return KLFaxGetChInfo(6, nullptr); }, KL_RET_INVALID_CHANNEL},
      {"status on the alias", [&] { return KLFaxGetStatus(129, 0, &status); }, KL_RET_INVALID_CHANNEL},
      {"send on channel 9", [&] { return KLSendFaxW(9, u"page.tif", &io); }, KL_RET_INVALID_CHANNEL},
      {"receive on channel -1", [&] { return KLRecvFaxExA(-1, "x.tif", &io, nullptr); }, KL_RET_INVALID_CHANNEL},
      {"set the remote id", [&] { return KLFaxSetParam(1, KLFAX_REMOTEID, "x"); }, KL_RET_INVALID_PARAM},
      {"get parameter 18", [&] { return KLFaxGetParam(1, 18, value); }, KL_RET_INVALID_PARAM},
      {"get parameter 15", [&] { return KLFaxGetParam(1, 15, value); }, KL_RET_INVALID_PARAM},
      {"status request 16", [&] { return KLFaxGetStatus(1, 16, &status); }, KL_RET_INVALID_PARAM},
      {"no info record", [&] { return KLFaxSetChInfo(1, nullptr); }, KL_RET_INVALID_PARAM},
      {"no parameter value", [&] { return KLFaxSetParam(1, KLFAX_LOCALID, nullptr); }, KL_RET_INVALID_PARAM},
      {"send without a name", [&] { return KLSendFaxW(1, nullptr, &io); }, KL_RET_INVALID_PARAM},
      {"send a 256-character name", [&] { return KLSendFaxExW(1, wide256.c_str(), &io, nullptr); },
       KL_RET_INVALID_PARAM},
      {"receive a 256-byte name", [&] { return KLRecvFaxA(1, name256.c_str(), &io); }, KL_RET_INVALID_PARAM},
      {"send without an io record", [&] { return KLSendFaxA(1, "page.tif", nullptr); }, KL_RET_INVALID_PARAM},
      {"receive without an io record", [&] { return KLRecvFaxExW(1, u"in.tif", nullptr, nullptr); },
       KL_RET_INVALID_PARAM},
      {"datatype 3", [&] { return KLSendFaxExW(1, u"page.tif", &datatype3, nullptr); }, KL_RET_INVALID_PARAM},
      {"length 4", [&] { return KLRecvFaxW(1, u"in.tif", &length4); }, KL_RET_INVALID_PARAM},
      {"width 4", [&] { return KLSendFaxA(1, "page.tif", &width4); }, KL_RET_INVALID_PARAM},
      {"resln 3", [&] { return KLRecvFaxExA(1, "in.tif", &resln3, nullptr); }, KL_RET_INVALID_PARAM},
      {"datatype with the top bit", [&] { return KLSendFaxW(1, u"page.tif", &huge); }, KL_RET_INVALID_PARAM},
      {"send a file that exists nowhere", [&] { return KLSendFaxW(1, u"missing.tif", &io); }, KL_RET_INVALID_FILENAME},
      {"send an ANSI name that exists nowhere", [&] { return KLSendFaxExA(1, "missing.tif", &io, nullptr); },
       KL_RET_INVALID_FILENAME},
      {"the name resolves before the record is checked", [&] { return KLSendFaxW(1, u"missing.tif", &datatype3); },
       KL_RET_INVALID_FILENAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    SetLastError(kLastErrorMark);
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_EQ(GetLastError(), c.expected);
    // No request at all means the refusal came from the library and not from the device.
    EXPECT_TRUE(sent().empty());
  }
}

// A driver without fax: every export returns the platform's invalid-function
// error, stores it, and copies nothing back.
TEST_F(FaxExports, ADriverWithoutFaxRefusesEveryRequest) {
  // Switched on after start-up, so only the fax requests are refused.
  refuseFax_ = true;
  // page.tif exists and the records are valid, so each call gets past the argument checks and
  // reaches the device.
  EveryFaxExport exports(1, "page.tif", "in.tif");
  for (const auto& [name, call] : exports.calls()) {
    SCOPED_TRACE(name);
    forget();
    SetLastError(kLastErrorMark);
    // The device's 0xC0000002 must come back translated to the Win32 code, not as the raw status.
    EXPECT_EQ(call(), uint32_t{ERROR_INVALID_FUNCTION});
    EXPECT_EQ(GetLastError(), uint32_t{ERROR_INVALID_FUNCTION});
    // Exactly one request shows that the error came from the device and that the export did not
    // retry.
    EXPECT_EQ(sent().size(), 1u);
  }
  EXPECT_TRUE(exports.outputsUntouched());
}

// Each request is logged, at the information level, with the fields of its
// records under its title; sending has no title of its own.
TEST_F(FaxExports, RequestsAreLoggedWithTheirRecords) {
  // The refused calls must still be logged, so the log lines cannot depend on success.
  refuseFax_ = true;
  kldsp::setLogSwitches({true, false, true});
  const KLFAX_INFO info = sampleInfo();
  const KLFAX_IO_CONTROL io = sampleIo();
  ASSERT_EQ(KLFaxSetChInfo(1, &info), uint32_t{ERROR_INVALID_FUNCTION});
  ASSERT_EQ(KLSendFaxW(2, u"page.tif", &io), uint32_t{ERROR_INVALID_FUNCTION});
  ASSERT_EQ(KLRecvFaxW(3, u"in.tif", &io), uint32_t{ERROR_INVALID_FUNCTION});
  // Read only after all three calls, since log() returns the file as it stands at that moment.
  const std::string text = log();
  // The phone number appears as plain text although the record holds UTF-16, and 48879 is 0xBEEF
  // in decimal. fhandle and datatype are expected in hexadecimal, encode in decimal.
  for (const char* expected :
       {"-KLFaxSetChInfo \tInput", "KLFAX_INFO :", "phone_number\t5551234", "operator_alert_request\t48879",
        "-               \tInputParameters", "-KLRecFaxEx     \tInputParameters",
        "KLFAX_IO_CONTROL :", "fhandle\t0x11223344:", "datatype\t0x1:", "encode\t7:"}) {
    // Each piece is searched for on its own, so the order of the log lines is not checked; a miss
    // prints the whole log.
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

}  // namespace
}  // namespace kltest
