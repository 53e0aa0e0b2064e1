// The line editor and the typed argument readers, driven by a terminal that plays back keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/admin/cli.h"
#include "server/kernel/tests/script_terminal.h"
#include "testing/state_reset.h"

namespace {

using vell::testing::ScriptTerminal;

const vell::testing::CaseStateReset kReset([] { SetCLUITerminal(nullptr); });

class CLIEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    CLIInitBuiltins(&cli_, nullptr);
    SetCLUITerminal(&term_);
  }
  void TearDown() override { SetCLUITerminal(nullptr); }
  // The reader's argument text as a line it may cut into words.
  char* Args(const std::string& text) {
    // The text is copied into a writable buffer with a closing zero, because the readers may cut
    // it in place. The next call reuses the buffer, so pointers from an earlier one must not be
    // kept.
    args_.assign(text.begin(), text.end());
    args_.push_back(0);
    cursor_ = args_.data();
    return args_.data();
  }

  CLIContext cli_;
  ScriptTerminal term_;
  std::vector<char> args_;
  // The readers take a char**. Assigning the result of Args to this member gives an lvalue whose
  // address can be passed in the same expression.
  char* cursor_ = nullptr;
};

TEST_F(CLIEdit, EditorKeys) {
  const std::string left = "\x1B[D";
  // The cursor is an offset from 0 to the text length. With "abcdefghijk" and the cursor at 0,
  // Ctrl-D moves to 8, and the inserted X leaves it at 9; Ctrl-S from 5 would reach -3 and stops
  // at 0.
  struct Case {
    const char* what;
    std::string text;
    int cursor;
    size_t maximum;
    // False means overwrite. At the maximum length both modes refuse a further character and leave
    // text and cursor alone.
    bool insert;
    std::string keys;  // typed, Return at the end
    std::string result;
    int cursorAfter;
  } cases[] = {
      {"insert at the end", "abc", 3, 10, true, "d", "abcd", 4},
      {"Ctrl-A to the start", "abc", 3, 10, true, "\x01X", "Xabc", 1},
      {"Ctrl-F to the end", "abc", 0, 10, true, "\x06X", "abcX", 4},
      {"left twice, then backspace", "abc", 3, 10, true, left + left + "\x08", "bc", 0},
      {"backspace at the start", "abc", 0, 10, true, "\x08", "abc", 0},
      {"Delete at the cursor", "abc", 1, 10, true, "\x7F", "ac", 1},
      {"Delete at the end", "abc", 3, 10, true, "\x7F", "abc", 3},
      {"Ctrl-L deletes before the cursor", "abcd", 2, 10, true, "\x0C", "cd", 0},
      {"overwrite in the middle", "abc", 0, 10, false, "X", "Xbc", 1},
      {"overwrite at the maximum", "abc", 3, 3, false, "d", "abc", 3},
      {"insert into a full line", "abc", 1, 3, true, "X", "abc", 1},
      {"Ctrl-G switches to insert", "abc", 0, 10, false, "\x07X", "Xabc", 1},
      {"Ctrl-D right by 8, within the text", "abcdefghijk", 0, 20, true, "\x04X", "abcdefghXijk", 9},
      {"Ctrl-S left by 8, not below 0", "abcde", 5, 20, true, "\x13X", "Xabcde", 1},
      {"a cursor past the text is clamped", "ab", 9, 10, true, "X", "abX", 3},
  };
  for (const Case& c : cases) {
    term_ = ScriptTerminal(c.keys + "\r");
    std::string text = c.text;
    int cursor = c.cursor;
    // The editor gets a pointer to this flag, since Ctrl-G changes the mode while the line is
    // being edited.
    bool insert = c.insert;
    // With 0 as the key and interactive editing on, keys are taken from the terminal until one
    // ends the line; 13 is Return.
    EXPECT_EQ(CLIEditLine(&text, 0, c.maximum, &cursor, 1, true, &insert), 13) << c.what;
    EXPECT_EQ(text, c.result) << c.what;
    EXPECT_EQ(cursor, c.cursorAfter) << c.what;
  }
}

