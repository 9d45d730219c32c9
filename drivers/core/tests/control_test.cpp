// The control switch on a board context with no board behind it, reached
// through a device of the I/O manager as a client reaches it.
#include <gtest/gtest.h>

#include <kl/test_wait.h>
#include <nt/io_manager.h>
#include <nt/ke_host.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "klcore/kl_chan.h"
#include "klcore/kl_kldsp.h"
#include "klcore/kl_queue.h"

namespace {

// Serves create, close and cleanup, which need no work here. Status and information are stored
// before IoCompleteRequest, because the IRP must not be touched once it is completed. The returned
// status has to match the stored one.
NTSTATUS CompleteAtOnce(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

// The device extension holds just a pointer to the board context, hence the cast and dereference.
// KLDSP_BoardControl hands back a status, and this wrapper stores it and completes the IRP, unless
// the request was queued.
NTSTATUS DeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  NTSTATUS status = KLDSP_BoardControl(*(PKL_CONFIG_INFO*)device->DeviceExtension, irp);
  // A pending IRP belongs to the channel queue, and a cancel may complete it at any moment.
  // Writing to it or completing it here would touch a request that may be gone, or complete it
  // twice.
  if (status != STATUS_PENDING) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
  // Returns the local copy, since the IRP may no longer exist after its completion.
  return status;
}

// What the completion callback saw. The status starts as a failure, so a request whose callback
// did not run can't pass for a success.
struct Reply {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  ULONG_PTR information = 0;
  std::vector<uint8_t> output;
};

// Puts a driver object and a device in front of a TestBoard, so that each request takes the
// client's path: device file, I/O manager, DeviceControl, board switch. Call serves requests that
// are answered at once, and CallPending serves those whose later completion the test wants to see.
class Control : public ::testing::Test {
 protected:
  void SetUp() override {
    board.Start();
    driver = kl::nt::createDriverObject("CORETEST");
    driver->MajorFunction[IRP_MJ_CREATE] = CompleteAtOnce;
    driver->MajorFunction[IRP_MJ_CLOSE] = CompleteAtOnce;
    driver->MajorFunction[IRP_MJ_CLEANUP] = CompleteAtOnce;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
    UNICODE_STRING deviceName, linkName;
    RtlInitUnicodeString(&deviceName, u"\\Device\\CoreTest0");
    RtlInitUnicodeString(&linkName, u"\\DosDevices\\CoreTest0");
    // The extension has room for one pointer, which the next statement fills. It must be filled
    // before the first control request, because DeviceControl dereferences it. A failed ASSERT
    // here ends SetUp and skips the test body, but TearDown still runs.
    ASSERT_EQ(IoCreateDevice(driver, sizeof(PKL_CONFIG_INFO), &deviceName, 0x8000, 0, FALSE, &device), STATUS_SUCCESS);
    *(PKL_CONFIG_INFO*)device->DeviceExtension = board.get();
    board.ctx->deviceObject = device;
    ASSERT_EQ(IoCreateSymbolicLink(&linkName, &deviceName), STATUS_SUCCESS);
    // Opens through the symbolic link made just above, so the link must exist first. The name is
    // given in another case than the link's and is still expected to match.
    kl::nt::OpenResult open = kl::nt::openDevice("CORETEST0", kl::nt::hostIdentity());
    ASSERT_EQ(open.status, STATUS_SUCCESS);
    file = open.file;
  }
  // Undoes SetUp from the outside in: file, link, device, driver. The null checks cover a SetUp
  // that stopped early at a failed ASSERT.
  void TearDown() override {
    if (file) {
      kl::nt::cleanupDevice(file);
      kl::nt::closeDevice(file);
    }
    UNICODE_STRING linkName;
    RtlInitUnicodeString(&linkName, u"\\DosDevices\\CoreTest0");
    IoDeleteSymbolicLink(&linkName);
    if (device) IoDeleteDevice(device);
    if (driver) kl::nt::deleteDriverObject(driver);
  }

  // A request answered before the call returns.
  Reply Call(ULONG code, std::vector<uint8_t> input, ULONG outputLength) {
    // The completion of a request left pending arrives after the call.
    auto reply = std::make_shared<Reply>();
    kl::nt::DeviceControlRequest request;
    request.ioControlCode = code;
    request.input = std::move(input);
    request.outputLength = outputLength;
    request.client = client;
    // Passed handles serve one Call and are then gone. The clear gives the moved-from vector a
    // definite empty state, so a test that needs a handle again must push it again before the next
    // Call.
    request.handles = std::move(handles);
    handles.clear();
    NTSTATUS status = kl::nt::deviceControl(file, std::move(request), [reply](kl::nt::IoResult&& result) {
      reply->status = result.status;
      reply->information = result.information;
      reply->output = std::move(result.output);
    });
    // A request left pending is noted by its code and reported with STATUS_PENDING and no output.
    // Its real completion is dropped, so the test has to cancel the file's requests to get rid of
    // it.
    if (status == STATUS_PENDING) {
      pending.push_back(code);
      // A fresh Reply is returned because the callback may write to the shared one from another
      // thread at the same time.
      Reply queued;
      queued.status = STATUS_PENDING;
      return queued;
    }
    return *reply;
  }
  // A request that stays pending: its completion arrives through the future.
  std::future<Reply> CallPending(ULONG code, std::vector<uint8_t> input, ULONG outputLength, NTSTATUS* returned) {
    // The callback shares ownership of the promise, so it may run long after this method has
    // returned. Unlike Call, this method sends the host identity whatever client holds, and passes
    // no handles.
    auto promise = std::make_shared<std::promise<Reply>>();
    kl::nt::DeviceControlRequest request;
    request.ioControlCode = code;
    request.input = std::move(input);
    request.outputLength = outputLength;
    request.client = kl::nt::hostIdentity();
    *returned = kl::nt::deviceControl(file, std::move(request), [promise](kl::nt::IoResult&& result) {
      Reply r;
      r.status = result.status;
      r.information = result.information;
      r.output = std::move(result.output);
      promise->set_value(std::move(r));
    });
    // Taking the future after the request was sent is fine even if the callback has already run:
    // the shared state keeps the value until it is read.
    return promise->get_future();
  }
  Reply Call(ULONG code, std::vector<uint8_t> input) {
    // The size is read in a statement of its own. Inside the call below, the order of argument
    // evaluation is unspecified, and the vector could already have been moved from.
    ULONG n = ULONG(input.size());
    return Call(code, std::move(input), n);
  }

  // A zeroed request whose first two bytes hold the channel number. Sizes 0 and 1 have no room for
  // it and leave it out, as happens when the length test asks for one byte less than a 2-byte
  // request.
  static std::vector<uint8_t> Block(size_t size, USHORT channel = 0) {
    std::vector<uint8_t> b(size, 0);
    if (size >= 2) std::memcpy(b.data(), &channel, 2);
    return b;
  }
  // Copies bytes because fields may lie at unaligned offsets, such as the double word at offset 2
  // of a PLAYF request. There is no range check: the caller must make sure that the whole value
  // fits in the block.
  static void PutWord(std::vector<uint8_t>& b, size_t at, USHORT v) { std::memcpy(b.data() + at, &v, 2); }
  static void PutDword(std::vector<uint8_t>& b, size_t at, ULONG v) { std::memcpy(b.data() + at, &v, 4); }

