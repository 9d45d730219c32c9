#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kl/device_wire.h"
#include "kl/process_use.h"
#include "kl/root.h"
#include "kl/test_wait.h"
#include "nt/transport_host.h"
#include "test_codes.h"
#include "test_host.h"
#include "win32/windows.h"

namespace {

using namespace kltest;
using namespace std::chrono_literals;

// Bounds every wait so a fault fails the test instead of hanging it.
constexpr auto kNoHang = 20s;

HANDLE openDevice(const char* name = "\\\\.\\KlTest0", DWORD flags = 0) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     flags, nullptr);
}

Counters counters(HANDLE device) {
  Counters c{};
  DWORD n = 0;
  EXPECT_TRUE(DeviceIoControl(device, kCounters, nullptr, 0, &c, sizeof c, &n, nullptr));
  return c;
}

// Polls the driver's counters until `done` holds (or gives up).
template <class Pred>
bool eventually(HANDLE device, Pred done) {
  return kl::testing::waitUntil([&] { return done(counters(device)); }, kNoHang);
}

class Transport : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.start()); }
  void TearDown() override { host_.stop(); }
  InProcessHost host_;
};

TEST_F(Transport, SynchronousImmediateRequestRoundTripsItsBytes) {
  for (const char* name : {"\\\\.\\KlTest0", "\\\\.\\KLTEST0", "\\\\.\\kltest0"}) {
    HANDLE device = openDevice(name);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << name << " " << GetLastError();
    uint8_t in[34], out[34] = {};
    for (int i = 0; i < 34; ++i) in[i] = uint8_t(i * 7 + 1);
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(device, kEcho, in, sizeof in, out, sizeof out, &n, nullptr));
    EXPECT_EQ(n, 34u);
    EXPECT_EQ(std::memcmp(in, out, 34), 0);
    // A smaller output capacity gets min(information, capacity) bytes.
    uint8_t small[10] = {};
    ASSERT_TRUE(DeviceIoControl(device, kEcho, in, sizeof in, small, sizeof small, &n, nullptr));
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(std::memcmp(in, small, 10), 0);
    EXPECT_TRUE(CloseHandle(device));
  }
}

TEST_F(Transport, OpeningAnUnknownDeviceFails) {
  for (const char* name : {"\\\\.\\KlTest9", "\\\\.\\..", "\\\\.\\a/b", "\\\\.\\"}) {
    SetLastError(0);
    EXPECT_EQ(openDevice(name), INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND)) << name;
  }
}

TEST_F(Transport, CompletionStatusesBecomeLastErrors) {
  HANDLE device = openDevice();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  struct Case {
    uint32_t status;
    BOOL result;
    DWORD error;
    DWORD bytes;  // output bytes copied into the caller's buffer
  } cases[] = {
      {0x00000000, TRUE, 0, 8},     // success: the output
      {0xC0000023, FALSE, 122, 0},  // an error copies nothing
      {0xC0000120, FALSE, 995, 0},        {0xC0000002, FALSE, 1, 0},
      {0xE0002004, FALSE, 0xE0002004, 0},                               // customer codes pass unchanged
      {0xE0002210, FALSE, 0xE0002210, 0}, {0x80000005, FALSE, 234, 8},  // a warning still copies its bytes
  };
  for (const auto& c : cases) {
    uint8_t out[8];
    std::memset(out, 0x11, sizeof out);
    DWORD n = 99;
    SetLastError(0);
    BOOL ok = DeviceIoControl(device, kStatus, const_cast<uint32_t*>(&c.status), 4, out, sizeof out, &n, nullptr);
    EXPECT_EQ(ok, c.result) << std::hex << c.status;
    if (!ok) {
      EXPECT_EQ(GetLastError(), c.error) << std::hex << c.status;
    }
    EXPECT_EQ(n, c.bytes) << std::hex << c.status;
    EXPECT_EQ(out[0], c.bytes ? 0xAB : 0x11) << std::hex << c.status;
  }
  CloseHandle(device);
}

TEST_F(Transport, OverlappedQueuedRequestCompletesIntoTheCallersBuffer) {
  HANDLE overlappedDevice = openDevice("\\\\.\\KlTest0", FILE_FLAG_OVERLAPPED);
  HANDLE syncDevice = openDevice();
  ASSERT_NE(overlappedDevice, INVALID_HANDLE_VALUE);
  ASSERT_NE(syncDevice, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);  // starts set: the request resets it
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  char out[32] = {};
  DWORD n = 0;
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(overlappedDevice, kQueue, nullptr, 0, out, sizeof out, &n, &overlapped));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_FALSE(GetOverlappedResult(overlappedDevice, &overlapped, &n, FALSE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));

  const char data[] = "recorded data";
  ASSERT_TRUE(DeviceIoControl(syncDevice, kComplete, const_cast<char*>(data), sizeof data, nullptr, 0, &n, nullptr));
  EXPECT_EQ(WaitForSingleObject(event, 20000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetOverlappedResult(overlappedDevice, &overlapped, &n, TRUE));
  EXPECT_EQ(n, sizeof data);
  EXPECT_STREQ(out, data);
  EXPECT_EQ(overlapped.Internal, 0u);
  EXPECT_EQ(overlapped.InternalHigh, sizeof data);

  // Immediate completion on an overlapped handle: TRUE with the count, event set.
  ResetEvent(event);
  char echo[4] = {'a', 'b', 'c', 'd'};
  EXPECT_TRUE(DeviceIoControl(overlappedDevice, kEcho, echo, 4, out, sizeof out, &n, &overlapped));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

  // A dispatch that returned STATUS_PENDING after completing: still 997 first.
  ResetEvent(event);
  EXPECT_FALSE(DeviceIoControl(overlappedDevice, kPendComplete, echo, 4, out, sizeof out, &n, &overlapped));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  EXPECT_TRUE(GetOverlappedResult(overlappedDevice, &overlapped, &n, TRUE));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
  CloseHandle(overlappedDevice);
  CloseHandle(syncDevice);
}

