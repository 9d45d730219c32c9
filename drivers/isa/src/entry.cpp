// Entry, dispatch routines and unload of the ISA driver.
#include <cstring>

#include <klcore/kl_chan.h>
#include <klcore/kl_errlog.h>
#include <klcore/kl_hw.h>
#include <klcore/kl_kldsp.h>
#include <klcore/kl_misc.h>
#include <klcore/kl_schedul.h>
#include <kldsp/kldsp_status.h>

#include "klisa/klisa_config.h"
#include "klisa/klisa_control.h"
#include "klisa/klisa_download.h"
#include "klisa/klisa_entry.h"
#include "klisa/klisa_errlog.h"
#include "klisa/klisa_form.h"
#include "klisa/klisa_interrupt.h"
#include "klisa/klisa_memory.h"
#include "klisa/klisa_ports.h"
#include "klisa/klisa_system_start.h"

namespace {

// Brings the driver up in a fixed order and takes it down again. KlIsaDriverEntry creates the
// device and its link, fills the context held in the device extension and calls Start, which goes
// from registry path and configuration through claim, download, reset and memory to system start
// and threads. The started flag goes up last; until then opens are refused and the interrupt
// routine requests no deferred work. A failed start and KLDSP_Unload both end in Release and
// DeleteDevice, so a new resource needs its undoing there.
WCHAR kDeviceName[] = u"\\Device\\KLDSP";
WCHAR kLinkName[] = u"\\DosDevices\\KLDSP";
// Negative due times are relative and count units of 100 ns, so 10 ms is 100,000 units.
constexpr LONGLONG kInterval10ms = -100000;
constexpr LONGLONG kInterval1s = -10000000;
constexpr LONGLONG kPollPeriod = -100;  // 10 us
constexpr ULONG kInfoLevel = 3;
constexpr LONG kSchedulerPriorityIncrement = 1;

PKL_ISA_CONTEXT Context(PDEVICE_OBJECT device) { return static_cast<PKL_ISA_CONTEXT>(device->DeviceExtension); }

// The result points at the text and copies nothing, so the text must outlive it; the two name
// arrays are static.
UNICODE_STRING Counted(PWSTR text) {
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, text);
  return s;
}

