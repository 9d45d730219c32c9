// System start and stop of the ISA boards, and what start-up and hook
// handling know of each board type code.
#pragma once

#include "klisa/klisa_context.h"

// A bus board: its channels take no hook request, and a route on one of
// its voice channels carries the bus bit.
#define KLISA_TYPE_BUS_BOARD 38

// Channels set up from a board's first channel, the line type they get and
// whether each is told it serves a phone (HAPI_PHONE_SIDE).
typedef struct _KL_ISA_LINE_SETUP {
  USHORT channels;
  UCHAR lineType;
  BOOLEAN phoneSide;
} KL_ISA_LINE_SETUP;

KL_ISA_LINE_SETUP KlIsa_LineSetup(USHORT type);
// Type codes 32-36: boards whose channels get the TDM gain step at start and
// on hook.
BOOLEAN KlIsa_GainBoard(USHORT type);

// Brings every ready board to its channels ready: the interrupt or poll
// timer, defaults, configuration and tones, the start mode of each board,
// the channels' queues and defaults, the tables every DSP takes, then line
// types and detectors by board type. The interrupt's failure is returned at
// once; a failed configuration with its status, a table or command the DSPs
// did not take with the malfunction status; a failed start leaves the
// started flag clear and the interrupt or poll timer stopped.
NTSTATUS KlApi_SysStart(PKL_ISA_CONTEXT ctx);
// Stops the interrupt or poll timer, then closes every record's queues.
NTSTATUS KlApi_SysStop(PKL_ISA_CONTEXT ctx);
