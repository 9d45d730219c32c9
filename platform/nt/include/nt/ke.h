// Kernel core: interrupt levels, spin locks, dispatcher objects (events,
// semaphores, timers, threads), waits, deferred procedure calls and time.
//
// The interrupt level is a per-thread value. Host threads start at
// PASSIVE_LEVEL; the DPC thread runs at DISPATCH_LEVEL; an interrupt service
// routine runs at its device level. Debug builds (KL_DEBUG_CHECKS) report
// level-rule and lock-order violations through kl::nt's check handler
// (nt/debug_check.h).
//
// Time: every tick, wait and timer follows the platform clock (kl::clock).
// The clock tick is 1 ms: KeQueryTimeIncrement returns 10000 (100 ns units)
// and KeQueryTickCount counts milliseconds of interrupt time.
#pragma once

#include "nt/ntdef.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Interrupt levels ----------------------------------------------------
#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
// Device levels lie between DISPATCH_LEVEL and PROFILE_LEVEL.
#define PROFILE_LEVEL 27
#define CLOCK_LEVEL 28
#define IPI_LEVEL 29
#define POWER_LEVEL 30
#define HIGH_LEVEL 31

KIRQL KeGetCurrentIrql(void);
// Raises the current level to NewIrql (not below the current one) and stores
// the previous level.
VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
// Returns to a level not above the current one.
VOID KeLowerIrql(KIRQL NewIrql);
KIRQL KeRaiseIrqlToDpcLevel(void);

// ---- Spin locks ------------------------------------------------------------
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
// Raising forms: callable at or below DISPATCH_LEVEL; raise to DISPATCH_LEVEL.
VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
// At-DPC forms: the caller is already at DISPATCH_LEVEL.
VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);
// Non-blocking attempt at DISPATCH_LEVEL; TRUE when the lock was taken.
BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);

// ---- Dispatcher objects ----------------------------------------------------
typedef enum _KOBJECTS {
  EventNotificationObject = 0,
  EventSynchronizationObject = 1,
  MutantObject = 2,
  ProcessObject = 3,
  QueueObject = 4,
  SemaphoreObject = 5,
  ThreadObject = 6,
  TimerNotificationObject = 8,
  TimerSynchronizationObject = 9,
} KOBJECTS;

// Common head of every waitable object. Guarded by the dispatcher lock.
typedef struct _DISPATCHER_HEADER {
  UCHAR Type;      // KOBJECTS
  UCHAR Absolute;  // timers: due time was absolute
  UCHAR Size;
  UCHAR Inserted;  // timers: in the timer queue
  LONG SignalState;
  LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER, *PDISPATCHER_HEADER;

typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;
typedef enum _TIMER_TYPE { NotificationTimer, SynchronizationTimer } TIMER_TYPE;
typedef enum _WAIT_TYPE { WaitAll, WaitAny } WAIT_TYPE;

typedef enum _KWAIT_REASON {
  Executive = 0,
  FreePage,
  PageIn,
  PoolAllocation,
  DelayExecution,
  Suspended,
  UserRequest,
  WrExecutive,
} KWAIT_REASON;

typedef struct _KEVENT {
  DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

typedef struct _KSEMAPHORE {
  DISPATCHER_HEADER Header;
  LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;

// Thread objects are opaque; they are waitable and signalled when the
// thread ends. KTHREAD and ETHREAD name the same object.
typedef struct _KTHREAD KTHREAD, *PKTHREAD, *PRKTHREAD;
typedef struct _KTHREAD ETHREAD, *PETHREAD;

// Wait blocks are kept by the dispatcher itself; the array argument of
// KeWaitForMultipleObjects is accepted and not used.
typedef struct _KWAIT_BLOCK {
  PVOID Reserved[4];
} KWAIT_BLOCK, *PKWAIT_BLOCK;

#define THREAD_WAIT_OBJECTS 3
#define MAXIMUM_WAIT_OBJECTS 64

#define EVENT_INCREMENT 1
#define SEMAPHORE_INCREMENT 1
#define IO_NO_INCREMENT 0

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// Each returns the previous signal state.
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
LONG KeResetEvent(PRKEVENT Event);
VOID KeClearEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);
// Sets the event, releases what it can, and resets it.
LONG KePulseEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);

VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit);
// Adds Adjustment to the count and returns the previous count. A release
// beyond the limit leaves the count unchanged (a checked fault in debug
// builds).
LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment, BOOLEAN Wait);
LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore);

