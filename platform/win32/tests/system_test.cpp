/*
 * Calls Win32 functions as a Windows program would and checks return values, filled buffers and
 * last-error codes together. The path cases run from a table in which the current directory is
 * filled in at run time, while the other tests are straight sequences. The file tests work under
 * kl::root::dir(), and their later steps rely on the file that earlier steps left. GetLastError is
 * read right after the call it belongs to, since another call in between could change the code.
 * The message box hook is process-wide state, so the test that replaces it puts the former one
 * back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kl/root.h"
#include "win32/windows.h"

namespace {

std::string cwd() {
  char b[4096];
  // getcwd gives null on failure, for example when the path and its terminator need more than 4096
  // bytes; the result is then empty.
  return getcwd(b, sizeof b) ? b : "";
}

struct PathCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  const char* name;
  std::string input;     // "$" stands for the current directory
  std::string output;    // "$" likewise
  const char* filePart;  // nullptr: none
};

std::string expand(std::string s) {
  // Replaces the first "$" only. When the current directory is "/", "$/voice/a.vox" must become
  // "/voice/a.vox" and not "//voice/a.vox", so the root expands to nothing.
  if (auto p = s.find('$'); p != std::string::npos) s.replace(p, 1, cwd() == "/" ? "" : cwd());
  return s;
}

class FullPath : public testing::TestWithParam<PathCase> {};

TEST_P(FullPath, Resolves) {
  const auto& c = GetParam();
  char buffer[4096];
  // Starts as a non-null value, so the cases without a file part pass only if the call itself
  // stores null.
  LPSTR part = reinterpret_cast<LPSTR>(1);
  // On success the result is the length without the terminator: "/usr/lib/x.wav" gives 14. The
  // expanded input is a temporary that ends with this statement, so the file part has to point
  // into the buffer.
  DWORD n = GetFullPathNameA(expand(c.input).c_str(), sizeof buffer, buffer, &part);
  std::string expected = expand(c.output);
  EXPECT_EQ(n, expected.size());
  EXPECT_EQ(std::string(buffer), expected);
  if (c.filePart) {
    ASSERT_NE(part, nullptr);
    EXPECT_STREQ(part, c.filePart);
  } else {
    EXPECT_EQ(part, nullptr);
  }
}

// In "/a/./b/../c" the "." is dropped and ".." cancels "b", which leaves "/a/c". At the root ".."
// has nothing to remove and vanishes. A trailing separator is kept and means that there is no file
// part.
INSTANTIATE_TEST_SUITE_P(Paths, FullPath,
                         testing::Values(PathCase{"AbsoluteStays", "/usr/lib/x.wav", "/usr/lib/x.wav", "x.wav"},
                                         PathCase{"RelativeJoinsCurrent", "voice/a.vox", "$/voice/a.vox", "a.vox"},
                                         PathCase{"DotsFolded", "/a/./b/../c", "/a/c", "c"},
                                         PathCase{"DotDotAtRootStays", "/../../x", "/x", "x"},
                                         PathCase{"RepeatedSeparators", "/a//b///c", "/a/b/c", "c"},
                                         PathCase{"TrailingSeparatorHasNoFilePart", "/a/b/", "/a/b/", nullptr},
                                         PathCase{"Root", "/", "/", nullptr}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Paths, ShortBufferReturnsNeededSize) {
  char buffer[4] = "xyz";
  // "/abcdef" has 7 characters and needs 8 bytes with its terminator. The 4-byte buffer is too
  // small, so the call returns 8 and leaves "xyz" in place.
  EXPECT_EQ(GetFullPathNameA("/abcdef", sizeof buffer, buffer, nullptr), 8u);
  EXPECT_STREQ(buffer, "xyz");
  EXPECT_EQ(GetFullPathNameA("/abc", sizeof buffer, buffer, nullptr), 5u);  // the terminator must fit too
  // Three characters and the terminator fill the 4 bytes exactly. A result below the buffer size
  // thus means success and excludes the terminator; a larger one is the size needed.
  EXPECT_EQ(GetFullPathNameA("/ab", sizeof buffer, buffer, nullptr), 3u);
  EXPECT_EQ(GetFullPathNameA("", sizeof buffer, buffer, nullptr), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
}

TEST(Environment, VariablesAndSizes) {
  // Set through the C library, so the test also shows that the Win32 call reads the same process
  // environment.
  setenv("KL_TEST_VAR", "hello", 1);
  char buffer[16];
  EXPECT_EQ(GetEnvironmentVariableA("KL_TEST_VAR", buffer, sizeof buffer), 5u);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(GetEnvironmentVariableA("KL_TEST_VAR", buffer, 5), 6u);  // needs the terminator too
  unsetenv("KL_TEST_VAR_MISSING");
  // Cleared first, so that the code checked below must come from the failed lookup and not from an
  // earlier call.
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableA("KL_TEST_VAR_MISSING", buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ENVVAR_NOT_FOUND));
}

TEST(Directories, WindowsAndSystemUnderTheRoot) {
  char buffer[4096];
  UINT n = GetWindowsDirectoryA(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n), kl::root::windowsDir());
  n = GetSystemDirectoryA(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n), kl::root::systemDir());
  // With a buffer that is too small the result counts the terminator, hence the + 1; on success,
  // as above, it does not.
  EXPECT_EQ(GetSystemDirectoryA(buffer, 3), kl::root::systemDir().size() + 1);
  // This call takes the size first and the buffer second, the reverse of the two directory calls
  // above.
  n = GetCurrentDirectoryA(sizeof buffer, buffer);
  EXPECT_EQ(std::string(buffer, n), cwd());
}

TEST(Version, ReportsNt4) {
  OSVERSIONINFOA info{};
  // The caller states the structure's size before the call; the last check shows that a size of
  // 12, which fits no known layout, is refused.
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwPlatformId, DWORD(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(info.dwMajorVersion, 4u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwBuildNumber, 1381u);
  info.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExA(&info));
}

TEST(Time, TickCountAndCalendar) {
  DWORD a = GetTickCount();
  Sleep(30);  // the tick count follows the time slept
  DWORD b = GetTickCount();
  // The unsigned difference stays right when the counter wraps: from 0xFFFFFFF0 to 0x0000000E it
  // is 30. The bound of 25 leaves 5 ms for a coarse tick.
  EXPECT_GE(DWORD(b - a), 25u);
  SYSTEMTIME utc{}, local{};
  GetSystemTime(&utc);
  GetLocalTime(&local);
  // The clock's value can't be known in advance, so only ranges are checked; a machine whose clock
  // is set before 2024 fails here.
  EXPECT_GE(utc.wYear, 2024);
  EXPECT_GE(utc.wMonth, 1);
  EXPECT_LE(utc.wMonth, 12);
  EXPECT_LE(utc.wDayOfWeek, 6);
  EXPECT_LE(utc.wMilliseconds, 999);
  EXPECT_LE(local.wHour, 23);
}

TEST(Messages, SystemTextsAndBuffers) {
  char buffer[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED, 0,
                           buffer, sizeof buffer, nullptr);
  // The system text ends with CR LF, and the returned length counts both: 17 characters and 2 make
  // 19.
  EXPECT_EQ(std::string(buffer, n), "Access is denied.\r\n");
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xE0002004, 0, buffer, sizeof buffer, nullptr), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MR_MID_NOT_FOUND));
  // Five bytes can't hold the 19 characters and a terminator. The call must fail as a whole and
  // not return a shortened text.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, buffer, 5, nullptr), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));

  LPSTR allocated = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
  // hence the cast. The caller owns the text and releases it with LocalFree, which returns null on
  // success.
  n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_IO_PENDING, 0,
                     reinterpret_cast<LPSTR>(&allocated), 0, nullptr);
  ASSERT_NE(allocated, nullptr);
  EXPECT_EQ(std::string(allocated, n), "Overlapped I/O operation is in progress.\r\n");
  EXPECT_EQ(LocalFree(allocated), nullptr);

  // With FORMAT_MESSAGE_ARGUMENT_ARRAY the arguments are pointer-sized slots and no real va_list.
  // %1 without a format is a string, %2!d! a decimal number, and %0 ends the text without a line
  // break.
  DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>("disk"), 42};
  n = FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%1 has %2!d! files%0", 0, 0, buffer,
                     sizeof buffer, reinterpret_cast<va_list*>(args));
  EXPECT_EQ(std::string(buffer, n), "disk has 42 files");
}

TEST(Messages, BoxesGoToTheHook) {
  // Static, because the hook lambda captures nothing and can still reach it.
  static std::string seen;
  auto previous = klSetMessageBoxHook([](HWND, LPCSTR text, LPCSTR caption, UINT) {
    seen = std::string(caption) + "|" + text;
    return IDNO;
  });
  EXPECT_EQ(MessageBoxA(nullptr, "No PCI Board is Found", "KLDSPDLL", MB_YESNO), IDNO);
  EXPECT_EQ(seen, "KLDSPDLL|No PCI Board is Found");
  klSetMessageBoxHook(previous);
  EXPECT_EQ(klDefaultMessageBoxAnswer(MB_OK), IDOK);
  // MB_DEFBUTTON2 selects the second button, which is "No" in a Yes/No box.
  EXPECT_EQ(klDefaultMessageBoxAnswer(MB_YESNO | MB_DEFBUTTON2), IDNO);
}

TEST(Files, DispositionsAndIo) {
  std::string path = kl::root::dir() + "/file.bin";
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // Here the directory itself is missing, which has its own code, apart from a missing file in an
  // existing directory.
  h = CreateFileA((kl::root::dir() + "/missing/x").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));

  h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(GetFileSize(h, nullptr), 11u);
  // Reading from offset 6 of 11 bytes leaves 5, so the 16-byte read below succeeds with a count of
  // 5.
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  char buffer[16] = {};
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "world");
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(n, 0u);  // end of file: success with no bytes
  // The position is 11 after the reads, so moving by -20 would end at -9, before the start of the
  // file.
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);

  EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
  // OPEN_ALWAYS succeeds on an existing file and keeps its 11 bytes. ERROR_ALREADY_EXISTS is no
  // failure here but tells the caller that the file was opened and not created.
  h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(GetFileSize(h, nullptr), 11u);
  EXPECT_FALSE(ReadFile(h, buffer, 1, &n, nullptr));  // opened for writing only
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  CloseHandle(h);
  h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr);
  EXPECT_EQ(GetFileSize(h, nullptr), 0u);
  CloseHandle(h);

  EXPECT_EQ(GetFileAttributesA(path.c_str()), DWORD(FILE_ATTRIBUTE_NORMAL));
  // Masked, because a directory may carry other attribute bits as well.
  EXPECT_EQ(GetFileAttributesA(kl::root::dir().c_str()) & FILE_ATTRIBUTE_DIRECTORY, DWORD(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_TRUE(DeleteFileA(path.c_str()));
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST(LastError, SuccessfulCallsLeaveItAlone) {
  std::string path = kl::root::dir() + "/kept.txt";
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // A caller may read its own code later, so the successful calls down to the next GetLastError
  // must not reset it to 0.
  SetLastError(0xE0002104);
  h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                  nullptr);  // an existence check
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 0u);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
  HANDLE sem = CreateSemaphoreA(nullptr, 1, 1, nullptr);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseSemaphore(sem, 1, nullptr));
  EXPECT_EQ(GetLastError(), 0xE0002104u);
  // The count went from 1 to 0 by the wait and back to 1 by the release; one more would make 2,
  // above the maximum of 1.
  EXPECT_FALSE(ReleaseSemaphore(sem, 1, nullptr));  // beyond the limit: a failure sets it
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_POSTS));
  CloseHandle(sem);
  CloseHandle(h);
}

// Codes with the customer bit (0x20000000) set, such as 0xE0002004, pass through unchanged, and an
// unmapped status gives ERROR_MR_MID_NOT_FOUND. Different statuses may share an error: 0xC0000002
// and 0xC0000010 both give 1.
TEST(StatusMap, TableAndCustomerCodes) {
  struct {
    ULONG status;
    ULONG error;
  } cases[] = {{0xC0000002, 1},
               {0xC0000023, 122},
               {0xC0000120, 995},
               {0xC0000034, 2},
               {0xC000003A, 3},
               {0xC0000022, 5},
               {0xC000009A, 1450},
               {0xC000000D, 87},
               {0xC0000008, 6},
               {0xC0000010, 1},
               {0x80000005, 234},
               {0xE0002004, 0xE0002004},
               {0xE0002110, 0xE0002110},
               {0xE0002201, 0xE0002201},
               {0, 0},
               {0xC0001234, ERROR_MR_MID_NOT_FOUND}};
  for (auto& c : cases) EXPECT_EQ(RtlNtStatusToDosError(LONG(c.status)), c.error) << std::hex << c.status;
}

}  // namespace

namespace {

TEST(Time, FileTimeAndCalendarConvertBothWays) {
  // File times count 100 ns units from 1 January 1601. In SYSTEMTIME the weekday (0 is Sunday)
  // stands between month and day. The rows cover the zero point, a leap day in 2000, and 1 March
  // 1900, which is day 109266 only if 1900 has no leap day.
  struct Case {
    SYSTEMTIME calendar;
    uint64_t fileTime;
  } cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
      {{2000, 2, 2, 29, 12, 30, 15, 250}, 125963010152500000ull},
      {{1900, 3, 4, 1, 0, 0, 0, 0}, 94405824000000000ull},
  };
  for (const auto& c : cases) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.calendar, &ft)) << c.calendar.wYear;
    EXPECT_EQ((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.fileTime) << c.calendar.wYear;
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    // SYSTEMTIME is eight 16-bit fields without padding, so the bytes can be compared. This
    // includes the weekday, so the table must hold the right one.
    EXPECT_EQ(std::memcmp(&back, &c.calendar, sizeof back), 0) << c.calendar.wYear;
  }
  SYSTEMTIME bad{2001, 2, 0, 29, 0, 0, 0, 0};  // not a leap year
  FILETIME ft{};
  EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
  GetSystemTimeAsFileTime(&ft);
  SYSTEMTIME now{};
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &now));
  EXPECT_GE(now.wYear, 2024);
}

TEST(Locks, CriticalSectionIsReentrantAndExcludesOthers) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EXPECT_TRUE(TryEnterCriticalSection(&section));  // the owner again
  // Ownership belongs to a thread, so only another thread can see the section as taken. It is
  // joined before the owner leaves.
  std::thread other([&] { EXPECT_FALSE(TryEnterCriticalSection(&section)); });
  other.join();
  // Two successful entries need two leaves; after one the section would still be held and the
  // threads below would block.
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  LONG guarded = 0, interlocked = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        EnterCriticalSection(&section);
        // A plain increment, protected by the section alone; a lost update would leave the total
        // below 4 * 1000.
        ++guarded;
        LeaveCriticalSection(&section);
        InterlockedIncrement(&interlocked);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(guarded, 4000);
  EXPECT_EQ(interlocked, 4000);
  DeleteCriticalSection(&section);
  LONG value = 5;
  // The compare, exchange and add calls return the old value, whether or not a swap took place;
  // the decrement returns the new one. The value goes 5, 9, 9, 3, 7, 6.
  EXPECT_EQ(InterlockedCompareExchange(&value, 9, 5), 5);
  EXPECT_EQ(value, 9);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 5), 9);
  EXPECT_EQ(InterlockedExchange(&value, 3), 9);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 4), 3);
  EXPECT_EQ(InterlockedDecrement(&value), 6);
}

}  // namespace
