// The driver kit's PCI calls over the HAL and the I/O manager.
#include "nt/wdk.h"

#include <cstring>

#include "nt/ex.h"
#include "nt/rtl.h"

namespace {

constexpr ULONG kPoolTag = 0x206B6457;  // "Wdk "
constexpr ULONG kBarOffset = 0x10;
constexpr ULONG kBarIoSpace = 0x1;
constexpr ULONG kBarMemoryMask = ~0xFu;

// Clearing the whole value first leaves the function number 0, so only function 0 of a device is
// addressed.
ULONG SlotNumber(ULONG slot) {
  PCI_SLOT_NUMBER s;
  s.u.AsULONG = 0;
  s.u.bits.DeviceNumber = slot;
  return s.u.AsULONG;
}

// Size of a memory base address register by the all-ones probe; the
// register's value is put back.
ULONG BarSize(ULONG bus, ULONG slot, ULONG bar) {
  const ULONG offset = kBarOffset + 4 * bar;
  ULONG saved = 0, ones = 0xFFFFFFFF, probed = 0;
  // Nothing has been written at this point, so a failed read leaves the register as it was.
  if (HalGetBusDataByOffset(PCIConfiguration, bus, SlotNumber(slot), &saved, offset, 4) != 4) return 0;
  HalSetBusDataByOffset(PCIConfiguration, bus, SlotNumber(slot), &ones, offset, 4);
  HalGetBusDataByOffset(PCIConfiguration, bus, SlotNumber(slot), &probed, offset, 4);
  HalSetBusDataByOffset(PCIConfiguration, bus, SlotNumber(slot), &saved, offset, 4);
  // The low four bits are flags, not address. A probe of 0xFFFF0008 masks to 0xFFFF0000, and its
  // two's complement is 0x10000, a window of 64 KB. A register that reads back 0 has no size.
  probed &= kBarMemoryMask;
  return probed ? ~probed + 1 : 0;
}

}  // namespace

