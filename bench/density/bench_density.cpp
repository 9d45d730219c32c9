// Channel density of the driver's data path: every channel of eight boards
// of eight channels plays or records mu-law files at once in real time. A
// pacing thread plays the DSPs' part (one half of 800 words per channel
// every 200 ms, as the firmware asks for play data and delivers record
// data) and calls the driver's data-path handlers as the deferred routine
// does; each board's scheduler thread refills and flushes the files.
//
// Prints the driver's CPU per channel-second (process CPU less the pacing
// thread's own work outside the handlers), the halves served late, and the
// underruns (play halves answered short, record halves that found the ring
// without room).
#include <sys/resource.h>
#include <time.h>

#include <hapi/hapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kldsp/kldsp_status.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_media_format.h"
#include "klcore/kl_misc.h"
#include "klcore/kl_queue.h"
#include "klcore/kl_records.h"
#include "klcore/kl_recplay.h"
#include "klcore/kl_schedul.h"
#include "klcore/kl_start_tables.h"

namespace {

constexpr unsigned kMaxBoards = 8;
constexpr unsigned kChannels = 8;
constexpr unsigned kHalfWords = 800;
constexpr double kHalfSeconds = 1600.0 / 8000.0;  // mu-law

struct Dsps {
  USHORT memory[2][hapi::kDspWords];
  std::atomic<USHORT> lastPlayWords[2][hapi::kLocalChannels];
};
Dsps g_dsps[kMaxBoards];

USHORT* Mem(PKL_CONFIG_INFO ctx, ULONG dsp) { return g_dsps[ctx->boardNumber].memory[dsp == 1 ? 0 : 1]; }

const KL_BOARD_ACCESS kAccess = {
    [](PKL_CONFIG_INFO ctx, ULONG dsp, ULONG i) -> USHORT { return Mem(ctx, dsp)[i]; },
    [](PKL_CONFIG_INFO ctx, ULONG dsp, ULONG i, USHORT v) { Mem(ctx, dsp)[i] = v; },
    [](PKL_CONFIG_INFO ctx, ULONG dsp, ULONG i, const USHORT* d, ULONG n) { std::memcpy(Mem(ctx, dsp) + i, d, n * 2); },
    [](PKL_CONFIG_INFO ctx, ULONG dsp, ULONG i, PUSHORT d, ULONG n) { std::memcpy(d, Mem(ctx, dsp) + i, n * 2); },
    [](PKL_CONFIG_INFO ctx, ULONG dsp, const USHORT w[5]) {
      if (w[0] == hapi::HAPI_PLAY_DATA && w[1] < hapi::kLocalChannels)
        g_dsps[ctx->boardNumber].lastPlayWords[dsp == 1 ? 0 : 1][w[1]] = w[4];
    },
    [](PKL_CONFIG_INFO, ULONG, USHORT w[5]) { std::memset(w, 0, 10); },
    [](PKL_CONFIG_INFO, ULONG) -> BOOLEAN { return FALSE; },
    [](PKL_CONFIG_INFO, ULONG) {},
    [](PKL_CONFIG_INFO, ULONG) {},
    [](PKL_CONFIG_INFO, ULONG) -> BOOLEAN { return FALSE; },
    [](PKL_CONFIG_INFO, ULONG) {},
    [](PKL_CONFIG_INFO, BOOLEAN) {},
};

double ThreadCpuMs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double ProcessCpuMs() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct Board {
  std::unique_ptr<KL_CONFIG_INFO> ctx{new KL_CONFIG_INFO{}};
};

struct Channel {
  PKL_CONFIG_INFO ctx;
  ULONG ch;
  ULONG dsp;
  USHORT local;
  bool play;
  double due;  // seconds from the start
  ULONG half = 0;
};

void Dispatch(Channel& c, USHORT code) {
  USHORT message[5] = {code, c.local, 0, USHORT(c.half), USHORT(kHalfWords)};
  KlHw_LockISR(c.ctx);
  KlHw_LockHardware(c.ctx);
  KlHw_SetDpcThread(c.ctx, KeGetCurrentThread());
  if (code == hapi::HAPI_MSG_PLAY_DATA) KlHw_PlayDataOut(c.ctx, c.ch, message, c.dsp);
  else KlHw_RecordDataIn(c.ctx, c.ch, message, c.dsp);
  KlHw_SetDpcThread(c.ctx, NULL);
  KlHw_UnlockHardware(c.ctx);
  KlHw_UnlockISR(c.ctx);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  unsigned boards = kMaxBoards;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    else if (std::strcmp(argv[i], "--boards") == 0) boards = unsigned(std::atoi(argv[i + 1]));
  }
  if (boards == 0 || boards > kMaxBoards) boards = kMaxBoards;
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = std::string(tmp ? tmp : "/tmp") + "/bench-density-" + std::to_string(getpid());
  std::string mk = "mkdir -p " + dir;
  if (std::system(mk.c_str()) != 0) return 1;

  // A play file longer than the run.
  const std::string playFile = dir + "/play.ul";
  {
    std::vector<char> data(size_t((seconds + 5) * 8000));
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(0x80 | (i % 97));
    std::ofstream(playFile, std::ios::binary).write(data.data(), std::streamsize(data.size()));
  }

