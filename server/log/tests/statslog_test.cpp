// The statistics log: its ring, lock, dated files and lines, on an in-memory disk.
#include "server/log/statslog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "platform/win32/file.h"
#include "runtime/klfile/klfile.h"
#include "server/log/tests/srvlog_fixture.h"
#include "testing/memfs.h"
#include "testing/temp_folder.h"

namespace {

TEST(ByteRing, GrowingWhileWrappedKeepsEveryByteInOrder) {
  // Both ways of growing a wrapped ring: the upper run moved up, or the lower run copied on.
  for (uint32_t firstTake : {200u, 1000u}) {
    ByteRing ring(1024);
    std::vector<uint8_t> in(3000), out;
    // The step of 7 runs through all 256 byte values before it repeats, so bytes lost or swapped
    // at the seam show up.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + 3);
    ring.Put(in.data(), 1000);
    std::vector<uint8_t> part(firstTake);
    ASSERT_EQ(ring.Get(part.data(), firstTake), firstTake);
    out.insert(out.end(), part.begin(), part.end());
    // With 200 bytes taken, this fills the last 24 bytes and puts 176 at the start, leaving a long
    // upper run. With 1000 taken it leaves 24 bytes above and 976 below. Either way 1000 bytes are
    // queued, and the next Put needs more than the 24 that are free.
    ring.Put(in.data() + 1000, firstTake);  // wraps
    ring.Put(in.data() + 1000 + firstTake, 2000 - firstTake);  // grows while wrapped
    EXPECT_GT(ring.capacity(), 1024u);
    std::vector<uint8_t> rest(5000);
    // Asks for more than is queued: n is what the ring still held, 2800 bytes in the first round
    // and 2000 in the second.
    const uint32_t n = ring.Get(rest.data(), 5000);
    out.insert(out.end(), rest.begin(), rest.begin() + n);
    ASSERT_EQ(out.size(), 3000u) << firstTake;
    EXPECT_EQ(out, in) << firstTake;
    EXPECT_EQ(ring.count(), 0u);
  }
}

// Runs the log on an in-memory disk with a folder C:\Stats. The base set-up goes first, since it
// sets the clock from which the file names are made.
class StatsLogTest : public vell::testing::SrvLogTest {
 protected:
  void SetUp() override {
    SrvLogTest::SetUp();
    vell::platform::UseFileSystem(&mem_);
    ASSERT_EQ(CreateDirectoryA("C:\\Stats", nullptr), TRUE);
  }
  void TearDown() override {
    // The log is reset while the disk holding its open file is still in place. The file system
    // pointer is cleared next, because mem_ ends with the fixture.
    ResetStatsLog();
    vell::platform::UseFileSystem(nullptr);
    SrvLogTest::TearDown();
  }
  // Fills the length-prefixed fields by hand, so the folder may have at most 255 characters and
  // the delimiter at most 7.
  static StatsSettings Settings(int16_t mode, const char* folder, const char* delimiter) {
    StatsSettings s;
    s.mode = mode;
    s.folder[0] = static_cast<unsigned char>(std::strlen(folder));
    std::memcpy(s.folder + 1, folder, s.folder[0]);
    s.delimiter[0] = static_cast<unsigned char>(std::strlen(delimiter));
    std::memcpy(s.delimiter + 1, delimiter, s.delimiter[0]);
    // Index 1 is switch 2, as StatsSwitch counts from 1; the login lines depend on it.
    s.switches[1] = 1;
    return s;
  }
  std::vector<std::string> sent_;

