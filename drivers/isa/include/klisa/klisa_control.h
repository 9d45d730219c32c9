// The ISA driver's device-control routine: every control request of the
// one ISA device, completed here unless it was queued to a channel worker.
#pragma once

#include "klisa/klisa_context.h"

// Boards are picked by the request's first word for the board information,
// serial number and version requests; the switch command goes to a channel
// by its 1-based number; event and stream requests take channels below the
// boards plus channels. Everything else is the channel engine's.
NTSTATUS KlIsa_DeviceControl(PDEVICE_OBJECT device, PIRP irp);
