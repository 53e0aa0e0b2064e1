// The command-line interpreter: its table, lines, aliases, history, execs and the interactive
// loop over a terminal that plays back keys.
#include "server/admin/cli.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/kernel/tests/script_terminal.h"
#include "testing/state_reset.h"

namespace {

using vell::testing::ScriptTerminal;

// The terminal pointer is global and points into a fixture object, so it goes back to null instead
// of being left on a destroyed terminal.
const vell::testing::CaseStateReset kReset([] { SetCLUITerminal(nullptr); });

// Lines from a list; its end is error 1 (the end of data).
class Lines : public CLILineSource {
 public:
  explicit Lines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  KLErr ReadLine(std::string* line, size_t maximum) override {
    // The end is sticky: next_ stays put, so every further call also answers 1.
    if (next_ >= lines_.size()) return 1;
    *line = lines_[next_++].substr(0, maximum);
    return 0;
  }

 private:
  std::vector<std::string> lines_;
  size_t next_ = 0;
};

// Handlers are plain functions without captures, so what they receive goes into this shared list.
// SetUp empties it, which keeps one test's arguments out of the next.
std::vector<std::string>& Seen() {
  static std::vector<std::string> seen;
  return seen;
}

// Keeps a copy of the argument text, so later changes to the line buffer do not alter what was
// recorded. The 0 makes the line count as successful.
KLErr Record(CLIContext*, char* rest, std::string*) {
  Seen().push_back(rest);
  return 0;
}

class CLI : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture becomes the context's owner. The per-line callback casts that untyped pointer
    // back to CLI*, so it has to be exactly this type.
    CLIInitBuiltins(&cli_, this);
    // Tests later assign a new script to term_; its address stays the same, so the pointer
    // installed here remains good.
    SetCLUITerminal(&term_);
    Seen().clear();
  }
  void TearDown() override { SetCLUITerminal(nullptr); }
  // Runs a line: what the terminal shows, then the line's own output.
  std::string Run(const std::string& line, int32_t* result = nullptr) {
    term_.written.clear();
    std::string output;
    const int32_t r = CLIExecute(&cli_, line.c_str(), &output);
    if (result != nullptr) *result = r;
    // Both channels are joined, so a caller cannot tell from the result which of them carried the
    // text.
    return term_.written + output;
  }

  CLIContext cli_;
  ScriptTerminal term_;

 public:
  // Public because the callback reaches it through a CLI pointer, which the language does not
  // allow for a protected member inside a derived test class.
  int* counter = nullptr;  // lines seen by the per-line callback
};

TEST_F(CLI, LinesRunTheirCommands) {
  ASSERT_EQ(CLIAddCommand(&cli_, "TAKE", &Record, "", kCLIKindBatch), 0);
  // One blank after a plain command word is swallowed: two blanks before "lower" leave one. After
  // a quoted command word the blank stays, hence " quoted".
  struct Case {
    std::string line;
    std::string shown;
  } cases[] = {
      {"W hi there", "hi there"},           // W is WRITE, the first name it begins
      {"WRITEL hi", "hi\n"},                // ... WRITEL is WRITELN
      {"writeln  lower", " lower\n"},       // upper-cased for the lookup; the rest as it stands
      {"\"WRITELN\" quoted", " quoted\n"},  // a quoted command word loses its quotes
      {"zzz top", " 'zzz top' not found.\n"},
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.shown) << c.line;
  (void)Run("TAKE 'open quote \"and more");
  ASSERT_EQ(Seen().size(), 1u);
  EXPECT_EQ(Seen()[0], "'open quote \"and more") << "the arguments reach the handler unchanged";
  (void)Run("TAKE " + std::string(600, 'x'));
  ASSERT_EQ(Seen().size(), 2u);
  // The line is 605 characters long. Cut to 500, it loses "TAKE " (5 characters) to the command
  // word and leaves 495 for the handler.
  EXPECT_EQ(Seen()[1].size(), kCLILineMax - 5) << "a line is cut to 500 characters";
  EXPECT_EQ(Run("PROMPT $"), "");
  EXPECT_EQ(cli_.prompt, "$");
  EXPECT_EQ(CLIGetOwner(&cli_), this);
}

