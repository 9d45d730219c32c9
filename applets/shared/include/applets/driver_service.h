// Creating a driver service with its event-log source, and asking whether a
// service exists.
#pragma once

namespace kl::applet {

inline constexpr const char* kEventLogSystemPath = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System";
// Appended to a source's own message file in EventMessageFile.
inline constexpr const char* kSystemIoMessageFile = ";%SystemRoot%\\System32\\IoLogMsg.dll";

// Creates the kernel-driver service `name` (display name the same, demand
// start, normal error control, the given image path and load-order group)
// under the locked service database, then its event-log source. 0 when the
// manager cannot be opened, the database is locked, the service cannot be
// created (it exists already, for one: then nothing is touched) or its source
// cannot be written.
int createDriverService(const char* name, const char* group, const char* imagePath, const char* messageFile);

// Writes the event-log source `name`: EventMessageFile (REG_EXPAND_SZ) =
// messageFile + kSystemIoMessageFile, and TypesSupported (REG_DWORD) 7.
int registerEventLogSource(const char* name, const char* messageFile);

// The service manager's answer: 1 when the service opens with all access.
int serviceExistsInManager(const char* name);
// The PCI applet's test: the service manager's answer on Windows NT, the
// service key's existence on Windows 98, 0 on any other family. The ISA
// applet asks serviceExistsInManager on every family.
int serviceExists(const char* name);

}  // namespace kl::applet
