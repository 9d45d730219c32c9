// Switching: the switch, joins, nodes and conference groups over the bus
// layout of the board context: one board of a PCI context, every board of
// the ISA driver's. Members are board channels; a group's member sets hold
// one 16-bit mask per bus record.
#include <cstring>

#include <hapi/hapi.h>

#include "klcore/kl_cmd.h"
#include "klcore/kl_mux.h"
#include "klcore/kl_queue.h"
#include "klcore/kl_status.h"

namespace {

constexpr USHORT kCanSwitch = 4;
constexpr USHORT kTalk = 1;
constexpr USHORT kListen = 2;
constexpr USHORT kKeepOnHold = 4;
constexpr USHORT kTalkParam = 0x0100;
constexpr UCHAR kGroupClosed = 0;
constexpr UCHAR kGroupOpen = 1;
constexpr UCHAR kGroupHeld = 2;
constexpr USHORT kMaskBits = 16;
constexpr USHORT kChannelsPerDsp = 4;
constexpr USHORT kArrayHoldOff = 1;
constexpr USHORT kArrayHoldOn = 2;
constexpr USHORT kArrayLeave = 8;
constexpr ULONG kGroupTag = 0x7078754D;  // "Muxp"

NTSTATUS Status(USHORT code) { return code == 0 ? STATUS_SUCCESS : KlStatus(code); }

bool WholeContext(const KL_CONFIG_INFO* ctx) { return KlForm(ctx)->switchWholeContext; }

const KL_BUS_RECORD* Record(const KL_CONFIG_INFO* ctx, USHORT r) {
  if (ctx->busTable) return r < ctx->busRecords ? &ctx->busTable[r] : NULL;
  return r == 0 ? &ctx->busRecord : NULL;
}

ULONG MaskEntries(const KL_CONFIG_INFO* ctx) { return ctx->busRecords ? ctx->busRecords : 1; }

// A board channel, with where its board sits.
struct Member {
  USHORT board;
  USHORT channel;
  KL_BOARD_LAYOUT layout;
};

bool operator==(const Member& a, const Member& b) { return a.board == b.board && a.channel == b.channel; }

// The bit of a member's channel in its bus record's mask.
USHORT Bit(const Member& m) { return m.channel < kMaskBits ? USHORT(1u << m.channel) : 0; }

// A member from what a mapping gave: its board and board channel.
BOOLEAN Place(PKL_CONFIG_INFO ctx, BOOLEAN mapped, USHORT board, USHORT channel, Member* m) {
  if (!mapped || !KlCmd_BoardLayout(ctx, board, &m->layout)) return FALSE;
  m->board = board;
  m->channel = channel;
  return TRUE;
}

// The member a switch number names: a bus slot, or past the slots a board's
// board-level channel.
BOOLEAN Resolve(PKL_CONFIG_INFO ctx, USHORT s, Member* m) {
  USHORT channel, board;
  const BOOLEAN mapped = KlCmd_SGetChannel(ctx, s, &channel, &board);
  return Place(ctx, mapped, board, channel, m);
}

// The member a request names by its channel record (the caller's channel -
// 1), on whatever bus records lie before its board's.
BOOLEAN ResolveChannel(PKL_CONFIG_INFO ctx, USHORT record, Member* m) {
  USHORT channel, board;
  const BOOLEAN mapped = KlCmd_GetChannel(ctx, record, &channel, &board);
  return Place(ctx, mapped, board, channel, m);
}

BOOLEAN ResolveSwitchable(PKL_CONFIG_INFO ctx, USHORT s, Member* m) {
  return Resolve(ctx, s, m) && KlMux_ValidBoardMux(ctx, m->layout.busRecord);
}

// The member a join or a point names: no such channel, or a channel of a
// board without switching, refuses the request with its reason.
USHORT SwitchableChannel(PKL_CONFIG_INFO ctx, USHORT record, Member* m) {
  if (!ResolveChannel(ctx, record, m)) return KLC_INVALID_CHANNEL;
  return KlMux_ValidBoardMux(ctx, m->layout.busRecord) ? USHORT(KLC_SUCCESS) : USHORT(KLC_NO_MUX);
}

// Members on different boards or different DSPs meet over the bus.
BOOLEAN Apart(PKL_CONFIG_INFO ctx, const Member& a, const Member& b) {
  return a.board != b.board || KlCmd_ch2DSPnum(ctx, a.board, a.channel) != KlCmd_ch2DSPnum(ctx, b.board, b.channel);
}

// The TDM slot a channel talks on: its board's first slot + its channel, or
// for a board-level channel the switching offset + channels + its board.
USHORT BusSlot(PKL_CONFIG_INFO ctx, USHORT board, USHORT channel, const KL_BOARD_LAYOUT& layout) {
  if (channel == layout.boardLevelChannel) return USHORT(ctx->switchOffset + ctx->channels + board);
  const KL_BUS_RECORD* rec = Record(ctx, layout.busRecord);
  return USHORT((rec ? rec->slotCopy : 0) + channel);
}

// The channel record of a member, to which its own commands go.
ULONG RecordOf(PKL_CONFIG_INFO ctx, const Member& m) {
  ULONG record = 0;
  KlCmd_BoardChannelRecord(ctx, m.board, m.channel, &record);
  return record;
}

// The group tables, one caller at a time (from the system start on: before
// it there is no lock and no table to guard).
class GroupLock {
 public:
  explicit GroupLock(PKL_CONFIG_INFO ctx) : ctx_(ctx->switchLockReady ? ctx : NULL) {
    if (ctx_) KeWaitForSingleObject(&ctx_->switchLock, Executive, KernelMode, FALSE, NULL);
  }
  ~GroupLock() {
    if (ctx_) KeSetEvent(&ctx_->switchLock, IO_NO_INCREMENT, FALSE);
  }
  GroupLock(const GroupLock&) = delete;
  GroupLock& operator=(const GroupLock&) = delete;

