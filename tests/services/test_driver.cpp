// A driver for the service tests. DriverEntry records the registry path it
// was given (value "EntryRegistryPath"), fails with the status in the
// service's "EntryStatus" value when that is not 0, else creates the device
// "\Device\<service>0", visible to applications as "<service>0", and
// succeeds. The unload routine records "Unloaded" = 1 and deletes the device.
#include "nt/driver_host.h"
#include "nt/ntddk.h"

#include <string>

namespace {

// Kept from entry because unload receives only the driver object and still has to write under the
// service's key.
std::u16string g_registryPath;

PCWSTR path() { return reinterpret_cast<PCWSTR>(g_registryPath.c_str()); }

// Set by entry before it creates the link, so that unload can remove the link by the same name.
std::u16string g_linkName;

// Serves create, cleanup and close alike; no per-handle state is kept, so each one just succeeds.
NTSTATUS TestDriverOpenClose(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

// IoDeleteDevice takes the device off the driver's list, so the loop at the end stops once
// DeviceObject is null.
VOID TestDriverUnload(PDRIVER_OBJECT driver) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, reinterpret_cast<PCWSTR>(g_linkName.c_str()));
  IoDeleteSymbolicLink(&link);
  ULONG one = 1;
  RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, path(), reinterpret_cast<PCWSTR>(u"Unloaded"), REG_DWORD, &one,
                        sizeof one);
  while (driver->DeviceObject) IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  // Length counts bytes, hence the division, and a UNICODE_STRING need not end in a null. The copy
  // gives path() a terminated string.
  g_registryPath.assign(reinterpret_cast<const char16_t*>(registryPath->Buffer), registryPath->Length / sizeof(WCHAR));
  // Written before EntryStatus is looked at, so the path is on record even when entry goes on to
  // fail.
  RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, path(), reinterpret_cast<PCWSTR>(u"EntryRegistryPath"), REG_SZ,
                        registryPath->Buffer, registryPath->Length);

  ULONG entryStatus = 0;
  ULONG none = 0;
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  // The direct flag stores the value straight into entryStatus without a query routine. If the
  // value is absent, the default is stored instead, so entry goes on with 0. The zeroed second
  // element ends the table.
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
  table[0].Name = const_cast<PWSTR>(reinterpret_cast<PCWSTR>(u"EntryStatus"));
  table[0].EntryContext = &entryStatus;
  table[0].DefaultType = REG_DWORD;
  table[0].DefaultData = &none;
  table[0].DefaultLength = sizeof none;
  NTSTATUS s = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path(), table, nullptr, nullptr);
  if (!NT_SUCCESS(s)) return s;
  if (entryStatus != 0) return NTSTATUS(entryStatus);

  // The service name is the last path component: a path ending in "\Services\Foo" gives "Foo" and
  // the device "\Device\Foo0". Without a backslash, npos + 1 wraps to 0 and the whole path is
  // taken.
  std::u16string service = g_registryPath.substr(g_registryPath.rfind(u'\\') + 1);
  std::u16string deviceName = u"\\Device\\" + service + u"0";
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, reinterpret_cast<PCWSTR>(deviceName.c_str()));
  PDEVICE_OBJECT device = nullptr;
  s = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(s)) return s;
  g_linkName = u"\\DosDevices\\" + service + u"0";
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, reinterpret_cast<PCWSTR>(g_linkName.c_str()));
  s = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(s)) {
    // The unload routine is not registered yet, so entry has to undo the device itself.
    IoDeleteDevice(device);
    return s;
  }
  driver->MajorFunction[IRP_MJ_CREATE] = TestDriverOpenClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = TestDriverOpenClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = TestDriverOpenClose;
  driver->DriverUnload = TestDriverUnload;
  return STATUS_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  kl::nt::DriverHostConfig config;
  config.driverEntry = TestDriverEntry;
  return kl::nt::driverHostMain(argc, argv, config);
}
