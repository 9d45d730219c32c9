// Where a play finds its file and where a record puts it: the current
// directory, the "KLVOX" directory, absolute names, and paths too long for
// the request's name field.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kldspdll/klstatus.h"
#include "media_paths.h"
#include "win32/winbase.h"

namespace {

namespace fs = std::filesystem;
using kldsp::MediaPathUse;

// One row of the table. Resolve makes `files` under the root, sets or leaves out "KLVOX", resolves
// `name` and compares the result with `expected`. The last character of a `files` entry picks what
// is made: "cwd/sub/" a directory, "cwd/pipe|" a named pipe called "pipe", anything else a small
// regular file.
struct PathCase {
  const char* what;
  MediaPathUse use;
  std::string name;                // "@" stands for the test's root directory
  const char* voice;               // the "KLVOX" value ("@" the root), null when unset
  std::vector<std::string> files;  // made under the root before resolving
  const char* expected;            // under the root; null when it must not resolve
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PathCase; a failure then shows the row's text instead of the raw bytes of the struct.
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.what; }

// The current directory and the environment belong to the whole process, so cases cannot share a
// process in parallel. The process id in the root's name keeps separate test processes apart.
class MediaPaths : public testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    root_ = fs::temp_directory_path() / ("klmedia_paths." + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "cwd");
    fs::create_directories(root_ / "voice");
    fs::current_path(root_ / "cwd");
    unsetenv("KLVOX");
  }
  void TearDown() override {
    unsetenv("KLVOX");
    // Leave the root before deleting it: a process standing in a removed directory would make
    // current_path() throw in the next SetUp.
    fs::current_path(previous_);
    fs::remove_all(root_);
  }
  std::string rooted(const std::string& text) const {
    std::string out = text;
    for (size_t at = out.find('@'); at != std::string::npos; at = out.find('@', at)) out.replace(at, 1, root_.string());
    return out;
  }
  fs::path previous_;
  fs::path root_;
};

// 254 characters: short enough for a single file name on common file systems, so the play case can
// really create it, yet over 255 once the root and "/cwd/" stand before it.
const std::string kLongName = std::string(250, 'n') + ".vox";
// The voice directory named the long way round: over 255 characters.
const std::string kLongVoice = [] {
  std::string path = "@/voice";
  for (int i = 0; i < 30; ++i) path += "/../voice";
  return path;
}();

// Must stay below the two strings above: initialization runs in order within a file, and the rows
// copy kLongName and keep a pointer into kLongVoice.
const PathCase kCases[] = {
    {"a play found in the current directory",
     MediaPathUse::kRead,
     "hello.vox",
     "@/voice",
     {"cwd/hello.vox", "voice/hello.vox"},
     "cwd/hello.vox"},
    {"a play absent here is taken from KLVOX, without its slash",
     MediaPathUse::kRead,
     "hello.vox",
     "@/voice",
     {"voice/hello.vox"},
     "voice/hello.vox"},
    {"KLVOX with its slash", MediaPathUse::kRead, "hello.vox", "@/voice/", {"voice/hello.vox"}, "voice/hello.vox"},
    {"a relative KLVOX gives a full path",
     MediaPathUse::kRead,
     "hello.vox",
     "../voice",
     {"voice/hello.vox"},
     "voice/hello.vox"},
    {"a play found nowhere", MediaPathUse::kRead, "hello.vox", "@/voice", {}, nullptr},
    {"a play absent here without KLVOX", MediaPathUse::kRead, "hello.vox", nullptr, {"voice/hello.vox"}, nullptr},
    {"a directory is no file to play", MediaPathUse::kRead, "sub", nullptr, {"cwd/sub/"}, nullptr},
    {"a pipe is not opened (its open would wait for a writer)",
     MediaPathUse::kRead,
     "pipe",
     nullptr,
     {"cwd/pipe|"},
     nullptr},
    {"a record goes into KLVOX even with the name here",
     MediaPathUse::kWrite,
     "x.vox",
     "@/voice",
     {"cwd/x.vox"},
     "voice/x.vox"},
    {"an absolute record name is used as it is", MediaPathUse::kWrite, "@/cwd/x.vox", "@/voice", {}, "cwd/x.vox"},
    {"a record without KLVOX goes to the full path", MediaPathUse::kWrite, "../cwd/./x.vox", nullptr, {}, "cwd/x.vox"},
    {"a record into a relative KLVOX", MediaPathUse::kWrite, "x.vox", "../voice", {}, "voice/x.vox"},
    {"a KLVOX too long for a path puts no record elsewhere",
     MediaPathUse::kWrite,
     "x.vox",
     kLongVoice.c_str(),
     {},
     nullptr},
    {"a resolved record path over 255 characters is refused, not cut",
     MediaPathUse::kWrite,
     kLongName,
     nullptr,
     {},
     nullptr},
    {"a resolved play path over 255 characters is refused, not cut",
     MediaPathUse::kRead,
     kLongName,
     nullptr,
     {"cwd/" + kLongName},
     nullptr},
};

