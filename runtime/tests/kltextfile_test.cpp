// CTextFile: lines read with every line-end form, pieces of long lines, the text limit,
// terminators and formatted writes, on real files in a temporary drive C:.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/klfile/klfile.h"
#include "runtime/tests/klfile_fixture.h"
#include "testing/console_capture.h"
#include "testing/result_matchers.h"
#include "testing/temp_folder.h"

namespace {

using ::testing::HasSubstr;
using vell::testing::HasCode;
using vell::testing::IsOk;

using TextFilePtr = vell::testing::KLFilePtr<CTextFile>;

// Gives a test its own temporary drive C: in data_, which is destroyed after the test body, when
// file objects local to the body are already gone.
class KLTextFileTest : public ::testing::Test {
 protected:
  // A text file object on C:\<name>, opened with `access`.
  TextFilePtr OpenText(const char* name, uint32_t access = kKLRead) {
    TextFilePtr f(KLNewTextFile());
    EXPECT_THAT(f->SetPathC((std::string("C:\\") + name).c_str()), IsOk());
    // Create runs only for write access to a file that is not there yet; a missing file opened for
    // reading fails at Open. The checks are EXPECT_ because ASSERT_ cannot be used in a function
    // that returns a value.
    if ((access & kKLWrite) && !data_.Exists(name)) {
      EXPECT_THAT(f->Create(), IsOk());
    }
    EXPECT_THAT(f->Open(access, kKLShareAll), IsOk());
    return f;
  }

  struct Line {
    int32_t result;
    int32_t length;
    std::string text;  // up to the first NUL
  };
  // Reads lines with the given capacity until 4107 with length 0 (at most 20).
  std::vector<Line> ReadAll(CTextFile* f, int32_t capacity) {
    std::vector<Line> lines;
    for (int i = 0; i < 20; ++i) {
      // One byte beyond the capacity holds the terminating NUL. The 'x' fill ensures that a NUL
      // found in the text was put there by ReadLine.
      std::vector<char> buffer(capacity + 1, 'x');
      int32_t length = capacity;
      const int32_t result = f->ReadLine(buffer.data(), &length);
      lines.push_back({result, length, std::string(buffer.data())});
      // The failing read has been recorded too, so a file of four lines gives five entries.
      if (result != 0) break;
    }
    return lines;
  }

  vell::testing::TempDataFolder data_;
};

TEST_F(KLTextFileTest, LinesEndWithAnyMixOfOneCrAndOneLf) {
  ASSERT_TRUE(data_.WriteFile("t.txt", "one\r\ntwo\n\nthree"));
  TextFilePtr f = OpenText("t.txt");
  const std::vector<Line> lines = ReadAll(f.get(), 100);
  ASSERT_EQ(lines.size(), 5u);
  // Lengths count the line end, which the text leaves out: "one" with CR LF is 5. The sum 5 + 4 +
  // 1 + 5 equals the file's 15 bytes, so nothing is lost or read twice.
  const Line expected[] = {{0, 5, "one"}, {0, 4, "two"}, {0, 1, ""}, {0, 5, "three"}, {4107, 0, ""}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(lines[i].result, expected[i].result) << i;
    EXPECT_EQ(lines[i].length, expected[i].length) << i;
    EXPECT_EQ(lines[i].text, expected[i].text) << i;
  }

  // LF CR counts as one line end too; CR CR is two.
  ASSERT_TRUE(data_.WriteFile("u.txt", "a\n\rb\r\rc"));
  TextFilePtr g = OpenText("u.txt");
  const std::vector<Line> more = ReadAll(g.get(), 100);
  ASSERT_EQ(more.size(), 5u);
  // The seven bytes split as 3, 2, 1 and 1: a with LF CR, b with CR, a lone CR as an empty line,
  // then c.
  EXPECT_EQ(more[0].length, 3);
  EXPECT_EQ(more[1].length, 2);
  EXPECT_EQ(more[1].text, "b");
  EXPECT_EQ(more[2].length, 1);
  EXPECT_EQ(more[3].text, "c");
}

TEST_F(KLTextFileTest, LongLinesComeInPiecesOfTheCapacity) {
  ASSERT_TRUE(data_.WriteFile("t.txt", "abcdef\r\n"));
  TextFilePtr f = OpenText("t.txt");
  // Two full pieces take the six letters, and the CR LF then comes alone as an empty text of
  // length 2. That entry ends the long line and is not a blank line of its own.
  const std::vector<Line> lines = ReadAll(f.get(), 3);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "abc");
  EXPECT_EQ(lines[0].length, 3);
  EXPECT_EQ(lines[1].text, "def");
  EXPECT_EQ(lines[2].text, "");
  EXPECT_EQ(lines[2].length, 2);
  EXPECT_EQ(lines[3].result, 4107);
}