// The driver completes a queued request before it answers the request that
// ended it: once that answer is in, the completion is too (its output in
// place, its event set), as a driver's output precedes what it says later.
TEST_F(Transport, AnAnswerSentAfterACompletionFindsTheCompletionFinished) {
  HANDLE overlappedDevice = openDevice("\\\\.\\KlTest0", FILE_FLAG_OVERLAPPED);
  HANDLE syncDevice = openDevice();
  ASSERT_NE(overlappedDevice, INVALID_HANDLE_VALUE);
  ASSERT_NE(syncDevice, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (int round = 0; round < 200; ++round) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    char out[16] = {};
    DWORD n = 0;
    ASSERT_FALSE(DeviceIoControl(overlappedDevice, kQueue, nullptr, 0, out, sizeof out, &n, &overlapped));
    ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    char data[16];
    std::snprintf(data, sizeof data, "round %d", round);
    ASSERT_TRUE(DeviceIoControl(syncDevice, kComplete, data, sizeof data, nullptr, 0, &n, nullptr));
    ASSERT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "round " << round;
    ASSERT_STREQ(out, data);
  }
  CloseHandle(event);
  CloseHandle(overlappedDevice);
  CloseHandle(syncDevice);
}

TEST_F(Transport, SynchronousCallWaitsThroughAPendingDispatch) {
  HANDLE control = openDevice();
  // A synchronous handle, and an overlapped handle called without a record.
  for (DWORD flags : {0u, DWORD(FILE_FLAG_OVERLAPPED)}) {
    HANDLE device = openDevice("\\\\.\\KlTest0", flags);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    char out[16] = {};
    auto call = std::async(std::launch::async, [&] {
      DWORD n = 0;
      BOOL ok = DeviceIoControl(device, kQueue, nullptr, 0, out, sizeof out, &n, nullptr);
      return ok ? n : 0u;
    });
    EXPECT_TRUE(eventually(control, [](const Counters& c) { return c.queued == 1; }));
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(control, kComplete, const_cast<char*>("digits"), 7, nullptr, 0, &n, nullptr));
    ASSERT_EQ(call.wait_for(kNoHang), std::future_status::ready);
    EXPECT_EQ(call.get(), 7u);
    EXPECT_STREQ(out, "digits");
    CloseHandle(device);
  }
  CloseHandle(control);
}