 private:
  PKL_CONFIG_INFO ctx_;
};

bool GroupValid(const KL_CONFIG_INFO* ctx, USHORT g) { return ctx->groups && g < ctx->confGroups; }
bool GroupInUse(const KL_CONFIG_INFO* ctx, USHORT g) {
  return GroupValid(ctx, g) && ctx->groups[g].state != kGroupClosed;
}

// Every member of a set of group g (talkers or listeners), board by board.
template <typename F>
VOID ForEachMember(PKL_CONFIG_INFO ctx, PUSHORT const* set, USHORT g, F f) {
  Member m;
  for (USHORT b = 0; KlCmd_BoardLayout(ctx, b, &m.layout); ++b) {
    const USHORT mask = set[g][m.layout.busRecord];
    m.board = b;
    for (m.channel = 0; m.channel < kMaskBits && m.channel < m.layout.channels; ++m.channel) {
      if (mask & Bit(m)) f(m);
    }
  }
}
template <typename F>
VOID ForEachListener(PKL_CONFIG_INFO ctx, USHORT g, F f) {
  ForEachMember(ctx, ctx->listeners, g, f);
}
template <typename F>
VOID ForEachTalker(PKL_CONFIG_INFO ctx, USHORT g, F f) {
  ForEachMember(ctx, ctx->talkers, g, f);
}

// Whether talker t must put its output on the bus: a listener of the group
// other than itself sits on another board or DSP.
bool TalkerOnBus(PKL_CONFIG_INFO ctx, USHORT g, const Member& t) {
  bool onBus = false;
  ForEachListener(ctx, g, [&](const Member& l) {
    if (!(l == t) && Apart(ctx, t, l)) onBus = true;
  });
  return onBus;
}

// Each talker on the bus exactly when a listener needs it there.
VOID TalkerRefresh(PKL_CONFIG_INFO ctx, USHORT g) {
  ForEachTalker(ctx, g, [&](const Member& t) {
    KlCmd_HAPICMDSent(ctx, RecordOf(ctx, t),
                      TalkerOnBus(ctx, g, t) ? hapi::HAPI_SWITCH_CONNECT : hapi::HAPI_SWITCH_DISCONNECT,
                      BusSlot(ctx, t.board, t.channel, t.layout), kTalkParam);
  });
}

// A member stops hearing (or hears) every talker of g.
VOID UnhearTalkers(PKL_CONFIG_INFO ctx, USHORT g, const Member& m) {
  for (ULONG r = 0; r < MaskEntries(ctx); ++r)
    KlCmd_ResetKlNodes(ctx, m.layout.busRecord, m.channel, USHORT(r), USHORT(~ctx->talkers[g][r]), kListen);
}
VOID HearTalkers(PKL_CONFIG_INFO ctx, USHORT g, const Member& m) {
  for (ULONG r = 0; r < MaskEntries(ctx); ++r)
    KlCmd_SetKlNodes(ctx, m.layout.busRecord, m.channel, USHORT(r), ctx->talkers[g][r], kListen);
}

bool OwnSlot(const KL_CONFIG_INFO* ctx, USHORT s) { return s >= ctx->firstOwnSlot && s < ctx->endOwnSlots; }

// One switch command of a join or a point: `to` heard by `from` (listen),
// or `from` on its bus slot (talk).
struct Step {
  const Member* from;
  const Member* to;
  USHORT mode;
};

// The steps with `code` (connect or disconnect) in order. A command a DSP
// does not take fails the whole: the steps taken before it are undone, last
// first, and the lines are as they were. (A make's talk steps stay: a
// channel's output on its own slot harms no line and may serve another
// join of it.)
USHORT SendSteps(PKL_CONFIG_INFO ctx, USHORT code, const Step* steps, ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    const Step& st = steps[i];
    if (KlMux_MakeMux(ctx, code, st.from->board, st.from->channel, st.to->board, st.to->channel, st.mode)) continue;
    const bool make = code == hapi::HAPI_SWITCH_CONNECT;
    const USHORT undo = make ? hapi::HAPI_SWITCH_DISCONNECT : hapi::HAPI_SWITCH_CONNECT;
    for (ULONG k = i; k-- > 0;) {
      const Step& done = steps[k];
      if (!(make && done.mode == kTalk))
        KlMux_MakeMux(ctx, undo, done.from->board, done.from->channel, done.to->board, done.to->channel, done.mode);
    }
    return KLC_INTERNAL;
  }
  return KLC_SUCCESS;
}

