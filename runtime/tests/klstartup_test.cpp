/*
 * Runs the program's WinMain inside the test process, with a small function in place of the real
 * main, and checks what start-up and shutdown did. The fixture supplies a data folder for the INI
 * file, a string table with the file names, and a console capture. TestMain copies the state it
 * sees into gRun, since some of it, such as the open log, is gone when WinMain returns. The tests
 * then compare gRun, the console lines and the files in the folder.
 */
#include "runtime/klstartup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/exception.h"
#include "runtime/klconsole.h"
#include "runtime/klexcept.h"
#include "runtime/klres.h"
#include "runtime/klresmodule.h"
#include "runtime/klmemory.h"
#include "runtime/tests/klstartup_fixture.h"
#include "testing/console_capture.h"
#include "testing/temp_folder.h"

using ::testing::HasSubstr;
using vell::testing::ConsoleCapture;
using vell::testing::ProgramInstance;
using vell::testing::ProgramStrings;
using vell::testing::TempDataFolder;

namespace {

// What the stand-in for the program's main saw.
struct MainRun {
  int calls = 0;
  // The -1 and -99 are values no run here should give, so a field that TestMain did not fill
  // stands out in a failed check.
  int main_running = -1;
  int32_t debug_level = -99;
  std::string ini_name;
  std::string command_line;
  int32_t show_command = -1;
  bool log_open = false;
  KLConsoleSettings console;
};
// Global because the main is a plain function without a context argument.
MainRun gRun;

void TestMain() {
  ++gRun.calls;
  gRun.main_running = KLIsMainRunning();
  gRun.debug_level = KLGetDebugLevel();
  gRun.ini_name = KLGetIniFileName();
  gRun.command_line = KLGetCommandLine() ? KLGetCommandLine() : "";
  gRun.show_command = KLGetShowCommand();
  gRun.log_open = KLConsoleLogIsOpen();
  gRun.console = KLReadConsoleSettings();
  KLConsolePrintf("main says %d\n", 42);
}

// Records whether the main was running when each console line was written.
std::string gFlagsPerLine;
void FlagTap(void*, const char*, size_t) { gFlagsPerLine += KLIsMainRunning() ? '1' : '0'; }

class Startup : public ::testing::Test {
 protected:
  Startup() {
    // Clears what an earlier test's main recorded. A test that needs another main sets it after
    // this constructor has run.
    gRun = MainRun();
    KLSetProgramMain(&TestMain);
  }
  int Run(HINSTANCE previous = nullptr) {
    // WinMain takes its command line as a writable char pointer, so a string literal cannot be
    // passed directly.
    char command_line[] = "C:\\docs\\settings.qvs";
    return WinMain(ProgramInstance(), previous, command_line, 5);
  }

  TempDataFolder folder_;
  ProgramStrings strings_{{2576, "Velloridge Test"}, {2578, "test.INI"}, {2579, "test.LOG"}};
  ConsoleCapture capture_;
};

TEST_F(Startup, WithoutDebugNoConsoleAndNoLog) {
  ASSERT_TRUE(folder_.WriteFile("test.INI", "[ZUDarid]\r\nFRIENDLY=1\r\n"));
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(gRun.calls, 1);
  EXPECT_EQ(gRun.main_running, 1);
  EXPECT_EQ(gRun.debug_level, 0);
  EXPECT_EQ(gRun.ini_name, "test.INI");
  EXPECT_EQ(gRun.command_line, "C:\\docs\\settings.qvs");
  EXPECT_EQ(gRun.show_command, 5);
  EXPECT_FALSE(gRun.log_open);
  EXPECT_EQ(KLConsoleText(), nullptr);
  EXPECT_FALSE(folder_.Exists("test.LOG"));
  // The close step wrote nothing.
  EXPECT_EQ(capture_.Text(), "main says 42\n");
  // The top-level exception filter was installed.
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), &KLUnhandledExceptionFilter);
}

