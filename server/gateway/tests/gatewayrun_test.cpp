// Runs on the manual clock: starts that fail and are retried or reported, demand and forced
// starts through the scheduler pass, calling servers attached as peers, and the schedule
// document's list.
#include "server/gateway/gatewayrun.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/kldate.h"
#include "server/directory/crrecord.h"
#include "server/gateway/gatewayreset.h"
#include "server/gateway/gatewaysched.h"
#include "server/gateway/gatewaysession.h"
#include "server/gateway/gatewaytable.h"
#include "server/session/session.h"
#include "server/store/volumes/voltable.h"
#include "server/store/sessions/sessionrec.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/state_reset.h"

namespace {

using vell::testing::ConsoleCapture;

const vell::testing::CaseStateReset kReset([] { ResetGatewayState(); });

std::vector<int32_t> gStarted;
bool gSessionFree = true;

class GatewayRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(AllocGatewayTable(kServerGateways), 0);
    gStarted.clear();
    gSessionFree = true;
    GatewayStarter starter;
    starter.stillRunning = [](int32_t) { return false; };
    starter.start = [](int32_t index) {
      if (!gSessionFree) return false;
      gStarted.push_back(index);
      GatewayAt(index)->state = kGWRunning;
      return true;
    };
    SetGatewayStarter(starter);
  }
  // An installed gateway in the first free slot, its account given.
  static GatewayRec* Add(const std::string& name, const std::string& account) {
    GatewayRec g;
    g.name = name;
    g.config.account = account;
    const int32_t i = AddGateway(g);
    EXPECT_GE(i, 0);
    return GatewayAt(i);
  }
  static KLSeconds Now() {
    KLSeconds now = 0;
    (void)KLGetDateTime(&now);
    return now;
  }
  vell::testing::ScopedManualClock clock_;
};

TEST_F(GatewayRuns, RetryLimitsCountTheRetriesBeforeTheReport) {
  for (int16_t limit : {0, 3}) {
    GatewayRec* g = Add("Peer" + std::to_string(limit), "A" + std::to_string(limit));
    g->config.retryLimit = limit;
    g->config.retryInterval = 120;
    ConsoleCapture console;
    for (int16_t attempt = 0; attempt < limit; ++attempt) {
      EXPECT_TRUE(GatewayStartFailed(g, 4007)) << "retry " << attempt;
      EXPECT_EQ(g->nextRun, Now() + 119);
    }
    EXPECT_FALSE(GatewayStartFailed(g, 4007)) << "the failure after the last retry is reported";
    EXPECT_NE(console.Text().find("could not be started"), std::string::npos) << limit;
    EXPECT_EQ(g->retryCount, 0u) << "the schedule is reset";
    EXPECT_EQ(g->startMode, kGWScheduled);
  }
  GatewayRec* g = Add("Calling", "C");
  g->config.retryLimit = 3;
  g->startMode = kGWTwoWay;
  EXPECT_FALSE(GatewayStartFailed(g, 4007)) << "a TwoWay run is never retried";
  g->startMode = kGWForced;
  EXPECT_FALSE(GatewayStartFailed(g, 3010)) << "the remote ended it";
  EXPECT_FALSE(GatewayStartFailed(g, 1090));
  EXPECT_EQ(g->retryCount, 0u) << "neither is counted";
}

TEST_F(GatewayRuns, DueGatewaysStartOnDemandWhenForcedAndWaitForASession) {
  GatewayRec* g = Add("SiteB", "GW_B");
  g->config.queuedThreshold = 2;
  CountGatewayMessage(g, false);
  EXPECT_TRUE(gStarted.empty());
  CountGatewayMessage(g, false);
  ASSERT_EQ(gStarted.size(), 1u) << "the threshold makes it due at once";
  EXPECT_EQ(g->startMode, kGWDemand);

  RunGatewayScheduler();
  EXPECT_EQ(g->state, kGWIdle) << "no session runs it any more";
  gSessionFree = false;
  ConsoleCapture console;
  EXPECT_EQ(ForceGateways("siteb", false), 0);
  EXPECT_EQ(g->startMode, kGWForced);
  EXPECT_NE(console.Text().find("No available sessions for gateway SiteB to run"), std::string::npos);
  gSessionFree = true;
  RunGatewayScheduler();
  EXPECT_EQ(gStarted.size(), 2u) << "still due: the next pass starts it";

  g->state = kGWIdle;
  EXPECT_EQ(ForceGateways("SiteB", true), 0);
  EXPECT_EQ(g->requestFlags & kGWRequestStart, kGWRequestStart) << "later: when the document is read again";
  EXPECT_EQ(RequestGatewayManualSync("SiteB"), 0);
  EXPECT_EQ(RequestGatewayManualSync("Nobody"), 1082);
}

