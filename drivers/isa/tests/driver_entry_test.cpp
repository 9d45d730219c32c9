// Driver entry, download, reset and unload of the ISA driver over
// simulated ISA boards.
#include "isa_driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <hapi/boot_block.h>
#include <hapi/hapi.h>
#include <kl/test_wait.h>
#include <klcore/kl_queue.h>
#include <kldsp/kldsp.h>
#include <nt/resources.h>

#include "klisa/klisa_memory.h"
#include "klisa/klisa_ports.h"

namespace isa_testing {
namespace {

using Entry = IsaDriver;

// The threads of this process.
unsigned ThreadCount() {
  // The kernel lists the live thread count of this process in its status file, one "Threads:" line
  // among many.
  std::ifstream status("/proc/self/status");
  // "Threads:" is eight characters long, so substr(8) leaves the padding and the number, and stoul
  // skips the padding. Without such a line the result is 0.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return unsigned(std::stoul(line.substr(8)));
  return 0;
}

// A request sent through the I/O manager; its completion counted.
struct Sent {
  // Both fields are atomic because a completion may arrive on a thread other than the one that
  // reads them. A count rather than a flag lets a test tell a request completed twice from one
  // completed once.
  std::atomic<int> completed{0};
  std::atomic<NTSTATUS> status{STATUS_PENDING};
};
// Returns without waiting for the answer. The callback keeps a reference to sent, so that object
// has to stay alive until the request has completed.
void Send(kl::nt::DeviceFile* file, ULONG code, const void* block, size_t length, Sent& sent) {
  kl::nt::DeviceControlRequest r;
  r.ioControlCode = code;
  r.input.assign(static_cast<const uint8_t*>(block), static_cast<const uint8_t*>(block) + length);
  // The answer may be as long as the request block, since the same structure size serves both
  // directions.
  r.outputLength = ULONG(length);
  r.client = kl::nt::hostIdentity();
  kl::nt::deviceControl(file, std::move(r), [&sent](kl::nt::IoResult&& result) {
    // The status is stored before the count goes up, so whoever sees completed at 1 also sees the
    // final status.
    sent.status = result.status;
    ++sent.completed;
  });
}

// The vectors run in parallel, one element per board: channels describes the boards to build,
// while firstChannels and units hold the numbering and port units expected after the load.
struct Topology {
  const char* name;
  std::vector<unsigned> channels;
  std::vector<uint16_t> firstChannels;
  std::vector<uint16_t> units;
};

class Topologies : public IsaDriver, public ::testing::WithParamInterface<Topology> {};

TEST_P(Topologies, BoardsAreLoadedAndNumbered) {
  const Topology& tc = GetParam();
  SetUpBoards(tc.channels);
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  const KL_ISA_CONTEXT& c = *ctx();
  EXPECT_TRUE(KlIsa_Started(&c));
  ASSERT_EQ(c.boards, tc.channels.size());
  // Slots are numbered across boards without gaps, so the channels counted so far give the next
  // board's first slot: boards of 8, 16 and 4 channels start at 0, 8 and 24.
  unsigned total = 0;
  for (unsigned b = 0; b < c.boards; ++b) {
    SCOPED_TRACE(b);
    const KL_ISA_BOARD_ENTRY& e = c.board[b];
    EXPECT_EQ(e.state, KLISA_BOARD_READY);
    EXPECT_EQ(e.channelCount, tc.channels[b]);
    EXPECT_EQ(e.firstChannel, tc.firstChannels[b]);
    EXPECT_EQ(e.oddNumber, 2 * b + 1);
    EXPECT_EQ(c.hw[b].portUnits, tc.units[b]);
    EXPECT_EQ(e.firmwareVersion, 0x0502);
    EXPECT_EQ(e.boardId, 0x0200);
    EXPECT_EQ(c.bus[b].boardType, 37 + b);  // the report's type code
    EXPECT_EQ(c.bus[b].firstSlot, total);
    EXPECT_EQ(c.bus[b].slotCount, tc.channels[b]);
    total += tc.channels[b];

    // Every fitted DSP runs the firmware, loaded without the copy section
    // and started with the vector flag 0 (vectors at 0x800).
    sb::IsaBoard& sim = board(b);
    // Each DSP serves four channels, so 8 channels need two and 16 need four. The small boards are
    // a case of their own because 2 / 4 would give 0 and the loop below would check nothing.
    const unsigned dsps = tc.channels[b] <= 4 ? 1 : tc.channels[b] / 4;
    for (unsigned n = 1; n <= dsps; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(sim.dsp(n).state(), sb::DspState::Firmware);
      EXPECT_EQ(sim.dsp(n).startEntry(), 0x100);
      EXPECT_EQ(sim.dsp(n).startVectorFlag(), 0);
      // Reading at offset 299 rather than at the start of the section shows that the load did not
      // stop early.
      EXPECT_EQ(sim.dsp(n).programWord(0, 0x100 + 299), 0x1000 + 299);
      EXPECT_EQ(sim.dsp(n).programWord(1, 0x400), 0x2000);
      EXPECT_EQ(sim.dsp(n).programWord(0, 0x3000), 0);
      // A 16-channel board's EEPROM image rides in the page-1 section at 0xA170.
      EXPECT_EQ(sim.dsp(n).programWord(1, 0xA170 + hapi::kEepromIsaChannelWord), tc.channels[b] == 16 ? 22 : 0);
    }
    if (tc.channels[b] <= 4) {
      // DSP 2 of a single-DSP board: its boot area cleared, never released.
      EXPECT_EQ(sim.dsp(2).state(), sb::DspState::Held);
      // The first and the last word of the boot area are checked, so a clear that covers only part
      // of it at either end is noticed.
      EXPECT_EQ(sim.dsp(2).readWord(hapi::kBootProgramOffset), 0);
      EXPECT_EQ(sim.dsp(2).readWord(hapi::kBootProgramOffset + hapi::kBootProgramWords - 1), 0);
    }
  }
  // Channels come first in the record numbering and the board-level records follow. With 8, 16 and
  // 4 channels, records 0 to 27 are channels, 28 to 30 belong to the boards, and totalRecords is
  // 31.
  EXPECT_EQ(c.core.channels, total);
  EXPECT_EQ(c.boardRecords, std::max<size_t>(1, tc.channels.size()));
  EXPECT_EQ(c.totalRecords, total + c.boardRecords);
  for (unsigned b = 0; b < c.boards; ++b) EXPECT_EQ(c.board[b].boardLevelChannel, total + b);
  EXPECT_EQ(c.core.totalSlots, total);
  EXPECT_EQ(c.core.confGroups, total / 2);
  EXPECT_EQ(c.firmwareVersion0, 0x0502);
  // The record-to-board table has to agree for both kinds of record: the channels of a board and
  // its board-level record, which lies outside that board's channel range.
  for (unsigned b = 0; b < c.boards; ++b) {
    for (unsigned ch = 0; ch < c.board[b].channelCount; ++ch) EXPECT_EQ(c.recordBoard[c.board[b].firstChannel + ch], b);
    EXPECT_EQ(c.recordBoard[c.board[b].boardLevelChannel], b);
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, Topologies,
                         ::testing::Values(Topology{"TwoChannels", {2}, {0}, {1}},
                                           Topology{"FourChannels", {4}, {0}, {1}},
                                           Topology{"EightChannels", {8}, {0}, {1}},
                                           Topology{"SixteenChannels", {16}, {0}, {2}},
                                           Topology{"ThreeBoards", {8, 16, 4}, {0, 8, 24}, {1, 2, 1}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Entry, AForeignBusDeviceTakesItsSlotsBeforeTheBoards) {
  SetUpWorld(Boards({8, 4}));
  // The first entry is the foreign device, with port 0; the two boards follow at 0x300 and 0x340.
  // The order matters, because slots are handed out in the order of the entries.
  isa_parameters::Parameters().Boards(1, 10, {{0x01, 0}, {0x02, 0x300}, {0x02, 0x340}},
                                      WriteFirmware(sb::buildCoff(TestFirmware())));
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  const KL_ISA_CONTEXT& c = *ctx();
  ASSERT_EQ(c.core.busRecords, 3);
  EXPECT_EQ(c.bus[0].kind, 4);
  EXPECT_EQ(c.bus[0].slotCount, 8);
  EXPECT_EQ(c.bus[1].firstSlot, 8);
  EXPECT_EQ(c.bus[2].firstSlot, 16);
  // The driver's own slots form a half-open range: it starts after the foreign device's 8 and ends
  // before 20, which is 8 plus the boards' 8 and 4 channels.
  EXPECT_EQ(c.core.firstOwnSlot, 8);
  EXPECT_EQ(c.core.endOwnSlots, 8 + 12);
  EXPECT_EQ(c.core.totalSlots, 20);
  for (unsigned s = 0; s < 20; ++s) EXPECT_EQ(c.slotBusRecord[s], s < 8 ? 0 : s < 16 ? 1 : 2) << s;
  // Behind the 20 slots the same table goes on with one element per bus record, so index 20 + r
  // leads back to record r.
  for (unsigned r = 0; r < 3; ++r) EXPECT_EQ(c.slotBusRecord[20 + r], r);
}

TEST_F(Entry, ReportFlagsGiveTheBusKindAndTheChannelNumberingOfUnits) {
  SetUpBoards({16}, 1, 10, "option-word-10 = 0x0003\n");
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  KL_ISA_CONTEXT& c = *ctx();
  EXPECT_EQ(c.bus[0].kind, 4);
  EXPECT_EQ(c.hw[0].flags, 3);
  // On this board a channel's record is unit * 8 + (dsp - 1) * 4 + local, so unit 1, DSP 2, local
  // 3 gives 8 + 4 + 3 = 15. Local 4 stands for the board-level record, 16, and is accepted for
  // unit 0, DSP 1 alone; the other rows lie just outside the valid ranges.
  const struct {
    ULONG unit, dsp;
    USHORT local;
    LONG record;  // -1: none
  } cases[] = {{0, 1, 0, 0},  {0, 2, 3, 7},  {1, 1, 0, 8},  {1, 2, 3, 15}, {0, 1, 4, 16},
               {0, 2, 4, -1}, {1, 1, 4, -1}, {0, 1, 5, -1}, {2, 1, 0, -1}};
  for (const auto& tc : cases) {
    // Starts at a value no case expects, so a call that reports success without storing a record
    // fails the comparison.
    ULONG record = 0xFFFF;
    const BOOLEAN found = KlIsa_ChannelOf(&c, 0, tc.unit, tc.dsp, tc.local, &record);
    EXPECT_EQ(found != FALSE, tc.record >= 0) << tc.unit << "/" << tc.dsp << "/" << tc.local;
    if (tc.record < 0) continue;
    EXPECT_EQ(record, ULONG(tc.record));
    // The way back from the record has to give the same unit, DSP and local number, which proves
    // the two mappings are inverse.
    ULONG b, u, d;
    USHORT l;
    ASSERT_TRUE(KlIsa_SiteOf(&c, record, &b, &u, &d, &l));
    EXPECT_EQ(u, tc.unit);
    EXPECT_EQ(d, tc.dsp);
    EXPECT_EQ(l, tc.local);
  }
}

TEST_F(Entry, TheClaimCoversBothUnitsAndAConflictLeavesThePortsAlone) {
  SetUpBoards({8});
  // Another driver holds the second unit's ports of the board.
  PDRIVER_OBJECT other = kl::nt::createDriverObject("OTHER");
  CM_RESOURCE_LIST list{};
  list.Count = 1;
  list.List[0].InterfaceType = Isa;
  list.List[0].PartialResourceList.Count = 1;
  auto& port = list.List[0].PartialResourceList.PartialDescriptors[0];
  port.Type = CmResourceTypePort;
  port.ShareDisposition = CmResourceShareDriverExclusive;
  // Four exclusive ports, 0x318 to 0x31B: an overlap with part of the board's range is enough to
  // refuse the whole claim.
  port.u.Port.Start.QuadPart = 0x318;
  port.u.Port.Length = 4;
  BOOLEAN conflict = FALSE;
  ASSERT_EQ(IoReportResourceUsage(nullptr, other, &list, sizeof list, nullptr, nullptr, 0, FALSE, &conflict),
            STATUS_SUCCESS);
  EXPECT_EQ(Load(), STATUS_DEVICE_CONFIGURATION_ERROR);
  EXPECT_EQ(Codes(), std::vector<uint32_t>{0xC0040008});
  // An empty control history shows that the claim is made before the first control write, so a
  // refused driver has not disturbed hardware that another one holds.
  EXPECT_TRUE(board(0).controlHistory(0).empty());

  // Once released, the ports are the driver's.
  list.Count = 0;
  // Reporting a list with a count of zero gives up what this driver object claimed before.
  ASSERT_EQ(IoReportResourceUsage(nullptr, other, &list, sizeof list, nullptr, nullptr, 0, FALSE, &conflict),
            STATUS_SUCCESS);
  kl::nt::deleteDriverObject(other);
  Unload();
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  // Unloading releases the claim: another driver may take the ports.
  Unload();
  PDRIVER_OBJECT next = kl::nt::createDriverObject("NEXT");
  list.Count = 1;
  EXPECT_EQ(IoReportResourceUsage(nullptr, next, &list, sizeof list, nullptr, nullptr, 0, FALSE, &conflict),
            STATUS_SUCCESS);
  list.Count = 0;
  IoReportResourceUsage(nullptr, next, &list, sizeof list, nullptr, nullptr, 0, FALSE, &conflict);
  kl::nt::deleteDriverObject(next);
}

TEST_F(Entry, MissingParametersKeyTouchesNothing) {
  // The board is there but no parameters are written, so the load has to fail on the registry
  // alone.
  SetUpWorld(Boards({8}));
  EXPECT_EQ(Load(), STATUS_OBJECT_NAME_NOT_FOUND);
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].eventId, 0xC0040006u);
  // The logged status is not the returned one: the caller gets the registry's own error, the log
  // entry a driver-level code.
  EXPECT_EQ(entries[0].finalStatus, 0xC0000183u);
  EXPECT_TRUE(board(0).controlHistory(0).empty());
  EXPECT_EQ(driver_->DeviceObject, nullptr);  // the device is gone again
}

TEST_F(Entry, NoUsableBoardSlotFailsTheConfiguration) {
  SetUpWorld(Boards({8}));
  // Neither entry counts as a board of this driver: type 0x01 is a foreign device, and 0x40 is not
  // accepted although it has a port address.
  isa_parameters::Parameters().Boards(1, 10, {{0x01, 0}, {0x40, 0x300}}, u"/x.out");
  EXPECT_EQ(Load(), STATUS_DEVICE_NOT_CONNECTED);
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].eventId, 0xC0040007u);
  EXPECT_EQ(entries[0].finalStatus, 0xC0000182u);
}

TEST_F(Entry, CreateBeforeTheStartIsRefusedAndUnloadStopsTheBoards) {
  SetUpBoards({4});
  isa_parameters::SetLogLevel(3);
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  const auto client = kl::nt::hostIdentity();
  // Clearing the flag by hand recreates the moment when the device already exists but the start
  // has not finished.
  KlIsa_SetStarted(ctx(), 0);
  EXPECT_EQ(kl::nt::openDevice("KLDSP", client).status, NTSTATUS(0xE0002005));
  KlIsa_SetStarted(ctx(), 1);
  // The lower-case spelling also checks that the device name is found regardless of case.
  auto opened = kl::nt::openDevice("kldsp", client);
  ASSERT_EQ(opened.status, STATUS_SUCCESS);
  kl::nt::cleanupDevice(opened.file);
  kl::nt::closeDevice(opened.file);
  Unload();
  EXPECT_FALSE(kl::nt::win32DeviceExists("KLDSP"));
  EXPECT_EQ(board(0).controlHistory(0).back(), 0x30);  // stopped last
  EXPECT_EQ(board(0).dsp(1).state(), sb::DspState::Held);
  // LogLevel 3: the board parameters, the start and the unload.
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{0x40040042, 0x40040040, 0x40040041}));
}

