/*
 * Exercises the emulated code pages: which ones the system lists, how double-byte text is stepped
 * through, which character sets fonts can realise, and conversion to and from Unicode. The tests
 * change the configured pages, fonts and ANSI page through setters, and the fixture puts the
 * defaults back after each test. Enumeration results travel through a global pointer that a test
 * must set before it starts a walk.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepages.h"
#include "platform/win32/kernel.h"
#include "platform/win32/nls.h"

namespace {

class CodePages : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a changed setting cannot leak into the next test.
  void TearDown() override { vell::platform::ResetCodePageConfig(); }
};

// The enumeration callback has no user data parameter, so the list to fill is reached from here.
// It points at a test's local and is cleared before that goes out of scope.
std::vector<std::string>* gSeen = nullptr;
// Stops the walk at the third entry: the size is tested after the push, so 1 and 2 go on and 3
// ends it.
BOOL Record(LPSTR text) {
  gSeen->push_back(text);
  return gSeen->size() < 3 ? TRUE : FALSE;  // the procedure can stop the walk
}

TEST_F(CodePages, ValidityAndEnumerationFollowTheList) {
  EXPECT_TRUE(IsValidCodePage(1252));
  EXPECT_TRUE(IsValidCodePage(10001));
  EXPECT_FALSE(IsValidCodePage(10025));  // a Mac script number, not a system code page
  EXPECT_FALSE(IsValidCodePage(20001));  // the runtime's pseudo code pages are not the system's
  EXPECT_FALSE(IsValidCodePage(CP_ACP));

  std::vector<std::string> seen;
  gSeen = &seen;
  // A walk that the callback stops still counts as a success.
  EXPECT_TRUE(EnumSystemCodePagesA(Record, CP_INSTALLED));
  EXPECT_EQ(seen, (std::vector<std::string>{"874", "932", "936"}));

  vell::platform::SetCodePageAvailable(932, false);
  EXPECT_FALSE(IsValidCodePage(932));
  // Without this the old three entries would make Record stop after one more push.
  seen.clear();
  EXPECT_TRUE(EnumSystemCodePagesA(Record, CP_SUPPORTED));
  EXPECT_EQ(seen[1], "936");

  vell::platform::SetCodePageEnumerationFails(true);
  EXPECT_FALSE(EnumSystemCodePagesA(Record, CP_INSTALLED));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  gSeen = nullptr;
}

TEST_F(CodePages, LeadBytesAndCpInfo) {
  // The 932 bytes sit on both sides of each edge of its lead ranges, 0x81 to 0x9F and 0xE0 to
  // 0xFC. Single-byte and unlisted pages have no lead bytes.
  struct Case {
    UINT cp;
    BYTE b;
    BOOL lead;
  } cases[] = {{932, 0x80, FALSE}, {932, 0x81, TRUE}, {932, 0x9F, TRUE}, {932, 0xA0, FALSE}, {932, 0xDF, FALSE},
               {932, 0xE0, TRUE},  {932, 0xFC, TRUE}, {932, 0xFD, FALSE}, {949, 0x81, TRUE}, {949, 0xFF, FALSE},
               {1361, 0xD4, FALSE}, {1361, 0xD8, TRUE}, {10003, 0xC9, FALSE}, {1252, 0x81, FALSE},
               {CP_ACP, 0x81, FALSE}, {20001, 0xA1, FALSE}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsDBCSLeadByteEx(c.cp, c.b), c.lead) << c.cp << " " << int(c.b);
  }

  CPINFO info;
  ASSERT_TRUE(GetCPInfo(932, &info));
  EXPECT_EQ(info.MaxCharSize, 2u);
  EXPECT_EQ(info.DefaultChar[0], '?');
  // Inclusive first and last pairs, ended by a pair of zeros.
  const BYTE ranges[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  EXPECT_EQ(0, memcmp(info.LeadByte, ranges, sizeof(ranges)));
  ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
  EXPECT_EQ(info.MaxCharSize, 1u);
  EXPECT_FALSE(GetCPInfo(20000, &info));
}

TEST_F(CodePages, CharNextAndPrevStepOverDoubleByteCharacters) {
  // "a", Shift-JIS 0x82 0xA0, "b", then a dangling lead byte before the terminator.
  const char text[] = "a\x82\xA0" "b\x82";
  EXPECT_EQ(CharNextExA(932, text, 0), text + 1);
  // Offset 1 holds a lead byte, so the step covers two bytes and lands on "b" at 3; page 1252
  // below moves by one from the same place.
  EXPECT_EQ(CharNextExA(932, text + 1, 0), text + 3);
  EXPECT_EQ(CharNextExA(932, text + 4, 0), text + 5);  // the zero after it is not taken
  EXPECT_EQ(CharNextExA(932, text + 5, 0), text + 5);  // at the terminator: the same place
  EXPECT_EQ(CharNextExA(1252, text + 1, 0), text + 2);

  EXPECT_EQ(CharPrevExA(932, text, text + 3, 0), text + 1);
  // Offset 2 is the middle of the pair; going back still lands on its lead byte at 1.
  EXPECT_EQ(CharPrevExA(932, text, text + 2, 0), text + 1);
  EXPECT_EQ(CharPrevExA(932, text, text, 0), text);
  EXPECT_EQ(CharPrevExA(1252, text, text + 3, 0), text + 2);
}

TEST_F(CodePages, RealisedCharSetsAndAnsiCodePage) {
  EXPECT_EQ(vell::platform::RealisedCharSet(128), 128);
  EXPECT_EQ(vell::platform::RealisedCharSet(77), 0);  // no Macintosh-set fonts
  // With its fonts gone, set 128 falls back to 0, as set 77 does from the start.
  vell::platform::SetCharSetFontsInstalled(128, false);
  EXPECT_EQ(vell::platform::RealisedCharSet(128), 0);

  EXPECT_EQ(GetACP(), 1252u);
  vell::platform::SetAnsiCodePage(932);
  EXPECT_EQ(GetACP(), 932u);
  // CP_ACP follows the configured ANSI page: 0x81 leads a pair under 932 but not under the default
  // 1252.
  EXPECT_TRUE(IsDBCSLeadByteEx(CP_ACP, 0x81));
}

TEST_F(CodePages, UnicodeRoundTripsOfTheSingleByteTables) {
  for (UINT cp : {1252u, 10000u}) {
    char all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    WCHAR wide[256];
    ASSERT_EQ(MultiByteToWideChar(cp, 0, all, 256, wide, 256), 256) << cp;
    char back[256];
    // Starts as TRUE so the check below proves that the call wrote FALSE.
    BOOL used = TRUE;
    ASSERT_EQ(WideCharToMultiByte(cp, 0, wide, 256, back, 256, nullptr, &used), 256) << cp;
    EXPECT_FALSE(used);
    // Holds only if all 256 bytes map to distinct characters, including those 1252 leaves
    // undefined.
    EXPECT_EQ(0, memcmp(all, back, 256)) << cp;
  }
  WCHAR wide[4];
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "\x80\xE9", 2, wide, 4), 2);
  EXPECT_EQ(wide[0], 0x20AC);  // euro sign
  EXPECT_EQ(wide[1], 0x00E9);
  EXPECT_EQ(MultiByteToWideChar(10000, 0, "\xDB\xF0", 2, wide, 4), 2);
  EXPECT_EQ(wide[0], 0x20AC);
  EXPECT_EQ(wide[1], 0xF8FF);

  const WCHAR snowman[] = {u'a', 0x2603, 0};
  char out[4] = {};
  BOOL used = FALSE;
  // A length of -1 includes the terminator: "a", the default "?" for the snowman and the zero make
  // 3.
  EXPECT_EQ(WideCharToMultiByte(1252, 0, snowman, -1, out, 4, nullptr, &used), 3);
  EXPECT_STREQ(out, "a?");
  EXPECT_TRUE(used);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 4);  // the size needed, with the zero
}

TEST_F(CodePages, UnicodeConversionErrors) {
  WCHAR wide[2];
  EXPECT_EQ(MultiByteToWideChar(932, 0, "a", 1, wide, 2), 0);  // no table for multi-byte pages
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Three characters do not fit in two, and the call answers 0 rather than a shortened count.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, wide, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char out[2];
  const WCHAR text[] = {u'a', u'b', u'c'};
  EXPECT_EQ(WideCharToMultiByte(1252, 0, text, 3, out, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
