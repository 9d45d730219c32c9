// Device description query and resource claims of the driver host.
#include <mutex>
#include <vector>

#include "nt/resources.h"

namespace {

// Answers device description queries for a single ISA bus and keeps a process-wide table of the
// ports and interrupts that drivers claim. A report is parsed by ClaimsOf into a temporary list,
// checked against other owners' claims under the mutex, and then replaces everything its owner
// held before. Owners are compared as pointers and not dereferenced through the table.
struct Claim {
  const void* owner;     // driver or device object
  UCHAR type;            // port or interrupt
  ULONGLONG start, end;  // ports [start, end); interrupts: the vector
};

// Must be held while the vector returned by claims() is read or changed.
std::mutex g_claimsMutex;
std::vector<Claim>& claims() {
  static std::vector<Claim> c;
  return c;
}

// Ends are exclusive, so ports [0x3F8, 0x400) and [0x400, 0x408) can coexist.
bool Overlaps(const Claim& a, const Claim& b) { return a.type == b.type && a.start < b.end && b.start < a.end; }

// The claims a list describes; false for a list that does not fit its size.
bool ClaimsOf(const void* owner, const CM_RESOURCE_LIST* list, ULONG size, std::vector<Claim>& out) {
  if (!list) return true;
  const ULONG header = ULONG(offsetof(CM_RESOURCE_LIST, List));
  if (size < header) return false;
  const auto* at = reinterpret_cast<const UCHAR*>(list->List);
  const UCHAR* end = reinterpret_cast<const UCHAR*>(list) + size;
  for (ULONG f = 0; f < list->Count; ++f) {
    const ULONG fullHeader = ULONG(offsetof(CM_FULL_RESOURCE_DESCRIPTOR, PartialResourceList.PartialDescriptors));
    if (at + fullHeader > end) return false;
    const auto* full = reinterpret_cast<const CM_FULL_RESOURCE_DESCRIPTOR*>(at);
    const ULONG n = full->PartialResourceList.Count;
    // The count comes from the caller, so it is checked against the bytes left before any
    // descriptor is read. The 64-bit product cannot wrap for a huge count.
    if (ULONGLONG(end - at - fullHeader) < ULONGLONG(n) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR)) return false;
    for (ULONG i = 0; i < n; ++i) {
      const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = full->PartialResourceList.PartialDescriptors[i];
      if (d.Type == CmResourceTypePort) {
        const ULONGLONG start = ULONGLONG(d.u.Port.Start.QuadPart);
        out.push_back(Claim{owner, d.Type, start, start + d.u.Port.Length});
      } else if (d.Type == CmResourceTypeInterrupt && d.ShareDisposition != CmResourceShareShared) {
        out.push_back(Claim{owner, d.Type, d.u.Interrupt.Vector, ULONGLONG(d.u.Interrupt.Vector) + 1});
      }
    }
    // Full descriptors vary in length, so the next one is found by stepping over this one's
    // partial descriptors.
    at += fullHeader + n * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
  }
  return true;
}

}  // namespace

extern "C" {

NTSTATUS IoQueryDeviceDescription(PINTERFACE_TYPE BusType, PULONG BusNumber, PCONFIGURATION_TYPE, PULONG,
                                  PCONFIGURATION_TYPE PeripheralType, PULONG PeripheralNumber,
                                  PIO_QUERY_DEVICE_ROUTINE CalloutRoutine, PVOID Context) {
  if (!BusType || !CalloutRoutine) return STATUS_INVALID_PARAMETER;
  // Bus 0 is the only bus number accepted; a null BusNumber matches it too.
  if (*BusType != Isa || (BusNumber && *BusNumber != 0)) return STATUS_OBJECT_NAME_NOT_FOUND;
  return CalloutRoutine(Context, NULL, Isa, 0, NULL, CONFIGURATION_TYPE(0), 0, NULL,
                        PeripheralType ? *PeripheralType : OtherPeripheral, PeripheralNumber ? *PeripheralNumber : 0,
                        NULL);
}

NTSTATUS IoReportResourceUsage(PUNICODE_STRING, PDRIVER_OBJECT DriverObject, PCM_RESOURCE_LIST DriverList,
                               ULONG DriverListSize, PDEVICE_OBJECT DeviceObject, PCM_RESOURCE_LIST DeviceList,
                               ULONG DeviceListSize, BOOLEAN OverrideConflict, PBOOLEAN ConflictDetected) {
  // Cleared before validation so that early returns also leave a defined result.
  if (ConflictDetected) *ConflictDetected = FALSE;
  if (!DriverObject || (DriverList && DeviceList)) return STATUS_INVALID_PARAMETER;
  // With neither list given, the device object is the owner and nothing is wanted, so the call
  // simply releases that device's claims.
  const void* owner = DriverList ? static_cast<const void*>(DriverObject) : static_cast<const void*>(DeviceObject);
  if (!owner) return STATUS_INVALID_PARAMETER;
  std::vector<Claim> wanted;
  if (!ClaimsOf(owner, DriverList ? DriverList : DeviceList, DriverList ? DriverListSize : DeviceListSize, wanted))
    return STATUS_INVALID_PARAMETER;
  // One lock spans both check and update; otherwise two owners could pass the check together and
  // claim the same range.
  std::lock_guard lk(g_claimsMutex);
  auto& all = claims();
  if (!OverrideConflict) {
    for (const Claim& w : wanted) {
      for (const Claim& c : all) {
        if (c.owner != owner && Overlaps(w, c)) {
          if (ConflictDetected) *ConflictDetected = TRUE;
          return STATUS_CONFLICTING_ADDRESSES;
        }
      }
    }
  }
  // Earlier claims go only after the conflict check passes, so a refused report leaves the owner's
  // previous claims intact.
  std::erase_if(all, [owner](const Claim& c) { return c.owner == owner; });
  all.insert(all.end(), wanted.begin(), wanted.end());
  return STATUS_SUCCESS;
}

}  // extern "C"
