// Entry and unload of the PCI driver.
#include <cstring>

#include <hapi/hapi.h>
#include <klcore/kl_api.h>
#include <klcore/kl_chan.h>
#include <klcore/kl_cmd.h>
#include <klcore/kl_config.h>
#include <klcore/kl_errlog.h>
#include <klcore/kl_hw.h>
#include <klcore/kl_misc.h>
#include <klcore/kl_schedul.h>

#include "zrpci/zrpci.h"
#include "zrpci/zrpci_download.h"
#include "zrpci/zrpci_isr.h"
#include "zrpci/zrpci_regs.h"

namespace {

// Brings the PCI boards up when the driver loads and takes them down when it unloads. The entry
// routine scans the buses, and each matching board passes through device creation, resource
// mapping and board initialisation, in that order. A board's state lives in its device extension,
// whose embedded ctx is what the Kl calls work on; the scheduler group is shared by the boards. A
// failure part-way travels back as a status to the scan, which deletes the device, so the teardown
// has to cope with a board at whatever stage it stopped.
const WCHAR kBaseName[] = u"Zrpci";
const WCHAR kDevicePrefix[] = u"\\Device\\";
const WCHAR kInitFailureText[] =
    u"The hardware failed to initialize properly.  Please call technical support for assistance";
// Subsystem ID in the upper 16 bits and subsystem vendor ID in the lower 16, the order the two
// have in a PCI type 0 header read as one ULONG.
constexpr ULONG kSubsystem = ULONG(hapi::kPciSubsystemId) << 16 | hapi::kPciSubsystemVendorId;
constexpr ULONG kConfigBytes = 256;
constexpr ULONG kNameChars = 512;
// Negative kernel times are relative and count units of 100 ns, so 100000 units make 10 ms.
constexpr LONGLONG kInterval10ms = -100000;
constexpr LONGLONG kInterval1s = -10000000;

PZRPCI_DEVICE_EXTENSION Extension(PDEVICE_OBJECT device) {
  return static_cast<PZRPCI_DEVICE_EXTENSION>(device->DeviceExtension);
}

// A bounded wide-string builder for names and numbers.
struct Name {
  WCHAR text[kNameChars] = {};
  // Characters in use without the terminator; it stays at or below kNameChars - 1, so text[length]
  // is a valid place for the final zero.
  ULONG length = 0;
  // Text that does not fit is cut off without an error; a caller that cares has to look at length
  // afterwards.
  Name& Add(PCWSTR s) {
    while (*s && length + 1 < kNameChars) text[length++] = *s++;
    text[length] = 0;
    return *this;
  }
  // The digits come out lowest first and are then copied backwards: 305 is stored as 5, 0, 3 and
  // appended as "305". The do loop makes zero give "0", and twelve places are enough for the ten
  // digits of the largest ULONG.
  Name& Add(ULONG value) {
    WCHAR digits[12];
    ULONG n = 0;
    do {
      digits[n++] = WCHAR(u'0' + value % 10);
      value /= 10;
    } while (value);
    while (n && length + 1 < kNameChars) text[length++] = digits[--n];
    text[length] = 0;
    return *this;
  }
  // The result points into this object's own buffer, so the Name must outlive each use of it. Both
  // lengths are in bytes: 13 characters give a Length of 26.
  UNICODE_STRING Counted() {
    UNICODE_STRING s;
    s.Buffer = text;
    s.Length = USHORT(length * sizeof(WCHAR));
    s.MaximumLength = USHORT(sizeof text);
    return s;
  }
};

// The function number stays 0, so the scan probes function 0 of a slot and no other.
ULONG SlotNumber(ULONG slot) {
  PCI_SLOT_NUMBER s;
  s.u.AsULONG = 0;
  s.u.bits.DeviceNumber = slot;
  return s.u.AsULONG;
}

BOOLEAN IsBoard(const PCI_COMMON_CONFIG& config) {
  return config.VendorID == hapi::kPciVendorId && config.DeviceID == hapi::kPciDeviceId &&
         config.u.type0.SubVendorID == hapi::kPciSubsystemVendorId &&
         config.u.type0.SubSystemID == hapi::kPciSubsystemId;
}

// The board number appears twice in a device name because the base name passed in already ends in
// it: base "Zrpci1" with board 1 gives "\Device\Zrpci11". BoardDeviceName rebuilds that same name
// for the error log.
Name DeviceName(PCWSTR baseName, USHORT board) { return Name().Add(kDevicePrefix).Add(baseName).Add(board); }
// "\Device\Zrpci" + n + n.
Name BoardDeviceName(USHORT board) { return DeviceName(Name().Add(kBaseName).Add(board).text, board); }

// The board interrupt masked, the DSPs held in reset, the interrupt
// disconnected and no deferred routine left running, so that the board's
// memory can go.
VOID QuiesceBoard(PZRPCI_DEVICE_EXTENSION extension) {
  PKL_CONFIG_INFO ctx = &extension->ctx;
  // The extension starts out zeroed, so a null window or mailbox access means that set-up never
  // got that far and the registers must be left alone.
  if (ctx->windows[ZRPCI_WINDOW_PLX] && ctx->mailbox.access) KlHw_Disable_KLDSP_Interrupts(ctx);
  if (ctx->windows[ZRPCI_WINDOW_CONTROL]) ZRPCI_SET_RES_CTRL(ctx->windows[ZRPCI_WINDOW_CONTROL], hapi::RESET_RUN_HOLD);
  if (extension->kit.interruptObject) {
    IoDisconnectInterrupt(static_cast<PKINTERRUPT>(extension->kit.interruptObject));
    // Clearing the pointer keeps the later release steps, which test it too, from disconnecting
    // the same interrupt twice.
    extension->kit.interruptObject = NULL;
  }
  // This comes after the disconnect: with no interrupt routine left to queue another, waiting for
  // the queued deferred routines really covers the last one.
  KeFlushQueuedDpcs();
}

// Every board's scheduler pass runs on the driver's one scheduler thread.
KL_SCHED_GROUP g_scheduler;

VOID CloseBoardThreads(PKL_CONFIG_INFO ctx) {
  // The board leaves the shared scheduler before its channel threads are closed, and it leaves
  // even when it has no channel array.
  KlSchedul_Leave(&g_scheduler, ctx);
  if (!ctx->chanExt) return;
  for (ULONG ch = 0; ch < KlChannelCount(ctx); ++ch) KlCloseThread(&KlChanRec(ctx, ch)->thread);
}

// Stops at the first failure and leaves the threads made so far running. The caller then has to
// call CloseBoardThreads, which visits every channel, including those that got no thread.
NTSTATUS CreateBoardThreads(PKL_CONFIG_INFO ctx) {
  NTSTATUS status = KlSchedul_Join(&g_scheduler, ctx);
  for (ULONG ch = 0; NT_SUCCESS(status) && ch < KlChannelCount(ctx); ++ch)
    status = KlCreateThread(ctx, &KlChanRec(ctx, ch)->thread, KlChan_FuncThread);
  return status;
}

VOID LogMapFailure(PDEVICE_OBJECT device, PCWSTR deviceName, const WK_MEMORY_DESCRIPTOR& window) {
  Name address, length;
  // The log gets the low 32 bits of the physical address, in decimal like the length.
  address.Add(ULONG(window.physical.QuadPart));
  length.Add(window.length);
  const PCWSTR strings[3] = {deviceName, address.text, length.text};
  WkLogErrorWithStrings(device, ZRPCI_EVT_MAP_FAILED, 3, strings);
}

}  // namespace

