// Switching: the switch, joins, nodes and conference groups over the bus
// layout of the board context.
#include <cstring>

#include <hapi/hapi.h>

#include "klcore/kl_cmd.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_mux.h"
#include "klcore/kl_status.h"

namespace {

constexpr USHORT kBoardLevel = 8;
constexpr USHORT kCanSwitch = 4;
constexpr USHORT kTalk = 1;
constexpr USHORT kListen = 2;
constexpr USHORT kKeepOnHold = 4;
constexpr USHORT kTalkParam = 0x0100;
constexpr USHORT kListenLocalParam = 0x0201;
constexpr USHORT kListenBusParam = 0x0200;
constexpr UCHAR kGroupClosed = 0;
constexpr UCHAR kGroupOpen = 1;
constexpr UCHAR kGroupHeld = 2;
constexpr ULONG kGroupTag = 0x7078754D;  // "Muxp"

NTSTATUS Status(USHORT code) { return code == 0 ? STATUS_SUCCESS : KlStatus(code); }

// Board channel c: DSP 2 for 4 to 7, else DSP 1; the board-level channel is
// DSP 1's local 4.
ULONG DspOf(USHORT c) { return c >= 4 && c <= 7 ? 2 : 1; }
USHORT LocalOf(USHORT c) { return c == kBoardLevel ? USHORT(hapi::kBoardLevelLocal) : (c >= 4 && c <= 7 ? USHORT(c - 4) : c); }

const KL_BUS_RECORD* Record(const KL_CONFIG_INFO* ctx, USHORT r) {
  if (ctx->busTable) return r < ctx->busRecords ? &ctx->busTable[r] : NULL;
  return r == 0 ? &ctx->busRecord : NULL;
}

USHORT SlotCount(const KL_CONFIG_INFO* ctx, USHORT r) {
  const KL_BUS_RECORD* rec = Record(ctx, r);
  return rec ? rec->slotCount : 0;
}

USHORT BusSlot(const KL_CONFIG_INFO* ctx, USHORT r, USHORT c) {
  const KL_BUS_RECORD* rec = Record(ctx, r);
  if (c < kBoardLevel) return USHORT((rec ? rec->slotCopy : 0) + c);
  return USHORT(ctx->switchOffset + ctx->channels + r);
}

// A switch number as (record, board channel).
struct Member {
  USHORT record;
  USHORT channel;
};

BOOLEAN Resolve(PKL_CONFIG_INFO ctx, USHORT s, Member* m) {
  USHORT channel, record;
  if (!KlCmd_SGetChannel(ctx, s, &channel, &record)) return FALSE;
  m->record = record;
  m->channel = channel;
  return TRUE;
}

BOOLEAN ResolveSwitchable(PKL_CONFIG_INFO ctx, USHORT s, Member* m) {
  return Resolve(ctx, s, m) && KlMux_ValidBoardMux(ctx, m->record);
}

BOOLEAN Apart(const Member& a, const Member& b) {
  return a.record != b.record || DspOf(a.channel) != DspOf(b.channel);
}

// The group tables, one caller at a time.
class GroupLock {
 public:
  explicit GroupLock(PKL_CONFIG_INFO ctx) : ctx_(ctx) {
    KeWaitForSingleObject(&ctx_->switchLock, Executive, KernelMode, FALSE, NULL);
  }
  ~GroupLock() { KeSetEvent(&ctx_->switchLock, IO_NO_INCREMENT, FALSE); }
  GroupLock(const GroupLock&) = delete;
  GroupLock& operator=(const GroupLock&) = delete;

