// Kernel key handles and the Zw key calls.
#include "registry_internal.h"

#include "kernel_objects.h"
#include "utf.h"

#include <unistd.h>

#include <cstring>

namespace kl::nt::detail {
namespace {

// Resolves kernel registry paths to keys of the registry store and keeps them behind kernel
// handles. Opening runs from openFromAttributes through openKernelKey to insertKey, which records
// the granted access with the handle. The value calls go back through keyOfHandle and test that
// access before they touch the store. Store results are turned into NTSTATUS codes on the way out.
struct KeyObject {
  kl::reg::Key key;
};

bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (RtlUpcaseUnicodeChar(a[i]) != RtlUpcaseUnicodeChar(b[i])) return false;
  return true;
}

// Takes the next component off a "\"-separated path.
std::u16string_view nextPart(std::u16string_view& rest) {
  // "Machine\Software" returns "Machine" and leaves "Software"; without a backslash the whole text
  // is returned and rest becomes empty. A leading backslash would give an empty part, so
  // openKernelKey strips it first.
  size_t cut = rest.find(u'\\');
  std::u16string_view part = rest.substr(0, cut);
  rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
  return part;
}

// Replaces the generic bits with key rights, because later checks test specific bits: a handle
// opened with GENERIC_READ passes the KEY_QUERY_VALUE test only through KEY_READ.
ACCESS_MASK mapAccess(ACCESS_MASK a) {
  ACCESS_MASK out = a & ~ACCESS_MASK(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (a & GENERIC_READ) out |= KEY_READ;
  if (a & GENERIC_WRITE) out |= KEY_WRITE;
  if (a & GENERIC_EXECUTE) out |= KEY_EXECUTE;
  if (a & GENERIC_ALL) out |= KEY_ALL_ACCESS;
  return out;
}

NTSTATUS insertKey(const kl::reg::Key& key, ACCESS_MASK access, PHANDLE out) {
  auto* body = createObject<KeyObject>(ObjectKind::Key);
  body->key = key;
  *out = insertKernelHandle(body, mapAccess(access));
  // Drops the creation reference, leaving the handle as the only owner, so that ZwClose can
  // destroy the key object.
  dereferenceObject(body);
  return STATUS_SUCCESS;
}

NTSTATUS openFromAttributes(POBJECT_ATTRIBUTES oa, ACCESS_MASK access, bool create, PHANDLE handle, bool* created) {
  if (!handle || !oa || !oa->ObjectName) return STATUS_INVALID_PARAMETER;
  *handle = nullptr;
  kl::reg::Key key;
  NTSTATUS s =
      openKernelKey(oa->RootDirectory, view(oa->ObjectName), accessWrites(mapAccess(access)), create, key, created);
  if (!NT_SUCCESS(s)) return s;
  return insertKey(key, access, handle);
}

}  // namespace

NTSTATUS keyStatus(kl::reg::Status s) {
  using kl::reg::Status;
  switch (s) {
    case Status::Ok:
      return STATUS_SUCCESS;
    case Status::NotFound:
      return STATUS_OBJECT_NAME_NOT_FOUND;
    case Status::AccessDenied:
    case Status::ForeignHive:
      return STATUS_ACCESS_DENIED;
    case Status::BadPath:
      return STATUS_OBJECT_NAME_INVALID;
    case Status::BadName:
      return STATUS_OBJECT_NAME_INVALID;
    case Status::BadData:
      return STATUS_INVALID_PARAMETER;
    case Status::KeyDeleted:
      return STATUS_KEY_DELETED;
    case Status::HasSubkeys:
      return STATUS_CANNOT_DELETE;
    case Status::NoMoreItems:
      return STATUS_NO_MORE_ENTRIES;
    case Status::StoreFailure:
      return STATUS_REGISTRY_IO_FAILED;
    case Status::AlreadyExists:
      return STATUS_OBJECT_NAME_COLLISION;
  }
  // Reached only by a value outside the cases above. With no default label, compilers can warn
  // when Status gains a value.
  return STATUS_UNSUCCESSFUL;
}

// A bad name is a parameter error for a value, but an invalid object name for a key.
NTSTATUS valueStatus(kl::reg::Status s) {
  return s == kl::reg::Status::BadName ? STATUS_INVALID_PARAMETER : keyStatus(s);
}

std::u16string_view view(PCUNICODE_STRING s) {
  if (!s || !s->Buffer) return {};
  // Length counts bytes, so 14 gives the 7 characters of "Machine". The view borrows the buffer,
  // which must outlive it and needs no terminator.
  return std::u16string_view(reinterpret_cast<const char16_t*>(s->Buffer), s->Length / sizeof(WCHAR));
}

std::string utf8(std::u16string_view s) { return toUtf8(s); }

bool accessWrites(ACCESS_MASK a) {
  // Mapped first so that GENERIC_WRITE and GENERIC_ALL count as writes too.
  return (mapAccess(a) & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER)) !=
         0;
}

