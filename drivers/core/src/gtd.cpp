// The channel's user-tone slots: lookups by key and by the DSP's tone slot.
#include "klcore/kl_cpm.h"

namespace {

// Finds a channel's user-tone settings and copies out their digit, action and flags. A result is
// matched by the DSP's tone slot when that is one of the three user slots, otherwise by key. On
// FALSE the output parameters are left untouched.
constexpr USHORT kFirstUserToneSlot = 15;

VOID FillSlot(const KL_USRTONE_SLOT& s, PUCHAR digit, PUCHAR action, PUCHAR flags) {
  *digit = s.options[0];
  *action = s.options[1];
  *flags = s.options[2];
}

}  // namespace

BOOLEAN KlGtd_GetToneInfo(PKL_CONFIG_INFO ctx, ULONG channel, USHORT key, PULONG slot) {
  if (channel >= KlChannelCount(ctx)) return FALSE;
  const PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  for (ULONG i = 0; i < 3; ++i) {
    // If two slots carry the same key, the lower one wins.
    if (ext->usrTones[i].toneId == key) {
      *slot = i;
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN KlGtd_GetGtdInfo(PKL_CONFIG_INFO ctx, ULONG channel, USHORT key, PUCHAR digit, PUCHAR action, PUCHAR flags) {
  ULONG slot = 0;
  if (!KlGtd_GetToneInfo(ctx, channel, key, &slot)) return FALSE;
  FillSlot(KlChn(ctx, channel)->usrTones[slot], digit, action, flags);
  return TRUE;
}

BOOLEAN KlGtd_GetResultInfo(PKL_CONFIG_INFO ctx, ULONG channel, USHORT toneSlot, USHORT key, PUCHAR digit,
                            PUCHAR action, PUCHAR flags) {
  if (channel >= KlChannelCount(ctx)) return FALSE;
  // Slots 15 to 17 map straight to entries 0 to 2, so 16 gives entry 1, and `key` is then ignored.
  if (toneSlot >= kFirstUserToneSlot && toneSlot < kFirstUserToneSlot + 3) {
    FillSlot(KlChn(ctx, channel)->usrTones[toneSlot - kFirstUserToneSlot], digit, action, flags);
    return TRUE;
  }
  return KlGtd_GetGtdInfo(ctx, channel, key, digit, action, flags);
}