// Between the minute's passes a gateway starts at the second its next run comes; one that
// found no session then waits for the minute's pass instead of a look every half second.
TEST_F(GatewayRuns, AScheduledRunStartsAtItsSecond) {
  vell::testing::ScopedManualClock clock;
  GatewayRec* g = Add("SiteB", "GW_B");
  EXPECT_FALSE(RunDueGateways(Now())) << "the first look only notes the time";
  g->nextRun = Now() + 5;
  clock->Advance(4000);
  EXPECT_FALSE(RunDueGateways(Now()));
  EXPECT_TRUE(gStarted.empty());
  clock->Advance(1000);
  EXPECT_TRUE(RunDueGateways(Now()));
  EXPECT_EQ(gStarted.size(), 1u);

  g->state = kGWIdle;
  g->nextRun = Now() + 1;
  gSessionFree = false;
  clock->Advance(1000);
  ConsoleCapture console;
  EXPECT_TRUE(RunDueGateways(Now()));
  clock->Advance(1000);
  EXPECT_FALSE(RunDueGateways(Now())) << "overdue since the last look: the minute's pass tries again";
  EXPECT_EQ(gStarted.size(), 1u);
}

// A run that lasts past the gateway's next run (a long batch, a "queue low" stop's peer
// still holding mail) starts again at the first look after it ended, not a minute later.
TEST_F(GatewayRuns, ARunThatOutlastsItsNextRunStartsAgainWhenItEnds) {
  vell::testing::ScopedManualClock clock;
  GatewayRec* g = Add("SiteB", "GW_B");
  EXPECT_FALSE(RunDueGateways(Now()));
  g->nextRun = Now() + 5;
  clock->Advance(5000);
  EXPECT_TRUE(RunDueGateways(Now()));
  ASSERT_EQ(gStarted.size(), 1u);
  g->nextRun = Now() + 5;
  for (int second = 0; second < 8; ++second) {
    clock->Advance(1000);
    EXPECT_FALSE(RunDueGateways(Now())) << "still running at second " << second;
  }
  g->state = kGWIdle;  // the run ends, three seconds overdue
  clock->Advance(500);
  EXPECT_TRUE(RunDueGateways(Now()));
  EXPECT_EQ(gStarted.size(), 2u);

  // Ending overdue with no session free: one try, then the minute's pass.
  g->nextRun = Now() + 1;
  clock->Advance(2000);
  EXPECT_FALSE(RunDueGateways(Now())) << "overdue while running";
  g->state = kGWIdle;
  gSessionFree = false;
  clock->Advance(500);
  ConsoleCapture console;
  EXPECT_TRUE(RunDueGateways(Now()));
  clock->Advance(500);
  EXPECT_FALSE(RunDueGateways(Now()));
  EXPECT_EQ(gStarted.size(), 2u);
}

TEST_F(GatewayRuns, OnlyInstalledGatewaysAndTheHomeLinkAreAttached) {
  GatewayRec* g = Add("SiteB", "GW_B");
  SessionRec s;
  const unsigned char caller[] = "\x05SiteB";
  EXPECT_EQ(AttachGatewayLogin(&s, "gw_b", caller, false), 0);
  EXPECT_EQ(s.gatewayIndex, 0);
  EXPECT_EQ(g->state, kGWRunning);
  EXPECT_EQ(g->startMode, kGWTwoWay);

  SessionRec other;
  EXPECT_EQ(AttachGatewayLogin(&other, "pat", reinterpret_cast<const unsigned char*>("\x03Pat"), false), -1)
      << "an ordinary user's login with the peer bits gets no gateway";
  EXPECT_EQ(other.gatewayIndex, -1);
  EXPECT_EQ(GatewayCount(), 1);

  SessionRec home;
  const int32_t t = AttachGatewayLogin(&home, "_QV_DSV", reinterpret_cast<const unsigned char*>("\x04" "Desk"), false);
  ASSERT_EQ(t, 1);
  EXPECT_EQ(GatewayAt(t)->temporary, 1u);
  EXPECT_EQ(FindGatewayByName("Desk"), -1) << "temporary entries are not found by name";
  CompleteGatewayEntry(t);
  EXPECT_EQ(GatewayAt(t)->state, kGWFree) << "a temporary entry goes when its run ends";
}