NTSTATUS ZrpciDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  driver->MajorFunction[IRP_MJ_CREATE] = ZrpciDefaultDispatch;
  driver->MajorFunction[IRP_MJ_CLOSE] = ZrpciDefaultDispatch;
  driver->MajorFunction[IRP_MJ_CLEANUP] = ZrpciDefaultDispatch;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = ZrpciIoctlDispatch;
  driver->DriverStartIo = ZrpciStartIo;
  driver->DriverUnload = ZrpciUnload;

  // Both the count of working boards and the number of the next one. It advances on success alone,
  // so a failed board leaves no gap: if the first match fails, the second becomes board 0.
  USHORT boards = 0;
  for (ULONG bus = 0; bus < PCI_MAX_BUSES; ++bus) {
    for (ULONG slot = 0; slot < PCI_MAX_DEVICES && boards < KL_MAX_BOARDS; ++slot) {
      PCI_COMMON_CONFIG config;
      const ULONG n = HalGetBusData(PCIConfiguration, bus, SlotNumber(slot), &config, kConfigBytes);
      if (n == 0) break;  // no such bus
      // The length test comes first because IsBoard reads the subsystem fields, which are filled
      // only when the whole common header was returned.
      if (n < PCI_COMMON_HDR_LENGTH || config.VendorID == PCI_INVALID_VENDORID || !IsBoard(config)) continue;
      Name base = Name().Add(kBaseName).Add(boards);
      PDEVICE_OBJECT device = NULL;
      NTSTATUS status = ZrpciCreateDevice(driver, base.text, registryPath, boards, &device, bus, slot);
      if (NT_SUCCESS(status)) {
        ++boards;
      } else if (device) {
        // A board that fails is dropped; the scan goes on with the next slot.
        ZrpciDeleteDevice(device);
      }
    }
  }
  // The system does not call the unload routine after a failed entry; the devices of failed boards
  // were already deleted inside the scan.
  if (boards == 0) return STATUS_INSUFFICIENT_RESOURCES;

  // Start mode is sent in a second pass, once the scan has finished, and a board whose flags carry
  // the no-start bit is passed over.
  for (PDEVICE_OBJECT device = driver->DeviceObject; device; device = device->NextDevice) {
    PKL_CONFIG_INFO ctx = &Extension(device)->ctx;
    if (!(ctx->hardwParams.boardFlags & ZRPCI_BOARD_FLAGS_NO_START_COMMAND))
      KlCmd_HAPICMDSent(ctx, 0, hapi::HAPI_START_MODE, 0, 0);
  }
  return STATUS_SUCCESS;
}

