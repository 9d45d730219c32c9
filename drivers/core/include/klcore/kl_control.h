// The control switch's table: one entry per control code (its minimum block
// length, its channel check, its handler). A board family's form may give
// entries of its own, looked at first: they override the engine's entry of
// their code (a null handler keeps the engine's with the entry's length and
// check) or add codes the engine does not have.
#pragma once

#include <cstring>

#include "klcore/kl_records.h"

// One request as the handlers see it.
struct KL_CONTROL_REQUEST {
  PKL_CONFIG_INFO ctx;
  PIRP irp;
  ULONG code;
  ULONG inLength;
  ULONG outLength;
  PUCHAR buffer;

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
};

typedef NTSTATUS (*KL_CONTROL_HANDLER)(const KL_CONTROL_REQUEST& r);

typedef struct _KL_CONTROL_ENTRY {
  ULONG code;
  ULONG min;                   // shorter input: tooShort
  KL_CHANNEL_CHECK check;      // of the channel word at byte 0
  KL_CONTROL_HANDLER handler;  // null in a form's entry: the engine's handler of the code
  NTSTATUS tooShort;           // 0: STATUS_BUFFER_TOO_SMALL
} KL_CONTROL_ENTRY;

// The engine's own handlers that a form's entries build on.
// The OEM text of the board of a channel, read from that channel's DSP.
NTSTATUS KlControl_OemText(const KL_CONTROL_REQUEST& r, ULONG channel);
