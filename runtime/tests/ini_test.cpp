/*
 * Exercises CIniFile, which looks up and edits ini text held in a memory handle. Most tests go
 * through IniText, which attaches a handle with SetText and lets them compare the whole text after
 * an edit, so stray bytes show. The file tests use Open and Close instead, where Close(1) writes
 * the text back and Close(0) drops the edits. A failed lookup leaves an empty value, or the
 * caller's default in the typed getters, and its code tells a missing section from a missing
 * keyword. The engine remembers a section it has found, so edits must keep that position right.
 */
#include "runtime/klini.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/klfile/klfile.h"
#include "runtime/klmemory.h"
#include "runtime/klstring.h"
#include "testing/result_matchers.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::HasCode;
using vell::testing::IsOk;

// An engine over an attached handle holding `text`.
class IniText {
 public:
  // The handle is exactly as long as the text, with no terminating zero, so the engine has to stop
  // at the handle's size. The lock ends with the constructor, as a locked handle refuses edits.
  explicit IniText(const std::string& text) : handle_(KLNewHandle(static_cast<uint32_t>(text.size()))) {
    KLHandleLock lock(handle_.get());
    if (!text.empty()) std::memcpy(lock.bytes(), text.data(), text.size());
    EXPECT_THAT(ini.SetText(handle_.get()), IsOk());
  }
  // Closes the engine here because handle_ is declared after ini and is therefore released before
  // ini is destroyed.
  ~IniText() { EXPECT_THAT(ini.Close(0), IsOk()); }

  std::string Text() const {
    KLHandleLock lock(handle_.get());
    return std::string(lock.chars(), KLGetHandleSize(handle_.get()));
  }
  std::string Get(const char* section, const char* keyword, int* code = nullptr) {
    char buffer[2048];
    const KLErr err = ini.GetIniKWValue(section, keyword, buffer, sizeof buffer);
    if (code) *code = err.code();
    // Returned whatever the code, so the tests for missing names also show that a failed lookup
    // empties the buffer.
    return buffer;
  }
  KLHandle handle() const { return handle_.get(); }

  CIniFile ini;

 private:
  KLUniqueHandle handle_;
};

TEST(IniTest, FindsKeywordsInSectionsWithoutRegardToCase) {
  IniText t("[Print]\r\nTop = 5\r\n[Other]\r\nTop = 9\r\n");
  int code = -1;
  EXPECT_EQ(t.Get("print", "TOP", &code), "5");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(t.Get("OTHER", "top"), "9");
  EXPECT_EQ(t.Get("Print", "top"), "5");  // again, from the remembered section
  EXPECT_EQ(t.Get("Missing", "Top", &code), "");
  EXPECT_EQ(code, kKLIniNoSection);
  EXPECT_EQ(t.Get("Print", "Left", &code), "");
  EXPECT_EQ(code, kKLIniNoKeyword);
}

// A bare number is read up to the first character that does not fit, so 1.5 gives 1 and 007 gives
// 7, and is held to 2147483647. In quotes, \x41 gives A, while \x4g stops after one hex digit and
// gives the byte 4 and then g. An unknown escape such as \q keeps its letter.
TEST(IniTest, ValueForms) {
  struct Case {
    const char* line;
    const char* value;
  } cases[] = {
      {"Ratio = 1.5", "1"},
      {"Code = 007", "7"},
      {"Neg = -12.5", "-12"},
      {"Dash = -", "0"},
      {"Name = Fred Smith", "Fred"},
      {"Name=Fred", "Fred"},
      {"Name Fred", "Fred"},
      {"Q = \"a\\tb\\x41\\x4g\\\"\\q\"", "a\tbA\x04g\"q"},
      {"Hex = \"\\x7\\xff\"", "\x07\xff"},
      {"Box = [10 20]", "[10 20]"},
      {"Odd = !word", "word"},
      {"Join = \\\r\n  7", "7"},
      {"Big = 99999999999999", "2147483647"},
      {"Long = 123456789012345678", "2147483647"},
  };
  for (const auto& c : cases) {
    // The line after it shows that a value ends with its own line, while a backslash before the
    // line end, as in Join, carries it on.
    IniText t(std::string("[S]\r\n") + c.line + "\r\nNext = 1\r\n");
    int code = -1;
    EXPECT_EQ(t.Get("S", c.line[0] == 'J' ? "Join" : std::string(c.line).substr(0, std::strcspn(c.line, " =")).c_str(),
                    &code),
              c.value)
        << c.line;
    EXPECT_EQ(code, 0) << c.line;
  }
}

