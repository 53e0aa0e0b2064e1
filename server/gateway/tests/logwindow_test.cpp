// The server log window: it opens once on an administrator's session, the log's lines reach
// that session's queue whichever task writes them, and it closes with the session's close of
// -4 or its end.
#include "server/gateway/logwindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/gateway/gatewayreset.h"
#include "server/gateway/homelink.h"
#include "server/log/srvlog.h"
#include "server/session/sessevents.h"
#include "server/session/session.h"
#include "server/session/sessionreset.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/sessionrec.h"
#include "testing/console_capture.h"
#include "testing/state_reset.h"

namespace {

const vell::testing::CaseStateReset kReset([] {
  ResetGatewayState();
  ResetSessionState();
  ResetSrvLogHooks();
  SessionTableClear();
});

struct Sent {
  int32_t code;
  std::vector<uint8_t> record;
};
std::vector<Sent> gSent;

// The body text of the log-window chunks queued for `s`, in order.
std::vector<std::string> QueuedLines(Session* s) {
  std::vector<std::string> lines;
  while (SessionEvent* e = TakeSessionEvent(s)) {
    uint32_t code = 0;
    std::memcpy(&code, e->payload + kReplyEventCode, sizeof code);
    const uint8_t* r = e->payload + kReplyEventRecord;
    EXPECT_EQ(e->kind, kEventUnsolicitedReply);
    EXPECT_EQ(code, 8u);
    EXPECT_EQ(QVPRec16(r, QVPObjectData::kObjectNumber), 0xFFFC);
    EXPECT_EQ(QVPRec16(r, QVPObjectData::kDataType), 6);
    const uint16_t length = QVPRec16(r, QVPObjectData::kLength);
    EXPECT_NE(length & QVPObjectData::kLastChunk, 0);
    lines.emplace_back(reinterpret_cast<const char*>(r + QVPObjectData::kBytes), length & QVPObjectData::kLengthMask);
    DisposeSessionEvent(&e);
  }
  return lines;
}

class LogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSent.clear();
    SetSessionSender([](Session*, int32_t code, uint8_t* record, int32_t length) -> KLErr {
      gSent.push_back({code, std::vector<uint8_t>(record, record + length)});
      return 0;
    });
    for (Session* s : {&admin_, &other_}) {
      s->state = kSessLoggedIn;
      ASSERT_EQ(SessionTableAdd(s), 0);
    }
    admin_.number = 1;
    other_.number = 2;
    InstallLogWindow();
  }
  Session admin_, other_;
};

TEST_F(LogWindowTest, LinesFromAnyTaskReachTheWindowsSessionUntilItCloses) {
  ASSERT_EQ(OpenLogWindow(&admin_), 0);
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].code, 60);
  const uint8_t* open = gSent[0].record.data();
  EXPECT_EQ(open[QVPOpenReply::kType], 5);
  EXPECT_EQ(QVPRec16(open, QVPOpenReply::kObjectNumber), 0xFFFC);
  EXPECT_EQ(QVPRec32(open, QVPOpenReply::kRights), 0x15F00u);
  // Open already: a second session gets nothing.
  EXPECT_EQ(OpenLogWindow(&other_), 0);
  EXPECT_EQ(gSent.size(), 1u);
  EXPECT_TRUE(LogWindowOpen(&admin_));
  EXPECT_FALSE(LogWindowOpen(&other_));

  // A line written while the other session's task runs: its pieces make one line, its line
  // feed a carriage return, and it waits on the window's session.
  vell::testing::ConsoleCapture console;
  CurrentSession = &other_;
  LogErrorPrintf(0, 1003, 0, "Deleting %s", "old mail");
  LogWindowPrintf("two\nlines\n");
  CurrentSession = nullptr;
  EXPECT_TRUE(QueuedLines(&other_).empty());
  const std::vector<std::string> lines = QueuedLines(&admin_);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("Deleting old mail"), std::string::npos);
  EXPECT_NE(lines[0].find(" Error 1003 - "), std::string::npos);
  EXPECT_EQ(lines[0].back(), '\r');
  EXPECT_EQ(lines[0].find('\n'), std::string::npos);
  EXPECT_EQ(lines[1], "two\r");
  EXPECT_EQ(lines[2], "lines\r");

  // Another session's close of -4 leaves the window; its own close ends it.
  EXPECT_EQ(CloseDeskWindow(&other_, kLogWindowObject), 0);
  EXPECT_TRUE(LogWindowOpen(&admin_));
  EXPECT_EQ(CloseDeskWindow(&admin_, kLogWindowObject), 0);
  EXPECT_FALSE(LogWindowOpen(&admin_));
  LogWindowPrintf("after\n");
  EXPECT_TRUE(QueuedLines(&admin_).empty());

  // The window reopens on the other session; its end closes it.
  ASSERT_EQ(OpenLogWindow(&other_), 0);
  EXPECT_TRUE(LogWindowOpen(&other_));
  ForgetDeskWindows(&other_);
  EXPECT_FALSE(LogWindowOpen(&other_));
}

TEST_F(LogWindowTest, AWindowWhoseSessionLoggedOutTakesNoMoreLines) {
  ASSERT_EQ(OpenLogWindow(&admin_), 0);
  admin_.state = kSessIdle;
  LogWindowPrintf("a line\n");
  EXPECT_TRUE(QueuedLines(&admin_).empty());
  EXPECT_FALSE(LogWindowOpen(&admin_));
  // A long line goes out in chunks that fit a record.
  admin_.state = kSessLoggedIn;
  ASSERT_EQ(OpenLogWindow(&admin_), 0);
  LogWindowPrintf((std::string(600, 'x') + "\n").c_str());
  const std::vector<std::string> lines = QueuedLines(&admin_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size() + lines[1].size(), 601u);
}

}  // namespace