// The unload ends every thread the driver started and completes every
// request its workers held, running or queued.
TEST_F(Entry, UnloadEndsEveryThreadAndRequestOfTheDriver) {
  SetUpBoards({16, 8}, 0, 0);
  ASSERT_EQ(Load(), STATUS_SUCCESS);  // the platform's own threads, started once
  Unload();
  const unsigned before = ThreadCount();
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  auto opened = kl::nt::openDevice("KLDSP", kl::nt::hostIdentity());
  ASSERT_EQ(opened.status, STATUS_SUCCESS);
  Sent hook, digits, queued, board1;
  KLDSP_HOOK_REQUEST off{};
  // Channels 0 to 15 are on the first board, so 20 is the fifth channel of the second one.
  off.channel = 20;
  Send(opened.file, IOCTL_KLDSP_L_HOOK, &off, sizeof off, hook);
  KLDSP_TERM_REQUEST collect{};
  collect.channel = 3;  // no limit: runs until the driver ends it
  Send(opened.file, IOCTL_KLDSP_L_GET_DIGITS, &collect, sizeof collect, digits);
  // A second collection on the same channel has to wait behind the first, which gives the unload
  // one running and one queued request to end.
  Send(opened.file, IOCTL_KLDSP_L_GET_DIGITS, &collect, sizeof collect, queued);
  collect.channel = 17;
  Send(opened.file, IOCTL_KLDSP_L_GET_DIGITS, &collect, sizeof collect, board1);
  // The hook request is left out, because it can finish by itself and may already have done so;
  // the collections have nothing to end them yet.
  for (Sent* s : {&digits, &queued, &board1}) EXPECT_EQ(s->completed, 0);
  Unload();
  // Exactly one completion each: 0 would mean a request lost in the unload, 2 one completed by
  // both its worker and the unload.
  for (Sent* s : {&hook, &digits, &queued, &board1}) EXPECT_EQ(s->completed, 1);
  kl::nt::cleanupDevice(opened.file);
  kl::nt::closeDevice(opened.file);
  // A thread can still be counted for a moment after it has ended its work, so the count is polled
  // instead of read once.
  EXPECT_TRUE(kl::testing::waitUntil([&] { return ThreadCount() <= before; }))
      << "a thread of the driver outlived its unload";
}

