// The status table and KLGetLastErrorA / KLGetLastErrorW.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "kldspdll/kldspdll.h"
#include "status_table.h"
#include "system_text.h"
#include "win32/winbase.h"

namespace {

// The exact totals make a change to the table show here: of 47 rows, 5 have no text and 2 have no
// name.
TEST(StatusTable, RowsNamesAndTexts) {
  const auto rows = kldsp::statusRows();
  EXPECT_EQ(rows.size(), 47u);
  std::set<uint32_t> numbers;
  size_t withText = 0;
  size_t withName = 0;
  for (const auto& row : rows) {
    // insert() reports false for a number already in the set, so a status listed twice fails with
    // its hex value.
    EXPECT_TRUE(numbers.insert(row.number).second) << std::hex << row.number;
    withText += row.text != nullptr;
    withName += row.name != nullptr;
  }
  EXPECT_EQ(withText, 42u);  // the 41 of the drivers and the library, and the refused voice file's
  EXPECT_EQ(withName, 45u);
  EXPECT_EQ(kldsp::statusName(KL_RET_CANNOT_CREATE_EVTQEVENT), nullptr);
  EXPECT_EQ(kldsp::statusName(KL_RET_WAIT_TIMEOUT), nullptr);
  EXPECT_EQ(kldsp::statusText(KL_RET_CMDBIT_IS_SET), nullptr);
}

struct TextCase {
  uint32_t lastError;
  // Size offered for the text, terminator included. A 0 would wrap in the test's length - 1 and
  // expect the full text.
  uint16_t length;
  const char* text;  // expected text; null: the system's text for lastError
};

class LastErrorText : public testing::TestWithParam<TextCase> {};

TEST_P(LastErrorText, CopiesTheTextOfTheLastError) {
  const TextCase& c = GetParam();
  std::string expected = c.text ? c.text : kldsp::systemMessageText(c.lastError, 256);
  // Checked before the cut below, because a length of 1 rightly leaves an empty text.
  ASSERT_FALSE(expected.empty());
  // One byte goes to the terminator: a length of 8 leaves 7 characters, "Channel".
  expected = expected.substr(0, c.length - 1u);
  SetLastError(c.lastError);
  char buffer[300];
  // The fill makes a missing terminator visible as x characters after the text.
  std::memset(buffer, 'x', sizeof buffer);
  uint16_t length = c.length;
  uint32_t code = 0;
  EXPECT_EQ(KLGetLastErrorA(&code, &length, buffer), 0u);
  EXPECT_EQ(code, c.lastError);
  // The length comes back as the characters copied without the terminator, so 8 goes in and 7
  // comes out.
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(std::string(buffer), expected);
  EXPECT_EQ(GetLastError(), c.lastError) << "the last error is not changed";
}

// 0xE0002214 and 0xE00021FF share the text for undescribed driver errors, while 2 and 5 take the
// system's text.
INSTANTIATE_TEST_SUITE_P(
    Statuses, LastErrorText,
    testing::Values(TextCase{0xE0002009, 100, "Channel number is out of range"}, TextCase{0xE0002009, 8, "Channel"},
                    TextCase{0xE0002009, 1, "Channel number is out of range"},  // only the terminator fits
                    TextCase{0xE0002004, 100, "Voice system not started"},
                    TextCase{0xE0002119, 100, "Event queue is empty"},
                    TextCase{0xE000220D, 200,
                             "The handle in the IO_TRANS structure was not obtained through the Kalorin API file "
                             "open functions"},
                    TextCase{0xE0002214, 100, "Undescribed driver error"},
                    TextCase{0xE00021FF, 100, "Undescribed driver error"}, TextCase{2, 100, nullptr},
                    TextCase{5, 100, nullptr}));

// A null code pointer is accepted, and a code the system cannot describe still succeeds, with a
// fixed text.
TEST(LastErrorText, UnknownSystemCode) {
  SetLastError(0x0ABCDEF1);
  char buffer[100];
  uint16_t length = sizeof buffer;
  EXPECT_EQ(KLGetLastErrorA(nullptr, &length, buffer), 0u);
  EXPECT_STREQ(buffer, "Unknown system error");
}

TEST(LastErrorText, RefusedArguments) {
  char buffer[10];
  uint16_t zero = 0;
  uint16_t ten = 10;
  struct Case {
    uint16_t* length;
    char* buffer;
  };
  for (const Case& c : {Case{nullptr, buffer}, Case{&zero, buffer}, Case{&ten, nullptr}}) {
    // Set again for each case, since a refusal replaces the last error with KL_RET_INVALID_PARAM.
    SetLastError(0xE0002009);
    uint32_t code = 0;
    EXPECT_EQ(KLGetLastErrorA(&code, c.length, c.buffer), KL_RET_INVALID_PARAM);
    EXPECT_EQ(code, 0xE0002009u) << "the code out receives the last error before any check";
    EXPECT_EQ(GetLastError(), KL_RET_INVALID_PARAM);
  }
}

TEST(LastErrorTextWide, LengthsInBytes) {
  SetLastError(0xE0002009);
  char16_t buffer[100];
  uint16_t length = 100;
  uint32_t code = 0;
  EXPECT_EQ(KLGetLastErrorW(&code, &length, buffer), 0u);
  EXPECT_EQ(code, 0xE0002009u);
  // Unlike the narrow form this counts the terminator: 30 characters and a null, two bytes each,
  // make 62.
  EXPECT_EQ(length, 62);
  EXPECT_EQ(std::u16string(buffer), u"Channel number is out of range");

  SetLastError(0xE0002009);
  // Too short for the text's 31 units, and refused where the narrow form would cut the text.
  length = 10;
  EXPECT_EQ(KLGetLastErrorW(&code, &length, buffer), KL_RET_INVALID_PARAM);
  EXPECT_EQ(GetLastError(), KL_RET_INVALID_PARAM);

  length = 0;
  EXPECT_EQ(KLGetLastErrorW(&code, &length, buffer), KL_RET_INVALID_PARAM);
  length = 10;
  EXPECT_EQ(KLGetLastErrorW(&code, &length, nullptr), KL_RET_INVALID_PARAM);
  EXPECT_EQ(KLGetLastErrorW(&code, nullptr, buffer), KL_RET_INVALID_PARAM);
}

}  // namespace