// On failure *device tells the caller what is left to do: null means no device was made, anything
// else must go to ZrpciDeleteDevice.
NTSTATUS ZrpciCreateDevice(PDRIVER_OBJECT driver, PCWSTR baseName, PUNICODE_STRING registryPath, USHORT board,
                           PDEVICE_OBJECT* device, ULONG bus, ULONG slot) {
  *device = NULL;
  Name deviceName = DeviceName(baseName, board);
  UNICODE_STRING counted = deviceName.Counted();
  NTSTATUS status =
      IoCreateDevice(driver, sizeof(ZRPCI_DEVICE_EXTENSION), &counted, ZRPCI_DEVICE_TYPE, 0, FALSE, device);
  if (!NT_SUCCESS(status)) {
    *device = NULL;
    return status;
  }
  PZRPCI_DEVICE_EXTENSION extension = Extension(*device);
  // The teardown reads these zeros as "not set up yet", so the block must be cleared before the
  // first step that can fail.
  std::memset(static_cast<void*>(extension), 0, sizeof *extension);
  WkDevInitialize(&extension->kit, *device, ZrpciStartIo, ZrpciIrpCancelCallback);

  // The board's key under the service key.
  Name boardKey;
  // A UNICODE_STRING is counted and need not end in a zero, so it is copied by its length; the Add
  // that follows supplies the terminator.
  for (ULONG i = 0; i < registryPath->Length / sizeof(WCHAR) && boardKey.length + 1 < kNameChars; ++i)
    boardKey.text[boardKey.length++] = registryPath->Buffer[i];
  boardKey.Add(u"\\").Add(baseName);
  // A key that fills the buffer may have been cut short and could name a different key, so it is
  // refused before the registry is asked.
  if (boardKey.length + 1 >= kNameChars || !NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, boardKey.text)))
    return STATUS_INSUFFICIENT_RESOURCES;

  status = WkDevCreateWin32Name(&counted, baseName, &extension->kit.win32Name);
  if (!NT_SUCCESS(status)) return status;
  extension->boardNumber = board;
  extension->ctx.boardNumber = board;
  return GetResources(*device, registryPath, bus, slot);
}

