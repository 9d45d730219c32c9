// A private log file in a temporary directory for one test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "text_log.h"

// Points the library's log settings at a file in a directory named from the process id and the
// running test, so parallel runs don't mix. A test turns on the switches it needs, provokes output
// and reads it through readLog; TearDown resets the switches before the directory goes.
class LogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kldsplog." + std::to_string(::getpid()) + "." +
                                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    logPath_ = (dir_ / "ZRDLL.log").string();
    kldsp::setLogFileName(logPath_);
    kldsp::setLogSwitches({});
  }
  void TearDown() override {
    kldsp::setLogSwitches({});
    std::filesystem::remove_all(dir_);
  }

  std::string readLog() const { return readFile(logPath_); }
  static std::string readFile(const std::string& path) {
    // A file that was not written reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
  std::string logPath_;
};
