// Device objects, symbolic links and the Win32-visible device names.
#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "check.h"
#include "io_manager_parts.h"
#include "utf.h"

namespace kl::nt::detail {
namespace {

// Resolves Win32 names to devices in two steps: a link leads from a folded name to a folded device
// name, and a map leads from there to the device object. ioLock guards these tables and the
// changes made here to a driver's device list. Name listeners have their own mutex and are called
// with neither lock held. Links made while a driver's entry point runs stay hidden until
// endDriverEntry shows and announces them. A deleted device leaves the name map at once, but its
// memory stays while references remain.
struct Link {
  std::string win32Name;     // as created
  std::u16string key;        // folded Win32 name
  std::u16string targetKey;  // folded device name
  // Links made during a driver's entry point become visible when it returns.
  bool visible = false;
};

// Set while the calling thread runs a driver's entry point.
thread_local bool inDriverEntry = false;

struct NameSpace {
  std::map<std::u16string, PDEVICE_OBJECT> devices;  // folded device name
  std::vector<Link> links;                           // in creation order
  std::vector<PDEVICE_OBJECT> shutdownDevices;
  std::vector<DeviceFile*> allFiles;
};

NameSpace& names() {
  static auto* n = new NameSpace;
  return *n;
}

struct Listeners {
  std::mutex mutex;
  int nextId = 1;
  std::map<int, DeviceNameListener> byId;
};

Listeners& listeners() {
  static auto* l = new Listeners;
  return *l;
}

// Works on copies so that a listener can add or remove listeners without deadlocking on the mutex.
// A listener removed while this runs may therefore still get the call.
void notify(const std::string& name, bool created) {
  std::vector<DeviceNameListener> copy;
  {
    auto& l = listeners();
    std::lock_guard guard(l.mutex);
    for (auto& [id, fn] : l.byId) copy.push_back(fn);
  }
  for (auto& fn : copy) fn(name, created);
}

// Length counts bytes: a Length of 10 gives 5 characters. A null string or buffer reads as empty.
std::u16string_view view(PCUNICODE_STRING s) {
  if (!s || !s->Buffer) return {};
  return {s->Buffer, static_cast<size_t>(s->Length / sizeof(WCHAR))};
}

// The Win32 name of a link in the DOS device name space, or empty.
std::u16string_view dosName(std::u16string_view link) {
  static constexpr std::u16string_view kPrefixes[] = {u"\\DosDevices\\", u"\\??\\"};
  std::u16string folded = foldName(link);
  for (auto prefix : kPrefixes) {
    std::u16string p = foldName(prefix);
    if (folded.size() > p.size() && folded.compare(0, p.size(), p) == 0) {
      // Cut from the unfolded link, which keeps the spelling that listeners are shown. The offset
      // fits because folding keeps the length.
      auto rest = link.substr(p.size());
      if (rest.find(u'\\') != std::u16string_view::npos) return {};
      return rest;
    }
  }
  return {};
}

// The device object is part of the block, so its pointer dies here too. The extension must be
// released with the same alignment of 16 that IoCreateDevice allocated it with.
void freeDevice(PDEVICE_OBJECT device) {
  DeviceBlock* b = deviceBlock(device);
  if (b->extension) ::operator delete(b->extension, std::align_val_t(16));
  delete b;
}

// Turns the generic deferred-call arguments back into typed ones: context is the device given by
// IoInitializeDpcRequest, irp the request given to IoRequestDpc.
void ioDpcTrampoline(PKDPC dpc, PVOID context, PVOID irp, PVOID argument) {
  auto* device = static_cast<PDEVICE_OBJECT>(context);
  deviceBlock(device)->ioDpcRoutine(dpc, device, static_cast<PIRP>(irp), argument);
}

}  // namespace

std::mutex& ioLock() {
  static auto* m = new std::mutex;
  return *m;
}

std::u16string foldName(std::u16string_view name) {
  std::u16string out(name);
  for (auto& c : out) c = RtlUpcaseUnicodeChar(c);
  return out;
}

// The caller holds ioLock. No reference is taken, so the caller must take one before unlocking if
// it keeps the device. A link whose device does not exist gives nullptr.
PDEVICE_OBJECT findWin32DeviceLocked(const std::string& win32Name) {
  auto& n = names();
  std::u16string key = foldName(toUtf16(win32Name));
  for (const auto& link : n.links) {
    if (link.key != key || !link.visible) continue;
    auto it = n.devices.find(link.targetKey);
    return it == n.devices.end() ? nullptr : it->second;
  }
  return nullptr;
}

// Needs ioLock, and needs calling after either condition changes: the deletion mark or the
// reference count. The caller must not touch the device afterwards unless it knows that one
// condition does not hold.
void reapDeviceLocked(PDEVICE_OBJECT device) {
  if (deviceBlock(device)->deleted && device->ReferenceCount == 0) freeDevice(device);
}

// The flag is per thread, so endDriverEntry must run on the same thread, and links made meanwhile
// by other threads are visible at once.
void beginDriverEntry() { inDriverEntry = true; }

void endDriverEntry() {
  inDriverEntry = false;
  std::vector<std::string> shown;
  {
    std::lock_guard lock(ioLock());
    for (auto& link : names().links) {
      if (link.visible) continue;
      link.visible = true;
      shown.push_back(link.win32Name);
    }
  }
  // Announced after ioLock is released, since a listener may call win32DeviceExists, which takes
  // that lock.
  for (const auto& name : shown) notify(name, true);
}

std::vector<PDEVICE_OBJECT> shutdownDevicesLocked() { return names().shutdownDevices; }

// Returns the live list, not a copy as shutdownDevicesLocked does, so ioLock must be held for as
// long as the reference is used.
std::vector<DeviceFile*>& allFilesLocked() { return names().allFiles; }

}  // namespace kl::nt::detail

