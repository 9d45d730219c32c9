// Routes set through the control interface carry audio over the simulated
// TDM bus: one channel talks on a bus slot, another listens to it, and what
// the first channel's line hears reaches the second channel's line until the
// listen route is reset.
#include <algorithm>
#include <cstring>
#include <span>

#include "far_end.h"
#include "kl/clock.h"
#include "kldsp/kldsp_ioctl.h"
#include "kldsp/kldsp_requests.h"
#include "kldsp/kldsp_status.h"
#include "sim/board/media/media_functions.h"
#include "sim/line/audio.h"
#include "sim_board.h"
#include "tone_analysis.h"
#include "zrpci/zrpci_dispatch.h"

namespace zrpci_testing {
namespace {

namespace sbt = kl::sim::board::testing;

constexpr UCHAR kTalk = 1;
constexpr UCHAR kListen = 2;

class RouteAudio : public SimBoard {
 protected:
  void SetUp() override {
    sb::registerLineFunctions();
    sb::registerMediaFunctions();
    lineFunctions_ = true;
    ownBus_ =
        sb::SimBus::fromWorld(kl::sim::world::parse(std::string(kl::sim::world::defaultWorldText()), "test-world"));
    bus_ = ownBus_.get();
    kl::hal::setBusBackend(bus_);
    for (unsigned ch = 0; ch < 8; ++ch) bus_->board(0).attachLine(ch, &lines_.port(ch));
    lines_.start();
    BringUp();
    ctx()->hardwareWord10 = board().config().optionWord10;
    ctx()->hardwareWord11 = board().config().optionWord11;
    ConnectInterrupt();
    OpenDevice();
  }
  void TearDown() override {
    CloseDevice();
    SimBoard::TearDown();
    lines_.stop();
    sb::unregisterFirmwareModule("media");
  }

  // The board's device reached as a client reaches it: control requests go
  // through the I/O manager to the driver's control entry.
  void OpenDevice() {
    driverObject_->MajorFunction[IRP_MJ_CREATE] = CompleteAtOnce;
    driverObject_->MajorFunction[IRP_MJ_CLOSE] = CompleteAtOnce;
    driverObject_->MajorFunction[IRP_MJ_CLEANUP] = CompleteAtOnce;
    driverObject_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = ZrpciIoctlDispatch;
    UNICODE_STRING deviceName, linkName;
    RtlInitUnicodeString(&deviceName, u"\\Device\\ZrpciTest0");
    RtlInitUnicodeString(&linkName, u"\\DosDevices\\ZrpciTest0");
    ASSERT_EQ(IoCreateSymbolicLink(&linkName, &deviceName), STATUS_SUCCESS);
    linked_ = true;
    kl::nt::OpenResult open = kl::nt::openDevice("ZRPCITEST0", kl::nt::hostIdentity());
    ASSERT_EQ(open.status, STATUS_SUCCESS);
    file_ = open.file;
  }
  void CloseDevice() {
    if (file_) {
      kl::nt::cleanupDevice(file_);
      kl::nt::closeDevice(file_);
      file_ = nullptr;
    }
    if (linked_) {
      UNICODE_STRING linkName;
      RtlInitUnicodeString(&linkName, u"\\DosDevices\\ZrpciTest0");
      IoDeleteSymbolicLink(&linkName);
      linked_ = false;
    }
  }
  static NTSTATUS CompleteAtOnce(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  }

  // A route request as the board API library sends it.
  NTSTATUS Route(USHORT action, USHORT channel, USHORT slot, UCHAR mode) {
    KLDSP_SET_ROUTE_REQUEST block = {channel, action, slot, mode};
    kl::nt::DeviceControlRequest request;
    request.ioControlCode = IOCTL_KLDSP_L_SET;
    request.input.resize(sizeof block);
    std::memcpy(request.input.data(), &block, sizeof block);
    request.outputLength = ULONG(sizeof block);
    request.client = kl::nt::hostIdentity();
    NTSTATUS answered = STATUS_PENDING;
    NTSTATUS status = kl::nt::deviceControl(file_, std::move(request),
                                            [&answered](kl::nt::IoResult&& result) { answered = result.status; });
    EXPECT_NE(status, STATUS_PENDING) << "a route is answered at once";
    EXPECT_EQ(answered, status);
    return status;
  }

  // What line `ch` sends while a tone of `ms` is spoken into line `from`
  // (from its start to a little after its end).
  std::vector<int16_t> SentWhileSpeaking(size_t from, size_t ch, unsigned ms) {
    const size_t before = lines_.captured(ch).size();
    lines_.speak(from, sbt::sineSamples(1000, -10, ms));
    kl::clock::sleepForMs(ms + 300);  // the tone's time, and the line's delay
    auto all = lines_.captured(ch);
    return std::vector<int16_t>(all.begin() + long(before), all.end());
  }

  sbt::FarEnds lines_{8};
  kl::nt::DeviceFile* file_ = nullptr;
  bool linked_ = false;
};

double LevelDbm0(std::span<const int16_t> x) {
  return kl::sim::line::amplitudeToDbm0(kl::sim::line::rms(x) * std::sqrt(2.0));
}

// Channel 1 (first DSP) talks on a bus slot and channel 5 (second DSP)
// listens to it: a tone spoken into channel 1's line comes out of channel 5's
// line at its level. Before the listen route and after its reset, channel 5's
// line stays silent.
TEST_F(RouteAudio, ATalkAndListenRouteCarryALineToAnotherLine) {
  constexpr USHORT kSlot = 3;
  lines_.capture(5, true);
  ASSERT_EQ(Route(KLSET_SETROUTE, 1, kSlot, kTalk), STATUS_SUCCESS);

  auto unrouted = SentWhileSpeaking(1, 5, 600);
  ASSERT_GT(unrouted.size(), 4000u);
  EXPECT_LT(LevelDbm0(unrouted), -60) << "no listen route yet";

  ASSERT_EQ(Route(KLSET_SETROUTE, 5, kSlot, kListen), STATUS_SUCCESS);
  auto routed = SentWhileSpeaking(1, 5, 1500);
  auto m = sbt::measureTone(routed, 1000);
  EXPECT_NEAR(m.hz, 1000, 10);
  EXPECT_NEAR(m.dbm0, -10, 2.5);
  EXPECT_GT(m.snrDb, 25);
  // The talker's own line does not hear itself back.
  lines_.capture(1, true);
  auto echoed = SentWhileSpeaking(1, 1, 600);
  EXPECT_LT(LevelDbm0(echoed), -60);

  ASSERT_EQ(Route(KLSET_RESETROUTE, 5, kSlot, kListen), STATUS_SUCCESS);
  kl::clock::sleepForMs(100);  // the frames already taken from the slot pass
  auto reset = SentWhileSpeaking(1, 5, 600);
  ASSERT_GT(reset.size(), 4000u);
  EXPECT_LT(LevelDbm0(reset), -60) << "the listen route was reset";
}

}  // namespace
}  // namespace zrpci_testing
