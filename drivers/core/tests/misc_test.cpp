/*
 * Exercises the driver's small helpers for strings, files and threads against the test kernel. The
 * file tests prepare files with standard streams, open them by UTF-16 name through the driver's
 * calls and check contents, status codes and handles. The thread test shares a Counter between the
 * test and a driver thread, which runs from creation through wake-ups to the close; the Counter
 * must outlive that thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>

#include "board_fixture.h"
#include "klcore/kl_misc.h"

namespace {

// Widens each byte to one 16-bit unit, which is correct for ASCII paths only.
std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string TempPath(const char* name) {
  const char* root = std::getenv("KL_ROOT");
  return std::string(root ? root : "/tmp") + "/" + name;
}

TEST(Strings, CompareLengthAndSearch) {
  EXPECT_EQ(cstrcmp("RIFF", "RIFX"), -1);
  EXPECT_EQ(cstrcmp("RIFX", "RIFF"), 1);
  EXPECT_EQ(cstrcmp("RIFF", "RIFF"), 0);
  EXPECT_EQ(cstrcmp("RIF", "RIFF"), -1);  // the terminating 0 is compared too
  EXPECT_EQ(cstrcmp("RIFF", "RIF"), 1);
  EXPECT_EQ(cstrcmp("\x80", "A"), -1);  // signed bytes
  EXPECT_EQ(cstrlen(""), 0);
  EXPECT_EQ(cstrlen("WAVE"), 4);
  EXPECT_EQ(wstrlen(u"dial"), 4);
  const char dial[] = "0123456789ABCD*#PTW,&MLIX";
  // 'W' stands at index 18, so a count of 18 ends the search just before it.
  EXPECT_EQ(cstrnchr(dial, 'W', 25), dial + 18);
  EXPECT_EQ(cstrnchr(dial, 'W', 18), nullptr);
  EXPECT_EQ(cstrnchr(dial, 'Z', 25), nullptr);
}

TEST(KernelFiles, OpenModes) {
  const std::string path = TempPath("core_misc_record.raw");
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << "0123456789";
  }
  const std::u16string name = Utf16(path);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  HANDLE h = KlOpenFile((PCWSTR)name.c_str(), KL_FILE_WRITE, &status);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(status, STATUS_SUCCESS);
  IO_STATUS_BLOCK iosb = {};
  char data[] = "ab";
  LARGE_INTEGER at;
  at.QuadPart = 0;
  ASSERT_EQ(ZwWriteFile(h, NULL, NULL, NULL, &iosb, data, 2, &at, NULL), STATUS_SUCCESS);
  KlCloseFile(h);
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "ab23456789");  // opened without truncation

  const std::u16string missing = Utf16(TempPath("core_misc_missing.raw"));
  // Preset to success so that the expected error can only come from the call.
  status = STATUS_SUCCESS;
  EXPECT_EQ(KlOpenFile((PCWSTR)missing.c_str(), KL_FILE_READ, &status), nullptr);
  EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(KlOpenFile((PCWSTR)missing.c_str(), KL_FILE_READ, NULL), nullptr);

  // Write mode creates the file.
  HANDLE created = KlOpenFile((PCWSTR)missing.c_str(), KL_FILE_WRITE, &status);
  EXPECT_NE(created, nullptr);
  KlCloseFile(created);
  KlCloseFile(NULL);  // ignored
}

TEST(KernelFiles, ChannelFileClosedOnce) {
  const std::string path = TempPath("core_misc_play.raw");
  std::ofstream(path) << "x";
  const std::u16string name = Utf16(path);
  KL_CHANNEL_RECORD rec = {};
  NTSTATUS status;
  rec.fileHandle = KlOpenFile((PCWSTR)name.c_str(), KL_FILE_READ, &status);
  ASSERT_NE(rec.fileHandle, nullptr);
  // Kept aside because closing clears the record's field; the ZwClose below then proves that the
  // handle itself was closed.
  HANDLE h = rec.fileHandle;
  KlCloseChannelFile(&rec);
  EXPECT_EQ(rec.fileHandle, nullptr);
  KlCloseChannelFile(&rec);  // a second stop finds nothing to close
  EXPECT_EQ(ZwClose(h), STATUS_INVALID_HANDLE);
}

// The thread must stay the first member: KlCreateThread is given only its address, and the
// routines cast their context back to a Counter.
struct Counter {
  KL_THREAD thread;
  std::atomic<int> woken{0};
  std::atomic<bool> ended{false};
};

VOID CountingRoutine(PVOID context) {
  auto* c = reinterpret_cast<Counter*>(context);
  while (!KlThreadTerminating(&c->thread)) {
    KeWaitForSingleObject(&c->thread.semaphore, Executive, KernelMode, FALSE, NULL);
    // The wait has no timeout, so a close has to wake the thread as well. This second check keeps
    // that wake-up out of the count.
    if (KlThreadTerminating(&c->thread)) break;
    ++c->woken;
  }
  c->ended = true;
}

VOID EndsAtOnce(PVOID context) { reinterpret_cast<Counter*>(context)->ended = true; }

TEST(DriverThreads, WakeAndClose) {
  TestBoard board;
  Counter c{};
  ASSERT_EQ(KlCreateThread(board.get(), &c.thread, CountingRoutine), STATUS_SUCCESS);
  EXPECT_TRUE(KlThreadCreated(&c.thread));
  EXPECT_EQ(c.thread.ctx, board.get());
  for (int i = 0; i < 5; ++i) KlWakeupThread(&c.thread);
  KlCloseThread(&c.thread);
  // Holds only if the close waits until the routine has finished.
  EXPECT_TRUE(c.ended);
  EXPECT_FALSE(KlThreadCreated(&c.thread));
  // Not exactly 5: the close may arrive before all wake-ups are worked off, and the routine then
  // leaves without counting the rest.
  EXPECT_LE(c.woken.load(), 5);

  Counter early{};
  ASSERT_EQ(KlCreateThread(board.get(), &early.thread, EndsAtOnce), STATUS_SUCCESS);
  while (!early.ended) KeStallExecutionProcessor(100);
  KlCloseThread(&early.thread);  // already ended: returns at once
  EXPECT_FALSE(KlThreadCreated(&early.thread));
}

}  // namespace
