// Session timers on a manual clock: idle warning and time-out, keep-alive, the daily
// allowance, pacing; the event pump's log-off and shutdown events; the load figures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "runtime/kldate.h"
#include "server/session/serverstate.h"
#include "server/session/sessevents.h"
#include "server/session/session.h"
#include "server/session/sessionreset.h"
#include "server/session/timers.h"
#include "server/store/access/adminchk.h"
#include "server/store/format/profformat.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/sessions/sessevent.h"
#include "testing/manual_clock.h"

namespace {

struct Sent {
  int32_t code;
  uint16_t w0, w1, w2;
};
std::vector<Sent>& Replies() {
  static std::vector<Sent> sent;
  return sent;
}
KLErr Capture(Session*, int32_t code, uint8_t* block, int32_t) {
  Replies().push_back({code, QVPRec16(block, 0), QVPRec16(block, 2), QVPRec16(block, 4)});
  return 0;
}

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSessionSender(Capture);
    Replies().clear();
    s_.number = 1;
    s_.state = kSessLoggedIn;
  }
  void TearDown() override {
    SetSessionSender(nullptr);
    ServerTimerSettings() = SessionTimerSettings{};
    DrainSessionEvents(&s_);
    SessionTableClear();
  }
  // Logs the session in with an idle time-out and `remaining` seconds of allowance.
  void LogIn(uint32_t timeout, uint32_t remaining) {
    UserPrivileges p;
    p.setIdleTimeout(timeout);
    std::memcpy(s_.effectivePrivileges, p.bytes(), kPrivRecordSize);
    StartLoginTimers(&s_, remaining);
  }
  // Advances the clock and runs one full round of passes (the checks run on its last).
  int32_t After(uint32_t seconds) {
    clock_->Advance(static_cast<uint64_t>(seconds) * 1000);
    int32_t rest = 0;
    for (int i = 0; i < 100; ++i) rest = SessionTimers(&s_);
    return rest;
  }
  std::vector<int32_t> Codes() const {
    std::vector<int32_t> codes;
    for (const Sent& s : Replies()) codes.push_back(s.code);
    return codes;
  }
  vell::testing::ScopedManualClock clock_;
  Session s_;
};

TEST_F(TimerTest, IdleSessionIsWarnedThenEnded) {
  const size_t timeouts = SessionStatOffset(kStatsNetwork, kStatTimeouts);
  const uint32_t timeoutsBefore = ServerStats().U32(timeouts);
  LogIn(600, kNoTimeLimit);
  After(530);
  EXPECT_EQ(s_.state, kSessLoggedIn);
  Replies().clear();
  After(11);  // 541 idle: inside the 60-second warning
  ASSERT_EQ(Codes(), std::vector<int32_t>{38});
  EXPECT_EQ(Replies()[0].w1, 0);  // kind: idle
  EXPECT_EQ(Replies()[0].w2, 59);
  EXPECT_EQ(s_.state, kSessLogoutWarn);
  Replies().clear();
  After(59);  // 600: not yet past
  EXPECT_TRUE(Replies().empty());
  After(1);
  EXPECT_EQ(Codes(), std::vector<int32_t>{5});
  EXPECT_TRUE(s_.timedOut);
  EXPECT_TRUE(s_.dropRequested);
  EXPECT_EQ(s_.state, kSessIdle);
  EXPECT_EQ(ServerStats().U32(timeouts), timeoutsBefore + 1) << "counted among the network sessions' timeouts";
}

TEST_F(TimerTest, ActivityAfterTheIdleWarningCancelsIt) {
  LogIn(600, kNoTimeLimit);
  After(545);
  ASSERT_EQ(s_.state, kSessLogoutWarn);
  NoteSessionActivity(&s_);
  EXPECT_EQ(s_.state, kSessLoggedIn);
  Replies().clear();
  After(500);
  EXPECT_EQ(Codes(), std::vector<int32_t>{48});  // only a keep-alive
}

TEST_F(TimerTest, TimeoutsOf15SecondsOrLessAreNone) {
  LogIn(10, kNoTimeLimit);
  After(100000);
  EXPECT_EQ(s_.state, kSessLoggedIn);
  EXPECT_EQ(Codes(), std::vector<int32_t>{48});
}

