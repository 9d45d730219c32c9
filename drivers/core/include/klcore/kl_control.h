// The control switch's table: one entry per control code (its minimum block
// length, its channel check, its handler, what the worker runs for it when it
// is queued, whether it starts work that outlives it). A board family's form may give
// entries of its own, looked at first: they override the engine's entry of
// their code (a null handler keeps the engine's with the entry's length and
// check) or add codes the engine does not have.
#pragma once

#include <cstring>

#include "klcore/kl_records.h"

// What a channel's worker runs for a queued request of a code (kl_chan.h).
struct _KL_CHANNEL_JOB;
typedef NTSTATUS (*KL_WORKER_RUN)(const struct _KL_CHANNEL_JOB& job);

// One request as the handlers see it.
struct KL_CONTROL_REQUEST {
  PKL_CONFIG_INFO ctx;
  PIRP irp;
  ULONG code;
  ULONG inLength;
  ULONG outLength;
  PUCHAR buffer;
  KL_WORKER_RUN run = nullptr;  // the entry's: what the worker runs once the request is queued

  USHORT Word(ULONG offset) const {
    USHORT v;
    std::memcpy(&v, buffer + offset, sizeof v);
    return v;
  }
  ULONG Dword(ULONG offset) const {
    ULONG v;
    std::memcpy(&v, buffer + offset, sizeof v);
    return v;
  }
  VOID PutWord(ULONG offset, USHORT v) const { std::memcpy(buffer + offset, &v, sizeof v); }
  VOID PutDword(ULONG offset, ULONG v) const { std::memcpy(buffer + offset, &v, sizeof v); }
  template <typename T>
  T* Block() const {
    return reinterpret_cast<T*>(buffer);
  }
  ULONG Channel() const { return Word(0); }
  VOID Out(ULONG bytes) const { irp->IoStatus.Information = bytes; }
};

enum KL_CHANNEL_CHECK : UCHAR {
  KL_CHECK_NONE,
  KL_CHECK_ANY,      // a channel record: channels and board-level records (else KL_RET_INVALID_CHANNEL)
  KL_CHECK_VOICE,    // a voice channel (else KL_RET_INVALID_CHANNEL)
  KL_CHECK_RECORDS,  // a channel record, else KL_RET_INVALID_PARAM
  // Below the boards plus the channels, within the records, else
  // KL_RET_INVALID_PARAM; STREAM_DATA checks the record first.
  KL_CHECK_BOARDS_PLUS_CHANNELS,
  KL_CHECK_STREAM_DATA,
  // A channel record whose line type has a subtype (2), else KL_RET_INVALID_CHANNEL.
  KL_CHECK_SUBTYPE_LINE,
};

typedef NTSTATUS (*KL_CONTROL_HANDLER)(const KL_CONTROL_REQUEST& r);

typedef struct _KL_CONTROL_ENTRY {
  ULONG code;
  ULONG min;                   // shorter input: tooShort
  KL_CHANNEL_CHECK check;      // of the channel word at byte 0
  KL_CONTROL_HANDLER handler;  // null in a form's entry: the engine's handler, run and startsWork of the code
  KL_WORKER_RUN run;           // what the channel's worker runs when the handler queues the request
  // The request starts work on its channel that outlives it (a call string,
  // a caller's file play, a stream): its file owns that work, and the file's
  // cleanup ends it.
  BOOLEAN startsWork;
  NTSTATUS tooShort;  // 0: STATUS_BUFFER_TOO_SMALL
} KL_CONTROL_ENTRY;

// The worker's run goes with a queued request in its driver context.
inline VOID KlControl_SetRun(PIRP irp, KL_WORKER_RUN run) {
  static_assert(sizeof run <= sizeof irp->Tail.Overlay.DriverContext[0]);
  std::memcpy(&irp->Tail.Overlay.DriverContext[0], &run, sizeof run);
}
inline KL_WORKER_RUN KlControl_RunOf(PIRP irp) {
  KL_WORKER_RUN run;
  std::memcpy(&run, &irp->Tail.Overlay.DriverContext[0], sizeof run);
  return run;
}

// The engine's own handlers that a form's entries build on.
// The OEM text of the board of a channel, read from that channel's DSP.
NTSTATUS KlControl_OemText(const KL_CONTROL_REQUEST& r, ULONG channel);