// Timeout: NULL waits without limit; a negative value is relative (100 ns
// units), a positive one an absolute system time (KeQuerySystemTime), zero
// polls. Returns STATUS_SUCCESS (STATUS_WAIT_0 + index for WaitAny) or
// STATUS_TIMEOUT. Waiting at DISPATCH_LEVEL is allowed only with a zero
// time-out.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                               PLARGE_INTEGER Timeout);
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
                                  KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray);

// ---- Deferred procedure calls ---------------------------------------------
struct _KDPC;
typedef VOID (*PKDEFERRED_ROUTINE)(struct _KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                                   PVOID SystemArgument2);

typedef struct _KDPC {
  UCHAR Type;
  UCHAR Importance;
  USHORT Number;
  LIST_ENTRY DpcListEntry;
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
  PVOID DpcData;  // non-NULL while queued
} KDPC, *PKDPC, *PRKDPC;

VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
// Queues the DPC for the DPC thread (FIFO, at DISPATCH_LEVEL). FALSE when it
// is already queued: queued twice before it runs, it runs once.
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
// Takes a queued DPC off the queue; FALSE when it was not queued.
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
// Returns once every DPC queued before the call has run (PASSIVE_LEVEL).
VOID KeFlushQueuedDpcs(void);

// ---- Kernel timers ----------------------------------------------------------
typedef struct _KTIMER {
  DISPATCHER_HEADER Header;
  ULARGE_INTEGER DueTime;  // interrupt time (100 ns) of the next expiry
  LIST_ENTRY TimerListEntry;
  PKDPC Dpc;
  LONG Period;               // ms; 0 for a one-shot timer
  BOOLEAN DpcQueuedByTimer;  // the expiry queued Dpc and it has not run yet
} KTIMER, *PKTIMER, *PRKTIMER;

VOID KeInitializeTimer(PKTIMER Timer);  // a notification timer
VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
// (Re)arms the timer: DueTime negative is relative, positive absolute system
// time; Period in ms (0 = one shot); Dpc queued at each expiry. Setting resets
// the signal state. Returns TRUE when the timer was already armed.
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
// Disarms the timer; a DPC its expiry queued and that has not started yet
// does not run. Returns TRUE when the timer was armed.
BOOLEAN KeCancelTimer(PKTIMER Timer);
BOOLEAN KeReadStateTimer(PKTIMER Timer);

// ---- Time ------------------------------------------------------------------
// Waits for Interval (negative relative, positive absolute); PASSIVE or APC level.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval);
// Busy-waits for the given number of microseconds of platform time.
VOID KeStallExecutionProcessor(ULONG MicroSeconds);
// Clock ticks since start-up; one tick is KeQueryTimeIncrement() 100 ns units.
VOID KeQueryTickCount(PLARGE_INTEGER TickCount);
ULONG KeQueryTimeIncrement(void);
// System time: 100 ns units since 1601-01-01 UTC.
VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
// Interrupt time: 100 ns units since start-up (monotonic).
ULONGLONG KeQueryInterruptTime(void);

// ---- Threads ---------------------------------------------------------------
#define LOW_PRIORITY 0
#define LOW_REALTIME_PRIORITY 16
#define HIGH_PRIORITY 31
#define MAXIMUM_PRIORITY 32

PKTHREAD KeGetCurrentThread(void);
// Priorities are recorded on the thread object; the host schedules all
// threads alike. Each returns the previous value.
LONG KeSetBasePriorityThread(PKTHREAD Thread, LONG Increment);

#ifdef __cplusplus
}
#endif
