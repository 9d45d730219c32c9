#include "density_client.h"

#include <kldsp/kldsp.h>
#include <win32/windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace density {
namespace {

constexpr USHORT kMulaw = 256;

struct Operation {
  unsigned board = 0, channel = 0;
  bool play = false;
  KLDSP_FILE_REQUEST request{};
  OVERLAPPED overlapped{};
  bool pending = false;
};

void putName(KLDSP_FILE_REQUEST& r, const std::string& path) {
  for (size_t i = 0; i < path.size() && i + 1 < KLDSP_FILENAME_CHARS; ++i) r.fileName[i] = char16_t(path[i]);
}

// One request on an overlapped handle, waited for.
bool call(HANDLE device, DWORD code, void* block, DWORD length) {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD n = 0;
  BOOL ok = DeviceIoControl(device, code, block, length, block, length, &n, &ov);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(device, &ov, &n, TRUE);
  CloseHandle(ov.hEvent);
  return ok;
}

// Whether the channel's events since its start hold the time limit's.
bool endedByTimeLimit(HANDLE device, unsigned channel) {
  bool seen = false;
  for (;;) {
    KLDSP_EVENT_REQUEST r{};
    r.channel = USHORT(channel);
    r.action = KLDSP_EVENT_TAKE;
    if (!call(device, IOCTL_KLDSP_L_EVENT, &r, sizeof r)) return seen;
    seen = seen || r.event.code == EVT_MAXTIME;
  }
}

}  // namespace

std::string recordFileOf(const ClientPlan& plan, unsigned board, unsigned channel) {
  return plan.dir + "/record-" + std::to_string(board) + "-" + std::to_string(channel) + ".ul";
}

int runClient(const ClientPlan& plan) {
  std::vector<HANDLE> devices;
  for (unsigned b = 0; b < plan.boards; ++b) {
    const std::string name = "\\\\.\\ZRPCI" + std::to_string(b);
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      std::printf("error: %s does not open (error %lu)\n", name.c_str(), (unsigned long)GetLastError());
      return 1;
    }
    devices.push_back(h);
  }

  std::vector<std::unique_ptr<Operation>> ops;
  unsigned failed = 0;
  for (unsigned b = 0; b < plan.boards; ++b) {
    for (unsigned ch = 0; ch < plan.channelsPerBoard; ++ch) {
      auto op = std::make_unique<Operation>();
      op->board = b;
      op->channel = ch;
      op->play = playsOn(ch);
      KLDSP_FILE_REQUEST& r = op->request;
      r.channel = USHORT(ch);
      putName(r, op->play ? plan.playFile : recordFileOf(plan, b, ch));
      r.term.MaxTime = USHORT(plan.seconds);
      r.vformat = kMulaw;
      op->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      DWORD n = 0;
      const DWORD code = op->play ? IOCTL_KLDSP_L_PLAY_DISK : IOCTL_KLDSP_L_REC_DISK;
      BOOL ok = DeviceIoControl(devices[b], code, &r, sizeof r, &r, sizeof r, &n, &op->overlapped);
      if (!ok && GetLastError() == ERROR_IO_PENDING) {
        op->pending = true;
      } else {
        std::printf("error: board %u channel %u: the %s did not start (error %lu)\n", b, ch,
                    op->play ? "play" : "record", ok ? 0ul : (unsigned long)GetLastError());
        ++failed;
      }
      ops.push_back(std::move(op));
    }
  }
  std::printf("started\n");
  std::fflush(stdout);

  unsigned completed = 0;
  for (auto& op : ops) {
    if (!op->pending) continue;
    DWORD n = 0;
    if (!GetOverlappedResult(devices[op->board], &op->overlapped, &n, TRUE)) {
      std::printf("error: board %u channel %u: the %s failed (error %lu)\n", op->board, op->channel,
                  op->play ? "play" : "record", (unsigned long)GetLastError());
      ++failed;
    } else if (!endedByTimeLimit(devices[op->board], op->channel)) {
      std::printf("error: board %u channel %u: the %s ended before its time limit\n", op->board, op->channel,
                  op->play ? "play" : "record");
      ++failed;
    } else {
      ++completed;
    }
    CloseHandle(op->overlapped.hEvent);
  }
  for (HANDLE h : devices) CloseHandle(h);
  std::printf("ended by their time limit: %u of %zu\n", completed, ops.size());
  std::fflush(stdout);
  return failed == 0 ? 0 : 1;
}

}  // namespace density