TEST_F(CLIEdit, EndingKeysAreAnsweredAndOtherKeysRingTheBell) {
  const std::vector<std::pair<std::string, int>> endings = {
      {"\r", 13}, {"\x1B[A", kCLIKeyUp}, {"\x1B[B", kCLIKeyDown}, {"\x03", 3}};
  for (const auto& [keys, key] : endings) {
    term_ = ScriptTerminal("x" + keys);
    std::string text;
    int cursor = 0;
    EXPECT_EQ(CLIEditLineInteractive(&text, 0, 10, &cursor, 1), key) << key;
    // Every ending key leaves the typed text in place, Ctrl-C included, so the caller must look at
    // the returned key to know whether the line was abandoned.
    EXPECT_EQ(text, "x");
  }
  // A key that is no character rings, and the line it was typed in is refused at its Return
  // (the text would not be what was typed): a control character, or Esc with a letter.
  std::string text;
  int cursor = 0;
  // The last two scripts go on with ordinary letters after the bad key and are refused all the
  // same: later good keys do not clear the mark.
  for (const char* keys : {"\x02\r", "ev\til\r", "ev\x1Bil\r"}) {
    term_ = ScriptTerminal(keys);
    text.clear();
    cursor = 0;
    EXPECT_EQ(CLIEditLineInteractive(&text, 0, 10, &cursor, 1), kCLIKeyRefusedLine) << keys;
    EXPECT_NE(term_.written.find('\a'), std::string::npos) << keys;
    EXPECT_NE(term_.written.find("it was not taken"), std::string::npos) << keys;
  }
  text.clear();
  cursor = 0;
  // Not interactive: one key, then 0 for a character and 1033 for another handled key.
  bool insert = true;
  // Here the key comes in as an argument, and the call returns after handling that one key.
  EXPECT_EQ(CLIEditLine(&text, 'a', 10, &cursor, 1, false, &insert), 0);
  // Key 1 is Ctrl-A. It moves the cursor to 0 and leaves the text alone, so the cursor needs no
  // reset for the next part.
  EXPECT_EQ(CLIEditLine(&text, 1, 10, &cursor, 1, false, &insert), kCLIKeyHandled);
  EXPECT_EQ(text, "a");
  // A terminal whose keys have ended ends the line as an abort.
  term_ = ScriptTerminal("ab");
  text.clear();
  // The answer is 3, the same as for Ctrl-C, so callers need only one abort case. What was typed
  // before the end is kept.
  EXPECT_EQ(CLIEditLineInteractive(&text, 0, 10, &cursor, 1), 3);
  EXPECT_EQ(text, "ab");
}

TEST_F(CLIEdit, WithEchoOffOnlyStarsAreShown) {
  // The backspace removes the last "t" and the next key types it again, so deleting is covered as
  // well as typing.
  term_ = ScriptTerminal("secret\x08t\r");
  std::string text;
  int cursor = 0;
  EXPECT_EQ(CLIEditLineInteractive(&text, 0, 12, &cursor, 0), 13);
  EXPECT_EQ(text, "secret");
  // Searches for any single letter of the word, so even one echoed character fails the test.
  EXPECT_EQ(term_.written.find_first_of("secrt"), std::string::npos) << term_.written;
  EXPECT_NE(term_.written.find("******"), std::string::npos);
}

TEST_F(CLIEdit, NumbersWithinTheirRange) {
  struct Case {
    std::string word;
    // A range of 0 to 0 means no limits, which is why -123456 is accepted. 99999999999 is still
    // refused, because it does not fit in 32 bits.
    int32_t minimum, maximum;
    int32_t value;
    bool complaint;
  } cases[] = {
      {"-123456", 0, 0, -123456, false}, {"7", 1, 10, 7, false},  {"11", 1, 10, 5, true},
      {"12abc", 0, 0, 5, true},          {"", 1, 10, 5, false},   {"99999999999", 0, 0, 5, true},
  };
  for (const Case& c : cases) {
    term_.written.clear();
    // Cleared for each case, so that a complaint about an earlier word cannot be taken for one
    // about this word.
    cli_.passThroughRequested = 0;
    // With an empty prompt nothing is asked: a bad or missing word yields the default 5, and only
    // the bad one draws a complaint.
    EXPECT_EQ(CLIReadLong(&cli_, "", &(cursor_ = Args(c.word)), 5, c.minimum, c.maximum), c.value) << c.word;
    EXPECT_EQ(cli_.passThroughRequested, c.complaint ? kCLIBadNumber : 0) << c.word;
    const std::string message = "Type a number between " + std::to_string(c.minimum) + " and " + std::to_string(c.maximum);
    EXPECT_EQ(term_.written.find(message) != std::string::npos, c.complaint) << c.word << ": " << term_.written;
  }
  // With a prompt the bad number is asked again: the answer typed replaces the offered default.
  term_ = ScriptTerminal("\x0C" "8\r");
  EXPECT_EQ(CLIReadLong(&cli_, "Count? ", &(cursor_ = Args("11")), 5, 1, 10), 8);
  // Starts at 1, so the 0 expected below has to be written by the parser: an empty text counts as
  // a valid number of value 0.
  int32_t v = 1;
  EXPECT_EQ(CLIParseLong("", &v), 1);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(CLIParseLong("12abc", &v), 0);
}

