#include "runtime/klconsole.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "platform/win32/user_input.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"
#include "runtime/tests/klstartup_fixture.h"
#include "platform/timezone.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/temp_folder.h"

using ::testing::ElementsAre;
using vell::testing::ConsoleCapture;
using vell::testing::ProgramInstance;
using vell::testing::ProgramStrings;
using vell::testing::TempDataFolder;

namespace {

std::string Trimmed(std::string s) {
  size_t end = s.find_last_not_of(' ');
  s.resize(end == std::string::npos ? 0 : end + 1);
  return s;
}

void Put(CKLConsoleText& t, const std::string& s) { t.Append(s.data(), s.size()); }

TEST(ConsoleText, ControlCharacters) {
  CKLConsoleText t;
  vell::platform::ResetBeeps();
  Put(t, "abc\bX\rZ\xFFq\a");
  EXPECT_EQ(Trimmed(t.Line(0)), "Z q");
  EXPECT_EQ(vell::platform::BeepCount(), 1);
  EXPECT_EQ(t.cursor_x(), 3);
  Put(t, "\b\b\b\b\b");  // stops at column 0
  EXPECT_EQ(t.cursor_x(), 0);
  Put(t, "\x0B\x0C");  // stored like any other byte
  EXPECT_EQ(t.Line(0).substr(0, 2), "\x0B\x0C");
}

TEST(ConsoleText, TabAtColumn78StartsANewLine) {
  CKLConsoleText t;
  Put(t, std::string(78, 'x') + "\tY");
  EXPECT_EQ(t.Line(0), std::string(78, 'x') + "  ");
  EXPECT_EQ(Trimmed(t.Line(1)), "Y");
  EXPECT_EQ(t.cursor_y(), 1);

  CKLConsoleText u;
  Put(u, "ab\tc\td");
  EXPECT_EQ(Trimmed(u.Line(0)), "ab      c       d");
}

// A long line goes on on the next one at a word's start (a word as long as the line is
// cut); whoever reads the text back gets each written line whole.
TEST(ConsoleText, LongLinesWrapAtWordsAndReadBackWhole) {
  struct Case {
    std::string text;
    std::vector<std::string> shown;  // the window's lines, trimmed
  };
  const std::string a70(70, 'a');
  const Case cases[] = {
      {std::string(80, 'a') + "b", {std::string(80, 'a'), "b"}},
      {a70 + " bcdefghijkl mn", {a70, "bcdefghijkl mn"}},
      {a70 + " bcdefghi jk", {a70 + " bcdefghi", "jk"}},  // the blank at column 79 ends the line
      {a70 + " b\tc" + std::string(90, 'd'), {a70 + " b", "c" + std::string(79, 'd'), std::string(11, 'd')}},
      {"x " + std::string(78, 'y') + "z\nnext", {"x", std::string(78, 'y') + "z", "next"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CKLConsoleText t;
    Put(t, c.text);
    std::vector<std::string> shown;
    for (int y = 0; y <= t.last_line_used(); ++y) shown.push_back(Trimmed(t.Line(y)));
    EXPECT_EQ(shown, c.shown);
    std::string written = c.text;
    for (size_t tab = written.find('\t'); tab != std::string::npos; tab = written.find('\t')) {
      written.replace(tab, 1, std::string(8 - tab % 8, ' '));
    }
    std::vector<std::string> lines;
    for (size_t from = 0;;) {
      const size_t end = written.find('\n', from);
      lines.push_back(written.substr(from, end == std::string::npos ? std::string::npos : end - from));
      if (end == std::string::npos) break;
      from = end + 1;
    }
    EXPECT_EQ(t.UsedLines(), lines);
  }
}

// Lines the ring gives out again carry no continuation of the text they held before.
TEST(ConsoleText, ARecycledLineIsNotJoinedToItsOldText) {
  CKLConsoleText t(KLConsoleSettings{25, 40, 10});
  for (int i = 0; i < 30; ++i) Put(t, std::string(50, 'x') + "\n");
  for (int i = 0; i < 30; ++i) Put(t, "s" + std::to_string(i) + "\n");
  std::vector<std::string> expected;
  for (int i = 6; i < 30; ++i) expected.push_back("s" + std::to_string(i));
  expected.push_back("");
  EXPECT_EQ(t.UsedLines(), expected);
  t.Clear();
  Put(t, "short");
  EXPECT_EQ(t.UsedLines(), std::vector<std::string>{"short"});
  EXPECT_EQ(t.ContinuedAt(0), 0);
}

TEST(ConsoleText, RingDropsTheOldestLineWhenFull) {
  CKLConsoleText t;
  for (int i = 0; i < 399; ++i) Put(t, "line " + std::to_string(i) + "\n");
  EXPECT_EQ(t.cursor_y(), 399);
  EXPECT_EQ(t.first_line(), 0);
  EXPECT_EQ(t.scroll_lines(), 400 - 25);
  EXPECT_EQ(t.origin_y(), 399 - 24);

  Put(t, "line 399\n");  // the 400th line feed
  EXPECT_EQ(t.first_line(), 1);
  EXPECT_EQ(t.cursor_y(), 399);
  EXPECT_EQ(Trimmed(t.Line(0)), "line 1");
  EXPECT_EQ(Trimmed(t.Line(398)), "line 399");
  EXPECT_EQ(Trimmed(t.Line(399)), "");

  for (int i = 400; i < 1000; ++i) Put(t, "line " + std::to_string(i) + "\n");
  EXPECT_EQ(t.scroll_lines(), 400 - 25);
  EXPECT_EQ(Trimmed(t.Line(0)), "line 601");
  EXPECT_EQ(Trimmed(t.Line(398)), "line 999");
}

TEST(ConsoleText, CursorMovesAndClears) {
  CKLConsoleText t;
  Put(t, "hello world");
  t.GotoXY(7, 1);
  EXPECT_EQ(t.WhereX(), 7);
  EXPECT_EQ(t.WhereY(), 1);
  t.ClearEol();
  EXPECT_EQ(Trimmed(t.Line(0)), "hello");
  t.GotoXY(500, 9000);
  EXPECT_EQ(t.cursor_x(), 79);
  EXPECT_EQ(t.cursor_y(), 399);
  t.GotoXY(-5, 0);
  EXPECT_EQ(t.cursor_x(), 0);
  t.Clear();
  EXPECT_EQ(t.cursor_y(), 0);
  EXPECT_EQ(t.origin_y(), 0);
  EXPECT_EQ(Trimmed(t.Line(0)), "");
}

TEST(ConsoleText, SettingsOutOfRangeKeepTheDefaults) {
  CKLConsoleText t(KLConsoleSettings{24, 257, 9});
  EXPECT_EQ(t.lines(), 400);
  EXPECT_EQ(t.columns(), 80);
  EXPECT_EQ(t.window_lines(), 25);
  CKLConsoleText u(KLConsoleSettings{25, 40, 256});
  EXPECT_EQ(u.lines(), 25);
  EXPECT_EQ(u.columns(), 40);
}

class ConsoleLog : public ::testing::Test {
 protected:
  TempDataFolder folder_;
  ProgramStrings strings_{{2579, "test.LOG"}};
  ConsoleCapture capture_;
};

TEST_F(ConsoleLog, WithoutDebugLinesGoOnlyToAnOpenLog) {
  ASSERT_EQ(KLGetDebugLevel(), 0);
  KLConsolePrintf("before the log\n");
  EXPECT_FALSE(folder_.Exists("test.LOG"));

  KLOpenConsoleLog(ProgramInstance());
  ASSERT_TRUE(KLConsoleLogIsOpen());
  EXPECT_EQ(KLConsoleLogPath(), "C:\\test.LOG");
  KLConsolePrintf("value %d\n", 7);
  KLCloseConsoleLog();
  EXPECT_EQ(KLConsoleText(), nullptr);  // no console was created
  EXPECT_EQ(folder_.ReadFile("test.LOG"),
            "Logging console messages to " + folder_.Host("test.LOG") + ".\n"
            "value 7\n"
            "Console log file (" + folder_.Host("test.LOG") + ") closed.\n");
  // The capture saw everything, log or not.
  EXPECT_TRUE(capture_.Contains("before the log\n"));
}

// A server's log: each line with its time, a new file at a size or a day, and a file moved
// away by the operator's rotation followed within a minute.
TEST_F(ConsoleLog, AServersPolicyStampsLinesRotatesAndFollowsAMovedFile) {
  vell::testing::ScopedManualClock clock;
  vell::platform::SetTimeZone(vell::platform::UtcZone());
  clock->SetUtcSeconds(1767225600 + 10 * 3600);  // 2026-01-01 10:00:00
  KLConsoleLogPolicy policy;
  policy.lineTimes = true;
  policy.maxBytes = 400;
  policy.daily = true;
  policy.reopenMoved = true;
  KLSetConsoleLogPolicy(policy);
  KLOpenConsoleLog(ProgramInstance());
  KLConsolePrintf("one\ntwo ");
  KLConsolePrintf("goes on\n[01/01/2026 9:59:59 AM] carries its own time\n");
  std::string log = folder_.ReadFile("test.LOG");
  EXPECT_THAT(log, ::testing::ContainsRegex("\\[[^]]*2026 10:00:00 AM\\] one\n\\[[^]]*\\] two goes on\n"
                                            "\\[01/01/2026 9:59:59 AM\\] carries its own time\n$"))
      << log;

  // Past the size, at the start of the next line.
  while (folder_.ReadFile("test.LOG").size() < 400) KLConsolePrintf("filling the log with a line\n");
  KLConsolePrintf("after the size\n");
  EXPECT_THAT(folder_.ReadFile("test.OLD"), ::testing::HasSubstr("] one\n"));
  log = folder_.ReadFile("test.LOG");
  EXPECT_THAT(log, ::testing::HasSubstr("started afresh: the previous one reached its size.\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("] after the size\n"));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("filling")));

  clock->Advance(24ull * 3600 * 1000);
  KLConsolePrintf("the next day\n");
  EXPECT_THAT(folder_.ReadFile("test.OLD"), ::testing::HasSubstr("] after the size\n"));
  EXPECT_THAT(folder_.ReadFile("test.LOG"), ::testing::HasSubstr("started afresh for a new day.\n"));

  // An operator's rotation moves the file: lines go on into it until the next look.
  ASSERT_EQ(std::rename(folder_.Host("test.LOG").c_str(), folder_.Host("test.LOG.1").c_str()), 0);
  KLConsolePrintf("into the moved file\n");
  EXPECT_THAT(folder_.ReadFile("test.LOG.1"), ::testing::HasSubstr("] into the moved file\n"));
  clock->Advance(61 * 1000);
  KLConsolePrintf("into the new file\n");
  log = folder_.ReadFile("test.LOG");
  EXPECT_THAT(log, ::testing::HasSubstr("opened again: the previous one was moved away.\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("] into the new file\n"));
  // And at once when asked (SIGHUP in a server).
  ASSERT_EQ(std::rename(folder_.Host("test.LOG").c_str(), folder_.Host("test.LOG.2").c_str()), 0);
  KLReopenConsoleLog();
  KLConsolePrintf("asked\n");
  EXPECT_THAT(folder_.ReadFile("test.LOG"), ::testing::HasSubstr("] asked\n"));
  KLCloseConsoleLog();
  vell::platform::UseHostTimeZone();
}

TEST_F(ConsoleLog, FlushedOnlyWhenTheFormatEndsALine) {
  KLOpenConsoleLog(ProgramInstance());
  KLConsolePrintf("partial ");
  KLConsolePrintf("%s", "more\n");  // the output ends a line, the format does not
  EXPECT_EQ(folder_.ReadFile("test.LOG"), "Logging console messages to " + folder_.Host("test.LOG") + ".\n");
  KLConsolePrintf("end\n");
  EXPECT_EQ(folder_.ReadFile("test.LOG"), "Logging console messages to " + folder_.Host("test.LOG") + ".\npartial more\nend\n");
  KLCloseConsoleLog();
}

// Batched (a server's serving loop): a line after a quiet spell is written at once, the lines
// of a burst once 50 ms have passed since, at the latest when batching ends or the log closes.
TEST_F(ConsoleLog, ABurstIsWrittenOnceThePaceAllows) {
  vell::testing::ScopedManualClock clock;
  clock->SetMillis(900000);
  KLOpenConsoleLog(ProgramInstance());
  KLBatchConsoleLog(true);
  clock->Advance(50);  // a quiet spell since the opening line
  const std::string opened = "Logging console messages to " + folder_.Host("test.LOG") + ".\n";
  KLConsolePrintf("one\n");
  EXPECT_EQ(folder_.ReadFile("test.LOG"), opened + "one\n");
  clock->Advance(10);
  KLConsolePrintf("two\n");
  KLConsolePrintf("three\n");
  KLConsoleCatchUp();
  EXPECT_EQ(folder_.ReadFile("test.LOG"), opened + "one\n");
  clock->Advance(40);
  KLConsoleCatchUp();
  EXPECT_EQ(folder_.ReadFile("test.LOG"), opened + "one\ntwo\nthree\n");
  clock->Advance(5);
  KLConsolePrintf("four\n");
  KLBatchConsoleLog(false);
  EXPECT_EQ(folder_.ReadFile("test.LOG"), opened + "one\ntwo\nthree\nfour\n");
  KLConsolePrintf("five\n");
  EXPECT_EQ(folder_.ReadFile("test.LOG"), opened + "one\ntwo\nthree\nfour\nfive\n");
  KLCloseConsoleLog();
}

TEST_F(ConsoleLog, RotatesOnTheFirstOpenOnly) {
  ASSERT_TRUE(folder_.WriteFile("test.LOG", "previous run\n"));
  ASSERT_TRUE(folder_.WriteFile("test.OLD", "older run\n"));
  KLOpenConsoleLog(ProgramInstance());
  KLConsolePrintf("first\n");
  KLCloseConsoleLog();
  EXPECT_EQ(folder_.ReadFile("test.OLD"), "previous run\n");

  KLOpenConsoleLog(ProgramInstance());
  KLConsolePrintf("second\n");
  KLCloseConsoleLog();
  EXPECT_EQ(folder_.ReadFile("test.OLD"), "previous run\n");
  std::string log = folder_.ReadFile("test.LOG");
  EXPECT_NE(log.find("first\n"), std::string::npos);
  EXPECT_NE(log.find("second\n"), std::string::npos);
  EXPECT_EQ(log.find("previous run"), std::string::npos);
}

TEST_F(ConsoleLog, OldNameForANameWithoutDot) {
  ProgramStrings plain{{2579, "CONSOLE"}};
  ASSERT_TRUE(folder_.WriteFile("CONSOLE", "previous\n"));
  KLOpenConsoleLog(ProgramInstance());
  KLCloseConsoleLog();
  EXPECT_EQ(folder_.ReadFile("CONSOLE.OLD"), "previous\n");
}

TEST_F(ConsoleLog, MissingNameOrUnwritableFolderLeavesLoggingOff) {
  {
    ProgramStrings none{{2576, "Product"}};
    KLOpenConsoleLog(ProgramInstance());
    EXPECT_FALSE(KLConsoleLogIsOpen());
  }
  ASSERT_TRUE(folder_.WriteFile("test.LOG/blocker", "x"));  // a folder where the log should be
  KLOpenConsoleLog(ProgramInstance());
  EXPECT_FALSE(KLConsoleLogIsOpen());
  EXPECT_EQ(capture_.Text(), "");
}

TEST_F(ConsoleLog, LongOutputIsCutToTheLineBuffers) {
  KLOpenConsoleLog(ProgramInstance());
  KLOpenConsole();
  EXPECT_EQ(KLGetDebugLevel(), 1);
  std::string big(5000, 'z');
  int n = KLConsolePrintf("%s\n", big.c_str());
  EXPECT_EQ(n, 299);  // the console's write is the last one made
  std::string log = vell::testing::ConsoleCapture::LogFileText();
  EXPECT_NE(log.find(std::string(1279, 'z')), std::string::npos);
  EXPECT_EQ(log.find(std::string(1280, 'z')), std::string::npos);
  // The console got 299 characters: three full lines of 80 and 59 more, no line feed.
  const CKLConsoleText* t = KLConsoleText();
  ASSERT_NE(t, nullptr);
  int z = 0;
  for (int y = 0; y <= t->last_line_used(); ++y)
    for (char c : t->Line(y)) z += c == 'z';
  EXPECT_EQ(z, 299);
  KLCloseConsoleLog();
}

TEST_F(ConsoleLog, ConsoleOutputWhileDebugging) {
  KLOpenConsole();
  KLConsolePrintf("one %#s\n", reinterpret_cast<const unsigned char*>("\x03two"));
  KLConsolePrintf("three");
  EXPECT_THAT(ConsoleCapture::ConsoleLines(), ElementsAre("one two", "three"));
  EXPECT_EQ(KLConsoleWhereX(), 6);
}

// Standard error redirected to a file for the life of the object.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// A log that can no longer grow (a full disk; here the file-size limit): every write fails.
// The log says once, on standard error and as a console line, that it stopped; it is not
// written to again, and the console still gets its lines.
TEST_F(ConsoleLog, AFullDiskStopsTheLogAndSaysSoOnce) {
  KLOpenConsoleLog(ProgramInstance());
  ASSERT_TRUE(KLConsoleLogIsOpen());
  const std::string before = folder_.ReadFile("test.LOG");
  const std::string err_path = folder_.Host("stderr.txt");
  std::string err;
  {
    StderrToFile redirect(err_path);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = old;
    full.rlim_cur = before.size();
    setrlimit(RLIMIT_FSIZE, &full);
    KLConsolePrintf("one\n");
    EXPECT_FALSE(KLConsoleLogIsOpen());
    KLConsolePrintf("two\n");
    KLFlushConsoleLog();
    KLCloseConsoleLog();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
  }
  err = folder_.ReadFile("stderr.txt");
  const std::string stopped = "Console log file (" + folder_.Host("test.LOG") + ") stopped: ";
  EXPECT_EQ(err.rfind(stopped, 0), 0u) << err;
  EXPECT_EQ(err.find(stopped, 1), std::string::npos) << err;
  EXPECT_EQ(folder_.ReadFile("test.LOG"), before);
  const std::string seen = capture_.Text();
  const size_t at = seen.find(stopped);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(seen.find(stopped, at + 1), std::string::npos);
  EXPECT_NE(seen.find("two\n", at), std::string::npos);
  EXPECT_EQ(seen.find("closed"), std::string::npos);  // the log stopped; there is nothing to close
}

// Once the disk has room again the stopped log is opened again on request, appending, and
// says so; a log the program closed itself, or one that runs, is left alone.
TEST_F(ConsoleLog, AStoppedLogResumesOnRequest) {
  EXPECT_FALSE(KLResumeStoppedConsoleLog());
  KLOpenConsoleLog(ProgramInstance());
  ASSERT_TRUE(KLConsoleLogIsOpen());
  EXPECT_FALSE(KLResumeStoppedConsoleLog());
  const std::string before = folder_.ReadFile("test.LOG");
  {
    StderrToFile redirect(folder_.Host("stderr.txt"));
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = old;
    full.rlim_cur = before.size();
    setrlimit(RLIMIT_FSIZE, &full);
    KLConsolePrintf("lost\n");
    EXPECT_FALSE(KLConsoleLogIsOpen());
    // While the disk still refuses the file it opens but does not grow: the log stays
    // stopped, and says nothing more about it.
    capture_.Clear();
    EXPECT_FALSE(KLResumeStoppedConsoleLog());
    EXPECT_FALSE(KLConsoleLogIsOpen());
    EXPECT_EQ(capture_.Text(), "");
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
  }
  const std::string refused = folder_.ReadFile("stderr.txt");
  EXPECT_EQ(refused.find("stopped", refused.find("stopped") + 1), std::string::npos) << "said once: " << refused;
  EXPECT_TRUE(KLResumeStoppedConsoleLog());
  EXPECT_TRUE(KLConsoleLogIsOpen());
  KLConsolePrintf("kept\n");
  KLFlushConsoleLog();
  const std::string after = folder_.ReadFile("test.LOG");
  EXPECT_EQ(after.rfind(before, 0), 0u) << "appended to";
  EXPECT_NE(after.find("opened again after it stopped", before.size()), std::string::npos) << after;
  EXPECT_NE(after.find("kept\n", before.size()), std::string::npos);
  KLCloseConsoleLog();
  EXPECT_FALSE(KLResumeStoppedConsoleLog());
}

TEST_F(ConsoleLog, LoggingSwitch) {
  KLSetConsoleLogging(1);
  EXPECT_TRUE(KLConsoleLogIsOpen());
  KLSetConsoleLogging(0);  // DEBUG is 0 in the (missing) INI file
  EXPECT_FALSE(KLConsoleLogIsOpen());
}

}  // namespace