NTSTATUS Complete(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  // Zero bytes are reported, so reads and writes succeed without moving data. Once completed, the
  // request must not be touched, which is why the status is returned from the parameter.
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

VOID Trace(const CHAR* step) { LogShutdown(step); }

VOID SleepMs(ULONG ms) {
  LARGE_INTEGER interval;
  // Widened before the multiplication so that a long wait cannot overflow 32 bits; 10 ms gives
  // -100000.
  interval.QuadPart = -LONGLONG(ms) * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// What the entry got as far as, for the undoing of a failure and the unload.
struct Progress {
  BOOLEAN claimed = FALSE;
  BOOLEAN started = FALSE;  // the system start ran (interrupts or poll timer, queues)
};

NTSTATUS CreateThreads(PKL_ISA_CONTEXT ctx) {
  PKL_CONFIG_INFO core = &ctx->core;
  NTSTATUS status = KlCreateThread(core, &core->schedThread, KlSchedulThread);
  if (NT_SUCCESS(status)) KeSetBasePriorityThread(core->schedThread.threadObject, kSchedulerPriorityIncrement);
  // The first failure ends the loop; threads already made are left to CloseThreads, which the
  // caller reaches through Release.
  for (ULONG ch = 0; NT_SUCCESS(status) && ch < KlChannelCount(core); ++ch)
    status = KlCreateThread(core, &KlChanRec(core, ch)->thread, KlChan_FuncThread);
  return status;
}

VOID CloseThreads(PKL_ISA_CONTEXT ctx) {
  PKL_CONFIG_INFO core = &ctx->core;
  KlCloseThread(&core->schedThread);
  // Null when the start failed before there were channel records. The scheduler thread does not
  // depend on them and is closed first.
  if (!core->chanExt) return;
  for (ULONG ch = 0; ch < KlChannelCount(core); ++ch) KlCloseThread(&KlChanRec(core, ch)->thread);
}

// Threads ended, boards quiet (no interrupt, no poll timer, no deferred
// routine left) and the queues closed, then the memory, the claim and the
// path released.
VOID Release(PKL_ISA_CONTEXT ctx, BOOLEAN started) {
  CloseThreads(ctx);
  if (started) KlApi_SysStop(ctx);
  KlFreeDriverMemory(ctx);
  KlFreeIoResources(ctx);
  KlIsaCfg_FreeParamPath(ctx);
}

VOID DeleteDevice(PDEVICE_OBJECT device) {
  // The link goes first, so that no name is left pointing at a deleted device. The context lives
  // in the device extension and is gone after the second call.
  UNICODE_STRING link = Counted(kLinkName);
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(device);
}

// The entry's steps after the device exists; each failure's entry written.
NTSTATUS Start(PDRIVER_OBJECT driver, PKL_ISA_CONTEXT ctx, PUNICODE_STRING registryPath, Progress& p) {
  Trace("registry path");
  NTSTATUS status = KlIsaCfg_BuildParamPath(ctx, registryPath);
  if (!NT_SUCCESS(status)) return STATUS_INSUFFICIENT_RESOURCES;
  status = RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, ctx->core.uniParamPath.Buffer);
  if (!NT_SUCCESS(status)) {
    KlErrorLoadingDriver(KL_EVT_MISSING_PARAMETERS, STATUS_DRIVER_INTERNAL_ERROR, driver);
    return status;
  }
  Trace("configuration");
  status = KlLoadConfigInfo(ctx);
  if (!NT_SUCCESS(status)) {
    KlErrorLoadingDriver(KLISA_EVT_CONFIG_FAILED, STATUS_DEVICE_CONFIGURATION_ERROR, driver);
    return status;
  }
  // Without an interrupt the boards are served from a timer. KlHw_Enable_KLDSP_Interrupts arms it
  // during the system start if pollReady is set, so the timer and its deferred routine must be
  // initialized by then.
  if (!KlIsa_UsesInterrupt(ctx)) {
    KeInitializeDpc(&ctx->pollDpc, KlPollTimerDpc, ctx);
    KeInitializeTimer(&ctx->pollTimer);
    ctx->pollPeriod.QuadPart = kPollPeriod;
    ctx->pollReady = 1;
  }
  Trace("resources");
  status = KlClaimIoResources(ctx);
  if (!NT_SUCCESS(status)) {
    KlErrorLoadingDriver(KLISA_EVT_CLAIM_FAILED, STATUS_DEVICE_CONFIGURATION_ERROR, driver);
    return status;
  }
  p.claimed = TRUE;
  Trace("download");
  status = ZRDownloadFile(ctx);
  if (!NT_SUCCESS(status)) {
    KlErrorLoadingDriver(KLISA_EVT_DOWNLOAD_FAILED, STATUS_DEVICE_CONFIGURATION_ERROR, driver);
    return status;
  }
  Trace("reset");
  status = KlResetBoards(ctx);
  if (!NT_SUCCESS(status)) {
    KlErrorLoadingDriver(KLISA_EVT_RESET_FAILED, STATUS_DEVICE_CONFIGURATION_ERROR, driver);
    return status;
  }
  KlConfigBoardInfo(ctx);
  Trace("memory");
  status = KlAllocateDriverMemory(ctx);
  if (!NT_SUCCESS(status)) {
    KlErrorLoadingDriver(KLISA_EVT_MEMORY_FAILED, STATUS_DEVICE_CONFIGURATION_ERROR, driver);
    return status;
  }
  ctx->core.hardwareWord10 = ctx->hw[0].flags;
  ctx->core.hardwareWord11 = ctx->hw[0].word11;
  ctx->core.boardWord[0] = ctx->hw[0].word12;
  ctx->core.boardWord[1] = ctx->hw[0].word13;
  KLLogBoardParams(&ctx->core);
  Trace("system start");
  // Set before the call, so that a start failing halfway is stopped as well.
  p.started = TRUE;
  status = KlApi_SysStart(ctx);
  if (!NT_SUCCESS(status)) {
    KlErrorLoadingDriver(KLISA_EVT_START_FAILED, STATUS_DEVICE_CONFIGURATION_ERROR, driver);
    return status;
  }
  Trace("threads");
  status = CreateThreads(ctx);
  if (!NT_SUCCESS(status)) {
    KlErrorLoadingDriver(KLISA_EVT_START_FAILED, STATUS_DEVICE_CONFIGURATION_ERROR, driver);
    return status;
  }
  status = IoRegisterShutdownNotification(ctx->core.deviceObject);
  if (!NT_SUCCESS(status)) return status;
  // Set after the registration succeeded, so the unload takes back just what exists.
  ctx->shutdownRegistered = 1;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS KlIsaDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  Trace("device");
  UNICODE_STRING name = Counted(kDeviceName);
  PDEVICE_OBJECT device = NULL;
  NTSTATUS status = IoCreateDevice(driver, sizeof(KL_ISA_CONTEXT), &name, KLISA_DEVICE_TYPE, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) {
    KlErrorLoadingDriver(KLISA_EVT_DEVICE_FAILED, STATUS_DRIVER_INTERNAL_ERROR, driver);
    return status;
  }
  UNICODE_STRING link = Counted(kLinkName);
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    KlErrorLoadingDriver(KLISA_EVT_DEVICE_FAILED, STATUS_DRIVER_INTERNAL_ERROR, driver);
    IoDeleteDevice(device);
    return status;
  }
  PKL_ISA_CONTEXT ctx = Context(device);
  // Must come before the fields set below. The undoing relies on these zeros too: after an early
  // failure chanExt is still null and shutdownRegistered still 0.
  std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
  KlIsa_SetStarted(ctx, 0);
  ctx->core.form = &KlIsaEngineForm;
  ctx->core.deviceObject = device;
  device->Flags |= DO_BUFFERED_IO;
  ctx->core.interval10ms.QuadPart = kInterval10ms;
  ctx->core.interval1s.QuadPart = kInterval1s;
  KlHw_InitMailbox(&ctx->core, &KlIsaEngineAccess);
  KlLock_Init(&ctx->core.extLock);

  Progress progress;
  status = Start(driver, ctx, registryPath, progress);
  // The system does not call DriverUnload after a failed entry, so everything is undone here
  // before the status goes back.
  if (!NT_SUCCESS(status)) {
    if (ctx->shutdownRegistered) IoUnregisterShutdownNotification(device);
    Release(ctx, progress.started);
    DeleteDevice(device);
    return status;
  }

  driver->MajorFunction[IRP_MJ_CREATE] = KLDSP_Open;
  driver->MajorFunction[IRP_MJ_CLOSE] = KLDSP_Close;
  driver->MajorFunction[IRP_MJ_CLEANUP] = KLDSP_CleanupFile;
  driver->MajorFunction[IRP_MJ_READ] = KLDSP_Read;
  driver->MajorFunction[IRP_MJ_WRITE] = KLDSP_Write;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = KlIsa_DeviceControl;
  driver->MajorFunction[IRP_MJ_SHUTDOWN] = KLDSP_Shutdown;
  driver->DriverUnload = KLDSP_Unload;

  KlErrorLog(&ctx->core, KL_EVT_STARTED, kInfoLevel, STATUS_SUCCESS);
  // From here opens succeed and the deferred passes take messages. The poll timer needs no push:
  // its routine arms it again even after a pass that found the flag clear.
  KlIsa_SetStarted(ctx, 1);
  // A message posted before the started flag was set raised its edge while
  // the service routine still ignored it: take it now.
  if (ctx->interrupt) IoRequestDpc(device, NULL, ctx);
  return STATUS_SUCCESS;
}