// A gateway that names its session runs only there: while that session is busy the gateway
// waits, and only a session number the server does not have is reported as illegal.
TEST_F(GatewayRuns, AGatewayThatNamesItsSessionWaitsForIt) {
  Session* sessions[2] = {};
  ASSERT_EQ(NewSession(1, &sessions[0]), 0);
  ASSERT_EQ(NewSession(2, &sessions[1]), 0);
  static std::vector<Session*> launched;
  launched.clear();
  SetGatewaySessionLauncher([](Session* s) {
    launched.push_back(s);
    return true;
  });
  GatewayRec* g = Add("SiteB", "GW_B");
  g->config.linkKind = kGWLinkTCP;
  g->config.userId = "GW_B";
  g->config.session = 2;
  sessions[1]->state = kSessLoggedIn;
  ConsoleCapture console;
  EXPECT_FALSE(StartGatewayOnSession(0)) << "session 2 is busy and session 1 is not its";
  EXPECT_EQ(console.Text().find("illegal session number"), std::string::npos) << console.Text();
  sessions[1]->state = kSessIdle;
  ASSERT_TRUE(StartGatewayOnSession(0));
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0], sessions[1]);
  EXPECT_EQ(sessions[1]->state, kSessGateHold);
  g->state = kGWIdle;
  g->config.session = 9;
  EXPECT_FALSE(StartGatewayOnSession(0));
  EXPECT_NE(console.Text().find("Gateway 'GW_B' specifies illegal session number (9)"), std::string::npos)
      << console.Text();
  // The pooled network sessions run network links only (LAN, TCP, IPX, Doc): a modem, serial,
  // CTB or ISDN gateway finds no session here.
  g->config.session = 0;
  for (int16_t kind : {kGWLinkModem, kGWLinkSerial, kGWLinkCTB, kGWLinkISDN}) {
    g->config.linkKind = kind;
    EXPECT_FALSE(StartGatewayOnSession(0)) << kind;
  }
  g->config.linkKind = kGWLinkDoc;
  ASSERT_TRUE(StartGatewayOnSession(0));
  EXPECT_EQ(launched.back(), sessions[0]);
  SetGatewaySessionLauncher(nullptr);
  ReleaseSessions();
}

// A calling peer whose mailbox lies on a volume that refuses writes is not run: the TwoWay
// start fails at once and is reported, never retried.
TEST_F(GatewayRuns, ACallerWhoseVolumeRefusesWritesIsNotRun) {
  Session* s = nullptr;
  ASSERT_EQ(NewSession(1, &s), 0);
  GatewayRec* g = Add("SiteB", "GW_B");
  g->config.retryLimit = 3;
  CR user;
  user.setNameType(kNTGateway);
  user.setVolume(1);
  std::memcpy(s->user, user.bytes(), kCRSize);
  ServerVoltab().entries.assign(1, VolEntry());
  ServerVoltab().entries[0].SetStateBits(kVolWriteProtected, true);
  ConsoleCapture console;
  EXPECT_EQ(AttachGatewayCaller(s, "gw_b", reinterpret_cast<const unsigned char*>("\x05SiteB"), false), -1);
  EXPECT_NE(console.Text().find("Gateway SiteB could not be started"), std::string::npos) << console.Text();
  EXPECT_EQ(g->state, kGWIdle);
  EXPECT_EQ(g->retryCount, 0u);
  ServerVoltab().entries.clear();
  ReleaseSessions();
}

// How a run's end is told: a failure other than the peer's own end (3010) is logged, a full
// store and a crowded queue say why the run stopped, and a stop by the home link says nothing.
TEST_F(GatewayRuns, TheEndOfARunIsReportedByItsCodeAndStopReason) {
  struct Case {
    int32_t code, reason;
    const char* line;  // null: nothing is logged
  };
  const Case cases[] = {{0, 0, nullptr},
                        {3010, 0, nullptr},
                        {0, 4, nullptr},
                        {3003, 0, "Gateway"},
                        {0, 1, "Gateway stopped. No disk space."},
                        {0, 3, "Gateway stopped. Message queue low."}};
  for (const Case& c : cases) {
    ConsoleCapture console;
    ReportGatewayRunEnd(c.code, c.reason);
    if (c.line == nullptr) {
      EXPECT_EQ(console.Text().find("Gateway"), std::string::npos) << c.code << " " << c.reason << console.Text();
    } else {
      EXPECT_NE(console.Text().find(c.line), std::string::npos) << c.code << " " << c.reason << console.Text();
    }
  }
}

TEST_F(GatewayRuns, TheScheduleDocumentListsTheWeeksRuns) {
  GatewayRec g;
  g.schedules[0] = GatewaySchedule{2, 2, 6, 4, 0, 5, 0, 1, 0};  // Monday-Friday 04:00, once
  // Wednesday 2026-01-07 12:00 local.
  KLDateTimeRec d{2026, 1, 7, 12, 0, 0, 4};
  KLSeconds now = 0;
  ASSERT_EQ(KLDateToSeconds(&d, &now), 1);
  const std::string list = WriteGatewaySchedule(g, now);
  size_t lines = 0;
  for (char c : list) lines += c == '\r';
  EXPECT_EQ(lines, 6u) << list;  // five weekday runs, then the week's end
  EXPECT_EQ(list.substr(list.size() - 4), "...\r");
  GatewayRec none;
  EXPECT_EQ(WriteGatewaySchedule(none, now), "--\r");
}

}  // namespace