TEST(IniTest, LastOfTwoIsTaken) {
  IniText t("[S]\nKey = first\nKey = second\n[T]\nKey = third\n");
  // The search goes on past the first match to the end of the section, and the Key under [T] does
  // not count.
  EXPECT_EQ(t.Get("S", "Key"), "second");
}

TEST(IniTest, KeywordWithoutValueGetsAnEmptyOne) {
  IniText t("[S]\r\nKey =\r\nOther = 1\r\n");
  int code = -1;
  EXPECT_EQ(t.Get("S", "Key", &code), "");
  EXPECT_EQ(code, 0);
  // Reading is an edit here: the missing value is put in right after the keyword, and the old =
  // stays behind it.
  EXPECT_EQ(t.Text(), "[S]\r\nKey = \"\" =\r\nOther = 1\r\n");
  // A comment also ends the search for a value.
  IniText c("A # no value\nB /* none */ 5\n");
  EXPECT_EQ(c.Get(nullptr, "A"), "");
  EXPECT_EQ(c.Get(nullptr, "B"), "");
  EXPECT_EQ(c.Text(), "A = \"\" # no value\nB = \"\" /* none */ 5\n");
}

TEST(IniTest, NullSectionFindsOnlyKeywordsAboveTheFirstHeader) {
  IniText t("Top = 1\r\n[S]\r\nLow = 2\r\n");
  EXPECT_EQ(t.Get(nullptr, "Top"), "1");
  EXPECT_EQ(t.Get("", "Top"), "1");
  int code = -1;
  t.Get(nullptr, "Low", &code);
  // Without a section the search stops at the first header, so Low under [S] is not found.
  EXPECT_EQ(code, kKLIniNoKeyword);
}

// Only the first token of a line is a keyword or a section header.
TEST(IniTest, KeysAndHeadersStartLines) {
  IniText t("Name = Fred\r\nBox = [S]\r\n[S]\r\nIn = 1\r\n");
  int code = -1;
  t.Get(nullptr, "Fred", &code);
  EXPECT_EQ(code, kKLIniNoKeyword);
  EXPECT_EQ(t.Get("S", "In"), "1");
  EXPECT_EQ(t.Get(nullptr, "Box"), "[S]");
}

TEST(IniTest, CommentsAndContinuations) {
  IniText t(
      "# Hidden = 1\n"
      "/* Hidden = 2\n"
      "   still comment */ Shown = 3\n"
      "Path = a/b\n"
      "[Sec\\x74ion]\n"
      "Split\\\n"
      " = 4\n");
  int code = -1;
  t.Get(nullptr, "Hidden", &code);
  EXPECT_EQ(code, kKLIniNoKeyword);
  EXPECT_EQ(t.Get(nullptr, "Shown"), "3");
  EXPECT_EQ(t.Get(nullptr, "Path"), "a");
  // \x74 is t, so the header names Section; the backslash before the line end joins Split to its
  // value.
  EXPECT_EQ(t.Get("section", "Split"), "4");
}

TEST(IniTest, BadInputIsReadWithoutHarm) {
  // An unterminated quote ends with its line; an unterminated section name likewise.
  IniText q("[S]\r\nA = \"abc\r\nB = 2\r\n[T\r\nC = 3");
  EXPECT_EQ(q.Get("S", "A"), "abc");
  EXPECT_EQ(q.Get("S", "B"), "2");
  EXPECT_EQ(q.Get("T", "C"), "3");
  // An unterminated block comment runs to the end of the text.
  IniText c("A = 1\n/* open\nB = 2\n");
  int code = -1;
  c.Get(nullptr, "B", &code);
  EXPECT_EQ(code, kKLIniNoKeyword);
  EXPECT_EQ(c.Get(nullptr, "A"), "1");
  // Zero bytes, a lone backslash at the end, a lone '/' and '*'.
  IniText z(std::string("A\0=\0 5 / *\nB = \"x\\", 19));
  // The length 19 is given because a plain C string would end at the first zero byte; the zeros
  // are passed over, so A still gets 5.
  EXPECT_EQ(z.Get(nullptr, "A"), "5");
  EXPECT_EQ(z.Get(nullptr, "B"), "x");
}

