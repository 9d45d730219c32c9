// A driver's device driven as the board API library drives it: request
// blocks through DeviceIoControl on a handle, and the channels' events read
// through the control interface, kept as they are taken.
#pragma once

#include <gtest/gtest.h>

#include <kldsp/kldsp.h>
#include <win32/windows.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <kl/test_wait.h>

namespace zrpci_testing {

class ChannelDevice {
 public:
  ChannelDevice() = default;
  ~ChannelDevice() { Close(); }
  ChannelDevice(const ChannelDevice&) = delete;
  ChannelDevice& operator=(const ChannelDevice&) = delete;

  // Opens "\\.\NAME" as the library's synchronous handle; false when it does not open.
  bool OpenDevice(const std::string& name) {
    Close();
    h_ = CreateFileA(("\\\\.\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
    return h_ != INVALID_HANDLE_VALUE;
  }
  void Close() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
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

  // Collects the channel's events until one with code (and value, unless
  // it is kAnyValue) arrives, or the time is up; every event taken is kept
  // in seen_.
  static constexpr int kAnyValue = -1;
  bool WaitFor(USHORT channel, USHORT code, int seconds = 20, int value = kAnyValue) {
    return kl::testing::waitUntil(
        [&] {
          bool found = false;
          for (const auto& e : Events(channel)) {
            seen_.push_back(e);
            found |= e.code == code && (value == kAnyValue || e.value == value);
          }
          return found;
        },
        std::chrono::seconds(seconds));
  }
  // The channel's state byte (CHST_).
  UCHAR State(USHORT channel) {
    KLDSP_CHANSTAT_REQUEST r{};
    r.channel = channel;
    if (Call(IOCTL_KLDSP_L_CHANSTAT, r) != 0) return 0xFF;
    return r.status.state;
  }
  // Until the channel's operation has started (a request sent from another
  // thread has reached it).
  bool WaitUntilBusy(USHORT channel) {
    return kl::testing::waitUntil([&] { return State(channel) != CHST_IDLE; });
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
