// Record and play through a driver service on the simulated world, with the
// line audio of tests/support.
#pragma once

#include <unistd.h>

#include <spandsp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kl/clock.h"
#include "line_audio.h"
#include "service_world.h"

namespace zrpci_testing {

using namespace kl::test;
namespace sbt = kl::sim::board::testing;

// Builds raw request blocks for the driver service and issues them, either blocking through Run or
// on a thread of their own through Start. The static builders lay out a byte vector, which the
// call gets by pointer and size, so results written into it are there for the test afterwards.
// Status and Idle watch a channel while a started request still runs.
class MediaService : public ServiceWorld, protected LineTaps {
 protected:
  // A file of the test's own, named per process.
  std::string PathOf(const std::string& name) const {
    return ::testing::TempDir() + "media_service_" + std::to_string(getpid()) + "_" + name;
  }
  // Widens byte by byte, so only ASCII text comes out right.
  static std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

  // A queued request on a handle of its own, so that the test may go on
  // while it runs; Wait gives its status and returned length.
  struct Pending {
    std::vector<UCHAR> block;
    // Plain fields written by the thread: read them after Wait, whose join orders the accesses.
    // Status starts nonzero, so a call that has not returned does not look like success.
    DWORD status = 1, returned = 0;
    std::atomic<bool> done{false};
    std::thread thread;
    void Wait() {
      if (thread.joinable()) thread.join();
    }
    // Joins first, because the thread still uses block and the other members.
    ~Pending() { Wait(); }
  };
  std::unique_ptr<Pending> Start(DWORD code, std::vector<UCHAR> block) {
    auto p = std::make_unique<Pending>();
    p->block = std::move(block);
    // The thread keeps the heap address, which stays the same when the unique_ptr moves to the
    // caller.
    Pending* raw = p.get();
    p->thread = std::thread([this, raw, code] {
      HANDLE h = Open(0);
      raw->status = Call(code, raw->block.data(), DWORD(raw->block.size()), &raw->returned, h);
      CloseHandle(h);
      raw->done = true;
    });
    return p;
  }
  DWORD Run(DWORD code, std::vector<UCHAR>& block, DWORD* returned = nullptr) {
    return Call(code, block.data(), DWORD(block.size()), returned);
  }

  static std::vector<UCHAR> FileRequest(USHORT ch, const std::string& path, USHORT format,
                                        const KLDSP_TERM_BLOCK& term) {
    // Zeroed, so the copied name ends in a null as long as the path is shorter than fileName.
    KLDSP_FILE_REQUEST r{};
    r.channel = ch;
    auto w = Wide(path);
    std::copy(w.begin(), w.end(), r.fileName);
    r.term = term;
    r.vformat = format;
    std::vector<UCHAR> b(sizeof r);
    std::memcpy(b.data(), &r, sizeof r);
    return b;
  }
  // The block has space for the larger of data and room, while bufLen counts data alone: no data
  // and a room of 4000 - KLDSP_BUFFER_HEADER give a 4000-byte block with bufLen 0.
  static std::vector<UCHAR> BufferRequest(USHORT ch, USHORT format, const KLDSP_TERM_BLOCK& term,
                                          const std::vector<UCHAR>& data, size_t room = 0) {
    std::vector<UCHAR> b(KLDSP_BUFFER_HEADER + std::max(data.size(), room), 0);
    std::memcpy(b.data(), &ch, 2);
    std::memcpy(b.data() + 2, &term, sizeof term);
    std::memcpy(b.data() + offsetof(KLDSP_BUFFER_REQUEST, vformat), &format, 2);
    const uint32_t length = uint32_t(data.size());
    std::memcpy(b.data() + offsetof(KLDSP_BUFFER_REQUEST, bufLen), &length, 4);
    std::copy(data.begin(), data.end(), b.begin() + KLDSP_BUFFER_HEADER);
    return b;
  }

  KLDSP_STATUS_BLOCK Status(USHORT ch) {
    KLDSP_CHANSTAT_REQUEST r{};
    r.channel = ch;
    EXPECT_EQ(Call(IOCTL_KLDSP_L_CHANSTAT, r), 0u);
    return r.status;
  }
  static ULONG BytesDone(const KLDSP_STATUS_BLOCK& s) { return (ULONG(s.bytesDoneHigh) << 16) | s.bytesDoneLow; }

  // Waits until a channel has no request running (its state idle).
  bool Idle(USHORT ch, int seconds = 20) {
    // False when the time runs out first.
    return kl::testing::waitUntil([&] { return State(ch) == CHST_IDLE; }, std::chrono::seconds(seconds));
  }

  static KLDSP_TERM_BLOCK Term() {
    KLDSP_TERM_BLOCK t{};
    return t;
  }
  // Splits the limit into 16-bit halves: 70000 (0x11170) gives high 1 and low 0x1170.
  static void SetMaxBytes(KLDSP_TERM_BLOCK& t, ULONG n) {
    t.MaxBytesHigh = USHORT(n >> 16);
    t.MaxBytesLow = USHORT(n & 0xFFFF);
  }

  std::string Scratch() const { return PathOf("scratch_"); }
};

}  // namespace zrpci_testing
