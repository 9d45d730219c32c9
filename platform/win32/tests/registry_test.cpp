/*
 * Exercises the registry calls on keys below HKEY_LOCAL_MACHINE: creating and opening, value
 * sizes, string conversion, enumeration, deletion and access rights. The tests use separate keys,
 * so they do not depend on each other's values. Size arguments go both ways in these calls,
 * holding the buffer's capacity on entry and the data's length on return, which is why they are
 * set again before many calls.
 */
#include "win32/winreg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Opens the key with full access, creating it if needed. A failure is recorded without stopping
// the test, and the handle returned is then null unless the call set it.
HKEY created(const char* path) {
  HKEY k = nullptr;
  DWORD disp = 0;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp),
            ERROR_SUCCESS);
  return k;
}

}  // namespace

TEST(Win32Registry, MissingKeyFailsToOpenAndOnlyCreateMakesOne) {
  HKEY k = nullptr;
  // The key must not exist yet, or this check and the REG_CREATED_NEW_KEY one below fail.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\ZRPCI", 0, KEY_READ, &k),
            ERROR_FILE_NOT_FOUND);
  DWORD disp = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\ZRPCI", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, DWORD(REG_CREATED_NEW_KEY));
  RegCloseKey(k);
  // The same path in lower case finds the existing key, so key names ignore case.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "system\\currentcontrolset\\services\\zrpci", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, DWORD(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  // A handle can be closed once; the second close is reported as an error.
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
  // The literal holds two backslashes in a row, which makes an empty path component.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\\\CurrentControlSet", 0, KEY_READ, &k), ERROR_BAD_PATHNAME);
}

