// The termination rules over the channel state: time and digit conditions,
// and the meaning of the DSP's line, tone, activity and connect messages.
#include "klcore/kl_term_rules.h"

#include <hapi/hapi.h>

#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_status.h"

namespace {

constexpr UCHAR kAnyDigit = '@';
constexpr UCHAR kStartAtFirstDigit = 0x04;
constexpr UCHAR kStartOnVoice = 0x10;
constexpr UCHAR kStartOnLoop = 0x20;

UCHAR Upper(UCHAR c) { return (c >= 'a' && c <= 'z') ? UCHAR(c - 'a' + 'A') : c; }

// Position (1-based) of the first new digit that the mask selects, or 0.
ULONG MaskHit(const KL_TERM_INPUT& in, ULONG first, ULONG last) {
  const USHORT mask = in.term->DigitMask;
  for (ULONG pos = first; pos <= last; ++pos) {
    const UCHAR digit = Upper(in.digits[pos - 1]);
    for (ULONG bit = 0; bit < 16; ++bit) {
      if ((mask & (1u << bit)) && Upper(UCHAR(in.digitMap[bit])) == digit) return pos;
    }
  }
  return 0;
}

ULONG TermDigitHit(const KL_TERM_INPUT& in, ULONG first, ULONG last) {
  const UCHAR wanted = Upper(in.term->TermDigit);
  for (ULONG pos = first; pos <= last; ++pos) {
    if (Upper(in.digits[pos - 1]) == wanted) return pos;
  }
  return 0;
}

KL_TERM_RESULT Fired(KL_TERM_RESULT r, USHORT code, ULONG count, USHORT value) {
  r.fired = TRUE;
  r.code = code;
  r.count = USHORT(count);
  r.value = value;
  return r;
}

KL_EVENT_RESULT Verdict(ULONG verdict, USHORT code = 0, USHORT value = 0) {
  KL_EVENT_RESULT r = {};
  r.verdict = verdict;
  r.code = code;
  r.value = value;
  return r;
}
KL_EVENT_RESULT None() { return Verdict(KL_TERM_VERDICT_NONE); }
KL_EVENT_RESULT Event(USHORT code, USHORT value = 0) { return Verdict(KL_TERM_VERDICT_EVENT, code, value); }
KL_EVENT_RESULT End(USHORT code, USHORT value = 0) { return Verdict(KL_TERM_VERDICT_TERMINATE, code, value); }

// A loop drop: the end of an operation that watches for it, else an event.
KL_EVENT_RESULT LoopDrop(const KL_CHANNEL_EXT* ext, USHORT opts, USHORT p1) {
  if (ext->term.CpmMode != 0 && (opts & 0x0001)) return End(EVT_LOOP_STOP, p1);
  if (ext->status.eventMask & 0x01) return Event(EVT_LOOP_DROP, p1);
  return None();
}

// Starts an armed record: state, data request and start event.
VOID StartArmedRecord(PKL_CHANNEL_EXT ext, KL_EVENT_RESULT& r, USHORT event) {
  KLDSP_STATUS_BLOCK& st = ext->status;
  if (st.state == CHST_REC_FILE_WAIT) {
    st.state = CHST_REC_FILE;
    ext->op.bufRequest = 4;
  } else if (st.state == CHST_REC_STREAM_WAIT) {
    st.state = CHST_REC_STREAM;
    ext->op.bufRequest = 4;
  } else if (st.state == CHST_REC_BUF_WAIT) {
    st.state = CHST_REC_BUF;
  }
  st.bytesDoneHigh = 0;
  st.bytesDoneLow = 0;
  ext->term.StartControl = UCHAR(ext->term.StartControl & ~(kStartOnVoice | kStartOnLoop));
  r.queueCode = event;
}

KL_EVENT_RESULT ToneResult(PKL_CHANNEL_EXT ext, const KL_EVENT_CONTEXT& ec, USHORT opts, bool analysis, USHORT name) {
  KL_OPERATION_BLOCK& op = ext->op;
  KL_CPM_RESULT& res = ext->cpmResult;
  const USHORT moni = op.moniMask;
  if (analysis) op.cpmModeSet = 1;  // the first result ends the analysis phase
  switch (name) {
    case 250:
    case 251:
    case 252:
      if (op.dspOp == 1) op.dspOp = 2;  // a waiting 'W' goes on
      if (analysis) return (opts & 0x0010) ? End(EVT_CPM_STOP, KL_CPM_MON_DIAL) : None();
      return (moni & 0x0004) ? Event(EVT_MON_DIAL) : None();
    case 253:
    case 255:
      if (analysis && (opts & (0x0100 | 0x0020))) {
        res.cpm_term = KL_CPM_BUSY;
        res.sub_term = name == 253 ? KL_CPM_BUSY_NORMAL : KL_CPM_BUSY_TRUNK;
        return End(EVT_CPM_STOP, KL_CPM_BUSY);
      }
      if (name == 253 && (moni & 0x0001)) return Event(EVT_MON_BUSY);
      if (name == 255 && (moni & 0x0002)) return Event(EVT_MON_BUSY_TRUNK);
      return None();
    case 254:
    case 256: {
      op.ringbackCount = USHORT(op.ringbackCount + 1);
      ext->status.lineStatus |= 0x04;
      KL_EVENT_RESULT r = None();
      if (analysis && op.ringbackCount >= op.cpmTimeout && (opts & 0x0400)) {
        res.cpm_term = KL_CPM_NO_ANSWER;
        r = End(EVT_CPM_STOP, KL_CPM_NO_ANSWER);
      } else if (name == 254 && (moni & 0x0020)) {
        r = Event(EVT_MON_RINGBACK);
      } else if (name == 256 && (moni & 0x0040)) {
        r = Event(EVT_MON_DRINGBACK);
      }
      // Call progress times its no-ringback limit from the last ringback; a
      // record's or a play's time limit runs on from its start.
      r.restartTimer = ext->status.funcCode == 7;
      return r;
    }
    case 258:
    case 259:
      if (analysis && (opts & 0x0200)) {
        res.cpm_term = KL_CPM_CONNECT_FAX_TERM;
        res.sub_term = KL_CPM_CONNECT_FAX;
        return End(EVT_CPM_STOP, KL_CPM_CONNECT_FAX);
      }
      if (analysis) return None();
      return (moni & 0x0100) ? Event(EVT_MON_FAX) : None();
    case 283:
      return Event(EVT_RECOFFHOOK);
    case 284:
    case 285:
    case 286:
      if (analysis) {
        if (opts & 0x0800) {
          res.cpm_term = KL_CPM_INTERCEPT;
          return End(EVT_CPM_STOP, KL_CPM_INTERCEPT);
        }
        return None();
      }
      return (moni & 0x0080) ? Event(EVT_MON_SIT) : None();
    default:
      (void)ec;
      return None();
  }
}

}  // namespace