 private:
  PKL_CONFIG_INFO ctx_;
};

bool GroupValid(const KL_CONFIG_INFO* ctx, USHORT g) { return ctx->groups && g < ctx->confGroups; }
bool GroupInUse(const KL_CONFIG_INFO* ctx, USHORT g) {
  return GroupValid(ctx, g) && ctx->groups[g].state != kGroupClosed;
}

// The member bit of board channel c in a table byte.
UCHAR Bit(USHORT c) { return c < 8 ? UCHAR(1u << c) : 0; }

// Every listener (record, board channel) of group g in the board range.
template <typename F>
VOID ForEachListener(PKL_CONFIG_INFO ctx, USHORT g, F f) {
  for (USHORT r = ctx->firstBoardRecord; r < ctx->endBoardRecord; ++r) {
    const UCHAR byte = ctx->listeners[g][r];
    for (USHORT k = 0; k < 8 && k < SlotCount(ctx, r); ++k) {
      if (byte & (1u << k)) f(r, k);
    }
  }
}

// Each talker on the bus exactly when a listener needs it there.
VOID TalkerRefresh(PKL_CONFIG_INFO ctx, USHORT g) {
  const USHORT first = ctx->boardInfo[3];
  for (USHORT r = ctx->firstBoardRecord; r < ctx->endBoardRecord; ++r) {
    const UCHAR byte = ctx->talkers[g][r];
    for (USHORT k = 0; k < 8 && k < SlotCount(ctx, r); ++k) {
      if ((byte & (1u << k)) == 0) continue;
      const USHORT t = USHORT(first + k);
      USHORT result = 0;
      const bool onBus = KLGroupListen(ctx, g, t, r, &result) && result == 2;
      KlCmd_HAPICMDSent(ctx, t, onBus ? hapi::HAPI_SWITCH_CONNECT : hapi::HAPI_SWITCH_DISCONNECT,
                        USHORT(t + ctx->switchOffset), kTalkParam);
    }
  }
}

// A member stops hearing every talker of g.
VOID UnhearTalkers(PKL_CONFIG_INFO ctx, USHORT g, USHORT r, USHORT c) {
  for (USHORT r3 = 0; r3 < ctx->busRecords; ++r3) KlCmd_ResetKlNodes(ctx, r, c, r3, UCHAR(~ctx->talkers[g][r3]), 2);
}

VOID HearTalkers(PKL_CONFIG_INFO ctx, USHORT g, USHORT r, USHORT c) {
  for (USHORT r3 = 0; r3 < ctx->busRecords; ++r3) KlCmd_SetKlNodes(ctx, r, c, r3, ctx->talkers[g][r3], 2);
}

bool OwnSlot(const KL_CONFIG_INFO* ctx, USHORT s) { return s >= ctx->firstOwnSlot && s < ctx->endOwnSlots; }

// The join and node commands of make and break (code connect or disconnect).
USHORT Join(PKL_CONFIG_INFO ctx, USHORT code, USHORT a, USHORT b) {
  if (!ctx->switchStarted) return KLC_MUX_OFF;
  Member ma, mb;
  if (!ResolveSwitchable(ctx, a, &ma) || !ResolveSwitchable(ctx, b, &mb)) return KLC_INVALID_CHANNEL;
  KlMux_MakeMux(ctx, code, ma.record, ma.channel, mb.record, mb.channel, kListen);
  KlMux_MakeMux(ctx, code, mb.record, mb.channel, ma.record, ma.channel, kListen);
  if (Apart(ma, mb)) {
    KlMux_MakeMux(ctx, code, ma.record, ma.channel, ma.record, ma.channel, kTalk);
    KlMux_MakeMux(ctx, code, mb.record, mb.channel, mb.record, mb.channel, kTalk);
  }
  return KLC_SUCCESS;
}

USHORT Node(PKL_CONFIG_INFO ctx, USHORT code, USHORT x, USHORT y) {
  if (!ctx->switchStarted) return KLC_MUX_OFF;
  Member mx, my;
  if (!ResolveSwitchable(ctx, x, &mx) || !ResolveSwitchable(ctx, y, &my)) return KLC_INVALID_CHANNEL;
  if (x == y) {
    KlMux_MakeMux(ctx, code, mx.record, mx.channel, mx.record, mx.channel, kTalk);
    return KLC_SUCCESS;
  }
  KlMux_MakeMux(ctx, code, mx.record, mx.channel, my.record, my.channel, kListen);
  if (Apart(mx, my)) KlMux_MakeMux(ctx, code, my.record, my.channel, my.record, my.channel, kTalk);
  return KLC_SUCCESS;
}

// Group requests: the switch runs, the group tables exist.
bool GroupsReady(const KL_CONFIG_INFO* ctx) { return ctx->switchStarted && ctx->switchLockReady; }

}  // namespace

