// Firmware download and reset failures of the ISA driver, each with its
// event-log entries, and how the firmware file's sections reach the DSPs.
// Runs with the platform clock sped up: the boards' time limits are seconds.
#include "isa_driver.h"

#include <thread>

#include <hapi/hapi.h>
#include <kl/clock.h>

#include "klisa/klisa_download.h"

namespace isa_testing {
namespace {

// Event ids of the entries that carry a failure text and of those that carry a value; a value
// entry comes directly before the text it belongs to.
constexpr uint32_t kText = 0x40040001, kValue = 0x40040002;

struct FailureCase {
  const char* name;
  unsigned channels;
  std::string boardKeys;  // extra world keys of the board
  int firmware;           // 0 the test image, 1 bad magic, 2 no file
  NTSTATUS status;
  uint32_t entry;                  // the driver entry's final entry
  std::vector<std::string> texts;  // failure texts, in order
};

// Adds the parameter to the IsaDriver fixture, which stays usable on its own for the plain TEST_F
// cases below.
class DownloadFailures : public IsaDriver, public ::testing::WithParamInterface<FailureCase> {};

// Builds a world with one thing wrong, loads the driver and compares the status, the failure texts
// in order and the log entry that closes the load. A case varies either the board's keys or the
// firmware file, and the other stays good.
TEST_P(DownloadFailures, EndTheLoadWithTheirEntries) {
  const FailureCase& tc = GetParam();
  SetUpWorld(Boards({tc.channels}, tc.boardKeys));
  sb::CoffImage image = TestFirmware();
  // Only the magic number is changed; the sections stay valid, so the refusal is due to the
  // header.
  if (tc.firmware == 1) image.magic = 0x109;
  const std::u16string path =
      tc.firmware == 2 ? std::u16string(u"/nonexistent/klload.out") : WriteFirmware(sb::buildCoff(image));
  isa_parameters::Parameters().Boards(1, 10, BoardSlots(1), path);
  EXPECT_EQ(Load(), tc.status);
  EXPECT_EQ(Texts(), tc.texts);
  const auto entries = Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().eventId, tc.entry);
  // The same final status is logged in all cases, whatever Load returned, so it cannot tell the
  // failures apart; the event id and the texts do.
  EXPECT_EQ(entries.back().finalStatus, 0xC0000182u);
  // Each value entry names board 0 (+ 1) and precedes its failure text.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].eventId != kValue) continue;
    EXPECT_EQ(entries[i].uniqueValue, 1u);
    // Guards the read of the next entry, since a value entry must not be the last one.
    ASSERT_LT(i + 1, entries.size());
    EXPECT_EQ(entries[i + 1].eventId, kText);
  }
}

const std::string kEeprom = "Attempt to read eeprom failed";
const std::string kStrikes = "Four Strikes and your out";
// Gives the texts of one attempt the stated number of times and then the closing text once. Three
// EEPROM texts in four attempts and the last one make 3 * 4 + 1 = 13.
std::vector<std::string> Repeat(const std::vector<std::string>& attempt, unsigned times, const std::string& last) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < times; ++i) out.insert(out.end(), attempt.begin(), attempt.end());
  out.push_back(last);
  return out;
}

