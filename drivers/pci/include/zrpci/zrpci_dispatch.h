// Dispatch entry points of the PCI driver and its board device extension.
#pragma once

#include <klcore/kl_records.h>

#include "zrpci/wkdev.h"

// Device extension of a PCI board device: the kit's block, the board
// context, then the PCI tail.
typedef struct _ZRPCI_DEVICE_EXTENSION {
  WK_DEVICE kit;
  KL_CONFIG_INFO ctx;
  USHORT boardNumber;
  LARGE_INTEGER interval10ms;
  LARGE_INTEGER interval1s;
  WK_MEMORY_DESCRIPTOR windows[3];  // the kit's memory-window descriptors
  WK_INTERRUPT_DESCRIPTOR interrupt;
} ZRPCI_DEVICE_EXTENSION, *PZRPCI_DEVICE_EXTENSION;

// IRP_MJ_CREATE, IRP_MJ_CLOSE and IRP_MJ_CLEANUP.
NTSTATUS ZrpciDefaultDispatch(PDEVICE_OBJECT device, PIRP irp);
// IRP_MJ_DEVICE_CONTROL.
NTSTATUS ZrpciIoctlDispatch(PDEVICE_OBJECT device, PIRP irp);
VOID ZrpciStartIo(PDEVICE_OBJECT device, PIRP irp);
VOID ZrpciIrpCancelCallback(PDEVICE_OBJECT device, PIRP irp);
