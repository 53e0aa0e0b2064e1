// deskserver's control by signals and its event log writer.
#include "server/host/hostreset.h"
#include "server/host/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/debug_output.h"
#include "platform/eventlog.h"
#include "runtime/klsys.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/log/logreset.h"
#include "server/log/srvlog.h"

namespace {

using ::testing::HasSubstr;

// Tests the two ways the server process deals with its host: control by signals and writing to an
// event log. A signal handler only posts a request, and HandleServiceRequest, called from the
// server's loop, later takes it, changes the service state, logs it and returns true when the
// server is to stop. The event log tests build on the same fixture and read back a sink file that
// stands in for the system's log. Signal handlers, the request word and the log hooks belong to
// the whole process, so TearDown puts them back after each test.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServiceRequests();
    InstallServiceSignals();
    vell::platform::SetDebugOutputEcho(false);
    vell::platform::ClearDebugOutput();
  }
  void TearDown() override {
    for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP}) std::signal(s, SIG_DFL);
    ResetHostState();
    NTLogClose();
    ResetLogState();
    vell::platform::SetEventLogFile("");
  }
  vell::testing::FidEnv env_;
};

TEST_F(ServiceTest, SignalsSetTheRequestWordAndTheLoopCarriesThemOut) {
  struct Case {
    int signal;
    int32_t request;
    bool stops;
    bool pausedAfter;
    uint32_t state;
    const char* logged;  // the server log says what was asked for
  };
  // The rows depend on their order, because the service state carries over from one to the next.
  // The reload leaves the server paused only because SIGUSR1 paused it in the row before, and
  // SIGUSR2 then sets it running again.
  for (const Case& c : {Case{SIGUSR1, kServicePause, false, true, kStatePaused, "] Pause asked for (SIGUSR1)"},
                        Case{SIGHUP, kServiceResync, false, true, kStatePaused, "] Reload asked for (SIGHUP)"},
                        Case{SIGUSR2, kServiceContinue, false, false, kStateRunning, "] Continue asked for (SIGUSR2)"},
                        Case{SIGINT, kServiceFastShutdown, true, false, kStateStopPending, "] Stop asked for (SIGTERM or SIGINT)"},
                        Case{SIGTERM, kServiceFastShutdown, true, false, kStateStopPending, "] Stop asked for (SIGTERM or SIGINT)"}}) {
    SCOPED_TRACE(c.signal);
    env_.console().Clear();
    // raise returns only after the handler has run, so the request word can be checked at once.
    ASSERT_EQ(std::raise(c.signal), 0);
    EXPECT_EQ(ServiceRequestWord(), c.request);
    // Little may be done inside a signal handler, and console output is not part of it. The log
    // line therefore appears only after HandleServiceRequest below.
    EXPECT_FALSE(env_.console().Contains("asked for")) << "the handler does nothing but post";
    EXPECT_EQ(HandleServiceRequest(), c.stops);
    EXPECT_EQ(ServiceRequestWord(), kServiceDone);
    EXPECT_EQ(ServicePaused(), c.pausedAfter);
    EXPECT_EQ(CurrentServiceState(), c.state);
    EXPECT_TRUE(env_.console().Contains(c.logged));
    // An answered word takes no further action.
    EXPECT_FALSE(HandleServiceRequest());
  }
  // The debug output is not cleared between the rows, so the first row's lines are still there
  // after the loop.
  EXPECT_THAT(vell::platform::DebugOutputText(),
              HasSubstr("Service control PAUSE.\nService state: pausing.\nService state: paused.\n"));
}