// The join and node commands of make and break (code connect or disconnect)
// of two channels.
USHORT Join(PKL_CONFIG_INFO ctx, USHORT code, USHORT a, USHORT b) {
  if (!ctx->switchStarted) return KLC_MUX_OFF;
  Member ma, mb;
  USHORT refused = SwitchableChannel(ctx, a, &ma);
  if (refused == KLC_SUCCESS) refused = SwitchableChannel(ctx, b, &mb);
  if (refused != KLC_SUCCESS) return refused;
  const Step steps[] = {{&ma, &mb, kListen}, {&mb, &ma, kListen}, {&ma, &ma, kTalk}, {&mb, &mb, kTalk}};
  return SendSteps(ctx, code, steps, Apart(ctx, ma, mb) ? 4 : 2);
}

USHORT Node(PKL_CONFIG_INFO ctx, USHORT code, USHORT x, USHORT y) {
  if (!ctx->switchStarted) return KLC_MUX_OFF;
  Member mx, my;
  USHORT refused = SwitchableChannel(ctx, x, &mx);
  if (refused == KLC_SUCCESS) refused = SwitchableChannel(ctx, y, &my);
  if (refused != KLC_SUCCESS) return refused;
  if (x == y) {
    const Step talk = {&mx, &mx, kTalk};
    return SendSteps(ctx, code, &talk, 1);
  }
  const Step steps[] = {{&mx, &my, kListen}, {&my, &my, kTalk}};
  return SendSteps(ctx, code, steps, Apart(ctx, mx, my) ? 2 : 1);
}

// Group requests: the switch runs, the group tables exist.
bool GroupsReady(const KL_CONFIG_INFO* ctx) { return ctx->switchStarted && ctx->switchLockReady; }

VOID CloseAllGroups(PKL_CONFIG_INFO ctx) {
  if (!ctx->groups) return;
  for (USHORT g = 0; g < ctx->confGroups; ++g) {
    std::memset(&ctx->groups[g], 0, sizeof ctx->groups[g]);
    std::memset(ctx->talkers[g], 0, MaskEntries(ctx) * sizeof(USHORT));
    std::memset(ctx->listeners[g], 0, MaskEntries(ctx) * sizeof(USHORT));
  }
}

// The switch stopped and (whole-context rule) its groups closed again.
VOID MUXInit(PKL_CONFIG_INFO ctx) {
  if (!WholeContext(ctx)) {
    KlMux_MUXStop(ctx);
    return;
  }
  if (ctx->switchStarted) KlMux_MUXStop(ctx);
  CloseAllGroups(ctx);
}

}  // namespace

