// The channel engine's form: what differs between the board families the one
// engine serves, as data and a few small hooks. A board family's set-up
// chooses its form when it builds its context (KL_CONFIG_INFO::form); a
// context without one runs the PCI form.
#pragma once

#include <nt/ntddk.h>

#include <cstddef>

struct _KL_CONTROL_ENTRY;

typedef struct _KL_ENGINE_FORM {
  const char* name;

  // ---- State numbers ---------------------------------------------------------
  // The engine keeps its own state numbers; the control interface reports
  // the stream states (CHST_REC_BUF_WAIT's successors) this much higher.
  UCHAR streamStateOffset;

  // ---- Message dispatch ---------------------------------------------------
  // A digit message marks the line status (0x40) as the channel holds it;
  // the channel status reports it as held instead of always set.
  BOOLEAN digitMarksLineStatus;
  // A user tone whose action is 3 is reported as a fax tone.
  BOOLEAN userToneFaxAction;
  // A dialled chunk only marks the dial step done; the scheduler goes on
  // with the string and ends the dial or starts the call's progress.
  BOOLEAN schedulerEndsDial;
  // Record data: the data is taken before the command timer restarts.
  BOOLEAN recordTimerAfterData;

  // ---- Hook, wink and stop ---------------------------------------------------
  USHORT hookRefusedTypes[2];  // board types that refuse a hook request (0: none)
  // On hook: a channel whose caller ID stays off is sent no caller-ID command
  // at all (otherwise the off command); a line-type-1 channel keeps its
  // detectors; board 0's firmware at or below oldDetectorFirmware (0: none)
  // stops tone detection again after enabling it on caller-ID channels.
  BOOLEAN onHookCallerIdOnly;
  BOOLEAN lineType1KeepsDetectors;
  USHORT oldDetectorFirmware;
  // Gain boards (types 32-36): the TDM gain step at on hook only above it,
  // the channel's gain back at off hook.
  BOOLEAN gainBoardsKeepGain;
  // A wink checks only that the channel is idle.
  BOOLEAN winkChecksIdleOnly;
  // A channel stop takes the aliases 128 and above for the board-level channels.
  BOOLEAN stopTakesAliases;

  // ---- Worker --------------------------------------------------------------------
  // Buffer records: the limit is the output buffer, and they never wait for
  // a start condition.
  BOOLEAN bufferRecordFillsOutput;
  // A dial request waits for the end of its dialling and queues its completion.
  BOOLEAN dialRequestWaits;
  // A stream-out request empties the channel's counters and data ring when it ends.
  BOOLEAN streamOutClears;
  // An index play on a board-level record starts without its beep.
  BOOLEAN boardLevelIndexPlaysAtOnce;
  // A volume outside -70..24 dB is ignored (otherwise the default is sent).
  BOOLEAN volumeOutOfRangeIgnored;

  // ---- Switching ---------------------------------------------------------
  // The switch is one for the whole context: stopping or splitting a switch
  // that is not started is refused, a stop resets the groups in use, and a
  // start or a split closes every group.
  BOOLEAN switchWholeContext;
  // Routes: audio channels (the board-level channels) numbered from the
  // channel count on (otherwise from 128 on in the set and reset); a route
  // on a voice channel of a board of this type carries the bus bit (0:
  // none); a reset the DSP did not take still succeeds.
  BOOLEAN audioFromChannelCount;
  USHORT routeBusBitType;
  BOOLEAN routeResetIgnoresSend;
  // A buffer play's stop also goes to the channel's stream event queue.
  BOOLEAN bufferPlayStopToStreamQueue;

  // ---- Control switch ---------------------------------------------------
  // The control entries of the family, looked at before the engine's.
  const struct _KL_CONTROL_ENTRY* controlEntries;
  size_t controlEntryCount;
  // A channel stop puts EVT_STOP into the channel's stream event queue (the
  // stop-channel request's on-hook form always does).
  BOOLEAN stopsToStreamQueue;
  // A resumed stream keeps its stream mode.
  BOOLEAN resumeKeepsStreamMode;

  // ---- Scheduler ---------------------------------------------------------
  ULONG passMs;  // time between passes
  // Each pass serves one channel record in turn (the data step of every
  // record still runs each pass) and times out DSP commands that had no
  // answer for watchdogMs (0: no watchdog).
  BOOLEAN oneRecordPerPass;
  ULONG watchdogMs;
} KL_ENGINE_FORM, *PKL_ENGINE_FORM;

extern const KL_ENGINE_FORM KlPciEngineForm;