TEST_F(CLI, TheTableHoldsSixtyNamesAndReplacesInPlace) {
  // Counted at run time, so the fill loop below still reaches the limit exactly when built-in
  // commands are added or removed.
  const size_t builtins = cli_.symbols.size();
  ASSERT_EQ(CLIAddCommand(&cli_, "WRITE", &Record, "mine", kCLIKindBatch), 0);
  EXPECT_EQ(cli_.symbols.size(), builtins) << "a name registered again keeps its slot";
  (void)Run("WRITE x");
  EXPECT_EQ(Seen(), std::vector<std::string>{"x"});
  for (size_t i = builtins; i < kCLISymbolMax; ++i)
    ASSERT_EQ(CLIAddCommand(&cli_, ("C" + std::to_string(i)).c_str(), &Record, "", kCLIKindBatch), 0) << i;
  term_.written.clear();
  // A full table refuses a new name with -1 and a message, and the checks below show that nothing
  // of it was stored.
  EXPECT_EQ(CLIAddCommand(&cli_, "ONEMORE", &Record, "", kCLIKindBatch), -1);
  EXPECT_EQ(term_.written, "CLI: Out of symbol space\n");
  EXPECT_EQ(cli_.symbols.size(), kCLISymbolMax);
  EXPECT_EQ(CLILookup(&cli_, "ONEMORE", true).kind, kCLINotFound);
  // Strictly ascending names prove two things at once: the table stays sorted whatever the order
  // of registration, and no name occurs twice.
  for (size_t i = 1; i < cli_.symbols.size(); ++i) EXPECT_LT(cli_.symbols[i - 1].name, cli_.symbols[i].name);
}

TEST_F(CLI, AliasesExpandAndLoopsEnd) {
  EXPECT_EQ(Run("ALIAS greet WRITELN hello"), "");
  EXPECT_EQ(Run("GREET world"), "hello world\n");
  EXPECT_EQ(Run("gr folks"), "hello folks\n") << "an alias is abbreviated like a command";
  // The alias name was typed in lower case and is stored in upper case; its replacement text keeps
  // its own case.
  EXPECT_EQ(Run("ALIAS"), "Aliases:\n               GREET = WRITELN hello\n");
  // Each expansion of X adds only " Y", so 25 of them make about 51 characters. This loop is
  // therefore stopped by the count and not by the length.
  EXPECT_EQ(Run("ALIAS X X Y"), "");
  EXPECT_EQ(Run("X"), "Alias loop\n") << "25 expansions";
  // Here the length ends it: the first expansion gives 304 characters, and the second would give
  // 605, past the limit of 500.
  EXPECT_EQ(Run("ALIAS BIG BIG " + std::string(300, 'z')), "");
  EXPECT_EQ(Run("BIG"), "Alias loop\n") << "an expansion past 500 characters";
  // The missing line end in the next result shows that WRITE ran, although WRITELN is itself a
  // command in the table.
  EXPECT_EQ(Run("ALIAS WRITELN WRITE"), "");
  EXPECT_EQ(Run("WRITELN same line"), "same line") << "an alias replaces the command of its name";
}

TEST_F(CLI, CommandsListsWhatItsWordAsksFor) {
  ASSERT_EQ(CLIAddCommand(&cli_, "ADD", &Record, "", kCLIKindBatch), 0);
  (void)Run("ALIAS A1 WRITE x");
  const std::string plain = Run("COMMANDS");
  // The name is looked for between a line start and a blank, so a short one such as A1 cannot
  // match inside other text.
  for (const char* name : {"CLS", "PROMPT", "COMMANDS", "A1", "ADD"})
    EXPECT_NE(plain.find(std::string("\n") + name + " "), std::string::npos) << name;
  EXPECT_EQ(plain.find("QUIT"), std::string::npos);
  EXPECT_EQ(plain.rfind("Command Summary:\n", 0), 0u);
  EXPECT_NE(Run("COMMANDS all").find("\nQUIT "), std::string::npos);
  // The word is compared with its case: "all" adds QUIT to the list, while "ALL" gives the plain
  // list.
  EXPECT_EQ(Run("COMMANDS ALL"), plain);
}

TEST_F(CLI, HistoryMovesRepeatsAndDropsTheOldest) {
  for (int i = 0; i < 21; ++i) ASSERT_EQ(CLIHistoryAdd(&cli_, ("line " + std::to_string(i)).c_str()), 0);
  ASSERT_EQ(CLIHistoryAdd(&cli_, "line 3"), 0);
  ASSERT_EQ(CLIHistoryAdd(&cli_, ""), 0);
  EXPECT_EQ(cli_.history.size(), 21u);
  EXPECT_EQ(cli_.history.back(), "line 3");
  ASSERT_EQ(CLIHistoryAdd(&cli_, "line 21"), 0);
  EXPECT_EQ(cli_.history.size(), 21u);
  EXPECT_EQ(cli_.history.front(), "line 1") << "the 22nd distinct line drops the oldest";
  CLIRegisterExecCommands(&cli_);
  const std::string shown = Run("HISTORY");
  EXPECT_EQ(shown.rfind("line 1\nline 2\nline 4\n", 0), 0u);
  EXPECT_EQ(Run("0"), shown);
}

