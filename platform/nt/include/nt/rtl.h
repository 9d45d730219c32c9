// Run-time library: memory, doubly linked lists and counted strings.
//
// ANSI strings are UTF-8 (the host's character set); WCHAR strings are
// UTF-16. Lengths of counted strings are in bytes and exclude any
// terminator.
#pragma once

#include <cstring>

#include "nt/ntdef.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Memory ----------------------------------------------------------------
VOID RtlZeroMemory(PVOID Destination, SIZE_T Length);
VOID RtlFillMemory(PVOID Destination, SIZE_T Length, UCHAR Fill);
// Non-overlapping copy.
VOID RtlCopyMemory(PVOID Destination, const VOID* Source, SIZE_T Length);
// Copy of possibly overlapping ranges.
VOID RtlMoveMemory(PVOID Destination, const VOID* Source, SIZE_T Length);
// Number of leading bytes that match.
SIZE_T RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length);

// ---- Lists -----------------------------------------------------------------
inline VOID InitializeListHead(PLIST_ENTRY ListHead) { ListHead->Flink = ListHead->Blink = ListHead; }
inline BOOLEAN IsListEmpty(const LIST_ENTRY* ListHead) { return ListHead->Flink == ListHead; }
// Unlinks Entry; TRUE when the list is empty afterwards.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY Entry) {
  PLIST_ENTRY flink = Entry->Flink;
  PLIST_ENTRY blink = Entry->Blink;
  blink->Flink = flink;
  flink->Blink = blink;
  return flink == blink;
}
// The removers return the list head itself when the list is empty.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead) {
  PLIST_ENTRY entry = ListHead->Flink;
  RemoveEntryList(entry);
  return entry;
}
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY ListHead) {
  PLIST_ENTRY entry = ListHead->Blink;
  RemoveEntryList(entry);
  return entry;
}
inline VOID InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
  PLIST_ENTRY blink = ListHead->Blink;
  Entry->Flink = ListHead;
  Entry->Blink = blink;
  blink->Flink = Entry;
  ListHead->Blink = Entry;
}
inline VOID InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
  PLIST_ENTRY flink = ListHead->Flink;
  Entry->Flink = flink;
  Entry->Blink = ListHead;
  flink->Blink = Entry;
  ListHead->Flink = Entry;
}
inline VOID PushEntryList(PSINGLE_LIST_ENTRY ListHead, PSINGLE_LIST_ENTRY Entry) {
  Entry->Next = ListHead->Next;
  ListHead->Next = Entry;
}
inline PSINGLE_LIST_ENTRY PopEntryList(PSINGLE_LIST_ENTRY ListHead) {
  PSINGLE_LIST_ENTRY first = ListHead->Next;
  if (first) ListHead->Next = first->Next;
  return first;
}

// ---- Counted strings --------------------------------------------------------
// Points the string at a NUL-terminated source (NULL gives an empty string);
// MaximumLength includes the terminator.
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString);

// Conversions. With AllocateDestinationString TRUE the buffer comes from the
// pool (free it with RtlFreeUnicodeString / RtlFreeAnsiString) and holds a
// terminator; otherwise the destination's buffer must hold the result
// (STATUS_BUFFER_OVERFLOW when it does not; a terminator is added if room).
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, const ANSI_STRING* SourceString,
                                      BOOLEAN AllocateDestinationString);
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString, PCUNICODE_STRING SourceString,
                                      BOOLEAN AllocateDestinationString);
VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);
VOID RtlFreeAnsiString(PANSI_STRING AnsiString);

// Copies as much of Source as fits (NULL Source gives an empty string).
VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString);
// STATUS_BUFFER_TOO_SMALL when the result would not fit (nothing appended).
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
// Base 2, 8, 10 or 16 (0 means 10); STATUS_INVALID_PARAMETER for another
// base, STATUS_BUFFER_OVERFLOW when the digits do not fit.
NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String);

WCHAR RtlUpcaseUnicodeChar(WCHAR SourceCharacter);
// Negative, zero or positive like memcmp, comparing code units (upcased when
// CaseInSensitive).
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
LONG RtlCompareString(const STRING* String1, const STRING* String2, BOOLEAN CaseInSensitive);

#ifdef __cplusplus
}
#endif
