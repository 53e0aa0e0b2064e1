// Database extensions loaded from a DBEXT folder: the sample extension (and copies of it
// under other names) initialised, called under the guard, counted and cut off on faults,
// refused when others may write it, and asked for statistics, logins and parts.
#include "server/dbext/dbext.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/kltaskhooks.h"
#include "server/dbext/dbcallbacks.h"
#include "server/dbext/dbextreset.h"
#include "server/dbext/dbnames.h"
#include "server/dbext/dbtrans.h"
#include "server/service/listings.h"
#include "server/session/session.h"
#include "server/store/format/profformat.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::ConsoleCapture;

// Reads the built sample library in binary mode, so its bytes reach the copies unchanged. If the
// file cannot be opened the result is an empty string, which SetUp turns into a failure that
// prints the path.
std::string SampleBytes() {
  std::ifstream in(VELL_DBEXT_SAMPLE, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds a length-prefixed string in the caller's buffer: "jane" becomes the byte 4 and then the
// four letters, with no terminator. The text may be at most 255 characters, the buffer needs one
// byte more than the text, and the result lives only as long as that buffer.
unsigned char* P(const char* text, unsigned char* out) {
  out[0] = static_cast<unsigned char>(std::strlen(text));
  std::memcpy(out + 1, text, out[0]);
  return out;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Gives each test its own temporary folder and a fresh read of the sample. The extension table and
// the environment belong to the whole process, so TearDown has to put both back.
class DbExtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(sample_.empty()) << VELL_DBEXT_SAMPLE;
    // The folder must not be writable by group or others, or LoadDbExtensions would refuse it and
    // no library would be tried.
    ASSERT_EQ(mkdir(Folder().c_str(), 0755), 0);
  }
  void TearDown() override {
    // Runs even when an assertion ended the test before its own UnloadDbExtensions, so loaded
    // entries do not reach the next test.
    ResetDbExtState();
    for (const std::string& v : env_) unsetenv(v.c_str());
  }
  std::string Folder() const { return data_.Host("DBEXT"); }
  // A copy of the sample as DBEXT/<name> with the given mode and behaviour.
  void Install(const std::string& name, const std::string& behaviour = "", mode_t mode = 0755) {
    ASSERT_TRUE(data_.WriteFile("DBEXT/" + name, sample_));
    // The mode is set explicitly because the mode a new file gets depends on the umask, and the
    // loader's decision depends on the write bits.
    ASSERT_EQ(chmod(data_.Host("DBEXT/" + name).c_str(), mode), 0);
    std::string base;
    // The variable is named after the part before the first dot, in upper case: "AUTH1.DLL" is
    // steered by VELL_DBSAMPLE_AUTH1. Copies under different names can therefore behave
    // differently in one test.
    for (char c : name) {
      if (c == '.') break;
      base.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    const std::string var = "VELL_DBSAMPLE_" + base;
    // An empty behaviour is set as well, and an existing value is replaced, so a name installed
    // again in a loop does not keep the behaviour of the previous round.
    setenv(var.c_str(), behaviour.c_str(), 1);
    env_.push_back(var);
  }
  // Gives null when the lookup finds no entry. The text buffer is local and holds names of up to
  // 63 characters.
  DBExtensionRecord* Named(const char* name) {
    unsigned char p[64];
    return FindExtensionByName(P(name, p));
  }
  // Selector 12 of no transaction: the cheapest call there is.
  uint16_t Poll(DBExtensionRecord* r) {
    // Zeroing the block leaves the transaction at 0. The result read back is the block's rc, which
    // holds DB_RESULT_CUT_OFF when the call faulted or was held back.
    DBStateBlock b{};
    b.head.context = r->context;
    b.head.selector = kDBTransState;
    CallDbExtension(r, &b.head);
    return b.head.rc;
  }

  vell::testing::TempDataFolder data_;
  std::string sample_ = SampleBytes();
  std::vector<std::string> env_;
};

TEST_F(DbExtTest, QualifyingLibrariesAreLoadedInitialisedAndTerminated) {
  Install("SAMPLE.DLL");
  Install("PLAIN");                      // no dot: a library
  Install("OTHER.DBX");
  Install("README.TXT");                 // not a library name: skipped silently
  Install("OPEN.DLL", "", 0775);         // others may write it: refused
  ASSERT_TRUE(data_.WriteFile("DBEXT/BROKEN.DLL", "not a library"));
  ConsoleCapture console;
  ASSERT_EQ(LoadDbExtensions(Folder()), 0);
  // One unusable library does not fail the load: OPEN.DLL is refused and BROKEN.DLL cannot be
  // loaded, yet the result is 0 and the other three copies join the built-in entry.
  ASSERT_EQ(DbExtensionCount(), 4);  // the built-in search, then OTHER.DBX, PLAIN, SAMPLE.DLL
  // The name has a length byte in front and is also terminated, which is why it can be compared as
  // a C string from its second byte.
  EXPECT_STREQ(reinterpret_cast<const char*>(DbExtensionAt(0)->name + 1), "_QV_DBSearch");
  EXPECT_TRUE(console.Contains("SAMPLE init SAMPLE.DLL"));
  EXPECT_TRUE(console.Contains("SAMPLE init PLAIN"));
  EXPECT_FALSE(console.Contains("README"));
  EXPECT_TRUE(console.Contains("OPEN.DLL refused: writable by group or others"));
  EXPECT_TRUE(console.Contains(" Could not load "));
  EXPECT_TRUE(console.Contains("SAMPLE started as SAMPLE.DLL")) << "DBReport reaches the log";

  // The lookup ignores case and completes a name without a dot with .DLL, so "sample" and
  // "SAMPLE.DLL" give the same record. PLAIN is loaded but is still not found, because the name
  // sought is PLAIN.DLL.
  DBExtensionRecord* sample = Named("sample");
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->context, 0x5A17u);
  EXPECT_EQ(sample->version, 3);
  EXPECT_EQ(sample->flags, static_cast<uint32_t>(kDBFlagAPI2));
  EXPECT_EQ(Named("SAMPLE.DLL"), sample);
  EXPECT_EQ(Named("PLAIN"), nullptr) << "looked for as PLAIN.DLL";
  EXPECT_EQ(Named("OTHER"), nullptr) << "a .DBX library is never found by name";

  console.Clear();
  UnloadDbExtensions();
  // One line for each loaded copy of the sample. The built-in search prints none, but its entry
  // goes as well, so the count falls to 0.
  EXPECT_EQ(Count(console.Text(), "SAMPLE terminate"), 3u);
  EXPECT_EQ(DbExtensionCount(), 0);
}

// Both failures return an error and still leave the built-in entry in the table. The second load
// follows the first without an unload, and the count of 1 shows that the built-in is not entered
// twice.
TEST_F(DbExtTest, FolderThatOthersMayWriteOrThatIsMissingLeavesTheBuiltInOnly) {
  Install("SAMPLE.DLL");
  ConsoleCapture console;
  EXPECT_NE(LoadDbExtensions(data_.Host("NOWHERE")), 0);
  EXPECT_TRUE(console.Contains("loading DB extensions"));
  EXPECT_EQ(DbExtensionCount(), 1);
  // SAMPLE.DLL itself has mode 0755, so the folder's mode alone causes this refusal.
  ASSERT_EQ(chmod(Folder().c_str(), 0777), 0);
  EXPECT_NE(LoadDbExtensions(Folder()), 0);
  EXPECT_TRUE(console.Contains("refused: writable by group or others"));
  EXPECT_EQ(DbExtensionCount(), 1);
}

TEST_F(DbExtTest, TheTableHoldsTwentySixEntries) {
  // The built-in search takes one of the 26 places, so 25 of these 26 libraries fit. Starting at
  // 100 keeps the numbers at three digits, so name order equals number order and S125 is the one
  // left out.
  for (int i = 0; i < 26; ++i) Install("S" + std::to_string(100 + i) + ".DLL");
  ConsoleCapture console;
  ASSERT_EQ(LoadDbExtensions(Folder()), 0);
  EXPECT_EQ(DbExtensionCount(), kMaxDbExtensions);
  EXPECT_EQ(Count(console.Text(), "QVS: Max DB extensions reached."), 1u);
  EXPECT_EQ(Named("S125"), nullptr);
}

// Each round loads the sample with one kind of fault on selector 12 and polls five times. With
// "throw" and "trap" the first three polls reach the extension and the last two are held back;
// with "fault" only the first reaches it.
TEST_F(DbExtTest, FaultsAreCountedAndAMemoryFaultCutsOffAtOnce) {
  struct Case {
    const char* behaviour;
    int callsThatReachIt;  // of five polls, those made before the cut-off
  };
  const Case cases[] = {{"throw=12", 3}, {"trap=12", 3}, {"fault=12", 1}};
  for (const Case& c : cases) {
    Install("SAMPLE.DLL", c.behaviour);
    ConsoleCapture console;
    ASSERT_EQ(LoadDbExtensions(Folder()), 0);
    DBExtensionRecord* r = Named("SAMPLE");
    ASSERT_NE(r, nullptr) << c.behaviour;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Poll(r), DB_RESULT_CUT_OFF) << c.behaviour << " poll " << i;
    // Each fault writes one context line, so the number of lines tells how many polls really
    // entered the extension, although all five return the same code.
    EXPECT_EQ(Count(console.Text(), "Database extension context"), static_cast<size_t>(c.callsThatReachIt))
        << c.behaviour;
    EXPECT_TRUE(console.Contains("DBSelector=12")) << c.behaviour;
    // The memory fault also ends at the limit after a single call, so it raises the count straight
    // to the limit instead of adding one.
    EXPECT_EQ(r->faults, kDbExtensionFaultLimit) << c.behaviour;
    // Clearing first makes sure that the terminate line found below was written by this unload.
    console.Clear();
    UnloadDbExtensions();
    EXPECT_TRUE(console.Contains("SAMPLE terminate")) << c.behaviour << ": terminate still reaches it";
  }
}

