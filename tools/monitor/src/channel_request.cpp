/*
 * Follows one overlapped request by polling the status word of its OVERLAPPED. Begin hands out a
 * zeroed record, Started drops it if the request was refused, and Running, Transferred and Stop
 * read the record until its status is no longer pending.
 */
#include "channel_request.h"

#include "kldspdll/kldspdll.h"
#include "request_result.h"
#include "win32/winbase.h"

namespace {

constexpr ULONG_PTR kStatusPending = 0x103;
constexpr DWORD kStopWaitMs = 5000;
constexpr DWORD kStopPollMs = 10;

ULONG_PTR StatusOf(const OVERLAPPED& overlapped) { return __atomic_load_n(&overlapped.Internal, __ATOMIC_ACQUIRE); }

}  // namespace

ChannelRequest::~ChannelRequest() {
  if (!Stop()) (void)overlapped_.release();  // the driver may still write into it
}

OVERLAPPED* ChannelRequest::Begin(int channel) {
  channel_ = channel;
  overlapped_ = std::make_unique<OVERLAPPED>();
  return overlapped_.get();
}

void ChannelRequest::Started(uint32_t result) {
  if (!Accepted(result)) overlapped_.reset();
}

bool ChannelRequest::Running() const { return overlapped_ && StatusOf(*overlapped_) == kStatusPending; }

uint32_t ChannelRequest::Transferred() const {
  // The status is loaded first, with acquire order, so the relaxed read of the byte count below
  // cannot move ahead of it.
  if (!overlapped_ || StatusOf(*overlapped_) == kStatusPending) return 0;
  return uint32_t(__atomic_load_n(&overlapped_->InternalHigh, __ATOMIC_RELAXED));
}

bool ChannelRequest::Stop() {
  if (!Running()) return true;
  KLStopChannel(channel_);
  // Blocks the calling thread for at most 500 sleeps: 5000 ms in steps of 10.
  for (DWORD waited = 0; Running() && waited < kStopWaitMs; waited += kStopPollMs) Sleep(kStopPollMs);
  return !Running();
}
