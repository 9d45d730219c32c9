// The termination rules over the channel state: time and digit conditions,
// and the meaning of the DSP's line, tone, activity and connect messages.
#include "klcore/kl_term_rules.h"

#include <hapi/hapi.h>

#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_status.h"
#include "kldsp/kldsp_tone_records.h"

namespace {

// The activity levels are kept while the running function has one of these
// bits (1 to 7 and their like).
constexpr UCHAR kLevelFunctions = 7;
constexpr USHORT kLevelScale = 10;  // the DSP reports levels times 10
// Both start conditions together: StartArmedRecord clears them in one step, so a record armed for
// voice and loop starts once.
constexpr UCHAR kArmed = KLDSP_START_ON_VOICE | KLDSP_START_ON_LOOP;

// Folds ASCII letters only. Both sides of each digit comparison go through it, so a stored 'a'
// matches a wanted 'A'.
UCHAR Upper(UCHAR c) { return (c >= 'a' && c <= 'z') ? UCHAR(c - 'a' + 'A') : c; }

// Position (1-based) of the first new digit that the mask selects, or 0.
ULONG MaskHit(const KL_TERM_INPUT& in, ULONG first, ULONG last) {
  // Bit n of the mask stands for entry n of digitMap. With a map of "D1234567890*#ABC", bit 0
  // selects 'D', bit 10 selects '0' and bit 12 selects '#'. The caller keeps `last` within the
  // digits held, because nothing here checks the index.
  const USHORT mask = in.term->DigitMask;
  for (ULONG pos = first; pos <= last; ++pos) {
    const UCHAR digit = Upper(in.digits[pos - 1]);
    for (ULONG bit = 0; bit < 16; ++bit) {
      if ((mask & (1u << bit)) && Upper(UCHAR(in.digitMap[bit])) == digit) return pos;
    }
  }
  return 0;
}

// Positions count from 1, which leaves 0 free to mean that the digit was not found.
ULONG TermDigitHit(const KL_TERM_INPUT& in, ULONG first, ULONG last) {
  const UCHAR wanted = Upper(in.term->TermDigit);
  for (ULONG pos = first; pos <= last; ++pos) {
    if (Upper(in.digits[pos - 1]) == wanted) return pos;
  }
  return 0;
}

// Takes the result by value and returns it changed, so the digitScan already stored in it survives
// into the fired result.
KL_TERM_RESULT Fired(KL_TERM_RESULT r, USHORT code, ULONG count, USHORT value) {
  r.fired = TRUE;
  r.code = code;
  r.count = USHORT(count);
  r.value = value;
  return r;
}

// Starts from a zeroed result: queueCode, restartTimer and pendingOpCleared stay off unless a
// handler sets them afterwards.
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
  // The mode is tested as well as the option, since KlTermRule_CpmOptions can add play monitoring
  // bits while CpmMode is NONE. Ending the operation takes precedence over the event, so one drop
  // gives one verdict.
  if (ext->term.CpmMode != KLDSP_CPM_NONE && (opts & KLDSP_CPM_OPT_LOOP_DROP)) return End(EVT_LOOP_STOP, p1);
  if (ext->status.eventMask & KLDSP_EVENTS_LOOP_DROP) return Event(EVT_LOOP_DROP, p1);
  return None();
}

// Starts an armed record: state, data request and start event.
VOID StartArmedRecord(PKL_CHANNEL_EXT ext, KL_EVENT_RESULT& r, USHORT event) {
  // Callers check for a waiting state first; in another state no branch would match, yet the byte
  // counts and start bits would still be reset. File and stream records also raise a buffer
  // request, while a buffer record just changes state.
  KLDSP_STATUS_BLOCK& st = ext->status;
  if (st.state == CHST_REC_FILE_WAIT) {
    st.state = CHST_REC_FILE;
    ext->op.bufRequest = KL_BUF_ARMED_STARTED;
  } else if (st.state == CHST_REC_STREAM_WAIT) {
    st.state = CHST_REC_STREAM;
    ext->op.bufRequest = KL_BUF_ARMED_STARTED;
  } else if (st.state == CHST_REC_BUF_WAIT) {
    st.state = CHST_REC_BUF;
  }
  st.bytesDoneHigh = 0;
  st.bytesDoneLow = 0;
  // With the start bits gone, a later noise or loop report can't start the same record again.
  ext->term.StartControl = UCHAR(ext->term.StartControl & ~kArmed);
  // The start event travels in queueCode beside the verdict, so the caller gets both it and the
  // noise or loop event already in r.
  r.queueCode = event;
}