TEST_F(KLTextFileTest, TextLimitStopsReading) {
  ASSERT_TRUE(data_.WriteFile("t.txt", "0123456789"));
  TextFilePtr f = OpenText("t.txt");
  EXPECT_THAT(f->SetTextLimit(-2), HasCode(4118));
  EXPECT_THAT(f->SetTextLimit(5), IsOk());
  char buffer[64];
  int32_t length = 63;
  EXPECT_THAT(f->ReadLine(buffer, &length), IsOk());
  EXPECT_EQ(length, 5);
  EXPECT_STREQ(buffer, "01234");
  // ReadLine has overwritten length with 5, so the capacity must be set again before the next
  // call.
  length = 63;
  EXPECT_THAT(f->ReadLine(buffer, &length), HasCode(4107));
  EXPECT_EQ(length, 0);
}

TEST_F(KLTextFileTest, SetEOFLowersTheTextLimit) {
  TextFilePtr f = OpenText("t.txt", kKLReadWrite);
  ASSERT_THAT(f->WriteCString("0123456789"), IsOk());
  ASSERT_THAT(f->SetTextLimit(8), IsOk());
  // Cutting the file at 4 also pulls the limit down from 8 to 4. Had it stayed at 8, the last read
  // would give "0123ABCD".
  ASSERT_THAT(f->SetEOF(4), IsOk());
  // The file grows again past the old limit; reading still stops at 4.
  ASSERT_EQ(f->Seek(4, 0), 4);
  ASSERT_THAT(f->WriteCString("ABCDEF"), IsOk());
  ASSERT_EQ(f->Seek(0, 0), 0);
  char buffer[64];
  int32_t length = 63;
  EXPECT_THAT(f->ReadLine(buffer, &length), IsOk());
  EXPECT_EQ(length, 4);
  EXPECT_STREQ(buffer, "0123");
}

TEST_F(KLTextFileTest, WritesUseTheLineTerminator) {
  {
    // The inner scope releases the file object before the contents are read back below.
    TextFilePtr f = OpenText("w.txt", kKLWrite);
    EXPECT_THAT(f->SetLineEnd("abc"), HasCode(4118));
    EXPECT_THAT(f->SetLineEnd("\n"), IsOk());
    // The length of the text goes in and comes back with the terminator added: 1 + 1 = 2.
    int32_t length = 1;
    EXPECT_THAT(f->WriteLine("x", &length), IsOk());
    EXPECT_EQ(length, 2);
    EXPECT_THAT(f->SetLineEnd("\r\n"), IsOk());
    // A line feed in the format is written as the current terminator, so this gives a, CR LF, b7.
    // The line written earlier keeps its bare LF.
    EXPECT_THAT(f->Printf("a\nb%d", 7), IsOk());
    EXPECT_THAT(f->Printf("%s\n\n", "end"), IsOk());
  }
  EXPECT_EQ(data_.ReadFile("w.txt"), "x\na\r\nb7end\r\n\r\n");
}

TEST_F(KLTextFileTest, BadArgumentsPrintTheAssertionLine) {
  ASSERT_TRUE(data_.WriteFile("t.txt", "abc"));
  TextFilePtr f = OpenText("t.txt");
  vell::testing::ConsoleCapture console;
  char buffer[8];
  int32_t length = 4;
  EXPECT_THAT(f->ReadLine(nullptr, &length), HasCode(4125));
  EXPECT_THAT(console.Text(), HasSubstr("Assertion failed: p != 0"));
  EXPECT_THAT(f->ReadLine(buffer, nullptr), HasCode(4125));
  EXPECT_THAT(console.Text(), HasSubstr("Assertion failed: len != 0"));
  length = 0x10000;
  EXPECT_THAT(f->ReadLine(buffer, &length), HasCode(4125));
  EXPECT_THAT(console.Text(), HasSubstr("Assertion failed: *len >= 0 && *len < 0x10000L"));
  EXPECT_THAT(f->WriteLine("x", nullptr), HasCode(4125));
  // Zero is inside the permitted range, so no assertion stops the call; it ends with 4107 although
  // the file still holds "abc".
  length = 0;
  EXPECT_THAT(f->ReadLine(buffer, &length), HasCode(4107));
}

TEST_F(KLTextFileTest, KindFlagsAndSpecCopies) {
  TextFilePtr text(KLNewTextFile());
  vell::testing::KLFilePtr<CDiskFile> disk(KLNewDiskFile());
  EXPECT_EQ(text->GetKindFlags(), 3u);
  ASSERT_THAT(disk->SetPathC("C:\\"), IsOk());
  // A text file refuses the spec of a plain disk file, while the copy the other way round works
  // and carries folder and name over.
  EXPECT_THAT(text->CopySpecFrom(disk.get()), HasCode(4125));
  ASSERT_THAT(text->SetPathC("C:\\"), IsOk());
  ASSERT_THAT(text->SetName("a.txt", 0), IsOk());
  EXPECT_THAT(disk->CopySpecFrom(text.get()), IsOk());
  char path[256];
  EXPECT_THAT(disk->GetFullPath(path, sizeof path), IsOk());
  EXPECT_STREQ(path, "C:\\a.txt");
}

}  // namespace
