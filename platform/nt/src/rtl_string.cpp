// Counted strings of the run-time library.
#include <algorithm>
#include <string>

#include "nt/ex.h"
#include "nt/rtl.h"
#include "utf.h"

using kl::nt::detail::toUtf16;
using kl::nt::detail::toUtf8;

namespace {

// Implements initialisation, conversion, copying, appending, number formatting and comparison for
// strings that carry a byte length and a capacity. Inputs are mostly read through the view
// helpers, which turn a null string or buffer into an empty one. Writers check or clip to
// MaximumLength, set Length without the terminator, and add a terminator only where it fits. The
// narrow side of the conversions is UTF-8, and buffers they allocate come from pool, to be
// released with the matching free routine.
constexpr ULONG kStringTag = 0x67727453;  // "Strg"
constexpr size_t kMaxCounted = 0xFFFE;    // largest even USHORT

std::u16string_view view(PCUNICODE_STRING s) {
  if (!s || !s->Buffer) return {};
  // Length is in bytes, so it is halved to count characters.
  return {s->Buffer, static_cast<size_t>(s->Length / sizeof(WCHAR))};
}

std::string_view view(const STRING* s) {
  if (!s || !s->Buffer) return {};
  return {s->Buffer, s->Length};
}

// Folds ASCII letters only; bytes of multi-byte UTF-8 characters pass through unchanged.
char upcaseAnsi(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

extern "C" {

VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
  // No text is copied: the result points into the source, which must outlive it, and it must not
  // be passed to RtlFreeUnicodeString unless the source came from pool.
  DestinationString->Buffer = const_cast<PWSTR>(SourceString);
  if (!SourceString) {
    DestinationString->Length = DestinationString->MaximumLength = 0;
    return;
  }
  size_t n = std::char_traits<char16_t>::length(SourceString) * sizeof(WCHAR);
  // Longer text is clipped to 0xFFFC bytes, leaving MaximumLength at 0xFFFE once the terminator is
  // added.
  n = std::min(n, kMaxCounted - sizeof(WCHAR));
  DestinationString->Length = static_cast<USHORT>(n);
  DestinationString->MaximumLength = static_cast<USHORT>(n + sizeof(WCHAR));
}

VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString) {
  DestinationString->Buffer = const_cast<PCHAR>(SourceString);
  if (!SourceString) {
    DestinationString->Length = DestinationString->MaximumLength = 0;
    return;
  }
  size_t n = std::min<size_t>(std::char_traits<char>::length(SourceString), 0xFFFE);
  DestinationString->Length = static_cast<USHORT>(n);
  DestinationString->MaximumLength = static_cast<USHORT>(n + 1);
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, const ANSI_STRING* SourceString,
                                      BOOLEAN AllocateDestinationString) {
  // Converting first gives the exact size before a buffer is allocated or checked, so a failure
  // leaves the destination untouched.
  std::u16string text = toUtf16(view(SourceString));
  size_t bytes = text.size() * sizeof(WCHAR);
  if (bytes > kMaxCounted - sizeof(WCHAR)) return STATUS_INVALID_PARAMETER;
  if (AllocateDestinationString) {
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kStringTag));
    if (!buffer) return STATUS_NO_MEMORY;
    DestinationString->Buffer = buffer;
    DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  } else if (bytes > DestinationString->MaximumLength) {
    return STATUS_BUFFER_OVERFLOW;
  }
  std::copy(text.begin(), text.end(), DestinationString->Buffer);
  DestinationString->Length = static_cast<USHORT>(bytes);
  if (bytes + sizeof(WCHAR) <= DestinationString->MaximumLength) DestinationString->Buffer[text.size()] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString, PCUNICODE_STRING SourceString,
                                      BOOLEAN AllocateDestinationString) {
  std::string text = toUtf8(view(SourceString));
  size_t bytes = text.size();
  // One more byte for the terminator still fits in a USHORT at this limit.
  if (bytes > 0xFFFE) return STATUS_INVALID_PARAMETER;
  if (AllocateDestinationString) {
    auto* buffer = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, bytes + 1, kStringTag));
    if (!buffer) return STATUS_NO_MEMORY;
    DestinationString->Buffer = buffer;
    DestinationString->MaximumLength = static_cast<USHORT>(bytes + 1);
  } else if (bytes > DestinationString->MaximumLength) {
    return STATUS_BUFFER_OVERFLOW;
  }
  std::copy(text.begin(), text.end(), DestinationString->Buffer);
  DestinationString->Length = static_cast<USHORT>(bytes);
  if (bytes + 1 <= DestinationString->MaximumLength) DestinationString->Buffer[bytes] = 0;
  return STATUS_SUCCESS;
}

VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
  if (UnicodeString->Buffer) ExFreePool(UnicodeString->Buffer);
  // Clearing the fields makes a second free of the same string harmless.
  UnicodeString->Buffer = nullptr;
  UnicodeString->Length = UnicodeString->MaximumLength = 0;
}

VOID RtlFreeAnsiString(PANSI_STRING AnsiString) {
  if (AnsiString->Buffer) ExFreePool(AnsiString->Buffer);
  AnsiString->Buffer = nullptr;
  AnsiString->Length = AnsiString->MaximumLength = 0;
}

VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) {
  auto src = view(SourceString);
  // Text that does not fit is cut without an error. The capacity is rounded down to whole
  // characters, so 7 bytes hold three.
  size_t bytes = std::min<size_t>(src.size() * sizeof(WCHAR), DestinationString->MaximumLength & ~1u);
  std::copy_n(src.begin(), bytes / sizeof(WCHAR), DestinationString->Buffer);
  DestinationString->Length = static_cast<USHORT>(bytes);
  if (bytes + sizeof(WCHAR) <= DestinationString->MaximumLength) DestinationString->Buffer[bytes / sizeof(WCHAR)] = 0;
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source) {
  auto src = view(Source);
  size_t have = Destination->Length;
  size_t add = src.size() * sizeof(WCHAR);
  // Appending is all or nothing, unlike RtlCopyUnicodeString, which truncates.
  if (have + add > Destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  std::copy(src.begin(), src.end(), Destination->Buffer + have / sizeof(WCHAR));
  Destination->Length = static_cast<USHORT>(have + add);
  if (have + add + sizeof(WCHAR) <= Destination->MaximumLength) Destination->Buffer[(have + add) / sizeof(WCHAR)] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) {
  if (!Source) return STATUS_SUCCESS;
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, Source);
  return RtlAppendUnicodeStringToString(Destination, &s);
}

NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String) {
  if (Base == 0) Base = 10;
  if (Base != 2 && Base != 8 && Base != 10 && Base != 16) return STATUS_INVALID_PARAMETER;
  // A 32-bit value in base 2 needs at most 32 digits.
  char16_t digits[33];
  size_t n = 0;
  // The body runs at least once, so zero yields "0". Digits come out lowest first and are reversed
  // on copying: 26 in base 16 is collected as A, 1 and stored as "1A".
  do {
    ULONG d = Value % Base;
    digits[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : u'A' + d - 10);
    Value /= Base;
  } while (Value);
  size_t bytes = n * sizeof(WCHAR);
  if (bytes > String->MaximumLength) return STATUS_BUFFER_OVERFLOW;
  for (size_t i = 0; i < n; ++i) String->Buffer[i] = digits[n - 1 - i];
  String->Length = static_cast<USHORT>(bytes);
  if (bytes + sizeof(WCHAR) <= String->MaximumLength) String->Buffer[n] = 0;
  return STATUS_SUCCESS;
}

WCHAR RtlUpcaseUnicodeChar(WCHAR c) {
  if (c >= u'a' && c <= u'z') return static_cast<WCHAR>(c - 32);
  if (c < 0x80) return c;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<WCHAR>(c - 32);  // Latin-1
  // The capital of this letter lies outside Latin-1, so the offset of 32 does not apply.
  if (c == 0xFF) return 0x178;
  // The excluded letters have no partner next to them; 0x131, for one, would otherwise become the
  // unrelated 0x130.
  if (c >= 0x100 && c <= 0x17F && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Latin Extended-A pairs: odd code points upper-case to the even one before
    // (in the 0x139-0x148 and 0x179-0x17E runs the parity is the other way).
    bool flipped = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // Thus 0x101 becomes 0x100, while in a flipped run 0x13A becomes 0x139.
    if (flipped ? (c % 2 == 0) : (c % 2 == 1)) return static_cast<WCHAR>(c - 1);
    return c;
  }
  // Final sigma, 0x3C2, is left alone because subtracting 32 gives 0x3A2, which is not a letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<WCHAR>(c - 32);  // Greek
  if (c >= 0x430 && c <= 0x44F) return static_cast<WCHAR>(c - 32);                // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return static_cast<WCHAR>(c - 80);
  return c;
}

LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
  auto a = view(String1);
  auto b = view(String2);
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    WCHAR x = a[i], y = b[i];
    if (CaseInSensitive) {
      x = RtlUpcaseUnicodeChar(x);
      y = RtlUpcaseUnicodeChar(y);
    }
    // The sign gives the order by code unit value, after folding when case is ignored.
    if (x != y) return static_cast<LONG>(x) - static_cast<LONG>(y);
  }
  // When one string is a prefix of the other, the shorter sorts first: "ab" against "abc" gives
  // -1.
  return static_cast<LONG>(a.size()) - static_cast<LONG>(b.size());
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
  // Strings of different lengths cannot be equal, so the size test spares the character scan.
  return view(String1).size() == view(String2).size() &&
         RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0;
}

// Bytes are compared as unsigned, so those from 0x80 up sort after ASCII even where char is
// signed.
LONG RtlCompareString(const STRING* String1, const STRING* String2, BOOLEAN CaseInSensitive) {
  auto a = view(String1);
  auto b = view(String2);
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (CaseInSensitive) {
      x = upcaseAnsi(x);
      y = upcaseAnsi(y);
    }
    if (x != y)
      return static_cast<LONG>(static_cast<unsigned char>(x)) - static_cast<LONG>(static_cast<unsigned char>(y));
  }
  return static_cast<LONG>(a.size()) - static_cast<LONG>(b.size());
}

}  // extern "C"