  vell::testing::TempDataFolder folder_;
  vell::testing::MemFiles mem_;
};

TEST_F(StatsLogTest, LinesGoToTheDatedFileWithTheDelimiter) {
  StatsHooks hooks;
  hooks.session = [] {
    StatsSession s;
    s.present = true;
    s.loggedIn = true;
    s.user = "Smith, John";
    return s;
  };
  hooks.extensions = [this](int16_t event, const char* line, uint32_t length, KLSeconds) {
    sent_.push_back(std::to_string(event) + ":" + std::string(line, length));
  };
  SetStatsHooks(hooks);
  ApplyStatsSettings(Settings(1, "C:\\Stats", ";"));
  ASSERT_TRUE(StatsLogOpen());
  EXPECT_TRUE(StatsSwitch(2));
  StatsLog(1017, "%s,%d", "jsmith", 5);
  // The line is only queued so far; the file can be read once it is flushed.
  FlushStatsLog();
  const std::vector<std::string> files = mem_.List("C:\\Stats");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], "00May03.TXT");  // 3 May 2000, a file a day
  const std::string text = mem_.Contents("C:\\Stats\\" + files[0]);
  // The comma of the user name stays; the format's commas become the delimiter.
  EXPECT_EQ(text.rfind("DeleteUser;Smith, John;", 0), 0u) << text;
  EXPECT_NE(text.find(";jsmith;5\n"), std::string::npos) << text;
  ASSERT_EQ(sent_.size(), 1u);
  // The extensions get the line without its line feed, hence the size less one. Comparing with the
  // whole file works because it holds a single line.
  EXPECT_EQ(sent_[0], "1017:" + text.substr(0, text.size() - 1));

  // An empty delimiter gives blanks; a month's file is named without the day.
  ApplyStatsSettings(Settings(2, "C:\\Stats", ""));
  StatsLog(39, "%u", 4u);
  // Closing drains the queue, so no flush is needed before the file is read.
  CloseStatsLog();
  const std::string month = mem_.Contents("C:\\Stats\\00May.TXT");
  EXPECT_EQ(month.rfind("CommLinkFail Smith, John ", 0), 0u) << month;
  EXPECT_EQ(month.substr(month.size() - 3), " 4\n");

  // A '%' delimiter is written as it stands and never starts a conversion.
  ApplyStatsSettings(Settings(2, "C:\\Stats", "%"));
  StatsLog(1017, "%s,%d", "jsmith", 5);
  CloseStatsLog();
  const std::string percent = mem_.Contents("C:\\Stats\\00May.TXT");
  // The month's file was reopened at its end and still begins with the CommLinkFail line, so the
  // new line is searched for anywhere and not at position 0.
  EXPECT_NE(percent.find("DeleteUser%Smith, John%"), std::string::npos) << percent;
  EXPECT_NE(percent.find("%jsmith%5\n"), std::string::npos) << percent;
}

TEST_F(StatsLogTest, OffOrWithoutAFolderNothingIsWrittenOrSent) {
  int sent = 0;
  StatsHooks hooks;
  hooks.extensions = [&sent](int16_t, const char*, uint32_t, KLSeconds) { ++sent; };
  SetStatsHooks(hooks);
  ApplyStatsSettings(Settings(0, "C:\\Stats", ","));
  StatsLog(1002, "%lu", 5u);
  ApplyStatsSettings(Settings(1, "", ","));
  EXPECT_NE(env_.console().Text().find("Statistics logging disabled (no folder path specified)."), std::string::npos);
  StatsLog(1002, "%lu", 5u);
  ApplyStatsSettings(Settings(1, "C:\\Missing", ","));
  // A missing folder is not created: the log reports it and stays closed.
  EXPECT_NE(env_.console().Text().find("Statistics logging disabled (invalid folder path)."), std::string::npos);
  StatsLog(1002, "%lu", 5u);
  EXPECT_FALSE(StatsLogOpen());
  // A line goes to the extensions only while a file is open, so none of the three calls above
  // reaches the hook.
  EXPECT_EQ(sent, 0);
  EXPECT_TRUE(mem_.List("C:\\Stats").empty());
}