// A silence report: the line's silence and, while levels are kept, the
// highest and the last silence levels.
KL_EVENT_RESULT SilenceResult(PKL_CHANNEL_EXT ext, USHORT opts, USHORT p1) {
  KLDSP_STATUS_BLOCK& st = ext->status;
  st.lineStatus |= KLDSP_LINE_SILENCE;
  if (st.funcCode & kLevelFunctions) {
    const USHORT level = USHORT(p1 / kLevelScale);
    // A new high pushes the old high into silLevelPrev; a level that is equal or lower goes
    // straight there. Reports of 300, 425 and 350 give levels 30, 42 and 35: after the second,
    // silLevel is 42 and silLevelPrev 30; after the third they are 42 and 35.
    if (level > ext->silLevel) {
      ext->silLevelPrev = ext->silLevel;
      ext->silLevel = level;
    } else {
      ext->silLevelPrev = level;
    }
    ext->cpmResult.silLevel = ext->silLevel;
    ext->cpmResult.silLevelPrev = ext->silLevelPrev;
  }
  // The end carries a fixed reason code, while the event below carries the level itself.
  if (opts & KLDSP_CPM_OPT_SILENCE) return End(EVT_CPM_STOP, KL_CPM_MON_SILENCE);
  return Event(EVT_MON_SILENCE, USHORT(p1 / kLevelScale));
}

// A noise report: the noise level, and the start of a record armed for voice
// once enough reports came.
KL_EVENT_RESULT NoiseResult(PKL_CHANNEL_EXT ext, USHORT opts, USHORT p1) {
  KLDSP_STATUS_BLOCK& st = ext->status;
  KL_OPERATION_BLOCK& op = ext->op;
  // The complement is computed as an int, hence the cast back to the width of the status byte.
  st.lineStatus &= UCHAR(~KLDSP_LINE_SILENCE);
  if (st.funcCode & kLevelFunctions) {
    ext->noiseLevel = USHORT(p1 / kLevelScale);
    ext->cpmResult.noiseLevel = ext->noiseLevel;
  }
  // Ending on noise returns before the check for an armed record, so with this option set voice
  // starts no record here.
  if (opts & KLDSP_CPM_OPT_NOISE) return End(EVT_CPM_STOP, KL_CPM_MON_NOISE);
  KL_EVENT_RESULT r = Event(EVT_MON_NOISE, USHORT(p1 / kLevelScale));
  if ((ext->term.StartControl & KLDSP_START_ON_VOICE) &&
      (st.state == CHST_REC_FILE_WAIT || st.state == CHST_REC_BUF_WAIT || st.state == CHST_REC_STREAM_WAIT)) {
    op.voiceCount = UCHAR(op.voiceCount + 1);
    // ToneDuration serves here as a number of noise reports: 0 or 1 starts the record on the first
    // report, 3 on the third. The noise event in r is still returned on the report that starts it.
    if (ext->term.ToneDuration == 0 || op.voiceCount >= ext->term.ToneDuration) {
      StartArmedRecord(ext, r, EVT_VOICE_RECORD);
    }
  }
  return r;
}

