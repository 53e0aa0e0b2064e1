/*
 * Checks how KLParseKeyValueLine splits a text into keys and values and matches them against a key
 * table. Without a handler, a matched value is converted by its entry's type and written into the
 * record at the entry's offset. With one, the handler gets the id, type and text instead, and the
 * record pointer is passed through to it. The tests share one table and begin with a fresh record,
 * so a field that was not written still shows its default.
 */
#include "runtime/klkeyword.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/klstring.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::IsOk;

struct Settings {
  // -1 rather than 0, because a malformed number stores 0 and must differ from an untouched field.
  int16_t retries = -1;
  int32_t delay = -1;
  KLStr255 user = {};
  KLStr255 phone = {};
  KLStr255 script = {};
};

constexpr uint16_t Off(size_t offset) { return static_cast<uint16_t>(offset); }

// The fourth column caps the length of a stored text; the fifth is the id a handler receives, and
// an entry with id 0, like PHONE, is not reported.
const SettingsKeyTable kTable[] = {
    {"RETRIES", kKLKeyShort, Off(offsetof(Settings, retries)), 0, 1},
    {"RETRYDELAY", kKLKeyLong, Off(offsetof(Settings, delay)), 0, 2},
    {"USERID", kKLKeyText, Off(offsetof(Settings, user)), 8, 1171},
    {"PHONE", kKLKeyText, Off(offsetof(Settings, phone)), 255, 0},
    {"SCRIPT", kKLKeyText, Off(offsetof(Settings, script)), 5, 3},
    {"SKIPPED", -1, 0, 0, 4},
    {"", 0, 0, 0, 0},
};

std::string P(const unsigned char* s) { return KLPStrToString(s); }

TEST(KeywordTest, StoresValuesByType) {
  Settings s;
  EXPECT_THAT(KLParseKeyValueLine("USERID = \"Frederick Smith\"\rRETRIES = 70000\rRETRYDELAY -12x\r"
                                  "PHONE '555 1234'\r",
                                  kTable, &s, 0, nullptr),
              IsOk());
  EXPECT_EQ(P(s.user), "Frederic");
  // Too large for 16 bits, the number wraps: 70000 - 65536 = 4464.
  EXPECT_EQ(s.retries, static_cast<int16_t>(70000));
  EXPECT_EQ(s.delay, -12);
  EXPECT_EQ(P(s.phone), "555 1234");
}

TEST(KeywordTest, UnknownKeysAreSkippedWithTheirValues) {
  Settings s;
  // "UNKNOWN = RETRIES" must not make RETRIES a key; a value that looks like a key stays
  // a value; a negative type is recognised but stores nothing.
  EXPECT_THAT(KLParseKeyValueLine("UNKNOWN = RETRIES 5 x = 3 SKIPPED 99 RETRIES = 4 retries 9 "
                                  "/ RETRIES 8 in a comment\n\"\" 1 LAST",
                                  kTable, &s, 0, nullptr),
              IsOk());
  // Later entries win, so 4 can only survive if lowercase "retries 9" matches no key and the text
  // after the slash is ignored.
  EXPECT_EQ(s.retries, 4);
  EXPECT_EQ(s.delay, -1);
}

TEST(KeywordTest, LaterEntriesWinAndMalformedNumbersReadAsZero) {
  Settings s;
  EXPECT_THAT(KLParseKeyValueLine("RETRIES 1 RETRIES 2 RETRYDELAY abc USERID a USERID b", kTable, &s, 0, nullptr),
              IsOk());
  EXPECT_EQ(s.retries, 2);
  EXPECT_EQ(s.delay, 0);
  EXPECT_EQ(P(s.user), "b");
}

TEST(KeywordTest, AKeyWithoutAValueLeavesItsField) {
  Settings s;
  KLCToPStr(s.user, "kept");
  EXPECT_THAT(KLParseKeyValueLine("RETRIES 3 USERID =  \r\n", kTable, &s, 0, nullptr), IsOk());
  EXPECT_EQ(s.retries, 3);
  EXPECT_EQ(P(s.user), "kept");
  // An empty quoted text is a value.
  EXPECT_THAT(KLParseKeyValueLine("USERID \"\"", kTable, &s, 0, nullptr), IsOk());
  EXPECT_EQ(P(s.user), "");
}

TEST(KeywordTest, UnescapeFlagExpandsBeforeCutting) {
  Settings s;
  EXPECT_THAT(KLParseKeyValueLine("PHONE \"a\\nb\\\\c\" SCRIPT \"\\r\\r\\r\\r\\r\\r\\r\"", kTable, &s, 1, nullptr),
              IsOk());
  EXPECT_EQ(P(s.phone), "a\nb\\c");
  // Seven escapes expand to seven carriage returns, then the limit of 5 applies. Cutting the 14
  // raw characters first would leave two escapes and a lone backslash.
  EXPECT_EQ(P(s.script), "\r\r\r\r\r");
  Settings raw;
  EXPECT_THAT(KLParseKeyValueLine("PHONE \"a\\nb\"", kTable, &raw, 0, nullptr), IsOk());
  EXPECT_EQ(P(raw.phone), "a\\nb");
}

struct Seen {
  std::vector<std::string> calls;
};

void Handler(void* record, uint16_t id, int16_t type, const unsigned char* value) {
  static_cast<Seen*>(record)->calls.push_back(std::to_string(id) + "/" + std::to_string(type) + "/" + P(value));
}

TEST(KeywordTest, HandlerFormReportsInsteadOfStoring) {
  Seen seen;
  EXPECT_THAT(KLParseKeyValueLine("USERID = \"Frederick Smith\" PHONE 1 SKIPPED x OTHER y RETRIES 3", kTable, &seen,
                                  1, Handler),
              IsOk());
  // The name arrives whole, as the limit of 8 applies only to storing, and SKIPPED is reported
  // despite its negative type.
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"1171/2/Frederick Smith", "4/-1/x", "1/0/3"}));
}

TEST(KeywordTest, EmptyAndNullTexts) {
  Settings s;
  EXPECT_THAT(KLParseKeyValueLine("", kTable, &s, 0, nullptr), IsOk());
  EXPECT_THAT(KLParseKeyValueLine(nullptr, kTable, &s, 0, nullptr), IsOk());
  EXPECT_THAT(KLParseKeyValueLine("USERID", kTable, &s, 0, nullptr), IsOk());
  EXPECT_EQ(P(s.user), "");
  EXPECT_EQ(s.retries, -1);
}

}  // namespace