TEST(IniTest, LongTokensAreCut) {
  const std::string name(120, 'k');
  const std::string quoted(1200, 'q');
  IniText t("[S]\n" + name + " = 1\nQ = \"" + quoted + "\"\nN = 123456789012345678901234\n");
  // A keyword is read as its first 99 characters, a string as its first 999 and a
  // number as its first 14; a new value replaces all of the old.
  EXPECT_EQ(t.Get("S", name.substr(0, 99).c_str()), "1");
  EXPECT_EQ(t.Get("S", "Q"), quoted.substr(0, 999));
  EXPECT_EQ(t.Get("S", "N"), "2147483647");
  char small[4];
  EXPECT_THAT(t.ini.GetIniKWValue("S", "Q", small, sizeof small), IsOk());
  EXPECT_STREQ(small, "qqq");
  // Returns the length stored, not the full one: 4 bytes hold 3 characters and the zero, and the
  // default is cut in the same way.
  EXPECT_EQ(t.ini.GetIniKWStr("S", "Q", "d", small, sizeof small), 3u);
  EXPECT_EQ(t.ini.GetIniKWStr("S", "None", "default", small, sizeof small), 3u);
  EXPECT_STREQ(small, "def");
  EXPECT_THAT(t.ini.SetIniKWInt("S", "N", 5), IsOk());
  EXPECT_THAT(t.ini.SetIniKWInt("S", "Q", 6), IsOk());
  // The given name has 120 characters and the keyword is read as 99, so the name must be cut
  // likewise to match; the text keeps all 120.
  EXPECT_THAT(t.ini.SetIniKWInt("S", name.c_str(), 7), IsOk());
  EXPECT_EQ(t.Text(), "[S]\n" + name + " = 7\nQ = 6\nN = 5\n");
}

TEST(IniTest, TypedGetters) {
  IniText t("[S]\nA = -42\nB = \"17 x\"\nC = word\n");
  EXPECT_EQ(t.ini.GetIniKWLong("S", "A", 5), -42);
  EXPECT_EQ(t.ini.GetIniKWInt("S", "B", 5), 17);
  // A word that is no number gives 0; the default is for a keyword or section that is missing.
  EXPECT_EQ(t.ini.GetIniKWInt("S", "C", 5), 0);
  EXPECT_EQ(t.ini.GetIniKWInt("S", "D", 5), 5);
  EXPECT_EQ(t.ini.GetIniKWLong("X", "A", -1), -1);
}

TEST(IniTest, SetReplacesTheValueInPlace) {
  IniText t("[Print]\r\nTop = 5 # margin\r\n");
  EXPECT_THAT(t.ini.SetIniKWInt("Print", "Top", 5), IsOk());
  EXPECT_EQ(t.Text(), "[Print]\r\nTop = 5 # margin\r\n");
  EXPECT_THAT(t.ini.SetIniKWInt("Print", "Top", 6), IsOk());
  EXPECT_EQ(t.Text(), "[Print]\r\nTop = 6 # margin\r\n");
  EXPECT_THAT(t.ini.SetIniKWLong("print", "TOP", -123456), IsOk());
  EXPECT_EQ(t.Text(), "[Print]\r\nTop = -123456 # margin\r\n");
  // A quoted text never equals the value read, so it is always written.
  EXPECT_THAT(t.ini.SetIniKWStr("Print", "Top", "x"), IsOk());
  EXPECT_THAT(t.ini.SetIniKWStr("Print", "Top", "x"), IsOk());
  EXPECT_EQ(t.Text(), "[Print]\r\nTop = \"x\" # margin\r\n");

  // A value touching its keyword or the next token stays apart from them.
  IniText glued("K\"x\"5\r\nL[b]c\r\n[S]4\r\n");
  // The new value is set off by blanks, so K"x"5 becomes K 7 5 and the keyword stays K.
  EXPECT_THAT(glued.ini.SetIniKWInt(nullptr, "K", 7), IsOk());
  EXPECT_THAT(glued.ini.SetIniKWValue(nullptr, "L", "word"), IsOk());
  EXPECT_THAT(glued.ini.SetIniKWValue("S", "M", "8"), IsOk());
  EXPECT_EQ(glued.Text(), "K 7 5\r\nL word c\r\n[S]\r\nM = 8 4\r\n");
  EXPECT_EQ(glued.ini.GetIniKWInt("S", "M", 0), 8);
  EXPECT_EQ(glued.ini.GetIniKWInt(nullptr, "K", 0), 7);
  EXPECT_EQ(glued.Get(nullptr, "L"), "word");
}