VOID KlMux_MakeMux(PKL_CONFIG_INFO ctx, USHORT code, USHORT record1, USHORT channel1, USHORT record2,
                   USHORT channel2, USHORT mode) {
  USHORT command[hapi::kWords] = {code, LocalOf(channel1), 0, 0, 0};
  if (mode == kTalk) {
    command[3] = BusSlot(ctx, record1, channel1);
    command[4] = kTalkParam;
  } else if (record1 == record2 && DspOf(channel1) == DspOf(channel2)) {
    command[3] = LocalOf(channel2);
    command[4] = kListenLocalParam;
  } else {
    command[3] = BusSlot(ctx, record2, channel2);
    command[4] = kListenBusParam;
  }
  KlHw_SendCommand(ctx, command, DspOf(channel1));
}

BOOLEAN KlMux_ValidBoardMux(PKL_CONFIG_INFO ctx, USHORT record) {
  const KL_BUS_RECORD* rec = Record(ctx, record);
  return rec && rec->kind == kCanSwitch;
}

USHORT chancmp(PKL_CONFIG_INFO ctx, USHORT a, USHORT b) {
  Member ma, mb;
  if (!Resolve(ctx, a, &ma) || !Resolve(ctx, b, &mb)) return 2;
  return Apart(ma, mb) ? 2 : 1;
}

VOID KlMux_InitSwitch(PKL_CONFIG_INFO ctx) {
  ctx->switchStarted = 0;
  if (!ctx->switchLockReady) {
    KeInitializeEvent(&ctx->switchLock, SynchronizationEvent, TRUE);
    ctx->switchLockReady = 1;
  }
}

NTSTATUS KlMux_AllocateGroups(PKL_CONFIG_INFO ctx) {
  KlMux_FreeGroups(ctx);
  KlMux_InitSwitch(ctx);
  if (ctx->confGroups > KL_MAX_GROUPS) return STATUS_INVALID_PARAMETER;
  if (ctx->confGroups == 0) return STATUS_SUCCESS;
  const ULONG tableBytes = ULONG(ctx->busRecords ? ctx->busRecords : 1);
  const ULONG bytes = ctx->confGroups * (sizeof(KL_GROUP_RECORD) + 2 * tableBytes);
  PUCHAR pool = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, bytes, kGroupTag);
  if (!pool) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(pool, 0, bytes);
  ctx->groups = (PKL_GROUP_RECORD)pool;
  PUCHAR tables = pool + ctx->confGroups * sizeof(KL_GROUP_RECORD);
  for (USHORT g = 0; g < ctx->confGroups; ++g) {
    ctx->talkers[g] = tables + (2 * g) * tableBytes;
    ctx->listeners[g] = tables + (2 * g + 1) * tableBytes;
  }
  return STATUS_SUCCESS;
}

VOID KlMux_FreeGroups(PKL_CONFIG_INFO ctx) {
  if (ctx->groups) ExFreePoolWithTag(ctx->groups, kGroupTag);
  ctx->groups = NULL;
  for (ULONG g = 0; g < KL_MAX_GROUPS; ++g) ctx->talkers[g] = ctx->listeners[g] = NULL;
}

VOID KlMux_MUXStop(PKL_CONFIG_INFO ctx) {
  const USHORT first = ctx->boardInfo[3];
  const bool twoDsps = ctx->boardInfo[4] > 4;
  for (USHORT p2 = 0; p2 <= 1; ++p2) {
    KlCmd_HAPICMDSent(ctx, first, hapi::HAPI_SWITCH_STOP, 0, p2);
    if (twoDsps) KlCmd_HAPICMDSent(ctx, first + 4, hapi::HAPI_SWITCH_STOP, 0, p2);
  }
}

NTSTATUS KlMux_AmxStart(PKL_CONFIG_INFO ctx, PUCHAR out) {
  if (ctx->boardMode == 0) return Status(KLC_NO_MUX);
  if (ctx->switchStarted) {
    if (out) *out = UCHAR(ctx->channels);
    return Status(KLC_MUX_ON);
  }
  if (!ctx->started) return Status(KLC_NOT_STARTED);
  KlMux_MUXStop(ctx);
  ctx->switchStarted = 1;
  if (out) *out = UCHAR(ctx->channels);
  return STATUS_SUCCESS;
}