TEST_F(Startup, WithDebugOpensConsoleAndLogAndRotates) {
  ASSERT_TRUE(folder_.WriteFile("test.INI", "[ZUDarid]\r\nDEBUG=3\r\n[Console]\r\nBuffer=30\r\nWidth=300\r\n"));
  ASSERT_TRUE(folder_.WriteFile("test.LOG", "the previous run\n"));
  gFlagsPerLine.clear();
  KLSetConsoleTap(&FlagTap, nullptr);  // replaces the capture's tap for this test
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(gRun.debug_level, 3);
  EXPECT_TRUE(gRun.log_open);
  EXPECT_EQ(gRun.console.lines, 30);
  EXPECT_EQ(gRun.console.columns, 80);  // 300 is out of range
  EXPECT_EQ(folder_.ReadFile("test.OLD"), "the previous run\n");
  EXPECT_EQ(folder_.ReadFile("test.LOG"),
            "Logging console messages to " + folder_.Host("test.LOG") + ".\n"
            "main says 42\n"
            "Console log file (" + folder_.Host("test.LOG") + ") closed.\n");
  // Lines before the main ran were written without the main-running flag.
  EXPECT_EQ(gFlagsPerLine, "011");
  ASSERT_NE(KLConsoleText(), nullptr);
  EXPECT_EQ(KLConsoleText()->lines(), 30);
  EXPECT_FALSE(KLConsoleLogIsOpen());
}

TEST_F(Startup, LibraryInitSetsTheResourceChain) {
  // The language file string names a file that is not there: slot 5 stays empty, quietly.
  ProgramStrings with_language{{2578, "test.INI"}, {2579, "test.LOG"}, {2582, "LANG580.REZ"}};
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(KLGetResSource(kKLResSlotProgram), static_cast<CResSource*>(KLProgramResources()));
  EXPECT_EQ(KLGetResSource(kKLResSlotLanguage), nullptr);
  EXPECT_EQ(capture_.Text(), "main says 42\n");
}

TEST_F(Startup, NegativeDebugIsRaisedToOne) {
  ASSERT_TRUE(folder_.WriteFile("test.INI", "[ZUDarid]\nDEBUG=-2\n"));
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(gRun.debug_level, 1);
}

TEST_F(Startup, PreviousInstanceStopsAtOnce) {
  ASSERT_TRUE(folder_.WriteFile("test.INI", "[ZUDarid]\nDEBUG=1\n"));
  // A previous instance ends the run with 0 before the INI takes effect: the level stays 0
  // although the file sets 1, and no log is created.
  EXPECT_EQ(Run(reinterpret_cast<HINSTANCE>(0x1000)), 0);
  EXPECT_EQ(gRun.calls, 0);
  EXPECT_STREQ(KLGetIniFileName(), "");
  EXPECT_EQ(KLGetDebugLevel(), 0);
  EXPECT_FALSE(folder_.Exists("test.LOG"));
}

TEST_F(Startup, MissingIniNameMeansDefaults) {
  // This table takes the place of the fixture's and is not merged with it, so string 2578 is
  // missing. The test.INI on disk then has no effect, because nothing names it.
  ProgramStrings no_ini{{2579, "test.LOG"}};
  ASSERT_TRUE(folder_.WriteFile("test.INI", "[ZUDarid]\nDEBUG=1\n"));
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(gRun.calls, 1);
  EXPECT_EQ(gRun.ini_name, "");
  EXPECT_EQ(gRun.debug_level, 0);
  EXPECT_FALSE(folder_.Exists("test.LOG"));
}

TEST_F(Startup, LoggingCannotBeSwitchedOffWhileDebugIsSet) {
  ASSERT_TRUE(folder_.WriteFile("test.INI", "[ZUDarid]\nDEBUG=1\n"));
  KLSetProgramMain([] {
    KLSetConsoleLogging(0);
    gRun.log_open = KLConsoleLogIsOpen();
  });
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(gRun.log_open);
  EXPECT_THAT(capture_.Text(), HasSubstr("Console logging enabled in test.INI.\n"));
}

TEST_F(Startup, LibraryInitClearsTheShortcutTable) {
  KLPtrTable* table = KLShortcutTable();
  // The entry is written straight into the table, so count has to be set by hand as well.
  table->entries[0] = {0x0841, KLNewPtr(8)};
  table->count = 1;
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(table->count, 0);
  EXPECT_EQ(table->entries[0].block, nullptr);
  // A block left in the table at exit is freed then (the leak checker would see it).
  table->entries[0] = {0x0842, KLNewPtr(8)};
  table->count = 1;
}

TEST(AppPath, PathAndVolume) {
  char path[64];
  // The size passed leaves out the terminator: the limit of 4 below gives four characters and then
  // a zero byte, five bytes in all. Hence the sizeof path - 1.
  int32_t n = KLGetAppPath(path, sizeof path - 1);
  EXPECT_EQ(std::string(path, static_cast<size_t>(n)), path);
  EXPECT_EQ(std::string(path).substr(0, 3), "C:\\");
  // Volumes count from A as 0, so C is 2.
  EXPECT_EQ(KLGetAppVolume(), 2);
  EXPECT_EQ(KLGetAppPath(path, 4), 4);
  EXPECT_STREQ(path, "C:\\V");
}

}  // namespace