  std::vector<Board> set(boards);
  std::vector<Channel> channels;
  for (unsigned b = 0; b < boards; ++b) {
    PKL_CONFIG_INFO ctx = set[b].ctx.get();
    ctx->boardType = '0';
    ctx->boardNumber = USHORT(b);
    ctx->version = 0x202;
    ctx->boardModeWord = 8;
    KlConfigBoardInfo(ctx);
    if (KlAllocateDriverMemory(ctx) != STATUS_SUCCESS) return 1;
    KlHw_InitMailbox(ctx, &kAccess);
    KlStart_FillWaveHeaders(ctx->waveHeaders);
    for (ULONG ch = 0; ch < KlChannelCount(ctx); ++ch) {
      KlQueue_InitEventQueue(ctx, ch);
      WaveQueue_InitEventQueue(ctx, ch);
    }
    for (ULONG ch = 0; ch < kChannels && ch < ctx->channels; ++ch) {
      Channel c{ctx, ch, ch < 4 ? 1u : 2u, USHORT(ch % 4), (ch % 2) == 0, 0.0};
      channels.push_back(c);
    }
  }

  // Starts: plays fill their rings from the file, records open new files.
  std::vector<std::thread> starters;
  for (unsigned b = 0; b < boards; ++b) {
    starters.emplace_back([&, b] {
      for (Channel& c : channels) {
        if (c.ctx != set[b].ctx.get()) continue;
        PKL_CHANNEL_EXT ext = KlChn(c.ctx, c.ch);
        ext->op.codingFormat = KL_FMT_MULAW;
        NTSTATUS status;
        if (c.play) {
          ext->status.state = CHST_PLAY_FILE;
          KlChanRec(c.ctx, c.ch)->fileHandle = KlOpenFile(Wide(playFile).c_str(), KL_FILE_READ, &status);
          KlRecPlay_Play(c.ctx, c.ch);
        } else {
          ext->status.state = CHST_REC_FILE;
          std::string path = dir + "/rec" + std::to_string(b) + "_" + std::to_string(c.ch) + ".ul";
          KlChanRec(c.ctx, c.ch)->fileHandle = KlOpenFile(Wide(path).c_str(), KL_FILE_WRITE, &status);
          KlRecPlay_Record(c.ctx, c.ch);
        }
      }
    });
  }
  for (auto& t : starters) t.join();
  for (unsigned b = 0; b < boards; ++b) KlCreateThread(set[b].ctx.get(), &set[b].ctx->schedThread, KlSchedulThread);

  // Stagger the channels over one half period.
  for (size_t i = 0; i < channels.size(); ++i) channels[i].due = kHalfSeconds * double(i) / double(channels.size());

  std::atomic<bool> running{true};
  unsigned long late = 0, underruns = 0, halves = 0;
  double handlerMs = 0, pacerMs = 0;
  const double cpuStart = ProcessCpuMs();
  const auto start = std::chrono::steady_clock::now();
  std::thread pacer([&] {
    const double pacerStart = ThreadCpuMs();
    std::vector<UCHAR> block(1600);
    for (size_t i = 0; i < block.size(); ++i) block[i] = UCHAR(0x80 | (i % 89));
    while (running) {
      double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (now >= seconds) break;
      for (Channel& c : channels) {
        if (c.due > now) continue;
        if (now - c.due > kHalfSeconds) ++late;  // the DSP would have run out of this half
        ++halves;
        double h0 = ThreadCpuMs();
        if (c.play) {
          auto& answered = g_dsps[c.ctx->boardNumber].lastPlayWords[c.dsp == 1 ? 0 : 1][c.local];
          answered = 0;
          Dispatch(c, hapi::HAPI_MSG_PLAY_DATA);
          if (answered.load() < kHalfWords) ++underruns;
        } else {
          std::memcpy(Mem(c.ctx, c.dsp) + hapi::channelArea(c.local, c.half), block.data(), block.size());
          KL_RING_PIECES f = KlQueue_DataBuf_GetFree(c.ctx, c.ch, TRUE);
          if (f.first + f.second < block.size()) ++underruns;
          Dispatch(c, hapi::HAPI_MSG_RECORD_DATA);
        }
        handlerMs += ThreadCpuMs() - h0;
        c.half ^= 1;
        c.due += kHalfSeconds;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pacerMs = ThreadCpuMs() - pacerStart;
  });
  pacer.join();
  running = false;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ProcessCpuMs() - cpuStart;
  for (unsigned b = 0; b < boards; ++b) KlCloseThread(&set[b].ctx->schedThread);

  // The records' last data, then the files are closed.
  unsigned long long recorded = 0;
  for (Channel& c : channels) {
    if (!c.play) {
      KlRecPlay_WriteBuf(c.ctx, c.ch, TRUE);
      recorded += KlChn(c.ctx, c.ch)->op.filePos;
    }
    KlCloseChannelFile(KlChanRec(c.ctx, c.ch));
  }
  for (unsigned b = 0; b < boards; ++b) KlFreeDriverMemory(set[b].ctx.get());
  std::string rm = "rm -rf " + dir;
  if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());

  const double driverMs = cpu - (pacerMs - handlerMs);
  const double channelSeconds = double(channels.size()) * elapsed;
  std::printf("boards: %u; run: %.1f s; halves served: %lu; bytes recorded to files: %llu\n", boards, elapsed,
              halves, recorded);
  std::printf("driver cpu: %.1f ms (data-path handlers %.1f ms, scheduler threads %.1f ms)\n", driverMs,
              handlerMs, driverMs - handlerMs);
  std::printf("channels: %zu; driver cpu per channel-second: %.3f ms; late halves: %lu; underruns: %lu\n",
              channels.size(), channelSeconds > 0 ? driverMs / channelSeconds : 0.0, late, underruns);
  return 0;
}
