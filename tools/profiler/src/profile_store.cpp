/*
 * Keeps integers and strings in the registry under the current user's Software key, one subkey per
 * section. Each call opens the section, moves one value and closes the key again, so no handle is
 * kept between calls. Reads fall back to the caller's default on failure, while writes create the
 * section if needed and report success as a bool.
 */
#include "profile_store.h"

#include <cstdint>
#include <vector>

#include "win32/winreg.h"

namespace {

// Opens (create: creates) the section's key; null when it cannot.
HKEY OpenSection(const QString& path, bool create) {
  // The caller must close a key it gets. Creating also opens a section that already exists, so
  // writes need no separate check.
  HKEY key = nullptr;
  const QByteArray name = path.toLocal8Bit();
  const LONG rc = create ? RegCreateKeyExA(HKEY_CURRENT_USER, name.constData(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                           &key, nullptr)
                         : RegOpenKeyExA(HKEY_CURRENT_USER, name.constData(), 0, KEY_READ, &key);
  return rc == ERROR_SUCCESS ? key : nullptr;
}

}  // namespace

QString ProfileStore::SectionPath(const QString& section) const {
  return "Software\\" + company_ + "\\" + application_ + "\\" + section;
}

int ProfileStore::GetInt(const QString& section, const QString& key, int defaultValue) const {
  HKEY k = OpenSection(SectionPath(section), false);
  if (!k) return defaultValue;
  DWORD type = 0;
  uint32_t value = 0;
  DWORD size = sizeof value;
  const QByteArray name = key.toLocal8Bit();
  const LONG rc = RegQueryValueExA(k, name.constData(), nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(k);
  // Only a four-byte REG_DWORD is accepted; a number stored as text gives the default.
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return defaultValue;
  return int(value);
}

QString ProfileStore::GetString(const QString& section, const QString& key, const QString& defaultValue) const {
  HKEY k = OpenSection(SectionPath(section), false);
  if (!k) return defaultValue;
  const QByteArray name = key.toLocal8Bit();
  DWORD type = 0;
  DWORD size = 0;
  // The first query asks only for type and size, so the buffer can be made to fit.
  LONG rc = RegQueryValueExA(k, name.constData(), nullptr, &type, nullptr, &size);
  // The extra zero byte ends the text even if the value was stored without a terminator, which the
  // registry allows.
  std::vector<char> data(size + 1, '\0');
  if (rc == ERROR_SUCCESS && type == REG_SZ)
    rc = RegQueryValueExA(k, name.constData(), nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return defaultValue;
  return QString::fromLocal8Bit(data.data());
}

bool ProfileStore::WriteInt(const QString& section, const QString& key, int value) const {
  HKEY k = OpenSection(SectionPath(section), true);
  if (!k) return false;
  // Negative numbers survive the trip: -1 is stored as 0xFFFFFFFF and GetInt casts it back to -1.
  const uint32_t v = uint32_t(value);
  const QByteArray name = key.toLocal8Bit();
  const LONG rc = RegSetValueExA(k, name.constData(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

bool ProfileStore::WriteString(const QString& section, const QString& key, const QString& value) const {
  HKEY k = OpenSection(SectionPath(section), true);
  if (!k) return false;
  const QByteArray name = key.toLocal8Bit();
  const QByteArray text = value.toLocal8Bit();
  // The stored length includes the terminating zero, as REG_SZ expects: "abc" takes 4 bytes.
  const LONG rc = RegSetValueExA(k, name.constData(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.constData()),
                                 DWORD(text.size() + 1));
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}
