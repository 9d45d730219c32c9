// Driver error-log packets into the event log.
#include "nt/errorlog.h"

#include "kl/eventlog.h"
#include "utf.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

constexpr uint32_t kPacketMagic = 0x474F4C45;  // "ELOG"
// The values in the leading Type field of device and driver objects; createDriverObject sets 4 for
// a driver.
constexpr SHORT kDeviceObjectType = 3;
constexpr SHORT kDriverObjectType = 4;

// Precedes every packet.
struct alignas(16) PacketHeader {
  uint32_t magic;
  // Does not include this header.
  uint32_t size;  // bytes of the packet
  PDRIVER_OBJECT driver;
};

PacketHeader* headerOf(PVOID entry) {
  // Reads the bytes just before the packet, so `entry` must be the start of a packet, not a
  // pointer into it.
  auto* h = reinterpret_cast<PacketHeader*>(static_cast<char*>(entry) - sizeof(PacketHeader));
  return h->magic == kPacketMagic ? h : nullptr;
}

// "\Driver\ZRPCI" gives "ZRPCI".
std::string serviceName(PDRIVER_OBJECT driver) {
  // The name is counted, in bytes, so the view does not depend on a terminator.
  std::u16string_view name(reinterpret_cast<const char16_t*>(driver->DriverName.Buffer),
                           driver->DriverName.Length / sizeof(WCHAR));
  size_t slash = name.rfind(u'\\');
  if (slash != std::u16string_view::npos) name.remove_prefix(slash + 1);
  return kl::nt::detail::toUtf8(name);
}

}  // namespace

extern "C" {

PVOID IoAllocateErrorLogEntry(PVOID IoObject, UCHAR EntrySize) {
  if (!IoObject || EntrySize < sizeof(IO_ERROR_LOG_PACKET) || EntrySize > ERROR_LOG_MAXIMUM_SIZE) return nullptr;
  PDRIVER_OBJECT driver = nullptr;
  // Both kinds of object begin with a SHORT type, so it can be read before the kind is known.
  SHORT type = *static_cast<SHORT*>(IoObject);
  if (type == kDeviceObjectType) {
    driver = static_cast<PDEVICE_OBJECT>(IoObject)->DriverObject;
  } else if (type == kDriverObjectType) {
    driver = static_cast<PDRIVER_OBJECT>(IoObject);
  } else {
    return nullptr;
  }
  // The header is aligned to 16, so its size is a multiple of 16 and the packet behind it is
  // aligned too. Memory from this aligned form must go back through the aligned delete in
  // IoFreeErrorLogEntry.
  void* mem = ::operator new(sizeof(PacketHeader) + EntrySize, std::align_val_t(16), std::nothrow);
  if (!mem) return nullptr;
  auto* h = new (mem) PacketHeader{kPacketMagic, EntrySize, driver};
  char* packet = reinterpret_cast<char*>(h) + sizeof(PacketHeader);
  // Fields the driver leaves alone read as zero, which means no dump data and no strings.
  std::memset(packet, 0, EntrySize);
  return packet;
}

VOID IoFreeErrorLogEntry(PVOID ElEntry) {
  if (!ElEntry) return;
  PacketHeader* h = headerOf(ElEntry);
  if (!h) return;
  h->magic = 0;
  ::operator delete(static_cast<void*>(h), std::align_val_t(16));
}

// Takes over the packet: it is freed even when the log write fails, so the caller must not use or
// free it afterwards.
VOID IoWriteErrorLogEntry(PVOID ElEntry) {
  if (!ElEntry) return;
  PacketHeader* h = headerOf(ElEntry);
  if (!h) return;
  auto* p = static_cast<PIO_ERROR_LOG_PACKET>(ElEntry);
  const auto* bytes = static_cast<const uint8_t*>(ElEntry);
  kl::evlog::Entry e;
  e.source = h->driver ? serviceName(h->driver) : std::string("Unknown");
  e.fromDriver = true;
  e.eventId = uint32_t(p->ErrorCode);
  e.type = kl::evlog::typeOfId(e.eventId);
  e.category = p->EventCategory;
  e.majorFunction = p->MajorFunctionCode;
  e.retryCount = p->RetryCount;
  e.finalStatus = uint32_t(p->FinalStatus);
  e.sequence = p->SequenceNumber;
  e.uniqueValue = p->UniqueErrorValue;
  e.ioControlCode = p->IoControlCode;
  e.deviceOffset = p->DeviceOffset.QuadPart;
  // Dump data and strings are taken only as far as they lie inside the packet.
  size_t dumpStart = offsetof(IO_ERROR_LOG_PACKET, DumpData);
  // Cannot wrap, since the allocation is at least a whole IO_ERROR_LOG_PACKET. With 40 bytes left
  // after dumpStart, a DumpDataSize of 100 copies 40.
  size_t dump = std::min<size_t>(p->DumpDataSize, h->size - dumpStart);
  e.data.assign(bytes + dumpStart, bytes + dumpStart + dump);
  // The source takes the first place, so the driver's own strings start at index 1.
  e.strings.push_back(e.source);
  size_t pos = p->StringOffset;
  for (USHORT i = 0; i < p->NumberOfStrings && pos + 1 < h->size; ++i) {
    std::u16string s;
    while (pos + 1 < h->size) {
      // Built from single bytes, low byte first, because StringOffset may be odd.
      char16_t c = char16_t(bytes[pos] | (bytes[pos + 1] << 8));
      pos += 2;
      if (!c) break;
      s.push_back(c);
    }
    // A string cut off by the end of the packet is kept as far as it goes.
    e.strings.push_back(kl::nt::detail::toUtf8(s));
  }
  std::string error;
  if (!kl::evlog::write(e, &error)) std::fprintf(stderr, "error log: %s\n", error.c_str());
  IoFreeErrorLogEntry(ElEntry);
}

}  // extern "C"
