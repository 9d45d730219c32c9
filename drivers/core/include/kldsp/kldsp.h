// The drivers' control interface: control codes, request blocks, coding
// formats, event record, status numbers, channel states and KLSET_ numbers.
#pragma once

#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_formats.h"
#include "kldsp/kldsp_ioctl.h"
#include "kldsp/kldsp_requests.h"
#include "kldsp/kldsp_status.h"

// Driver interface versions returned by IOCTL_KLDSP_L_VERSION.
#define KLDSP_VERSION_PCI 0x202
#define KLDSP_VERSION_ISA 0x503
