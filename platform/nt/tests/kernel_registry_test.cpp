/*
 * The tests run kernel-style registry calls (Rtl and Zw) against the kl::reg store and check that
 * both views agree. Each test first calls makeBoardKey to write one key with a DWORD, an
 * expandable string, a multi-string and a binary value, then reads or writes it through the kernel
 * calls. Query tables deliver their results either to the record callback, which gathers them in a
 * vector passed as context, or straight into variables named by the table entries. Helpers turn
 * UTF-16 literals into counted strings and into the raw bytes the store holds.
 */
#include "nt/ntddk.h"

#include "kl/registry.h"
#include "kl/root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The result only points at the characters of s, so s must outlive it; the callers pass string
// literals.
UNICODE_STRING us(const char16_t* s) {
  UNICODE_STRING u;
  RtlInitUnicodeString(&u, reinterpret_cast<PCWSTR>(s));
  return u;
}

// The count is in UTF-16 units and must include any terminator the value should hold, because
// nothing is added here. It must not run past the end of s.
std::vector<uint8_t> utf16(const char16_t* s, size_t units) {
  std::vector<uint8_t> out(units * 2);
  std::memcpy(out.data(), s, out.size());
  return out;
}

// HKLM\SYSTEM\CurrentControlSet\Services\ZRPCI\Zrpci0 with a few values.
void makeBoardKey() {
  // The Assert macros need a function that returns void, which is why the key is not returned;
  // tests open it again by path.
  kl::reg::Key k;
  ASSERT_EQ(kl::reg::Key::createPath("HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\Zrpci0", k),
            kl::reg::Status::Ok);
  uint32_t level = 3;
  ASSERT_EQ(k.set("LogLevel", kl::reg::kDword, &level, 4), kl::reg::Status::Ok);
  // Twenty units are the 12 of the variable, the 7 of the file name part and the terminator, so 40
  // bytes are stored.
  auto path = utf16(u"%SystemRoot%\\fw.out", 20);
  ASSERT_EQ(k.set("Firmware", kl::reg::kExpandSz, path.data(), path.size()), kl::reg::Status::Ok);
  // The literal holds two terminated strings of 4 units each, and its own closing zero is the
  // ninth unit, which ends the list.
  auto multi = utf16(u"one\0two\0", 9);
  ASSERT_EQ(k.set("Names", kl::reg::kMultiSz, multi.data(), multi.size()), kl::reg::Status::Ok);
  uint8_t blob[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(k.set("Blob", kl::reg::kBinary, blob, 6), kl::reg::Status::Ok);
}

// One callback from a table query, with the name and data copied so that they can be compared
// after the query has returned.
struct Call {
  std::u16string name;
  ULONG type;
  std::vector<uint8_t> data;
};

// Query routine for the table tests. The context is the vector handed to RtlQueryRegistryValues,
// and each call appends one entry in delivery order. Returning success lets the query go on to the
// next string or table entry.
NTSTATUS record(PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context, PVOID) {
  auto* calls = static_cast<std::vector<Call>*>(context);
  auto* d = static_cast<uint8_t*>(data);
  // A null name becomes an empty string and null data an empty vector, so neither pointer is read
  // when absent.
  calls->push_back(Call{name ? std::u16string(reinterpret_cast<char16_t*>(name)) : u"", type,
                        d ? std::vector<uint8_t>(d, d + length) : std::vector<uint8_t>()});
  return STATUS_SUCCESS;
}

}  // namespace