NTSTATUS KlMux_AmxStop(PKL_CONFIG_INFO ctx, UCHAR total, UCHAR number) {
  KlMux_MUXStop(ctx);
  if (number == UCHAR(total - 1)) ctx->switchStarted = 0;
  return STATUS_SUCCESS;
}

NTSTATUS KlMux_AmxOff(PKL_CONFIG_INFO ctx, UCHAR, UCHAR) {
  KlMux_MUXStop(ctx);
  return STATUS_SUCCESS;
}

NTSTATUS KlMux_AmxMake(PKL_CONFIG_INFO ctx, USHORT a, USHORT b) {
  return Status(Join(ctx, hapi::HAPI_SWITCH_CONNECT, a, b));
}

NTSTATUS KlMux_AmxBreak(PKL_CONFIG_INFO ctx, USHORT a, USHORT b) {
  return Status(Join(ctx, hapi::HAPI_SWITCH_DISCONNECT, a, b));
}

NTSTATUS KlMux_SetNode(PKL_CONFIG_INFO ctx, USHORT, USHORT x, USHORT y) {
  return Status(Node(ctx, hapi::HAPI_SWITCH_CONNECT, x, y));
}

NTSTATUS KlMux_ResetNode(PKL_CONFIG_INFO ctx, USHORT, USHORT x, USHORT y) {
  return Status(Node(ctx, hapi::HAPI_SWITCH_DISCONNECT, x, y));
}

NTSTATUS KlMux_StepGain(PKL_CONFIG_INFO ctx, USHORT channel, SHORT step) {
  Member m;
  if (!Resolve(ctx, channel, &m)) return Status(KLC_INVALID_CHANNEL);
  KlCmd_StepTdmGv(ctx, channel, CHAR(step), 1);
  return STATUS_SUCCESS;
}

NTSTATUS KlChan_SetCST(PKL_CONFIG_INFO ctx, USHORT channel, USHORT mask, UCHAR rings) {
  USHORT index, board;
  if (!KlCmd_GetChannel(ctx, channel, &index, &board)) return Status(KLC_INVALID_CHANNEL);
  KlChn(ctx, channel)->status.eventMask = mask;
  KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_LINE_REG, 14, rings);
  return STATUS_SUCCESS;
}

BOOLEAN KLGroupListen(PKL_CONFIG_INFO ctx, USHORT g, USHORT t, USHORT rt, PUSHORT result) {
  *result = 0;
  const USHORT first = ctx->boardInfo[3];
  for (USHORT r = ctx->firstBoardRecord; r < ctx->endBoardRecord; ++r) {
    UCHAR byte = ctx->listeners[g][r];
    if (r == rt && t >= first) byte = UCHAR(byte & ~Bit(USHORT(t - first)));
    for (USHORT k = 0; k < 8 && k < SlotCount(ctx, r); ++k) {
      if ((byte & (1u << k)) == 0) continue;
      if (chancmp(ctx, t, USHORT(first + k)) == 2) {
        *result = 2;
        return TRUE;
      }
      *result = 1;
    }
  }
  *result = 1;
  return FALSE;
}