TEST_F(DbExtTest, StatisticsLinesReachTheExtensionsThatAskForThem) {
  Install("SAMPLE.DLL", "stats");
  Install("QUIET.DLL");
  ConsoleCapture console;
  ASSERT_EQ(LoadDbExtensions(Folder()), 0);
  // QUIET.DLL is loaded too but does not register, so the count is 1 and the line below is printed
  // once.
  EXPECT_EQ(DbRegisteredCount(), 1);
  const std::string line = "Login,jane,12/15/26,10:00,Sess 3";
  SendStatsEvent(7, line.c_str(), static_cast<uint32_t>(line.size()), 3000000000u);
  EXPECT_EQ(Count(console.Text(), "SAMPLE stats 7 " + line), 1u);
  const std::string longLine(600, 'x');
  SendStatsEvent(8, longLine.c_str(), static_cast<uint32_t>(longLine.size()), 1);
  // The newline directly after the 505 characters proves the cut: a longer line would have another
  // x in that place.
  EXPECT_TRUE(console.Contains("SAMPLE stats 8 " + std::string(505, 'x') + "\n")) << "cut to 505";
  UnloadDbExtensions();
  EXPECT_EQ(DbRegisteredCount(), 0);
}

// The task clock moves one tick every time the login wait yields.
vell::testing::ScopedManualClock* gClock = nullptr;