  TestBoard board;
  kl::nt::ClientIdentity client = kl::nt::hostIdentity();  // the sender of Call's requests
  std::vector<kl::nt::PassedHandle> handles;               // passed with the next Call
  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT device = nullptr;
  kl::nt::DeviceFile* file = nullptr;
  // Codes of the requests that Call left pending. Tests expect it to be empty to prove that
  // refused requests were not queued.
  std::vector<ULONG> pending;
};

// Which channel numbers a code takes on this 8-channel board. With Any, the board-level channel 8
// passes as well; with Voice, 8 is refused like 9; with None, ChannelChecks skips the code.
enum class Chk { None, Any, Voice };
// One row of expectations for a control code. min is the shortest input that passes the length
// check. queued is looked at for Any codes alone, since Voice codes are refused on the board-level
// channel that the test uses.
struct Code {
  ULONG code;
  ULONG min;
  Chk check;
  bool queued;  // queued when the channel and the block are right
};

// Drives the two tests that follow. The L_CHECK row, for example, means that 14 bytes are refused
// as too short, 15 bytes with channel 9 as an invalid channel, and 15 bytes with channel 8 get
// past the channel check without being queued.
const Code kCodes[] = {
    {IOCTL_KLDSP_L_CHECK, 15, Chk::Any, false},
    {IOCTL_KLDSP_L_STOP, 2, Chk::Any, false},
    {IOCTL_KLDSP_L_CHANSTAT, 34, Chk::Any, false},
    {IOCTL_KLDSP_L_HOOK, 100, Chk::Voice, true},
    {IOCTL_KLDSP_L_SET_EVENTS, 6, Chk::Voice, false},
    {IOCTL_KLDSP_L_CLEAR_DIGITS, 2, Chk::Voice, false},
    {IOCTL_KLDSP_L_DIGIT, 3, Chk::Voice, false},
    {IOCTL_KLDSP_L_REC_BUF, 104, Chk::Any, true},
    {IOCTL_KLDSP_L_PLAY_BUF, 104, Chk::Any, true},
    {IOCTL_KLDSP_L_REC_DISK, 616, Chk::Any, false},
    {IOCTL_KLDSP_L_PLAY_DISK, 616, Chk::Any, false},
    {IOCTL_KLDSP_L_DIAL_NORM, 226, Chk::Voice, true},
    {IOCTL_KLDSP_L_GET_DIGITS, 98, Chk::Voice, true},
    {IOCTL_KLDSP_L_EVENT, 28, Chk::Voice, false},
    {IOCTL_KLDSP_L_PLAY_GTONE, 104, Chk::Voice, true},
    {IOCTL_KLDSP_L_GET_CALLRESULT, 34, Chk::Voice, false},
    {IOCTL_KLDSP_L_SET_SYS, 128, Chk::None, false},
    {IOCTL_KLDSP_L_DIGIT_CONTROL, 6, Chk::Voice, false},
    {IOCTL_KLDSP_L_VERSION, 6, Chk::None, false},
    {IOCTL_KLDSP_L_VERSIONTYPE, 6, Chk::None, false},
    {IOCTL_KLDSP_L_SET_PAR, 6, Chk::Any, false},
    {IOCTL_KLDSP_L_WINK, 98, Chk::Voice, true},
    {IOCTL_KLDSP_L_RESET_USRTONE, 2, Chk::None, false},
    {IOCTL_KLDSP_L_UTONE_MODE, 6, Chk::None, false},
    {IOCTL_KLDSP_L_START_MUX, 1, Chk::None, false},
    {IOCTL_KLDSP_L_SPLIT_ALL, 2, Chk::None, false},
    {IOCTL_KLDSP_L_JOIN, 4, Chk::None, false},
    {IOCTL_KLDSP_L_SPLIT, 4, Chk::None, false},
    {IOCTL_KLDSP_L_STOP_MUX, 2, Chk::None, false},
    {IOCTL_KLDSP_L_SET_NODE, 6, Chk::None, false},
    {IOCTL_KLDSP_L_RESET_NODE, 6, Chk::None, false},
    {IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER, 10, Chk::None, false},
    {IOCTL_KLDSP_L_GET_BOARDINFO, 34, Chk::None, false},
    {IOCTL_KLDSP_L_XCPM, 98, Chk::Voice, true},
    {IOCTL_KLDSP_L_XDIAL, 226, Chk::Voice, false},
    {IOCTL_KLDSP_L_OEM, 35, Chk::None, false},
    {IOCTL_KLDSP_L_SET, 4, Chk::None, false},
    {IOCTL_KLDSP_L_MUX, 10, Chk::None, false},
    {IOCTL_KLDSP_L_MUX_STATUS, 18, Chk::None, false},
    {IOCTL_KLDSP_L_PLAY_INDEX, 620, Chk::Voice, false},
    {IOCTL_KLDSP_L_PLAY_FILEINDEX, 100, Chk::Voice, false},
    {IOCTL_KLDSP_L_PLAY_INDEXHANDLE, 620, Chk::Voice, false},
    {IOCTL_KLDSP_L_XBOARDINFO, 16, Chk::None, false},
    {IOCTL_KLDSP_L_GEVENT, 32, Chk::Voice, false},
    {IOCTL_KLDSP_L_STOPCH, 4, Chk::Any, false},
    {IOCTL_KLDSP_L_MEDIASCHEDULER, 0, Chk::None, false},
    {IOCTL_KLDSP_L_PLAYF, 108, Chk::Any, false},
    {IOCTL_KLDSP_L_STREAM_START, 16, Chk::Any, false},
    {IOCTL_KLDSP_L_STREAM_STOP, 16, Chk::Any, false},
    {IOCTL_KLDSP_L_STREAM_IN, 16, Chk::Any, false},
    {IOCTL_KLDSP_L_STREAM_OUT, 16, Chk::Any, true},
    {IOCTL_KLDSP_L_SETFIELD, 8, Chk::Any, false},
    {IOCTL_KLDSP_L_STREAM_EVENT, 28, Chk::None, false},
    {IOCTL_KLDSP_L_STREAM_PAUSE, 2, Chk::Any, false},
    {IOCTL_KLDSP_L_STREAM_RESUME, 2, Chk::Any, false},
    {IOCTL_ZRQL_SENDTONE, 4, Chk::Any, false},
    {IOCTL_ZRQL_STOPPLAYTONE, 4, Chk::Any, false},
    {IOCTL_ZRQL_TONE_PARAMS, 20, Chk::None, false},
    {IOCTL_ZRQL_CONTROL, 10, Chk::Any, false},
    {IOCTL_KLDSP_L_REC_STREAM_BUF, 104, Chk::Any, true},
    {IOCTL_KLDSP_L_READ_STREAM_BUF, 16, Chk::Any, true},
    {IOCTL_KLDSP_L_PLAY_STREAM_BUF, 104, Chk::Any, true},
    {IOCTL_KLDSP_L_WRITE_STREAM_BUF, 16, Chk::Any, true},
    {IOCTL_KLDSP_L_CHANENABLE, 4, Chk::Any, false},
    {IOCTL_KLDSP_L_FORCE_ONHOOK, 100, Chk::Any, false},
    {IOCTL_KLDSP_L_SET_CHANNEL_SUBTYPE, 4, Chk::Any, false},
    {IOCTL_KLDSP_L_GET_CHANNEL_SUBTYPE, 4, Chk::Any, false},
};

TEST_F(Control, ShortInputIsRefusedBeforeAnythingElse) {
  for (const Code& c : kCodes) {
    // With a minimum of 0 there is no shorter input, and min - 1 would wrap around to 4294967295
    // as an unsigned 32-bit value.
    if (c.min == 0) continue;
    // Channel 0xFFFF would fail the channel check: the length check comes first.
    Reply r = Call(c.code, Block(c.min - 1, 0xFFFF));
    // GEVENT reports a short block as an invalid parameter, while the other codes in the table
    // report a buffer that is too small.
    const NTSTATUS expected = c.code == IOCTL_KLDSP_L_GEVENT ? NTSTATUS(KL_RET_INVALID_PARAM) : STATUS_BUFFER_TOO_SMALL;
    EXPECT_EQ(r.status, expected) << std::hex << c.code;
    EXPECT_TRUE(r.output.empty());
  }
  // No short request may have reached a queue.
  EXPECT_TRUE(pending.empty());
}

TEST_F(Control, ChannelChecks) {
  // Voice channels are 0 to 7, 8 stands for the board as a whole, and 9 is the first number that
  // no code with a channel check accepts.
  const USHORT boardLevel = board.ctx->channels;  // 8
  board.ext(boardLevel)->op.lineType = 2;         // the subtype codes need a phone-side line
  for (const Code& c : kCodes) {
    if (c.check == Chk::None) continue;
    Reply beyond = Call(c.code, Block(c.min, USHORT(boardLevel + 1)), c.min + 64);
    EXPECT_EQ(beyond.status, NTSTATUS(KL_RET_INVALID_CHANNEL)) << std::hex << c.code;
    Reply level = Call(c.code, Block(c.min, boardLevel), c.min + 64);
    if (c.check == Chk::Voice) {
      EXPECT_EQ(level.status, NTSTATUS(KL_RET_INVALID_CHANNEL)) << std::hex << c.code;
    } else {
      // Just the channel error is ruled out here. A zeroed block may still fail for another
      // reason, as PLAY_DISK does with its empty file name.
      EXPECT_NE(level.status, NTSTATUS(KL_RET_INVALID_CHANNEL)) << std::hex << c.code;
      if (c.queued) {
        EXPECT_EQ(level.status, STATUS_PENDING) << std::hex << c.code;
      }
    }
  }
  // The queued codes of the loop are still waiting on channel 8. Cancelling them through the file
  // must leave no request outstanding.
  kl::nt::cancelFileIo(file);
  EXPECT_EQ(kl::nt::outstandingRequests(file), 0u);
}

TEST_F(Control, UnknownAndFaxCodesAreNotImplemented) {
  const ULONG codes[] = {
      IOCTL_KLDSP_L_INIT,
      IOCTL_KLDSP_L_GLOBAL,
      IOCTL_KLDSP_L_SHUTDOWN,
      IOCTL_KLDSP_L_TIME_SLICE,
      IOCTL_KLDSP_L_XPLAY_DISK,
      IOCTL_KLDSP_L_DIAL_FULL,
      IOCTL_KLDSP_L_SET_USRTONE,
      IOCTL_KLDSP_L_ADJSV,
      IOCTL_KLDSP_L_SET_MODE,
      IOCTL_KLDSP_L_SET_TERM,
      IOCTL_KLDSP_L_SENDFAX,
      IOCTL_KLDSP_L_RECVFAX,
      IOCTL_KLDSP_L_SET_FAXINFO,
      IOCTL_KLDSP_L_FAXOUT,
      IOCTL_KLDSP_L_GET_FAXINFO,
      IOCTL_KLDSP_L_GET_FAXPHASE,
      IOCTL_KLDSP_L_SET_FAXPARAM,
      IOCTL_KLDSP_L_GET_FAXPARAM,
      IOCTL_KLDSP_L_LOADFIRMWARE,
      IOCTL_KLDSP_L_CREATEFILE,
      0x805723A0,
      IOCTL_KLDSP_L_SETAGCREGS,
      IOCTL_KLDSP_L_PLAY_SBUF,
      IOCTL_KLDSP_L_START_SBUF,
      IOCTL_KLDSP_L_STOP_SBUF,
      IOCTL_KLDSP_L_MUX_ARRAY,
      IOCTL_KLDSP_L_SWITCH_CMD,
      0x80572FFC,
      0x00220000,
  };
  for (ULONG code : codes) {
    // 1024 bytes exceed the largest minimum in the table, 620, so the answer can't stem from a
    // length check. The empty input on the next line shows that an unknown code is reported as
    // such before any length is looked at.
    EXPECT_EQ(Call(code, Block(1024)).status, STATUS_NOT_IMPLEMENTED) << std::hex << code;
    EXPECT_EQ(Call(code, {}).status, STATUS_NOT_IMPLEMENTED) << std::hex << code;
  }
}

TEST_F(Control, QueuedRequestPendsUntilCancelled) {
  // PLAY_BUF on the board-level channel is queued; HOOK there is refused.
  EXPECT_EQ(Call(IOCTL_KLDSP_L_HOOK, Block(100, 8)).status, NTSTATUS(KL_RET_INVALID_CHANNEL));
  NTSTATUS returned;
  auto done = CallPending(IOCTL_KLDSP_L_PLAY_BUF, Block(104, 8), 104, &returned);
  ASSERT_EQ(returned, STATUS_PENDING);
  // A wait of zero only polls: a timeout means that the completion has not run yet.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_FALSE(IsListEmpty(&board.ctx->chanExt[8].irpList));
  // The cancel has to take the request off the channel's list as well as complete it. If it did
  // not complete it, the get below would block for good.
  kl::nt::cancelFileIo(file);
  Reply r = done.get();
  EXPECT_EQ(r.status, STATUS_CANCELLED);
  EXPECT_TRUE(IsListEmpty(&board.ctx->chanExt[8].irpList));
}

// Stops cancel what waits on the channel: STOP and STOPCH with 0x08 also mark
// the running request, STOPCH with 0x02 leaves a running digit collection.
TEST_F(Control, StopsCancelTheChannelsRequests) {
  auto running = [&](ULONG ch) {
    // The worker's part: take the head request as the running one.
    KIRQL irql;
    // The head request leaves the list and becomes currentIrp under one hold of the cancel lock,
    // so a stop or cancel finds it in exactly one of the two places. Once it is off the list, a
    // stop can reach it through currentIrp alone.
    IoAcquireCancelSpinLock(&irql);
    PIRP irp = KlGetFirstIrp_Locked(&board.ctx->chanExt[ch].irpList);
    board.ctx->chanExt[ch].currentIrp = irp;
    IoReleaseCancelSpinLock(irql);
    return irp;
  };
  auto finish = [&](ULONG ch, PIRP irp) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // currentIrp is cleared under the lock before the request is completed, so no later stop can
    // mark an IRP that is gone. The completion itself runs after the lock is released.
    board.ctx->chanExt[ch].currentIrp = NULL;
    IoReleaseCancelSpinLock(irql);
    irp->IoStatus.Status = irp->Cancel ? STATUS_CANCELLED : STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  };
  // One way to stop, the channel state it meets, and whether the running request is expected to be
  // marked. The last two rows send the same mode and differ in the state alone.
  struct Case {
    ULONG code;
    USHORT mode;
    UCHAR state;
    bool runningCancelled;
  } cases[] = {
      {IOCTL_KLDSP_L_STOP, 0, CHST_PLAY_BUF, true},
      {IOCTL_KLDSP_L_STOPCH, KLDSP_STOPCH_ONHOOK, CHST_PLAY_BUF, true},
      {IOCTL_KLDSP_L_STOPCH, KLDSP_STOPCH_CANCEL, CHST_PLAY_BUF, true},
      {IOCTL_KLDSP_L_STOPCH, KLDSP_STOPCH_CANCEL, CHST_GET_DIGITS, false},
  };
  for (const Case& c : cases) {
    NTSTATUS returned;
    auto first = CallPending(IOCTL_KLDSP_L_PLAY_BUF, Block(104, 1), 104, &returned);
    ASSERT_EQ(returned, STATUS_PENDING);
    auto second = CallPending(IOCTL_KLDSP_L_HOOK, Block(100, 1), 100, &returned);
    ASSERT_EQ(returned, STATUS_PENDING);
    auto third = CallPending(IOCTL_KLDSP_L_REC_BUF, Block(104, 1), 104, &returned);
    ASSERT_EQ(returned, STATUS_PENDING);
    // The list is first in, first out, so the PLAY_BUF request becomes the running one, and HOOK
    // and REC_BUF stay queued behind it.
    PIRP current = running(1);
    board.ext(1)->status.state = c.state;
    // Empties the stream event queue, so that the event read at the end of the round can come from
    // this stop alone.
    WaveQueue_FlushEventQueue(board.get(), 1);

    // STOP takes just the channel, while STOPCH needs 4 bytes with its mode at offset 2.
    auto stop = Block(c.code == IOCTL_KLDSP_L_STOP ? 2 : 4, 1);
    if (c.code == IOCTL_KLDSP_L_STOPCH) PutWord(stop, 2, c.mode);
    Call(c.code, stop);
    EXPECT_EQ(second.get().status, STATUS_CANCELLED);
    EXPECT_EQ(third.get().status, STATUS_CANCELLED);
    EXPECT_TRUE(IsListEmpty(&board.ctx->chanExt[1].irpList));
    // The flag is read while the IRP is still valid, before finish completes it. A stop merely
    // marks the running request, so its future must not be ready yet.
    EXPECT_EQ(current->Cancel != 0, c.runningCancelled) << std::hex << c.code << " " << c.mode;
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);  // still running
    finish(1, current);
    EXPECT_EQ(first.get().status, c.runningCancelled ? STATUS_CANCELLED : STATUS_SUCCESS);
    KLDSP_QUEUE_EVENT e;
    // Each of the stops reports EVT_STOP, even the one that lets the digit collection run on.
    ASSERT_TRUE(WaveQueue_DeqEvent(board.get(), 1, &e));
    EXPECT_EQ(int(e.code), EVT_STOP);
    // The next round starts from an idle channel.
    board.ext(1)->status.state = CHST_IDLE;
  }
}