BOOLEAN KlMux_MakeMux(PKL_CONFIG_INFO ctx, USHORT code, USHORT board1, USHORT channel1, USHORT board2, USHORT channel2,
                      USHORT mode) {
  KL_BOARD_LAYOUT l1, l2;
  ULONG record;
  if (!KlCmd_BoardLayout(ctx, board1, &l1) || !KlCmd_BoardLayout(ctx, board2, &l2) ||
      !KlCmd_BoardChannelRecord(ctx, board1, channel1, &record))
    return FALSE;
  KL_DSP_TARGET target;
  if (!KlCmd_Target(ctx, record, &target)) return FALSE;
  USHORT p1, p2;
  if (mode == kTalk) {
    p1 = BusSlot(ctx, board1, channel1, l1);
    p2 = kTalkParam;
  } else if (board1 == board2 && KlCmd_ch2DSPnum(ctx, board1, channel1) == KlCmd_ch2DSPnum(ctx, board2, channel2)) {
    p1 = KlCmd_Bc2DSPc(ctx, board2, channel2);
    p2 = USHORT(mode * 256 + 1);
  } else {
    p1 = BusSlot(ctx, board2, channel2, l2);
    p2 = USHORT(mode * 256);
  }
  return KlCmd_TargetCmdTaken(ctx, target, code, p1, p2);
}

BOOLEAN KlMux_ValidBoardMux(PKL_CONFIG_INFO ctx, USHORT record) {
  const KL_BUS_RECORD* rec = Record(ctx, record);
  return rec && rec->kind == kCanSwitch;
}

USHORT chancmp(PKL_CONFIG_INFO ctx, USHORT a, USHORT b) {
  Member ma, mb;
  if (!Resolve(ctx, a, &ma) || !Resolve(ctx, b, &mb)) return 2;
  return Apart(ctx, ma, mb) ? 2 : 1;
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
  const ULONG tableBytes = MaskEntries(ctx) * sizeof(USHORT);
  const ULONG bytes = ctx->confGroups * (sizeof(KL_GROUP_RECORD) + size_t(2) * tableBytes);
  PUCHAR pool = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, bytes, kGroupTag);
  if (!pool) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(pool, 0, bytes);
  ctx->groups = (PKL_GROUP_RECORD)pool;
  PUCHAR tables = pool + ctx->confGroups * sizeof(KL_GROUP_RECORD);
  for (USHORT g = 0; g < ctx->confGroups; ++g) {
    ctx->talkers[g] = reinterpret_cast<PUSHORT>(tables + size_t(2 * g) * tableBytes);
    ctx->listeners[g] = reinterpret_cast<PUSHORT>(tables + size_t(2 * g + 1) * tableBytes);
  }
  return STATUS_SUCCESS;
}

VOID KlMux_FreeGroups(PKL_CONFIG_INFO ctx) {
  if (ctx->groups) ExFreePoolWithTag(ctx->groups, kGroupTag);
  ctx->groups = NULL;
  for (ULONG g = 0; g < KL_MAX_GROUPS; ++g) ctx->talkers[g] = ctx->listeners[g] = NULL;
}

// The switch stop command to the first channel of each DSP of every board,
// then its second form; the whole-context rule then resets the groups in use.
VOID KlMux_MUXStop(PKL_CONFIG_INFO ctx) {
  for (USHORT p2 = 0; p2 <= 1; ++p2) {
    KL_BOARD_LAYOUT l;
    for (ULONG b = 0; KlCmd_BoardLayout(ctx, b, &l); ++b) {
      for (USHORT c = 0; c < l.channels; c = USHORT(c + kChannelsPerDsp))
        KlCmd_HAPICMDSent(ctx, ULONG(l.firstChannel) + c, hapi::HAPI_SWITCH_STOP, 0, p2);
    }
  }
  if (!WholeContext(ctx) || !ctx->groups) return;
  for (USHORT g = 0; g < ctx->confGroups; ++g) KlMux_Internal_GroupReset(ctx, g);
}

NTSTATUS KlMux_AmxStart(PKL_CONFIG_INFO ctx, PUCHAR out) {
  if (ctx->boardMode == 0) return Status(KLC_NO_MUX);
  if (ctx->switchStarted) {
    if (out) *out = UCHAR(ctx->channels);
    return Status(KLC_MUX_ON);
  }
  if (!ctx->started) return Status(KLC_NOT_STARTED);
  {
    GroupLock lock(ctx);
    MUXInit(ctx);
  }
  ctx->switchStarted = 1;
  if (out) *out = UCHAR(ctx->channels);
  return STATUS_SUCCESS;
}