TEST_F(Transport, CancelIoAbortsQueuedRequestsSharingOneRecord) {
  HANDLE device = openDevice("\\\\.\\KlTest0", FILE_FLAG_OVERLAPPED);
  HANDLE observer = openDevice();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  OVERLAPPED shared{};
  shared.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char out1[8], out2[8];
  EXPECT_FALSE(DeviceIoControl(device, kQueue, nullptr, 0, out1, sizeof out1, nullptr, &shared));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  EXPECT_FALSE(DeviceIoControl(device, kQueue, nullptr, 0, out2, sizeof out2, nullptr, &shared));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  Counters before = counters(observer);
  EXPECT_EQ(before.queued, 2u);

  EXPECT_TRUE(CancelIo(device));
  EXPECT_EQ(WaitForSingleObject(shared.hEvent, 20000), WAIT_OBJECT_0);
  DWORD n = 7;
  EXPECT_FALSE(GetOverlappedResult(device, &shared, &n, TRUE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(n, 0u);
  Counters after = counters(observer);
  EXPECT_EQ(after.queued, 0u);
  EXPECT_EQ(after.cancelled - before.cancelled, 2u);
  CloseHandle(shared.hEvent);
  CloseHandle(device);
  CloseHandle(observer);
}

TEST_F(Transport, RequestsSharingOneRecordEachGetTheirOwnOutput) {
  HANDLE device = openDevice("\\\\.\\KlTest0", FILE_FLAG_OVERLAPPED);
  HANDLE control = openDevice();
  OVERLAPPED shared{};
  char first[16] = {}, second[16] = {};
  EXPECT_FALSE(DeviceIoControl(device, kQueue, nullptr, 0, first, sizeof first, nullptr, &shared));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  EXPECT_FALSE(DeviceIoControl(device, kQueue, nullptr, 0, second, sizeof second, nullptr, &shared));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  DWORD n = 0;
  ASSERT_TRUE(DeviceIoControl(control, kComplete, const_cast<char*>("one"), 4, nullptr, 0, &n, nullptr));
  ASSERT_TRUE(DeviceIoControl(control, kComplete, const_cast<char*>("second"), 7, nullptr, 0, &n, nullptr));
  // The data lands in each request's own buffer; the record tells of the
  // latest request issued with it (completions arrive in order).
  EXPECT_TRUE(GetOverlappedResult(device, &shared, &n, TRUE));
  EXPECT_EQ(n, 7u);
  EXPECT_STREQ(first, "one");
  EXPECT_STREQ(second, "second");
  CloseHandle(device);
  CloseHandle(control);
}

TEST_F(Transport, CancelIoFromAnotherThreadEndsABlockedSynchronousCall) {
  HANDLE device = openDevice();
  auto waiting = std::async(std::launch::async, [&] {
    char out[8];
    DWORD n = 0;
    BOOL ok = DeviceIoControl(device, kQueue, nullptr, 0, out, sizeof out, &n, nullptr);
    return ok ? DWORD(0) : GetLastError();
  });
  EXPECT_TRUE(eventually(device, [](const Counters& c) { return c.queued == 1; }));
  EXPECT_TRUE(CancelIo(device));
  ASSERT_EQ(waiting.wait_for(kNoHang), std::future_status::ready);
  EXPECT_EQ(waiting.get(), DWORD(ERROR_OPERATION_ABORTED));
  CloseHandle(device);
}

TEST_F(Transport, BlockingDispatchHoldsUpOnlyItsCaller) {
  for (DWORD flags : {0u, DWORD(FILE_FLAG_OVERLAPPED)}) {
    HANDLE device = openDevice("\\\\.\\KlTest0", flags);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    std::atomic<bool> blockedDone{false};
    auto blocked = std::async(std::launch::async, [&] {
      char out[8] = {};
      DWORD n = 0;
      OVERLAPPED ov{};
      BOOL ok = DeviceIoControl(device, kBlock, nullptr, 0, out, sizeof out, &n, flags ? &ov : nullptr);
      blockedDone = true;
      return ok && n == 4 && std::memcmp(out, "open", 4) == 0;
    });
    // While the first thread waits inside the dispatch at the closed gate,
    // another thread's requests on the same handle go through.
    ASSERT_TRUE(eventually(device, [](const Counters& c) { return c.blocked == 1; }));
    for (int i = 0; i < 20; ++i) {
      char in[34] = {char(i)}, out[34] = {};
      DWORD n = 0;
      OVERLAPPED ov{};
      ASSERT_TRUE(DeviceIoControl(device, kEcho, in, sizeof in, out, sizeof out, &n, flags ? &ov : nullptr));
      EXPECT_EQ(out[0], char(i));
    }
    EXPECT_FALSE(blockedDone.load());
    DWORD n = 0;
    OVERLAPPED ov{};
    ASSERT_TRUE(DeviceIoControl(device, kOpenGate, nullptr, 0, nullptr, 0, &n, flags ? &ov : nullptr));
    ASSERT_EQ(blocked.wait_for(kNoHang), std::future_status::ready);
    EXPECT_TRUE(blocked.get());
    ASSERT_TRUE(DeviceIoControl(device, kCloseGate, nullptr, 0, nullptr, 0, &n, flags ? &ov : nullptr));
    CloseHandle(device);
  }
}

TEST_F(Transport, ClosingTheHandleCleansUpAndClosesTheFile) {
  HANDLE observer = openDevice();
  Counters before = counters(observer);
  HANDLE device = openDevice("\\\\.\\KlTest0", FILE_FLAG_OVERLAPPED);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char out[8];
  EXPECT_FALSE(DeviceIoControl(device, kQueue, nullptr, 0, out, sizeof out, nullptr, &overlapped));
  EXPECT_TRUE(CloseHandle(device));
  // The completion still reaches the record after the handle is gone.
  EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(overlapped.Internal, 0xC0000120u);
  EXPECT_TRUE(eventually(
      observer, [&](const Counters& c) { return c.cleanups == before.cleanups + 1 && c.closes == before.closes + 1; }));
  EXPECT_EQ(counters(observer).creates, before.creates + 1);
  CloseHandle(overlapped.hEvent);
  CloseHandle(observer);
}

// A thread keeps what it found under a handle only while the handle stays
// what it was: once closed, and once its value names another object, the
// thread's calls are refused and never reach the old file.
TEST_F(Transport, ThreadThatUsedAHandleSeesItClosedAndItsValueReused) {
  HANDLE device = openDevice();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  auto echoError = [&] {
    char in[2] = {1, 2}, out[2] = {};
    DWORD n = 0;
    return DeviceIoControl(device, kEcho, in, 2, out, 2, &n, nullptr) ? DWORD(ERROR_SUCCESS) : GetLastError();
  };
  std::promise<void> used, closed, reused;
  std::vector<DWORD> errors;
  std::thread worker([&] {
    errors.push_back(echoError());
    used.set_value();
    if (closed.get_future().wait_for(kNoHang) != std::future_status::ready) return;
    errors.push_back(echoError());
    if (reused.get_future().wait_for(kNoHang) != std::future_status::ready) return;
    errors.push_back(echoError());
  });
  ASSERT_EQ(used.get_future().wait_for(kNoHang), std::future_status::ready);
  ASSERT_TRUE(CloseHandle(device));
  closed.set_value();
  // Enough other handles come and go that the table hands the value out again.
  std::vector<HANDLE> events;
  for (int i = 0; i < 70; ++i) events.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  for (HANDLE e : events) CloseHandle(e);
  events.clear();
  bool valueReused = false;
  for (int i = 0; i < 200 && !valueReused; ++i) {
    events.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    valueReused = events.back() == device;
  }
  reused.set_value();
  worker.join();
  for (HANDLE e : events) CloseHandle(e);
  EXPECT_TRUE(valueReused);
  EXPECT_EQ(errors, (std::vector<DWORD>{ERROR_SUCCESS, ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE}));
}

TEST_F(Transport, FileHandlesTravelWithTheRequestAndKeepTheirAccess) {
  std::string path = kl::root::dir() + "/phrases.vox";
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  WriteFile(writer, "voice bytes", 11, &n, nullptr);
  HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  HANDLE device = openDevice();

  auto readThrough = [&](HANDLE file, char* out, DWORD size, DWORD& got) {
    uint8_t block[8] = {};
    uint32_t value = uint32_t(reinterpret_cast<uintptr_t>(file));
    std::memcpy(block + 2, &value, 4);  // a 32-bit handle at byte 2, as the media requests carry it
    return DeviceIoControl(device, kReadHandle, block, sizeof block, out, size, &got, nullptr);
  };
  char out[32] = {};
  ASSERT_TRUE(readThrough(reader, out, sizeof out, n)) << GetLastError();
  EXPECT_EQ(std::string(out, n), "voice bytes");
  // A handle opened without read access is refused by the driver's reference.
  EXPECT_FALSE(readThrough(writer, out, sizeof out, n));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // A value that is no handle of the caller.
  EXPECT_FALSE(readThrough(reinterpret_cast<HANDLE>(uintptr_t(0x00FFFFF0)), out, sizeof out, n));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  CloseHandle(device);
  CloseHandle(reader);
  CloseHandle(writer);
}

TEST_F(Transport, NamesThatAppearAndGoLaterAreServedAndWithdrawn) {
  HANDLE device = openDevice();
  DWORD n = 0;
  ASSERT_TRUE(DeviceIoControl(device, kAddLink, nullptr, 0, nullptr, 0, &n, nullptr));
  HANDLE alias = openDevice("\\\\.\\KLTESTALIAS");
  ASSERT_NE(alias, INVALID_HANDLE_VALUE) << GetLastError();
  char in[2] = {5, 6}, out[2] = {};
  EXPECT_TRUE(DeviceIoControl(alias, kEcho, in, 2, out, 2, &n, nullptr));
  EXPECT_EQ(out[1], 6);
  ASSERT_TRUE(DeviceIoControl(device, kRemoveLink, nullptr, 0, nullptr, 0, &n, nullptr));
  EXPECT_EQ(openDevice("\\\\.\\KlTestAlias"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // What was open through the name stays usable.
  EXPECT_TRUE(DeviceIoControl(alias, kEcho, in, 2, out, 2, &n, nullptr));
  CloseHandle(alias);
  CloseHandle(device);
}

TEST_F(Transport, RequestsCarryTheClientsIdentity) {
  HANDLE device = openDevice();
  uint32_t ids[2] = {};
  DWORD n = 0;
  ASSERT_TRUE(DeviceIoControl(device, kIdentity, nullptr, 0, ids, sizeof ids, &n, nullptr));
  EXPECT_EQ(ids[0], uint32_t(getpid()));
  EXPECT_EQ(ids[1], uint32_t(getuid()));
  CloseHandle(device);
}

TEST_F(Transport, PeerRefusedByTheAccessRuleCannotOpen) {
  kl::nt::DeviceAccessRule onlyOther;
  onlyOther.users = {uint32_t(getuid()) + 4242};
  onlyOther.onlyListed = true;
  kl::nt::setDeviceAccess("KLTEST0", onlyOther);
  SetLastError(0);
  EXPECT_EQ(openDevice(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  kl::nt::setDeviceAccess("KlTest0", kl::nt::DeviceAccessRule{});
  HANDLE device = openDevice();
  EXPECT_NE(device, INVALID_HANDLE_VALUE);
  CloseHandle(device);

  kl::nt::ClientIdentity member;
  member.uid = 5000;
  member.gid = 100;
  member.groups = {20, 300};
  kl::nt::DeviceAccessRule byGroup;
  byGroup.groups = {300};
  EXPECT_TRUE(kl::nt::accessAllowed(byGroup, member));
  byGroup.groups = {301};
  EXPECT_FALSE(kl::nt::accessAllowed(byGroup, member));
  byGroup.everyone = true;
  EXPECT_TRUE(kl::nt::accessAllowed(byGroup, member));
}

// Raw frames a peer might send; each ends that peer's connection only.
struct RawFrame {
  const char* name;
  kl::wire::FrameHeader header;
  std::vector<uint8_t> payload;
};

kl::wire::FrameHeader frame(uint16_t type, uint32_t length, uint32_t arg0 = 0, uint32_t arg2 = 0,
                            uint32_t magic = kl::wire::kMagic) {
  kl::wire::FrameHeader h;
  h.magic = magic;
  h.type = type;
  h.length = length;
  h.requestId = 1;
  h.code = kEcho;
  h.arg0 = arg0;
  h.arg2 = arg2;
  return h;
}

TEST_F(Transport, MalformedFrameClosesThatPeerOnly) {
  using namespace kl::wire;
  const RawFrame frames[] = {
      {"BadMagic", frame(kIoctl, 32, 0, 0, 0x12345678), {}},
      {"UnknownType", frame(99, 32), {}},
      {"LengthBelowHeader", frame(kIoctl, 8), {}},
      {"LengthBeyondLimit", frame(kIoctl, kHeaderSize + kMaxPayload + 1), {}},
      {"OutputCapacityBeyondLimit", frame(kIoctl, 32, kMaxPayload + 1), {}},
      {"DescriptorsWithoutHandles", frame(kIoctl, 36, 0, 3), {1, 2, 3, 4}},
      {"CancelWithPayload", frame(kCancel, 36), {0, 0, 0, 0}},
      {"HostFrameFromClient", frame(kReply, 32), {}},
  };
  HANDLE device = openDevice();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  const std::string path = deviceSocketPath("KlTest0");
  for (const auto& f : frames) {
    int fd = connectSocket(path);
    ASSERT_GE(fd, 0);
    FrameHeader open;
    open.type = kOpen;
    ASSERT_TRUE(sendFrame(fd, open, nullptr, 0));
    FrameReader reader(fd);
    FrameHeader answer;
    std::vector<uint8_t> body;
    std::vector<int> fds;
    ASSERT_EQ(reader.next(answer, body, fds), FrameReader::kFrame) << f.name;
    EXPECT_EQ(answer.type, kOpened);
    // Send the header as it is, whatever its length says.
    std::vector<uint8_t> bytes(sizeof f.header + f.payload.size());
    std::memcpy(bytes.data(), &f.header, sizeof f.header);
    if (!f.payload.empty()) std::memcpy(bytes.data() + sizeof f.header, f.payload.data(), f.payload.size());
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    EXPECT_EQ(reader.next(answer, body, fds), FrameReader::kClosed) << f.name;
    close(fd);
    // The host serves everyone else as before.
    char in[4] = {1, 2, 3, 4}, out[4] = {};
    DWORD n = 0;
    EXPECT_TRUE(DeviceIoControl(device, kEcho, in, 4, out, 4, &n, nullptr)) << f.name;
    EXPECT_EQ(out[3], 4);
  }
  // A first frame that is not an open or attach is refused as well.
  int fd = connectSocket(path);
  FrameHeader stray = frame(kIoctl, 32);
  ASSERT_TRUE(sendFrame(fd, stray, nullptr, 0));
  FrameReader reader(fd);
  FrameHeader answer;
  std::vector<uint8_t> body;
  std::vector<int> fds;
  EXPECT_EQ(reader.next(answer, body, fds), FrameReader::kClosed);
  close(fd);
  CloseHandle(device);
}

// A raw connection that has opened the device.
struct RawPeer {
  int fd = -1;
  RawPeer() = default;
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  ~RawPeer() {
    if (fd >= 0) close(fd);
  }
};

bool openRaw(RawPeer& peer, bool overlapped = false) {
  using namespace kl::wire;
  peer.fd = connectSocket(deviceSocketPath("KlTest0"));
  if (peer.fd < 0) return false;
  FrameHeader open;
  open.type = kOpen;
  open.flags = overlapped ? kFlagOverlapped : 0;
  sendFrame(peer.fd, open, nullptr, 0);
  FrameReader reader(peer.fd);
  FrameHeader answer;
  std::vector<uint8_t> body;
  std::vector<int> fds;
  return reader.next(answer, body, fds) == FrameReader::kFrame && answer.code == 0 && fds.empty();
}

TEST_F(Transport, PeerThatReadsLateGetsEveryAnswerInOrder) {
  using namespace kl::wire;
  RawPeer peer;
  ASSERT_TRUE(openRaw(peer));
  // Far more answer bytes than the socket holds, sent before the peer reads any.
  constexpr int kRequests = 24;
  constexpr size_t kBytes = 1 << 20;
  std::vector<uint8_t> input(kBytes);
  for (int i = 0; i < kRequests; ++i) {
    input[0] = uint8_t(i);
    input[kBytes - 1] = uint8_t(~i);
    FrameHeader request;
    request.type = kIoctl;
    request.length = uint32_t(kHeaderSize + kBytes);
    request.requestId = uint32_t(100 + i);
    request.code = kEcho;
    request.arg0 = uint32_t(kBytes);
    ASSERT_TRUE(sendFrame(peer.fd, request, input.data(), input.size()));
  }
  FrameReader reader(peer.fd);
  for (int i = 0; i < kRequests; ++i) {
    FrameHeader answer;
    std::vector<uint8_t> body;
    std::vector<int> fds;
    ASSERT_EQ(reader.next(answer, body, fds), FrameReader::kFrame) << i;
    EXPECT_EQ(answer.type, kReply);
    EXPECT_EQ(answer.requestId, uint32_t(100 + i));
    ASSERT_EQ(body.size(), kBytes);
    EXPECT_EQ(body[0], uint8_t(i));
    EXPECT_EQ(body[kBytes - 1], uint8_t(~i));
  }
}

constexpr uint32_t kInsufficientResources = 0xC000009A;

// The answers a raw peer gets, read on a thread of their own and counted.
class AnswerCounter {
 public:
  explicit AnswerCounter(int fd)
      : thread_([this, fd] {
          kl::wire::FrameReader reader(fd, false);
          kl::wire::FrameHeader answer;
          std::vector<uint8_t> body;
          std::vector<int> fds;
          while (reader.next(answer, body, fds) == kl::wire::FrameReader::kFrame) {
            if (answer.type != kl::wire::kReply) continue;
            ++(answer.code == kInsufficientResources ? refused : answer.code == 0 ? succeeded : failed);
          }
        }) {}
  ~AnswerCounter() { thread_.join(); }  // once the peer's socket is shut down
  std::atomic<uint64_t> refused{0}, succeeded{0}, failed{0};

 private:
  std::thread thread_;
};

// An overlapped connection whose client threads' requests all wait in
// their dispatches, sent cancels of a million other client threads: as many
// wait their turn as requests may, the rest are refused at once, and what
// the host holds for them stays small.
TEST_F(Transport, CancelsPastAConnectionsShareAreRefusedAtOnce) {
  using namespace kl::wire;
  constexpr uint32_t kLanes = 16;      // a connection's client threads served at once
  constexpr uint32_t kMayWait = 1024;  // the defaults' requests of a connection
  constexpr uint32_t kCancels = 1000000;
  HANDLE device = openDevice();
  const uint32_t blockedBefore = counters(device).blocked;
  const long rssBefore = kl::testing::processUse(getpid()).rssKb;
  RawPeer peer;
  ASSERT_TRUE(openRaw(peer, true));
  for (uint32_t lane = 1; lane <= kLanes; ++lane) {
    FrameHeader block;
    block.type = kIoctl;
    block.requestId = lane;
    block.code = kBlock;
    block.arg1 = lane;  // a client thread of its own
    ASSERT_TRUE(sendFrame(peer.fd, block, nullptr, 0));
  }
  // Every lane the connection may run is held in a dispatch.
  ASSERT_TRUE(eventually(device, [&](const Counters& c) { return c.blocked == blockedBefore + kLanes; }))
      << "the dispatches did not all start: " << counters(device).blocked - blockedBefore;
  {
    AnswerCounter answers(peer.fd);
    std::vector<FrameHeader> cancels(kCancels);
    for (uint32_t i = 0; i < kCancels; ++i) {
      cancels[i].type = kCancel;
      cancels[i].requestId = 1000 + i;
      cancels[i].arg1 = 1000 + i;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(cancels.data());
    for (size_t at = 0, size = cancels.size() * sizeof cancels[0]; at < size;) {
      const ssize_t n = send(peer.fd, bytes + at, size - at, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      at += size_t(n);
    }
    cancels = {};
    EXPECT_TRUE(kl::testing::waitUntil([&] { return answers.refused == kCancels - kMayWait; }, 3 * kNoHang))
        << answers.refused << " refused";
    EXPECT_EQ(answers.succeeded, 0u) << "the dispatches still hold every lane";
    EXPECT_LT(kl::testing::processUse(getpid()).rssKb - rssBefore, 256 * 1024);
    // Once the dispatches end, the requests and the cancels taken are answered.
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(device, kOpenGate, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_TRUE(kl::testing::waitUntil([&] { return answers.succeeded == kLanes + kMayWait; }, kNoHang))
        << answers.succeeded << " answered";
    EXPECT_EQ(answers.failed, 0u);
    ASSERT_TRUE(DeviceIoControl(device, kCloseGate, nullptr, 0, nullptr, 0, &n, nullptr));
    shutdown(peer.fd, SHUT_RDWR);
  }
  CloseHandle(device);
}

// A peer that sends without reading its answers: the host keeps them for it
// within what one connection may hold and refuses its requests past that,
// and everyone else goes on.
TEST_F(Transport, PeerThatNeverReadsIsHeldToItsShareAndOthersGoOn) {
  using namespace kl::wire;
  {
    RawPeer peer;
    ASSERT_TRUE(openRaw(peer));
    constexpr size_t kBytes = 1 << 20;
    constexpr uint32_t kRequests = 100;  // of 1 MB answers: more than the 64 MB a connection may hold
    std::vector<uint8_t> input(kBytes, 7);
    FrameHeader request;
    request.type = kIoctl;
    request.length = uint32_t(kHeaderSize + kBytes);
    request.code = kEcho;
    request.arg0 = uint32_t(kBytes);
    for (uint32_t i = 0; i < kRequests; ++i) {
      request.requestId = i;
      ASSERT_TRUE(sendFrame(peer.fd, request, input.data(), input.size())) << i;
    }
    FrameReader reader(peer.fd);
    uint32_t echoed = 0, refused = 0;
    for (uint32_t i = 0; i < kRequests; ++i) {
      FrameHeader answer;
      std::vector<uint8_t> body;
      std::vector<int> fds;
      ASSERT_EQ(reader.next(answer, body, fds), FrameReader::kFrame) << i;
      ASSERT_EQ(answer.requestId, i);
      if (answer.code == 0) {
        EXPECT_EQ(refused, 0u) << "an answer after a refusal";
        EXPECT_EQ(body.size(), kBytes);
        ++echoed;
      } else {
        EXPECT_EQ(answer.code, 0xC000009Au);
        ++refused;
      }
    }
    EXPECT_GT(echoed, 0u);
    EXPECT_LE(echoed, 64u + 2) << "answers the host kept, beside what the socket holds";
    EXPECT_GT(refused, 0u);
  }
  HANDLE device = openDevice();
  char in[2] = {1, 2}, out[2] = {};
  DWORD n = 0;
  EXPECT_TRUE(DeviceIoControl(device, kEcho, in, 2, out, 2, &n, nullptr));
  CloseHandle(device);
}

TEST_F(Transport, KilledClientLeavesTheHostServingAndIsCleanedUp) {
  HANDLE observer = openDevice();
  Counters before = counters(observer);
  ChildProcess client;
  ASSERT_TRUE(client.start(KL_TEST_CLIENT_PATH, {"3"}));
  ASSERT_EQ(client.readLine(), "ready");
  EXPECT_EQ(counters(observer).queued, before.queued + 3);
  client.kill();
  client.wait();
  EXPECT_TRUE(eventually(observer, [&](const Counters& c) {
    return c.cleanups == before.cleanups + 1 && c.closes == before.closes + 1 && c.queued == before.queued;
  }));
  EXPECT_EQ(counters(observer).cancelled, before.cancelled + 3);
  char in[4] = {9, 8, 7, 6}, out[4] = {};
  DWORD n = 0;
  EXPECT_TRUE(DeviceIoControl(observer, kEcho, in, 4, out, 4, &n, nullptr));
  EXPECT_EQ(out[0], 9);
  CloseHandle(observer);
}

// Another process holds dispatches that wait, from more client threads
// than the whole pool has: it gets its share of the pool and no more, and
// this process's requests are served at once, overlapped ones as well as
// synchronous ones (a queued request says it is pending at once).
TEST_F(Transport, OneProcessAtItsShareOfThePoolLeavesTheOthersServed) {
  constexpr uint32_t kPoolThreads = 64;  // the default
  constexpr uint32_t kShare = kPoolThreads / 2;
  HANDLE sync = openDevice();
  HANDLE overlapped = openDevice("\\\\.\\KlTest0", FILE_FLAG_OVERLAPPED);
  ASSERT_NE(overlapped, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char in[4] = {1, 2, 3, 4}, out[4] = {}, queuedOut[8];
  std::future<bool> echo, queue;  // ended by the release below, whatever happens
  const uint32_t blockedBefore = counters(sync).blocked;
  ChildProcess holder;
  struct Release {
    std::function<void()> release;
    ~Release() { release(); }
  } release{[&] {
    DWORD n = 0;
    DeviceIoControl(sync, kOpenGate, nullptr, 0, nullptr, 0, &n, nullptr);
    EXPECT_TRUE(eventually(sync, [&](const Counters& c) { return c.blocked == blockedBefore; }));
    holder.kill();
    holder.wait();
    DeviceIoControl(sync, kCloseGate, nullptr, 0, nullptr, 0, &n, nullptr);
    CloseHandle(ov.hEvent);
    CloseHandle(overlapped);
    CloseHandle(sync);
  }};
  ASSERT_TRUE(holder.start(KL_TEST_CLIENT_PATH, {"block", "4", "16"}));
  ASSERT_EQ(holder.readLine(), "ready");
  ASSERT_TRUE(eventually(sync, [&](const Counters& c) { return c.blocked >= blockedBefore + kShare; }));

  DWORD n = 0;
  EXPECT_TRUE(DeviceIoControl(sync, kEcho, in, 4, out, 4, &n, nullptr));
  echo = std::async(std::launch::async, [&] {
    DWORD got = 0;
    OVERLAPPED local{};
    return DeviceIoControl(overlapped, kEcho, in, 4, out, 4, &got, &local) && got == 4;
  });
  ASSERT_EQ(echo.wait_for(kNoHang), std::future_status::ready) << "an overlapped request waits for the other process";
  EXPECT_TRUE(echo.get());
  queue = std::async(std::launch::async, [&] {
    return !DeviceIoControl(overlapped, kQueue, nullptr, 0, queuedOut, sizeof queuedOut, nullptr, &ov) &&
           GetLastError() == ERROR_IO_PENDING;
  });
  ASSERT_EQ(queue.wait_for(kNoHang), std::future_status::ready) << "a queued request waits for the other process";
  EXPECT_TRUE(queue.get());
  EXPECT_EQ(counters(sync).blocked, blockedBefore + kShare) << "the other process holds no more than its share";
  ASSERT_TRUE(DeviceIoControl(sync, kComplete, in, 4, nullptr, 0, &n, nullptr));
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 20000), WAIT_OBJECT_0);
}

TEST(TransportHostProcess, KilledHostFailsEveryOutstandingCallAtOnce) {
  ChildProcess host;
  ASSERT_TRUE(host.start(KL_TEST_HOST_PATH));
  ASSERT_EQ(host.readLine(), "ready");
  HANDLE syncDevice = openDevice();
  HANDLE overlappedDevice = openDevice("\\\\.\\KlTest0", FILE_FLAG_OVERLAPPED);
  ASSERT_NE(syncDevice, INVALID_HANDLE_VALUE);
  ASSERT_NE(overlappedDevice, INVALID_HANDLE_VALUE);

  // Two threads blocked inside dispatches, and two queued overlapped requests.
  std::vector<std::future<DWORD>> blocked;
  for (int i = 0; i < 2; ++i)
    blocked.push_back(std::async(std::launch::async, [&] {
      char out[8];
      DWORD n = 0;
      BOOL ok = DeviceIoControl(syncDevice, kBlock, nullptr, 0, out, sizeof out, &n, nullptr);
      return ok ? DWORD(0) : GetLastError();
    }));
  OVERLAPPED queued[2] = {};
  char outs[2][8];
  for (int i = 0; i < 2; ++i) {
    queued[i].hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(DeviceIoControl(overlappedDevice, kQueue, nullptr, 0, outs[i], 8, nullptr, &queued[i]));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  }
  // Both blocking calls wait in the driver, both queued requests are queued.
  ASSERT_TRUE(eventually(syncDevice, [](const Counters& c) { return c.blocked == 2 && c.queued == 2; }));
  host.kill();
  host.wait();

  for (auto& f : blocked) {
    ASSERT_EQ(f.wait_for(kNoHang), std::future_status::ready);
    EXPECT_EQ(f.get(), DWORD(ERROR_BROKEN_PIPE));
  }
  for (auto& ov : queued) {
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 20000), WAIT_OBJECT_0);
    DWORD n = 0;
    EXPECT_FALSE(GetOverlappedResult(overlappedDevice, &ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
    CloseHandle(ov.hEvent);
  }
  // Later calls fail at once as well; a new open finds no device.
  char out[4];
  DWORD n = 0;
  EXPECT_FALSE(DeviceIoControl(syncDevice, kEcho, out, 4, out, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
  OVERLAPPED ov{};
  EXPECT_FALSE(DeviceIoControl(overlappedDevice, kEcho, out, 4, out, 4, &n, &ov));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
  EXPECT_EQ(openDevice(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  CloseHandle(syncDevice);
  CloseHandle(overlappedDevice);
}

// A new host serves the device after the one that opened a synchronous
// handle was killed: a thread's first request on the old handle, which
// would join it over a new connection, finds that the handle's host has
// gone, as the opener's own thread does; a new open reaches the new host.
TEST(TransportHostProcess, AThreadJoiningAHandleOfAHostThatWasReplacedFindsItGone) {
  ChildProcess first;
  ASSERT_TRUE(first.start(KL_TEST_HOST_PATH));
  ASSERT_EQ(first.readLine(), "ready");
  HANDLE device = openDevice();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  first.kill();
  first.wait();
  ChildProcess second;
  ASSERT_TRUE(second.start(KL_TEST_HOST_PATH));
  ASSERT_EQ(second.readLine(), "ready");

  auto call = [device] {
    char out[4] = {};
    DWORD n = 0;
    return DeviceIoControl(device, kEcho, out, 4, out, 4, &n, nullptr) ? DWORD(0) : GetLastError();
  };
  EXPECT_EQ(std::async(std::launch::async, call).get(), DWORD(ERROR_BROKEN_PIPE));
  EXPECT_EQ(call(), DWORD(ERROR_BROKEN_PIPE));
  CloseHandle(device);
  HANDLE fresh = openDevice();
  ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::async(std::launch::async,
                       [fresh] {
                         char out[4] = {1, 2, 3, 4};
                         DWORD n = 0;
                         return DeviceIoControl(fresh, kEcho, out, 4, out, 4, &n, nullptr) ? DWORD(0) : GetLastError();
                       })
                .get(),
            DWORD(0));
  CloseHandle(fresh);
}

}  // namespace