// For "\Registry\Machine\Software\App" the hive is LocalMachine and "Software\App" is opened below
// its root. With a root handle the whole path is taken relative to that key and must not start
// with a backslash.
NTSTATUS openKernelKey(HANDLE root, std::u16string_view path, bool write, bool create, kl::reg::Key& out,
                       bool* created) {
  kl::reg::Key base;
  std::u16string_view rest = path;
  if (root) {
    if (!rest.empty() && rest[0] == u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
    NTSTATUS s = keyOfHandle(root, base, nullptr);
    if (!NT_SUCCESS(s)) return s;
  } else {
    if (rest.empty() || rest[0] != u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
    rest.remove_prefix(1);
    if (!equalsIgnoringCase(nextPart(rest), u"Registry")) return STATUS_OBJECT_PATH_NOT_FOUND;
    std::u16string_view hive = nextPart(rest);
    kl::reg::Hive h;
    if (equalsIgnoringCase(hive, u"Machine")) {
      h = kl::reg::Hive::LocalMachine;
    } else if (equalsIgnoringCase(hive, u"User")) {
      h = kl::reg::Hive::Users;
    } else {
      return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // The Users root is opened without write access even when a key below it is to be written or
    // created; for that hive the write flag only reaches base.open.
    bool writeRoot = (write || create) && h != kl::reg::Hive::Users;
    if (kl::reg::Status s = kl::reg::Key::root(h, writeRoot, base); s != kl::reg::Status::Ok) return keyStatus(s);
  }
  std::string sub = utf8(rest);
  kl::reg::Status s = create ? base.create(sub, out, created) : base.open(sub, write, out);
  // create takes no write flag, so a caller that asked only to read gets the key opened again as
  // read-only.
  if (create && s == kl::reg::Status::Ok && !write) {
    kl::reg::Key again;
    if (out.open("", false, again) == kl::reg::Status::Ok) out = again;
  }
  return keyStatus(s);
}

NTSTATUS keyOfHandle(HANDLE h, kl::reg::Key& out, ACCESS_MASK* granted) {
  ACCESS_MASK g = 0;
  void* body = referenceKernelHandle(h, &g);
  if (!body) return STATUS_INVALID_HANDLE;
  // The table also holds other kinds of objects, so the kind must be checked before the cast.
  if (validHeader(body)->kind != ObjectKind::Key) {
    dereferenceObject(body);
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  // Copied out so that the caller can go on using the key after the reference is dropped, even if
  // the handle is closed meanwhile.
  out = static_cast<KeyObject*>(body)->key;
  if (granted) *granted = g;
  dereferenceObject(body);
  return STATUS_SUCCESS;
}

}  // namespace kl::nt::detail

using namespace kl::nt::detail;

namespace {

// Fills a value record of the requested class; see ZwQueryValueKey.
NTSTATUS fillValueInformation(const kl::reg::Value& v, std::u16string_view name, KEY_VALUE_INFORMATION_CLASS cls,
                              PVOID out, ULONG length, PULONG resultLength) {
  ULONG nameBytes = ULONG(name.size() * sizeof(WCHAR));
  ULONG dataBytes = ULONG(v.data.size());
  ULONG fixed = 0, needed = 0, dataOffset = 0;
  switch (cls) {
    case KeyValueBasicInformation:
      fixed = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
      needed = fixed + nameBytes;
      break;
    case KeyValueFullInformation:
      fixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
      // Rounds the data offset up to a multiple of 4: with fixed 20 and a 6-byte name, 26 becomes
      // 28.
      dataOffset = (fixed + nameBytes + 3) & ~3u;
      needed = dataOffset + dataBytes;
      break;
    case KeyValuePartialInformation:
      fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
      needed = fixed + dataBytes;
      break;
    default:
      return STATUS_INVALID_INFO_CLASS;
  }
  *resultLength = needed;
  // The needed size is already stored, so a caller can ask with length 0 and then allocate. For a
  // partial record with fixed 12 and 4 data bytes, length 0 is too small and writes nothing to
  // out, 12 fills the fixed fields and returns STATUS_BUFFER_OVERFLOW, and 16 succeeds.
  if (length < fixed) return STATUS_BUFFER_TOO_SMALL;
  if (!out) return STATUS_INVALID_PARAMETER;
  auto* bytes = static_cast<uint8_t*>(out);
  switch (cls) {
    case KeyValueBasicInformation: {
      auto* r = static_cast<PKEY_VALUE_BASIC_INFORMATION>(out);
      r->TitleIndex = 0;
      r->Type = v.type;
      r->NameLength = nameBytes;
      if (length < needed) return STATUS_BUFFER_OVERFLOW;
      std::memcpy(bytes + fixed, name.data(), nameBytes);
      break;
    }
    case KeyValueFullInformation: {
      auto* r = static_cast<PKEY_VALUE_FULL_INFORMATION>(out);
      r->TitleIndex = 0;
      r->Type = v.type;
      r->DataOffset = dataOffset;
      r->DataLength = dataBytes;
      r->NameLength = nameBytes;
      if (length < needed) return STATUS_BUFFER_OVERFLOW;
      std::memcpy(bytes + fixed, name.data(), nameBytes);
      // Skipped when empty, as the data pointer may then be null and memcpy must not get one.
      if (dataBytes) std::memcpy(bytes + dataOffset, v.data.data(), dataBytes);
      break;
    }
    // Only KeyValuePartialInformation gets here, as the first switch rejected unknown classes.
    default: {
      auto* r = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(out);
      r->TitleIndex = 0;
      r->Type = v.type;
      r->DataLength = dataBytes;
      if (length < needed) return STATUS_BUFFER_OVERFLOW;
      if (dataBytes) std::memcpy(bytes + fixed, v.data.data(), dataBytes);
      break;
    }
  }
  return STATUS_SUCCESS;
}

}  // namespace

extern "C" {

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes) {
  return openFromAttributes(ObjectAttributes, DesiredAccess, false, KeyHandle, nullptr);
}

NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                     ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition) {
  bool created = false;
  NTSTATUS s = openFromAttributes(ObjectAttributes, DesiredAccess, true, KeyHandle, &created);
  // Written only on success; after a failure the caller's value is left as it was.
  if (NT_SUCCESS(s) && Disposition) *Disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return s;
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation, ULONG Length,
                         PULONG ResultLength) {
  if (!ResultLength) return STATUS_INVALID_PARAMETER;
  kl::reg::Key key;
  ACCESS_MASK granted = 0;
  if (NTSTATUS s = keyOfHandle(KeyHandle, key, &granted); !NT_SUCCESS(s)) return s;
  // Tests the access recorded when the handle was opened.
  if (!(granted & KEY_QUERY_VALUE)) return STATUS_ACCESS_DENIED;
  kl::reg::Value v;
  if (kl::reg::Status s = key.query(utf8(view(ValueName)), v); s != kl::reg::Status::Ok) return valueStatus(s);
  // The record carries the name from the store's result, not the caller's spelling.
  std::u16string name = toUtf16(v.name);
  return fillValueInformation(v, name, KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type, PVOID Data,
                       ULONG DataSize) {
  kl::reg::Key key;
  ACCESS_MASK granted = 0;
  if (NTSTATUS s = keyOfHandle(KeyHandle, key, &granted); !NT_SUCCESS(s)) return s;
  if (!(granted & KEY_SET_VALUE)) return STATUS_ACCESS_DENIED;
  // Null Data is accepted with size 0, which sets an empty value.
  if (DataSize && !Data) return STATUS_INVALID_PARAMETER;
  return valueStatus(key.set(utf8(view(ValueName)), Type, Data, DataSize));
}

}  // extern "C"
