// A started test board whose DSPs are two word arrays: commands are logged,
// the data areas and status words can be read and written by the test.
#pragma once

#include <gtest/gtest.h>

#include <hapi/hapi.h>

#include <array>
#include <cstring>
#include <vector>

#include "board_fixture.h"
#include "klcore/kl_datapath.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_queue.h"
#include "klcore/kl_start_tables.h"

// The access table below holds plain functions without captures, which cannot carry a pointer to a
// particular fake. They find it through current(), so one fake can be in use at a time and it must
// be set before the first access.
struct FakeDsps {
  std::array<std::array<USHORT, hapi::kDspWords>, 2> memory{};
  struct Sent {
    ULONG dsp;
    std::array<USHORT, 5> words;
    // Copy of the command data area made when the command is sent, since a later command may
    // overwrite the area.
    std::vector<USHORT> table;
  };
  std::vector<Sent> commands;

  static FakeDsps*& current() {
    static FakeDsps* fake = nullptr;
    return fake;
  }
  // DSP 1 is the first array; any other number selects the second.
  static auto& mem(ULONG dsp) { return current()->memory[dsp == 1 ? 0 : 1]; }

  static const KL_BOARD_ACCESS* access() {
    // Static, so the pointer handed to the driver stays valid after the call. The entries are
    // matched by position and must keep the order of the structure's fields.
    static const KL_BOARD_ACCESS a = {
        [](PKL_CONFIG_INFO, ULONG dsp, ULONG i) -> USHORT { return mem(dsp)[i]; },
        [](PKL_CONFIG_INFO, ULONG dsp, ULONG i, USHORT v) { mem(dsp)[i] = v; },
        [](PKL_CONFIG_INFO, ULONG dsp, ULONG i, const USHORT* d, ULONG n) {
          // Counts are in 16-bit words, hence the factor 2.
          std::memcpy(&mem(dsp)[i], d, size_t(n) * 2);
        },
        [](PKL_CONFIG_INFO, ULONG dsp, ULONG i, PUSHORT d, ULONG n) { std::memcpy(d, &mem(dsp)[i], size_t(n) * 2); },
        [](PKL_CONFIG_INFO, ULONG dsp, const USHORT w[5]) {
          Sent s{dsp, {w[0], w[1], w[2], w[3], w[4]}, {}};
          // Only a command whose fifth word points at the command data area has a table; its
          // fourth word is the length, checked against the area's size before the copy. Other
          // commands are logged with an empty table.
          if (w[4] == hapi::kCommandData && w[3] <= hapi::kCommandDataWords)
            s.table.assign(&mem(dsp)[hapi::kCommandData], &mem(dsp)[hapi::kCommandData] + w[3]);
          current()->commands.push_back(s);
        },
        [](PKL_CONFIG_INFO, ULONG, USHORT w[5]) { std::memset(w, 0, 10); },
        [](PKL_CONFIG_INFO, ULONG) -> BOOLEAN { return FALSE; },
        [](PKL_CONFIG_INFO, ULONG) {},
        [](PKL_CONFIG_INFO, ULONG) {},
        [](PKL_CONFIG_INFO, ULONG) -> BOOLEAN { return FALSE; },
        [](PKL_CONFIG_INFO, ULONG) {},
        [](PKL_CONFIG_INFO, BOOLEAN) {},
    };
    return &a;
  }
};

class MediaBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the mailbox gets the access table, because each memory access goes through this
    // pointer.
    FakeDsps::current() = &dsps;
    board.Start();
    KlHw_InitMailbox(ctx(), FakeDsps::access());
    KlStart_FillWaveHeaders(ctx()->waveHeaders);  // as system start does
    std::memcpy(ctx()->toneGenDefault, kKlToneGeneratorDefault, sizeof(ctx()->toneGenDefault));
  }
  // The fake dies with the fixture, so the pointer must not outlive the test.
  void TearDown() override { FakeDsps::current() = nullptr; }

  PKL_CONFIG_INFO ctx() { return board.get(); }
  PKL_CHANNEL_EXT ext(ULONG ch = 0) { return board.ext(ch); }

  // Puts bytes into the half of DSP-local channel local (DSP 1).
  void FillHalf(USHORT local, ULONG half, const std::vector<UCHAR>& bytes) {
    // channelArea gives a word index while the length is in bytes: 480 bytes fill 240 words.
    std::memcpy(&dsps.memory[0][hapi::channelArea(local, half)], bytes.data(), bytes.size());
  }
  std::vector<UCHAR> Half(USHORT local, ULONG half, ULONG bytes) {
    std::vector<UCHAR> out(bytes);
    std::memcpy(out.data(), &dsps.memory[0][hapi::channelArea(local, half)], bytes);
    return out;
  }
  USHORT StatusWord(USHORT local) { return dsps.memory[0][hapi::channelStatusWord(local)]; }

  // A data message of the DSP, dispatched as the deferred routine does.
  void Record(ULONG ch, ULONG half, USHORT words) { Deliver(ch, hapi::HAPI_MSG_RECORD_DATA, half, words); }
  void PlayWanted(ULONG ch, ULONG half, USHORT words) { Deliver(ch, hapi::HAPI_MSG_PLAY_DATA, half, words); }
  // Builds the five-word message with the half in the fourth word and the length in the fifth, and
  // keeps the dispatch hold for the whole call. A code other than record data goes to the play
  // side.
  void Deliver(ULONG ch, USHORT code, ULONG half, USHORT words) {
    USHORT message[5] = {code, USHORT(ch), 0, USHORT(half), words};
    KlDispatchHold hold(ctx());
    if (code == hapi::HAPI_MSG_RECORD_DATA)
      KlHw_RecordDataIn(ctx(), ch, message, 1);
    else
      KlHw_PlayDataOut(ctx(), ch, message, 1);
  }

  ULONG Stored(ULONG ch = 0) {
    KL_RING_PIECES p = KlQueue_DataBuf_GetData(ctx(), ch);
    return p.first + p.second;
  }
  // Fills the piece up to the ring's end first and puts the rest at its start. With the write
  // index at 8000 and the read index at 4000 in a ring of 8192, 300 bytes split into 192 and 108.
  // The write index moves only after the bytes are in place.
  void PutRing(ULONG ch, const std::vector<UCHAR>& bytes) {
    KL_RING_PIECES p = KlQueue_DataBuf_GetFree(ctx(), ch);
    ASSERT_GE(p.first + p.second, bytes.size());
    ULONG a = std::min<ULONG>(p.first, ULONG(bytes.size()));
    std::memcpy(ext(ch)->ringBase + p.position, bytes.data(), a);
    std::memcpy(ext(ch)->ringBase, bytes.data() + a, bytes.size() - a);
    KlQueue_DataBuf_Update(ctx(), ch, KL_RING_WRITE, ULONG(bytes.size()));
  }
  // The result has the requested length even if the ring holds less: with 100 bytes held and 160
  // asked for, the last 60 stay 0 and the read index moves by 100.
  std::vector<UCHAR> TakeRing(ULONG ch, ULONG bytes) {
    std::vector<UCHAR> out(bytes);
    KL_RING_PIECES p = KlQueue_DataBuf_GetData(ctx(), ch);
    ULONG a = std::min(p.first, bytes);
    std::memcpy(out.data(), ext(ch)->ringBase + p.position, a);
    std::memcpy(out.data() + a, ext(ch)->ringBase, std::min(bytes - a, p.second));
    KlQueue_DataBuf_Update(ctx(), ch, 0, std::min(bytes, p.first + p.second));
    return out;
  }
  // Empties the queue, so a second call returns only events put in since.
  std::vector<KLDSP_QUEUE_EVENT> Events(ULONG ch = 0) {
    std::vector<KLDSP_QUEUE_EVENT> out;
    KLDSP_QUEUE_EVENT e;
    while (KlQueue_DeqEvent(ctx(), ch, &e)) out.push_back(e);
    return out;
  }
  std::vector<FakeDsps::Sent> Sent(USHORT code) {
    std::vector<FakeDsps::Sent> out;
    for (auto& c : dsps.commands)
      if (c.words[0] == code) out.push_back(c);
    return out;
  }

  FakeDsps dsps;
  TestBoard board;
};

// Without the i >> 8 term the bytes would repeat every 256. With seed 1, byte 0 is 7 and byte 256
// is 8, so data shifted by a whole 256 bytes is noticed.
inline std::vector<UCHAR> Pattern(size_t n, unsigned seed = 1) {
  std::vector<UCHAR> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = UCHAR((i * 31 + size_t(seed) * 7 + (i >> 8)) & 0xFF);
  return v;
}
