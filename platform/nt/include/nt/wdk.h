// The driver kit's calls for PCI drivers: the PCI card search, resource
// assignment from configuration space, memory-window mapping, the interrupt
// with its deferred routine, the Win32 name of a device and error-log
// entries with insertion strings.
#pragma once

#include "nt/errorlog.h"
#include "nt/hal.h"
#include "nt/io.h"

#ifdef __cplusplus
extern "C" {
#endif

// A memory window of a card: its bus address and length, and where it is
// mapped (base NULL while unmapped). 32 bytes.
typedef struct _WK_MEMORY_DESCRIPTOR {
  PVOID base;
  PHYSICAL_ADDRESS physical;
  ULONG length;
  ULONG mapped;
  ULONG reserved[2];
} WK_MEMORY_DESCRIPTOR, *PWK_MEMORY_DESCRIPTOR;

// An interrupt of a card: its bus level and the vector, level and affinity
// the HAL gives it.
typedef struct _WK_INTERRUPT_DESCRIPTOR {
  ULONG level;
  ULONG vector;
  KIRQL irql;
  KAFFINITY affinity;
  KINTERRUPT_MODE mode;
  BOOLEAN shared;
} WK_INTERRUPT_DESCRIPTOR, *PWK_INTERRUPT_DESCRIPTOR;

#define WK_MAX_MEMORY_RESOURCES 6

// The resources the kit assigned to a card, in base-address-register order.
typedef struct _WK_PCI_RESOURCES {
  ULONG memoryCount;
  WK_MEMORY_DESCRIPTOR memory[WK_MAX_MEMORY_RESOURCES];
  ULONG interruptCount;
  WK_INTERRUPT_DESCRIPTOR interrupt[1];
} WK_PCI_RESOURCES, *PWK_PCI_RESOURCES;

// The first card on the bus at or after *slot (device number) whose vendor
// and device match and whose subsystem identifiers, subsystem id in the high
// half and subsystem vendor in the low half, equal subsystem. On success
// *slot is the card's slot; STATUS_DEVICE_NOT_CONNECTED when there is none.
NTSTATUS WkPciFindCard(USHORT vendor, USHORT device, ULONG subsystem, ULONG bus, PULONG slot);

// Reads the card's base address registers (memory windows with their sizes)
// and its interrupt line. STATUS_DEVICE_NOT_CONNECTED when the card does not
// answer; STATUS_INSUFFICIENT_RESOURCES when it has no memory window or no
// interrupt.
NTSTATUS WkPciAssignResources(ULONG bus, ULONG slot, PWK_PCI_RESOURCES resources);

// Maps (and unmaps) a memory window; a window already mapped is left as it
// is. STATUS_INSUFFICIENT_RESOURCES when it cannot be mapped.
NTSTATUS WkDevMapIoAddress(PWK_MEMORY_DESCRIPTOR window);
VOID WkDevUnmapIoAddress(PWK_MEMORY_DESCRIPTOR window);

// Makes the device deviceName ("\Device\...") visible to applications as
// name ("\DosDevices\" + name); link receives the link's name in a pool
// buffer (WkDevDeleteWin32Name removes the link and frees it).
NTSTATUS WkDevCreateWin32Name(PUNICODE_STRING deviceName, PCWSTR name, PUNICODE_STRING link);
VOID WkDevDeleteWin32Name(PUNICODE_STRING link);

// Sets up the device's deferred routine and connects the level-sensitive,
// shared interrupt to isr with context.
NTSTATUS WkDevInitializeInterrupt(PDEVICE_OBJECT device, const WK_INTERRUPT_DESCRIPTOR* interrupt,
                                  PKSERVICE_ROUTINE isr, PIO_DPC_ROUTINE dpc, PVOID context,
                                  PKINTERRUPT* interruptObject);

// Writes an error-log entry for the device (or driver) object with the code,
// unique value 0, final status 0 and the insertion strings (UTF-16,
// NUL-terminated); strings that do not fit the largest packet are cut.
VOID WkLogErrorWithStrings(PVOID ioObject, NTSTATUS code, ULONG count, const PCWSTR* strings);

#ifdef __cplusplus
}
#endif

static_assert(sizeof(WK_MEMORY_DESCRIPTOR) == 32, "the kit's memory descriptor");