TEST_P(MediaPaths, Resolve) {
  const PathCase& c = GetParam();
  for (const std::string& file : c.files) {
    const fs::path path = root_ / file;
    if (file.back() == '/') {
      fs::create_directories(path);
    } else if (file.back() == '|') {
      ASSERT_EQ(mkfifo((root_ / file.substr(0, file.size() - 1)).c_str(), 0600), 0);
    } else {
      // The temporary stream closes at the end of the statement, so the file is complete before
      // the name is resolved.
      std::ofstream(path) << "audio";
    }
  }
  if (c.voice) setenv("KLVOX", rooted(c.voice).c_str(), 1);
  // A marker value set after the file setup, whose own calls therefore cannot disturb it; it is
  // checked for accepted and refused names alike.
  SetLastError(0x0BADC0DE);
  std::u16string resolved;
  const uint32_t status = kldsp::resolveMediaPath(rooted(c.name), c.use, &resolved);
  EXPECT_EQ(GetLastError(), 0x0BADC0DEu) << "resolution leaves the last error alone";
  if (!c.expected) {
    EXPECT_EQ(status, KL_RET_INVALID_FILENAME);
    return;
  }
  ASSERT_EQ(status, 0u);
  const std::string expected = (root_ / c.expected).string();
  // Widening char by char is right only while the root's path is plain ASCII.
  EXPECT_EQ(resolved, std::u16string(expected.begin(), expected.end()));
}

// Cases are named by position because the `what` texts hold spaces and punctuation that test names
// may not; inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, MediaPaths, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PathCase>& test) { return std::to_string(test.index); });

TEST(MediaNames, LengthsAndConversions) {
  char16_t field[KLDSP_FILENAME_CHARS];
  const std::string long256(256, 'a');
  // Cleared first so that the code read below can only come from this call. Unlike
  // resolveMediaPath, a refusal here does set the last error.
  SetLastError(0);
  EXPECT_EQ(kldsp::resolveMediaName(long256.c_str(), MediaPathUse::kWrite, field), KL_RET_INVALID_PARAM);
  EXPECT_EQ(GetLastError(), KL_RET_INVALID_PARAM);
  const std::u16string wide256(256, u'a');
  EXPECT_EQ(kldsp::resolveMediaName(wide256.c_str(), MediaPathUse::kWrite, field), KL_RET_INVALID_PARAM);
  // The cast picks the char overload; a bare nullptr would fit the char16_t one equally well.
  EXPECT_EQ(kldsp::resolveMediaName(static_cast<const char*>(nullptr), MediaPathUse::kRead, field),
            KL_RET_INVALID_PARAM);
  // 0xD800 is a high surrogate and needs a low one (0xDC00 to 0xDFFF) after it; "b" is none, so
  // the name is not valid UTF-16.
  const char16_t unpaired[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(kldsp::resolveMediaName(unpaired, MediaPathUse::kWrite, field), KL_RET_INVALID_PARAM);

  // A UTF-16 name beyond Latin goes through the ANSI code page and back.
  const std::u16string name = u"/tmp/\u0433\u043e\u043b\u043e\u0441.vox";
  // A write needs no existing file, and an absolute name does not depend on "KLVOX", so only the
  // conversion is tested.
  ASSERT_EQ(kldsp::resolveMediaName(name.c_str(), MediaPathUse::kWrite, field), 0u);
  EXPECT_EQ(std::u16string(field), name);
}

}  // namespace