TEST_F(TimerTest, KeepAliveEvery15IdleSecondsAndOnlyOnCheckPasses) {
  LogIn(0, kNoTimeLimit);
  clock_->Advance(16000);
  for (int i = 0; i < 99; ++i) SessionTimers(&s_);
  EXPECT_TRUE(Replies().empty());
  SessionTimers(&s_);
  EXPECT_EQ(Codes(), std::vector<int32_t>{48});
  After(10);
  EXPECT_EQ(Replies().size(), 1u);
  After(6);
  EXPECT_EQ(Replies().size(), 2u);
}

TEST_F(TimerTest, DailyAllowanceWarnsAndEndsEvenWhenActive) {
  LogIn(0, 120);  // two minutes left today
  After(50);
  EXPECT_EQ(s_.state, kSessLoggedIn);
  NoteSessionActivity(&s_);
  Replies().clear();
  After(12);  // 62: inside the warning's 60 seconds
  ASSERT_EQ(Codes(), std::vector<int32_t>{38});
  EXPECT_EQ(Replies()[0].w1, 1);  // kind: time limit
  // Activity does not lift a time-limit warning.
  NoteSessionActivity(&s_);
  EXPECT_EQ(s_.state, kSessLogoutWarn);
  Replies().clear();
  After(58);  // 120: the allowance ends, not yet past
  EXPECT_TRUE(Replies().empty());
  After(1);
  EXPECT_EQ(Codes(), std::vector<int32_t>{5});
  EXPECT_TRUE(s_.timedOut);
}

TEST_F(TimerTest, IdleSessionsArePacedByPriority) {
  LogIn(0, kNoTimeLimit);
  const struct {
    uint32_t idle;
    int32_t priority;
    uint32_t options;
    int32_t rest;
  } cases[] = {
      {5, kPriorityMedium, 0, kRestYield}, {5, kPriorityLow, 0, 1},       {5, kPriorityHigh, 0, kRestNone},
      {40, kPriorityHigh, 0, 20},          {40, kPriorityMedium, 2, kRestYield}, {400, kPriorityLow, 2, 60},
  };
  for (const auto& c : cases) {
    KLSeconds now = 0;
    (void)KLGetDateTime(&now);
    s_.lastActivity = now;
    s_.nextKeepAlive = now + 100000;
    s_.loginOptions = c.options;
    ServerTimerSettings().priority = c.priority;
    EXPECT_EQ(After(c.idle), c.rest) << c.idle << " " << c.priority;
  }
  // Passes without checks only yield, and not at High.
  ServerTimerSettings().priority = kPriorityHigh;
  EXPECT_EQ(SessionTimers(&s_), kRestNone);
  ServerTimerSettings().priority = kPriorityLow;
  EXPECT_EQ(SessionTimers(&s_), kRestYield);
}

TEST_F(TimerTest, PortSessionsTimeOutBeforeLogin) {
  s_.pooled = false;
  const struct {
    int32_t state;
    uint16_t options;
    uint32_t waited;
    bool dropped;
  } cases[] = {
      {kSessConnected, 0, 60, false}, {kSessConnected, 0, 61, true},  {kSessConnHold, 0, 61, true},
      {kSessConnCLUI, 0x4000, 200, false}, {kSessConnCLUI, 0x8000, 241, true},
  };
  for (const auto& c : cases) {
    s_.state = c.state;
    s_.dropRequested = false;
    ServerTimerSettings().systemOptions = c.options;
    StampNewConnection(&s_);
    clock_->Advance(static_cast<uint64_t>(c.waited) * 1000);
    for (int i = 0; i < 100; ++i) PreLoginIdle(&s_);
    EXPECT_EQ(s_.dropRequested, c.dropped) << c.state << " " << c.waited;
  }
}