TEST_F(Control, SetActionsRouteAndChannelFunctions) {
  // Route actions need 7 bytes and never reach the channel functions.
  for (USHORT action : {KLSET_SETROUTE, KLSET_RESETROUTE, KLSET_MVIPSWITCH}) {
    // 6 bytes pass the general minimum of 4 for this code, so the refusal must come from the route
    // actions' own length check.
    auto b = Block(6);
    PutWord(b, 2, action);
    EXPECT_EQ(Call(IOCTL_KLDSP_L_SET, b).status, STATUS_BUFFER_TOO_SMALL) << action;
  }
  auto stepVolume = Block(4);
  PutWord(stepVolume, 2, KLSET_STEPVOLUME);
  // The exact result is left open. The test just rules out a refusal for the length or the
  // channel.
  NTSTATUS s = Call(IOCTL_KLDSP_L_SET, stepVolume).status;
  EXPECT_NE(s, STATUS_BUFFER_TOO_SMALL);  // 4 bytes are enough for the channel functions
  EXPECT_NE(s, NTSTATUS(KL_RET_INVALID_CHANNEL));
}

TEST_F(Control, BoardInformation) {
  PKL_CONFIG_INFO ctx = board.get();
  ctx->boardInfo[0] = 0x0103;
  ctx->boardInfo[1] = 0x0207;
  ctx->firmwareType = 0x1234;
  ctx->hardwareWord10 = 0x0002;
  ctx->hardwareWord11 = 0x0005;
  ctx->pciSlot = 9;
  ctx->pciBus = 2;
  std::memcpy(ctx->serialNumber, "SN123456", 8);
  // The context keeps the line time divided by 8. The word stored is 750, and CHECK has to report
  // 750 * 8 = 6000. It is copied bytewise because it sits at the odd offset 5.
  USHORT lineWord = 6000 / 8;
  std::memcpy(ctx->lineDefault + 5, &lineWord, 2);
  ctx->totalSlots = 32;

  Reply v = Call(IOCTL_KLDSP_L_VERSION, Block(6));
  ASSERT_EQ(v.status, STATUS_SUCCESS);
  ASSERT_EQ(v.output.size(), 6u);
  USHORT w[3];
  std::memcpy(w, v.output.data(), 6);
  EXPECT_EQ(w[0], 0x202);
  EXPECT_EQ(w[1], 0x0103);
  EXPECT_EQ(w[2], 0x0207);

  auto vt = Block(6);
  // A marker in the middle word. The request block is also the answer, so a word that the handler
  // leaves alone comes back as it was sent.
  PutWord(vt, 2, 0xBEEF);
  Reply t = Call(IOCTL_KLDSP_L_VERSIONTYPE, vt);
  std::memcpy(w, t.output.data(), 6);
  EXPECT_EQ(w[0], 1);
  EXPECT_EQ(w[1], 0xBEEF);  // untouched
  EXPECT_EQ(w[2], 0x1234);

  Reply c = Call(IOCTL_KLDSP_L_CHECK, Block(15, 3));
  ASSERT_EQ(c.status, STATUS_SUCCESS);
  ASSERT_EQ(c.output.size(), 15u);
  KLDSP_CHECK_REQUEST check;
  std::memcpy(&check, c.output.data(), 15);
  EXPECT_EQ(int(check.lineTime), 6000);
  EXPECT_EQ(int(check.extraChannels), 1);
  EXPECT_EQ(int(check.boardChannels), 1);
  EXPECT_EQ(int(check.status), 0);
  EXPECT_EQ(int(check.channels), 8);
  EXPECT_EQ(int(check.one), 1);
  EXPECT_EQ(int(check.boardMode), 4);
  EXPECT_EQ(int(check.totalSlots), 32);
  // A board error turns the status byte from 0 into 0xFF, while the request itself still succeeds
  // in returning its 15 bytes.
  ctx->boardError = 1;
  std::memcpy(&check, Call(IOCTL_KLDSP_L_CHECK, Block(15)).output.data(), 15);
  EXPECT_EQ(int(check.status), 0xFF);

  Reply s = Call(IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER, Block(10));
  ASSERT_EQ(s.output.size(), 10u);
  // The 8 characters follow the 2-byte channel word and fill the block to its end without a
  // terminator, so the length is given explicitly.
  EXPECT_EQ(std::string((char*)s.output.data() + 2, 8), "SN123456");

  auto bi = Block(34);
  // Marks bytes 26 to 29 to check that the handler passes them through unchanged.
  std::memset(bi.data() + 26, 0xAA, 4);
  Reply b = Call(IOCTL_KLDSP_L_GET_BOARDINFO, bi);
  ASSERT_EQ(b.output.size(), 34u);
  KLDSP_BOARDINFO_REQUEST info;
  std::memcpy(&info, b.output.data(), 34);
  EXPECT_EQ(int(info.info[0]), 0x0103);
  EXPECT_EQ(int(info.info[4]), 8);
  EXPECT_EQ(ULONG(info.zero1), 0u);
  EXPECT_EQ(ULONG(info.one), 1u);
  EXPECT_EQ(info.untouched[0], 0xAA);

  Reply x = Call(IOCTL_KLDSP_L_XBOARDINFO, Block(16));
  KLDSP_XBOARDINFO_REQUEST xi;
  std::memcpy(&xi, x.output.data(), 16);
  // The two words come back in the opposite order of the context fields: hardware1 is
  // hardwareWord11, and hardware2 is hardwareWord10.
  EXPECT_EQ(int(xi.hardware1), 5);
  EXPECT_EQ(int(xi.hardware2), 2);
  EXPECT_EQ(int(xi.pciSlot), 9);
  EXPECT_EQ(int(xi.pciBus), 2);
}

