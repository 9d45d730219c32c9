// The ZRPCI service started on a simulated world, driven through its device
// "\\.\ZRPCI0" as the board API library drives it: request blocks through
// DeviceIoControl and the channels' events read through the control
// interface. A test names the world's far ends and exchange in WorldText.
#pragma once

#include <gtest/gtest.h>

#include <kldsp/kldsp.h>
#include <win32/windows.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <kl/root.h>
#include <tool_runner.h>

#include "install_script.h"
#include "sim/world/world_file.h"

namespace zrpci_testing {

class ServiceWorld : public ::testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;

  // Sections added to the default world (one board, six trunks, two phones).
  virtual std::string WorldText() const { return ""; }

  void SetUp() override {
    std::ofstream(kl::root::worldFile()) << kl::sim::world::defaultWorldText() << WorldText();
    ASSERT_EQ(RunInstall(), 0);
    auto started = kl::test::runTool("klsc", {"start", "ZRPCI"});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    h_ = Open(0);
    ASSERT_NE(h_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void TearDown() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    kl::test::runTool("klsc", {"stop", "ZRPCI"});
  }

  static HANDLE Open(DWORD flags) {
    return CreateFileA("\\\\.\\ZRPCI0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
  }

  // One request, one buffer for input and output; the status as the error.
  DWORD Call(DWORD code, void* block, DWORD length, DWORD* returned = nullptr, HANDLE h = nullptr) {
    DWORD n = 0;
    BOOL ok = DeviceIoControl(h ? h : h_, code, block, length, block, length, &n, nullptr);
    if (returned) *returned = n;
    return ok ? 0 : GetLastError();
  }
  template <typename Block>
  DWORD Call(DWORD code, Block& block) {
    return Call(code, &block, sizeof block);
  }

  std::vector<KLDSP_QUEUE_EVENT> Events(USHORT channel) {
    std::vector<KLDSP_QUEUE_EVENT> out;
    for (;;) {
      KLDSP_EVENT_REQUEST r{};
      r.channel = channel;
      r.action = KLDSP_EVENT_TAKE;
      if (Call(IOCTL_KLDSP_L_EVENT, r) != 0) return out;
      out.push_back(r.event);
    }
  }

  // Collects the channel's events until one with code arrives (or the time
  // is up); the events so far are kept in seen_.
  bool WaitFor(USHORT channel, USHORT code, int seconds = 20) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      for (const auto& e : Events(channel)) {
        seen_.push_back(e);
        if (e.code == code) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  const KLDSP_QUEUE_EVENT* Seen(USHORT code) const {
    for (const auto& e : seen_)
      if (e.code == code) return &e;
    return nullptr;
  }
  std::string SeenCodes() const {
    std::string s;
    for (const auto& e : seen_) s += std::to_string(e.code) + "/" + std::to_string(e.value) + " ";
    return s;
  }

  DWORD Hook(USHORT channel, USHORT state) {
    KLDSP_HOOK_REQUEST r{};
    r.channel = channel;
    r.hookState = state;
    return Call(IOCTL_KLDSP_L_HOOK, r);
  }

  DWORD Set(USHORT channel, USHORT action, std::vector<UCHAR> b) {
    std::memcpy(b.data(), &channel, 2);
    std::memcpy(b.data() + 2, &action, 2);
    return Call(IOCTL_KLDSP_L_SET, b.data(), DWORD(b.size()));
  }
  DWORD SetWord(USHORT channel, USHORT action, size_t length, size_t at, USHORT value) {
    std::vector<UCHAR> b(length, 0);
    std::memcpy(b.data() + at, &value, 2);
    return Set(channel, action, b);
  }

  DWORD Dial(USHORT channel, const std::string& digits, DWORD code = IOCTL_KLDSP_L_DIAL_NORM) {
    KLDSP_DIAL_REQUEST r{};
    r.channel = channel;
    std::memcpy(r.dialString, digits.data(), digits.size());
    return Call(code, r);
  }

  HANDLE h_ = INVALID_HANDLE_VALUE;
  std::vector<KLDSP_QUEUE_EVENT> seen_;
};

}  // namespace zrpci_testing