NTSTATUS KlMux_AmxStop(PKL_CONFIG_INFO ctx, UCHAR total, UCHAR number) {
  if (WholeContext(ctx)) {
    if (!ctx->switchStarted) return Status(KLC_MUX_OFF);
    GroupLock lock(ctx);
    KlMux_MUXStop(ctx);
    ctx->switchStarted = 0;
    return STATUS_SUCCESS;
  }
  KlMux_MUXStop(ctx);
  if (number == UCHAR(total - 1)) ctx->switchStarted = 0;
  return STATUS_SUCCESS;
}

NTSTATUS KlMux_AmxOff(PKL_CONFIG_INFO ctx, UCHAR, UCHAR) {
  if (WholeContext(ctx) && !ctx->switchStarted) return Status(KLC_MUX_OFF);
  GroupLock lock(ctx);
  MUXInit(ctx);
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
  if (!ResolveChannel(ctx, channel, &m)) return Status(KLC_INVALID_CHANNEL);
  KlCmd_StepTdmGv(ctx, channel, CHAR(step), 1);
  return STATUS_SUCCESS;
}

NTSTATUS KlChan_SetCST(PKL_CONFIG_INFO ctx, USHORT channel, USHORT mask, UCHAR rings) {
  USHORT index, board;
  if (!KlCmd_GetChannel(ctx, channel, &index, &board)) return Status(KLC_INVALID_CHANNEL);
  KlQueue_SetEventMask(ctx, channel, mask);
  KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_LINE_REG, 14, rings);
  return STATUS_SUCCESS;
}

BOOLEAN KLGroupListen(PKL_CONFIG_INFO ctx, USHORT g, USHORT board, USHORT channel, PUSHORT result) {
  Member t;
  t.board = board;
  t.channel = channel;
  if (!KlCmd_BoardLayout(ctx, board, &t.layout)) {
    *result = 1;
    return FALSE;
  }
  const bool onBus = TalkerOnBus(ctx, g, t);
  *result = onBus ? 2 : 1;
  return onBus;
}

