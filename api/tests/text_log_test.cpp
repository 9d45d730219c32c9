// The text log: line format, level filter, driver-result lines, rotation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "kldspdll/klstatus.h"
#include "log_fixture.h"
#include "text_log.h"
#include "win32/winbase.h"

namespace {

using namespace kldsp;

// The level is padded to 7 columns before the dash and the title to 15 after it. "startService()"
// has 14 characters and gets one space; the second title is longer than 15, so it is kept whole
// and the message follows without a gap.
TEST_F(LogFileTest, LineFormat) {
  logMessage(kLogFatal, "startService()", "Only %d sevice", 1);
  logMessage(kLogFatal, "a title longer than fifteen", "whole");
  const std::string text = readLog();
  // Each line starts a new line of the file; the file ends without a break.
  const std::regex line(
      "\n[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{1,3} FATAL  -startService\\(\\) Only 1 sevice"
      "\n[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{1,3} FATAL  -a title longer than fifteenwhole");
  // regex_match has to cover the entire text, so an extra line or a trailing line break fails the
  // test as well as a wrong column.
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(LogFileTest, LevelFilter) {
  struct Case {
    LogSwitches switches;
    int highestWritten;
  };
  // The switches are listed as error, fatalError, information. The information switch alone is
  // enough to let kLogInfo through, and with no switch set fatal lines still pass.
  const Case cases[] = {
      // The first two differ only in the fatal switch, which does not change the filter.
      {{false, false, false}, kLogFatal}, {{false, true, false}, kLogFatal}, {{true, false, false}, kLogWarning},
      {{false, false, true}, kLogInfo},   {{true, true, true}, kLogInfo},
  };
  for (const Case& c : cases) {
    setLogSwitches(c.switches);
    // Level numbers grow as severity falls, so one highest number describes a whole filter
    // setting. kLogDebug stays filtered in all the rows.
    for (int level = kLogFatal; level <= kLogDebug; ++level) {
      EXPECT_EQ(logLevelPasses(level), level <= c.highestWritten)
          << "level " << level << " with switches " << c.switches.error << c.switches.fatalError
          << c.switches.information;
    }
  }
  // Nothing has written to the log so far, because logLevelPasses just answers a question. That is
  // why the file's absence can prove the filtered line never opened it.
  setLogSwitches({true, false, false});
  logMessage(kLogInfo, "t", "not written");
  EXPECT_FALSE(std::filesystem::exists(logPath_)) << "a filtered line costs no file access";
  logMessage(kLogWarning, "t", "written");
  EXPECT_NE(readLog().find("WARNING-t              written"), std::string::npos);
}

TEST_F(LogFileTest, DriverResultLines) {
  setLogSwitches({true, false, false});
  struct Case {
    uint32_t lastError;
    bool written;
  };
  // The first four rows are failed calls whose last error is still not worth a line, such as a
  // pending request or an empty queue.
  const Case cases[] = {
      {ERROR_IO_PENDING, false},      {ERROR_FILE_NOT_FOUND, false}, {KL_XRET_QEMPTY, false}, {0, false},
      {KL_RET_INVALID_CHANNEL, true},
  };
  for (const Case& c : cases) {
    // Start without a file, so its existence afterwards speaks for this row alone.
    std::filesystem::remove(logPath_);
    // logDriverResult is handed no status and takes it from the thread's last error, so the value
    // has to be set just before the call.
    SetLastError(c.lastError);
    logDriverResult(false, 0x8057209C);
    EXPECT_EQ(std::filesystem::exists(logPath_), c.written) << c.lastError;
  }
  // This reads the file left by the final row, so the row that writes a line has to stay last in
  // the table.
  EXPECT_NE(readLog().find("ERROR  -Ioctl Code :IOCTL_KLDSP_L_WINK  Reason :KL_RET_INVALID_CHANNEL"), std::string::npos)
      << readLog();
  std::filesystem::remove(logPath_);
  // A successful call writes nothing, although the last row set an error that would be logged for
  // a failed one.
  logDriverResult(true, 0x8057209C);
  EXPECT_FALSE(std::filesystem::exists(logPath_));
}

TEST(LogNames, ControlCodesAndStatuses) {
  // Names are compared with their exact spacing: this text ends in a space and the two below do
  // not.
  EXPECT_EQ(ioctlNameText(0x80572080), "Ioctl Code :IOCTL_KLDSP_L_VERSION ");
  EXPECT_EQ(ioctlNameText(0x805723A0), "Ioctl Code :IOCTL_KLDSP_L_CHECK");
  EXPECT_EQ(ioctlNameText(0x805724E4), "Ioctl Code :IOCTL_KLDSP_L_WRITE_STREAM_BUF");
  // Codes right beside named ones, such as 0x805724E8 after 0x805724E4, give an empty text just
  // like the unrelated 0x12345678.
  for (uint32_t unnamed : {0x805723F8u, 0x805724E8u, 0x805724ECu, 0x805724F0u, 0x805724F4u, 0x12345678u}) {
    EXPECT_EQ(ioctlNameText(unnamed), "") << std::hex << unnamed;
  }
  EXPECT_EQ(statusNameText(0), "NO_ERROR");
  EXPECT_EQ(statusNameText(997), "NO_ERROR");
  EXPECT_EQ(statusNameText(0x3FFFFFFF), "NO_ERROR");
  EXPECT_EQ(statusNameText(KL_XRET_QEMPTY), "Reason :KL_XRET_QEMPTY");
  EXPECT_EQ(statusNameText(KL_RET_NO_MEM), "Reason :KL_RET_NO_MEM");
  // Statuses without a log name fall back to the system's text.
  const std::string unnamed = statusNameText(KL_RET_CANNOT_CREATE_EVTQEVENT);
  // The system's wording differs between platforms, so the test checks just the leading space and
  // the length limit of 49 characters.
  EXPECT_EQ(unnamed.substr(0, 1), " ");
  EXPECT_LE(unnamed.size(), 49u);
}

// The extension is looked for in the last path component alone, so the dot in "app.v2" is left in
// place. Of several dots the last one counts, and a name that starts with its only dot has no
// extension to replace, so ".bak" is added.
TEST(LogRotation, BackupName) {
  struct Case {
    const char* log;
    const char* backup;
  };
  const Case cases[] = {
      {"ZRDLL.log", "ZRDLL.bak"},
      {"ZRDLL", "ZRDLL.bak"},
      {"/var/app.v2/ZRDLL.log", "/var/app.v2/ZRDLL.bak"},
      {"/var/app.v2/ZRDLL", "/var/app.v2/ZRDLL.bak"},
      {"logs/api.2026.log", "logs/api.2026.bak"},
      {"/tmp/.log", "/tmp/.log.bak"},
  };
  for (const Case& c : cases) EXPECT_EQ(rotatedLogName(c.log), c.backup) << c.log;
}

TEST_F(LogFileTest, RotatesAtTheSizeLimit) {
  // The old backup is 17 bytes long, and that size is used below to tell whether it has been
  // replaced.
  const std::string backup = (dir_ / "ZRDLL.bak").string();
  {
    std::ofstream old(backup);
    old << "an earlier backup";
  }
  logMessage(kLogFatal, "t", "first");
  // Just below the limit nothing moves.
  std::filesystem::resize_file(logPath_, kLogSizeLimit - 1);
  // The size is checked before a line is written. At one byte below the limit this line still goes
  // into the current file and carries it past the limit, while the backup keeps its 17 bytes.
  logMessage(kLogFatal, "t", "second");
  EXPECT_GE(std::filesystem::file_size(logPath_), kLogSizeLimit);
  EXPECT_EQ(std::filesystem::file_size(backup), 17u);

  // Now the file is over the limit, so it takes the old backup's place and "third" opens a new
  // log.
  logMessage(kLogFatal, "t", "third");
  EXPECT_GE(std::filesystem::file_size(backup), kLogSizeLimit);
  const std::string fresh = readLog();
  EXPECT_EQ(fresh.find("second"), std::string::npos);
  EXPECT_NE(fresh.find("third"), std::string::npos);
  EXPECT_EQ(fresh.front(), '\n');
}

// Threads that log across the limit rotate once and lose no line.
TEST_F(LogFileTest, ConcurrentLinesRotateOnce) {
  logMessage(kLogFatal, "t", "seed");
  // At exactly the limit the next line has to rotate, so all the threads start out competing for
  // that one rotation.
  std::filesystem::resize_file(logPath_, kLogSizeLimit);
  constexpr int kThreads = 8;
  constexpr int kLines = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // The thread number is captured by value, because the loop changes its variable while
      // earlier threads are still running.
      for (int i = 0; i < kLines; ++i) logMessage(kLogFatal, "thread", "%d-%d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string backup = (dir_ / "ZRDLL.bak").string();
  // The exact size shows that no line was added after the limit was reached. A second rotation
  // would have put a much smaller file here.
  EXPECT_EQ(std::filesystem::file_size(backup), kLogSizeLimit);
  const std::string fresh = readLog();
  int lines = 0;
  // A line break precedes each line, so counting breaks counts lines: 8 threads times 40 lines is
  // 320. The seed line left with the backup.
  for (char ch : fresh) lines += ch == '\n';
  EXPECT_EQ(lines, kThreads * kLines);
}

// A long name is used whole, never cut to another file's name.
TEST_F(LogFileTest, LongNamesAreNotCut) {
  // Two directories of 120 characters push the path beyond 255, while each name stays within the
  // usual limit for a single component.
  const std::filesystem::path deep = dir_ / std::string(120, 'a') / std::string(120, 'b');
  std::filesystem::create_directories(deep);
  const std::string name = (deep / "ZRDLL.log").string();
  ASSERT_GT(name.size(), 255u);
  setLogFileName(name);
  EXPECT_EQ(logFileName(), name);
  logMessage(kLogFatal, "t", "long");
  EXPECT_NE(readFile(name).find("long"), std::string::npos);
}

// The log does not create missing directories, so the open fails and the line is given up without
// disturbing the caller.
TEST_F(LogFileTest, UnwritableLogDropsTheLine) {
  setLogFileName((dir_ / "missing" / "ZRDLL.log").string());
  logMessage(kLogFatal, "t", "dropped");  // no crash, no file
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
  setLogFileName("");  // an empty name keeps the current one
  EXPECT_EQ(logFileName(), (dir_ / "missing" / "ZRDLL.log").string());
}

}  // namespace
