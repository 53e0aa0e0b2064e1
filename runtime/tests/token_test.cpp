/*
 * Checks the runtime's tokenizer, string escaping, DOS file naming and small-file readers against
 * fixed inputs and expected outputs. The token tests call the functions directly, with AllTokens
 * feeding each returned pointer back in until the text is used up. The file tests share the
 * TextFileTest fixture, which writes real files into a temporary folder and keeps the disk file
 * objects until teardown. They look at the returned code and at what the caller's pointer or
 * handle holds afterwards.
 */
#include "runtime/kltoken.h"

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
using vell::testing::TempDataFolder;

// Repeats KLGetToken from the pointer it returned last. The buffer holds 256 bytes, so a maximum
// of 255 leaves room for the terminator.
std::vector<std::string> AllTokens(const char* text, int maximum = 255) {
  std::vector<std::string> tokens;
  char out[256];
  const char* p = text;
  for (;;) {
    p = KLGetToken(p, out, maximum);
    // Both conditions are needed: after the last word the pointer is already at the terminator
    // while out still holds that word, so testing the pointer alone would lose it.
    if (out[0] == 0 && *p == 0) break;
    tokens.push_back(out);
  }
  return tokens;
}

using Tokens = std::vector<std::string>;

TEST(TokenTest, SplitsAtWhiteSpaceAndSkipsComments) {
  EXPECT_EQ(AllTokens("  // note\r\nKEY"), Tokens{"KEY"});
  // The parentheses round lists of several tokens keep the preprocessor from splitting the macro
  // argument at the commas inside the braces.
  EXPECT_EQ(AllTokens("A\tB\vC\fD\rE\nF"), (Tokens{"A", "B", "C", "D", "E", "F"}));
  EXPECT_EQ(AllTokens("KEY = value / rest of line\nNEXT 2"), (Tokens{"KEY", "=", "value", "NEXT", "2"}));
  // A slash opens a comment only where a token could begin; inside a word it is an ordinary
  // character.
  EXPECT_EQ(AllTokens("path a/b"), (Tokens{"path", "a/b"}));
  EXPECT_EQ(AllTokens(""), Tokens{});
  EXPECT_EQ(AllTokens("   /only a comment"), Tokens{});
}

// Either quotation mark may enclose a token, and the other kind is then plain text. Blanks and
// line breaks inside are kept, and the marks themselves are dropped.
TEST(TokenTest, QuotedTokens) {
  EXPECT_EQ(AllTokens("NAME \"Fred Smith\" X"), (Tokens{"NAME", "Fred Smith", "X"}));
  EXPECT_EQ(AllTokens("A 'it\"s' B"), (Tokens{"A", "it\"s", "B"}));
  EXPECT_EQ(AllTokens("A \"two\r\nlines\""), (Tokens{"A", "two\r\nlines"}));
  // No closing quote: the token runs to the end of the text.
  EXPECT_EQ(AllTokens("A \"open to the end"), (Tokens{"A", "open to the end"}));
}

// The maximum counts characters without the terminator, hence out[4] for 3. The returned pointer
// passes the whole token, not just the part copied: "abcdefg next" gives "abc" and resumes at "
// next", so the cut tail "defg" never shows up as a token of its own.
TEST(TokenTest, LongTokensAreCutAndTheRestSkipped) {
  char out[4];
  const char* text = "abcdefg next";
  const char* p = KLGetToken(text, out, 3);
  EXPECT_STREQ(out, "abc");
  EXPECT_STREQ(p, " next");
  p = KLGetToken("\"quoted long\" x", out, 3);
  EXPECT_STREQ(out, "quo");
  EXPECT_STREQ(p, " x");
  p = KLGetToken(nullptr, out, 3);
  EXPECT_STREQ(out, "");
}