KL_TERM_RESULT KlTermRule_Conditions(const KL_TERM_INPUT& in) {
  const KLDSP_TERM_BLOCK& t = *in.term;
  KL_TERM_RESULT r = {};
  r.digitScan = UCHAR(in.digitScan);
  const ULONG count = in.digitCount;
  if (count != 0 && count != in.digitScan) {
    const ULONG first = in.digitScan + 1;
    ULONG last = t.MaxDigits != 0 ? t.MaxDigits : count;
    if (last > count) last = count;
    r.digitScan = UCHAR(count);
    if (first <= last) {
      if (t.TermDigit == kAnyDigit) return Fired(r, EVT_TERMDIGIT, first, in.digits[first - 1]);
      ULONG hit = 0;
      USHORT hitCode = 0;
      if (t.DigitMaskOn != 0 && t.DigitMask != 0) {
        hit = MaskHit(in, first, last);
        hitCode = EVT_DIGITMASK;
        if (hit != 0 && last - first + 1 < 2) return Fired(r, hitCode, hit, in.digits[hit - 1]);
      }
      if (t.TermDigit != 0) {
        const ULONG term = TermDigitHit(in, first, last);
        if (term != 0 && (hit == 0 || term < hit)) {
          hit = term;
          hitCode = EVT_TERMDIGIT;
        }
      }
      if (hit != 0) return Fired(r, hitCode, hit, in.digits[hit - 1]);
    }
    if (t.MaxDigits != 0 && count >= t.MaxDigits) {
      return Fired(r, EVT_MAXDIGITS, t.MaxDigits, in.digits[t.MaxDigits - 1]);
    }
    r.count = USHORT(count);
  }
  if (t.MaxTime != 0 && in.elapsedMs >= ULONG(t.MaxTime) * 1000u) return Fired(r, EVT_MAXTIME, count, 0);
  if (t.DigitTime == 0) return r;
  if ((t.StartControl & kStartAtFirstDigit) && count == 0) return r;
  const ULONG since = in.elapsedMs >= in.lastDigitMs ? in.elapsedMs - in.lastDigitMs : 0;
  if (since > ULONG(t.DigitTime) * 1000u) return Fired(r, EVT_INTERDIGIT, count, 0);
  return r;
}

