/*
 * Wraps a single board device, shared by all the calls, in plain functions. Start creates the
 * device before the transport that serves it, and Stop takes them down in reverse.
 */
#include "served_board.h"

#include <nt/ke_host.h>
#include <nt/transport_host.h>

#include "board_device.h"

namespace served_board {
namespace {
BoardDevice board;
}

bool Start() { return NT_SUCCESS(board.Create()) && kl::nt::startTransport(); }

void Stop() {
  kl::nt::stopTransport();
  board.Delete();
}

void PutDigit(uint16_t channel, char digit) { KlQueue_EnqDtmf(board.ctx(), channel, UCHAR(digit)); }

void PutEvent(uint16_t channel, uint16_t code, uint16_t value) {
  KlQueue_PutEvent(board.ctx(), channel, code, value, 0);
}

bool RequestsQueued(uint16_t channel) {
  KIRQL irql;
  // IoCancelIrp takes this lock too, so no cancellation begins during the look.
  IoAcquireCancelSpinLock(&irql);
  bool queued = !IsListEmpty(&board.ctx()->chanExt[channel].irpList);
  IoReleaseCancelSpinLock(irql);
  return queued;
}

uint32_t GlobalEventWaiters() { return kl::nt::waitersOf(&board.ctx()->globalEvent); }

}  // namespace served_board
