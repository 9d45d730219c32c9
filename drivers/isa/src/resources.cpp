// The ISA bus and the claim of the boards' ports and interrupt.
#include <cstring>

#include <nt/resources.h>

#include "klisa/klisa_entry.h"
#include "klisa/klisa_ports.h"

namespace {

// Finds the ISA bus, claims the boards' ports and interrupt in one resource list, and stores the
// translated port bases that Port adds its offsets to. KlClaimIoResources must therefore come
// before KlResetBoards, and after core.deviceObject is set, since both the claim and the release
// go through its driver object. The claimed flag makes KlFreeIoResources do nothing unless a claim
// succeeded.
constexpr ULONG kPoolTag = 0x206B6444;  // "Ddk "
constexpr ULONG kBusesTried = 10;
// CM_RESOURCE_LIST already contains one partial descriptor, which is taken off so that descriptors
// can be counted separately.
constexpr ULONG kListHeader = sizeof(CM_RESOURCE_LIST) - sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);

NTSTATUS AcceptIsaBus(PVOID, PUNICODE_STRING, INTERFACE_TYPE busType, ULONG, PVOID*, CONFIGURATION_TYPE, ULONG, PVOID*,
                      CONFIGURATION_TYPE, ULONG, PVOID*) {
  return busType == Isa ? STATUS_SUCCESS : STATUS_DEVICE_CONFIGURATION_ERROR;
}

NTSTATUS FindIsaBus(PULONG found) {
  NTSTATUS status = STATUS_DEVICE_CONFIGURATION_ERROR;
  // The first bus number whose query succeeds wins; if none does, the status of the last query is
  // returned.
  for (ULONG bus = 0; bus < kBusesTried; ++bus) {
    INTERFACE_TYPE type = Isa;
    ULONG number = bus;
    CONFIGURATION_TYPE peripheral = OtherPeripheral;
    status = IoQueryDeviceDescription(&type, &number, NULL, NULL, &peripheral, NULL, AcceptIsaBus, NULL);
    if (NT_SUCCESS(status)) {
      *found = bus;
      return status;
    }
  }
  return status;
}

PDRIVER_OBJECT DriverOf(PKL_ISA_CONTEXT ctx) { return ctx->core.deviceObject->DriverObject; }

}  // namespace

NTSTATUS KlClaimIoResources(PKL_ISA_CONTEXT ctx) {
  NTSTATUS status = FindIsaBus(&ctx->isaBus);
  if (!NT_SUCCESS(status)) return status;

  // Leaves room for the interrupt even when it is not claimed; two boards need at most three
  // descriptors.
  const ULONG size = kListHeader + sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) * (1 + ctx->boards);
  auto* list = static_cast<PCM_RESOURCE_LIST>(ExAllocatePoolWithTag(PagedPool, size, kPoolTag));
  if (!list) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(list, 0, size);
  list->Count = 1;
  CM_FULL_RESOURCE_DESCRIPTOR& full = list->List[0];
  full.InterfaceType = Isa;
  full.BusNumber = ctx->isaBus;
  CM_PARTIAL_RESOURCE_DESCRIPTOR* d = full.PartialResourceList.PartialDescriptors;
  ULONG count = 0;
  if (ctx->hardw.interruptInUse && ctx->hardw.irq) {
    CM_PARTIAL_RESOURCE_DESCRIPTOR& irq = d[count++];
    irq.Type = CmResourceTypeInterrupt;
    irq.ShareDisposition = CmResourceShareDriverExclusive;
    irq.Flags = CM_RESOURCE_INTERRUPT_LATCHED;
    irq.u.Interrupt.Level = irq.u.Interrupt.Vector = ctx->hardw.irq;
    irq.u.Interrupt.Affinity = 0;
  }
  status = STATUS_SUCCESS;
  for (ULONG b = 0; b < ctx->boards; ++b) {
    CM_PARTIAL_RESOURCE_DESCRIPTOR& port = d[count++];
    port.Type = CmResourceTypePort;
    port.ShareDisposition = CmResourceShareDriverExclusive;
    port.Flags = CM_RESOURCE_PORT_IO;
    port.u.Port.Start.QuadPart = ctx->board[b].basePort;
    port.u.Port.Length = KLISA_CLAIM_PORTS;
    ULONG space = 1;
    PHYSICAL_ADDRESS translated;
    // A failed translation ends the loop and nothing is reported, though the list is still freed
    // below.
    if (!HalTranslateBusAddress(Isa, ctx->isaBus, port.u.Port.Start, &space, &translated)) {
      status = STATUS_DEVICE_CONFIGURATION_ERROR;
      break;
    }
    ctx->portBase[b] = ULONG(translated.QuadPart & 0xFFFFFFFF);
    ctx->portStride[b] = KLISA_UNIT_STRIDE;
  }
  // Counts the descriptors filled, one fewer than allocated when there is no interrupt.
  full.PartialResourceList.Count = count;
  if (NT_SUCCESS(status)) {
    BOOLEAN conflict = FALSE;
    status = IoReportResourceUsage(NULL, DriverOf(ctx), list, size, NULL, NULL, 0, FALSE, &conflict);
    // A conflict can come with a success status, so it is tested separately.
    if (!NT_SUCCESS(status) || conflict) status = STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  ExFreePoolWithTag(list, kPoolTag);
  if (NT_SUCCESS(status)) ctx->claimed = 1;
  return status;
}

VOID KlFreeIoResources(PKL_ISA_CONTEXT ctx) {
  if (!ctx->claimed) return;
  // Reporting a list whose Count is 0 replaces the earlier claim and so releases it.
  CM_RESOURCE_LIST empty;
  std::memset(&empty, 0, sizeof empty);
  BOOLEAN conflict = FALSE;
  IoReportResourceUsage(NULL, DriverOf(ctx), &empty, sizeof empty, NULL, NULL, 0, FALSE, &conflict);
  ctx->claimed = 0;
}