TEST_F(ServiceTest, ARequestWhilePendingIsRefusedButAStopIsKept) {
  // Neither 0 nor kServiceDone is a request: the latter is what the word holds once a request has
  // been answered.
  EXPECT_FALSE(PostServiceRequest(0));
  EXPECT_FALSE(PostServiceRequest(kServiceDone));
  ASSERT_TRUE(PostServiceRequest(kServicePause));
  // The word holds one request at a time, so a second post is turned away until the first is
  // handled.
  EXPECT_FALSE(PostServiceRequest(kServiceContinue));
  EXPECT_EQ(ServiceRequestWord(), kServicePause);
  ASSERT_EQ(std::raise(SIGTERM), 0);
  EXPECT_EQ(ServiceRequestWord(), kServicePause) << "the pending pause is not overwritten";
  // Three calls tell the story: the first carries out the pause and returns false, the second
  // finds the stop that was kept and returns true, the third has nothing left.
  EXPECT_FALSE(HandleServiceRequest());
  EXPECT_TRUE(ServicePaused());
  EXPECT_TRUE(HandleServiceRequest()) << "the stop that came meanwhile is not lost";
  EXPECT_FALSE(HandleServiceRequest());
}

// Signals sent close together are each carried out in turn: a pause then a continue leaves the
// server taking connections, and a reload asked meanwhile is done as well.
TEST_F(ServiceTest, SignalsSentTogetherAreAllCarriedOut) {
  ASSERT_EQ(std::raise(SIGUSR1), 0);
  ASSERT_EQ(std::raise(SIGHUP), 0);
  ASSERT_EQ(std::raise(SIGUSR2), 0);
  EXPECT_FALSE(HandleServiceRequest());
  EXPECT_TRUE(ServicePaused());
  // The second call carries out the continue, although the reload was raised before it. The
  // reload's log line is looked for only after the third call.
  EXPECT_FALSE(HandleServiceRequest());
  EXPECT_FALSE(ServicePaused()) << "the continue came after the pause";
  EXPECT_FALSE(HandleServiceRequest());
  EXPECT_TRUE(env_.console().Contains("Reload asked for (SIGHUP)"));
  EXPECT_EQ(ServiceRequestWord(), kServiceDone);
  EXPECT_FALSE(HandleServiceRequest());

  // Of a pause and a continue kept together, the later one counts.
  ASSERT_EQ(std::raise(SIGHUP), 0);
  ASSERT_EQ(std::raise(SIGUSR2), 0);
  ASSERT_EQ(std::raise(SIGUSR1), 0);
  // SIGHUP took the empty word, so the two signals after it were both kept waiting, and there the
  // pause replaced the continue. The pause therefore shows once these two calls are done.
  EXPECT_FALSE(HandleServiceRequest());
  EXPECT_FALSE(HandleServiceRequest());
  EXPECT_TRUE(ServicePaused());
  EXPECT_FALSE(HandleServiceRequest());
}

// One event per line of the sink file, "<source> <type> <id>: <text>".
class EventLogTest : public ServiceTest {
 protected:
  // The base SetUp comes first, and the base TearDown also sets the sink file back, so this class
  // needs none of its own.
  void SetUp() override {
    ServiceTest::SetUp();
    path_ = env_.folder().path() + "/events";
    vell::platform::SetEventLogFile(path_);
  }
  std::string Events() { return env_.folder().ReadFile("events"); }
  std::string path_;
};

TEST_F(EventLogTest, TheLimitDecidesWhatIsWrittenAndTheLevelGivesTheType) {
  struct Case {
    uint32_t limit;
    const char* events;
    bool echoed;
  };
  // An event is written when its level is no higher than the limit: limit 3 lets levels 1 to 3
  // through and drops both level 5 events. Only limit 5 also echoes to the debug output.
  for (const Case& c :
       {Case{0, "", false},
        Case{3, "s error 1002: e\ns warning 1044: w\ns information 1003: i\n", false},
        Case{5, "s error 1002: e\ns warning 1044: w\ns information 1003: i\ns information 0: t0\ns error 7: t7\n", true}}) {
    SCOPED_TRACE(c.limit);
    ASSERT_TRUE(env_.folder().WriteFile("events", ""));
    vell::platform::ClearDebugOutput();
    CNTLog log("s", c.limit);
    EXPECT_EQ(log.Report(1, 1002, "e"), c.limit >= 1);
    EXPECT_EQ(log.Report(2, 1044, "w"), c.limit >= 2);
    EXPECT_EQ(log.Report(3, 1003, "i"), c.limit >= 3);
    // Level 5 has no type of its own. The id decides: 0 is written as information, 7 as an error.
    EXPECT_EQ(log.Report(5, 0, "t0"), c.limit >= 5);
    EXPECT_EQ(log.Report(5, 7, "t7"), c.limit >= 5);
    EXPECT_EQ(Events(), c.events);
    EXPECT_EQ(vell::platform::DebugOutputText().find("t7\n") != std::string::npos, c.echoed);
  }
}

