// The ISA driver's control requests: the device-control routine of the one
// ISA device and the ISA entries of the channel engine's control table.
#pragma once

#include <cstddef>

#include <klcore/kl_control.h>

#include "klisa/klisa_context.h"

// Boards are picked by the request's first word for the board information,
// serial number and OEM requests; the switch command goes to a channel by
// its 1-based number; event and stream requests take channels below the
// boards plus channels. Every request goes through the engine's one table,
// where these entries are looked at first.
extern const KL_CONTROL_ENTRY KlIsaControlEntries[];
extern const size_t KlIsaControlEntryCount;

// Every control request of the device, completed here unless it was queued
// to a channel worker.
NTSTATUS KlIsa_DeviceControl(PDEVICE_OBJECT device, PIRP irp);
