// The Rtl registry calls: query tables, key checks and value writes.
#include "registry_internal.h"

#include "kl/root.h"
#include "utf.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kl::nt::detail;

namespace {

// Serves table-driven registry reads, key checks and value writes on top of kl::reg keys. Each
// entry point turns its (RelativeTo, Path) pair into an open key through openRelative. A query
// then walks its table from the top key, tracking a current key that subkey entries replace. Each
// value found, and each default used in place of a missing one, goes through deliver, which
// expands variables, splits string lists, and either calls the entry's routine or stores straight
// into the caller's buffer. The first failing status ends the walk and is returned.
constexpr char16_t kServicesPath[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services";
constexpr char16_t kControlPath[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control";
constexpr char16_t kDeviceMapPath[] = u"\\Registry\\Machine\\Hardware\\DeviceMap";

size_t wideLength(PCWSTR s) {
  size_t n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

// The key that (RelativeTo, Path) names.
NTSTATUS openRelative(ULONG relativeTo, PCWSTR path, bool write, bool create, kl::reg::Key& out) {
  // The optional flag shares this word with the base selector, so it is masked off before the
  // comparisons; RtlQueryRegistryValues tests the flag itself.
  ULONG base = relativeTo & ~ULONG(RTL_REGISTRY_OPTIONAL);
  // Here Path carries a handle instead of text, so this case must come before anything reads it as
  // a string.
  if (base == RTL_REGISTRY_HANDLE) {
    return openKernelKey(reinterpret_cast<HANDLE>(const_cast<PWSTR>(path)), u"", write, create, out);
  }
  std::u16string p(reinterpret_cast<const char16_t*>(path ? path : u""), wideLength(path));
  // A leading backslash makes the path complete, whichever base was given. RTL_REGISTRY_ABSOLUTE
  // therefore reaches the switch only with a path that lacks one.
  if (!p.empty() && p[0] == u'\\') return openKernelKey(nullptr, p, write, create, out);
  std::u16string full;
  switch (base) {
    case RTL_REGISTRY_ABSOLUTE:
      return STATUS_OBJECT_PATH_SYNTAX_BAD;
    case RTL_REGISTRY_SERVICES:
      full = kServicesPath;
      break;
    case RTL_REGISTRY_CONTROL:
      full = kControlPath;
      break;
    case RTL_REGISTRY_DEVICEMAP:
      full = kDeviceMapPath;
      break;
    case RTL_REGISTRY_USER:
      // Users are keyed by effective uid, so uid 1000 maps to \Registry\User\1000.
      full = u"\\Registry\\User\\" + toUtf16(std::to_string(geteuid()));
      break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  if (!p.empty()) full += u"\\" + p;
  return openKernelKey(nullptr, full, write, create, out);
}

// Looks a name up in an environment block ("NAME=VALUE\0...\0\0"), else the
// process environment; %SystemRoot% and %windir% are the Windows directory.
bool lookupVariable(const std::u16string& name, PVOID environment, std::u16string& value) {
  std::u16string upper = name;
  // Names are folded to upper case on both sides, so lookups in a supplied block ignore case.
  for (auto& c : upper) c = RtlUpcaseUnicodeChar(c);
  if (environment) {
    for (auto* e = static_cast<const char16_t*>(environment); *e; e += std::char_traits<char16_t>::length(e) + 1) {
      std::u16string entry(e);
      size_t eq = entry.find(u'=');
      if (eq == std::u16string::npos) continue;
      std::u16string key = entry.substr(0, eq);
      for (auto& c : key) c = RtlUpcaseUnicodeChar(c);
      if (key == upper) {
        value = entry.substr(eq + 1);
        return true;
      }
    }
    // A supplied block is the whole environment: a name missing from it does not fall back to the
    // process variables or the Windows directory.
    return false;
  }
  if (upper == u"SYSTEMROOT" || upper == u"WINDIR") {
    value = toUtf16(kl::root::windowsDir());
    return true;
  }
  // The process lookup uses the name as written, not the upper-cased copy, because getenv is
  // case-sensitive on a POSIX system.
  if (const char* v = std::getenv(toUtf8(name).c_str())) {
    value = toUtf16(v);
    return true;
  }
  return false;
}

// Makes a single pass, so percent signs inside a substituted value are not expanded again. When a
// name is unknown or empty, only its opening percent sign is copied and scanning resumes right
// after it, letting the closing one start another reference: in "%foo%SystemRoot%" with foo
// unknown, "%foo" stays and %SystemRoot% is replaced.
std::u16string expand(std::u16string_view in, PVOID environment) {
  std::u16string out;
  for (size_t i = 0; i < in.size();) {
    if (in[i] == u'%') {
      size_t end = in.find(u'%', i + 1);
      std::u16string value;
      if (end != std::u16string_view::npos && end > i + 1 &&
          lookupVariable(std::u16string(in.substr(i + 1, end - i - 1)), environment, value)) {
        out += value;
        i = end + 1;
        continue;
      }
    }
    out.push_back(in[i++]);
  }
  return out;
}

// An odd trailing byte is dropped, since half a character cannot be represented.
std::u16string asWide(const std::vector<uint8_t>& d) {
  std::u16string w(d.size() / 2, u'\0');
  std::memcpy(w.data(), d.data(), w.size() * 2);
  return w;
}

std::vector<uint8_t> asBytes(const std::u16string& w) {
  std::vector<uint8_t> d(w.size() * 2);
  std::memcpy(d.data(), w.data(), d.size());
  return d;
}

// Stores a value for a DIRECT entry.
NTSTATUS storeDirect(ULONG type, const std::vector<uint8_t>& data, PVOID entryContext) {
  if (!entryContext) return STATUS_INVALID_PARAMETER;
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ || type == REG_LINK) {
    auto* dst = static_cast<PUNICODE_STRING>(entryContext);
    size_t bytes = data.size() & ~size_t(1);
    // Single strings lose all their trailing terminators, while a REG_MULTI_SZ loses just the one
    // that ends the list: "a\0b\0\0" shrinks from 10 bytes to 8 and keeps the terminator of "b".
    if (type != REG_MULTI_SZ)
      while (bytes >= 2 && data[bytes - 2] == 0 && data[bytes - 1] == 0) bytes -= 2;
    else if (bytes >= 2 && data[bytes - 2] == 0 && data[bytes - 1] == 0)
      bytes -= 2;
    // This limit lets the length plus a two-byte terminator still fit in the USHORT MaximumLength.
    if (bytes > 0xFFFC) return STATUS_BUFFER_TOO_SMALL;
    // A null Buffer asks for an allocation from pool, which the caller then owns; otherwise the
    // caller's buffer has to hold the text.
    if (!dst->Buffer) {
      auto* b = static_cast<PWSTR>(ExAllocatePool(PagedPool, bytes + sizeof(WCHAR)));
      if (!b) return STATUS_INSUFFICIENT_RESOURCES;
      dst->Buffer = b;
      dst->MaximumLength = USHORT(bytes + sizeof(WCHAR));
    } else if (bytes > dst->MaximumLength) {
      return STATUS_BUFFER_TOO_SMALL;
    }
    if (bytes) std::memcpy(dst->Buffer, data.data(), bytes);
    dst->Length = USHORT(bytes);
    // The terminator is a courtesy: text that exactly fills the buffer is accepted without one.
    if (bytes + sizeof(WCHAR) <= dst->MaximumLength) dst->Buffer[bytes / 2] = 0;
    return STATUS_SUCCESS;
  }
  // Small data is copied raw, without reading a size from the buffer. Data shorter than a ULONG
  // leaves the remaining bytes as they were.
  if (data.size() <= sizeof(ULONG)) {
    if (!data.empty()) std::memcpy(entryContext, data.data(), data.size());
    return STATUS_SUCCESS;
  }
  // For larger data the caller puts the buffer size in its first LONG, and the sign picks the
  // layout. It must be read before the copy overwrites it.
  LONG size = 0;
  std::memcpy(&size, entryContext, sizeof size);
  auto* bytes = static_cast<uint8_t*>(entryContext);
  if (size < 0) {
    // A negative size means raw data with no header, so -16 accepts up to 16 bytes. Widening
    // before negation keeps the smallest LONG from overflowing.
    if (size_t(-int64_t(size)) < data.size()) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(bytes, data.data(), data.size());
    return STATUS_SUCCESS;
  }
  // A positive size covers the length and type words as well: 12 bytes of data need a buffer of at
  // least 20.
  if (size_t(size) < data.size() + 2 * sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  ULONG len = ULONG(data.size());
  std::memcpy(bytes, &len, sizeof len);
  std::memcpy(bytes + sizeof(ULONG), &type, sizeof type);
  std::memcpy(bytes + 2 * sizeof(ULONG), data.data(), data.size());
  return STATUS_SUCCESS;
}

// Hands one value to a table entry, with the expansion and splitting rules.
NTSTATUS deliver(const RTL_QUERY_REGISTRY_TABLE& e, std::u16string name, ULONG type, std::vector<uint8_t> data,
                 PVOID context, PVOID environment) {
  bool noExpand = e.Flags & RTL_QUERY_REGISTRY_NOEXPAND;
  // Expansion runs before the DIRECT test, so direct entries also receive expanded text, typed
  // REG_SZ.
  if (!noExpand && type == REG_EXPAND_SZ) {
    std::u16string w = asWide(data);
    while (!w.empty() && w.back() == 0) w.pop_back();
    w = expand(w, environment);
    w.push_back(0);
    data = asBytes(w);
    type = REG_SZ;
  }
  if (e.Flags & RTL_QUERY_REGISTRY_DIRECT) return storeDirect(type, data, e.EntryContext);
  std::vector<char16_t> nameZ(name.begin(), name.end());
  nameZ.push_back(0);
  PWSTR valueName = nameZ.data();
  // Without NOEXPAND, the routine runs once per string, each passed as REG_SZ with its terminator
  // counted: "a\0b\0\0" gives two calls of 4 bytes each. A failing status stops the remaining
  // calls.
  if (!noExpand && type == REG_MULTI_SZ) {
    std::u16string w = asWide(data);
    size_t start = 0;
    while (start < w.size()) {
      size_t end = w.find(u'\0', start);
      if (end == std::u16string::npos) end = w.size();
      if (end == start) break;  // the empty string ends the list
      std::u16string one = w.substr(start, end - start);
      one.push_back(0);
      NTSTATUS s = e.QueryRoutine(valueName, REG_SZ, one.data(), ULONG(one.size() * 2), context, e.EntryContext);
      if (!NT_SUCCESS(s)) return s;
      start = end + 1;
    }
    return STATUS_SUCCESS;
  }
  // The data keeps a spare terminator beyond its length.
  size_t length = data.size();
  data.push_back(0);
  data.push_back(0);
  return e.QueryRoutine(valueName, type, length ? data.data() : nullptr, ULONG(length), context, e.EntryContext);
}

std::vector<uint8_t> defaultData(const RTL_QUERY_REGISTRY_TABLE& e) {
  auto* p = static_cast<const uint8_t*>(e.DefaultData);
  size_t len = e.DefaultLength;
  if (!p) return {};
  // A zero length asks for the string to be measured, terminator included, so "AB" gives 6 bytes.
  // Types other than the strings handled here yield no data for a zero length.
  if (len == 0 && (e.DefaultType == REG_SZ || e.DefaultType == REG_EXPAND_SZ)) {
    len = (wideLength(static_cast<PCWSTR>(e.DefaultData)) + 1) * sizeof(WCHAR);
  } else if (len == 0 && e.DefaultType == REG_MULTI_SZ) {
    auto* w = static_cast<PCWSTR>(e.DefaultData);
    size_t n = 0;
    while (w[n] || w[n + 1]) ++n;
    // The scan stops at the first of two adjacent nulls and both are counted: "A\0B\0\0" stops at
    // n = 3, giving 10 bytes.
    len = (n + 2) * sizeof(WCHAR);
  }
  return std::vector<uint8_t>(p, p + len);
}

// Callers make sure QueryRoutine is set. The values are gathered into a local list first, so the
// loop does not depend on what a routine does to the key meanwhile.
NTSTATUS enumerateValues(const RTL_QUERY_REGISTRY_TABLE& e, const kl::reg::Key& key, PVOID context, PVOID environment) {
  std::vector<kl::reg::Value> values;
  if (kl::reg::Status s = key.values(values); s != kl::reg::Status::Ok) return keyStatus(s);
  if (values.empty() && (e.Flags & RTL_QUERY_REGISTRY_NOVALUE))
    return e.QueryRoutine(nullptr, REG_NONE, nullptr, 0, context, e.EntryContext);
  for (auto& v : values) {
    NTSTATUS s = deliver(e, toUtf16(v.name), v.type, v.data, context, environment);
    if (!NT_SUCCESS(s)) return s;
  }
  return STATUS_SUCCESS;
}

}  // namespace

extern "C" {

NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID Environment) {
  if (!QueryTable) return STATUS_INVALID_PARAMETER;
  kl::reg::Key top;
  NTSTATUS s = openRelative(RelativeTo, Path, false, false, top);
  // An optional key that does not exist counts as success with no routine called; other open
  // failures are still reported.
  if (s == STATUS_OBJECT_NAME_NOT_FOUND && (RelativeTo & RTL_REGISTRY_OPTIONAL)) return STATUS_SUCCESS;
  if (!NT_SUCCESS(s)) return s;
  kl::reg::Key current = top;
  bool haveCurrent = true;
  // The table ends at the first entry with no routine, no name and no TOPKEY flag.
  for (PRTL_QUERY_REGISTRY_TABLE e = QueryTable; e->QueryRoutine || e->Name || (e->Flags & RTL_QUERY_REGISTRY_TOPKEY);
       ++e) {
    bool required = e->Flags & RTL_QUERY_REGISTRY_REQUIRED;
    if (e->Flags & RTL_QUERY_REGISTRY_TOPKEY) {
      current = top;
      haveCurrent = true;
      if (!e->QueryRoutine) continue;
    }
    if (e->Flags & RTL_QUERY_REGISTRY_SUBKEY) {
      if (!e->Name) return STATUS_INVALID_PARAMETER;
      kl::reg::Key sub;
      // Subkeys are opened from the top key, not the current one, so consecutive SUBKEY entries
      // name siblings rather than nested keys.
      kl::reg::Status r = top.open(utf8(std::u16string_view(reinterpret_cast<const char16_t*>(e->Name))), false, sub);
      if (r == kl::reg::Status::NotFound && !required) {
        // With an optional subkey missing, the entries after it are skipped until a TOPKEY entry
        // or another subkey that opens.
        haveCurrent = false;
        continue;
      }
      if (r != kl::reg::Status::Ok) return keyStatus(r);
      current = sub;
      haveCurrent = true;
      if (e->QueryRoutine) {
        if (NTSTATUS q = enumerateValues(*e, current, Context, Environment); !NT_SUCCESS(q)) return q;
      }
      continue;
    }
    if (!haveCurrent) continue;
    // A direct entry needs a name to select its value, and other entries need a routine. Nameless
    // entries past this point therefore have a routine for enumerateValues to call.
    if ((e->Flags & RTL_QUERY_REGISTRY_DIRECT) ? !e->Name : !e->QueryRoutine) return STATUS_INVALID_PARAMETER;
    if (!e->Name) {
      if (NTSTATUS q = enumerateValues(*e, current, Context, Environment); !NT_SUCCESS(q)) return q;
      continue;
    }
    std::u16string name(reinterpret_cast<const char16_t*>(e->Name));
    kl::reg::Value v;
    kl::reg::Status r = current.query(utf8(name), v);
    NTSTATUS q = STATUS_SUCCESS;
    if (r == kl::reg::Status::Ok) {
      q = deliver(*e, toUtf16(v.name), v.type, v.data, Context, Environment);
    } else if (r == kl::reg::Status::NotFound) {
      if (required) return STATUS_OBJECT_NAME_NOT_FOUND;
      // A default type of REG_NONE means there is no default, and the missing value is passed over
      // silently.
      if (e->DefaultType != REG_NONE) q = deliver(*e, name, e->DefaultType, defaultData(*e), Context, Environment);
    } else {
      return valueStatus(r);
    }
    if (!NT_SUCCESS(q)) return q;
    // Removal waits until delivery has succeeded, so a value the caller failed to take stays in
    // place. The walk opened its keys for reading, hence the second open; its outcome does not
    // affect the returned status.
    if (r == kl::reg::Status::Ok && (e->Flags & RTL_QUERY_REGISTRY_DELETE)) {
      kl::reg::Key writable;
      if (current.open("", true, writable) == kl::reg::Status::Ok) writable.removeValue(utf8(name));
    }
  }
  return STATUS_SUCCESS;
}

// The status of a read-only open is the answer. The optional flag has no effect here, so a missing
// key is still reported as missing.
NTSTATUS RtlCheckRegistryKey(ULONG RelativeTo, PWSTR Path) {
  kl::reg::Key k;
  return openRelative(RelativeTo, Path, false, false, k);
}

NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType, PVOID ValueData,
                               ULONG ValueLength) {
  kl::reg::Key k;
  // The key is opened without the create option, so writing a value does not bring a missing key
  // into being.
  if (NTSTATUS s = openRelative(RelativeTo, Path, true, false, k); !NT_SUCCESS(s)) return s;
  if (ValueLength && !ValueData) return STATUS_INVALID_PARAMETER;
  std::u16string name(reinterpret_cast<const char16_t*>(ValueName ? ValueName : u""));
  return valueStatus(k.set(utf8(name), ValueType, ValueData, ValueLength));
}

}  // extern "C"