namespace kl::nt {

using namespace detail;

std::vector<std::string> win32DeviceNames() {
  std::lock_guard lock(ioLock());
  std::vector<std::string> out;
  for (const auto& link : names().links)
    if (link.visible) out.push_back(link.win32Name);
  return out;
}

int addDeviceNameListener(DeviceNameListener listener) {
  auto& l = listeners();
  std::lock_guard guard(l.mutex);
  int id = l.nextId++;
  l.byId.emplace(id, std::move(listener));
  return id;
}

void removeDeviceNameListener(int id) {
  auto& l = listeners();
  std::lock_guard guard(l.mutex);
  l.byId.erase(id);
}

bool win32DeviceExists(const std::string& name) {
  std::lock_guard lock(ioLock());
  return findWin32DeviceLocked(name) != nullptr;
}

}  // namespace kl::nt

using namespace kl::nt::detail;

extern "C" {

// Fills in the whole device before taking ioLock, so other threads see it only when complete. On
// failure the output pointer stays null.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject) {
  if (!DriverObject || !DeviceObject) return STATUS_INVALID_PARAMETER;
  *DeviceObject = nullptr;
  auto* b = new (std::nothrow) DeviceBlock;
  if (!b) return STATUS_INSUFFICIENT_RESOURCES;
  if (DeviceExtensionSize) {
    b->extension = ::operator new(DeviceExtensionSize, std::align_val_t(16), std::nothrow);
    if (!b->extension) {
      delete b;
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(b->extension, 0, DeviceExtensionSize);
  }
  b->name = std::u16string(view(DeviceName));
  DEVICE_OBJECT& d = b->device;
  d.Type = 3;
  d.Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT));
  d.DriverObject = DriverObject;
  d.Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0);
  b->exclusive = Exclusive != FALSE;
  d.Characteristics = DeviceCharacteristics;
  d.DeviceExtension = b->extension;
  d.DeviceType = DeviceType;
  d.StackSize = 1;
  bool collision = false;
  {
    std::lock_guard lock(ioLock());
    // An unnamed device skips the map and cannot collide. For a name already taken, compared
    // without regard to case, emplace inserts nothing and the existing device keeps it.
    if (!b->name.empty()) collision = !names().devices.emplace(foldName(b->name), &d).second;
    if (!collision) {
      d.NextDevice = DriverObject->DeviceObject;
      DriverObject->DeviceObject = &d;
    }
  }
  if (collision) {
    // The device was never published, so it can be freed without the lock.
    freeDevice(&d);
    return STATUS_OBJECT_NAME_COLLISION;
  }
  *DeviceObject = &d;
  return STATUS_SUCCESS;
}

VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
  if (!DeviceObject) return;
  std::lock_guard lock(ioLock());
  DeviceBlock* b = deviceBlock(DeviceObject);
  // While references keep the block alive, a second delete does nothing.
  if (b->deleted) return;
  b->deleted = true;
  auto& n = names();
  if (!b->name.empty()) {
    auto it = n.devices.find(foldName(b->name));
    if (it != n.devices.end() && it->second == DeviceObject) n.devices.erase(it);
  }
  std::erase(n.shutdownDevices, DeviceObject);
  PDRIVER_OBJECT driver = DeviceObject->DriverObject;
  // Walks the pointers rather than the devices, so the head needs no special case: with A before
  // B, deleting A writes B into driver->DeviceObject.
  for (PDEVICE_OBJECT* p = &driver->DeviceObject; *p; p = &(*p)->NextDevice) {
    if (*p == DeviceObject) {
      *p = DeviceObject->NextDevice;
      break;
    }
  }
  reapDeviceLocked(DeviceObject);
}

// The target is not looked up, so a link can be made before its device. Names outside the DOS
// device prefixes are refused.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName) {
  auto win32 = dosName(view(SymbolicLinkName));
  if (win32.empty() || view(DeviceName).empty()) return STATUS_OBJECT_NAME_INVALID;
  Link link{toUtf8(win32), foldName(win32), foldName(view(DeviceName)), !inDriverEntry};
  {
    std::lock_guard lock(ioLock());
    // Hidden links count as well, so a name is taken even before it is announced.
    for (const auto& l : names().links)
      if (l.key == link.key) return STATUS_OBJECT_NAME_COLLISION;
    names().links.push_back(link);
  }
  if (link.visible) notify(link.win32Name, true);
  return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName) {
  auto win32 = dosName(view(SymbolicLinkName));
  if (win32.empty()) return STATUS_OBJECT_NAME_INVALID;
  std::u16string key = foldName(win32);
  std::string removed;
  {
    std::lock_guard lock(ioLock());
    auto& links = names().links;
    auto it = std::find_if(links.begin(), links.end(), [&](const Link& l) { return l.key == key; });
    if (it == links.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    // Stays empty for a link that was still hidden; listeners never heard of it, so its removal is
    // not announced.
    if (it->visible) removed = it->win32Name;
    links.erase(it);
  }
  if (!removed.empty()) notify(removed, false);
  return STATUS_SUCCESS;
}

NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT DeviceObject) {
  std::lock_guard lock(ioLock());
  auto& list = names().shutdownDevices;
  // Entered once however often the device registers, so one removal is enough.
  if (std::find(list.begin(), list.end(), DeviceObject) == list.end()) list.push_back(DeviceObject);
  deviceBlock(DeviceObject)->shutdownNotify = true;
  return STATUS_SUCCESS;
}

VOID IoUnregisterShutdownNotification(PDEVICE_OBJECT DeviceObject) {
  std::lock_guard lock(ioLock());
  std::erase(names().shutdownDevices, DeviceObject);
  deviceBlock(DeviceObject)->shutdownNotify = false;
}

// Must run before IoRequestDpc, which queues the deferred call set up here.
VOID IoInitializeDpcRequest(PDEVICE_OBJECT DeviceObject, PIO_DPC_ROUTINE DpcRoutine) {
  deviceBlock(DeviceObject)->ioDpcRoutine = DpcRoutine;
  KeInitializeDpc(&DeviceObject->Dpc, ioDpcTrampoline, DeviceObject);
}

VOID IoRequestDpc(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  KeInsertQueueDpc(&DeviceObject->Dpc, Irp, Context);
}

}  // extern "C"
