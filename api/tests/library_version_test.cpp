// The library's version as programs that load it read it: from its file's
// version resource.
#include <gtest/gtest.h>

#include "win32/winbase.h"

namespace {

TEST(LibraryVersion, FromTheVersionResourceOfItsFile) {
  HMODULE library = LoadLibraryA("KLDSPDLL");
  ASSERT_NE(library, nullptr) << GetLastError();
  using Version = uint32_t (*)();
  auto version = reinterpret_cast<Version>(reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(40))));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), (uint32_t{KLDSPDLL_VERSION_MAJOR} << 16) | KLDSPDLL_VERSION_MINOR);
  FreeLibrary(library);
}

}  // namespace
