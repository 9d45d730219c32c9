// The device-control entry of a driver layer whose device extension gives its
// board context (KlDeviceContext): apart from the control switch, so that a
// layer with a device-control routine of its own needs no KlDeviceContext.
#include "klcore/kl_kldsp.h"

NTSTATUS KLDSP_DeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  return KLDSP_BoardControl(KlDeviceContext(device), irp);
}