TEST_F(Control, ChannelStatusCopy) {
  PKL_CHANNEL_EXT ext = board.ext(2);
  ext->status.eventMask = 48;
  ext->status.state = CHST_PLAY_FILE;
  ext->status.funcCode = 2;
  ext->status.bytesDoneHigh = 1;
  ext->status.bytesDoneLow = 2;
  ext->status.lineStatus = 0x08;
  Reply r = Call(IOCTL_KLDSP_L_CHANSTAT, Block(34, 2));
  ASSERT_EQ(r.output.size(), 34u);
  KLDSP_CHANSTAT_REQUEST s;
  std::memcpy(&s, r.output.data(), 34);
  EXPECT_EQ(int(s.status.eventMask), 48);
  // The reply carries 0x40 on top of the stored 0x08. The bit is added to the copy, and the
  // channel's own status must keep 0x08.
  EXPECT_EQ(int(s.status.lineStatus), 0x48);
  EXPECT_EQ(int(s.status.bytesDoneLow), 2);
  EXPECT_EQ(ext->status.lineStatus, 0x08);  // only the copy changes

  // With mediaActive set, the reported function code follows from the state and not from the
  // stored code. The stored code is 2 in each round, yet CHST_CALL must give 7 and CHST_GET_DIGITS
  // 3.
  struct Case {
    UCHAR state, funcCode;
  } beep[] = {{CHST_REC_BUF, 1},       {CHST_REC_FILE, 1},
              {CHST_PLAY_BUF, 2},      {CHST_PLAY_FILE, 2},
              {CHST_GET_DIGITS, 3},    {CHST_DIAL, 2},
              {CHST_CALL, 7},          {CHST_REC_FILE_WAIT, 12},
              {CHST_REC_BUF_WAIT, 12}, {CHST_REC_STREAM_WAIT, 12}};
  ext->op.mediaActive = 1;
  for (const Case& c : beep) {
    ext->status.state = c.state;
    ext->status.funcCode = 2;
    std::memcpy(&s, Call(IOCTL_KLDSP_L_CHANSTAT, Block(34, 2)).output.data(), 34);
    EXPECT_EQ(int(s.status.funcCode), c.funcCode) << int(c.state);
    // The channel still holds byte counts of 1 and 2 from above, so the zeros show that the reply
    // hides them while mediaActive is set.
    EXPECT_EQ(int(s.status.bytesDoneHigh), 0);
    EXPECT_EQ(int(s.status.bytesDoneLow), 0);
  }
}