TEST(IniTest, SetAddsKeywordsAndSections) {
  struct Case {
    const char* text;
    const char* section;
    const char* after;
  } cases[] = {
      {"[S]\r\nA = 1\r\n", "S", "[S]\r\nK = v\r\nA = 1\r\n"},
      {"[S]", "S", "[S]\r\nK = v"},
      {"A = 1\r\n[S]\r\n", nullptr, "K = v\r\nA = 1\r\n[S]\r\n"},
      {"A = 1", "New", "A = 1\r\n\r\n[New]\r\nK = v\r\n"},
      {"A = 1\r\n", "New", "A = 1\r\n\r\n[New]\r\nK = v\r\n"},
      {"", "New", "[New]\r\nK = v\r\n"},
      {"", nullptr, "K = v\r\n"},
      {"", "[a]\\b", "[[a\\]\\\\b]\r\nK = v\r\n"},
  };
  for (const auto& c : cases) {
    IniText t(c.text);
    EXPECT_THAT(t.ini.SetIniKWValue(c.section, "K", "v"), IsOk()) << c.text;
    EXPECT_EQ(t.Text(), c.after) << c.text;
    EXPECT_EQ(t.Get(c.section, "K"), "v") << c.text;
  }
}

// Edits before a remembered section move it along.
TEST(IniTest, RememberedSectionFollowsEdits) {
  IniText t("A = 1\r\n[S]\r\nB = 2\r\n");
  EXPECT_EQ(t.Get("S", "B"), "2");
  // [S] starts at offset 7. This inserts 28 bytes before it, the next edit adds 4 and the later
  // delete takes 28 away, leaving it at 11; a remembered position that missed one of these would
  // point into other text.
  EXPECT_THAT(t.ini.SetIniKWValue(nullptr, "Long", "a_much_longer_value"), IsOk());
  EXPECT_THAT(t.ini.SetIniKWValue(nullptr, "A", "12345"), IsOk());
  EXPECT_EQ(t.Get("S", "B"), "2");
  EXPECT_THAT(t.ini.SetIniKWValue("S", "C", "3"), IsOk());
  EXPECT_THAT(t.ini.DeleteIniKW(nullptr, "Long"), IsOk());
  EXPECT_EQ(t.Text(), "A = 12345\r\n[S]\r\nC = 3\r\nB = 2\r\n");
  EXPECT_EQ(t.Get("S", "C"), "3");
}

TEST(IniTest, StringsAreQuotedAndReadBackAsGiven) {
  IniText t("[S]\r\n");
  EXPECT_THAT(t.ini.SetIniKWStr("S", "Path", "C:\\dir\\\"q\""), IsOk());
  EXPECT_EQ(t.Text(), "[S]\r\nPath = \"C:\\\\dir\\\\\\\"q\\\"\"\r\n");
  EXPECT_EQ(t.Get("S", "Path"), "C:\\dir\\\"q\"");

  // Line ends in a text or value never start new keywords or sections.
  EXPECT_THAT(t.ini.SetIniKWStr("S", "Note", "one\r\n[Evil]\nA = 1"), IsOk());
  EXPECT_EQ(t.Get("S", "Note"), "one\r\n[Evil]\nA = 1");
  EXPECT_THAT(t.ini.SetIniKWValue("S", "Raw", "1\r\n[Evil]\r\nA = 1"), IsOk());
  EXPECT_EQ(t.Get("S", "Raw"), "1");
  int code = -1;
  t.Get("Evil", "A", &code);
  EXPECT_EQ(code, kKLIniNoSection);

  KLStr255 p;
  KLPStrSet(p, "Printer One");
  EXPECT_THAT(t.ini.SetIniKWPStr("S", "Printer", p), IsOk());
  EXPECT_EQ(t.Get("S", "Printer"), "Printer One");
}

