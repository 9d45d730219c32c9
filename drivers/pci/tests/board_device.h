// A PCI board device of the driver with no board behind it: the device, its
// Win32 name and a board context as the board set-up leaves it.
#pragma once

#include <nt/io_manager.h>

#include <klcore/kl_queue.h>

#include "zrpci/zrpci_dispatch.h"

// Create wires the driver's dispatch routines into a new driver object, makes the device and fills
// in the board context held inside the device extension. A step that fails returns its status at
// once and leaves the pointers set so far, and Delete checks those pointers before it undoes each
// part. ctx() points into the extension, so it holds good only after Create has set ext and until
// Delete.
struct BoardDevice {
  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT device = nullptr;
  PZRPCI_DEVICE_EXTENSION ext = nullptr;

  // Board 0 of type '0' (8 channels), visible as "Zrpci0".
  NTSTATUS Create() {
    driver = kl::nt::createDriverObject("ZRPCI");
    driver->MajorFunction[IRP_MJ_CREATE] = ZrpciDefaultDispatch;
    driver->MajorFunction[IRP_MJ_CLOSE] = ZrpciDefaultDispatch;
    driver->MajorFunction[IRP_MJ_CLEANUP] = ZrpciDefaultDispatch;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = ZrpciIoctlDispatch;
    driver->DriverStartIo = ZrpciStartIo;
    UNICODE_STRING deviceName, linkName;
    RtlInitUnicodeString(&deviceName, u"\\Device\\Zrpci00");
    RtlInitUnicodeString(&linkName, u"\\DosDevices\\Zrpci0");
    NTSTATUS status = IoCreateDevice(driver, sizeof(ZRPCI_DEVICE_EXTENSION), &deviceName, 0x8000, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) return status;
    ext = (PZRPCI_DEVICE_EXTENSION)device->DeviceExtension;
    WkDevInitialize(&ext->kit, device, ZrpciStartIo, ZrpciIrpCancelCallback);
    PKL_CONFIG_INFO ctx = &ext->ctx;
    ctx->deviceObject = device;
    ctx->boardType = '0';
    ctx->boardModeWord = 8;
    ctx->version = 0x202;
    // The type and mode word are set first, as the context is all that KlConfigBoardInfo is given.
    KlConfigBoardInfo(ctx);
    status = KlAllocateDriverMemory(ctx);
    if (!NT_SUCCESS(status)) return status;
    for (ULONG ch = 0; ch < KlChannelCount(ctx); ++ch) {
      KlQueue_InitEventQueue(ctx, ch);
      WaveQueue_InitEventQueue(ctx, ch);
      KlChn(ctx, ch)->status.eventMask = KLDSP_EVMASK_DEFAULT;
    }
    return IoCreateSymbolicLink(&linkName, &deviceName);
  }

  void Delete() {
    if (!driver) return;
    UNICODE_STRING linkName;
    RtlInitUnicodeString(&linkName, u"\\DosDevices\\Zrpci0");
    IoDeleteSymbolicLink(&linkName);
    // The context is part of the extension, which goes away with the device, so its memory is
    // released before IoDeleteDevice.
    if (ext) KlFreeDriverMemory(&ext->ctx);
    if (device) IoDeleteDevice(device);
    kl::nt::deleteDriverObject(driver);
    driver = nullptr;
    device = nullptr;
    ext = nullptr;
  }

  PKL_CONFIG_INFO ctx() const { return &ext->ctx; }
};
