// Driver entry, board set-up and unload of the PCI driver over simulated
// worlds installed by scripts/install.
#include "installed_driver.h"

#include <algorithm>
#include <atomic>

#include <kl/clock.h>
#include <kl/test_wait.h>
#include <klcore/kl_errlog.h>
#include <tool_runner.h>

#include "sim/board/line/line_functions.h"

namespace zrpci_testing {
namespace {

// Takes the driver through a whole life: Install writes the world file and runs the installation,
// Load builds the simulated bus and calls the entry point, and the checks then read the driver's
// device list, the event log and the registers of the simulated boards. Registry edits go between
// Install and Load, because the installation sets the defaults and the entry point works from what
// it finds. The simulated boards outlive Unload, so their registers can still be read afterwards,
// while Board and DeviceCount need a driver object and must not be called then.
class DriverEntryTest : public InstalledDriver {
 protected:
  void SetUp() override {
    sb::registerLineFunctions();
    // EventIds returns every ZRPCI entry in the log, so entries of an earlier test would break the
    // exact comparisons.
    kl::evlog::clear();
  }
};

// Probes a name by trying to create a device under it from a second driver object. Only a name
// collision counts as taken; a creation that fails for another reason also gives false.
bool DeviceNameTaken(const char16_t* name) {
  PDRIVER_OBJECT other = kl::nt::createDriverObject("ZRPCIPROBE");
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, name);
  PDEVICE_OBJECT device = nullptr;
  const NTSTATUS status = IoCreateDevice(other, 0, &s, 0x8000, 0, FALSE, &device);
  // A successful probe now holds the name itself and has to give it back, or the next probe of it
  // would collide.
  if (NT_SUCCESS(status)) IoDeleteDevice(device);
  kl::nt::deleteDriverObject(other);
  return status == STATUS_OBJECT_NAME_COLLISION;
}

TEST_F(DriverEntryTest, BoardsInSlots5And9BecomeBoards0And1AndAForeignCardIsIgnored) {
  Install(BoardSection("a", 5) + BoardSection("foreign", 7, "subsystem-vendor-id = 0x1234\n") + BoardSection("b", 9));
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  EXPECT_EQ(DeviceCount(), 2u);
  ASSERT_NE(Board(0), nullptr);
  ASSERT_NE(Board(1), nullptr);
  EXPECT_EQ(Board(0)->pciSlot, 5);
  EXPECT_EQ(Board(1)->pciSlot, 9);
  EXPECT_EQ(Board(0)->pciBus, 0);
  EXPECT_EQ(Board(0)->channels, 8);
  EXPECT_TRUE(DeviceNameTaken(u"\\Device\\Zrpci00"));
  EXPECT_TRUE(DeviceNameTaken(u"\\Device\\Zrpci11"));
  // The device name carries the board number twice and the Win32 name carries it once: board 1 is
  // Zrpci11 here and Zrpci1 in the list below.
  EXPECT_FALSE(DeviceNameTaken(u"\\Device\\Zrpci1"));
  auto names = kl::nt::win32DeviceNames();
  // Sorted so that the check does not depend on the order in which the names are returned.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Zrpci0", "Zrpci1"}));
  // Set-up as the board start order leaves it.
  EXPECT_EQ(bus_->board(0).plxRegister(hapi::PLX_CNTRL), hapi::CNTRL_SETUP);
  EXPECT_EQ(bus_->board(0).resetRun(), hapi::RESET_RUN_BOTH);
  EXPECT_TRUE(EventIds().empty());

  Unload();
  EXPECT_TRUE(kl::nt::win32DeviceNames().empty());
  EXPECT_EQ(bus_->board(0).resetRun(), hapi::RESET_RUN_HOLD);
  EXPECT_EQ(bus_->board(0).plxRegister(hapi::PLX_INTCSR), hapi::INTCSR_DISABLED);
}

TEST_F(DriverEntryTest, AFailedBoardDoesNotEndTheScanOfItsBus) {
  Install(BoardSection("bad", 3, "faults = no-reset-reply\n") + BoardSection("good", 9));
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  ASSERT_EQ(DeviceCount(), 1u);
  ASSERT_NE(Board(0), nullptr);
  // A failed board uses up no number: slot 3 is dropped and slot 9 becomes the driver's board 0.
  // The index of bus_->board counts simulated boards instead, so board(0) further down is still
  // the failed one in slot 3.
  EXPECT_EQ(Board(0)->pciSlot, 9);
  EXPECT_EQ(kl::nt::win32DeviceNames(), std::vector<std::string>{"Zrpci0"});
  EXPECT_EQ(EventIds(), std::vector<uint32_t>{ZRPCI_EVT_INIT_FAILED});
  // The failed board was left held.
  EXPECT_EQ(bus_->board(0).resetRun(), hapi::RESET_RUN_HOLD);
}

TEST_F(DriverEntryTest, NoBoardMeansTheDriverDoesNotLoad) {
  Install(BoardSection("foreign", 5, "subsystem-vendor-id = 0x1234\n"));
  // A card with another subsystem vendor does not count as a board, so the entry point ends with
  // the same status as when its only board fails.
  EXPECT_EQ(Load(), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_TRUE(kl::nt::win32DeviceNames().empty());
}

// Every way one board's start fails: the driver does not load, the board's
// event-log entries are written and kleventlog shows them with their texts.
struct StartFailure {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const char* boardKeys;       // board section keys
  const char* registryChange;  // klreg arguments after the board key, or ""
  // Compared as a whole, oldest first, so an extra entry or another order fails the case.
  std::vector<uint32_t> events;
  const char* text;  // a text kleventlog shows
};

class StartFailures : public DriverEntryTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailures, FailTheBoardWithTheirEntries) {
  const StartFailure& c = GetParam();
  Install(BoardSection("a", 5, c.boardKeys));
  if (*c.registryChange) {
    // The command goes through a shell, hence the single quotes around the key in each case: they
    // keep the backslashes as they are.
    ASSERT_EQ(RunKlreg(std::string(c.registryChange)), 0);
  }
  EXPECT_EQ(Load(), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_TRUE(kl::nt::win32DeviceNames().empty());
  EXPECT_EQ(EventIds(), c.events);
  const auto shown = kl::test::runTool("kleventlog", {});
  EXPECT_NE(shown.out.find(c.text), std::string::npos) << shown.out;
  EXPECT_EQ(bus_->board(0).resetRun(), hapi::RESET_RUN_HOLD);
  EXPECT_EQ(chunk_mem[0], nullptr);  // nothing of the board is left
}

// Searched for byte for byte in the tool's output, including the two spaces between the sentences.
const char kInitFailed[] = "The hardware failed to initialize properly.  Please call technical support for assistance.";
const char kNoParameters[] = "the Parameters key of a board is missing";

// The registry cases all edit ZRPCI0, because the only board present is tried as board 0. Two
// cases differ in their entries: WrongLoadPage logs the firmware file before the general failure,
// and a missing Parameters key logs its own entry without the general one.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailures,
    ::testing::Values(
        StartFailure{"NoReadyWord", "faults = no-ready-word\n", "", {ZRPCI_EVT_INIT_FAILED}, kInitFailed},
        StartFailure{"SilentEeprom", "faults = silent-eeprom\n", "", {ZRPCI_EVT_INIT_FAILED}, kInitFailed},
        StartFailure{"WrongLoadPage",
                     "faults = wrong-load-page\n",
                     "",
                     {KL_EVT_FIRMWARE_FILE, ZRPCI_EVT_INIT_FAILED},
                     kInitFailed},
        StartFailure{"BadStartReply", "faults = bad-start-reply\n", "", {ZRPCI_EVT_INIT_FAILED}, kInitFailed},
        StartFailure{"NoResetReply", "faults = no-reset-reply\n", "", {ZRPCI_EVT_INIT_FAILED}, kInitFailed},
        StartFailure{"NoVersionReply", "faults = no-version-reply\n", "", {ZRPCI_EVT_INIT_FAILED}, kInitFailed},
        StartFailure{"TypeWithoutFirmware", "type = 0x39\n", "", {ZRPCI_EVT_INIT_FAILED}, kInitFailed},
        StartFailure{"CommandsNeverTaken", "faults = stuck-command-flag\n", "", {ZRPCI_EVT_INIT_FAILED}, kInitFailed},
        // The system start cannot read the tone table.
        StartFailure{"SystemStartFails",
                     "",
                     "delete 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\ZRPCI0\\Parameters' CPMTONE_PARAMS",
                     {ZRPCI_EVT_INIT_FAILED},
                     kInitFailed},
        StartFailure{"MissingHardwareParameters",
                     "",
                     "delete 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\ZRPCI0\\Parameters' HARDW_PARAMS",
                     {ZRPCI_EVT_INIT_FAILED},
                     kInitFailed},
        StartFailure{"MissingParametersKey",
                     "",
                     "delete 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\ZRPCI0\\Parameters'",
                     {KL_EVT_MISSING_PARAMETERS},
                     kNoParameters}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(DriverEntryTest, AMissingParametersKeySkipsOnlyThatBoard) {
  Install(BoardSection("a", 5) + BoardSection("b", 9));
  ASSERT_EQ(RunKlreg("delete 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\ZRPCI0\\Parameters'"), 0);
  // Board 0's key is gone, so the board in slot 9 is tried as board 0 as
  // well; board 1's key is still there but unused.
  ASSERT_EQ(RunKlreg("delete 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\ZRPCI1'"), 0);
  ASSERT_EQ(RunInstall(), 0);  // puts back the defaults of both boards
  // At load time board 0 has its defaults back and only board 1 lacks its parameters. Slot 5
  // therefore starts as board 0, and slot 9, tried as board 1, leaves the single entry checked
  // below.
  ASSERT_EQ(RunKlreg("delete 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\ZRPCI1\\Parameters'"), 0);
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  EXPECT_EQ(DeviceCount(), 1u);
  ASSERT_NE(Board(0), nullptr);
  EXPECT_EQ(Board(0)->pciSlot, 5);
  EXPECT_EQ(EventIds(), std::vector<uint32_t>{KL_EVT_MISSING_PARAMETERS});
  const auto entries = kl::evlog::read("ZRPCI");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].finalStatus, 0xC0000183u);
  EXPECT_EQ(entries[0].sequence, 0u);
}

// Declines every interrupt; it is there only to occupy the vector.
BOOLEAN NotMine(PKINTERRUPT, PVOID) { return FALSE; }

TEST_F(DriverEntryTest, AnInterruptHeldByAnotherDeviceFailsTheBoardAndFreesItsMemory) {
  Install(BoardSection("a", 5, "irq = 11\n"));
  // Load would otherwise build the bus itself, too late for connecting another device first. It
  // finds bus_ set and keeps this one.
  PowerUp();
  KIRQL irql;
  KAFFINITY affinity;
  // Level and vector 11 match the irq key of the board section, so both devices want the same
  // vector.
  const ULONG vector = HalGetInterruptVector(PCIBus, 0, 11, 11, &irql, &affinity);
  PKINTERRUPT other = nullptr;
  // The FALSE after LevelSensitive asks for an unshared vector, which is what makes the driver's
  // own connection fail.
  ASSERT_EQ(
      IoConnectInterrupt(&other, NotMine, nullptr, nullptr, vector, irql, irql, LevelSensitive, FALSE, affinity, FALSE),
      STATUS_SUCCESS);
  EXPECT_EQ(Load(), STATUS_INSUFFICIENT_RESOURCES);
  // Released before the checks, since a failing ASSERT would leave the test with the interrupt
  // still connected.
  IoDisconnectInterrupt(other);
  EXPECT_EQ(EventIds(), (std::vector<uint32_t>{ZRPCI_EVT_INTERRUPT_FAILED, ZRPCI_EVT_INIT_FAILED}));
  const auto entries = kl::evlog::read("ZRPCI");
  ASSERT_FALSE(entries.empty());
  // The texts put into the message: the message below uses the second for the device and the third
  // for the interrupt number.
  EXPECT_EQ(entries[0].strings, (std::vector<std::string>{"ZRPCI", "\\Device\\Zrpci00", "11"}));
  EXPECT_EQ(kl::evlog::messageText(entries[0]),
            "The device \\Device\\Zrpci00 failed to obtain the interrupt number 11.  The most likely cause is an ISA "
            "device conflict.");
  EXPECT_EQ(chunk_mem[0], nullptr);
}

TEST_F(DriverEntryTest, UnloadWhileTheBoardRaisesSpuriousInterrupts) {
  Install(BoardSection("a", 5, "faults = spurious-interrupt\n") + BoardSection("b", 9));
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  EXPECT_EQ(DeviceCount(), 2u);
  Unload();
  EXPECT_TRUE(kl::nt::win32DeviceNames().empty());
}

// Firmware that, once switched on, posts a burst of messages every frame, so
// that the interrupt and its deferred routine run all through the unload.
std::atomic<bool> chatterOn{false};

class Chatter : public sb::FirmwareModule {
 public:
  bool onCommand(sb::FirmwareContext&, const sb::Command&) override { return false; }
  void onFrame(sb::FirmwareContext& fw) override {
    if (!chatterOn) return;
    // The counter i is the only argument that changes, so it tells the 16 messages of a burst
    // apart.
    for (uint16_t i = 0; i < 16; ++i) fw.post(0x7E10, 0, 0, i, 0);
  }
};

// Keeps the module registered for the length of a test body, even when an ASSERT leaves it early.
// The switch is global and is therefore cleared at both ends.
struct ChatterModule {
  ChatterModule() {
    chatterOn = false;
    sb::registerFirmwareModule("chatter", [](sb::FirmwareContext&) { return std::make_unique<Chatter>(); });
  }
  ~ChatterModule() {
    // Boards still hold their modules at this point, as TearDown shuts them down later; switching
    // off first makes those modules fall silent.
    chatterOn = false;
    sb::unregisterFirmwareModule("chatter");
  }
};

TEST_F(DriverEntryTest, UnloadWhileMessagesKeepArriving) {
  // Has to come before Load, which builds the boards.
  ChatterModule chatter;
  Install(BoardSection("a", 5) + BoardSection("b", 9));
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  const size_t before = bus_->board(0).log().messages().size();
  chatterOn = true;
  // Unload only once messages are flowing (a slow, sanitized run takes longer).
  kl::testing::waitUntil([&] { return bus_->board(0).log().messages().size() > before + 16; });
  // One burst brings the count to exactly before + 16, so passing it takes a further message. The
  // wait's result is not used, so this check is what reports a timeout.
  EXPECT_GT(bus_->board(0).log().messages().size(), before + 16);
  Unload();
  EXPECT_EQ(bus_->board(0).plxRegister(hapi::PLX_INTCSR), hapi::INTCSR_DISABLED);
  EXPECT_EQ(chunk_mem[0], nullptr);
  EXPECT_EQ(chunk_mem[1], nullptr);
}

TEST_F(DriverEntryTest, TheBoardFlagChoosesTheStartCommand) {
  Install(BoardSection("a", 5));
  // The default hardware table has bit 0x20 of byte 14 set: no start command.
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  // Measured rather than assumed, so that the second load is compared with whatever a load sends
  // when the flag is set.
  const size_t withFlag = bus_->board(0).log().commandsWithCode(hapi::HAPI_START_MODE).size();
  Unload();
  // The digits give 2 + 4 + 4 + 4 + 1 bytes, so the last one, 0x80, is byte 14 and has bit 0x20
  // clear. The loop then pads the 30 digits to 124, which makes 62 bytes.
  std::string table =
      "0105"
      "01000000"
      "00200000"
      "20000000"
      "80";
  while (table.size() < size_t(2) * 62) table += "00";
  // kBoardKeys opens the single quote that closes after Parameters.
  ASSERT_EQ(RunKlreg("set " + kBoardKeys + "0\\Parameters' HARDW_PARAMS binary " + table), 0);
  // Both loads run on the same simulated board; without this the second count would include the
  // commands of the first.
  bus_->board(0).log().clear();
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  // The DSP takes the last command of the entry point a moment later.
  EXPECT_TRUE(kl::testing::waitUntil([&] { return bus_->board(0).commandsTaken(); }));
  EXPECT_EQ(bus_->board(0).log().commandsWithCode(hapi::HAPI_START_MODE).size(), withFlag + 1);
}

}  // namespace
}  // namespace zrpci_testing