TEST_F(Control, DigitsAndEvents) {
  Reply d = Call(IOCTL_KLDSP_L_DIGIT, Block(3, 1));
  ASSERT_EQ(d.status, STATUS_SUCCESS);
  ASSERT_EQ(d.output.size(), 3u);
  EXPECT_EQ(d.output[2], 0);  // empty queue: digit 0, success
  KlQueue_EnqDtmf(board.get(), 1, '5');
  KlQueue_EnqDtmf(board.get(), 1, '#');
  // Digits come out in the order they were queued. The '5' is taken here, the '#' is dropped by
  // the clear, and the next read finds digit 0 again.
  EXPECT_EQ(Call(IOCTL_KLDSP_L_DIGIT, Block(3, 1)).output[2], '5');
  EXPECT_EQ(Call(IOCTL_KLDSP_L_CLEAR_DIGITS, Block(2, 1)).status, STATUS_SUCCESS);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_DIGIT, Block(3, 1)).output[2], 0);

  // The byte at offset 2 lands in digitEnable, and the word at offset 4 sets bit 0 of digitFlags.
  // The call also empties the digit queue, so the '9' queued just before it is lost.
  auto dc = Block(6, 1);
  dc[2] = 3;
  PutWord(dc, 4, 1);
  KlQueue_EnqDtmf(board.get(), 1, '9');
  EXPECT_EQ(Call(IOCTL_KLDSP_L_DIGIT_CONTROL, dc).status, STATUS_SUCCESS);
  EXPECT_EQ(board.ext(1)->status.digitEnable, 3);
  EXPECT_EQ(board.ext(1)->op.digitFlags & 1, 1);
  EXPECT_EQ(board.ext(1)->status.digitCount, 0);

  auto take = Block(28, 4);
  PutWord(take, 2, KLDSP_EVENT_TAKE);
  // An empty event queue is reported as an error status, unlike an empty digit queue, which gives
  // success with digit 0.
  EXPECT_EQ(Call(IOCTL_KLDSP_L_EVENT, take).status, NTSTATUS(KL_XRET_QEMPTY));
  auto user = Block(28, 4);
  PutWord(user, 2, KLDSP_EVENT_USER);
  // The event starts at offset 4 of the request, after the channel and the action, so its code at
  // offset 10 of the event is written at 14.
  PutWord(user, 4 + 10, 77);  // code
  PutWord(user, 4 + 12, 5);   // value
  PutWord(user, 4 + 22, 6);   // value2
  EXPECT_EQ(Call(IOCTL_KLDSP_L_EVENT, user).status, STATUS_SUCCESS);
  Reply e = Call(IOCTL_KLDSP_L_EVENT, take);
  ASSERT_EQ(e.status, STATUS_SUCCESS);
  ASSERT_EQ(e.output.size(), 28u);
  KLDSP_EVENT_REQUEST got;
  std::memcpy(&got, e.output.data(), 28);
  EXPECT_EQ(int(got.event.evClass), KLDSP_EVCLASS_USER);
  EXPECT_EQ(int(got.event.code), 77);
  EXPECT_EQ(int(got.event.value), 5);
  EXPECT_EQ(int(got.event.value2), 6);
  // Events name channels from 1 up: the request was for channel 4, and the event says 5.
  EXPECT_EQ(int(got.event.channel), 5);
  KlQueue_PutEvent(board.get(), 4, EVT_EOF, 0, 0);
  auto flush = Block(28, 4);
  PutWord(flush, 2, KLDSP_EVENT_FLUSH);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_EVENT, flush).status, STATUS_SUCCESS);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_EVENT, take).status, NTSTATUS(KL_XRET_QEMPTY));
  auto other = Block(28, 4);
  PutWord(other, 2, 9);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_EVENT, other).status, STATUS_NOT_IMPLEMENTED);

  // Stream events: the board-level channel is accepted, the next one is not.
  WaveQueue_PutEvent(board.get(), 8, EVT_STOP, 0);
  auto st = Block(28, 8);
  PutWord(st, 2, KLDSP_EVENT_TAKE);
  Reply se = Call(IOCTL_KLDSP_L_STREAM_EVENT, st);
  ASSERT_EQ(se.status, STATUS_SUCCESS);
  std::memcpy(&got, se.output.data(), 28);
  EXPECT_EQ(int(got.event.code), EVT_STOP);
  EXPECT_EQ(int(got.event.channel), 9);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_STREAM_EVENT, st).status, NTSTATUS(KL_XRET_QEMPTY));
  // Channel 9 is refused as an invalid parameter and not as an invalid channel, which is why the
  // table lists STREAM_EVENT with Chk::None.
  PutWord(st, 0, 9);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_STREAM_EVENT, st).status, NTSTATUS(KL_RET_INVALID_PARAM));
}

