// HAL configuration space and bus address translation.
#include <cstring>

#include "nt/hal.h"
#include "nt/hal_backend.h"

namespace {

constexpr ULONG kConfigSpaceBytes = 256;

// PCI configuration access; `write` selects the direction.
ULONG pciConfig(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG offset, ULONG length, bool write) {
  kl::hal::BusBackend* b = kl::hal::busBackend();
  // Returns 0 for a bus that does not exist, unlike an empty slot on an existing bus, which can
  // return 2.
  if (type != PCIConfiguration || !b || bus >= PCI_MAX_BUSES || !b->busExists(bus)) return 0;
  PCI_SLOT_NUMBER s;
  s.u.AsULONG = slot;
  // Only function 0 of a device is treated as present.
  bool present = s.u.bits.FunctionNumber == 0 && s.u.bits.Reserved == 0;
  ULONG n = 0;
  // Clamps to the end of the space: offset 250 with length 16 gives 6. Subtracting, rather than
  // adding offset and length, avoids overflow.
  if (offset < kConfigSpaceBytes) n = length < kConfigSpaceBytes - offset ? length : kConfigSpaceBytes - offset;
  if (write) {
    // Writes go out without the vendor probe that reads make.
    if (!present || n == 0) return 0;
    return b->pciConfigWrite(bus, s.u.bits.DeviceNumber, offset, buffer, n) ? n : 0;
  }
  if (present) {
    // Probe the vendor word first so that an empty slot reads as one.
    uint16_t vendor = 0xFFFF;
    // A failed probe counts as an empty slot.
    present = b->pciConfigRead(bus, s.u.bits.DeviceNumber, 0, &vendor, 2) && vendor != PCI_INVALID_VENDORID;
  }
  if (!present) {
    // Only the two vendor bytes are written, however long the buffer; the caller must look at the
    // returned count.
    if (offset == 0 && length >= 2) {
      const USHORT invalid = PCI_INVALID_VENDORID;
      std::memcpy(buffer, &invalid, 2);
      return 2;
    }
    return 0;
  }
  if (n == 0) return 0;
  // The count is all or nothing: a failed backend read gives 0, not a partial length.
  return b->pciConfigRead(bus, s.u.bits.DeviceNumber, offset, buffer, n) ? n : 0;
}

}  // namespace

extern "C" {

ULONG HalGetBusData(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer, ULONG Length) {
  return pciConfig(BusDataType, BusNumber, SlotNumber, Buffer, 0, Length, false);
}

ULONG HalGetBusDataByOffset(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer, ULONG Offset,
                            ULONG Length) {
  return pciConfig(BusDataType, BusNumber, SlotNumber, Buffer, Offset, Length, false);
}

ULONG HalSetBusDataByOffset(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer, ULONG Offset,
                            ULONG Length) {
  return pciConfig(BusDataType, BusNumber, SlotNumber, Buffer, Offset, Length, true);
}

BOOLEAN HalTranslateBusAddress(INTERFACE_TYPE InterfaceType, ULONG BusNumber, PHYSICAL_ADDRESS BusAddress,
                               PULONG AddressSpace, PPHYSICAL_ADDRESS TranslatedAddress) {
  // Accepts 0 or 1 as the address space and leaves it unchanged; bus addresses map one to one, so
  // the interface type and bus number play no part.
  if (!AddressSpace || !TranslatedAddress || (*AddressSpace != 0 && *AddressSpace != 1)) return FALSE;
  *TranslatedAddress = BusAddress;
  return TRUE;
}

}  // extern "C"