// The quoted text is built in 256 bytes and a new line in 1,024: longer texts are cut,
// never an escape split and never a line end lost.
TEST(IniTest, LongValuesAreCut) {
  IniText t("[S]\r\n");
  const std::string backslashes(300, '\\');
  EXPECT_THAT(t.ini.SetIniKWStr("S", "B", backslashes.c_str()), IsOk());
  const std::string b = t.Get("S", "B");
  // Two quotes and the terminating zero leave 253 of the 256 bytes; at 2 bytes each, 126
  // backslashes fit and the odd byte stays unused.
  EXPECT_EQ(b, std::string(126, '\\'));

  const std::string huge(5000, 'v');
  EXPECT_THAT(t.ini.SetIniKWValue("S", "Huge", huge.c_str()), IsOk());
  EXPECT_THAT(t.ini.SetIniKWValue("S", "After", "1"), IsOk());
  EXPECT_THAT(t.ini.SetIniKWValue("New", "Huge", huge.c_str()), IsOk());
  const std::string text = t.Text();
  const size_t line = text.find("Huge = ");
  const size_t end = text.find("\r\n", line);
  EXPECT_EQ(end - line + 2, CIniFile::kLineMax);
  EXPECT_EQ(t.Get("S", "After"), "1");
  EXPECT_EQ(t.Get("New", "Huge"), std::string(1023 - 4 - 5, 'v').substr(0, 99));
}

TEST(IniTest, DeleteRemovesKeywordValueAndFollowingWhiteSpace) {
  IniText t("Top = 5\r\n  Left = 2");
  EXPECT_THAT(t.ini.DeleteIniKW(nullptr, "Top"), IsOk());
  // The blanks before Left go too, as the white space removed runs on across the line end.
  EXPECT_EQ(t.Text(), "Left = 2");
  // Deleting what is not there counts as success and leaves the text alone.
  EXPECT_THAT(t.ini.DeleteIniKW(nullptr, "Missing"), IsOk());
  EXPECT_THAT(t.ini.DeleteIniKW("NoSection", "Left"), IsOk());
  EXPECT_EQ(t.Text(), "Left = 2");
  EXPECT_THAT(t.ini.DeleteIniKW(nullptr, "Left"), IsOk());
  EXPECT_EQ(t.Text(), "");
}

TEST(IniTest, ErrorsWithoutText) {
  CIniFile ini;
  char buffer[8] = "x";
  EXPECT_THAT(ini.SetText(0), HasCode(4105));
  EXPECT_THAT(ini.GetIniKWValue("S", "K", buffer, sizeof buffer), HasCode(4801));
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(ini.GetIniKWInt("S", "K", 7), 7);
  EXPECT_THAT(ini.SetIniKWValue("S", "K", "v"), HasCode(4801));
  EXPECT_THAT(ini.Close(1), HasCode(4104));
  EXPECT_THAT(ini.Open(nullptr, nullptr), HasCode(4105));
  EXPECT_THAT(ini.Open("", nullptr), HasCode(4105));
}

// An edit that cannot resize leaves the text as it was, and a caller's lock stays.
TEST(IniTest, LockedHandleRefusesEditsAndKeepsText) {
  IniText t("[S]\r\nA = 1\r\n");
  ASSERT_NE(KLHLock(t.handle()), nullptr);
  EXPECT_EQ(t.Get("S", "A"), "1");
  // Reading works on a locked handle; the edits below, which must resize it, fail with 4804.
  EXPECT_EQ(KLHIsLocked(t.handle()), 1);
  EXPECT_THAT(t.ini.SetIniKWValue("S", "A", "22"), HasCode(4804));
  EXPECT_THAT(t.ini.SetIniKWValue("S", "B", "2"), HasCode(4804));
  EXPECT_THAT(t.ini.DeleteIniKW("S", "A"), HasCode(4804));
  KLHUnlock(t.handle());
  EXPECT_EQ(t.Text(), "[S]\r\nA = 1\r\n");
}