// A GEVENT request with the action at offset 2 and the time limit in milliseconds at offset 4. The
// channel word stays 0, which passes the channel check this code makes.
std::vector<uint8_t> GeventBlock(USHORT action, ULONG timeout) {
  std::vector<uint8_t> b(32, 0);
  std::memcpy(b.data() + 2, &action, 2);
  std::memcpy(b.data() + 4, &timeout, 4);
  return b;
}

TEST_F(Control, GlobalEvents) {
  EXPECT_EQ(Call(IOCTL_KLDSP_L_GEVENT, GeventBlock(1, KLDSP_WAIT_FOREVER)).status,
            NTSTATUS(KL_RET_NOT_AVAILABLE));  // global mode off: no wait
  // By their effects, action 1 takes an event or waits for one, 3 empties the queue, 4 turns
  // global mode on and 5 turns it off. Actions 1 and 3 are refused while the mode is off.
  EXPECT_EQ(Call(IOCTL_KLDSP_L_GEVENT, GeventBlock(3, 0)).status, NTSTATUS(KL_RET_NOT_AVAILABLE));
  EXPECT_EQ(Call(IOCTL_KLDSP_L_GEVENT, GeventBlock(2, 0)).status, STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_GEVENT, GeventBlock(4, 0)).status, STATUS_SUCCESS);
  EXPECT_TRUE(KlGlobalMode(board.get()));
  // With a time limit of 0 the call polls and returns at once.
  EXPECT_EQ(Call(IOCTL_KLDSP_L_GEVENT, GeventBlock(1, 0)).status, NTSTATUS(KL_XRET_QEMPTY));
  // A signalled event with an empty queue is no event.
  KeSetEvent(&board.ctx->globalEvent, 0, FALSE);
  // The set event wakes the wait although nothing is queued. The call must then report an empty
  // queue and not return a blank event.
  EXPECT_EQ(Call(IOCTL_KLDSP_L_GEVENT, GeventBlock(1, 20)).status, NTSTATUS(KL_XRET_QEMPTY));

  KlQueue_PutEvent(board.get(), 6, EVT_DIGIT, '3', 0);
  Reply r = Call(IOCTL_KLDSP_L_GEVENT, GeventBlock(1, 0));
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  ASSERT_EQ(r.output.size(), 32u);
  KLDSP_GEVENT_REQUEST got;
  std::memcpy(&got, r.output.data(), 32);
  EXPECT_EQ(int(got.event.code), EVT_DIGIT);
  EXPECT_EQ(int(got.event.channel), 7);

  KlQueue_PutEvent(board.get(), 6, EVT_DIGIT, '4', 0);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_GEVENT, GeventBlock(3, 0)).status, STATUS_SUCCESS);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_GEVENT, GeventBlock(1, 0)).status, NTSTATUS(KL_XRET_QEMPTY));
  EXPECT_EQ(Call(IOCTL_KLDSP_L_GEVENT, GeventBlock(5, 0)).status, STATUS_SUCCESS);
  EXPECT_FALSE(KlGlobalMode(board.get()));
}

TEST_F(Control, GlobalEventWaitEndsOnEventOrCancel) {
  // Global mode has to be on first. Otherwise the endless wait below would be refused at once.
  Call(IOCTL_KLDSP_L_GEVENT, GeventBlock(4, 0));
  // A waiter without a time limit gets the event another thread queues.
  std::thread producer([&] {
    // The event comes once the caller waits on the global event.
    EXPECT_TRUE(kl::testing::waitUntil([&] { return kl::nt::waitersOf(&board.get()->globalEvent) > 0; }));
    // Runs even if the wait above failed, because EXPECT does not leave the function. Without this
    // event the main thread would stay blocked in its endless wait.
    KlQueue_PutEvent(board.get(), 2, EVT_EOF, 1, 0);
  });
  Reply r = Call(IOCTL_KLDSP_L_GEVENT, GeventBlock(1, KLDSP_WAIT_FOREVER));
  // Joined before the first ASSERT: leaving the test with a joinable thread would end the whole
  // process.
  producer.join();
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  KLDSP_GEVENT_REQUEST got;
  std::memcpy(&got, r.output.data(), 32);
  EXPECT_EQ(int(got.event.code), EVT_EOF);

  // A time-out above 214748 ms is waited for, and the wait is cancellable.
  std::promise<Reply> answer;
  // Kernel waits count in units of 100 ns, so 300000 ms are 3000000000 units, more than a signed
  // 32-bit number holds. The limit lies at 214748 ms, or 2147480000 units. Call uses the fixture's
  // members, so the main thread makes no Call until this thread is done.
  std::thread waiter([&] { answer.set_value(Call(IOCTL_KLDSP_L_GEVENT, GeventBlock(1, 300000))); });
  auto future = answer.get_future();
  EXPECT_TRUE(kl::testing::waitUntil([&] { return kl::nt::waitersOf(&board.get()->globalEvent) > 0; }));
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "still waiting";
  // The cancel is repeated at each poll, so the test does not hang on the moment at which a single
  // cancel arrives.
  EXPECT_TRUE(kl::testing::waitUntil([&] {
    kl::nt::cancelFileIo(file);
    return future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }));
  waiter.join();
  EXPECT_EQ(future.get().status, STATUS_CANCELLED);
}

TEST_F(Control, RequestsAreCheckedAgainstTheirLength) {
  // Data length beyond the request.
  auto play = Block(104 + 10, 1);
  // The length field at offset 100 claims 11 bytes, but only 10 follow the 104-byte header. The
  // stream block below does the same, with 9 claimed and 8 present.
  PutDword(play, 100, 11);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_PLAY_BUF, play).status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_PLAY_GTONE, play).status, STATUS_BUFFER_TOO_SMALL);
  auto out = Block(16 + 8, 1);
  PutDword(out, 12, 9);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_STREAM_OUT, out).status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_WRITE_STREAM_BUF, out).status, STATUS_BUFFER_TOO_SMALL);

  // Names and dial strings must end inside their fields.
  auto fileReq = Block(616, 1);
  // 256 characters fill the name field with no room for a terminator. The bytes behind the field
  // are zero, so a search that ran past its end would wrongly find one.
  for (int i = 0; i < 256; ++i) PutWord(fileReq, 2 + 2 * i, 'a');
  EXPECT_EQ(Call(IOCTL_KLDSP_L_PLAY_DISK, fileReq).status, NTSTATUS(KL_RET_INVALID_FILENAME));
  EXPECT_EQ(Call(IOCTL_KLDSP_L_REC_DISK, fileReq).status, NTSTATUS(KL_RET_INVALID_FILENAME));
  // A zeroed block carries an empty name, which is refused like an unterminated one.
  EXPECT_EQ(Call(IOCTL_KLDSP_L_PLAY_DISK, Block(616, 1)).status, NTSTATUS(KL_RET_INVALID_FILENAME));
  auto dial = Block(226, 1);
  // The same check for dial strings: 128 digits from offset 2, with the first zero byte just
  // behind them.
  std::memset(dial.data() + 2, '1', 128);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_DIAL_NORM, dial).status, NTSTATUS(KL_RET_INVALID_PARAM));
  EXPECT_EQ(Call(IOCTL_KLDSP_L_XDIAL, dial).status, NTSTATUS(KL_RET_INVALID_PARAM));

  // Index lists must end inside the request.
  auto index = Block(620 + 24, 1);
  PutWord(index, 12, 'x');
  // The 620-byte header is followed by 24 zero bytes, two entries of 12 bytes each, and neither is
  // an end mark. Reading on would leave the request.
  EXPECT_EQ(Call(IOCTL_KLDSP_L_PLAY_INDEX, index).status, NTSTATUS(KL_RET_INVALID_PARAM));
  EXPECT_EQ(Call(IOCTL_KLDSP_L_PLAY_INDEXHANDLE, index).status, NTSTATUS(KL_RET_INVALID_PARAM));
  auto fileIndex = Block(100 + 520, 1);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_PLAY_FILEINDEX, fileIndex).status, NTSTATUS(KL_RET_INVALID_PARAM));
  EXPECT_TRUE(pending.empty());

  // A list that ends is queued.
  PutDword(index, 620 + 12, KLDSP_INDEX_END);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_PLAY_INDEX, index).status, STATUS_PENDING);
  kl::nt::cancelFileIo(this->file);
}