// AUTH1 does not answer, so each round waits until the manual clock reaches the timeout, and then
// AUTH2's behaviour settles the result.
TEST_F(DbExtTest, AuthenticatorsAreAskedInOrderAndTheFirstAnswerDecides) {
  vell::testing::ScopedManualClock clock;
  gClock = &clock;
  KLTaskHooks hooks{};
  // The wait ends only because each yield moves the clock. The hook captures nothing and reaches
  // the clock through gClock, which must therefore be set before a login is tried.
  hooks.yield = [] { gClock->AdvanceTicks(1); };
  KLSetTaskHooks(hooks);
  unsigned char id[32], secret[32];
  struct Case {
    const char* second;
    int32_t expected;
  };
  // 1003 is what the server returns when no extension decides, as in the last case, where AUTH2 is
  // no authenticator. An answer of 1003 from AUTH2 itself comes back as 1035, so the two stay
  // distinct.
  const Case cases[] = {{"auth=1035", 1035}, {"auth=0", 0}, {"auth=1003", 1035}, {"", 1003}};
  for (const Case& c : cases) {
    Install("AUTH1.DLL", "auth=never");
    Install("AUTH2.DLL", c.second);
    ConsoleCapture console;
    ASSERT_EQ(LoadDbExtensions(Folder()), 0);
    EXPECT_EQ(DBAuthenticateLogin(1, P("jane", id), P("s3cret-pw", secret)), c.expected) << c.second;
    EXPECT_TRUE(console.Contains("Timeout waiting for login authentication result from AUTH1.DLL")) << c.second;
    EXPECT_FALSE(console.Contains("s3cret-pw")) << "the password is never written";
    UnloadDbExtensions();
  }
  // The hooks go first: a yield after gClock is cleared would go through a null pointer.
  KLResetTaskHooks();
  gClock = nullptr;
}