// Reads LogLevel through service-relative and absolute paths in differing case, then through a
// handle. The value 3 written by makeBoardKey must come back each time, which shows that the
// spellings lead to one key.
TEST(KernelRegistry, OneKeyUnderEverySpelling) {
  makeBoardKey();
  struct Spelling {
    ULONG relativeTo;
    const char16_t* path;
  } spellings[] = {
      {RTL_REGISTRY_SERVICES, u"ZRPCI\\ZRPCI0"},
      {RTL_REGISTRY_SERVICES, u"zrpci\\zrpci0"},
      {RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\Zrpci0"},
      {RTL_REGISTRY_ABSOLUTE, u"\\registry\\machine\\system\\currentcontrolset\\services\\zrpci\\ZRPCI0"},
  };
  for (const Spelling& s : spellings) {
    EXPECT_EQ(RtlCheckRegistryKey(s.relativeTo, (PWSTR)s.path), STATUS_SUCCESS);
    // Zero differs from the stored 3, so a query that succeeds without writing the variable is
    // still noticed.
    ULONG level = 0;
    // The second entry stays all zero and ends the table; without it the query would read past the
    // array.
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    // DIRECT stores the value at EntryContext instead of calling a routine, and REQUIRED turns a
    // missing value into a failure.
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
    table[0].Name = (PWSTR)u"loglevel";
    table[0].EntryContext = &level;
    ASSERT_EQ(RtlQueryRegistryValues(s.relativeTo, (PCWSTR)s.path, table, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(level, 3u);
  }
  // The same key through a Zw handle.
  UNICODE_STRING name = us(u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\Zrpci0");
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE h = nullptr;
  ASSERT_EQ(ZwOpenKey(&h, KEY_READ, &oa), STATUS_SUCCESS);
  UNICODE_STRING value = us(u"LOGLEVEL");
  uint8_t buf[64];
  ULONG got = 0;
  ASSERT_EQ(ZwQueryValueKey(h, &value, KeyValuePartialInformation, buf, sizeof buf, &got), STATUS_SUCCESS);
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buf);
  EXPECT_EQ(info->Type, ULONG(REG_DWORD));
  EXPECT_EQ(info->DataLength, 4u);
  // The returned length covers the fixed header as well as the data, so it is the offset of Data
  // plus the 4 bytes of the DWORD.
  EXPECT_EQ(got, offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + 4);
  // The DWORD is stored little-endian, so its lowest byte, 3, comes first.
  EXPECT_EQ(info->Data[0], 3);
  // A key handle opened for reading refuses writes; ZwClose closes it.
  ULONG v = 1;
  EXPECT_EQ(ZwSetValueKey(h, &value, 0, REG_DWORD, &v, 4), STATUS_ACCESS_DENIED);
  EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
  // The handle value is used again after closing on purpose: it must no longer reach the key.
  EXPECT_EQ(ZwQueryValueKey(h, &value, KeyValuePartialInformation, buf, sizeof buf, &got), STATUS_INVALID_HANDLE);
  // Zrpci7 was not created by makeBoardKey. Opening it by object name and checking it by
  // service-relative path must give the same status.
  UNICODE_STRING missing = us(u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\Zrpci7");
  InitializeObjectAttributes(&oa, &missing, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  EXPECT_EQ(ZwOpenKey(&h, KEY_READ, &oa), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, (PWSTR)u"ZRPCI\\Zrpci7"), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST(KernelRegistry, QueryValueKeyBufferRules) {
  makeBoardKey();
  UNICODE_STRING name = us(u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\Zrpci0");
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE h = nullptr;
  ASSERT_EQ(ZwOpenKey(&h, KEY_ALL_ACCESS, &oa), STATUS_SUCCESS);
  UNICODE_STRING value = us(u"Blob");
  // The buffer is read through structures with ULONG members, so it is aligned for them.
  alignas(8) uint8_t buf[64];
  ULONG got = 0;
  // The full size needed is the header up to Data plus the 6 bytes of Blob. With three 4-byte
  // fields ahead of Data that is 12 + 6 = 18.
  ULONG partialNeed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + 6;
  // Eight bytes cannot hold even the fixed header, so this is too small rather than an overflow;
  // the needed size is still reported.
  EXPECT_EQ(ZwQueryValueKey(h, &value, KeyValuePartialInformation, buf, 8, &got), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(got, partialNeed);
  // One byte short leaves room for the header but not for all data. The overflow status means the
  // header is filled in, so DataLength can be read and gives the full 6.
  EXPECT_EQ(ZwQueryValueKey(h, &value, KeyValuePartialInformation, buf, partialNeed - 1, &got), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buf)->DataLength, 6u);
  ASSERT_EQ(ZwQueryValueKey(h, &value, KeyValueFullInformation, buf, sizeof buf, &got), STATUS_SUCCESS);
  auto* full = reinterpret_cast<PKEY_VALUE_FULL_INFORMATION>(buf);
  // Name lengths count bytes: the four characters of Blob take 8.
  EXPECT_EQ(full->NameLength, 8u);
  // In the full form the name sits between header and data, so the data must be found through
  // DataOffset, counted from the start of the buffer.
  EXPECT_EQ(std::memcmp(buf + full->DataOffset, "\1\2\3\4\5\6", 6), 0);
  EXPECT_EQ(got, full->DataOffset + 6);
  // Writes through a writable handle; refused data changes nothing.
  UNICODE_STRING d = us(u"Count");
  ULONG seven = 7;
  ASSERT_EQ(ZwSetValueKey(h, &d, 0, REG_DWORD, &seven, 4), STATUS_SUCCESS);
  // A REG_DWORD must be exactly 4 bytes. The refused call leaves the 7 from the call before, which
  // the query below reads back.
  EXPECT_EQ(ZwSetValueKey(h, &d, 0, REG_DWORD, &seven, 3), STATUS_INVALID_PARAMETER);
  ULONG count = 0;
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
  table[0].Name = (PWSTR)u"Count";
  table[0].EntryContext = &count;
  // With RTL_REGISTRY_HANDLE the path argument carries an open key handle instead of a string,
  // hence the cast.
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, (PCWSTR)h, table, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(count, 7u);
  // A created sub-key reports its disposition.
  UNICODE_STRING sub = us(u"Parameters");
  // Giving h as the root makes the name relative to that key, so it has no leading backslash. The
  // handle must stay open until both creations are done.
  InitializeObjectAttributes(&oa, &sub, OBJ_CASE_INSENSITIVE, h, nullptr);
  HANDLE p = nullptr;
  ULONG disposition = 0;
  // The first creation expects the sub-key to be absent; the same call repeated afterwards must
  // open it and report that instead.
  ASSERT_EQ(ZwCreateKey(&p, KEY_ALL_ACCESS, &oa, 0, nullptr, 0, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));
  ZwClose(p);
  ASSERT_EQ(ZwCreateKey(&p, KEY_ALL_ACCESS, &oa, 0, nullptr, 0, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, ULONG(REG_OPENED_EXISTING_KEY));
  ZwClose(p);
  ZwClose(h);
}

// Runs one table entry per case through the record callback and compares status, number of calls,
// types and bytes. The cases show how flags and defaults change what a routine receives.
TEST(KernelRegistry, QueryTableTypeRules) {
  makeBoardKey();
  std::string windows = kl::root::windowsDir();
  // The directory is widened one char at a time, which is right only for an ASCII path.
  std::u16string expanded(windows.begin(), windows.end());
  expanded += u"\\fw.out";
  // The added zero and the extra unit in the count put the terminator into the expected bytes,
  // since delivered string data includes it.
  std::vector<uint8_t> expandedBytes = utf16((expanded + u'\0').c_str(), expanded.size() + 1);
  std::vector<uint8_t> rawExpand = utf16(u"%SystemRoot%\\fw.out", 20);
  const char16_t defaultText[] = u"fallback";

  // One query and its expected outcome; an empty calls list means the routine must not run.
  struct Case {
    const char* what;
    ULONG flags;
    const char16_t* name;
    ULONG defaultType;
    const void* defaultData;
    NTSTATUS status;
    std::vector<Call> calls;
  } cases[] = {
      {"MULTI_SZ split into one REG_SZ per string",
       0,
       u"Names",
       REG_NONE,
       nullptr,
       STATUS_SUCCESS,
       {{u"Names", REG_SZ, utf16(u"one", 4)}, {u"Names", REG_SZ, utf16(u"two", 4)}}},
      {"MULTI_SZ whole with NOEXPAND",
       RTL_QUERY_REGISTRY_NOEXPAND,
       u"Names",
       REG_NONE,
       nullptr,
       STATUS_SUCCESS,
       {{u"Names", REG_MULTI_SZ, utf16(u"one\0two\0", 9)}}},
      {"EXPAND_SZ expanded as REG_SZ",
       0,
       u"Firmware",
       REG_NONE,
       nullptr,
       STATUS_SUCCESS,
       {{u"Firmware", REG_SZ, expandedBytes}}},
      {"EXPAND_SZ whole with NOEXPAND",
       RTL_QUERY_REGISTRY_NOEXPAND,
       u"Firmware",
       REG_NONE,
       nullptr,
       STATUS_SUCCESS,
       {{u"Firmware", REG_EXPAND_SZ, rawExpand}}},
      {"binary as stored",
       RTL_QUERY_REGISTRY_REQUIRED,
       u"Blob",
       REG_NONE,
       nullptr,
       STATUS_SUCCESS,
       {{u"Blob", REG_BINARY, {1, 2, 3, 4, 5, 6}}}},
      {"REQUIRED missing",
       RTL_QUERY_REGISTRY_REQUIRED,
       u"Absent",
       REG_SZ,
       defaultText,
       STATUS_OBJECT_NAME_NOT_FOUND,
       {}},
      {"missing takes the default",
       0,
       u"Absent",
       REG_SZ,
       defaultText,
       STATUS_SUCCESS,
       {{u"Absent", REG_SZ, utf16(u"fallback", 9)}}},
      {"missing without a default is skipped", 0, u"Absent", REG_NONE, nullptr, STATUS_SUCCESS, {}},
  };
  for (const Case& c : cases) {
    std::vector<Call> calls;
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].QueryRoutine = record;
    table[0].Flags = c.flags;
    table[0].Name = (PWSTR)c.name;
    table[0].DefaultType = c.defaultType;
    // DefaultLength stays zero, so the length of the default string comes from its terminator: 8
    // characters and the zero give 9 units, or 18 bytes.
    table[0].DefaultData = const_cast<void*>(c.defaultData);
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, (PCWSTR)u"ZRPCI\\Zrpci0", table, &calls, nullptr), c.status)
        << c.what;
    // The sizes must match before the loop, which indexes both vectors with one counter.
    ASSERT_EQ(calls.size(), c.calls.size()) << c.what;
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_TRUE(calls[i].name == c.calls[i].name) << c.what;
      EXPECT_EQ(calls[i].type, c.calls[i].type) << c.what;
      EXPECT_EQ(calls[i].data, c.calls[i].data) << c.what;
    }
  }
}

// Fills variables of several kinds in one query: a DWORD, a default, an allocated string, a raw
// buffer and a value in a sub-key. Table order matters, because the SUBKEY entry changes where
// later entries look.
TEST(KernelRegistry, DirectEntriesAndSubkeys) {
  makeBoardKey();
  kl::reg::Key params;
  ASSERT_EQ(kl::reg::Key::createPath("HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\Zrpci0\\Parameters", params),
            kl::reg::Status::Ok);
  auto text = utf16(u"main.out", 9);
  ASSERT_EQ(params.set("File", kl::reg::kSz, text.data(), text.size()), kl::reg::Status::Ok);

  ULONG level = 0, fallback = 0;
  ULONG defaultLevel = 9;
  UNICODE_STRING firmware{};  // allocated by the query
  // Four units give 8 bytes of room, while the unexpanded Firmware string needs 40 with its
  // terminator.
  WCHAR small[4];
  UNICODE_STRING tooSmall{0, sizeof small, small};
  // A negative first LONG gives the buffer size and asks for the bytes without a length and type
  // header. The data overwrites that size, so it must be set again before the buffer is used for
  // another query.
  LONG blob[4] = {-16, 0, 0, 0};  // data only, 16 bytes of room
  UNICODE_STRING file{};
  RTL_QUERY_REGISTRY_TABLE table[8] = {};
  table[0] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, (PWSTR)u"LogLevel", &level, REG_NONE, nullptr, 0};
  // No value named Missing exists and REQUIRED is not set, so the default 9 is copied to fallback.
  table[1] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, (PWSTR)u"Missing", &fallback, REG_DWORD, &defaultLevel, 4};
  table[2] = {nullptr,
              RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_NOEXPAND,
              (PWSTR)u"Firmware",
              &firmware,
              REG_NONE,
              nullptr,
              0};
  table[3] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, (PWSTR)u"Blob", blob, REG_NONE, nullptr, 0};
  // Entries after this one are looked up in the Parameters sub-key. File exists only there and is
  // REQUIRED, so the query would fail if the switch did not happen.
  table[4] = {nullptr, RTL_QUERY_REGISTRY_SUBKEY, (PWSTR)u"parameters", nullptr, REG_NONE, nullptr, 0};
  table[5] = {
      nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED, (PWSTR)u"File", &file, REG_NONE, nullptr, 0};
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, (PCWSTR)u"ZRPCI\\Zrpci0", table, nullptr, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(level, 3u);
  EXPECT_EQ(fallback, 9u);
  ASSERT_NE(firmware.Buffer, nullptr);
  EXPECT_TRUE(std::u16string(reinterpret_cast<char16_t*>(firmware.Buffer), firmware.Length / 2) ==
              u"%SystemRoot%\\fw.out");
  // The string began with a null Buffer, so the query allocated one and the caller must free it.
  RtlFreeUnicodeString(&firmware);
  EXPECT_EQ(std::memcmp(blob, "\1\2\3\4\5\6", 6), 0);
  EXPECT_TRUE(std::u16string(reinterpret_cast<char16_t*>(file.Buffer), file.Length / 2) == u"main.out");
  RtlFreeUnicodeString(&file);
  // A caller's buffer that is too small fails the query.
  RTL_QUERY_REGISTRY_TABLE small1[2] = {};
  small1[0] = {nullptr,
               RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_NOEXPAND,
               (PWSTR)u"Firmware",
               &tooSmall,
               REG_NONE,
               nullptr,
               0};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, (PCWSTR)u"ZRPCI\\Zrpci0", small1, nullptr, nullptr),
            STATUS_BUFFER_TOO_SMALL);
}

