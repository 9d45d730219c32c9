// A board context with no board behind it: the records and queues of a
// board of the given type character, as the board set-up leaves them.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "klcore/kl_queue.h"
#include "klcore/kl_records.h"

struct TestBoard {
  // Deletes the context unless it lives in memory of its own (a device
  // extension).
  struct Owner {
    bool owns = true;
    void operator()(KL_CONFIG_INFO* p) const {
      if (owns) delete p;
    }
  };
  std::unique_ptr<KL_CONFIG_INFO, Owner> ctx;

  explicit TestBoard(char type = '0', USHORT boardNumber = 0)
      : TestBoard(new KL_CONFIG_INFO{}, true, type, boardNumber) {}
  // A board context in zeroed memory the caller owns.
  TestBoard(PKL_CONFIG_INFO placed, char type) : TestBoard(placed, false, type, 0) {}

 private:
  TestBoard(PKL_CONFIG_INFO p, bool owns, char type, USHORT boardNumber) : ctx(p, Owner{owns}) {
    ctx->boardType = UCHAR(type);
    ctx->boardNumber = boardNumber;
    ctx->version = 0x202;
    ctx->boardModeWord = 8;
    KlConfigBoardInfo(ctx.get());
  }

 public:
  ~TestBoard() { KlFreeDriverMemory(ctx.get()); }

  NTSTATUS Allocate() { return KlAllocateDriverMemory(ctx.get()); }

  // Memory plus open queues, the state system start gives the channels.
  void Start() {
    ASSERT_EQ(Allocate(), STATUS_SUCCESS);
    for (ULONG ch = 0; ch < KlChannelCount(ctx.get()); ++ch) {
      KlQueue_InitEventQueue(ctx.get(), ch);
      WaveQueue_InitEventQueue(ctx.get(), ch);
      KlQueue_ResetDtmfQueue(ctx.get(), ch);
      KlChn(ctx.get(), ch)->status.eventMask = KLDSP_EVMASK_DEFAULT;
    }
  }
  PKL_CONFIG_INFO get() const { return ctx.get(); }
  PKL_CHANNEL_EXT ext(ULONG ch) const { return KlChn(ctx.get(), ch); }
};