TEST_F(StatsLogTest, LongTextIsCutAndReportedAndTheUserFieldFollowsTheSession) {
  bool loggedIn = false;
  StatsHooks hooks;
  hooks.session = [&loggedIn] {
    StatsSession s;
    s.present = true;
    s.loggedIn = loggedIn;
    s.user = "Ann";
    return s;
  };
  SetStatsHooks(hooks);
  ApplyStatsSettings(Settings(1, "C:\\Stats", ","));
  const std::string longText(400, 'x');
  StatsLog(1023, "%s", longText.c_str());
  // The message gives the full length, 400, while the file gets the first 299 characters; the
  // search for 300 x's below proves the cut.
  EXPECT_NE(env_.console().Text().find("StatsLog: Buffer overflow (400)."), std::string::npos);
  StatsLog(1001, "%s", "GUI");   // not logged in yet: empty user field
  // The session is never marked as logged in here, so the Web and Login lines leave the user empty
  // and only the failed login names Ann.
  StatsLog(1025, "%s", "GUI");   // a failed login shows the user
  CloseStatsLog();
  const std::string text = mem_.Contents("C:\\Stats\\00May03.TXT");
  const size_t web = text.find("Web,,");  // not logged in: no user
  ASSERT_NE(web, std::string::npos);
  EXPECT_NE(text.find(std::string(299, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(text.find(std::string(300, 'x')), std::string::npos);
  EXPECT_NE(text.find("Login,,"), std::string::npos);
  EXPECT_NE(text.find("LoginFail,Ann,"), std::string::npos);
}

TEST_F(StatsLogTest, LoginLinesDescribeTheSession) {
  ApplyStatsSettings(Settings(1, "C:\\Stats", ","));
  StatsLoginInfo lan;
  lan.clientKind = 3;
  lan.link = StatsLink::kLan;
  lan.networkKind = 9;
  lan.sessionNumber = 4;
  lan.clientVersion = 410;
  lan.remote = "127.0.0.1";
  lan.monitorWantsLine = true;
  lan.user = "ann";
  // Session number 4 is written as 5, one higher. A LAN login has 0 in the speed field, although
  // index 0 of the speed table is 300.
  LogSessionStart(0, lan);
  StatsLoginInfo serial;
  serial.clientKind = 14;
  serial.link = StatsLink::kSerial;
  serial.deviceKind = 16;
  serial.speedIndex = 4;
  // Index 4 would otherwise give 9600. There is no remote address, so the line ends in a
  // delimiter.
  LogSessionStart(1003, serial);  // the failure code stands in the speed field
  CloseStatsLog();
  const std::string text = mem_.Contents("C:\\Stats\\00May03.TXT");
  EXPECT_NE(text.find(",GUI,Windows,LAN,5,0,410,TCP/IP,127.0.0.1\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",Internet,HTTP,Serial,1,1003,0,TAPI,\n"), std::string::npos) << text;
  // Still the first login's line, since the second did not ask for one. The failed login is not
  // counted either, which leaves logins at 1.
  EXPECT_EQ(Monitor().lastSession, "ann GUI Windows LAN 5 0 410 TCP/IP 127.0.0.1");
  EXPECT_EQ(Monitor().logins, 1u);
}

TEST_F(StatsLogTest, UnlockingAFreeLockIsLoggedAndChangesNothing) {
  TaskLock lock;
  ASSERT_EQ(LockStatsFile(&lock), 1);
  ASSERT_EQ(LockStatsFile(&lock), 1);  // again, by its owner
  EXPECT_EQ(lock.count, 2u);
  UnlockStatsFile(&lock);
  UnlockStatsFile(&lock);
  // One call more than there were holds: the unsigned count must stay 0, as wrapping below it
  // would make the lock look held.
  UnlockStatsFile(&lock);
  EXPECT_EQ(lock.count, 0u);
  EXPECT_NE(env_.console().Text().find("UnlockStatsFile: Not locked"), std::string::npos);
  ASSERT_EQ(LockStatsFile(&lock), 1);  // still usable
  UnlockStatsFile(&lock);
}

TEST_F(StatsLogTest, ActivityFollowsTheEvents) {
  // The event decides what the text means: for 1001 it is the user, for 1020 the activity.
  SetActivityStatus(1001, "ann");
  EXPECT_EQ(Monitor().status, 1);
  EXPECT_EQ(Monitor().user, "ann");
  EXPECT_EQ(Monitor().lastEvent, 1001);
  SetActivityStatus(1020, "Opened MailBox");
  EXPECT_EQ(Monitor().activity, "Opened MailBox");
  SetActivityStatus(1017, "x");  // not kept: cleared
  EXPECT_EQ(Monitor().lastEvent, 0);
  EXPECT_EQ(Monitor().activity, "");
  SetActivityStatus(39, "ann");
  EXPECT_EQ(Monitor().status, 5);
  SetActivityStatus(1002, "ann");
  EXPECT_EQ(Monitor().status, 2);
}

}  // namespace
