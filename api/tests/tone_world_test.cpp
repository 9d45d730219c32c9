// Tone, register, phone-side and board-information exports against the
// ZRPCI driver on the simulated world: what the boards report, tones set on
// a channel and heard on its line, registers as the DSPs hold them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kl/clock.h"
#include "kldspdll/kldspdll.h"
#include "library_world.h"
#include "two_board_world.h"

namespace kltest {
namespace {

using kl::test::ToneMs;
namespace sbt = kl::test::sbt;

// Flattens a record to its raw bytes so that records of different types can be compared and
// printed as vectors. Padding bytes count too, so the records passed in start zeroed with {} or
// come from Record.
template <typename T>
std::vector<uint8_t> Bytes(const T& record) {
  // Parentheses give a vector of sizeof record zero bytes; braces would make a one-element list
  // holding that number.
  std::vector<uint8_t> b(sizeof record);
  std::memcpy(b.data(), &record, sizeof record);
  return b;
}

// Builds a tone record from its leading 16-bit words. The list is padded with zeros to 20 words,
// so a test names only the words it needs, and the copy is in bounds as long as the record is no
// larger than 40 bytes.
REG_CPMTONE Record(std::vector<uint16_t> words) {
  words.resize(20, 0);
  REG_CPMTONE r{};
  std::memcpy(&r, words.data(), sizeof r);
  return r;
}

// The default world's board and a second one of its own identity.
class TwoBoards : public LibraryWorld {
 protected:
  std::string WorldText() const override {
    return kl::testing::TwoBoardWorld(R"(
hardware-id = 0x0203
option-word-10 = 0x0005
option-word-11 = 0x0006
serial = 0x0A0B0C0D0E0F
firmware-version = 0x0412
firmware-type = 0x1A01
oem-text = "Second voice board"
)");
  }
};

TEST_F(TwoBoards, InformationSerialNumbersOemTextsAndVersions) {
  struct Board {
    uint32_t hardwareId, firmwareVersion, firstChannel, optionWord10, optionWord11, slot;
    std::vector<uint8_t> serial;
    const char* oem;
  };
  // The serial bytes are a rearrangement of the configured number: 0x0A0B0C0D0E0F gives its two
  // lowest bytes 0F 0E, then 8 and 'A', then 0D 0C 0B 0A. Board 0 has eight channels, 1 to 8, so
  // the second board's first channel is 9.
  const Board boards[] = {
      {0x0100, 0x0300, 1, 0x0007, 0x0007, 5, {0xA5, 0x86, 8, 'A', 0x01, 0, 0, 0}, "Simulated voice board"},
      {0x0203, 0x0412, 9, 0x0005, 0x0006, 9, {0x0F, 0x0E, 8, 'A', 0x0D, 0x0C, 0x0B, 0x0A}, "Second voice board"},
  };
  ASSERT_EQ(app().boardCount, 2);
  for (uint32_t b = 0; b < 2; ++b) {
    SCOPED_TRACE(b);
    const Board& want = boards[b];
    KL_BOARD_INFO info;
    // The 0xEE fill makes a field that the call leaves unwritten differ from the zeros expected
    // below.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(KLGetBoardInfo(int32_t(b), &info), 0u);
    EXPECT_EQ(info.words[0], 0u);
    EXPECT_EQ(info.words[1], b);
    EXPECT_EQ(info.words[2], want.hardwareId);
    EXPECT_EQ(info.words[3], want.firmwareVersion);
    EXPECT_EQ(info.words[5], 0u);
    EXPECT_EQ(info.words[10], 0u);
    EXPECT_EQ(info.words[12], 1u);
    EXPECT_EQ(info.words[6], want.firstChannel);
    EXPECT_EQ(info.words[7], 8u);
    // The option words arrive in crossed order, 11 before 10. Only the second board can show a
    // swap, since its values are 5 and 6 while board 0 has 7 in both.
    EXPECT_EQ(info.words[8], want.optionWord11);
    EXPECT_EQ(info.words[9], want.optionWord10);
    EXPECT_EQ(info.words[13], want.slot) << "slot, and bus 0 in the high half";

    // The buffer is two bytes longer than the serial number, so the untouched 0xEE at index 8
    // shows that the call writes eight bytes and does not fill the size it was given.
    uint8_t serial[10];
    std::memset(serial, 0xEE, sizeof serial);
    ASSERT_EQ(KLGetSerialNumber(int32_t(b), serial, sizeof serial), 0u);
    EXPECT_EQ(std::vector<uint8_t>(serial, serial + 8), want.serial);
    EXPECT_EQ(serial[8], 0xEE);

    KL_OEM_INFO oem;
    std::memset(&oem, 0xEE, sizeof oem);
    ASSERT_EQ(KLGetOEMInfo(int32_t(b), &oem), 0u);
    EXPECT_STREQ(oem.text, want.oem);
    EXPECT_EQ(oem.reserved[0], 0xEE);
  }
  KL_BOARD_INFO info;
  // Boards count from 0, so with two boards index 2 is the first invalid one.
  EXPECT_EQ(KLGetBoardInfo(2, &info), KL_RET_INVALID_PARAM);

  // Starting reserved at 9 proves that the 0 checked later was written by the call; bus starts at
  // -7 for the same reason.
  uint16_t driver = 0, firmware = 0, reserved = 9;
  ASSERT_EQ(KLGetVersion(&driver, &firmware, &reserved), 0u);
  EXPECT_EQ(driver, 0x202) << "the PCI driver";
  EXPECT_EQ(firmware, 0x0300) << "board 0's firmware";
  EXPECT_EQ(reserved, 0);
  char driverText[16], firmwareText[16];
  ASSERT_EQ(KLGetVersionEx(driverText, sizeof driverText, firmwareText, 0), 0u);
  EXPECT_STREQ(driverText, "2.02.00.01");
  EXPECT_STREQ(firmwareText, "3.00.12.03");
  int32_t bus = -7;
  EXPECT_EQ(KLGetBusType(&bus), 0u);
  EXPECT_EQ(bus, 0);
}

using ToneWorld = LibraryWorld;

constexpr int kTrunk1 = 1;    // line trunk1
constexpr int kStation1 = 7;  // phone station1

TEST_F(ToneWorld, CallProgressToneReadsBackAsSetAndResetsToTheBuiltInOnes) {
  // The first word, 3, is the index under which the tone is read back. 480 Hz differs from the
  // built-in 440 Hz, so the reset below has a visible effect.
  const REG_CPMTONE busy3 = Record({3, 253, 0, 2, 480, 620, 0, 400, 600, 400, 600});
  ASSERT_EQ(KLSetCpmTone(kTrunk1, &busy3), 0u);
  REG_CPMTONE read{};
  ASSERT_EQ(KLGetCpmTone(kTrunk1, 3, &read), 0u);
  EXPECT_EQ(Bytes(read), Bytes(busy3));

  // 1 reloads the built-in records, whose busy tone is 440+620 Hz.
  ASSERT_EQ(KLResetCpmTone(kTrunk1, 1), 0u);
  ASSERT_EQ(KLGetCpmTone(kTrunk1, 3, &read), 0u);
  EXPECT_EQ(Bytes(read), Bytes(Record({3, 253, 0, 2, 440, 620, 0, 400, 600, 400, 600})));
}

// A user tone defined on trunk1's channel, reported as an event when the
// far end plays it in its cadence: two bursts of 1300 Hz, 350 ms on and off.
TEST_F(ToneWorld, UserToneSetIsHeardWhenTheFarEndPlaysIt) {
  constexpr uint16_t kName = 300;
  constexpr uint8_t kAsEvent = 0;
  // The 350 ms bursts and pauses played below lie between the 200 and 500 given here for both on
  // and off times.
  const REG_CPMTONE user = Record({15, kName, USR_TONE, 2, 1300, 0, 0, 200, 500, 200, 500});
  ASSERT_EQ(KLSetUsrTone(kTrunk1, 0, kAsEvent, &user), 0u);
  ASSERT_EQ(KLSetUsrToneMode(kTrunk1, kName, 1), 0u);
  ASSERT_EQ(KLEnableCpmTone(kTrunk1), 0u);

  // The start values are the opposite of what is expected: 0xEE where 0 should arrive, and 0 where
  // bit 0 should be set.
  uint8_t digit = 0xEE, action = 0xEE, flags = 0;
  REG_CPMTONE read{};
  ASSERT_EQ(KLGetUsrTone(kTrunk1, 15, &digit, &action, &flags, &read), 0u);
  EXPECT_EQ(Bytes(read), Bytes(user));
  EXPECT_EQ(digit, 0);
  EXPECT_EQ(action, kAsEvent);
  EXPECT_EQ(flags & 0x01, 0x01) << "detection enabled";

  std::vector<int16_t> cadence;
  // Three bursts with their pauses last 3 x 700 = 2100 ms, one burst more than the two the cadence
  // needs.
  for (int burst = 0; burst < 3; ++burst) {
    const std::vector<int16_t> on = sbt::sineSamples(1300, -12, 350);
    cadence.insert(cadence.end(), on.begin(), on.end());
    // At 8 samples per millisecond, 350 ms of silence is 2800 zero samples.
    cadence.resize(cadence.size() + size_t(8) * 350, 0);
  }
  ASSERT_TRUE(PlayInto("trunk1", cadence));
  ASSERT_TRUE(WaitForEvent(kTrunk1, EVT_UTONE_ON, 10000)) << SeenCodes();
  // The event carries the tone's name, 300, and not its record index, 15.
  EXPECT_EQ(Seen(EVT_UTONE_ON)->SubReason, kName);

  // Cleared, the same tone goes unreported.
  ASSERT_EQ(KLClearUsrTone(kTrunk1), 0u);
  // Without this the event from the first playing could be taken for a new report.
  seen_.clear();
  ASSERT_TRUE(PlayInto("trunk1", cadence));
  kl::clock::sleepForMs(2000);  // the cadence plays out (2.1 s) unreported
  EXPECT_FALSE(WaitForEvent(kTrunk1, EVT_UTONE_ON, 500)) << SeenCodes();
}

// Registers written and read back from the DSPs: the activity detector's
// limits arrive clamped; the others as sent.
TEST_F(ToneWorld, RegistersReadBackFromTheDspsAsSet) {
  // Each case hides its record type behind set and get: get returns the call's status and hands
  // the record back as bytes, so one loop can check them all.
  struct Case {
    const char* name;
    std::function<uint32_t()> set;
    std::function<uint32_t(std::vector<uint8_t>&)> get;
    std::vector<uint8_t> expected;
  };
  // Static storage lets the lambdas use the record without a capture. It is assigned separately
  // because the set call overwrites it with the clamped values, which would otherwise remain when
  // the test is repeated in one process.
  static KL_ACTD_REGS actd;
  actd = {0, 10, 500, 50, 20, 900};
  // Every value sent is below its lower limit and is raised to it: 0 to 100, 10 to 40, 500 to
  // 60000, 50 to 300, 20 to 40 and 900 to 60000.
  const KL_ACTD_REGS clamped{100, 40, 60000, 300, 40, 60000};
  static const KL_GEN_REGS gen{{0x00320064u, 0x23E61C84u}};
  static const KL_PXD_REGS pxd{1, -6, 3, 1, 0};
  static const KL_ALERT_TONE alert{1000, -30, 200, 60, 0};
  const Case cases[] = {
      {"activity detector", [] { return KLSetACTDRegs(kTrunk1, &actd); },
       [](std::vector<uint8_t>& out) {
         KL_ACTD_REGS r{};
         const uint32_t s = KLGetACTDRegs(kTrunk1, &r);
         out = Bytes(r);
         return s;
       },
       Bytes(clamped)},
      {"generator", [] { return KLSetGenRegs(kTrunk1, 0, &gen); },
       [](std::vector<uint8_t>& out) {
         KL_GEN_REGS r{};
         const uint32_t s = KLGetGenRegs(kTrunk1, 0, &r);
         out = Bytes(r);
         return s;
       },
       Bytes(gen)},
      {"codec", [] { return KLSetPxdRegs(kTrunk1, &pxd); },
       [](std::vector<uint8_t>& out) {
         KL_PXD_REGS r{};
         const uint32_t s = KLGetPxdRegs(kTrunk1, &r);
         out = Bytes(r);
         return s;
       },
       Bytes(pxd)},
      {"alert tone", [] { return KLSetAlertTone(kTrunk1, &alert); },
       [](std::vector<uint8_t>& out) {
         KL_ALERT_TONE r{};
         const uint32_t s = KLGetAlertTone(kTrunk1, &r);
         out = Bytes(r);
         return s;
       },
       Bytes(alert)},
      {"detection mode", [] { return KLSetDetectionMode(kTrunk1, 3); },
       [](std::vector<uint8_t>& out) {
         uint16_t mode = 0;
         const uint32_t s = KLGetDetectionMode(kTrunk1, &mode);
         out = Bytes(mode);
         // The expected 3 must be a uint16_t like mode, or the two byte vectors would differ in
         // length.
         return s;
       },
       Bytes(uint16_t{3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed call ends the test, while a mismatch in the bytes is only recorded and the next
    // case still runs.
    ASSERT_EQ(c.set(), 0u);
    std::vector<uint8_t> read;
    ASSERT_EQ(c.get(read), 0u);
    EXPECT_EQ(read, c.expected);
  }
  EXPECT_EQ(Bytes(actd), Bytes(clamped)) << "the caller's record holds what was sent";
}

// A phone-side tone defined for every board and played to station1's
// telephone set until stopped; trunks have no phone-side tones.
TEST_F(ToneWorld, PhoneSideToneReachesTheStation) {
  uint16_t lineType = 9;
  ASSERT_EQ(ZRQL_Query(kStation1, &lineType), 0u);
  EXPECT_EQ(lineType, 1);
  EXPECT_EQ(ZRQL_Send(kTrunk1, ZRQL_USER1), KL_RET_NOT_AVAILABLE);

  // The fifth value, 1020, is the frequency looked for in the recording below.
  const ZRQL_TONE_PARAMS steady{1000, 0, 0, 0, 1020, 0, 0, 0};
  ASSERT_EQ(ZRQL_ToneParams(ZRQL_USER1, &steady), 0u);
  ASSERT_TRUE(Klsim({"offhook", "station1"}));  // the set hears it off hook
  // Listening starts before the tone is sent so that its beginning is recorded.
  ASSERT_TRUE(Listen("station1"));
  ASSERT_EQ(ZRQL_Send(kStation1, ZRQL_USER1), 0u);
  kl::clock::sleepForMs(1500);  // the tone's time on the line
  ASSERT_EQ(ZRQL_StopSend(kStation1, ZRQL_USER1), 0u);
  const std::vector<int16_t> heard = Heard("station1");
  // Of the 1500 ms between send and stop, 800 ms must be heard, which leaves 700 ms for delays at
  // either end.
  EXPECT_GE(ToneMs(heard, 1020), 800u);
  EXPECT_EQ(ZRQL_Send(kStation1, 9), KL_RET_INVALID_PARAM) << "the driver knows tones 0 to 8";
}

}  // namespace
}  // namespace kltest