// A shutdown stops the boards and closes every record's queues; the driver
// stays loaded and unloads later as usual.
TEST_F(Entry, ShutdownStopsTheBoardsAndClosesTheQueues) {
  SetUpBoards({8}, 0, 0);
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  // An event accepted before the shutdown proves that the later refusals come from the closed
  // queues and not from a wrong record number.
  ASSERT_TRUE(KlQueue_PutEvent(&ctx()->core, 2, EVT_DIGIT, '1', 0));
  kl::nt::sendShutdownNotifications();
  EXPECT_FALSE(KlQueue_PutEvent(&ctx()->core, 2, EVT_DIGIT, '2', 0)) << "the queues are closed";
  EXPECT_FALSE(KlQueue_PutEvent(&ctx()->core, 8, EVT_DIGIT, '2', 0)) << "the board-level record's too";
  EXPECT_EQ(board(0).controlHistory(0).back(), 0x30);
  EXPECT_EQ(ctx()->pollActive, 0);
  // Unlike an unload, the shutdown leaves the started flag set.
  EXPECT_TRUE(KlIsa_Started(ctx()));
  Unload();
}

TEST_F(Entry, AnInterruptHeldByAnotherDeviceFailsTheStartAndReleasesEverything) {
  SetUpBoards({8}, 1, 10);
  KIRQL irql = 0;
  KAFFINITY affinity = 0;
  // Level 10 is the interrupt the board was configured with above, so both connections meet on one
  // vector.
  const ULONG vector = HalGetInterruptVector(Isa, 0, 10, 10, &irql, &affinity);
  PKINTERRUPT other = nullptr;
  // The first FALSE after Latched refuses sharing, so the driver's own connection to this vector
  // has to fail.
  ASSERT_EQ(IoConnectInterrupt(
                &other, [](PKINTERRUPT, PVOID) -> BOOLEAN { return FALSE; }, nullptr, nullptr, vector, irql, irql,
                Latched, FALSE, affinity, FALSE),
            STATUS_SUCCESS);
  EXPECT_FALSE(NT_SUCCESS(Load()));
  // The line is freed here so that the second load below can succeed; only what the failed start
  // left behind could still stop it.
  IoDisconnectInterrupt(other);
  EXPECT_EQ(Codes(), std::vector<uint32_t>{0xC004000C});
  EXPECT_EQ(driver_->DeviceObject, nullptr);
  // The claim went with it: the driver loads once the line is free.
  Unload();
  EXPECT_EQ(Load(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace isa_testing
