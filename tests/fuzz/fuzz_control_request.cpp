// Fuzz target: the drivers' control switch, fed whole requests (control
// code, input bytes, output capacity) through the I/O manager, on a board
// device of the PCI driver with no board behind it. Every request must end:
// the ones it queues are cancelled, and a watchdog cancels a dispatch that
// waits, as a client's end does.
//   input: u16 code selector, u16 output capacity, then the input bytes
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <kldsp/kldsp.h>
#include <nt/io_manager.h>

#include "board_device.h"

namespace {

constexpr uint32_t kMaxOutput = 4096;
constexpr auto kDispatchLimit = std::chrono::milliseconds(5);

struct Target {
  BoardDevice board;
  kl::nt::DeviceFile* file = nullptr;
  std::atomic<int64_t> dispatchSince{0};  // 0: no dispatch running
  std::thread watchdog;

  Target() {
    if (!NT_SUCCESS(board.Create())) std::abort();
    kl::nt::OpenResult opened = kl::nt::openDevice("Zrpci0", kl::nt::hostIdentity());
    if (!NT_SUCCESS(opened.status)) std::abort();
    file = opened.file;
    watchdog = std::thread([this] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int64_t since = dispatchSince.load();
        if (since != 0 && std::chrono::steady_clock::now().time_since_epoch().count() - since >
                              std::chrono::nanoseconds(kDispatchLimit).count())
          kl::nt::cancelFileIo(file);
      }
    });
    watchdog.detach();
  }
};

Target& target() {
  static auto* t = new Target;  // lives as long as the process
  return *t;
}

uint32_t ControlCode(uint16_t selector) {
  // Mostly the codes of the control interface, now and then any code.
  if (selector & 0x8000) return 0x80570000u | (uint32_t(selector & 0x7FFF) << 2);
  return 0x80572000u + 4u * (selector % 0x140u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Target& t = target();
  if (size < 4) return 0;
  uint16_t selector, capacity;
  std::memcpy(&selector, data, 2);
  std::memcpy(&capacity, data + 2, 2);
  kl::nt::DeviceControlRequest request;
  request.ioControlCode = ControlCode(selector);
  request.input.assign(data + 4, data + size);
  request.outputLength = capacity % (kMaxOutput + 1);
  request.client = kl::nt::hostIdentity();

  struct Done {
    std::mutex lock;
    bool done = false;
    uint32_t information = 0;
    size_t output = 0;
  };
  auto done = std::make_shared<Done>();
  const uint32_t outputLength = request.outputLength;
  t.dispatchSince = std::chrono::steady_clock::now().time_since_epoch().count();
  const NTSTATUS status = kl::nt::deviceControl(t.file, std::move(request), [done](kl::nt::IoResult&& r) {
    std::lock_guard guard(done->lock);
    done->done = true;
    done->information = uint32_t(r.information);
    done->output = r.output.size();
  });
  t.dispatchSince = 0;
  if (status == STATUS_PENDING) kl::nt::cancelFileIo(t.file);  // queued: no worker runs it here
  for (;;) {
    {
      std::lock_guard guard(done->lock);
      if (done->done) {
        // The answer never carries more than the caller can take.
        if (done->output > outputLength) std::abort();
        break;
      }
    }
    std::this_thread::yield();
  }
  return 0;
}