BOOLEAN KlMux_Internal_GroupEnter(PKL_CONFIG_INFO ctx, USHORT g, USHORT s, USHORT direction) {
  Member m;
  if (!ResolveSwitchable(ctx, s, &m) || m.channel >= 8) return FALSE;
  const bool keep = (direction & kKeepOnHold) != 0;
  direction = USHORT(direction & ~kKeepOnHold);
  if (direction < 1 || direction > 3) return FALSE;
  const bool talk = direction & kTalk, listen = direction & kListen;
  const UCHAR bit = Bit(m.channel);
  bool inT = ctx->talkers[g][m.record] & bit;
  bool inL = ctx->listeners[g][m.record] & bit;

  if (inT || inL) {
    if ((inL && !listen) || (inT && !talk)) {
      KlMux_Internal_GroupLeave(ctx, g, s);
      inT = inL = false;
    }
  } else {
    for (USHORT h = 0; h < ctx->confGroups; ++h) {
      if (h == g) continue;
      if ((ctx->talkers[h][m.record] | ctx->listeners[h][m.record]) & bit) {
        KlMux_Internal_GroupLeave(ctx, h, s);
        break;
      }
    }
  }

  KL_GROUP_RECORD& rec = ctx->groups[g];
  if (!inT && !inL) ++rec.members;
  if (listen && !inL) ++rec.listeners;
  if (talk && !inT) ++rec.talkers;

  if (rec.state == kGroupHeld && !keep) {
    if (talk) ctx->talkers[g][m.record] |= bit;
    if (listen) ctx->listeners[g][m.record] |= bit;
    return TRUE;
  }
  if (listen && !inL && OwnSlot(ctx, s)) HearTalkers(ctx, g, m.record, m.channel);
  if (talk && !inT) {
    ForEachListener(ctx, g, [&](USHORT r2, USHORT k) {
      if (r2 != m.record || k != m.channel) KlMux_MakeMux(ctx, hapi::HAPI_SWITCH_CONNECT, r2, k, m.record, m.channel, kListen);
    });
  }
  if (listen) ctx->listeners[g][m.record] |= bit;
  if (talk) ctx->talkers[g][m.record] |= bit;
  TalkerRefresh(ctx, g);
  return TRUE;
}

VOID KlMux_Internal_GroupLeave(PKL_CONFIG_INFO ctx, USHORT g, USHORT s) {
  Member m;
  if (!Resolve(ctx, s, &m) || m.channel >= 8) return;
  const UCHAR bit = Bit(m.channel);
  const bool inT = ctx->talkers[g][m.record] & bit;
  const bool inL = ctx->listeners[g][m.record] & bit;
  if (!inT && !inL) return;
  KL_GROUP_RECORD& rec = ctx->groups[g];
  --rec.members;
  if (inL) --rec.listeners;
  if (inT) --rec.talkers;

  // A member leaves disconnected, also from a group on hold: one that entered
  // to stay connected through the hold would otherwise keep hearing.
  if (inL) {
    ctx->listeners[g][m.record] &= UCHAR(~bit);
    if (OwnSlot(ctx, s)) UnhearTalkers(ctx, g, m.record, m.channel);
  }
  if (inT) {
    KlCmd_HAPICMDSent(ctx, s, hapi::HAPI_SWITCH_DISCONNECT, USHORT(s + ctx->switchOffset), kTalkParam);
    ctx->talkers[g][m.record] &= UCHAR(~bit);
    ForEachListener(ctx, g, [&](USHORT r2, USHORT k) {
      KlMux_MakeMux(ctx, hapi::HAPI_SWITCH_DISCONNECT, r2, k, m.record, m.channel, kListen);
    });
  }
  if (rec.state != kGroupHeld) TalkerRefresh(ctx, g);
}

VOID KlMux_Internal_GroupReset(PKL_CONFIG_INFO ctx, USHORT g) {
  KL_GROUP_RECORD& rec = ctx->groups[g];
  if (rec.state == kGroupClosed) return;
  for (USHORT s = 0; s < ctx->totalSlots; ++s) KlMux_Internal_GroupLeave(ctx, g, s);
  const ULONG tableBytes = ctx->busRecords ? ctx->busRecords : 1;
  std::memset(ctx->talkers[g], 0, tableBytes);
  std::memset(ctx->listeners[g], 0, tableBytes);
  rec.members = rec.talkers = rec.listeners = 0;
  rec.state = kGroupOpen;
}

VOID KlMux_Internal_GroupHold(PKL_CONFIG_INFO ctx, USHORT g) {
  KL_GROUP_RECORD& rec = ctx->groups[g];
  if (rec.state == kGroupHeld) return;
  ForEachListener(ctx, g, [&](USHORT r, USHORT k) { UnhearTalkers(ctx, g, r, k); });
  rec.state = kGroupHeld;
}

VOID KlMux_Internal_GroupUnhold(PKL_CONFIG_INFO ctx, USHORT g) {
  KL_GROUP_RECORD& rec = ctx->groups[g];
  if (rec.state != kGroupHeld) return;
  ForEachListener(ctx, g, [&](USHORT r, USHORT k) { HearTalkers(ctx, g, r, k); });
  rec.state = kGroupOpen;
  // Talkers that entered during the hold reach the bus now.
  TalkerRefresh(ctx, g);
}