// A wrong signature or a missing ready word ends the load at once with a single text. EEPROM,
// download and start failures are tried four times, each attempt leaving its own texts, before the
// closing one. A missing reset or version reply leaves no text and ends with another status and
// entry id, 0xC004000A. Faults of the second DSP are set on boards of 8 channels.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFailures,
    ::testing::Values(
        FailureCase{
            "BadSignature", 8, "signature = X\n", 0, STATUS_NO_SUCH_DEVICE, 0xC0040009, {"signature does not match"}},
        FailureCase{"NoReadyWord",
                    8,
                    "faults = no-ready-word\n",
                    0,
                    STATUS_DEVICE_CONFIGURATION_ERROR,
                    0xC0040009,
                    {"Unable to start DSP1"}},
        FailureCase{"SecondDspNeverReady",
                    8,
                    "faults-dsp2 = no-ready-word\n",
                    0,
                    STATUS_DEVICE_CONFIGURATION_ERROR,
                    0xC0040009,
                    {"Unable to start DSP2"}},
        FailureCase{"SilentEeprom", 4, "faults = silent-eeprom\n", 0, STATUS_DEVICE_CONFIGURATION_ERROR, 0xC0040009,
                    Repeat({kEeprom, kEeprom, kEeprom}, 4, kStrikes)},
        FailureCase{"BadFirmwareMagic", 4, "", 1, STATUS_DEVICE_CONFIGURATION_ERROR, 0xC0040009,
                    Repeat({"KlDl_BootLoader Failed", "Download_DSP() .. failed for DSP1"}, 4, kStrikes)},
        FailureCase{"MissingFirmwareFile", 16, "", 2, STATUS_DEVICE_CONFIGURATION_ERROR, 0xC0040009,
                    Repeat({"KlDl_BootLoader Failed", "Download_DSP() .. failed for DSP1"}, 4, kStrikes)},
        FailureCase{"StartReplyWithoutItsOperand", 4, "faults = bad-start-reply\n", 0,
                    STATUS_DEVICE_CONFIGURATION_ERROR, 0xC0040009,
                    Repeat({"StartFirmWare msg.code right, operand1 wrong", "StartFirmWare Timeout",
                            "Download_DSP() .. failed for DSP1"},
                           4, kStrikes)},
        FailureCase{"WrongLoadPageOnTheSecondDsp", 8, "faults-dsp2 = wrong-load-page\n", 0,
                    STATUS_DEVICE_CONFIGURATION_ERROR, 0xC0040009,
                    Repeat({"KlDl_BootLoader Failed", "Download_DSP() .. failed for DSP2"}, 4, kStrikes)},
        FailureCase{"NoResetReply", 8, "faults = no-reset-reply\n", 0, STATUS_DEVICE_POWER_FAILURE, 0xC004000A, {}},
        FailureCase{
            "NoVersionReply", 2, "faults = no-version-reply\n", 0, STATUS_DEVICE_POWER_FAILURE, 0xC004000A, {}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(IsaDriver, AFailedAttemptIsRetriedAndTheBoardLoads) {
  // The first EEPROM read goes unanswered; the switch is cleared while the
  // driver waits, so a later read of the same attempt succeeds.
  SetUpBoards({8}, 1, 10, "faults-dsp1 = silent-eeprom\n");
  // Load blocks this thread until it has finished, so the fault has to be cleared from another
  // one. That thread waits until the first EEPROM read is in the board's log; clearing earlier
  // could let that read succeed, and the expected text would be missing.
  std::thread clear([this] {
    kl::testing::waitUntil([&] { return !board(0).log().commandsWithCode(hapi::BOOT_EEPROM_READ).empty(); });
    board(0).setFaults(0, 1);
  });
  const NTSTATUS status = Load();
  // Joined before any check, because destroying a thread that is still joinable ends the program,
  // and because the lambda uses the fixture.
  clear.join();
  EXPECT_EQ(status, STATUS_SUCCESS);
  // One text only: an attempt allows three reads, as the SilentEeprom case shows, and a later one
  // succeeds here, so no new attempt is needed.
  EXPECT_EQ(Texts(), std::vector<std::string>{kEeprom});
}

struct PieceCase {
  unsigned words;
  std::vector<unsigned> pieces;
};

// Loads a section of each size and compares the pieces the first DSP received. 8001 words go as
// 8000 and 1, and 20000 as 8000, 8000 and 4000, so no empty piece follows an exact multiple such
// as 8000.
TEST_F(IsaDriver, SectionsGoAsPiecesOfAtMost8000Words) {
  const PieceCase cases[] = {{8000, {8000}}, {8001, {8000, 1}}, {20000, {8000, 8000, 4000}}, {1, {1}}};
  for (const PieceCase& tc : cases) {
    SCOPED_TRACE(tc.words);
    Unload();
    sb::CoffImage image;
    image.entry = 0x100;
    image.sections.push_back({".text", 0, 0x100, 0x100, 0x0020, Ramp(tc.words, 0)});
    image.sections.push_back({"vec", 0, 0x900, 0x900, 0x0020, Ramp(8, 0)});
    SetUpWorld(Boards({4}));
    isa_parameters::Parameters().Boards(0, 0, BoardSlots(1), WriteFirmware(sb::buildCoff(image)));
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    const auto loads = board(0).dsp(1).loads();
    // The extra load is the 8-word vec section, which goes as one piece after those of .text.
    ASSERT_EQ(loads.size(), tc.pieces.size() + 1);
    unsigned address = 0x100;
    for (size_t i = 0; i < tc.pieces.size(); ++i) {
      EXPECT_EQ(loads[i].count, tc.pieces[i]);
      EXPECT_EQ(loads[i].address, address);
      // Addresses count words, not bytes: for 8001 words the second piece starts at 0x100 + 8000 =
      // 8256.
      address += tc.pieces[i];
    }
    EXPECT_EQ(board(0).dsp(1).startVectorFlag(), 1);  // vectors away from 0x800
    // The driver goes first, then the bus backend, then the bus behind it, so nothing still
    // running can reach boards that are gone. The next round builds a new world.
    Unload();
    kl::hal::setBusBackend(nullptr);
    bus_.reset();
  }
}

TEST(IsaIrqSelect, CodesOfTheInterruptLines) {
  const struct {
    ULONG irq;
    UCHAR code;
  } cases[] = {{3, 0}, {4, 1}, {5, 2}, {7, 3}, {9, 2}, {10, 4}, {11, 5}, {12, 6}, {15, 7}, {0, 2}};
  for (const auto& tc : cases) EXPECT_EQ(KlDl_IrqSelectCode(tc.irq), tc.code) << tc.irq;
}

}  // namespace
}  // namespace isa_testing