// The DSP's connect result (its kind in p1) during call analysis.
KL_EVENT_RESULT ConnectResult(PKL_CHANNEL_EXT ext, USHORT opts, USHORT p1) {
  KL_CPM_RESULT& res = ext->cpmResult;
  // With this option each kind of connect ends the operation. An unlisted kind still ends it, but
  // leaves sub_term as it was.
  if (opts & KLDSP_CPM_OPT_CONNECT) {
    res.cpm_term = p1 == hapi::kConnectFax ? KL_CPM_CONNECT_FAX_TERM : KL_CPM_CONNECT;
    switch (p1) {
      case hapi::kConnectFax:
        res.sub_term = KL_CPM_CONNECT_FAX;
        break;
      case hapi::kConnectLoop:
        res.sub_term = KL_CPM_CONNECT_LOOP;
        break;
      case hapi::kConnectVoice:
        res.sub_term = KL_CPM_CONNECT;
        break;
      case hapi::kConnectCadenceBreak:
        res.sub_term = KL_CPM_CONNECT_CADBRK;
        break;
      case hapi::kConnectMachine:
        res.sub_term = KL_CPM_CONNECT_MACHINE;
        break;
      default:
        break;
    }
    // The event value is the same for all kinds, fax included; cpm_term and sub_term in the result
    // tell them apart.
    return End(EVT_CPM_STOP, KL_CPM_CONNECT);
  }
  // Without the connect option, a loop connect still ends an operation that watches the loop. This
  // is reached only in call progress, because KlTermRule_Event turns a loop connect into a
  // loop-off message for other functions.
  if ((opts & KLDSP_CPM_OPT_LOOP_DROP) && p1 == hapi::kConnectLoop) {
    res.sub_term = KL_CPM_CONNECT_LOOP;
    res.cpm_term = KL_CPM_CONNECT;
    return End(EVT_CPM_STOP, KL_CPM_CONNECT);
  }
  return None();
}

KL_EVENT_RESULT ToneResult(PKL_CHANNEL_EXT ext, USHORT opts, bool analysis, USHORT name) {
  KL_OPERATION_BLOCK& op = ext->op;
  KL_CPM_RESULT& res = ext->cpmResult;
  const USHORT moni = op.moniMask;
  // The caller's `analysis` value was taken before this change, so the current tone is still
  // judged by the analysis rules and the next one by the monitor rules. Even a tone name not
  // handled below ends the phase. A play with analysis monitoring is the exception:
  // KlTermRule_CpmOptions sets the flag anew for each message.
  if (analysis) op.cpmModeSet = KLDSP_CPM_MONITOR;  // the first result ends the analysis phase
  switch (name) {
    case CPM_DIAL1:
    case CPM_DIAL2:
    case CPM_DIAL3:
      if (op.dspOp == KL_DSP_OP_DIAL_WAIT) op.dspOp = KL_DSP_OP_WAIT_OVER;  // a waiting 'W' goes on
      // During analysis a dial tone either ends the operation or is dropped; the monitor mask is
      // not consulted.
      if (analysis) return (opts & KLDSP_CPM_OPT_DIAL) ? End(EVT_CPM_STOP, KL_CPM_MON_DIAL) : None();
      return (moni & KLDSP_MONI_DIAL) ? Event(EVT_MON_DIAL) : None();
    case CPM_BUSY1:
    case CPM_BUSY2:
      // Either busy option accepts both busy tones, and sub_term records which was heard. Without
      // them, control falls through to the monitor events even during analysis, unlike the dial,
      // fax and SIT cases.
      if (analysis && (opts & (KLDSP_CPM_OPT_BUSY2 | KLDSP_CPM_OPT_BUSY))) {
        res.cpm_term = KL_CPM_BUSY;
        res.sub_term = name == CPM_BUSY1 ? KL_CPM_BUSY_NORMAL : KL_CPM_BUSY_TRUNK;
        return End(EVT_CPM_STOP, KL_CPM_BUSY);
      }
      if (name == CPM_BUSY1 && (moni & KLDSP_MONI_BUSY)) return Event(EVT_MON_BUSY);
      if (name == CPM_BUSY2 && (moni & KLDSP_MONI_BUSY_TRUNK)) return Event(EVT_MON_BUSY_TRUNK);
      return None();
    case CPM_RINGBACK1:
    case CPM_RINGBACK2: {
      // Ringbacks are counted outside analysis too, so those heard earlier count towards the
      // no-answer limit.
      op.ringbackCount = USHORT(op.ringbackCount + 1);
      ext->status.lineStatus |= KLDSP_LINE_RINGBACK;
      KL_EVENT_RESULT r = None();
      // cpmTimeout is compared with a count of ringbacks, not with a time: at 4, the fourth
      // ringback ends the call with no answer.
      if (analysis && op.ringbackCount >= op.cpmTimeout && (opts & KLDSP_CPM_OPT_NO_ANSWER)) {
        res.cpm_term = KL_CPM_NO_ANSWER;
        r = End(EVT_CPM_STOP, KL_CPM_NO_ANSWER);
      } else if (name == CPM_RINGBACK1 && (moni & KLDSP_MONI_RINGBACK)) {
        r = Event(EVT_MON_RINGBACK);
      } else if (name == CPM_RINGBACK2 && (moni & KLDSP_MONI_DRINGBACK)) {
        r = Event(EVT_MON_DRINGBACK);
      }
      // Call progress times its no-ringback limit from the last ringback; a
      // record's or a play's time limit runs on from its start.
      r.restartTimer = ext->status.funcCode == KLDSP_FUNC_CPM;
      return r;
    }
    case CPM_FAX1:
    case CPM_FAX2:
      if (analysis && (opts & KLDSP_CPM_OPT_CONNECT)) {
        res.cpm_term = KL_CPM_CONNECT_FAX_TERM;
        res.sub_term = KL_CPM_CONNECT_FAX;
        // The event value names the fax here, whereas a fax reported through ConnectResult ends
        // with the general connect value.
        return End(EVT_CPM_STOP, KL_CPM_CONNECT_FAX);
      }
      if (analysis) return None();
      return (moni & KLDSP_MONI_FAX) ? Event(EVT_MON_FAX) : None();
    case CPM_RECOFFHOOK:
      // Reported without a mask check. The tone gets this far only when receiveOffHookSwitch is
      // nonzero; otherwise KlTermRule_Event has already made it a loop-off message.
      return Event(EVT_RECOFFHOOK);
    case CPM_SIT1:
    case CPM_SIT2:
    case CPM_SIT3:
      if (analysis) {
        if (opts & KLDSP_CPM_OPT_INTERCEPT) {
          res.cpm_term = KL_CPM_INTERCEPT;
          return End(EVT_CPM_STOP, KL_CPM_INTERCEPT);
        }
        return None();
      }
      return (moni & KLDSP_MONI_SIT) ? Event(EVT_MON_SIT) : None();
    default:
      return None();
  }
}

}  // namespace