BOOLEAN KlMux_Internal_GroupEnter(PKL_CONFIG_INFO ctx, USHORT g, USHORT s, USHORT direction) {
  Member m;
  if (!ResolveSwitchable(ctx, s, &m) || m.channel >= m.layout.channels || m.channel >= kMaskBits) return FALSE;
  const bool keep = (direction & kKeepOnHold) != 0;
  direction = USHORT(direction & ~kKeepOnHold);
  if (direction < 1 || direction > 3) return FALSE;
  const bool talk = direction & kTalk, listen = direction & kListen;
  const USHORT bit = Bit(m), r = m.layout.busRecord;
  bool inT = ctx->talkers[g][r] & bit;
  bool inL = ctx->listeners[g][r] & bit;

  if (inT || inL) {
    if ((inL && !listen) || (inT && !talk)) {
      KlMux_Internal_GroupLeave(ctx, g, s);
      inT = inL = false;
    }
  } else {
    for (USHORT h = 0; h < ctx->confGroups; ++h) {
      if (h == g) continue;
      if ((ctx->talkers[h][r] | ctx->listeners[h][r]) & bit) {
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
    if (talk) ctx->talkers[g][r] |= bit;
    if (listen) ctx->listeners[g][r] |= bit;
    return TRUE;
  }
  if (listen && !inL && OwnSlot(ctx, s)) HearTalkers(ctx, g, m);
  if (talk && !inT) {
    ForEachListener(ctx, g, [&](const Member& l) {
      if (!(l == m)) KlMux_MakeMux(ctx, hapi::HAPI_SWITCH_CONNECT, l.board, l.channel, m.board, m.channel, kListen);
    });
  }
  if (listen) ctx->listeners[g][r] |= bit;
  if (talk) ctx->talkers[g][r] |= bit;
  TalkerRefresh(ctx, g);
  return TRUE;
}

VOID KlMux_Internal_GroupLeave(PKL_CONFIG_INFO ctx, USHORT g, USHORT s) {
  Member m;
  if (!Resolve(ctx, s, &m) || m.channel >= m.layout.channels || m.channel >= kMaskBits) return;
  const USHORT bit = Bit(m), r = m.layout.busRecord;
  const bool inT = ctx->talkers[g][r] & bit;
  const bool inL = ctx->listeners[g][r] & bit;
  if (!inT && !inL) return;
  KL_GROUP_RECORD& rec = ctx->groups[g];
  --rec.members;
  if (inL) --rec.listeners;
  if (inT) --rec.talkers;

  // A member leaves disconnected, also from a group on hold: one that entered
  // to stay connected through the hold would otherwise keep hearing.
  if (inL) {
    ctx->listeners[g][r] &= USHORT(~bit);
    if (OwnSlot(ctx, s)) UnhearTalkers(ctx, g, m);
  }
  if (inT) {
    KlCmd_HAPICMDSent(ctx, RecordOf(ctx, m), hapi::HAPI_SWITCH_DISCONNECT, BusSlot(ctx, m.board, m.channel, m.layout),
                      kTalkParam);
    ctx->talkers[g][r] &= USHORT(~bit);
    ForEachListener(ctx, g, [&](const Member& l) {
      KlMux_MakeMux(ctx, hapi::HAPI_SWITCH_DISCONNECT, l.board, l.channel, m.board, m.channel, kListen);
    });
  }
  if (rec.state != kGroupHeld) TalkerRefresh(ctx, g);
}

VOID KlMux_Internal_GroupReset(PKL_CONFIG_INFO ctx, USHORT g) {
  KL_GROUP_RECORD& rec = ctx->groups[g];
  if (rec.state == kGroupClosed) return;
  for (USHORT s = 0; s < ctx->totalSlots; ++s) KlMux_Internal_GroupLeave(ctx, g, s);
  std::memset(ctx->talkers[g], 0, MaskEntries(ctx) * sizeof(USHORT));
  std::memset(ctx->listeners[g], 0, MaskEntries(ctx) * sizeof(USHORT));
  rec.members = rec.talkers = rec.listeners = 0;
  rec.state = kGroupOpen;
}

VOID KlMux_Internal_GroupHold(PKL_CONFIG_INFO ctx, USHORT g) {
  KL_GROUP_RECORD& rec = ctx->groups[g];
  if (rec.state == kGroupHeld) return;
  ForEachListener(ctx, g, [&](const Member& l) { UnhearTalkers(ctx, g, l); });
  rec.state = kGroupHeld;
}

VOID KlMux_Internal_GroupUnhold(PKL_CONFIG_INFO ctx, USHORT g) {
  KL_GROUP_RECORD& rec = ctx->groups[g];
  if (rec.state != kGroupHeld) return;
  ForEachListener(ctx, g, [&](const Member& l) { HearTalkers(ctx, g, l); });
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

NTSTATUS KlMux_GroupSet(PKL_CONFIG_INFO ctx, USHORT g, const USHORT* array) {
  if (!GroupsReady(ctx)) return Status(KLC_MUX_OFF);
  GroupLock lock(ctx);
  if (!GroupInUse(ctx, g) || !array) return Status(KLC_INVALID_PARAM);
  KL_GROUP_RECORD& rec = ctx->groups[g];
  rec.reserved[0] = 1;  // busy while it changes
  if (array[0] == kArrayHoldOff)
    KlMux_Internal_GroupUnhold(ctx, g);
  else if (array[0] == kArrayHoldOn)
    KlMux_Internal_GroupHold(ctx, g);
  for (USHORT s = 0; s < ctx->totalSlots && s < KLDSP_MUX_ARRAY_SLOTS; ++s) {
    const USHORT entry = array[1 + s];
    if (entry == kArrayLeave)
      KlMux_Internal_GroupLeave(ctx, g, s);
    else if (entry >= 1 && entry <= 7 && entry != kKeepOnHold)
      KlMux_Internal_GroupEnter(ctx, g, s, entry);
  }
  rec.reserved[0] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS KlMux_GroupGet(PKL_CONFIG_INFO ctx, USHORT g, PUSHORT array) {
  if (!GroupsReady(ctx)) return Status(KLC_MUX_OFF);
  GroupLock lock(ctx);
  if (!GroupInUse(ctx, g) || !array) return Status(KLC_INVALID_PARAM);
  array[0] = ctx->groups[g].state;
  ULONG at = 1;
  for (ULONG r = 0; r < MaskEntries(ctx); ++r) {
    const KL_BUS_RECORD* rec = Record(ctx, USHORT(r));
    const USHORT slots = rec ? rec->slotCount : 0;
    for (USHORT k = 0; k < slots && at <= KLDSP_MUX_ARRAY_SLOTS; ++k, ++at) {
      const USHORT bit = k < kMaskBits ? USHORT(1u << k) : 0;
      array[at] = USHORT(((ctx->talkers[g][r] & bit) ? 1 : 0) | ((ctx->listeners[g][r] & bit) ? 2 : 0));
    }
  }
  return STATUS_SUCCESS;
}
