// A board context with no board behind it: the records and queues of a
// board of the given type character, as the board set-up leaves them.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "klcore/kl_queue.h"
#include "klcore/kl_records.h"

struct TestBoard {
  std::unique_ptr<KL_CONFIG_INFO> ctx{new KL_CONFIG_INFO{}};

  explicit TestBoard(char type = '0', USHORT boardNumber = 0) {
    ctx->boardType = USHORT(type);
    ctx->boardNumber = boardNumber;
    ctx->version = 0x202;
    ctx->boardModeWord = 8;
    KlConfigBoardInfo(ctx.get());
  }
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