KL_TERM_RESULT KlTermRule_Conditions(const KL_TERM_INPUT& in) {
  const KLDSP_TERM_BLOCK& t = *in.term;
  KL_TERM_RESULT r = {};
  // Hands the old scan position back, so a call without new digits leaves the caller's position
  // unchanged.
  r.digitScan = UCHAR(in.digitScan);
  const ULONG count = in.digitCount;
  if (count != 0 && count != in.digitScan) {
    // digitScan is the number of digits already judged. With 2 judged and 5 held, the new ones are
    // positions 3 to 5.
    const ULONG first = in.digitScan + 1;
    ULONG last = t.MaxDigits != 0 ? t.MaxDigits : count;
    // Digits beyond MaxDigits can't match a terminator: with a limit of 4 and 5 digits held,
    // position 5 is left out. If the limit lies below `first`, the search is skipped and the
    // MaxDigits test decides.
    if (last > count) last = count;
    r.digitScan = UCHAR(count);
    if (first <= last) {
      // Any digit counts, so the first new one ends the operation before the mask is looked at.
      if (t.TermDigit == KLDSP_ANY_DIGIT) return Fired(r, EVT_TERMDIGIT, first, in.digits[first - 1]);
      ULONG hit = 0;
      USHORT hitCode = 0;
      if (t.DigitMaskOn != 0 && t.DigitMask != 0) {
        hit = MaskHit(in, first, last);
        hitCode = EVT_DIGITMASK;
        // With a single new digit the mask hit can be returned at once: a terminating digit at the
        // same position would lose to it below anyway.
        if (hit != 0 && last - first + 1 < 2) return Fired(r, hitCode, hit, in.digits[hit - 1]);
      }
      if (t.TermDigit != 0) {
        const ULONG term = TermDigitHit(in, first, last);
        // The earliest position wins, and a tie stays with the mask. For "12#5" with '5' in the
        // mask and '#' as TermDigit, the hits are 4 and 3, so EVT_TERMDIGIT fires with a count of
        // 3.
        if (term != 0 && (hit == 0 || term < hit)) {
          hit = term;
          hitCode = EVT_TERMDIGIT;
        }
      }
      if (hit != 0) return Fired(r, hitCode, hit, in.digits[hit - 1]);
    }
    // Checked after the terminators, so a terminator within the limit gives its own code. The
    // count reported is the limit, not the digits held: 6 digits with a limit of 4 report 4 and
    // the fourth digit.
    if (t.MaxDigits != 0 && count >= t.MaxDigits) {
      return Fired(r, EVT_MAXDIGITS, t.MaxDigits, in.digits[t.MaxDigits - 1]);
    }
    r.count = USHORT(count);
  }
  // Digit conditions come first, so a digit that ends the operation wins over a time limit reached
  // in the same call. The limit is in seconds and fires on equality: 60 fires at 60000 ms.
  if (t.MaxTime != 0 && in.elapsedMs >= ULONG(t.MaxTime) * 1000u) return Fired(r, EVT_MAXTIME, count, 0);
  if (t.DigitTime == 0) return r;
  // With this flag the gap between digits isn't timed until a digit has arrived.
  if ((t.StartControl & KLDSP_START_AT_FIRST_DIGIT) && count == 0) return r;
  // The last digit may be stamped later than the elapsed time passed in; the unsigned difference
  // would then wrap to a huge gap and fire at once.
  const ULONG since = in.elapsedMs >= in.lastDigitMs ? in.elapsedMs - in.lastDigitMs : 0;
  // Unlike MaxTime, this needs more than the limit: with DigitTime 5, 5000 ms does not fire and
  // 5001 ms does.
  if (since > ULONG(t.DigitTime) * 1000u) return Fired(r, EVT_INTERDIGIT, count, 0);
  return r;
}