// Writes through the Rtl call and reads back through kl::reg, in differing case, so both must
// reach the same stored value.
TEST(KernelRegistry, WriteRegistryValue) {
  makeBoardKey();
  ULONG one = 1;
  ASSERT_EQ(
      RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, (PCWSTR)u"zrpci\\zrpci0", (PCWSTR)u"Unloaded", REG_DWORD, &one, 4),
      STATUS_SUCCESS);
  kl::reg::Key k;
  ASSERT_EQ(kl::reg::Key::openPath("HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\Zrpci0", false, k),
            kl::reg::Status::Ok);
  kl::reg::Value v;
  ASSERT_EQ(k.query("unloaded", v), kl::reg::Status::Ok);
  // The DWORD 1 is held as four little-endian bytes.
  EXPECT_EQ(v.data, (std::vector<uint8_t>{1, 0, 0, 0}));
  // Three bytes are refused for a REG_DWORD, and the lookup that follows shows that no value was
  // created.
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, (PCWSTR)u"zrpci\\zrpci0", (PCWSTR)u"Bad", REG_DWORD, &one, 3),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(k.query("Bad", v), kl::reg::Status::NotFound);
  // The doubled backslash makes an empty path component, which is refused as an invalid name
  // rather than skipped.
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, (PCWSTR)u"zrpci\\\\zrpci0", (PCWSTR)u"X", REG_DWORD, &one, 4),
            STATUS_OBJECT_NAME_INVALID);
}
