// Kernel registry services over the registry store.
//
// "\Registry\Machine\..." is HKEY_LOCAL_MACHINE and "\Registry\User\<uid>\..."
// a user's hive; names match without regard to case. String values are
// UTF-16LE. Key handles are kernel handles (ZwClose closes them).
#pragma once

#include "nt/ob.h"

#ifdef __cplusplus
extern "C" {
#endif

#include "kl/reg_constants.h"

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#ifndef REG_CREATED_NEW_KEY
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L
#endif

// ---- Zw key calls ------------------------------------------------------------
typedef enum _KEY_VALUE_INFORMATION_CLASS {
  KeyValueBasicInformation = 0,
  KeyValueFullInformation = 1,
  KeyValuePartialInformation = 2,
} KEY_VALUE_INFORMATION_CLASS;

typedef struct _KEY_VALUE_BASIC_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG NameLength;  // bytes
  WCHAR Name[1];
} KEY_VALUE_BASIC_INFORMATION, *PKEY_VALUE_BASIC_INFORMATION;

typedef struct _KEY_VALUE_FULL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataOffset;  // from the start of the record
  ULONG DataLength;
  ULONG NameLength;  // bytes
  WCHAR Name[1];
} KEY_VALUE_FULL_INFORMATION, *PKEY_VALUE_FULL_INFORMATION;

typedef struct _KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];
} KEY_VALUE_PARTIAL_INFORMATION, *PKEY_VALUE_PARTIAL_INFORMATION;

// ObjectName is a full path, or one relative to RootDirectory (a key handle).
NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);
NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                     ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition);
// A buffer too small for the fixed part gives STATUS_BUFFER_TOO_SMALL, one
// that holds the fixed part but not all of the name and data gives
// STATUS_BUFFER_OVERFLOW (the fixed part is filled); both report the length
// needed in *ResultLength.
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation, ULONG Length,
                         PULONG ResultLength);
NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type, PVOID Data,
                       ULONG DataSize);

// ---- Rtl registry calls ----------------------------------------------------------
#define RTL_REGISTRY_ABSOLUTE 0
#define RTL_REGISTRY_SERVICES 1   // \Registry\Machine\System\CurrentControlSet\Services
#define RTL_REGISTRY_CONTROL 2    // \Registry\Machine\System\CurrentControlSet\Control
#define RTL_REGISTRY_DEVICEMAP 4  // \Registry\Machine\Hardware\DeviceMap
#define RTL_REGISTRY_USER 5       // the current user's hive
#define RTL_REGISTRY_MAXIMUM 6
#define RTL_REGISTRY_HANDLE 0x40000000    // Path is a key handle
#define RTL_REGISTRY_OPTIONAL 0x80000000  // a missing key is no error

typedef NTSTATUS (*PRTL_QUERY_REGISTRY_ROUTINE)(PWSTR ValueName, ULONG ValueType, PVOID ValueData, ULONG ValueLength,
                                                PVOID Context, PVOID EntryContext);

typedef struct _RTL_QUERY_REGISTRY_TABLE {
  PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
  ULONG Flags;
  PWSTR Name;
  PVOID EntryContext;
  ULONG DefaultType;
  PVOID DefaultData;
  ULONG DefaultLength;
} RTL_QUERY_REGISTRY_TABLE, *PRTL_QUERY_REGISTRY_TABLE;

// Flags of a query-table entry.
#define RTL_QUERY_REGISTRY_SUBKEY 0x00000001    // Name is a sub-key; later entries query it
#define RTL_QUERY_REGISTRY_TOPKEY 0x00000002    // later entries query the key of Path again
#define RTL_QUERY_REGISTRY_REQUIRED 0x00000004  // a missing value fails the query
#define RTL_QUERY_REGISTRY_NOVALUE 0x00000008   // call the routine once even when the key has no value
#define RTL_QUERY_REGISTRY_NOEXPAND 0x00000010  // pass REG_EXPAND_SZ and REG_MULTI_SZ whole
#define RTL_QUERY_REGISTRY_DIRECT 0x00000020    // store into EntryContext, no routine
#define RTL_QUERY_REGISTRY_DELETE 0x00000040    // delete the value once it was queried

// Runs the query table against the key of (RelativeTo, Path): each entry
// with a Name queries that value (a NULL Name with a routine enumerates
// every value); a missing value takes the entry's default unless DefaultType
// is REG_NONE, and fails the query with STATUS_OBJECT_NAME_NOT_FOUND when
// the entry is REQUIRED. Without NOEXPAND a REG_EXPAND_SZ reaches the routine
// expanded as REG_SZ and a REG_MULTI_SZ as one REG_SZ per string. DIRECT
// stores a string into the UNICODE_STRING at EntryContext (allocated from
// the pool when its Buffer is NULL), data of up to 4 bytes into the ULONG
// at EntryContext, and longer data into the buffer at EntryContext whose
// first LONG gives its size (negative: data only; positive: length, type,
// then data). The first failing routine's status ends the query.
NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID Environment);
// STATUS_SUCCESS when the key exists, else STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS RtlCheckRegistryKey(ULONG RelativeTo, PWSTR Path);
// Writes a value into an existing key.
NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType, PVOID ValueData,
                               ULONG ValueLength);

#ifdef __cplusplus
}
#endif