TEST(Win32Registry, QuerySizesFollowThePlatformRules) {
  HKEY k = created("SOFTWARE\\Sizes");
  const BYTE blob[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(RegSetValueExA(k, "Blob", 0, REG_BINARY, blob, 5), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // A NULL data pointer reports the size.
  ASSERT_EQ(RegQueryValueExA(k, "blob", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_BINARY));
  EXPECT_EQ(size, 5u);
  // A short buffer fails with the size needed and is not written.
  BYTE buf[8];
  std::memset(buf, 0xEE, sizeof buf);
  // One byte less than the value needs, to reach the ERROR_MORE_DATA path.
  size = 4;
  EXPECT_EQ(RegQueryValueExA(k, "Blob", nullptr, &type, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  // A longer buffer gets the value's length only.
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(k, "Blob", nullptr, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(std::memcmp(buf, blob, 5), 0);
  // The first byte after the value keeps its 0xEE filler, so the call wrote five bytes and no
  // more.
  EXPECT_EQ(buf[5], 0xEE);
  EXPECT_EQ(RegQueryValueExA(k, "Missing", nullptr, &type, buf, &size), ERROR_FILE_NOT_FOUND);
  // A REG_DWORD of 3 bytes is refused and changes nothing.
  DWORD d = 7;
  ASSERT_EQ(RegSetValueExA(k, "D", 0, REG_DWORD, reinterpret_cast<BYTE*>(&d), 4), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(k, "D", 0, REG_DWORD, blob, 3), ERROR_INVALID_PARAMETER);
  // Starts at 0, so reading 7 proves that the earlier value survived the refused write.
  DWORD out = 0;
  size = 4;
  ASSERT_EQ(RegQueryValueExA(k, "D", nullptr, &type, reinterpret_cast<BYTE*>(&out), &size), ERROR_SUCCESS);
  EXPECT_EQ(out, 7u);
  // One character more than the 16383 that a value name may have.
  std::string longName(16384, 'v');
  EXPECT_EQ(RegSetValueExA(k, longName.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&d), 4), ERROR_INVALID_PARAMETER);
  RegCloseKey(k);
}

TEST(Win32Registry, StringsAreUtf16InsideAndConvertedForTheAnsiCalls) {
  HKEY k = created("SOFTWARE\\Strings");
  const char path[] = "C:\\Dir\xC3\xA9\\fw.out";  // e-acute in UTF-8
  // sizeof counts the terminator, so 16 bytes are stored: 15 of text, with two for the accented
  // letter, and the NUL.
  ASSERT_EQ(RegSetValueExA(k, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  std::u16string expectW = u"C:\\Dir\u00E9\\fw.out";
  ASSERT_EQ(RegQueryValueExW(k, u"path", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  // 14 characters and the terminator at two bytes each give 30, although the narrow form had 16
  // bytes.
  EXPECT_EQ(size, (expectW.size() + 1) * 2);
  std::vector<char16_t> w(size / 2);
  ASSERT_EQ(RegQueryValueExW(k, u"PATH", nullptr, &type, reinterpret_cast<BYTE*>(w.data()), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(w.data()), expectW);
  // The A query converts back and counts the NUL.
  char a[64];
  size = sizeof a;
  ASSERT_EQ(RegQueryValueExA(k, "Path", nullptr, &type, reinterpret_cast<BYTE*>(a), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof path);
  EXPECT_STREQ(a, path);
  // A W multi-string reads in the A form string by string.
  const char16_t multi[] = u"one\0two\0";
  // The literal's own terminator closes the list after the two written ones, so nine units, or 18
  // bytes, are passed.
  ASSERT_EQ(RegSetValueExW(k, u"Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi),
            ERROR_SUCCESS);
  size = sizeof a;
  ASSERT_EQ(RegQueryValueExA(k, "Multi", nullptr, &type, reinterpret_cast<BYTE*>(a), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_MULTI_SZ));
  // Three letters and a NUL, twice, plus the closing NUL make 9 bytes in the narrow form.
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(std::memcmp(a, "one\0two\0", 9), 0);
  RegCloseKey(k);
}

TEST(Win32Registry, EnumerationInfoAndDeletion) {
  HKEY k = created("SOFTWARE\\Enum");
  HKEY sub;
  // Created out of order and in mixed case, so the enumeration below shows whether sorting ignores
  // case.
  for (const char* n : {"Beta", "alpha", "Gamma"}) {
    ASSERT_EQ(RegCreateKeyExA(k, n, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
    RegCloseKey(sub);
  }
  DWORD one = 1;
  ASSERT_EQ(RegSetValueExA(k, "Second", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, "First", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 4), ERROR_SUCCESS);
  std::vector<std::string> names;
  char name[16];
  for (DWORD i = 0;; ++i) {
    // Reset on each pass, because the call replaces the capacity with the name's length, which
    // leaves out the terminator.
    DWORD n = sizeof name;
    LONG r = RegEnumKeyExA(k, i, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, ERROR_SUCCESS);
    EXPECT_EQ(n, std::strlen(name));
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "Gamma"}));
  // "alpha" needs 6 characters with its terminator, so 3 is too few.
  DWORD n = 3;
  EXPECT_EQ(RegEnumKeyExA(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  n = sizeof name;
  DWORD type = 0, size = 0;
  // "First" was set second and is found at index 1, so values are not sorted by name as the keys
  // are.
  ASSERT_EQ(RegEnumValueA(k, 1, name, &n, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_STREQ(name, "First");
  EXPECT_EQ(size, 4u);
  DWORD subKeys = 0, maxSub = 0, values = 0, maxValueName = 0, maxValue = 0;
  ASSERT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxValueName,
                             &maxValue, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 3u);
  // Name lengths leave out the terminator: 5 for "alpha" and "Gamma", and 6 below for "Second".
  // The longest data is 4 bytes, for the number as well as for "abc" with its NUL.
  EXPECT_EQ(maxSub, 5u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxValueName, 6u);
  EXPECT_EQ(maxValue, 4u);
  // A key with sub-keys is not deleted.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum"), ERROR_ACCESS_DENIED);
  // Deletes relative to an open key, ignoring case; this one has no sub-keys, so it is allowed.
  EXPECT_EQ(RegDeleteKeyA(k, "beta"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExA(k, "Beta", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(k, "first"), ERROR_SUCCESS);
  // The first delete already removed the value, so a repeat reports it as missing.
  EXPECT_EQ(RegDeleteValueA(k, "first"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(k);
}

TEST(Win32Registry, AccessRightsOfTheHandleAreChecked) {
  HKEY k = created("SOFTWARE\\Rights");
  RegCloseKey(k);
  // Reopens the existing key for reading, so the rights come from this handle and not from the one
  // that created the key.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Rights", 0, KEY_READ, &k), ERROR_SUCCESS);
  DWORD one = 1;
  EXPECT_EQ(RegSetValueExA(k, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_ACCESS_DENIED);
  HKEY sub;
  // Asking for full access to the new sub-key does not help, as the parent handle lacks the right
  // to create one.
  EXPECT_EQ(RegCreateKeyExA(k, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(k);
  // The reverse case: this handle may write values but not read them.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Rights", 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(k, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
  DWORD size = 4;
  // Even a query for the size alone, with no data buffer, needs the right to read.
  EXPECT_EQ(RegQueryValueExA(k, "x", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  RegCloseKey(k);
}