TEST(TokenTest, ValueTokenSkipsOneEqualsSign) {
  char out[256];
  KLGetValueToken(" = value", out, 255);
  EXPECT_STREQ(out, "value");
  KLGetValueToken(" value", out, 255);
  EXPECT_STREQ(out, "value");
  KLGetValueToken(" =value", out, 255);
  EXPECT_STREQ(out, "");  // glued to the sign: lost
  // Only the first sign is skipped, so the second one is returned as the value.
  KLGetValueToken(" = = x", out, 255);
  EXPECT_STREQ(out, "=");
}

// The maximum limits the characters written, not those read: three escaped line feeds with a
// maximum of 2 give two line feeds. A backslash before an unknown letter is dropped and the letter
// kept, and a lone one at the end vanishes.
TEST(TokenTest, UnescapeAndEscape) {
  struct Case {
    const char* in;
    int maximum;
    const char* out;
  } unescape[] = {
      {"a\\nb\\rc", 255, "a\nb\rc"}, {"\\\\ \\q \\\"", 255, "\\ q \""}, {"ab\\", 255, "ab"},
      {"abcdef", 3, "abc"},          {"\\n\\n\\n", 2, "\n\n"},          {"", 5, ""},
  };
  for (const auto& c : unescape) {
    char out[300];
    KLUnescapeString(out, c.in, c.maximum);
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // Escaping leaves a backslash as it is, so the two functions are not exact inverses:
  // "back\slash" escapes to itself but would unescape to "backslash". The limit may also split an
  // escape, as "ab" plus a line feed at 3 ends in a bare backslash.
  struct Case escape[] = {
      {"a\nb\rc", 255, "a\\nb\\rc"}, {"back\\slash", 255, "back\\slash"}, {"ab\n", 3, "ab\\"}, {"abcd", 2, "ab"},
  };
  for (const auto& c : escape) {
    char out[300];
    KLEscapeString(out, c.in, c.maximum);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

// The base is cut to 8 characters and the extension, taken after the last period, to 3, once
// blanks and forbidden characters are gone. With per_component 0 the separators are dropped too:
// the long path collapses to "CLongFolderNamex.y" and is cut to "CLongFol.y". With 1 each folder
// name is shortened by itself.
TEST(TokenTest, DosFileNames) {
  struct Case {
    const char* in;
    int per_component;
    const char* out;
  } cases[] = {
      {"Quarterly Report.final.doc", 0, "Quarterl.doc"},
      {"a<b>c.html", 0, "abc.htm"},
      {"C:\\Long Folder Name\\x.y", 1, "C:\\LongFold\\x.y"},
      {"C:\\Long Folder Name\\x.y", 0, "CLongFol.y"},
      {"README", 0, "README"},
      {"trailing.", 0, "trailing."},
      {"sp ace$~!#%&-{}()@`^_.t x t", 0, "space$~!.txt"},
      {"\xE9t\xE9.txt", 0, "\xE9t\xE9.txt"},
      {"a/b:c\\d", 1, "a/b:c\\d"},
      {"*?|\".\"", 0, "."},
      {"", 1, ""},
  };
  for (const auto& c : cases) {
    // The name is rewritten in place and the same pointer returned, so each case needs a writable
    // copy.
    char name[64];
    std::strcpy(name, c.in);
    EXPECT_EQ(KLMakeDosFileName(name, c.per_component), name);
    EXPECT_STREQ(name, c.out) << c.in;
  }
}

// Small text files, read from a data folder that stands for the program's folder.
class TextFileTest : public ::testing::Test {
 protected:
  // A disk file object for `name` in the program's folder.
  CDiskFile* FileFor(const char* name) {
    CDiskFile* file = KLNewDiskFile();
    EXPECT_NE(file, nullptr);
    EXPECT_THAT(file->SetToAppFolder(), IsOk());
    EXPECT_THAT(file->SetName(name, 0), IsOk());
    files_.push_back(file);
    return file;
  }
  // Runs before the fixture's members are destroyed, so the file objects are gone before the
  // temporary folder is.
  void TearDown() override {
    for (CDiskFile* f : files_) f->Delete();
  }

  TempDataFolder folder_;
  // Owns every object FileFor hands out. The last entry is the file used most recently, which
  // tests use to check that a reader closed it.
  std::vector<CDiskFile*> files_;
};

// Repeats the alphabet without zero bytes, so a block can be measured by its terminator and a
// shifted or shortened read shows up as a difference.
std::string Pattern(size_t n) {
  std::string s(n, 'x');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST_F(TextFileTest, ReadTextFileFromASubfolder) {
  ASSERT_TRUE(folder_.WriteFile("QVP/Big.qvp", Pattern(20000)));
  ASSERT_TRUE(folder_.WriteFile("QVP/Exact.qvp", Pattern(10000)));
  KLStr255 name, sub;
  KLPStrSet(sub, "QVP");
  void* block = nullptr;

  KLPStrSet(name, "Big.qvp");
  ASSERT_THAT(KLReadTextFile(&block, name, sub, nullptr, 1), IsOk());
  ASSERT_NE(block, nullptr);
  // A file above 10,000 bytes yields one byte less than the limit, while the file of exactly
  // 10,000 below comes back whole.
  EXPECT_EQ(std::string(static_cast<const char*>(block)), Pattern(9999));
  KLDisposePtr(block);

  KLPStrSet(name, "exact.QVP");  // names match without regard to case
  ASSERT_THAT(KLReadTextFile(&block, name, sub, nullptr, 1), IsOk());
  EXPECT_EQ(std::string(static_cast<const char*>(block)), Pattern(10000));
  KLDisposePtr(block);

  KLPStrSet(name, "Missing.qvp");
  // A non-null start value proves that a failed read sets the pointer to null itself.
  block = reinterpret_cast<void*>(1);
  EXPECT_THAT(KLReadTextFile(&block, name, sub, nullptr, 1), ::testing::Not(IsOk()));
  EXPECT_EQ(block, nullptr);
}

TEST_F(TextFileTest, ReadTextFileFromTheFolderOfASpec) {
  ASSERT_TRUE(folder_.WriteFile("docs/Modems/m.mdm", "INIT ATZ"));
  CDiskFile* docs = FileFor("");
  ASSERT_THAT(docs->EnterSubfolder("docs"), IsOk());
  // Only the folder of the spec counts. This file does not exist, and the text is found in
  // "Modems" below "docs".
  ASSERT_THAT(docs->SetName("ignored.txt", 0), IsOk());
  KLFileSpec spec;
  ASSERT_THAT(docs->GetSpec(&spec), IsOk());
  KLStr255 name, sub;
  KLPStrSet(name, "m.mdm");
  KLPStrSet(sub, "Modems");
  void* block = nullptr;
  ASSERT_THAT(KLReadTextFile(&block, name, sub, &spec, 1), IsOk());
  EXPECT_STREQ(static_cast<const char*>(block), "INIT ATZ");
  KLDisposePtr(block);
}

// Names come from documents: nothing but a plain name reaches the file system.
TEST_F(TextFileTest, ReadTextFileRefusesPathsInNames) {
  ASSERT_TRUE(folder_.WriteFile("secret.txt", "no"));
  ASSERT_TRUE(folder_.WriteFile("QVP/ok.qvp", "yes"));
  KLStr255 sub;
  KLPStrSet(sub, "QVP");
  // secret.txt lies one level above QVP, so the first two names would reach a real file if they
  // were followed. The code has to be the bad-path one, not just a failure.
  for (const char* bad : {"..\\secret.txt", "../secret.txt", "C:secret.txt", "..", ".", ""}) {
    KLStr255 name;
    KLPStrSet(name, bad);
    void* block = nullptr;
    EXPECT_THAT(KLReadTextFile(&block, name, sub, nullptr, 1), HasCode(kKLErrBadPath)) << bad;
    EXPECT_EQ(block, nullptr);
  }
  KLStr255 name, bad_sub;
  KLPStrSet(name, "secret.txt");
  KLPStrSet(bad_sub, "QVP\\..");
  void* block = nullptr;
  EXPECT_THAT(KLReadTextFile(&block, name, bad_sub, nullptr, 1), HasCode(kKLErrBadPath));
  // A subfolder of length zero means the program's folder itself, where the same name is now
  // readable.
  KLStr255 empty_sub = {0};
  ASSERT_THAT(KLReadTextFile(&block, name, empty_sub, nullptr, 1), IsOk());
  EXPECT_STREQ(static_cast<const char*>(block), "no");
  KLDisposePtr(block);
}

// One pointer goes through three calls: a raw read whose zero byte must survive, a shortened read
// with a terminator, and a failure that leaves it null.
TEST_F(TextFileTest, ReadFileToBlockReplacesTheCallersBlock) {
  ASSERT_TRUE(folder_.WriteFile("a.bin", std::string("ab\0cd", 5)));
  void* block = KLNewPtr(10);
  uint32_t count = 0;
  ASSERT_THAT(KLReadFileToBlock(FileFor("a.bin"), &block, 100, 0, &count), IsOk());
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(std::string(static_cast<const char*>(block), 5), std::string("ab\0cd", 5));
  ASSERT_THAT(KLReadFileToBlock(FileFor("a.bin"), &block, 3, 1, &count), IsOk());
  EXPECT_EQ(count, 2u);  // larger than the maximum: maximum - 1 bytes
  EXPECT_STREQ(static_cast<const char*>(block), "ab");
  EXPECT_THAT(KLReadFileToBlock(FileFor("none.bin"), &block, 100, 1, &count), ::testing::Not(IsOk()));
  EXPECT_EQ(block, nullptr);
  EXPECT_FALSE(files_.back()->IsOpen());
}

// With termination on, a zero is added only if the data does not already end in one, and it counts
// towards the maximum: "abcdef" at 4 becomes "abc" and a zero. Without it, four bytes fill a
// maximum of 4.
TEST_F(TextFileTest, ReadFileToHandleTermination) {
  struct Case {
    const char* name;
    std::string bytes;
    int terminate;
    uint32_t maximum;
    std::string expected;
  } cases[] = {
      {"plain.txt", "abc", 1, 100, std::string("abc\0", 4)},
      {"zero.txt", std::string("abc\0", 4), 1, 100, std::string("abc\0", 4)},
      {"empty.txt", "", 1, 100, std::string("\0", 1)},
      {"empty2.txt", "", 0, 100, ""},
      {"raw.txt", "abc", 0, 100, "abc"},
      {"cut.txt", "abcdef", 1, 4, std::string("abc\0", 4)},
      {"fits.txt", "abcd", 0, 4, "abcd"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(folder_.WriteFile(c.name, c.bytes));
    // Starts larger than any expected result, so the size comparison also proves that the handle
    // shrinks to fit.
    KLUniqueHandle h(KLNewHandle(50));
    ASSERT_THAT(KLReadFileToHandle(FileFor(c.name), h.get(), c.maximum, c.terminate), IsOk()) << c.name;
    KLHandleLock lock(h.get());
    EXPECT_EQ(std::string(lock.chars(), KLGetHandleSize(h.get())), c.expected) << c.name;
    EXPECT_FALSE(files_.back()->IsOpen());
  }
}

// A missing handle and a missing file object give the same memory code, and the file is closed
// again in the first case.
TEST_F(TextFileTest, ReadFileToHandleErrors) {
  ASSERT_TRUE(folder_.WriteFile("a.txt", "abc"));
  EXPECT_THAT(KLReadFileToHandle(FileFor("a.txt"), 0, 100, 1), HasCode(kKLErrFileMemory));
  EXPECT_FALSE(files_.back()->IsOpen());
  KLUniqueHandle h(KLNewHandle(0));
  EXPECT_THAT(KLReadFileToHandle(FileFor("missing.txt"), h.get(), 100, 1), ::testing::Not(IsOk()));
  EXPECT_THAT(KLReadFileToHandle(nullptr, h.get(), 100, 1), HasCode(kKLErrFileMemory));
}

}  // namespace