// A pooled network session waiting for its login is dropped after 20 seconds without
// activity, whatever the system options; the port sessions' no-response rule is not its.
TEST_F(TimerTest, PooledSessionsWaitTwentySecondsForTheLogin) {
  s_.pooled = true;
  ServerTimerSettings().noResponseTimeout = 5;
  const struct {
    int32_t state;
    uint16_t options;
    uint32_t waited;
    bool dropped;
  } cases[] = {
      {kSessConnHold, 0, 20, false}, {kSessConnHold, 0, 21, true}, {kSessConnHold, 0xC000, 21, true},
      // Connected: a failed login whose answer is still held.
      {kSessConnected, 0, 20, false}, {kSessConnected, 0, 21, true},
  };
  for (const auto& c : cases) {
    s_.state = c.state;
    s_.dropRequested = false;
    ServerTimerSettings().systemOptions = c.options;
    StampNewConnection(&s_);
    clock_->Advance(static_cast<uint64_t>(c.waited) * 1000);
    for (int i = 0; i < 100; ++i) PreLoginIdle(&s_);
    EXPECT_EQ(s_.dropRequested, c.dropped) << c.state << " " << c.waited << " " << c.options;
  }
  // A login the server holds back (a failure's answer, a login waiting its turn) is no login:
  // the wait runs on through it.
  for (bool* held : {&s_.replyHeld, &s_.requestHeld}) {
    s_.state = kSessConnHold;
    s_.dropRequested = false;
    *held = true;
    StampNewConnection(&s_);
    clock_->Advance(21 * 1000);
    for (int i = 0; i < 100; ++i) PreLoginIdle(&s_);
    EXPECT_TRUE(s_.dropRequested);
    *held = false;
  }
}

TEST_F(TimerTest, LogOffEventsSpareAdministratorsUnlessIncluded) {
  const unsigned char admin[] = "\x05" "Admin";
  SetAdminName(admin);
  std::memcpy(s_.userName, admin, sizeof admin);
  uint8_t payload[kSessionEventPayload] = {};
  ASSERT_TRUE(PostSessionEvent(&s_, kEventEndSession, payload));
  DrainSessionEvents(&s_);
  EXPECT_EQ(s_.state, kSessLoggedIn);
  const uint32_t include = 1;
  std::memcpy(payload, &include, sizeof include);
  ASSERT_TRUE(PostSessionEvent(&s_, kEventEndSession, payload));
  DrainSessionEvents(&s_);
  EXPECT_EQ(Codes(), std::vector<int32_t>{5});
  EXPECT_TRUE(s_.dropRequested);
  SetAdminName(nullptr);
}

TEST_F(TimerTest, EventsByStateTextShutdownAndLineReset) {
  uint8_t text[kSessionEventPayload] = {};
  std::memcpy(text, "Going down", 10);
  ASSERT_TRUE(PostSessionEvent(&s_, kEventItemChanged, nullptr));
  ASSERT_TRUE(PostSessionEvent(&s_, kEventServerText, text));
  ASSERT_TRUE(PostSessionEvent(&s_, kEventResetLine, nullptr));
  while (ProcessSessionEvent(&s_)) {
  }
  EXPECT_EQ(Codes(), std::vector<int32_t>{39});
  EXPECT_FALSE(s_.stopWaiting);  // logged in: the line stays
  // The item change waits for the retrieval's idle step; the end of the connection frees it.
  ASSERT_NE(s_.eventQueue, nullptr);
  EXPECT_EQ(s_.eventQueue->kind, kEventItemChanged);
  EXPECT_EQ(s_.eventQueue->next, nullptr);
  DrainSessionEvents(&s_);
  EXPECT_EQ(s_.eventQueue, nullptr);

  Replies().clear();
  s_.state = kSessConnected;
  s_.pooled = false;
  ASSERT_TRUE(PostSessionEvent(&s_, kEventServerText, text));  // not logged in: ignored
  ASSERT_TRUE(PostSessionEvent(&s_, kEventResetLine, nullptr));
  DrainSessionEvents(&s_);
  EXPECT_TRUE(Replies().empty());
  EXPECT_TRUE(s_.stopWaiting);

  ASSERT_EQ(SessionTableAdd(&s_), 0);
  RequestPoliteShutdown();
  DrainSessionEvents(&s_);
  EXPECT_TRUE(s_.killRequested);
  EXPECT_TRUE(ServerState().politeShutdown);
  RequestFastShutdown();
  EXPECT_FALSE(ServerState().running);
  ResetSessionState();
}