NTSTATUS GetResources(PDEVICE_OBJECT device, PUNICODE_STRING registryPath, ULONG bus, ULONG slot) {
  PZRPCI_DEVICE_EXTENSION extension = Extension(device);
  PKL_CONFIG_INFO ctx = &extension->ctx;
  // Passed by address to the card search and used from then on in place of the slot given, also
  // for ctx->pciSlot.
  ULONG found = slot;
  NTSTATUS status = WkPciFindCard(hapi::kPciVendorId, hapi::kPciDeviceId, kSubsystem, bus, &found);
  if (!NT_SUCCESS(status)) return status;
  WK_PCI_RESOURCES resources;
  status = WkPciAssignResources(bus, found, &resources);
  if (!NT_SUCCESS(status)) return status;
  if (resources.memoryCount < 3) return STATUS_INSUFFICIENT_RESOURCES;
  // The descriptors are kept in the extension so that ZrpciUnMapDeviceResources can release the
  // windows after a failure further down.
  for (ULONG w = 0; w < 3; ++w) extension->windows[w] = resources.memory[w];
  extension->interrupt = resources.interrupt[0];

  Name deviceName = BoardDeviceName(extension->boardNumber);
  for (ULONG w = 0; w < 3; ++w) {
    status = WkDevMapIoAddress(&extension->windows[w]);
    if (!NT_SUCCESS(status)) {
      LogMapFailure(device, deviceName.text, extension->windows[w]);
      return status;
    }
  }
  // The context gets its window addresses only after all three are mapped. If the second mapping
  // fails, QuiesceBoard therefore sees null windows and touches no register, while the unmapping
  // still works from the extension's descriptors.
  for (ULONG w = 0; w < 3; ++w) ctx->windows[w] = extension->windows[w].base;
  ZRPCI_WRITE_PCI_LOCAL_REGS(ctx->windows[ZRPCI_WINDOW_PLX], hapi::PLX_CNTRL, hapi::CNTRL_SETUP);

  ctx->deviceObject = device;
  ctx->pciSlot = USHORT(found);
  ctx->pciBus = USHORT(bus);
  extension->interval10ms.QuadPart = kInterval10ms;
  extension->interval1s.QuadPart = kInterval1s;
  ctx->interval10ms = extension->interval10ms;
  ctx->interval1s = extension->interval1s;

  status = KlCfg_BuildParamPath(ctx, registryPath);
  if (!NT_SUCCESS(status)) return STATUS_INSUFFICIENT_RESOURCES;
  status = RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, ctx->uniParamPath.Buffer);
  if (!NT_SUCCESS(status)) {
    KlErrorLoadingDriver(KL_EVT_MISSING_PARAMETERS, STATUS_DRIVER_INTERNAL_ERROR, device->DriverObject);
    return status;
  }
  status = ZrpciInitializeBoard(device, extension, registryPath, found, bus);
  if (!NT_SUCCESS(status)) {
    const PCWSTR strings[1] = {kInitFailureText};
    WkLogErrorWithStrings(device, ZRPCI_EVT_INIT_FAILED, 1, strings);
  }
  return status;
}