// The sample is loaded but is no authenticator, so there is nobody to wait for and the test needs
// neither a manual clock nor a yield hook.
TEST_F(DbExtTest, NoAuthenticatorAnswersAtOnce) {
  Install("SAMPLE.DLL", "notices");
  ASSERT_EQ(LoadDbExtensions(Folder()), 0);
  unsigned char id[32], secret[32];
  EXPECT_EQ(DBAuthenticateLogin(1, P("jane", id), P("pw", secret)), 1003);
  EXPECT_EQ(DBAuthenticateLogin(0, P("jane", id), P("pw", secret)), 1003);
}

TEST_F(DbExtTest, PartsArePassedAndBadLengthsRefused) {
  Install("SAMPLE.DLL", "parts=2");
  Install("BAD.DLL", "parts=1 badpart");
  ConsoleCapture console;
  ASSERT_EQ(LoadDbExtensions(Folder()), 0);
  DBExtensionRecord* good = Named("SAMPLE");
  uint32_t t = 0;
  ASSERT_EQ(DbBeginTransaction(good, 7950, 0, &t), 0);
  DBFetchedPart part;
  // Each part is announced by the state before it is fetched. The bytes are two little-endian
  // 16-bit numbers, the kind 6 and the value, so the second part is 6, 0, 1, 0.
  for (int i = 0; i < 2; ++i) {
    uint32_t state = 0, next = 0;
    ASSERT_EQ(DbTransactionState(good, t, &state, &next), 0);
    EXPECT_EQ(state, static_cast<uint32_t>(kDBStatePartReady));
    ASSERT_EQ(DbFetchPart(good, t, 512, &part), 0);
    EXPECT_EQ(part.partId, 1000 + i);
    EXPECT_EQ(part.bytes, (std::vector<uint8_t>{6, 0, static_cast<uint8_t>(i), 0})) << "the processor's order";
  }
  // Fetching past the last part is no error: the call succeeds and the part id says that there is
  // none.
  ASSERT_EQ(DbFetchPart(good, t, 512, &part), 0);
  EXPECT_EQ(part.partId, kDBPartNone);
  EXPECT_EQ(DbEndTransaction(good, t), 0);

  DBExtensionRecord* bad = Named("BAD");
  ASSERT_EQ(DbBeginTransaction(bad, 7950, 0, &t), 0);
  // The extension reports 513 bytes for a room of 512, one too many, so the part is refused and no
  // bytes are handed on.
  EXPECT_EQ(DbFetchPart(bad, t, 512, &part), kDbErrBadPart);
  EXPECT_TRUE(part.bytes.empty());
  EXPECT_TRUE(console.Contains("DB: Extension BAD.DLL returned bad part (513)."));
}

