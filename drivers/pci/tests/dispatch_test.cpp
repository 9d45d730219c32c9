// The PCI driver's dispatch entry points on a board device with no board
// behind it.
#include <gtest/gtest.h>

#include <nt/io_manager.h>

#include <cstring>
#include <memory>

#include <klcore/kl_queue.h>

#include "zrpci/zrpci_dispatch.h"

namespace {

struct Reply {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  std::vector<uint8_t> output;
  bool done = false;
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    driver = kl::nt::createDriverObject("ZRPCITEST");
    driver->MajorFunction[IRP_MJ_CREATE] = ZrpciDefaultDispatch;
    driver->MajorFunction[IRP_MJ_CLOSE] = ZrpciDefaultDispatch;
    driver->MajorFunction[IRP_MJ_CLEANUP] = ZrpciDefaultDispatch;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = ZrpciIoctlDispatch;
    driver->DriverStartIo = ZrpciStartIo;
    UNICODE_STRING deviceName, linkName;
    RtlInitUnicodeString(&deviceName, u"\\Device\\ZrpciTest00");
    RtlInitUnicodeString(&linkName, u"\\DosDevices\\ZrpciTest0");
    ASSERT_EQ(IoCreateDevice(driver, sizeof(ZRPCI_DEVICE_EXTENSION), &deviceName, 0x8000, 0, FALSE, &device),
              STATUS_SUCCESS);
    ext = (PZRPCI_DEVICE_EXTENSION)device->DeviceExtension;
    WkDevInitialize(&ext->kit, device, ZrpciStartIo, ZrpciIrpCancelCallback);
    PKL_CONFIG_INFO ctx = &ext->ctx;
    ctx->deviceObject = device;
    ctx->boardType = '0';
    ctx->version = 0x202;
    KlConfigBoardInfo(ctx);
    ASSERT_EQ(KlAllocateDriverMemory(ctx), STATUS_SUCCESS);
    for (ULONG ch = 0; ch < KlChannelCount(ctx); ++ch) KlQueue_InitEventQueue(ctx, ch);
    ASSERT_EQ(IoCreateSymbolicLink(&linkName, &deviceName), STATUS_SUCCESS);
    auto open = kl::nt::openDevice("ZRPCITEST0", kl::nt::hostIdentity());
    ASSERT_EQ(open.status, STATUS_SUCCESS);
    file = open.file;
  }
  void TearDown() override {
    if (file) {
      EXPECT_EQ(kl::nt::cleanupDevice(file), STATUS_SUCCESS);
      kl::nt::closeDevice(file);
    }
    UNICODE_STRING linkName;
    RtlInitUnicodeString(&linkName, u"\\DosDevices\\ZrpciTest0");
    IoDeleteSymbolicLink(&linkName);
    KlFreeDriverMemory(&ext->ctx);
    IoDeleteDevice(device);
    kl::nt::deleteDriverObject(driver);
  }
  std::shared_ptr<Reply> Call(ULONG code, std::vector<uint8_t> input, NTSTATUS* returned) {
    auto reply = std::make_shared<Reply>();
    kl::nt::DeviceControlRequest request;
    request.ioControlCode = code;
    request.outputLength = ULONG(input.size());
    request.input = std::move(input);
    request.client = kl::nt::hostIdentity();
    *returned = kl::nt::deviceControl(file, std::move(request), [reply](kl::nt::IoResult&& r) {
      reply->status = r.status;
      reply->output = std::move(r.output);
      reply->done = true;
    });
    return reply;
  }

  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT device = nullptr;
  PZRPCI_DEVICE_EXTENSION ext = nullptr;
  kl::nt::DeviceFile* file = nullptr;
};

TEST_F(Dispatch, ControlRequestsCompleteWithTheSwitchStatus) {
  NTSTATUS returned;
  auto version = Call(IOCTL_KLDSP_L_VERSION, std::vector<uint8_t>(6, 0), &returned);
  EXPECT_EQ(returned, STATUS_SUCCESS);
  ASSERT_TRUE(version->done);
  ASSERT_EQ(version->output.size(), 6u);
  USHORT word;
  std::memcpy(&word, version->output.data(), 2);
  EXPECT_EQ(word, 0x202);

  auto unknown = Call(IOCTL_KLDSP_L_SENDFAX, std::vector<uint8_t>(64, 0), &returned);
  EXPECT_EQ(returned, STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(unknown->status, STATUS_NOT_IMPLEMENTED);
  EXPECT_TRUE(unknown->output.empty());

  // A queued request is left to the channel: the dispatch does not complete it.
  std::vector<uint8_t> hook(100, 0);
  auto queued = Call(IOCTL_KLDSP_L_HOOK, hook, &returned);
  EXPECT_EQ(returned, STATUS_PENDING);
  EXPECT_FALSE(queued->done);
  // A cleanup leaves requests queued to the channel workers alone.
  kl::nt::cancelFileIo(file);
  EXPECT_TRUE(queued->done);
  EXPECT_EQ(queued->status, STATUS_CANCELLED);
}

}  // namespace
