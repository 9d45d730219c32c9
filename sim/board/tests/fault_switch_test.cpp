// Each fault switch of the world file makes the board fail at its step.
#include <functional>
#include <memory>

#include "sim/board/firmware.h"
#include "sim/world/boards.h"
#include "sim_fixture.h"

namespace kl::sim::board::testing {
namespace {

using world::Fault;

class FaultSwitches : public SimFixture {
 public:
  // Boots DSP 1 and reads the EEPROM; false when a step failed.
  bool bootAndEeprom() {
    BoardDriver& d = driver();
    d.ctrlWrite(hapi::CTRL_RESET_RUN, 0);
    // The comma operator lets the void ctrlWrite sit between the two tests, so DSP 1 is released
    // after its boot block is verified. The worlds here give no type, and the board then reports
    // A.
    return d.writeBoot(1) && (d.ctrlWrite(hapi::CTRL_RESET_RUN, 2), d.waitReady(1)) && d.readEepromType() == 'A';
  }
};

// The check is run on a board with the fault and on one without, so it has to return false both
// when an earlier step fails and when the board behaves.
struct FaultCase {
  Fault fault;
  // Runs the driver's steps up to the failing one; returns true when the
  // fault showed as it should.
  std::function<bool(FaultSwitches&, BoardDriver&, PciBoard&)> shows;
};

// Confirms a hook change at once, as the line functions do.
class HookModule : public FirmwareModule {
 public:
  // Returning true claims the command; false leaves other codes to the rest of the firmware.
  bool onCommand(FirmwareContext& fw, const Command& cmd) override {
    if (cmd.code() != hapi::HAPI_HOOK_OFF) return false;
    fw.post(hapi::HAPI_MSG_HOOK_OFF, cmd.local());
    return true;
  }
};

// True takes two things: the command was posted, and the whole wait passed without a message of
// its code. Messages with other codes are read and dropped meanwhile.
bool sendAndExpectNone(BoardDriver& d, uint16_t code, unsigned ms) {
  return d.sendCommand(1, hapi::command(code, 0)) && !d.waitCode(1, code, ms);
}

TEST_F(FaultSwitches, EachFaultShowsAtItsStep) {
  const auto image = testImage();
  const FaultCase cases[] = {
      {Fault::NoReadyWord,
       [](FaultSwitches&, BoardDriver& d, PciBoard&) {
         d.ctrlWrite(hapi::CTRL_RESET_RUN, 0);
         return d.writeBoot(1) && (d.ctrlWrite(hapi::CTRL_RESET_RUN, 2), !d.waitReady(1));
       }},
      {Fault::SilentEeprom,
       [](FaultSwitches&, BoardDriver& d, PciBoard&) {
         d.ctrlWrite(hapi::CTRL_RESET_RUN, 0);
         // bootAndEeprom cannot serve here, as it would return false on the very reply this case
         // expects to be missing.
         return d.writeBoot(1) && (d.ctrlWrite(hapi::CTRL_RESET_RUN, 2), d.waitReady(1)) && d.readEepromType() == 0;
       }},
      {Fault::WrongLoadPage,
       [&](FaultSwitches& f, BoardDriver& d, PciBoard&) {
         uint32_t entry;
         uint16_t vec;
         return f.bootAndEeprom() && !d.loadImage(1, image, &entry, &vec);
       }},
      {Fault::BadStartReply,
       [&](FaultSwitches& f, BoardDriver& d, PciBoard& b) {
         uint32_t entry;
         uint16_t vec;
         bool ok = f.bootAndEeprom() && d.loadImage(1, image, &entry, &vec) && !d.startFirmware(1, entry, vec);
         // startFirmware fails on silence as well as on a bad reply. The log tells them apart: a
         // start message was posted, but its word 3 is not 1.
         auto msgs = b.log().messages();
         return ok && !msgs.empty() && msgs.back().words[0] == hapi::BOOT_MSG_STARTED && msgs.back().words[3] != 1;
       }},
      {Fault::NoResetReply,
       [&](FaultSwitches&, BoardDriver& d, PciBoard&) {
         // The version answer shows that the firmware is running and that the fault is limited to
         // the reset.
         return d.bringUp(image, true) && sendAndExpectNone(d, hapi::HAPI_RESET, 300) &&
                d.sendCommand(1, hapi::command(hapi::HAPI_VERSION, 0)) && d.waitCode(1, hapi::HAPI_VERSION, 300);
       }},
      {Fault::NoVersionReply,
       [&](FaultSwitches&, BoardDriver& d, PciBoard&) {
         return d.bringUp(image, true) && d.sendCommand(1, hapi::command(hapi::HAPI_RESET, 0)) &&
                d.waitCode(1, hapi::HAPI_RESET, 300) && sendAndExpectNone(d, hapi::HAPI_VERSION, 300);
       }},
      {Fault::StuckCommandFlag,
       [&](FaultSwitches&, BoardDriver& d, PciBoard&) {
         // This send goes through because the flag is still down; it is this command that then
         // stays untaken.
         if (!d.bringUp(image, true) || !d.sendCommand(1, hapi::command(hapi::HAPI_VERSION, 0))) return false;
         kl::clock::sleepForMs(600);  // the flag stays up however long one waits
         return d.commandFlag(1) && !d.waitMessage(1, 0);
       }},
      {Fault::MissingRegisterReply,
       [&](FaultSwitches&, BoardDriver& d, PciBoard&) {
         return d.bringUp(image, true) && sendAndExpectNone(d, hapi::HAPI_GEN_REGS_GET, 300) &&
                sendAndExpectNone(d, hapi::HAPI_LINE_REGS_GET, 300) &&
                d.sendCommand(1, hapi::command(hapi::HAPI_VERSION, 0)) && d.waitCode(1, hapi::HAPI_VERSION, 300);
       }},
      {Fault::SpuriousInterrupt,
       [&](FaultSwitches& f, BoardDriver& d, PciBoard& b) {
         if (!d.bringUp(image, true)) return false;
         d.plxWrite(hapi::PLX_INTCSR, hapi::INTCSR_DISABLED);
         // With interrupts masked the line has to stay quiet. Once they are enabled it is asserted
         // although neither DSP has a message waiting.
         bool quietWhileMasked = !kl::hal::busBackend()->lineAsserted(b.irq());
         d.plxWrite(hapi::PLX_INTCSR, hapi::INTCSR_ENABLED);
         return quietWhileMasked && kl::hal::busBackend()->lineAsserted(b.irq()) && !d.messageFlag(1) &&
                !d.messageFlag(2);
       }},
      {Fault::BadLocalChannel,
       [&](FaultSwitches&, BoardDriver& d, PciBoard&) {
         if (!d.bringUp(image, true) || !d.sendCommand(1, hapi::command(hapi::HAPI_VERSION, 1))) return false;
         auto m = d.waitCode(1, hapi::HAPI_VERSION, 300);
         // The command names local channel 1 and a healthy board repeats it; with the fault the
         // reply carries a channel past the valid range.
         return m && (*m)[1] >= hapi::kLocalChannels;
       }},
      {Fault::LostInterrupt,
       [&](FaultSwitches&, BoardDriver& d, PciBoard& b) {
         if (!d.bringUp(image, true)) return false;
         d.plxWrite(hapi::PLX_INTCSR, hapi::INTCSR_ENABLED);
         if (!d.sendCommand(2, hapi::command(hapi::HAPI_VERSION, 0))) return false;
         // Polls the flag instead of calling waitCode, which would acknowledge the message: the
         // line has to be checked while the message is still pending.
         return kl::testing::waitUntil([&] { return d.messageFlag(2); }) &&
                !kl::hal::busBackend()->lineAsserted(b.irq());
       }},
      {Fault::NoHookReply,
       [&](FaultSwitches&, BoardDriver& d, PciBoard&) {
         // Registered before bringUp starts the firmware. The result is held in a variable so that
         // the module is removed whether or not the case passed, and later boards run without it.
         registerFirmwareModule("hook", [](FirmwareContext&) { return std::make_unique<HookModule>(); });
         const bool shows = d.bringUp(image, true) && sendAndExpectNone(d, hapi::HAPI_HOOK_OFF, 300) &&
                            d.sendCommand(1, hapi::command(hapi::HAPI_VERSION, 0)) &&
                            d.waitCode(1, hapi::HAPI_VERSION, 300);
         unregisterFirmwareModule("hook");
         return shows;
       }},
  };
  // A fault added to the world's list makes this fail until it has a case here.
  ASSERT_EQ(std::size(cases), world::allFaults().size());
  for (const FaultCase& c : cases) {
    std::string name(world::faultName(c.fault));
    SCOPED_TRACE(name);
    driver_.reset();
    install("[pci-board b]\nslot = 4\nfaults = " + name + "\n");
    EXPECT_TRUE(c.shows(*this, driver(), board()));
    // Without the switch the same steps succeed.
    driver_.reset();
    install("[pci-board b]\nslot = 4\n");
    EXPECT_FALSE(c.shows(*this, driver(), board()));
  }
}

TEST_F(FaultSwitches, SetAndClearedAtRunTime) {
  install("[pci-board b]\nslot = 4\n");
  BoardDriver& d = driver();
  ASSERT_TRUE(d.bringUp(testImage(), true));
  board().setFaults(world::FaultSet(Fault::StuckCommandFlag), 2);
  // Accepted because the flag of DSP 2 is down at this point: the fault stops a command from being
  // taken, not from being posted.
  ASSERT_TRUE(d.sendCommand(2, hapi::command(hapi::HAPI_VERSION, 0)));
  ASSERT_TRUE(d.sendCommand(1, hapi::command(hapi::HAPI_VERSION, 0)));
  EXPECT_TRUE(d.waitCode(1, hapi::HAPI_VERSION, 300)) << "DSP 1 is not affected";
  kl::clock::sleepForMs(100);  // DSP 2 leaves its command untaken meanwhile
  EXPECT_TRUE(d.commandFlag(2));
  board().setFaults(0, 2);
  EXPECT_TRUE(d.waitCode(2, hapi::HAPI_VERSION, 300)) << "the pending command is taken once cleared";
  EXPECT_FALSE(d.commandFlag(2));
}

}  // namespace
}  // namespace kl::sim::board::testing
