// Hardware resources of drivers that find their devices themselves (ISA):
// the system's device description query and the report of the ports and
// interrupts a driver claims. Claims are kept for the driver host; a claim
// that overlaps another owner's is reported as a conflict and not kept.
#pragma once

#include "nt/hal.h"
#include "nt/io.h"
#include "nt/ntdef.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum _CONFIGURATION_TYPE {
  OtherPeripheral = 34,
} CONFIGURATION_TYPE,
    *PCONFIGURATION_TYPE;

// The callout sees the bus found; the information arrays are not described
// here (NULL).
typedef NTSTATUS (*PIO_QUERY_DEVICE_ROUTINE)(PVOID Context, PUNICODE_STRING PathName, INTERFACE_TYPE BusType,
                                             ULONG BusNumber, PVOID* BusInformation, CONFIGURATION_TYPE ControllerType,
                                             ULONG ControllerNumber, PVOID* ControllerInformation,
                                             CONFIGURATION_TYPE PeripheralType, ULONG PeripheralNumber,
                                             PVOID* PeripheralInformation);

// The machine has one ISA bus, number 0. For a bus that exists the callout
// is called and its status returned; otherwise STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS IoQueryDeviceDescription(PINTERFACE_TYPE BusType, PULONG BusNumber, PCONFIGURATION_TYPE ControllerType,
                                  PULONG ControllerNumber, PCONFIGURATION_TYPE PeripheralType, PULONG PeripheralNumber,
                                  PIO_QUERY_DEVICE_ROUTINE CalloutRoutine, PVOID Context);

// Resource lists (4-byte packing: a 20-byte header, 16-byte descriptors).
#define CmResourceTypeNull 0
#define CmResourceTypePort 1
#define CmResourceTypeInterrupt 2

#define CmResourceShareUndetermined 0
#define CmResourceShareDeviceExclusive 1
#define CmResourceShareDriverExclusive 2
#define CmResourceShareShared 3

#define CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE 0
#define CM_RESOURCE_INTERRUPT_LATCHED 1
#define CM_RESOURCE_PORT_MEMORY 0
#define CM_RESOURCE_PORT_IO 1

#pragma pack(push, 4)
typedef struct _CM_PARTIAL_RESOURCE_DESCRIPTOR {
  UCHAR Type;
  UCHAR ShareDisposition;
  USHORT Flags;
  union {
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Port;
    struct {
      ULONG Level;
      ULONG Vector;
      ULONG Affinity;
    } Interrupt;
  } u;
} CM_PARTIAL_RESOURCE_DESCRIPTOR, *PCM_PARTIAL_RESOURCE_DESCRIPTOR;

typedef struct _CM_PARTIAL_RESOURCE_LIST {
  USHORT Version;
  USHORT Revision;
  ULONG Count;
  CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[1];
} CM_PARTIAL_RESOURCE_LIST, *PCM_PARTIAL_RESOURCE_LIST;

typedef struct _CM_FULL_RESOURCE_DESCRIPTOR {
  INTERFACE_TYPE InterfaceType;
  ULONG BusNumber;
  CM_PARTIAL_RESOURCE_LIST PartialResourceList;
} CM_FULL_RESOURCE_DESCRIPTOR, *PCM_FULL_RESOURCE_DESCRIPTOR;

typedef struct _CM_RESOURCE_LIST {
  ULONG Count;
  CM_FULL_RESOURCE_DESCRIPTOR List[1];
} CM_RESOURCE_LIST, *PCM_RESOURCE_LIST;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) == 16);
static_assert(sizeof(CM_RESOURCE_LIST) == 36);
#endif

// Replaces the resources claimed for the driver (DriverList) or the device
// (DeviceList) with those of the list; an empty list (Count 0) releases
// them. A port range or interrupt vector that another owner holds sets
// *ConflictDetected, keeps nothing of the list and returns
// STATUS_CONFLICTING_ADDRESSES (unless OverrideConflict).
NTSTATUS IoReportResourceUsage(PUNICODE_STRING DriverClassName, PDRIVER_OBJECT DriverObject,
                               PCM_RESOURCE_LIST DriverList, ULONG DriverListSize, PDEVICE_OBJECT DeviceObject,
                               PCM_RESOURCE_LIST DeviceList, ULONG DeviceListSize, BOOLEAN OverrideConflict,
                               PBOOLEAN ConflictDetected);

#ifdef __cplusplus
}
#endif
