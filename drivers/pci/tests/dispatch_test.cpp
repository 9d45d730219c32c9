// The PCI driver's dispatch entry points on a board device with no board
// behind it.
#include <gtest/gtest.h>

#include <nt/io_manager.h>

#include <cstring>
#include <memory>

#include "board_device.h"

namespace {

// Sends control requests to an opened board device through the host I/O manager and checks both
// answers to each one: the status returned at once and the completion that arrives in a callback.
// The fixture creates the board and opens its file before a test, and closes the file before it
// deletes the board. Call fills a shared Reply from the callback, so a request still pending when
// Call returns can complete later and be seen through the same pointer.
struct Reply {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  std::vector<uint8_t> output;
  bool done = false;
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(board.Create(), STATUS_SUCCESS);
    auto open = kl::nt::openDevice("ZRPCI0", kl::nt::hostIdentity());
    ASSERT_EQ(open.status, STATUS_SUCCESS);
    file = open.file;
  }
  void TearDown() override {
    if (file) {
      EXPECT_EQ(kl::nt::cleanupDevice(file), STATUS_SUCCESS);
      kl::nt::closeDevice(file);
    }
    board.Delete();
  }
  std::shared_ptr<Reply> Call(ULONG code, std::vector<uint8_t> input, NTSTATUS* returned) {
    // The callback holds its own reference, so the reply stays valid for as long as a request is
    // pending.
    auto reply = std::make_shared<Reply>();
    kl::nt::DeviceControlRequest request;
    request.ioControlCode = code;
    // Taken before the next line moves the vector away; the output room equals the input size.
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

  BoardDevice board;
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
  // The cancel has run the callback by the time it returns, so no wait is needed here.
  EXPECT_TRUE(queued->done);
  EXPECT_EQ(queued->status, STATUS_CANCELLED);
}

}  // namespace