TEST(IniFileTest, OpenEditAndWriteBack) {
  vell::testing::TempDataFolder folder;
  ASSERT_TRUE(folder.WriteFile("Place.ini", "# window places\r\n[Main]\r\nTop = 5\r\nLeft = 1234567\r\n"));
  CIniFile ini;
  ASSERT_THAT(ini.Open("Place.ini"), IsOk());
  EXPECT_THAT(ini.Open("Place.ini"), HasCode(4115));
  EXPECT_EQ(ini.GetIniKWInt("main", "top", 0), 5);
  EXPECT_THAT(ini.SetIniKWInt("Main", "Left", 7), IsOk());
  EXPECT_THAT(ini.SetIniKWStr("Print", "Name", "Laser"), IsOk());
  ASSERT_THAT(ini.Close(1), IsOk());
  // The file holds exactly the text: the shorter value leaves no old bytes behind.
  EXPECT_EQ(folder.ReadFile("Place.ini"),
            "# window places\r\n[Main]\r\nTop = 5\r\nLeft = 7\r\n\r\n[Print]\r\nName = \"Laser\"\r\n");

  ASSERT_THAT(ini.Open("place.INI"), IsOk());
  EXPECT_THAT(ini.DeleteIniKW("Main", "Top"), IsOk());
  ASSERT_THAT(ini.Close(0), IsOk());
  // The 28 characters are 17 for the comment line, 8 for the header line and 3 for Top: Close(0)
  // has dropped the delete.
  EXPECT_EQ(folder.ReadFile("Place.ini").substr(0, 28), "# window places\r\n[Main]\r\nTop");
}

TEST(IniFileTest, OpenFailuresReleaseEverything) {
  vell::testing::TempDataFolder folder;
  // Compared again after the failed open and at the end, so a handle left behind on either path
  // shows.
  const uint32_t handles = KLHandlesInUse();
  CIniFile ini;
  EXPECT_THAT(ini.Open("Missing.ini"), ::testing::Not(IsOk()));
  EXPECT_THAT(ini.Close(0), HasCode(4104));
  EXPECT_EQ(KLHandlesInUse(), handles);

  // A given file object is taken over: deleted when its open fails and by Close.
  ASSERT_TRUE(folder.WriteFile("sub/Given.ini", "A = 1"));
  CDiskFile* file = KLNewDiskFile();
  ASSERT_NE(file, nullptr);
  ASSERT_THAT(file->SetToAppFolder(), IsOk());
  ASSERT_THAT(file->EnterSubfolder("sub"), IsOk());
  ASSERT_THAT(file->SetName("Given.ini", 0), IsOk());
  ASSERT_THAT(ini.Open(nullptr, file), IsOk());
  EXPECT_EQ(ini.GetIniKWInt(nullptr, "A", 0), 1);
  EXPECT_THAT(ini.Close(1), IsOk());
  EXPECT_EQ(folder.ReadFile("sub/Given.ini"), "A = 1");

  ASSERT_TRUE(folder.WriteFile("Empty.ini", ""));
  ASSERT_THAT(ini.Open("Empty.ini"), IsOk());
  EXPECT_THAT(ini.SetIniKWValue("S", "K", "1"), IsOk());
  EXPECT_THAT(ini.Close(1), IsOk());
  EXPECT_EQ(folder.ReadFile("Empty.ini"), "[S]\r\nK = 1\r\n");
  EXPECT_EQ(KLHandlesInUse(), handles);
}

}  // namespace

namespace {

// NextKeyName walks the keywords of the current section and returns 0 at the next header, which
// NextSectionName then steps over. So the empty [Second] yields no keyword of [Third], and beta
// after word is not taken for a keyword, as it does not start its line.
TEST(IniTest, WalksSectionAndKeywordNames) {
  IniText t("Top = 1\r\n[First]\r\nalpha = word beta\r\n# gamma = 3\r\nbeta=\"x\"\r\n[Second]\r\n\r\n[Third]\r\nz 9\r\n");
  // One more than the maximum of 7 passed below, which does not count the terminating zero.
  char name[8];
  std::vector<std::string> seen;
  // Keywords above the first header come before any section.
  while (t.ini.NextKeyName(name, 7)) seen.push_back(name);
  while (t.ini.NextSectionName(name, 7)) {
    seen.push_back(std::string("[") + name + "]");
    while (t.ini.NextKeyName(name, 7)) seen.push_back(name);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Top", "[First]", "alpha", "beta", "[Second]", "[Third]", "z"}));
  EXPECT_EQ(t.ini.NextSectionName(name, 7), 0);
  EXPECT_STREQ(name, "");
  // Names are cut to the maximum given.
  t.ini.RewindNames();
  ASSERT_EQ(t.ini.NextSectionName(name, 3), 1);
  EXPECT_STREQ(name, "Fir");
}

}  // namespace