extern "C" {

// `slot` is both input and output: the search starts at its value, and it changes only when a card
// is found. To look for a further card, pass the found slot plus one. `subsystem` holds the
// subsystem ID in its upper half and the subsystem vendor in its lower: 0x1234 and 0x5678 make
// 0x12345678.
NTSTATUS WkPciFindCard(USHORT vendor, USHORT device, ULONG subsystem, ULONG bus, PULONG slot) {
  for (ULONG s = *slot; s < PCI_MAX_DEVICES; ++s) {
    PCI_COMMON_CONFIG config;
    ULONG n = HalGetBusData(PCIConfiguration, bus, SlotNumber(s), &config, PCI_COMMON_HDR_LENGTH);
    // No bytes at all means there is no such bus, so the search ends; an empty slot only moves it
    // on.
    if (n == 0) break;
    if (n < PCI_COMMON_HDR_LENGTH || config.VendorID == PCI_INVALID_VENDORID) continue;
    const ULONG ids = ULONG(config.u.type0.SubSystemID) << 16 | config.u.type0.SubVendorID;
    if (config.VendorID == vendor && config.DeviceID == device && ids == subsystem) {
      *slot = s;
      return STATUS_SUCCESS;
    }
  }
  return STATUS_DEVICE_NOT_CONNECTED;
}

// Fills the memory windows without gaps, so an index in `memory` is not the register's number:
// when register 0 is I/O space, register 1 becomes memory[0]. The memset also clears the counts
// and the `mapped` marks that WkDevMapIoAddress goes by. A card needs at least one window and an
// interrupt line to succeed.
NTSTATUS WkPciAssignResources(ULONG bus, ULONG slot, PWK_PCI_RESOURCES resources) {
  std::memset(resources, 0, sizeof *resources);
  PCI_COMMON_CONFIG config;
  ULONG n = HalGetBusData(PCIConfiguration, bus, SlotNumber(slot), &config, PCI_COMMON_HDR_LENGTH);
  if (n < PCI_COMMON_HDR_LENGTH || config.VendorID == PCI_INVALID_VENDORID) return STATUS_DEVICE_NOT_CONNECTED;
  for (ULONG bar = 0; bar < PCI_TYPE0_ADDRESSES; ++bar) {
    const ULONG value = config.u.type0.BaseAddresses[bar];
    if (value == 0 || (value & kBarIoSpace)) continue;
    const ULONG size = BarSize(bus, slot, bar);
    if (size == 0) continue;
    PWK_MEMORY_DESCRIPTOR m = &resources->memory[resources->memoryCount++];
    m->physical.QuadPart = value & kBarMemoryMask;
    m->length = size;
  }
  const ULONG line = config.u.type0.InterruptLine;
  // Both 0 and 0xFF are taken as no line assigned.
  if (line != 0 && line != 0xFF) {
    PWK_INTERRUPT_DESCRIPTOR i = &resources->interrupt[0];
    i->level = line;
    i->vector = HalGetInterruptVector(PCIBus, bus, line, line, &i->irql, &i->affinity);
    i->mode = LevelSensitive;
    i->shared = TRUE;
    resources->interruptCount = 1;
  }
  if (resources->memoryCount == 0 || resources->interruptCount == 0) return STATUS_INSUFFICIENT_RESOURCES;
  return STATUS_SUCCESS;
}

// `mapped` makes a second call do nothing and tells WkDevUnmapIoAddress whether there is a mapping
// to undo.
NTSTATUS WkDevMapIoAddress(PWK_MEMORY_DESCRIPTOR window) {
  if (window->mapped) return STATUS_SUCCESS;
  window->base = MmMapIoSpace(window->physical, window->length, MmNonCached);
  if (!window->base) return STATUS_INSUFFICIENT_RESOURCES;
  window->mapped = 1;
  return STATUS_SUCCESS;
}

VOID WkDevUnmapIoAddress(PWK_MEMORY_DESCRIPTOR window) {
  if (!window->mapped) return;
  MmUnmapIoSpace(window->base, window->length);
  window->base = NULL;
  window->mapped = 0;
}

// On success `link` owns the pool buffer until WkDevDeleteWin32Name frees it; on failure it is
// left empty. The prefix is 12 characters, so "Card0" takes (12 + 5 + 1) * 2 = 36 bytes, with
// Length 34 and MaximumLength 36.
NTSTATUS WkDevCreateWin32Name(PUNICODE_STRING deviceName, PCWSTR name, PUNICODE_STRING link) {
  static const WCHAR kPrefix[] = u"\\DosDevices\\";
  const size_t prefix = sizeof kPrefix / sizeof(WCHAR) - 1;
  size_t length = 0;
  while (name[length]) ++length;
  const size_t bytes = (prefix + length + 1) * sizeof(WCHAR);
  // The lengths of a UNICODE_STRING are 16 bits wide; 0xFFFE is the largest even one.
  if (bytes > 0xFFFE) return STATUS_INVALID_PARAMETER;
  PWCHAR buffer = static_cast<PWCHAR>(ExAllocatePoolWithTag(NonPagedPool, bytes, kPoolTag));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(buffer, kPrefix, prefix * sizeof(WCHAR));
  std::memcpy(buffer + prefix, name, (length + 1) * sizeof(WCHAR));
  link->Buffer = buffer;
  link->Length = USHORT((prefix + length) * sizeof(WCHAR));
  link->MaximumLength = USHORT(bytes);

  NTSTATUS status = IoCreateSymbolicLink(link, deviceName);
  if (!NT_SUCCESS(status)) {
    ExFreePool(buffer);
    link->Buffer = NULL;
    link->Length = link->MaximumLength = 0;
  }
  return status;
}

// An empty Buffer marks a link never made or already deleted, so a repeated call does nothing.
VOID WkDevDeleteWin32Name(PUNICODE_STRING link) {
  if (!link->Buffer) return;
  IoDeleteSymbolicLink(link);
  ExFreePool(link->Buffer);
  link->Buffer = NULL;
  link->Length = link->MaximumLength = 0;
}

NTSTATUS WkDevInitializeInterrupt(PDEVICE_OBJECT device, const WK_INTERRUPT_DESCRIPTOR* interrupt,
                                  PKSERVICE_ROUTINE isr, PIO_DPC_ROUTINE dpc, PVOID context,
                                  PKINTERRUPT* interruptObject) {
  *interruptObject = NULL;
  // Before the interrupt is connected, since the service routine may run, and ask for the DPC, as
  // soon as it is.
  if (dpc) IoInitializeDpcRequest(device, dpc);
  return IoConnectInterrupt(interruptObject, isr, context, NULL, interrupt->vector, interrupt->irql, interrupt->irql,
                            interrupt->mode, interrupt->shared, interrupt->affinity, FALSE);
}

// Gathers the strings in a local buffer first, because the packet's size must be known when it is
// allocated. A null entry counts as an empty string, and strings for which no room is left are not
// counted in NumberOfStrings.
VOID WkLogErrorWithStrings(PVOID ioObject, NTSTATUS code, ULONG count, const PCWSTR* strings) {
  constexpr ULONG kHeader = sizeof(IO_ERROR_LOG_PACKET);
  ULONG room = ERROR_LOG_MAXIMUM_SIZE - kHeader;
  // Each string keeps its terminating 0; a string that does not fit is cut.
  ULONG used = 0;
  WCHAR text[(ERROR_LOG_MAXIMUM_SIZE - sizeof(IO_ERROR_LOG_PACKET)) / sizeof(WCHAR)];
  USHORT placed = 0;
  for (ULONG i = 0; i < count && used + sizeof(WCHAR) <= room; ++i) {
    const PCWSTR s = strings[i] ? strings[i] : u"";
    // Takes a character only if it and the terminator still fit: with 10 bytes left, four
    // characters and the 0.
    ULONG chars = 0;
    while (s[chars] && used + (chars + 2) * sizeof(WCHAR) <= room) ++chars;
    std::memcpy(reinterpret_cast<PUCHAR>(text) + used, s, chars * sizeof(WCHAR));
    used += chars * sizeof(WCHAR);
    text[used / sizeof(WCHAR)] = 0;
    used += sizeof(WCHAR);
    ++placed;
  }
  auto* packet = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(ioObject, UCHAR(kHeader + used)));
  if (!packet) return;
  packet->ErrorCode = code;
  packet->NumberOfStrings = placed;
  packet->StringOffset = USHORT(kHeader);
  std::memcpy(reinterpret_cast<PUCHAR>(packet) + kHeader, text, used);
  IoWriteErrorLogEntry(packet);
}

}  // extern "C"
