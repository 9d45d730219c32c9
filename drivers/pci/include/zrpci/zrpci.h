// Entry and unload of the PCI driver: one device per board found on the PCI
// buses, its resources and the start-up order of the board.
#pragma once

#include <nt/ntddk.h>

#include "zrpci/zrpci_dispatch.h"
#include "zrpci/zrpci_driver_entry.h"

// Event-log codes of the PCI driver's message table.
#define ZRPCI_EVT_MISSING_KEY 0xC0070001u
#define ZRPCI_EVT_MAP_FAILED 0xC0070002u
#define ZRPCI_EVT_INTERRUPT_FAILED 0xC0070003u
#define ZRPCI_EVT_INIT_FAILED 0xC0070004u

#define ZRPCI_DEVICE_TYPE 0x8000
#define ZRPCI_BOARD_FLAGS_NO_START_COMMAND 0x20  // HARDW_PARAMS byte 14

NTSTATUS ZrpciCreateDevice(PDRIVER_OBJECT driver, PCWSTR baseName, PUNICODE_STRING registryPath, USHORT board,
                           PDEVICE_OBJECT* device, ULONG bus, ULONG slot);
NTSTATUS GetResources(PDEVICE_OBJECT device, PUNICODE_STRING registryPath, ULONG bus, ULONG slot);
NTSTATUS ZrpciInitializeBoard(PDEVICE_OBJECT device, PZRPCI_DEVICE_EXTENSION extension, PUNICODE_STRING registryPath,
                              ULONG slot, ULONG bus);
VOID ZrpciDeleteDevice(PDEVICE_OBJECT device);
VOID ZrpciUnMapDeviceResources(PZRPCI_DEVICE_EXTENSION extension);
VOID ZrpciUnload(PDRIVER_OBJECT driver);