NTSTATUS KlMux_GroupOpen(PKL_CONFIG_INFO ctx, PUSHORT out) {
  if (!GroupsReady(ctx)) return Status(KLC_MUX_OFF);
  GroupLock lock(ctx);
  for (USHORT g = 0; ctx->groups && g < ctx->confGroups; ++g) {
    if (ctx->groups[g].state == kGroupClosed) {
      ctx->groups[g].state = kGroupOpen;
      if (out) *out = g;
      return STATUS_SUCCESS;
    }
  }
  return Status(KLC_BAD_JOIN);
}

NTSTATUS KlMux_GroupClose(PKL_CONFIG_INFO ctx, USHORT g) {
  if (!GroupsReady(ctx)) return Status(KLC_MUX_OFF);
  GroupLock lock(ctx);
  if (!GroupInUse(ctx, g)) return Status(KLC_INVALID_PARAM);
  KlMux_Internal_GroupReset(ctx, g);
  ctx->groups[g].state = kGroupClosed;
  return STATUS_SUCCESS;
}

NTSTATUS KlMux_GroupReset(PKL_CONFIG_INFO ctx, USHORT g) {
  if (!GroupsReady(ctx)) return Status(KLC_MUX_OFF);
  GroupLock lock(ctx);
  if (!GroupValid(ctx, g)) return Status(KLC_INVALID_PARAM);
  KlMux_Internal_GroupReset(ctx, g);
  return STATUS_SUCCESS;
}

NTSTATUS KlMux_GroupEnter(PKL_CONFIG_INFO ctx, USHORT channel, USHORT g, USHORT direction) {
  if (!GroupsReady(ctx)) return Status(KLC_MUX_OFF);
  GroupLock lock(ctx);
  if (!GroupInUse(ctx, g)) return Status(KLC_INVALID_PARAM);
  const ULONG s = ULONG(channel) + ctx->firstOwnSlot;
  if (s >= ctx->totalSlots) return Status(KLC_INVALID_CHANNEL);
  if (!KlMux_Internal_GroupEnter(ctx, g, USHORT(s), direction)) return Status(KLC_INVALID_CHANNEL);
  return STATUS_SUCCESS;
}

NTSTATUS KlMux_GroupLeave(PKL_CONFIG_INFO ctx, USHORT channel, USHORT g) {
  if (!GroupsReady(ctx)) return Status(KLC_MUX_OFF);
  GroupLock lock(ctx);
  if (!GroupInUse(ctx, g)) return Status(KLC_INVALID_PARAM);
  const ULONG s = ULONG(channel) + ctx->firstOwnSlot;
  if (s >= ctx->totalSlots) return Status(KLC_INVALID_CHANNEL);
  KlMux_Internal_GroupLeave(ctx, g, USHORT(s));
  return STATUS_SUCCESS;
}

NTSTATUS KlMux_GroupHold(PKL_CONFIG_INFO ctx, USHORT g) {
  if (!GroupsReady(ctx)) return Status(KLC_MUX_OFF);
  GroupLock lock(ctx);
  if (!GroupInUse(ctx, g)) return Status(KLC_INVALID_PARAM);
  KlMux_Internal_GroupHold(ctx, g);
  return STATUS_SUCCESS;
}

NTSTATUS KlMux_GroupUnhold(PKL_CONFIG_INFO ctx, USHORT g) {
  if (!GroupsReady(ctx)) return Status(KLC_MUX_OFF);
  GroupLock lock(ctx);
  if (!GroupInUse(ctx, g)) return Status(KLC_INVALID_PARAM);
  KlMux_Internal_GroupUnhold(ctx, g);
  return STATUS_SUCCESS;
}

NTSTATUS KlMux_GroupStatus(PKL_CONFIG_INFO ctx, USHORT g, PUCHAR out) {
  if (!GroupsReady(ctx)) return Status(KLC_MUX_OFF);
  GroupLock lock(ctx);
  if (!GroupInUse(ctx, g) || !out) return Status(KLC_INVALID_PARAM);
  std::memcpy(out, &ctx->groups[g], sizeof(KL_GROUP_RECORD));
  return STATUS_SUCCESS;
}