NTSTATUS ZrpciInitializeBoard(PDEVICE_OBJECT device, PZRPCI_DEVICE_EXTENSION extension, PUNICODE_STRING registryPath,
                              ULONG, ULONG) {
  PKL_CONFIG_INFO ctx = &extension->ctx;
  // QuiesceBoard takes a set mailbox access as its sign that the board interrupt can be masked, so
  // the mailbox is prepared before anything else here.
  KlHw_InitMailbox(ctx, &ZrpciBoardAccess);
  if (!NT_SUCCESS(KlLoadConfigInfo(ctx, registryPath))) return STATUS_DEVICE_CONFIGURATION_ERROR;
  // The reset handshake polls for its replies and no interrupt routine is connected yet, so the
  // board must stay off the interrupt line until then.
  KlHw_Disable_KLDSP_Interrupts(ctx);
  if (!NT_SUCCESS(KlDl_DownloadFile(ctx))) return STATUS_DEVICE_CONFIGURATION_ERROR;
  if (!NT_SUCCESS(KlResetBoards(ctx))) return STATUS_DEVICE_CONFIGURATION_ERROR;
  KlConfigBoardInfo(ctx);
  if (!NT_SUCCESS(KlAllocateDriverMemory(ctx))) {
    KlFreeDriverMemory(ctx);
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }

  PKINTERRUPT interrupt = NULL;
  // The driver memory has to exist by now: the interrupt can fire as soon as it is connected, and
  // its deferred routine dispatches messages to channels.
  NTSTATUS status =
      WkDevInitializeInterrupt(device, &extension->interrupt, ZrpciIsr, ZrpciDpcForIsr, extension, &interrupt);
  if (!NT_SUCCESS(status)) {
    Name deviceName = BoardDeviceName(extension->boardNumber);
    Name number = Name().Add(extension->interrupt.level);
    const PCWSTR strings[2] = {deviceName.text, number.text};
    WkLogErrorWithStrings(device, ZRPCI_EVT_INTERRUPT_FAILED, 2, strings);
    KlFreeDriverMemory(ctx);
    return status;
  }
  extension->kit.interruptObject = interrupt;

  // Any result but success fails the board.
  if (KlApi_SysStart(ctx) != STATUS_SUCCESS) {
    // The interrupt and its deferred routine are stopped before the system stop and the freeing of
    // memory they could still use.
    QuiesceBoard(extension);
    if (ctx->sysStarted) KlApi_SysStop(ctx);
    KlFreeDriverMemory(ctx);
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }

  status = CreateBoardThreads(ctx);
  if (!NT_SUCCESS(status)) {
    // Some threads may already run, so they are ended before the system is stopped and the memory
    // is freed.
    CloseBoardThreads(ctx);
    KlApi_SysStop(ctx);
    QuiesceBoard(extension);
    KlFreeDriverMemory(ctx);
    return status;
  }
  return STATUS_SUCCESS;
}

VOID ZrpciUnMapDeviceResources(PZRPCI_DEVICE_EXTENSION extension) {
  // The interrupt routine reads the PLX and control windows, so it must be disconnected before
  // they are unmapped.
  if (extension->kit.interruptObject) {
    IoDisconnectInterrupt(static_cast<PKINTERRUPT>(extension->kit.interruptObject));
    extension->kit.interruptObject = NULL;
  }
  for (ULONG w = 0; w < 3; ++w) {
    WkDevUnmapIoAddress(&extension->windows[w]);
    extension->ctx.windows[w] = NULL;
  }
}

VOID ZrpciDeleteDevice(PDEVICE_OBJECT device) {
  PZRPCI_DEVICE_EXTENSION extension = Extension(device);
  // A board that failed part-way keeps nothing: interrupt, memory, windows,
  // names.
  QuiesceBoard(extension);
  // On several paths the memory and the parameter path were already freed by the initialisation or
  // the unload, so both free calls must bear being repeated.
  KlFreeDriverMemory(&extension->ctx);
  KlCfg_FreeParamPath(&extension->ctx);
  ZrpciUnMapDeviceResources(extension);
  WkDevFree(&extension->kit);
  // The extension is part of the device object's memory, so this comes last and neither may be
  // touched afterwards.
  IoDeleteDevice(device);
}

VOID ZrpciUnload(PDRIVER_OBJECT driver) {
  // Deleting a device takes it off the driver's list, so the loop reads the head afresh each time
  // and ends when the list is empty.
  while (PDEVICE_OBJECT device = driver->DeviceObject) {
    PZRPCI_DEVICE_EXTENSION extension = Extension(device);
    PKL_CONFIG_INFO ctx = &extension->ctx;
    // Nothing may reach the board's memory once it is freed: the interrupt
    // is masked and disconnected and its deferred routine has finished
    // before the threads end and the memory goes.
    QuiesceBoard(extension);
    // The thread fields are part of the channel records, so the threads are closed before that
    // memory is freed.
    CloseBoardThreads(ctx);
    KlFreeDriverMemory(ctx);
    KlCfg_FreeParamPath(ctx);
    ZrpciDeleteDevice(device);
  }
}