TEST_F(Control, FileRequestsOpenTheNamedFile) {
  const std::string dir = std::getenv("KL_ROOT") ? std::getenv("KL_ROOT") : "/tmp";
  const std::string missing = dir + "/core_control_missing.wav";
  const std::string created = dir + "/core_control_record.wav";
  auto request = [](const std::string& path) {
    auto b = Block(616, 1);
    // Widens the path to 16-bit characters from offset 2. The zeroed rest of the block serves as
    // terminator, as long as the path is shorter than 256 characters.
    for (size_t i = 0; i < path.size(); ++i) PutWord(b, 2 + 2 * i, USHORT(path[i]));
    return b;
  };
  EXPECT_EQ(Call(IOCTL_KLDSP_L_PLAY_DISK, request(missing)).status, NTSTATUS(KL_RET_INVALID_FILENAME));
  EXPECT_EQ(Call(IOCTL_KLDSP_L_REC_DISK, request(created)).status, STATUS_PENDING);
  // Playing the file works while its recording is still queued, since the record request creates
  // the file when it is accepted and not when it runs.
  EXPECT_EQ(Call(IOCTL_KLDSP_L_PLAY_DISK, request(created)).status, STATUS_PENDING);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_PLAY_DISK, request(dir)).status, NTSTATUS(KL_RET_INVALID_FILENAME));
  // A record into a directory that does not exist is refused at its start.
  EXPECT_EQ(Call(IOCTL_KLDSP_L_REC_DISK, request(dir + "/core_control_no_dir/record.wav")).status,
            NTSTATUS(KL_RET_INVALID_FILENAME));
  kl::nt::cancelFileIo(file);
}

// A file named by a request opens only when its sender may open it.
TEST_F(Control, FileRequestsUseTheSendersCredentials) {
  // Only a process with root rights can open files on behalf of another user.
  if (geteuid() != 0) GTEST_SKIP() << "needs a host that can act for other users";
  const std::string dir = std::getenv("KL_ROOT") ? std::getenv("KL_ROOT") : "/tmp";
  const std::string secret = dir + "/core_control_secret.wav";
  std::ofstream(secret) << "RIFF";
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  // Others may enter the directory but not create files in it. The refusals for the existing file
  // therefore come from its own mode 0600, and the refusal for the new file comes from the
  // directory.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  auto request = [](const std::string& path) {
    auto b = Block(616, 1);
    for (size_t i = 0; i < path.size(); ++i) PutWord(b, 2 + 2 * i, USHORT(path[i]));
    return b;
  };
  client.uid = 65534;
  client.gid = 65534;
  // The groups copied from the host identity could grant access by themselves, so they are dropped
  // too.
  client.groups.clear();
  EXPECT_EQ(Call(IOCTL_KLDSP_L_PLAY_DISK, request(secret)).status, NTSTATUS(KL_RET_INVALID_FILENAME));
  EXPECT_EQ(Call(IOCTL_KLDSP_L_REC_DISK, request(secret)).status, NTSTATUS(KL_RET_INVALID_FILENAME));
  EXPECT_EQ(Call(IOCTL_KLDSP_L_REC_DISK, request(dir + "/core_control_new.wav")).status,
            NTSTATUS(KL_RET_INVALID_FILENAME));  // no right to create in the directory
  // The same file now opens for the host identity, which shows that the refusals above were due to
  // the sender.
  client = kl::nt::hostIdentity();
  EXPECT_EQ(Call(IOCTL_KLDSP_L_PLAY_DISK, request(secret)).status, STATUS_PENDING);
  kl::nt::cancelFileIo(file);
}

TEST_F(Control, TonesAndLineControls) {
  auto tone = Block(4, 1);
  PutWord(tone, 2, 9);
  EXPECT_EQ(Call(IOCTL_ZRQL_SENDTONE, tone).status, NTSTATUS(KL_RET_INVALID_PARAM));
  EXPECT_EQ(Call(IOCTL_ZRQL_STOPPLAYTONE, tone).status, NTSTATUS(KL_RET_INVALID_PARAM));

  auto params = Block(20);
  PutWord(params, 2, 3);
  PutWord(params, 4, 400);   // cadence 1 on
  PutWord(params, 12, 425);  // frequency 1
  EXPECT_EQ(Call(IOCTL_ZRQL_TONE_PARAMS, params).status, STATUS_SUCCESS);
  // EXPECT_EQ takes its arguments by reference. The unary plus makes an int copy, which works even
  // for a field that a reference can't bind to.
  EXPECT_EQ(+board.ctx->zrqlTones[3].cadence1On, 400);
  EXPECT_EQ(+board.ctx->zrqlTones[3].frequency1, 425);
  PutWord(params, 2, 9);
  EXPECT_EQ(Call(IOCTL_ZRQL_TONE_PARAMS, params).status, NTSTATUS(KL_RET_INVALID_PARAM));

  board.ext(2)->op.lineType = 2;
  auto control = Block(10, 2);
  // Action 5 returns the channel's line type in byte 6 of the block. Action 4 is known but not
  // available here, and 6 is not implemented.
  PutWord(control, 2, 5);
  Reply lt = Call(IOCTL_ZRQL_CONTROL, control);
  ASSERT_EQ(lt.status, STATUS_SUCCESS);
  EXPECT_EQ(lt.output[6], 2);
  PutWord(control, 2, 4);
  EXPECT_EQ(Call(IOCTL_ZRQL_CONTROL, control).status, NTSTATUS(KL_RET_NOT_AVAILABLE));
  PutWord(control, 2, 6);
  EXPECT_EQ(Call(IOCTL_ZRQL_CONTROL, control).status, STATUS_NOT_IMPLEMENTED);

  // Subtypes only on phone-side channels of line type 2.
  board.ext(2)->op.lineSubtype = 1;
  Reply st = Call(IOCTL_KLDSP_L_GET_CHANNEL_SUBTYPE, Block(4, 2));
  ASSERT_EQ(st.status, STATUS_SUCCESS);
  EXPECT_EQ(st.output[2], 1);
  // Channel 3 exists but has not been given line type 2, and that alone makes it an invalid
  // channel for the subtype codes.
  EXPECT_EQ(Call(IOCTL_KLDSP_L_GET_CHANNEL_SUBTYPE, Block(4, 3)).status, NTSTATUS(KL_RET_INVALID_CHANNEL));
  auto sub = Block(4, 2);
  PutWord(sub, 2, 7);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_SET_CHANNEL_SUBTYPE, sub).status, NTSTATUS(KL_RET_INVALID_PARAM));

  EXPECT_EQ(Call(IOCTL_KLDSP_L_FORCE_ONHOOK, Block(99, 1)).status, STATUS_BUFFER_TOO_SMALL);
  // A refused hook change is reported and queues no on-hook event.
  NTSTATUS onHook = Call(IOCTL_KLDSP_L_FORCE_ONHOOK, Block(100, 1)).status;
  KLDSP_QUEUE_EVENT e;
  // Whether the hook change succeeds is left open. The event queue is checked just for the case
  // that it was refused.
  if (!NT_SUCCESS(onHook)) {
    EXPECT_FALSE(KlQueue_DeqEvent(board.get(), 1, &e));
  }

  auto field = Block(8, 1);
  PutWord(field, 2, 0x1234);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_SETFIELD, field).status, NTSTATUS(KL_XRET_BADPARAM));
  PutWord(field, 2, 0x400B);
  PutWord(field, 4, 19);
  // cpmTimeout ends up as 6, the low byte of 0x0106. The chanLimit value below is kept whole: 3000
  // would not fit in one byte.
  PutWord(field, 6, 0x0106);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_SETFIELD, field).status, STATUS_SUCCESS);
  EXPECT_EQ(board.ext(1)->op.cpmTimeout, 6);
  PutWord(field, 4, 0x0115);
  PutWord(field, 6, 3000);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_SETFIELD, field).status, STATUS_SUCCESS);
  EXPECT_EQ(board.ext(1)->op.chanLimit, 3000);

  auto par = Block(6, 1);
  PutWord(par, 2, 999);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_SET_PAR, par).status, STATUS_SUCCESS);  // other ids: nothing
  EXPECT_EQ(Call(IOCTL_KLDSP_L_SET_SYS, Block(128)).status, STATUS_SUCCESS);
}