NTSTATUS KLDSP_Open(PDEVICE_OBJECT device, PIRP irp) {
  return Complete(irp, KlIsa_Started(Context(device)) ? STATUS_SUCCESS : NTSTATUS(KL_RET_MALFUNCTION));
}

NTSTATUS KLDSP_Close(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS); }
NTSTATUS KLDSP_CleanupFile(PDEVICE_OBJECT device, PIRP irp) {
  // Cleanup arrives when the last handle to the file object closes, before the close request, so
  // the work for that file object is done here and KLDSP_Close has none.
  KLDSP_Cleanup(&Context(device)->core, IoGetCurrentIrpStackLocation(irp)->FileObject);
  return Complete(irp, STATUS_SUCCESS);
}
NTSTATUS KLDSP_Read(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS); }
NTSTATUS KLDSP_Write(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS); }

NTSTATUS KLDSP_Shutdown(PDEVICE_OBJECT device, PIRP irp) {
  PKL_ISA_CONTEXT ctx = Context(device);
  // Stops the system but keeps the device, memory and threads, which belong to the unload.
  if (ctx->core.sysStarted) KlApi_SysStop(ctx);
  return Complete(irp, STATUS_SUCCESS);
}

VOID KLDSP_Unload(PDRIVER_OBJECT driver) {
  PDEVICE_OBJECT device = driver->DeviceObject;
  if (!device) return;
  PKL_ISA_CONTEXT ctx = Context(device);
  Trace("unload");
  // Cleared first, so new opens are refused and passes return early; the sleep gives a pass
  // already running time to end before anything is released.
  KlIsa_SetStarted(ctx, 0);
  SleepMs(10);
  KlErrorLog(&ctx->core, KL_EVT_UNLOADED, kInfoLevel, STATUS_SUCCESS);
  Trace("stop");
  if (ctx->shutdownRegistered) {
    IoUnregisterShutdownNotification(device);
    ctx->shutdownRegistered = 0;
  }
  // The stop depends on the current state here, not on how far the entry got, since a shutdown
  // request may have come in between.
  Release(ctx, ctx->core.sysStarted != 0);
  Trace("device");
  DeleteDevice(device);
}