TEST_F(CLI, ExecsNestTenDeepAndExitEndsOne) {
  CLIRegisterExecCommands(&cli_);
  ASSERT_EQ(CLIAddCommand(&cli_, "TAKE", &Record, "", kCLIKindBatch), 0);
  std::string output;
  EXPECT_EQ(Run("EXIT"), "no exec running");
  // EXIT ends the source before its last line, so "TAKE 3" is never run, and the exec still
  // returns 0.
  ASSERT_EQ(CLIRunExec(&cli_, std::make_unique<Lines>(std::vector<std::string>{"TAKE 1", "TAKE 2", "EXIT", "TAKE 3"}),
                       &output),
            0);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(cli_.execs.empty());
  EXPECT_EQ(cli_.execDone, 1);

  // A handler that pushes a nested source: the running loop takes its lines next.
  static int depth = 0;
  ASSERT_EQ(CLIAddCommand(&cli_, "NEST",
                          [](CLIContext* c, char*, std::string* out) -> KLErr {
                            // Counted before the push, so the refused call is included: the outer
                            // source is level 1, calls 1 to 9 push levels 2 to 10, and call 10
                            // fails.
                            ++depth;
                            return CLIRunExec(c, std::make_unique<Lines>(std::vector<std::string>{"TAKE in", "NEST"}), out);
                          },
                          "", kCLIKindBatch),
            0);
  Seen().clear();
  int lines = 0;
  cli_.perLine = [](CLIContext* c, int32_t) { ++*static_cast<CLI*>(c->owner)->counter; };
  counter = &lines;
  term_.written.clear();
  ASSERT_EQ(CLIRunExec(&cli_, std::make_unique<Lines>(std::vector<std::string>{"NEST", "TAKE out"}), &output), 0);
  EXPECT_EQ(depth, 10) << "nine nested levels were pushed, the tenth refused";
  EXPECT_NE(term_.written.find("NEST - Not Found\n"), std::string::npos) << "the refused push fails its line";
  EXPECT_EQ(Seen().size(), 10u) << "each level's TAKE in, then TAKE out";
  EXPECT_EQ(Seen().back(), "out");
  // The ten sources hold two lines each, 20 in all, and the callback has to run more often than
  // that.
  EXPECT_GT(lines, 20);

  // A handler's -1 is reported with the line.
  cli_.perLine = nullptr;
  ASSERT_EQ(CLIAddCommand(&cli_, "FAIL", [](CLIContext*, char*, std::string*) { return KLErr(-1); }, "",
                          kCLIKindBatch),
            0);
  term_.written.clear();
  // A failing line is reported with its full text, but the exec as a whole still returns 0.
  ASSERT_EQ(CLIRunExec(&cli_, std::make_unique<Lines>(std::vector<std::string>{"FAIL now"}), &output), 0);
  EXPECT_EQ(term_.written, "FAIL now - Not Found\n");
}

TEST_F(CLI, ABadArgumentAlsoReachesTheDefaultHandlerWithPassThrough) {
  ASSERT_EQ(CLIAddCommand(&cli_, "COUNT",
                          [](CLIContext* c, char* rest, std::string*) {
                            (void)CLIReadLong(c, "", &rest, 1, 1, 9);
                            // The handler reports success even for 12, so only the reader's
                            // complaint can send the line on to the default handler.
                            return KLErr(0);
                          },
                          "", kCLIKindBatch),
            0);
  cli_.defaultHandler = &Record;
  (void)Run("COUNT 12");
  EXPECT_TRUE(Seen().empty()) << "pass-through is off";
  CLISetPassThrough(&cli_, 1);
  (void)Run("COUNT 12");
  // The default handler gets the whole line with its command word, whereas a table handler gets
  // only what follows it.
  EXPECT_EQ(Seen(), std::vector<std::string>{"COUNT 12"});
  (void)Run("COUNT 2");
  // A number in range is not passed on, so the complaint about the previous line does not carry
  // over.
  EXPECT_EQ(Seen().size(), 1u);
}

TEST_F(CLI, TheInteractiveLoopRecallsLinesWithTheArrows) {
  const std::string up = "\x1B[A", down = "\x1B[B";
  // The third line goes up twice, past "WRITELN two" to "WRITELN one". The fourth leaves "typed"
  // with Up and comes back to it with Down.
  term_ = ScriptTerminal("WRITELN one\r" "WRITELN two\r" + up + up + "\r" + "typed" + up + down + "\r" + "QUIT\r");
  std::string output;
  EXPECT_EQ(CLIInteractive(&cli_, "WRITELN start", &output), 0);
  const std::string& shown = term_.written;
  auto count = [&](const std::string& what) {
    int n = 0;
    for (size_t at = shown.find(what); at != std::string::npos; at = shown.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("start\n"), 1);
  EXPECT_EQ(count("WRITELN two\ntwo\n"), 1);
  EXPECT_EQ(count("WRITELN one\none\n"), 2) << "two steps up is the first line, run again";
  EXPECT_NE(shown.find("typed\n 'typed' not found.\n"), std::string::npos) << "down brings the typed line back";
  EXPECT_EQ(cli_.history.back(), "QUIT");
  EXPECT_EQ(cli_.quit, 1);
  // A terminal that goes away ends the loop.
  CLIContext other;
  // A fresh context is used because cli_ already has quit set to 1.
  CLIInitBuiltins(&other, nullptr);
  // The keys end without a Return, and the loop still ends with 0.
  term_ = ScriptTerminal("WRITELN x");
  EXPECT_EQ(CLIInteractive(&other, nullptr, &output), 0);
}

}  // namespace
