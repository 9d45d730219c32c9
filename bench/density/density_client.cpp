#include "density_client.h"

#include <hapi/hapi.h>
#include <kldsp/kldsp.h>
#include <win32/windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace density {
namespace {

constexpr uint16_t kFormats[] = {hapi::FORMAT_MULAW, hapi::FORMAT_ALAW, hapi::FORMAT_LINEAR16, hapi::FORMAT_GSM,
                                 hapi::FORMAT_ADPCM_8K};

// One overlapped request of a channel, its block kept until it completes.
struct Request {
  HANDLE device = INVALID_HANDLE_VALUE;
  unsigned channel = 0;  // in the world
  const char* what = "";
  std::vector<uint8_t> block;
  OVERLAPPED overlapped{};
  bool pending = false;

  template <typename Block>
  Request(HANDLE d, unsigned c, const char* w, const Block& b) : device(d), channel(c), what(w) {
    block.resize(sizeof b);
    std::memcpy(block.data(), &b, sizeof b);
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~Request() { CloseHandle(overlapped.hEvent); }

  // Sends it; false (with a line unless quiet) when it failed at once.
  bool send(DWORD code, bool quiet = false) {
    DWORD n = 0;
    const DWORD size = DWORD(block.size());
    const BOOL ok = DeviceIoControl(device, code, block.data(), size, block.data(), size, &n, &overlapped);
    if (ok) return true;
    if (GetLastError() == ERROR_IO_PENDING) {
      pending = true;
      return true;
    }
    if (!quiet)
      std::printf("error: channel %u: the %s was refused (error %lu)\n", channel, what, (unsigned long)GetLastError());
    return false;
  }
  // Waits for its completion; false (with a line) when it failed.
  bool finish() {
    DWORD n = 0;
    if (!pending || GetOverlappedResult(device, &overlapped, &n, TRUE)) return true;
    std::printf("error: channel %u: the %s failed (error %lu)\n", channel, what, (unsigned long)GetLastError());
    return false;
  }
};

// The device of a channel of the world, and its channel number there.
HANDLE deviceOf(const std::vector<HANDLE>& devices, const ClientPlan& plan, unsigned c) {
  return devices[plan.isa ? 0 : c / plan.channelsPerBoard];
}
USHORT channelOf(const ClientPlan& plan, unsigned c) { return USHORT(plan.isa ? c : c % plan.channelsPerBoard); }

// Sends one request per channel at once and waits for them all; the number that failed.
template <typename Make>
unsigned together(const std::vector<HANDLE>& devices, const ClientPlan& plan, bool (*wanted)(unsigned, unsigned),
                  DWORD code, const char* what, Make make) {
  std::vector<std::unique_ptr<Request>> requests;
  unsigned failed = 0;
  for (unsigned c = 0; c < plan.channels; ++c) {
    if (!wanted(c, plan.channelsPerBoard)) continue;
    auto r = std::make_unique<Request>(deviceOf(devices, plan, c), c, what, make(channelOf(plan, c), c));
    failed += !r->send(code);
    requests.push_back(std::move(r));
  }
  for (auto& r : requests) failed += !r->finish();
  return failed;
}

// Whether the channel's events since its start hold the time limit's; the
// codes of the others go to `others`.
bool endedByTimeLimit(HANDLE device, USHORT local, std::string& others) {
  bool seen = false;
  for (;;) {
    KLDSP_EVENT_REQUEST r{};
    r.channel = local;
    r.action = KLDSP_EVENT_TAKE;
    Request take(device, local, "event", r);
    if (!take.send(IOCTL_KLDSP_L_EVENT, true) || !take.finish()) return seen;  // the queue is empty
    std::memcpy(&r, take.block.data(), sizeof r);
    seen = seen || r.event.code == EVT_MAXTIME;
    if (r.event.code != EVT_MAXTIME) others += " " + std::to_string(r.event.code) + "/" + std::to_string(r.event.value);
  }
}

// Waits until the channel reports its dial done (EVT_DIALED); false after `ms`.
bool dialled(HANDLE device, USHORT local, DWORD ms) {
  const DWORD end = GetTickCount() + ms;
  for (;;) {
    KLDSP_EVENT_REQUEST r{};
    r.channel = local;
    r.action = KLDSP_EVENT_TAKE;
    Request take(device, local, "event", r);
    if (take.send(IOCTL_KLDSP_L_EVENT, true) && take.finish()) {
      std::memcpy(&r, take.block.data(), sizeof r);
      if (r.event.code == EVT_DIALED) return true;
      continue;
    }
    if (int(GetTickCount() - end) >= 0) return false;
    Sleep(20);
  }
}

void putName(KLDSP_FILE_REQUEST& r, const std::string& path) {
  for (size_t i = 0; i < path.size() && i + 1 < KLDSP_FILENAME_CHARS; ++i) r.fileName[i] = char16_t(path[i]);
}

}  // namespace

uint16_t formatOf(unsigned channel) { return kFormats[channel % (sizeof kFormats / sizeof kFormats[0])]; }

std::string partyNumberOf(unsigned channel) { return std::to_string(5590000 + channel); }

std::string playFileOf(const ClientPlan& plan, uint16_t format) {
  return plan.dir + "/play-" + std::to_string(format) + ".raw";
}

std::string recordFileOf(const ClientPlan& plan, unsigned channel) {
  return plan.dir + "/record-" + std::to_string(channel) + ".raw";
}

int runClient(const ClientPlan& plan) {
  std::vector<HANDLE> devices;
  const unsigned boards = plan.isa ? 1 : (plan.channels + plan.channelsPerBoard - 1) / plan.channelsPerBoard;
  for (unsigned b = 0; b < boards; ++b) {
    const std::string name = plan.isa ? std::string("\\\\.\\KLDSP") : "\\\\.\\ZRPCI" + std::to_string(b);
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      std::printf("error: %s does not open (error %lu)\n", name.c_str(), (unsigned long)GetLastError());
      return 1;
    }
    devices.push_back(h);
  }