// Builds the option bits that decide between ending and reporting. A CpmMode other than monitor or
// analysis starts from no options; monitor mode keeps just the bits allowed for monitoring.
USHORT KlTermRule_CpmOptions(const KL_CHANNEL_EXT* ext, USHORT playMonitoring, BOOLEAN* analysis) {
  USHORT opts = 0;
  switch (ext->term.CpmMode) {
    case KLDSP_CPM_MONITOR:
      opts = USHORT(ext->term.TermMask & KLDSP_CPM_OPT_MONITOR_BITS);
      break;
    case KLDSP_CPM_ANALYSIS:
      opts = ext->term.TermMask;
      break;
    default:
      break;
  }
  *analysis = ext->op.cpmModeSet == KLDSP_CPM_ANALYSIS;
  // A play narrows the options further: with no monitoring only the loop drop bit survives, and
  // with analysis monitoring the fixed monitoring set is added to it. Other monitoring values
  // leave the options as they are.
  if (ext->status.funcCode == KLDSP_FUNC_PLAY) {
    if (playMonitoring == KL_PLAY_MONITORING_NONE) {
      opts &= KLDSP_CPM_OPT_LOOP_DROP;
    } else if (playMonitoring == KL_PLAY_MONITORING_ANALYSIS) {
      opts = USHORT((opts & KLDSP_CPM_OPT_LOOP_DROP) | KLDSP_CPM_OPT_PLAY_MONITORING);
      *analysis = TRUE;
    }
  }
  return opts;
}

