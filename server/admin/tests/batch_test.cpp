// Batch administration runs: lines as a database extension runs them, option words, and who
// may run what (the multi-site setup's switch and password, the stop without a password).
#include "server/admin/batch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/store/access/adminchk.h"
#include "server/store/format/objformat.h"
#include "testing/console_capture.h"
#include "testing/state_reset.h"

namespace {

using vell::testing::ConsoleCapture;

// The hooks and the administrator's name are process-wide, so one case's settings would otherwise
// carry over into another.
const vell::testing::CaseStateReset kReset([] {
  SetBatchHooks(BatchHooks{});
  SetAdminName(nullptr);
});

// The hook is a plain function pointer, so the table's `allowed` flag reaches it through this
// global.
bool gAllowed = false;
// A null word asks only whether batch administration is on; any other word must also match the
// password. An empty word is not null and fails the comparison.
bool Authorised(const char* word) { return gAllowed && (word == nullptr || std::strcmp(word, "s3cret") == 0); }

TEST(Batch, LinesRunAsADatabaseExtensionRunsThem) {
  SetAdminName(reinterpret_cast<const unsigned char*>("\x04" "root"));
  // WRITE keeps both blanks between its words. A comment must start in the first column: with one
  // blank before the slashes the line counts as an invalid command.
  struct Case {
    const char* line;
    int32_t result;
    std::string output;
  } cases[] = {
      {"GETADMIN", 0, "root\r"},
      {"GETA", 0, "root\r"},  // the first command that begins with it
      {"WRITE hello  there", 0, "hello  there\r"},
      {"NOPE x", 1011, ">>NOPE x<<\r   Invalid command\r\r"},
      {"// a comment", 0, ""},
      {" // indented", 1011, ">> // indented<<\r   Invalid command\r\r"},
      {"", 0, ""},
      {"EXIT", 1011, ">>EXIT<<\r   Invalid command\r\r"},  // no execs in such a run
      {"PW wrong", 0, ">>EXIT<<\r   Invalid command\r\r"},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(RunBatchCommand(c.line, &output, 300), c.result) << c.line;
    EXPECT_EQ(output, c.output) << c.line;
  }
  std::string output;
  EXPECT_EQ(RunBatchCommand("FEEDBACK off", &output, 300), 0);
  EXPECT_EQ(BatchFeedback(), 0);
  // A word that FEEDBACK does not know is not an error and switches it on: the value goes from 0
  // to 1.
  EXPECT_EQ(RunBatchCommand("FEEDBACK maybe", &output, 300), 0);
  EXPECT_EQ(BatchFeedback(), 1);
  // The room counts the closing zero, so 5 bytes hold four characters.
  EXPECT_EQ(RunBatchCommand("WRITE 0123456789", &output, 5), 0);
  EXPECT_EQ(output, "0123") << "cut to the room given";
  EXPECT_EQ(BatchCommandCode(), 0) << "the status is reset after the line";
}

// A batch line's user id with a control character in it makes no user (tidying would have
// made another id of it): ADD says why, whatever the character.
TEST(Batch, AddRefusesAControlCharacterInTheUserId) {
  // The letter after each escape is an i, which is no hex digit and so ends the escape; a letter
  // from a to f there would become part of the character's code.
  for (const std::string& id : {std::string("ev\x1bil"), std::string("ev\x01il"), std::string("ev\x7fil")}) {
    std::string output;
    EXPECT_EQ(RunBatchCommand(("ADD network " + id + " Evil E Vil x pw-evil").c_str(), &output, 300), 1050);
    // The message is checked in two pieces, before and after the control character, so the test
    // does not fix how that character is shown.
    EXPECT_NE(output.find("Add: Refused 'ev"), std::string::npos) << output;
    EXPECT_NE(output.find("': a control character in the user id"), std::string::npos) << output;
  }
}

TEST(Batch, OptionWordsAtTheEndOfALine) {
  // Bits 0 to 25 stand for the letters A to Z, in either case; 0x40000000 marks a plus, 0x20000000
  // a minus and 0x80000000 a star. "+ABC -x" gives 1 + 2 + 4 for the letters, bit 23 for X and
  // both sign bits, 0x60800007 in all.
  struct Case {
    std::string arguments;
    uint32_t mask;
    std::string left;
  } cases[] = {
      {"name +ABC -x", 0x60000000u | 1u | 2u | 4u | (1u << ('X' - 'A')), "name"},
      {"name +n", 0x40000000u | (1u << ('N' - 'A')), "name"},
      {"name +N", 0x40000000u | (1u << ('N' - 'A')), "name"},
      {"name -5", 0, "name -5"},        // a negative number is an argument
      {"two words", 0, "two words"},
      {"count 5", 0, "count 5"},        // so is a plain number
      {"x +t*", 0xC0000000u | (1u << ('T' - 'A')), "x"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    std::string text = c.arguments;
    // The scan works on the text in place and leaves blanks where the options stood, hence the
    // copy and the trimming after it. For an empty text the search gives npos, and npos + 1 wraps
    // to 0, so the erase is still valid.
    EXPECT_EQ(BatchScanOptions(text.data()), c.mask) << c.arguments;
    text.erase(text.find_last_not_of(' ') + 1);
    EXPECT_EQ(text, c.left) << c.arguments;
  }
  const uint32_t mask = 0x40000000u | 1u | 2u;
  // The sign and all letters asked for must be there: "-a" fails for want of the minus bit
  // although A is set, and "c" for want of the letter.
  EXPECT_TRUE(BatchHasOptions(mask, "+ab"));
  EXPECT_FALSE(BatchHasOptions(mask, "-a"));
  EXPECT_FALSE(BatchHasOptions(mask, "c"));
  EXPECT_TRUE(BatchHasMoreWords("  x "));
  EXPECT_FALSE(BatchHasMoreWords("  \t"));
}

// A message from someone who is not the administrator.
BatchSource Mail(const std::string& script) {
  // The returned source belongs to the caller. Its sender has a name and an id, but nothing here
  // makes it the administrator.
  BatchSource s;
  s.textObject = false;
  s.sender.SetPStr(NameID::kName, NameID::kNameField, reinterpret_cast<const unsigned char*>("\x04" "dana"));
  s.sender.SetU32(NameID::kId, 77);
  s.script = script;
  return s;
}

TEST(Batch, WhoMayRunAScript) {
  const unsigned char label[] = "\x04" "test";
  SetBatchHooks(BatchHooks{nullptr, &Authorised});
  // Every script ends with the same WRITE line, whose word on the console shows whether the script
  // got that far. The scripts end their lines with a carriage return, a newline or both. A comment
  // before the password does no harm, while a command there stops the run.
  struct Case {
    const char* what;
    bool allowed;
    std::string script;
    bool ran;
    const char* logged;
  } cases[] = {
      {"dropped while batch administration is off", false, "PW s3cret\rWRITE +c ran\r", false, nullptr},
      {"stopped at the first command without a password", true, "GETADMIN\rPW s3cret\rWRITE +c ran\r", false,
       "Batch processing stopped (No password)."},
      {"a wrong password ends the script", true, "PW nope\nWRITE +c ran\n", false, "Batch Admin - bad password"},
      {"an empty password never matches", true, "PW\nWRITE +c ran\n", false, "Batch Admin - bad password"},
      {"the setup's password opens the full set", true, "// hello\r\nPW s3cret\r\nWRITE +c ran\r\n", true,
       "Batch Admin message from dana"},
  };
  for (const Case& c : cases) {
    gAllowed = c.allowed;
    ConsoleCapture console;
    BatchSource source = Mail(c.script);
    ProcessBatchMessage(&source, label);
    EXPECT_EQ(console.Contains("ran\n"), c.ran) << c.what << ": " << console.Text();
    if (c.logged != nullptr) {
      EXPECT_TRUE(console.Contains(c.logged)) << c.what << ": " << console.Text();
    }
    // The start and end lines are expected for each script, even one that is dropped, and the
    // count of runs must be back at 0 afterwards.
    EXPECT_TRUE(console.Contains("Batch Admin Start : test")) << c.what;
    EXPECT_TRUE(console.Contains("Batch Admin Done.")) << c.what;
    EXPECT_EQ(BatchRuns(), 0);
  }
}

}  // namespace

namespace {

// Names written into listings come back as one word each, or are left out.
TEST(Batch, NamesInListingsAreQuotedSoThatTheyReadBackWhole) {
  // Double quotes are used unless the name contains one, then single quotes. A name with both
  // kinds, or with a line break, cannot be written as one word and is refused. An empty name
  // becomes a pair of quotes, so it still holds its place in the line.
  struct Case {
    std::string name;
    bool written;
    std::string word;
  } cases[] = {
      {"Plain name", true, "\"Plain name\""},
      {"O\"Neil", true, "'O\"Neil'"},
      {"it's", true, "\"it's\""},
      {"", true, "\"\""},
      {"both \" and '", false, ""},
      {"two\rlines", false, ""},
      {"line\nfeed", false, ""},
  };
  for (const Case& c : cases) {
    // Puts the length in front as a single byte, the form BatchQuoteWord takes; the names here are
    // short enough for it.
    const std::string p = std::string(1, static_cast<char>(c.name.size())) + c.name;
    std::string word;
    EXPECT_EQ(BatchQuoteWord(reinterpret_cast<const unsigned char*>(p.data()), &word), c.written) << c.name;
    if (c.written) {
      EXPECT_EQ(word, c.word) << c.name;
      // The reader takes a pointer to a writable character pointer and needs a closing zero, so
      // the word is copied into a buffer of its own.
      std::vector<char> line(word.begin(), word.end());
      line.push_back(0);
      char* cursor = line.data();
      EXPECT_EQ(std::string(CLINextWord(&cursor)), c.name) << "read back";
    }
  }
}

}  // namespace
