// File version resources read from files: a program's own, a library
// without one, files that are no executable at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "win32/windows.h"
#include "win32/winver.h"

// These four parts are what the first test reads back from the program's file.
KL_DECLARE_VERSION_RESOURCE(3, 14, 15, 92)

namespace {

std::string moduleFile(HMODULE module) {
  char path[4096];
  const DWORD n = GetModuleFileNameA(module, path, sizeof path);
  // A result equal to the buffer size means that the path was cut off, so it counts as a failure
  // and gives an empty string.
  return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

TEST(VersionResource, ReadFromTheProgramsOwnFile) {
  const std::string path = moduleFile(nullptr);
  ASSERT_FALSE(path.empty());
  // Not zero, to show that the call itself stores 0.
  DWORD handle = 7;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  ASSERT_GE(size, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(handle, 0u);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
  LPVOID fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &fixed, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  // Points into the block, so the block must outlive it.
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  EXPECT_EQ(info->dwSignature, VS_FFI_SIGNATURE);
  // Two 16-bit parts a word: 3 and 14 give 0x0003000E, 15 and 92 give 0x000F005C.
  EXPECT_EQ(info->dwFileVersionMS, 0x0003000Eu);
  EXPECT_EQ(info->dwFileVersionLS, 0x000F005Cu);
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\FileVersion", &fixed, &length));
}

TEST(VersionResource, FilesWithoutOne) {
  const std::string text = ::testing::TempDir() + "version_resource_" + std::to_string(getpid()) + ".txt";
  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // read.
  std::ofstream(text) << "not an executable\n";
  const struct {
    std::string path;
    DWORD error;
  } cases[] = {
      {moduleFile(GetModuleHandleA("kl_win32")), ERROR_RESOURCE_TYPE_NOT_FOUND},
      {text, ERROR_BAD_FORMAT},
      {text + ".missing", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_FALSE(c.path.empty());
    SetLastError(0);
    DWORD handle = 7;
    EXPECT_EQ(GetFileVersionInfoSizeA(c.path.c_str(), &handle), 0u);
    EXPECT_EQ(GetLastError(), c.error);
    uint8_t block[64];
    EXPECT_FALSE(GetFileVersionInfoA(c.path.c_str(), 0, sizeof block, block));
  }
  std::remove(text.c_str());
}

}  // namespace