TEST_F(CLIEdit, ChoicesByWordPrefixOrKeys) {
  const char* list = "AN AR DN";
  // Indexes count from 0 in list order. "a" begins both AN and AR, and the first match wins; an
  // unknown or missing word gives the default 2.
  struct Case {
    std::string word;
    int32_t index;
    bool complaint;
  } cases[] = {{"a", 0, false}, {"ar", 1, false}, {"dn", 2, false}, {"AN", 0, false}, {"x", 2, true}, {"", 2, false}};
  for (const Case& c : cases) {
    term_.written.clear();
    EXPECT_EQ(CLIReadChoice(&cli_, "", &(cursor_ = Args(c.word)), 2, list), c.index) << c.word;
    EXPECT_EQ(term_.written.find("x is not valid.\nPossible choices: AN AR DN\n") != std::string::npos, c.complaint);
  }
  // From the default 0, a blank or Down steps forward and Up steps back, both wrapping round: Up
  // gives 2, and three forward steps give 0 again. A letter jumps to the choice it begins, and "q"
  // changes nothing.
  struct Keys {
    std::string keys;
    int32_t index;
  } keys[] = {
      {"d\r", 2}, {" \r", 1}, {"\x1B[A\r", 2}, {" \x1B[B \r", 0}, {"q\r", 0}, {"?\r", 0},
  };
  for (const Keys& k : keys) {
    term_ = ScriptTerminal(k.keys);
    EXPECT_EQ(CLIReadChoice(&cli_, "Kind: ", &(cursor_ = Args("")), 0, list), k.index) << k.keys;
  }
  // Reads the output of the last script only, so the "?" case has to stay last in the table.
  EXPECT_NE(term_.written.find("Possible choices: AN AR DN"), std::string::npos);
  CLISetAbortMode(&cli_, kCLIAbortDefault);
  // The blank moves from choice 1 to 2 before Ctrl-C, so the expected 1 can only be the default
  // and not the current choice.
  term_ = ScriptTerminal(" \x03");
  EXPECT_EQ(CLIReadChoice(&cli_, "Kind: ", &(cursor_ = Args("")), 1, list), 1) << "an abort yields the default";

  EXPECT_EQ(CLILastChoiceIndex(list), 2);
  EXPECT_EQ(CLINthChoice(1, list), "AR");
  EXPECT_EQ(CLINthChoice(3, list), "");
  int same = 0;
  // The results are 3 for equal words, 2 for a beginning of the name, 1 when the word sorts after
  // it and 0 when before. Case is ignored, and the count receives the number of matching leading
  // characters.
  EXPECT_EQ(CLIComparePrefix("wri", "WRITE", &same), 2);
  EXPECT_EQ(same, 3);
  EXPECT_EQ(CLIComparePrefix("write", "WRITE", &same), 3);
  EXPECT_EQ(CLIComparePrefix("X", "WRITE", &same), 1);
  EXPECT_EQ(CLIComparePrefix("A", "WRITE", &same), 0);
}

TEST_F(CLIEdit, TextAnswersAndAbortedPrompts) {
  EXPECT_EQ(CLIReadText(&cli_, "", &(cursor_ = Args("")), "none", 20), "none");
  // The quotes make both words one argument, which is then cut to the maximum of 5 characters.
  EXPECT_EQ(CLIReadText(&cli_, "", &(cursor_ = Args("'two words' more")), "none", 5), "two w");
  // Two backspaces shorten the offered "old" to "o", and "ew" completes it. The literal is split
  // because "e" is a hex digit and would join the escape.
  term_ = ScriptTerminal("\x08\x08" "ew\r");
  EXPECT_EQ(CLIReadText(&cli_, "Name: ", &(cursor_ = Args("")), "old", 20), "oew") << "the default is offered";
  EXPECT_NE(term_.written.find("Name: old"), std::string::npos);

  // Abort mode 2 yields the default; mode 1 abandons the line being run.
  CLISetAbortMode(&cli_, kCLIAbortDefault);
  term_ = ScriptTerminal("zz\x03");
  EXPECT_EQ(CLIReadText(&cli_, "Name: ", &(cursor_ = Args("")), "old", 20), "old");
  // The returned default looks like an ordinary answer; this code is what tells a caller that the
  // prompt was aborted.
  EXPECT_EQ(cli_.passThroughRequested, kCLIPromptAborted);
  CLISetAbortMode(&cli_, kCLIAbortLine);
  ASSERT_EQ(CLIAddCommand(&cli_, "ASK",
                          [](CLIContext* c, char* rest, std::string* out) {
                            *out = CLIReadText(c, "Name: ", &rest, "old", 20);
                            return KLErr(7);
                          },
                          "", kCLIKindBatch),
            0);
  term_ = ScriptTerminal("x\x03");
  std::string output;
  // Neither the handler's 7 nor its text reaches the caller: the abort replaces both with 0 and
  // "<Abort>".
  EXPECT_EQ(CLIExecute(&cli_, "ASK", &output), 0);
  EXPECT_EQ(output, "<Abort>\n");
}

}  // namespace