TEST_F(Control, CallerFileHandlesAreCheckedForTheCaller) {
  const std::string dir = std::getenv("KL_ROOT") ? std::getenv("KL_ROOT") : "/tmp";
  const std::string path = dir + "/core_control_caller.raw";
  std::ofstream(path) << "0123456789";
  // Opens a file and lists its descriptor under the handle value that the request will name. Since
  // each Call uses up the list, pass is repeated before each request that needs the handle.
  auto pass = [&](uint32_t value, int flags, const std::string& name) {
    int fd = ::open(name.c_str(), flags);
    ASSERT_GE(fd, 0);
    handles.push_back(kl::nt::PassedHandle{value, fd});
  };
  auto playf = Block(108, 1);
  PutDword(playf, 2, 0x7777);  // not a handle of the caller
  EXPECT_EQ(Call(IOCTL_KLDSP_L_PLAYF, playf).status, STATUS_INVALID_HANDLE);

  PutDword(playf, 2, 0x40);
  // The handle is valid but open for writing only, while a play has to read. The directory below
  // can be read but is of the wrong type.
  pass(0x40, O_WRONLY, path);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_PLAYF, playf).status, STATUS_ACCESS_DENIED);
  pass(0x40, O_RDONLY | O_DIRECTORY, dir);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_PLAYF, playf).status, STATUS_OBJECT_TYPE_MISMATCH);
  pass(0x40, O_RDONLY, path);
  NTSTATUS s = Call(IOCTL_KLDSP_L_PLAYF, playf).status;
  EXPECT_NE(s, STATUS_ACCESS_DENIED);
  EXPECT_NE(s, STATUS_INVALID_HANDLE);
  // The play may still fail to start without a board. In that case the channel must hold no file
  // and be idle again, or the next play would find it busy.
  if (!NT_SUCCESS(s)) {
    // A play that did not start keeps no file.
    EXPECT_EQ(board.ctx->chanExt[1].fileHandle, nullptr);
    EXPECT_EQ(board.ctx->chanExt[1].fileObject, nullptr);
    EXPECT_EQ(board.ext(1)->status.state, CHST_IDLE);
  }
  board.ext(1)->status.state = CHST_PLAY_FILE;
  // No handle goes with this call, yet the answer is busy and not an invalid handle: the channel's
  // state is checked before the handle.
  EXPECT_EQ(Call(IOCTL_KLDSP_L_PLAYF, playf).status, NTSTATUS(KL_RET_BUSY));
  board.ext(1)->status.state = CHST_IDLE;

  // Index entries: each caller handle becomes a kernel handle of the driver,
  // released when the request is cancelled.
  auto index = Block(620 + 36, 1);
  // Entries are 12 bytes long with the handle at offset 8, so the two handles lie at 620 + 8 and
  // 620 + 20, and the end mark opens the third entry at 620 + 24.
  PutDword(index, 620 + 8, 0x48);
  PutDword(index, 620 + 20, 0x4C);
  PutDword(index, 620 + 24, KLDSP_INDEX_END);
  pass(0x48, O_RDONLY, path);
  // The first entry is fine and the second can't be read. One bad entry refuses the whole request,
  // and nothing may be left on the channel's queue.
  pass(0x4C, O_WRONLY, path);
  EXPECT_EQ(Call(IOCTL_KLDSP_L_PLAY_INDEXHANDLE, index).status, STATUS_ACCESS_DENIED);
  EXPECT_TRUE(IsListEmpty(&board.ctx->chanExt[1].irpList));
  pass(0x48, O_RDONLY, path);
  pass(0x4C, O_RDONLY, path);
  ASSERT_EQ(Call(IOCTL_KLDSP_L_PLAY_INDEXHANDLE, index).status, STATUS_PENDING);
  // The channel's list was empty before, so its head is the request just sent. It can be inspected
  // because it stays queued until the cancel below.
  PLIST_ENTRY queued = board.ctx->chanExt[1].irpList.Flink;
  PIRP irp = CONTAINING_RECORD(queued, IRP, Tail.Overlay.ListEntry);
  ULONG kernel[2];
  // The driver has written its own handles over the caller's values in the request buffer. They
  // are copied out now, because the buffer is gone once the request is completed.
  std::memcpy(&kernel[0], (PUCHAR)irp->AssociatedIrp.SystemBuffer + 620 + 8, 4);
  std::memcpy(&kernel[1], (PUCHAR)irp->AssociatedIrp.SystemBuffer + 620 + 20, 4);
  PVOID object = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle((HANDLE)(ULONG_PTR)kernel[0], FILE_READ_DATA, *IoFileObjectType, KernelMode,
                                      &object, NULL),
            STATUS_SUCCESS);
  // Gives back the reference taken for the check, so that the test itself does not keep the file
  // object alive.
  ObDereferenceObject(object);
  kl::nt::cancelFileIo(file);
  EXPECT_EQ(ZwClose((HANDLE)(ULONG_PTR)kernel[0]), STATUS_INVALID_HANDLE);  // already closed
  EXPECT_EQ(ZwClose((HANDLE)(ULONG_PTR)kernel[1]), STATUS_INVALID_HANDLE);
}

}  // namespace