TEST(ServerLoad, StatusLineShowsMailSessionsLoadAndPriority) {
  StatusCounts counts;
  counts.queued = 3;
  counts.held = 1;
  counts.delayed = 2;
  counts.portSessions = 4;
  counts.pooledSessions = 5;
  ServerLoadFigures load;
  EXPECT_EQ(StatusLineText("Server 5.802", counts, load), "Server 5.802  Msgs:3+1+2 Sess:4+5 Load:Idle(<1\xB5s) Pri: High");
  load.responseUs = 1500;
  load.percent = LoadPercent(load.responseUs);
  counts.trashCollecting = true;
  counts.priority = 2;
  EXPECT_EQ(StatusLineText("S", counts, load), "S  Msgs:3+1+2 Sess:4+5 Load:28%(1ms) [TC]  Pri: Low");
  EXPECT_LE(StatusLineText(std::string(300, 'v').c_str(), counts, load).size(), 127u);
}

TEST(ServerLoad, ResponseTimesMapToLoadPercent) {
  const struct {
    int64_t us;
    int32_t percent;
  } cases[] = {{-1, 100}, {0, 0},       {499, 9},    {500, 10},     {999, 24},     {1000, 25},
               {10000, 80}, {100000, 90}, {949999, 99}, {950000, 100}};
  for (const auto& c : cases) EXPECT_EQ(LoadPercent(c.us), c.percent) << c.us;
  char text[16];
  FormatResponseTime(0, text, sizeof text);
  EXPECT_STREQ(text, "<1\xB5s");
  FormatResponseTime(999, text, sizeof text);
  EXPECT_STREQ(text, "999\xB5s");
  FormatResponseTime(12345, text, sizeof text);
  EXPECT_STREQ(text, "12ms");
}

}  // namespace

// A scheduled shutdown ends the sessions politely once its time has come, or once its
// countdown (lessened by the seconds of kernel ticks between checks) is down to 1; a tick
// difference of ten weeks or more is a clock that wrapped and counts nothing.
TEST_F(TimerTest, ScheduledShutdownByTimeAndByCountdown) {
  ASSERT_EQ(SessionTableAdd(&s_), 0);
  ScheduleShutdown(1000, 0, 0);
  EXPECT_FALSE(CheckScheduledShutdown(999, 0));
  EXPECT_TRUE(CheckScheduledShutdown(1000, 0));
  DrainSessionEvents(&s_);
  EXPECT_TRUE(s_.killRequested);
  EXPECT_TRUE(ServerState().politeShutdown);
  EXPECT_FALSE(CheckScheduledShutdown(2000, 0)) << "done once";
  ResetSessionState();

  s_.killRequested = false;
  ScheduleShutdown(0, 300, 1000);
  EXPECT_FALSE(CheckScheduledShutdown(0, 1000 + 60 * 120));  // 120 seconds: 180 left
  EXPECT_EQ(ServerState().shutdownCountdown, 180u);
  EXPECT_FALSE(CheckScheduledShutdown(0, 1000 + 60 * 120 + 36288000));  // wrapped: nothing counted
  EXPECT_EQ(ServerState().shutdownCountdown, 180u);
  EXPECT_TRUE(CheckScheduledShutdown(0, 1000 + 60 * 120 + 36288000 + 60 * 500));  // past it: down to 1
  DrainSessionEvents(&s_);
  EXPECT_TRUE(s_.killRequested);
  ResetSessionState();
  ScheduleShutdown(0, 0, 0);
  EXPECT_FALSE(CheckScheduledShutdown(1u << 30, 0)) << "nothing scheduled";
}

// A post office below the current format level is brought up step by step; the first step
// (below level 1) runs the audit and save once.
TEST(PostOfficeUpgrade, LevelsUpToTheCurrentOne) {
  static int audits = 0;
  audits = 0;
  auto audit = []() -> KLErr { return ++audits, kNoErr; };
  EXPECT_EQ(UpgradePostOffice(kCurrentFormatLevel, audit), kCurrentFormatLevel);
  EXPECT_EQ(audits, 0);
  EXPECT_EQ(UpgradePostOffice(2, audit), kCurrentFormatLevel);
  EXPECT_EQ(audits, 0);
  EXPECT_EQ(UpgradePostOffice(0, audit), kCurrentFormatLevel);
  EXPECT_EQ(audits, 1);
  EXPECT_EQ(UpgradePostOffice(0), kCurrentFormatLevel);
}