  // The calls: every calling line off hook, then its party's number dialled.
  auto calling = [](unsigned c, unsigned perBoard) { return callsOn(c, perBoard); };
  unsigned failed = together(devices, plan, calling, IOCTL_KLDSP_L_HOOK, "off-hook", [](USHORT local, unsigned) {
    KLDSP_HOOK_REQUEST r{};
    r.channel = local;
    r.hookState = 0;
    return r;
  });
  failed += together(devices, plan, calling, IOCTL_KLDSP_L_DIAL_NORM, "dial", [](USHORT local, unsigned c) {
    KLDSP_DIAL_REQUEST r{};
    r.channel = local;
    // A pause first: the exchange gives its dial tone a moment after the line goes off hook.
    std::snprintf(r.dialString, sizeof r.dialString, ",%s", partyNumberOf(c).c_str());
    return r;
  });

  for (unsigned c = 0; c < plan.channels; ++c) {
    if (callsOn(c, plan.channelsPerBoard) && !dialled(deviceOf(devices, plan, c), channelOf(plan, c), 20000)) {
      std::printf("error: channel %u: the dial did not end\n", c);
      ++failed;
    }
  }

  // The media operations, all under way at once.
  std::vector<std::unique_ptr<Request>> ops;
  for (unsigned c = 0; c < plan.channels; ++c) {
    KLDSP_FILE_REQUEST r{};
    r.channel = channelOf(plan, c);
    putName(r, playsOn(c) ? playFileOf(plan, formatOf(c)) : recordFileOf(plan, c));
    r.term.MaxTime = USHORT(plan.seconds);
    r.vformat = formatOf(c);
    auto op = std::make_unique<Request>(deviceOf(devices, plan, c), c, playsOn(c) ? "play" : "record", r);
    failed += !op->send(playsOn(c) ? IOCTL_KLDSP_L_PLAY_DISK : IOCTL_KLDSP_L_REC_DISK);
    ops.push_back(std::move(op));
  }
  std::printf("started\n");
  std::fflush(stdout);

  unsigned completed = 0;
  for (auto& op : ops) {
    if (!op->pending) continue;
    if (!op->finish()) {
      ++failed;
    } else if (std::string events; !endedByTimeLimit(op->device, channelOf(plan, op->channel), events)) {
      std::printf("error: channel %u: the %s ended before its time limit (events%s)\n", op->channel, op->what,
                  events.c_str());
      ++failed;
    } else {
      ++completed;
    }
  }
  for (HANDLE h : devices) CloseHandle(h);
  std::printf("ended by their time limit: %u of %zu\n", completed, ops.size());
  std::fflush(stdout);
  return failed == 0 ? 0 : 1;
}

}  // namespace density