USHORT KlTermRule_CpmOptions(const KL_CHANNEL_EXT* ext, USHORT playMonitoring, BOOLEAN* analysis) {
  USHORT opts = 0;
  switch (ext->term.CpmMode) {
    case 1:
      opts = USHORT(ext->term.TermMask & 0xFF);
      break;
    case 2:
      opts = ext->term.TermMask;
      break;
    default:
      break;
  }
  *analysis = ext->op.cpmModeSet == 2;
  if (ext->status.funcCode == 2) {
    if (playMonitoring == 0) {
      opts &= 0x0001;
    } else if (playMonitoring == 1) {
      opts = USHORT((opts & 0x0001) | 0x1130);
      *analysis = TRUE;
    }
  }
  return opts;
}

KL_EVENT_RESULT KlTermRule_Event(PKL_CHANNEL_EXT ext, const KL_EVENT_CONTEXT& ec, USHORT message, USHORT p1,
                                 USHORT p2) {
  (void)p2;
  KLDSP_STATUS_BLOCK& st = ext->status;
  KL_OPERATION_BLOCK& op = ext->op;
  BOOLEAN analysis = FALSE;
  const USHORT opts = KlTermRule_CpmOptions(ext, ec.playMonitoring, &analysis);
  if (message == hapi::HAPI_MSG_CONNECT && p1 == 2 && st.funcCode != 7) message = hapi::HAPI_MSG_LOOP_OFF;
  if (message == hapi::HAPI_MSG_TONE && p1 == 283 && ec.receiveOffHookSwitch == 0) message = hapi::HAPI_MSG_LOOP_OFF;

  switch (message) {
    case hapi::HAPI_MSG_LOOP_ON: {
      st.lineStatus = UCHAR((st.lineStatus | 0x02) & ~0x20);
      if (st.state == CHST_WINK || st.state == CHST_CALL) return None();
      KL_EVENT_RESULT r = (st.eventMask & 0x40) ? Event(EVT_LOOP_ON, p1) : None();
      if ((ext->term.StartControl & kStartOnLoop) &&
          (st.state == CHST_REC_FILE_WAIT || st.state == CHST_REC_STREAM_WAIT)) {
        StartArmedRecord(ext, r, EVT_LOOPON_RECORD);
      }
      return r;
    }
    case hapi::HAPI_MSG_LOOP_OFF:
      st.lineStatus |= 0x20;
      if (st.state == CHST_WINK || op.dspOp == 3) return None();
      return LoopDrop(ext, opts, p1);
    case hapi::HAPI_MSG_REVERSAL:
      st.lineStatus |= 0x02;
      if (ec.reversalIsLoopDrop && st.funcCode != 7) return LoopDrop(ext, opts, p1);
      return (op.moniMask & 0x0400) ? Event(EVT_REVERSAL, p1) : None();
    case hapi::HAPI_MSG_RING:
      st.lineStatus &= UCHAR(~0x10);
      if (opts & 0x0002) return End(EVT_CPM_STOP, KL_CPM_RING);
      return (st.eventMask & 0x02) ? Event(EVT_RINGS) : None();
    case hapi::HAPI_MSG_SILENCE: {
      st.lineStatus |= 0x80;
      if (st.funcCode & 7) {
        const USHORT level = USHORT(p1 / 10);
        if (level > ext->silLevel) {
          ext->silLevelPrev = ext->silLevel;
          ext->silLevel = level;
        } else {
          ext->silLevelPrev = level;
        }
        ext->cpmResult.silLevel = ext->silLevel;
        ext->cpmResult.silLevelPrev = ext->silLevelPrev;
      }
      if (opts & 0x0004) return End(EVT_CPM_STOP, KL_CPM_MON_SILENCE);
      return Event(EVT_MON_SILENCE, USHORT(p1 / 10));
    }
    case hapi::HAPI_MSG_NOISE: {
      st.lineStatus &= 0x7F;
      if (st.funcCode & 7) {
        ext->noiseLevel = USHORT(p1 / 10);
        ext->cpmResult.noiseLevel = ext->noiseLevel;
      }
      if (opts & 0x0008) return End(EVT_CPM_STOP, KL_CPM_MON_NOISE);
      KL_EVENT_RESULT r = Event(EVT_MON_NOISE, USHORT(p1 / 10));
      if ((ext->term.StartControl & kStartOnVoice) &&
          (st.state == CHST_REC_FILE_WAIT || st.state == CHST_REC_BUF_WAIT || st.state == CHST_REC_STREAM_WAIT)) {
        op.voiceCount = UCHAR(op.voiceCount + 1);
        if (ext->term.ToneDuration == 0 || op.voiceCount >= ext->term.ToneDuration) {
          StartArmedRecord(ext, r, EVT_VOICE_RECORD);
        }
      }
      return r;
    }
    case hapi::HAPI_MSG_NOISE_LIMIT:
      return (st.funcCode == 1 || st.funcCode == 2) ? End(EVT_MAX_NOISE) : None();
    case hapi::HAPI_MSG_HOOK_OFF: {
      KL_EVENT_RESULT r = st.state == CHST_HOOK ? End(EVT_OFFHOOK) : None();
      st.lineStatus = UCHAR((st.lineStatus & ~0x08) | 0x10);
      if (st.state == CHST_CALL) {
        op.cpmActive = 2;
        st.funcCode = 0;
      }
      r.pendingOpCleared = TRUE;
      return r;
    }
    case hapi::HAPI_MSG_HOOK_ON: {
      st.lineStatus |= 0x08 | 0x10;
      KL_EVENT_RESULT r = None();
      if (st.state == CHST_HOOK) {
        st.lineStatus |= 0x20;
        r = End(EVT_ONHOOK);
      }
      r.pendingOpCleared = TRUE;
      return r;
    }
    case hapi::HAPI_MSG_WINK:
      op.dspOp = 0;
      return End(EVT_WINKDONE);
    case hapi::HAPI_MSG_CONNECT: {
      KL_CPM_RESULT& res = ext->cpmResult;
      if (opts & 0x0200) {
        res.cpm_term = p1 == 18 ? KL_CPM_CONNECT_FAX_TERM : KL_CPM_CONNECT;
        switch (p1) {
          case 18:
            res.sub_term = KL_CPM_CONNECT_FAX;
            break;
          case 2:
            res.sub_term = KL_CPM_CONNECT_LOOP;
            break;
          case 3:
            res.sub_term = KL_CPM_CONNECT;
            break;
          case 1:
            res.sub_term = KL_CPM_CONNECT_CADBRK;
            break;
          case 4:
            res.sub_term = KL_CPM_CONNECT_MACHINE;
            break;
          default:
            break;
        }
        return End(EVT_CPM_STOP, KL_CPM_CONNECT);
      }
      if ((opts & 0x0001) && p1 == 2) {
        res.sub_term = KL_CPM_CONNECT_LOOP;
        res.cpm_term = KL_CPM_CONNECT;
        return End(EVT_CPM_STOP, KL_CPM_CONNECT);
      }
      return None();
    }
    case hapi::HAPI_MSG_TONE:
      ext->lastTone = p1;
      ext->cpmResult.lastTone = p1;
      return ToneResult(ext, ec, opts, analysis, p1);
    default:
      return None();
  }
}