TEST_F(EventLogTest, AppendedPiecesBecomeOneEventCutAt2047Characters) {
  CNTLog log("deskserver", 3);
  EXPECT_TRUE(log.Append(2, 1044, nullptr)) << "nothing pending";
  EXPECT_TRUE(log.Append(2, 0, "Disk low"));
  EXPECT_TRUE(log.Append(2, 0, " Sess 4\n"));
  EXPECT_EQ(Events(), "");
  // A null text ends the event: the pieces go out as one, under this call's id and not the 0 they
  // were appended with. The newline inside the text became a space, which keeps one event to a
  // line.
  EXPECT_TRUE(log.Append(2, 1044, nullptr));
  EXPECT_EQ(Events(), "deskserver warning 1044: Disk low Sess 4 \n");

  ASSERT_TRUE(env_.folder().WriteFile("events", ""));
  EXPECT_TRUE(log.Append(3, 0, std::string(2000, 'a').c_str()));
  EXPECT_TRUE(log.Append(3, 0, std::string(100, 'b').c_str()));
  EXPECT_TRUE(log.Reportf(3, 1003, "after %d", 1)) << "pending text goes out first";
  // 2000 and 100 characters make 2100, so the cut at 2047 leaves 47 of the b's. The pending text
  // is written under 1003, the id of the report that pushed it out.
  EXPECT_EQ(Events(), "deskserver information 1003: " + std::string(2000, 'a') + std::string(47, 'b') +
                          "\ndeskserver information 1003: after 1\n");
}

TEST_F(EventLogTest, AFailedWriteIsReportedAsFailed) {
  // The folder named here is never made, so the sink file cannot be opened.
  vell::platform::SetEventLogFile(env_.folder().path() + "/missing/events");
  CNTLog log("deskserver", 3);
  EXPECT_FALSE(log.Report(1, 1002, "lost"));
  EXPECT_FALSE(ReportEventA(nullptr, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_EQ(RegisterEventSourceA(nullptr, ""), nullptr);
}

TEST_F(EventLogTest, TheServerLogReachesTheEventLogOnlyWhenAllowed) {
  struct Case {
    bool service;
    const char* ini;
    bool written;
  };
  // Two things are needed: a log level in the INI file, and either running as a service or
  // Options=0. The last row is a service without a level and writes nothing.
  for (const Case& c : {Case{false, "[Parameters]\r\nNTLogLevel=3\r\n", false},
                        Case{true, "[Parameters]\r\nNTLogLevel=3\r\n", true},
                        Case{false, "[Parameters]\r\nOptions=0\r\nNTLogLevel=3\r\n", true},
                        Case{true, "[Parameters]\r\n", false}}) {
    SCOPED_TRACE(c.ini);
    ASSERT_TRUE(env_.folder().WriteFile("events", ""));
    env_.WriteIni(c.ini);
    vell::testing::FidEnv::RunAsProgram([&] {
      SetRunningAsService(c.service);
      InstallEventLogHook();
      LogError("Disk full", 1002);
      NTLogClose();
      ResetSrvLogHooks();
    });
    // The event must stand at the very start of the file. With nothing written, find gives npos,
    // which is not 0 and so matches a false c.written.
    EXPECT_EQ(Events().find("deskserver error 1002: Disk full Error 1002") == 0, c.written) << Events();
  }
}

}  // namespace
