// Record and play, and the stream copies.
#include "klcore/kl_recplay.h"

USHORT KlRecPlay_GetFormat(PKL_CONFIG_INFO ctx, USHORT fileType, USHORT code) {
  switch (code) {
    case 16: case 32: case 34: case 37: case 38: case 49:
    case 256: case 512: case 1024: case 2048: case 4660:
      return code;
    default:
      return ctx->defaultFormat;
  }
}

// Placeholders until record and play are built; each refuses.
NTSTATUS KlRecPlay_Play(PKL_CONFIG_INFO ctx, ULONG channel) { return STATUS_NOT_IMPLEMENTED; }
BOOLEAN KlRecPlay_PlayTone(PKL_CONFIG_INFO ctx, ULONG channel) { return FALSE; }
ULONG ReadWavBuf(PKL_CONFIG_INFO ctx, ULONG channel, ULONG timeout, PVOID buffer, ULONG length) { return 0; }
ULONG WriteWavBuf(PKL_CONFIG_INFO ctx, ULONG channel, ULONG timeout, const VOID* data, ULONG length) { return 0; }
