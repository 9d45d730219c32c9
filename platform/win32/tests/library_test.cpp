/*
 * Loads small helper libraries to check the module calls: load counting, attach and detach, lookup
 * by name and ordinal, refused attaches and module file names. The probe library exports its own
 * counters, which the tests read through GetProcAddress. A refusal at program start is checked by
 * running a separate program and reading its output.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "win32/dllmain.h"
#include "win32/windows.h"

namespace {

// GCC treats void (*)() as compatible with any function type in its cast warning, so passing
// through it keeps the conversion quiet.
template <class F>
F procAs(FARPROC p) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

// Three loads are matched by three frees. The count goes from 3 to 0, and detach is expected on
// the last step alone.
TEST(Libraries, AttachRunsOnceAndDetachOnLastFree) {
  HMODULE probe = LoadLibraryA(KL_ATTACH_PROBE_PATH);
  ASSERT_NE(probe, nullptr) << GetLastError();
  // These point into the library's own data, so they must not be read after the last free.
  auto* attaches = reinterpret_cast<int*>(GetProcAddress(probe, "probeAttachCount"));
  auto* detaches = reinterpret_cast<int*>(GetProcAddress(probe, "probeDetachCount"));
  auto* instance = reinterpret_cast<HINSTANCE*>(GetProcAddress(probe, "probeInstance"));
  ASSERT_TRUE(attaches && detaches && instance);
  EXPECT_EQ(*attaches, 1);
  EXPECT_EQ(*instance, probe);
  EXPECT_EQ(LoadLibraryA(KL_ATTACH_PROBE_PATH), probe);  // a second load only counts
  // By the platform's file name, any case, found beside the program (its ../lib).
  EXPECT_EQ(LoadLibraryA("ATTACH_PROBE.DLL"), probe);
  EXPECT_TRUE(FreeLibrary(probe));
  EXPECT_EQ(*attaches, 1);
  // One free of three has happened, so the module is still loaded and can be found by name.
  EXPECT_EQ(GetModuleHandleA("attach_probe.dll"), probe);  // by the platform's name, any case
  EXPECT_EQ(GetModuleHandleA("ATTACH_PROBE"), probe);
  char path[4096];
  DWORD n = GetModuleFileNameA(probe, path, sizeof path);
  EXPECT_EQ(std::string(path, n), KL_ATTACH_PROBE_PATH);
  EXPECT_TRUE(FreeLibrary(probe));
  // The last moment this counter can be read: one reference is left, and the next free may unmap
  // it.
  EXPECT_EQ(*detaches, 0);
  EXPECT_TRUE(FreeLibrary(probe));  // the last free detaches (and may unmap)
  // The handle is no longer valid once the count has reached zero.
  EXPECT_FALSE(FreeLibrary(probe));
}

TEST(Libraries, ProcByNameAndOrdinal) {
  HMODULE probe = LoadLibraryA(KL_ATTACH_PROBE_PATH);
  ASSERT_NE(probe, nullptr);
  using Add = int (*)(int, int);
  using Twice = int (*)(int);
  auto add = procAs<Add>(GetProcAddress(probe, "ProbeAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  auto byOrdinal = procAs<Add>(GetProcAddress(probe, MAKEINTRESOURCEA(1)));
  EXPECT_EQ(byOrdinal, add);  // an entry without an address resolves by its name
  auto twice = procAs<Twice>(GetProcAddress(probe, MAKEINTRESOURCEA(7)));
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice(21), 42);
  SetLastError(0);
  // The probe's table has ordinals 1 and 7, so 2 falls in a gap and must not resolve to a
  // neighbor.
  EXPECT_EQ(GetProcAddress(probe, MAKEINTRESOURCEA(2)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(probe, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  // Only the module's own exports: the platform's calls it imports are not its exports.
  EXPECT_EQ(GetProcAddress(probe, "klLoaderModuleConstructed"), nullptr);
  // Balances the load above, so other tests do not start with a raised count.
  FreeLibrary(probe);
}

TEST(Libraries, RefusedAttachFailsTheLoad) {
  // Clears the last error, so the code checked below must come from the load.
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA(KL_ATTACH_REFUSER_PATH), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
  // A library whose load-time dependency refuses fails as a whole.
  EXPECT_EQ(LoadLibraryA(KL_ATTACH_DEPENDENT_PATH), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
  // The failed load must not leave the dependent library registered, although its own attach
  // routine would accept.
  EXPECT_EQ(GetModuleHandleA("attach_dependent"), nullptr);
}

TEST(Libraries, MissingLibrary) {
  EXPECT_EQ(LoadLibraryA("no_such_library_anywhere"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

TEST(Libraries, RefusalAtLoadTimeEndsTheProgramWithTheLoadersMessage) {
  // Joins stderr to stdout, because popen captures stdout alone and the message may go to either.
  std::string command = std::string(KL_LOADTIME_REFUSAL_PATH) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[256];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  int status = pclose(pipe);
  // The program has to end by a regular exit with a nonzero status, not by a signal.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  // Text from main would mean that the program started in spite of the refusal.
  EXPECT_EQ(output.find("main ran"), std::string::npos);
  EXPECT_NE(output.find("Initialization of the dynamic link library"), std::string::npos) << output;
  EXPECT_NE(output.find("attach_refuser"), std::string::npos) << output;
}

TEST(Modules, ExecutableHandleAndName) {
  HMODULE self = GetModuleHandleA(nullptr);
  EXPECT_NE(self, nullptr);
  char path[4096];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  ASSERT_GT(n, 0u);
  EXPECT_NE(std::string(path, n).find("win32_library_tests"), std::string::npos);
  // The explicit handle of the executable and a null handle give the same path length.
  EXPECT_EQ(GetModuleFileNameA(self, path, sizeof path), n);
  char tiny[4];
  // A full buffer returns its own size: 4 means three characters of the path plus the terminator,
  // with the error telling it from a path that fits.
  EXPECT_EQ(GetModuleFileNameA(nullptr, tiny, sizeof tiny), 4u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(tiny[3], '\0');
}

}  // namespace