TEST_F(DbExtTest, GetDataChecksRoomSessionAndSelector) {
  uint8_t out[300] = {};
  const uint32_t cid = 99;
  unsigned char name[16];
  // Room is checked before the name is looked up: 262 bytes give 7004, while 263 bytes get as far
  // as the lookup and give 1081 for an unknown name.
  EXPECT_EQ(DBGetData(DB_FOURCC('d', 'b', 'N', 'V'), P("jane", name), out, 262), 7004);
  EXPECT_EQ(DBGetData(DB_FOURCC('d', 'b', 'C', 'N'), &cid, out, 100), 7004) << "263 bytes never go into less";
  EXPECT_EQ(DBGetData(DB_FOURCC('d', 'b', 'N', 'V'), P("nobody at all", name), out, 263), 1081);
  EXPECT_EQ(DBGetData(DB_FOURCC('z', 'z', 'z', 'z'), nullptr, out, sizeof out), 1017);
  EXPECT_EQ(DBGetData(DB_FOURCC('d', 'b', 'U', 'I'), nullptr, out, sizeof out), 1017) << "no session";

  Session s;
  s.timeLimitEnd = 5;  // long past
  s.clientKind = 3;
  CR user;
  unsigned char uid[16];
  user.setUserId(P("jdoe", uid));
  std::memcpy(s.user, user.bytes(), sizeof s.user);
  SessionRec* saved = CurrentSession;
  // The global session points at a local object from here on, so the saved pointer has to be
  // restored before the test returns.
  CurrentSession = &s;
  uint32_t left = 1;
  EXPECT_EQ(DBGetData(DB_FOURCC('d', 'b', 'T', 'L'), nullptr, &left, 4), 0);
  // A limit that has passed gives 0 and does not wrap to a huge unsigned number. The variable
  // starts at 1, so the 0 must have been written by the call.
  EXPECT_EQ(left, 0u);
  ASSERT_EQ(DBGetData(DB_FOURCC('d', 'b', 'U', 'I'), nullptr, out, 3), 0);
  // The length byte is shortened with the text: three bytes hold the length 2 and "jd" out of
  // "jdoe".
  EXPECT_EQ(out[0], 2) << "cut to the caller's room";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), 2), "jd");
  uint16_t kind = 0;
  EXPECT_EQ(DBGetData(DB_FOURCC('d', 'b', 'C', 'P'), nullptr, &kind, 2), 0);
  EXPECT_EQ(kind, 3);
  CurrentSession = saved;
}

TEST_F(DbExtTest, TheSampleRunsABatchCommandThroughGetData) {
  DbGetDataHooks hooks;
  hooks.runBatchCommand = [](const char* line, std::string* output, size_t) -> KLErr {
    *output = std::string("ran ") + line;
    return 0;
  };
  // The sample runs its command while it is being loaded, so the hook has to be in place before
  // LoadDbExtensions. The plus sign in the behaviour arrives at the hook as a space.
  SetDbGetDataHooks(hooks);
  Install("SAMPLE.DLL", "ba=LIST+USERS");
  ConsoleCapture console;
  ASSERT_EQ(LoadDbExtensions(Folder()), 0);
  EXPECT_TRUE(console.Contains("SAMPLE batch rc=0 ran LIST USERS"));
  SetDbGetDataHooks(DbGetDataHooks{});
}

TEST_F(DbExtTest, ExtensionNamesAreLookedUpByTheirExtension) {
  Install("SAMPLE.DLL");
  ASSERT_EQ(LoadDbExtensions(Folder()), 0);
  unsigned char text[64];
  EXPECT_TRUE(IsExtensionName(P("sample", text)));
  EXPECT_FALSE(IsExtensionName(P("OTHER", text)));
  int32_t count = -1;
  CR first;
  std::unique_ptr<ListSearchSource> more;
  // The part before the colon picks the extension and the rest is the name it is asked for. One
  // match is returned directly in the record, so no further source is handed back.
  ASSERT_EQ(ExtensionNameSearch(P("SAMPLE:jane doe", text), &count, &first, &more), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(more, nullptr);
  EXPECT_EQ(first.nameType(), 8);
  EXPECT_EQ(first.cid(), 4242u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.lastName() + 1), first.lastName()[0]), "Sample jane doe");
  EXPECT_EQ(ExtensionNameSearch(P("NOPE:jane", text), &count, &first, &more), 1069);
  // The count is reset on failure too; otherwise the 1 of the previous search would still be
  // there.
  EXPECT_EQ(count, 0);
}

}  // namespace
