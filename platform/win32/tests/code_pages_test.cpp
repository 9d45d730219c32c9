/*
 * Checks conversion between narrow strings and UTF-16, and two of the lstr helpers. Two
 * parameterized suites run a table of cases each: a case gives the input, count and buffer size,
 * and the expected count with either the output or the last error. Cases with a buffer size of 0
 * pass a null buffer and so ask for the size. Separate tests cover default characters, code page
 * choice and string truncation.
 */
#include <gtest/gtest.h>

#include <string>

#include "win32/windows.h"

namespace {

// One row of the narrow-to-wide table; expected counts UTF-16 units, so a character outside the
// basic plane counts as 2.
struct ToWideCase {
  const char* name;
  std::string input;
  int inputCount;  // -1: with the terminator
  DWORD flags;
  int bufferSize;
  int expected;  // characters, or 0 for a failure
  DWORD error;   // last error when failing
  std::u16string output;
};

class ToWide : public testing::TestWithParam<ToWideCase> {};

TEST_P(ToWide, Converts) {
  const auto& c = GetParam();
  WCHAR buffer[64];
  // The filler makes units that the call failed to write differ from the expected output.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  SetLastError(0);
  int n = MultiByteToWideChar(CP_ACP, c.flags, c.input.c_str(), c.inputCount, c.bufferSize ? buffer : nullptr,
                              c.bufferSize);
  EXPECT_EQ(n, c.expected);
  if (n == 0) {
    EXPECT_EQ(GetLastError(), c.error);
  } else if (c.bufferSize) {
    // Built from the returned count, so a converted terminator takes part in the comparison.
    EXPECT_EQ(std::u16string(buffer, size_t(n)), c.output);
  }
}

// With count -1 "abc" gives 4 units, with count 3 it gives 3. The bytes ED A0 80 would decode to
// the surrogate D800, which is ill-formed UTF-8. The literals around \xFF are split because the
// hex escape would otherwise swallow the following b.
INSTANTIATE_TEST_SUITE_P(
    CodePages, ToWide,
    testing::Values(ToWideCase{"TerminatorCounted", "abc", -1, 0, 64, 4, 0, std::u16string(u"abc\0", 4)},
                    ToWideCase{"ExplicitLengthNoTerminator", "abc", 3, 0, 64, 3, 0, u"abc"},
                    ToWideCase{"SizeQuery", "abc", -1, 0, 0, 4, 0, u""},
                    ToWideCase{"ShortBufferFails", "abcd", -1, 0, 3, 0, ERROR_INSUFFICIENT_BUFFER, u""},
                    ToWideCase{"ExactFit", "abcd", 4, 0, 4, 4, 0, u"abcd"},
                    ToWideCase{"ZeroLengthInvalid", "abc", 0, 0, 64, 0, ERROR_INVALID_PARAMETER, u""},
                    ToWideCase{"TwoByteSequence", "\xC3\xA9", 2, 0, 64, 1, 0, u"\u00E9"},
                    ToWideCase{"Supplementary", "\xF0\x9F\x98\x80", 4, 0, 64, 2, 0, u"\U0001F600"},
                    ToWideCase{"IllFormedReplaced",
                               "a\xFF"
                               "b",
                               3, 0, 64, 3, 0, u"a\uFFFDb"},
                    ToWideCase{"IllFormedRefused",
                               "a\xFF"
                               "b",
                               3, MB_ERR_INVALID_CHARS, 64, 0, ERROR_NO_UNICODE_TRANSLATION, u""},
                    ToWideCase{"EncodedSurrogateRefused", "\xED\xA0\x80", 3, MB_ERR_INVALID_CHARS, 64, 0,
                               ERROR_NO_UNICODE_TRANSLATION, u""},
                    ToWideCase{"BadFlags", "a", 1, 0x1000, 64, 0, ERROR_INVALID_FLAGS, u""}),
    [](const auto& test) { return std::string(test.param.name); });

// One row of the wide-to-narrow table; here inputCount is in UTF-16 units, while bufferSize and
// expected are in bytes.
struct ToNarrowCase {
  const char* name;
  std::u16string input;
  int inputCount;
  int bufferSize;
  int expected;
  DWORD error;
  std::string output;
};

class ToNarrow : public testing::TestWithParam<ToNarrowCase> {};

TEST_P(ToNarrow, Converts) {
  const auto& c = GetParam();
  char buffer[64];
  SetLastError(0);
  int n = WideCharToMultiByte(CP_UTF8, 0, c.input.c_str(), c.inputCount, c.bufferSize ? buffer : nullptr, c.bufferSize,
                              nullptr, nullptr);
  EXPECT_EQ(n, c.expected);
  if (n == 0) {
    EXPECT_EQ(GetLastError(), c.error);
  } else if (c.bufferSize) {
    EXPECT_EQ(std::string(buffer, size_t(n)), c.output);
  }
}

// The size query expects 5: two bytes for U+00E9 and three for U+20AC. The same three bytes are
// why a buffer of 2 is too short. A lone surrogate becomes U+FFFD, the bytes EF BF BD.
INSTANTIATE_TEST_SUITE_P(CodePages, ToNarrow,
                         testing::Values(ToNarrowCase{"TerminatorCounted", u"ab", -1, 64, 3, 0, std::string("ab\0", 3)},
                                         ToNarrowCase{"SizeQueryCountsBytes", u"\u00E9\u20AC", 2, 0, 5, 0, ""},
                                         ToNarrowCase{"ShortBufferFails", u"\u20AC", 1, 2, 0, ERROR_INSUFFICIENT_BUFFER,
                                                      ""},
                                         ToNarrowCase{"SurrogatePair", u"\U0001F600", 2, 64, 4, 0, "\xF0\x9F\x98\x80"},
                                         ToNarrowCase{"LoneSurrogateReplaced", std::u16string(1, char16_t(0xD800)), 1,
                                                      64, 3, 0, "\xEF\xBF\xBD"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(CodePages, DefaultCharacterRules) {
  // DC00 is a low surrogate with no high one before it, so it has no valid conversion and forces
  // the default-character rules into play.
  const WCHAR lone[] = {u'a', 0xDC00, 0};
  char buffer[16];
  BOOL used = FALSE;
  // UTF-8 takes no default character.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, buffer, 16, "?", nullptr), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // The ANSI page uses it and says so.
  int n = WideCharToMultiByte(CP_ACP, 0, lone, -1, buffer, 16, "?", &used);
  // Counts a, the question mark and the terminator.
  EXPECT_EQ(n, 3);
  EXPECT_STREQ(buffer, "a?");
  EXPECT_TRUE(used);
  // With this flag the lone surrogate is an error instead of being replaced.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, lone, -1, buffer, 16, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
  // Code page 1252 is refused as a parameter, even for plain ASCII input.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "a", 1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // The OEM page reads the two bytes as one UTF-8 character.
  EXPECT_EQ(MultiByteToWideChar(CP_OEMCP, 0, "\xC3\xA9", 2, nullptr, 0), 1);
}

TEST(Strings, CopyTruncatesAndTerminates) {
  char buffer[4];
  // The count includes the terminator, so 4 leaves room for three characters. The return value is
  // the destination itself.
  EXPECT_EQ(lstrcpynA(buffer, "abcdef", 4), buffer);
  EXPECT_STREQ(buffer, "abc");
  // A null string has length 0 instead of faulting.
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrlenA("abc"), 3);
}

}  // namespace
