// The server's log lines, piece by piece in each sink, over the test program's string table
// (server/log/tests/resources/log.vrc) and a manual clock.
#include "server/log/srvlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "server/log/tests/srvlog_fixture.h"

namespace {

using ::testing::ElementsAre;
using vell::testing::Sinks;
using vell::testing::SrvLogTest;

// The three sinks get different shares of one line: the console has every part, the monitor goes
// without the session number, and the event sink receives each part as its own text, followed by
// an end mark with level and code.
TEST_F(SrvLogTest, EachSinkGetsItsPiecesOfTheLine) {
  LoggedInAs("alice", 7);
  LogError("Disk full", 1002);
  EXPECT_EQ(env_.console().Text(), stamp_ + "Disk full Error 1002 - Server out of memory  Sess 7 User 'alice'\n");
  EXPECT_EQ(sinks_.monitor, stamp_ + "Disk full Error 1002 - Server out of memory  User 'alice'\n");
  EXPECT_THAT(sinks_.event, ElementsAre("Disk full", " Error 1002 - Server out of memory ", " Sess 7", " User 'alice'",
                                        "<end 1 1002>"));
}

TEST_F(SrvLogTest, SessionPartsFollowTheSessionKindAndLogin) {
  struct Case {
    bool session;
    bool clui;
    bool gateway;
    uint32_t state;
    const char* tail;
  };
  // State 2 shows the session number without a user, while 6 and 7 add the name. The session kind
  // only changes the word before the number.
  for (const Case& c : {Case{false, false, false, 0, ""}, Case{true, false, false, 2, " Sess 4"},
                        Case{true, true, false, 7, " C-Sess 4 User 'bob'"},
                        Case{true, false, true, 6, " Gateway-Sess 4 User 'bob'"}}) {
    env_.console().Clear();
    // Clears the previous case's session and texts. The hooks reach this same object through
    // gSinks, so it is assigned in place, and the kind flags have to be set after it.
    sinks_ = Sinks();
    if (c.session) LoggedInAs("bob", 4, c.state);
    sinks_.session.clui = c.clui;
    sinks_.session.gateway = c.gateway;
    LogMessage("Hello");
    EXPECT_EQ(env_.console().Text(), stamp_ + "Hello" + c.tail + "\n") << c.tail;
  }
}

TEST_F(SrvLogTest, ContinuationLinesKeepTheErrorPartAndCodeZeroHasNone) {
  LogErrorPrintf(0, 1039, 1, "Item %d", 12);
  LogPrintf("%s and %#s", "plain", reinterpret_cast<const unsigned char*>("\x06pascal"));
  EXPECT_EQ(env_.console().Text(), stamp_ + "Item 12 Error 1039 - File System Error \n" + stamp_ + "plain and pascal\n");
  EXPECT_THAT(sinks_.event, ElementsAre("Item 12", " Error 1039 - File System Error ", "<end 1 1039>",
                                        "plain and pascal", "<end 3 0>"));
}

// A user id from a failed login carrying CR, LF and ESC stays one line in every sink, and so
// does a logged-in user's name; the line end of a message is its own.
TEST_F(SrvLogTest, ControlCharactersFromOutsideCannotForgeALine) {
  LoggedInAs("ev\x1B[2Jil\r\n", 5);
  // The prefix 0x1D counts the 29 bytes of the id, control characters included; it must follow any
  // change to the text.
  LogErrorF("Login by user %#s", reinterpret_cast<const unsigned char*>("\x1D" "x\r\n[01/01/20 00:00] Forged\t\x7F\x01"),
            1003);
  // The message's own line feed is neither escaped nor doubled: the session and user parts still
  // follow, and one line feed ends the line.
  LogPrintf("Trailing line end\n");
  const std::string forged = "Login by user x\\r\\n[01/01/20 00:00] Forged\\t\\x7F\\x01";
  const std::string user = " User 'ev\\e[2Jil\\r\\n'";
  EXPECT_EQ(env_.console().Text(), stamp_ + forged + " Error 1003 - No such user  Sess 5" + user + "\n" + stamp_ +
                                        "Trailing line end Sess 5" + user + "\n");
  EXPECT_EQ(sinks_.event.front(), forged);
  // Only CR and ESC are looked for, because a monitor line ends in a line feed of its own.
  EXPECT_EQ(sinks_.monitor.find('\r'), std::string::npos);
  EXPECT_EQ(sinks_.monitor.find('\x1B'), std::string::npos);
  struct Case {
    const char* given;
    const char* logged;
  } cases[] = {{"plain", "plain"}, {"a\tb", "a\\tb"}, {"\x1B" "c", "\\ec"}, {"\x1F\x7F", "\\x1F\\x7F"},
               {"caf\xE9", "caf\xE9"}};
  // Tab, CR, LF and ESC get letter escapes, 0x1F and 0x7F become \x with two hex digits, and 0xE9
  // passes unchanged.
  for (const Case& c : cases) EXPECT_EQ(LogSafeText(c.given), c.logged) << c.logged;
  // The length byte ends this text, not a zero, so the zero inside shows as \x00. The literal is
  // split because the "a" would otherwise be read as another hex digit.
  EXPECT_EQ(LogSafePStr(reinterpret_cast<const unsigned char*>("\x03" "a\0b")), "a\\x00b");
  EXPECT_EQ(LogSafeText("abcdef\n", 4), "abcd");
}

// Paths in log lines are the operator's: a path on a mapped drive is shown as the host path,
// anything else as it is (made safe like any text).
TEST(SrvLogPaths, MappedDrivePathsBecomeHostPaths) {
  vell::platform::DriveConfig q;
  q.host_root = "/srv/velloridge";
  vell::platform::ScopedDrive drive('Q', q);
  struct Case {
    const char* given;
    const char* logged;
  } cases[] = {{"Q:\\PostOffice\\U", "/srv/velloridge/PostOffice/U"},
               {"q:\\", "/srv/velloridge/"},
               {"Q:ENInfo", "/srv/velloridge/ENInfo"},
               {"Y:\\Unmapped", "Y:\\Unmapped"},
               {"relative\\name", "relative\\name"},
               {"Q:\\a\nb", "/srv/velloridge/a\\nb"},
               {"", ""}};
  // "Q:ENInfo" has no backslash and still resolves from the drive's root, and a lower-case drive
  // letter matches too.
  for (const Case& c : cases) EXPECT_EQ(LogPath(c.given), c.logged) << c.given;
}

TEST_F(SrvLogTest, ALongMessageIsCutToTheLineButTheErrorPartStaysWhole) {
  LoggedInAs("carol", 2);
  LogError(std::string(400, 'x').c_str(), 1093);
  const std::string text = env_.console().Text();
  const std::string tail = " Error 1093 - Disk quota exceeded  Sess 2 User 'carol'\n";
  // Without this check a text shorter than the tail would make the unsigned difference below wrap.
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // The 299 characters include the time stamp, so fewer than 299 of the 400 x's survive; the
  // error, session and user parts come on top.
  EXPECT_EQ(text.size() - tail.size(), 299u);
  EXPECT_EQ(sinks_.event.back(), "<end 3 1093>");
}

TEST_F(SrvLogTest, LevelsFollowTheKindOrElseTheCode) {
  struct Case {
    int32_t kind;
    int32_t code;
    int32_t level;
  };
  // Kinds 1 to 4 settle the level whatever the code, and kind 4 gives 5. Code 1002 is level 1 by
  // itself but 3 under kind 3; with kind 0 the code alone decides.
  for (const Case& c : {Case{1, 0, 1}, Case{2, 0, 2}, Case{3, 1002, 3}, Case{4, 1002, 5}, Case{0, 0, 3},
                        Case{0, 1003, 3}, Case{0, 1027, 2}, Case{0, 1044, 2}, Case{0, 1061, 2}, Case{0, 1092, 2},
                        Case{0, 1035, 3}, Case{0, 1096, 3}, Case{0, 1002, 1}, Case{0, 4105, 1}, Case{0, -43, 1}}) {
    EXPECT_EQ(LogLevelFor(c.kind, c.code), c.level) << c.kind << " " << c.code;
  }
}

TEST_F(SrvLogTest, ErrorTextsComeFromTheListOfTheirRange) {
  struct Case {
    int32_t code;
    const char* text;
  };
  // Codes without a text, here 1068, 4803 and 1600, give an empty string and no error.
  for (const Case& c : {Case{1002, "Server out of memory"}, Case{1068, ""}, Case{-43, "File not found"},
                        Case{3001, "Gateway code 3001"}, Case{4004, "Line code 4004"}, Case{4105, "File not found"},
                        Case{4803, ""}, Case{1600, ""}}) {
    KLStr255 text;
    ErrorCodeText(c.code, text);
    EXPECT_EQ(KLPStrToString(text), c.text) << c.code;
  }
}

TEST_F(SrvLogTest, FormattingCopiesWhatFitsAndReportsTheWholeLength) {
  char out[300];
  EXPECT_EQ(FormatPStr(out, 300, "%s", std::string(400, 'y').c_str()), 400);
  EXPECT_EQ(std::strlen(out), 299u);
  // The whole text would be "12-ab", 5 characters. A buffer of 4 takes three and the closing zero,
  // so a result not below the buffer size means the text was cut.
  EXPECT_EQ(FormatPStr(out, 4, "%d-%#s", 12, reinterpret_cast<const unsigned char*>("\x02" "ab")), 5);
  EXPECT_STREQ(out, "12-");
}

TEST_F(SrvLogTest, DatedNamesUseTwoDigitYearsAndMonthWords) {
  KLStr255 name;
  DatedLogFileName(name, 1, reinterpret_cast<const unsigned char*>("\x05Stats"), KLGetDateTime(nullptr));
  EXPECT_EQ(KLPStrToString(name), "00May03Stats.TXT");
  DatedLogFileName(name, 0, reinterpret_cast<const unsigned char*>("\x05Stats"), KLGetDateTime(nullptr));
  EXPECT_EQ(KLPStrToString(name), "00MayStats.TXT");
}

TEST_F(SrvLogTest, SessionLinesNeedALinkAndTakeItsDescriptionWhenItFits) {
  // Neither of the first two calls writes: this one has no session, the next a session whose
  // hasLink is false.
  LogSessionPrintf("no session");
  LoggedInAs("dan", 3);
  LogSessionPrintf("no link");
  EXPECT_EQ(env_.console().Text(), "");
  sinks_.session.hasLink = true;
  sinks_.link = "TCP 10.0.0.2";
  LogSessionPrintf("Connected %d", 1);
  EXPECT_EQ(env_.console().Text(), stamp_ + "Connected 1 TCP 10.0.0.2 Sess 3 User 'dan'\n");
  env_.console().Clear();
  sinks_.link = std::string(200, 'L');
  // After 120 characters of message the 200 of the description do not fit, and it is dropped
  // whole: not one L may show.
  LogSessionPrintf("%s", std::string(120, 'm').c_str());
  EXPECT_EQ(env_.console().Text().find('L'), std::string::npos);
}

TEST_F(SrvLogTest, OneArgumentFormsFormatTheirArgument) {
  // The code comes last, after the one argument, and 0 leaves the error part out.
  LogErrorF("Volume %s missing", "D:", 1070);
  LogErrorF("Folder %#s", reinterpret_cast<const unsigned char*>("\x03" "Foo"), 0);
  LogErrorF("Count %ld", 42, 0);
  EXPECT_EQ(env_.console().Text(), stamp_ + "Volume D: missing Error 1070 - Volume not available \n" + stamp_ +
                                        "Folder Foo\n" + stamp_ + "Count 42\n");
}

}  // namespace