// Updates the line status first and then picks the verdict, so the status stays current even when
// a message yields no event or end.
KL_EVENT_RESULT KlTermRule_Event(PKL_CHANNEL_EXT ext, const KL_EVENT_CONTEXT& ec, USHORT message, USHORT p1,
                                 USHORT p2) {
  (void)p2;
  KLDSP_STATUS_BLOCK& st = ext->status;
  KL_OPERATION_BLOCK& op = ext->op;
  BOOLEAN analysis = FALSE;
  const USHORT opts = KlTermRule_CpmOptions(ext, ec.playMonitoring, &analysis);
  // Both rewrites happen before the switch, so these messages take the loop-off path in full. A
  // rewritten off-hook tone therefore does not reach lastTone, and its tone name goes out as the
  // event value.
  if (message == hapi::HAPI_MSG_CONNECT && p1 == hapi::kConnectLoop && st.funcCode != KLDSP_FUNC_CPM)
    message = hapi::HAPI_MSG_LOOP_OFF;
  if (message == hapi::HAPI_MSG_TONE && p1 == CPM_RECOFFHOOK && ec.receiveOffHookSwitch == 0)
    message = hapi::HAPI_MSG_LOOP_OFF;

  switch (message) {
    case hapi::HAPI_MSG_LOOP_ON: {
      st.lineStatus = UCHAR((st.lineStatus | KLDSP_LINE_LOOP_CURRENT) & ~KLDSP_LINE_LOOP_OFF);
      if (st.state == CHST_WINK || st.state == CHST_CALL) return None();
      KL_EVENT_RESULT r = (st.eventMask & KLDSP_EVENTS_LOOP_ON) ? Event(EVT_LOOP_ON, p1) : None();
      if ((ext->term.StartControl & KLDSP_START_ON_LOOP) &&
          (st.state == CHST_REC_FILE_WAIT || st.state == CHST_REC_STREAM_WAIT)) {
        // Runs even when loop-on events are masked; the record's start event then goes out in
        // queueCode with no verdict beside it.
        StartArmedRecord(ext, r, EVT_LOOPON_RECORD);
      }
      return r;
    }
    case hapi::HAPI_MSG_LOOP_OFF:
      st.lineStatus |= KLDSP_LINE_LOOP_OFF;
      // The status bit is set already, but a loop break during a wink or while a dial chunk is
      // being sent is not treated as a drop.
      if (st.state == CHST_WINK || op.dspOp == KL_DSP_OP_DIAL_CHUNK) return None();
      return LoopDrop(ext, opts, p1);
    case hapi::HAPI_MSG_REVERSAL:
      st.lineStatus |= KLDSP_LINE_LOOP_CURRENT;
      if (ec.reversalIsLoopDrop && st.funcCode != KLDSP_FUNC_CPM) return LoopDrop(ext, opts, p1);
      return (op.moniMask & KLDSP_MONI_REVERSAL) ? Event(EVT_REVERSAL, p1) : None();
    case hapi::HAPI_MSG_RING:
      st.lineStatus &= UCHAR(~KLDSP_LINE_HOOK_KNOWN);
      if (opts & KLDSP_CPM_OPT_RING) return End(EVT_CPM_STOP, KL_CPM_RING);
      return (st.eventMask & KLDSP_EVENTS_RINGS) ? Event(EVT_RINGS) : None();
    case hapi::HAPI_MSG_SILENCE:
      return SilenceResult(ext, opts, p1);
    case hapi::HAPI_MSG_NOISE:
      return NoiseResult(ext, opts, p1);
    case hapi::HAPI_MSG_NOISE_LIMIT:
      return (st.funcCode == KLDSP_FUNC_RECORD || st.funcCode == KLDSP_FUNC_PLAY) ? End(EVT_MAX_NOISE) : None();
    case hapi::HAPI_MSG_HOOK_OFF: {
      // The verdict depends on the state: a hook operation ends here, while a hook report in
      // another state just refreshes the status.
      KL_EVENT_RESULT r = st.state == CHST_HOOK ? End(EVT_OFFHOOK) : None();
      st.lineStatus = UCHAR((st.lineStatus & ~KLDSP_LINE_ON_HOOK) | KLDSP_LINE_HOOK_KNOWN);
      if (st.state == CHST_CALL) {
        // In a call, going off hook is one step and not the end. The step is marked done and the
        // function code cleared, so the tests for call progress fail until a function is set
        // again.
        op.cpmActive = KL_CALL_OFF_HOOK_DONE;
        st.funcCode = KLDSP_FUNC_NONE;
      }
      r.pendingOpCleared = TRUE;
      return r;
    }
    case hapi::HAPI_MSG_HOOK_ON: {
      st.lineStatus |= KLDSP_LINE_ON_HOOK | KLDSP_LINE_HOOK_KNOWN;
      KL_EVENT_RESULT r = None();
      if (st.state == CHST_HOOK) {
        // Going on hook by a hook operation also marks the loop as off, without waiting for a loop
        // message.
        st.lineStatus |= KLDSP_LINE_LOOP_OFF;
        r = End(EVT_ONHOOK);
      }
      r.pendingOpCleared = TRUE;
      return r;
    }
    case hapi::HAPI_MSG_WINK:
      op.dspOp = KL_DSP_OP_NONE;
      return End(EVT_WINKDONE);
    case hapi::HAPI_MSG_CONNECT:
      return ConnectResult(ext, opts, p1);
    case hapi::HAPI_MSG_TONE:
      // Stored before the tone is interpreted, so tones that produce no verdict are recorded as
      // well.
      ext->lastTone = p1;
      ext->cpmResult.lastTone = p1;
      return ToneResult(ext, opts, analysis, p1);
    default:
      return None();
  }
}
