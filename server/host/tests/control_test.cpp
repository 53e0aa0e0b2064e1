// The operator's commands: what each switches and says, what survives a restart in the system
// profile, the priority mode, and the commands that reach the sessions.
#include "server/host/hostreset.h"
#include "server/session/serverstate.h"
#include "server/host/control.h"

#include "protocol/qvp_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "runtime/kldate.h"
#include "server/fid/fid.h"
#include "server/fid/mirror.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/fid/tests/mirror_fixture.h"
#include "server/gateway/gatewaytable.h"
#include "server/host/startup.h"
#include "server/kernel/kltask.h"
#include "server/session/session.h"
#include "server/mail/mtaqueue.h"
#include "server/store/objects/openobj.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/format/sysformat.h"
#include "server/store/profiles/sysprofile.h"
#include "testing/manual_clock.h"
#include "testing/result_matchers.h"
#include "testing/state_reset.h"

namespace {

using vell::testing::IsOk;

std::vector<int> gClasses;  // the priority classes asked of the system
// Stands for a system that turns the request down: the setter lambdas still record the class in
// gClasses, but return false while this is set.
bool gRefuse = false;
const vell::testing::CaseStateReset kReset([] {
  ResetHostState();
  gClasses.clear();
  gRefuse = false;
});

// Each case runs against a started post office, so a command's effect can be checked both in
// memory through ServerControl() and on disk through Stored(). Requests for a process priority end
// up in gClasses, where a case can compare the exact sequence.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_THAT(StartPostOffice(), IsOk());
    // Installed after StartPostOffice, so the class asked for during this first start is not
    // recorded and a case begins with gClasses empty. Restart() installs it before the start for
    // the opposite reason.
    SetPriorityClassSetter([](int c) {
      gClasses.push_back(c);
      return !gRefuse;
    });
  }
  void TearDown() override {
    // Commands leave events queued on the sessions, and each event taken off a queue belongs to
    // the caller. The queues are emptied one event at a time until TakeSessionEvent gives null,
    // before ReleaseSessions gives up the sessions that hold them.
    for (uint32_t i = 0; i < SessionTable.count; ++i) {
      while (SessionEvent* e = TakeSessionEvent(SessionTable.records[i])) DisposeSessionEvent(&e);
    }
    ReleaseSessions();
    ASSERT_THAT(StopPostOffice(0), IsOk());
  }
  // The post office's stored profile, read back from the disk.
  static SysProfile Stored() {
    int16_t ref = 0;
    int32_t root = 0;
    SysProfile p;
    // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and so
    // compiles only in a function returning void. After a failure p is still returned and the
    // caller goes on.
    EXPECT_EQ(PostOfficeRoot(&ref, &root), 0);
    EXPECT_EQ(SysProfileIO(ref, root, &p, true), 0);
    return p;
  }
  // The server stopped and started again: the switches come from the profile.
  void Restart() {
    ASSERT_THAT(StopPostOffice(0), IsOk());
    // Drops the switches held in memory between the stop and the start, so whatever a case sees
    // afterwards must have come from the stored profile and not from values left over.
    ResetServerControl();
    // Must come before StartPostOffice: the start itself asks for a priority class, and the
    // priority case expects to find that call in gClasses.
    SetPriorityClassSetter([](int c) {
      gClasses.push_back(c);
      return !gRefuse;
    });
    ASSERT_THAT(StartPostOffice(), IsOk());
    // Runs once the post office is up, since the debug word it works from is kept in the post
    // office's profile.
    ApplyDebugWord();
  }
  vell::testing::FidEnv env_;
};

TEST_F(ControlTest, CommandsSwitchWhatTheySayAndStoreWhatSurvivesARestart) {
  struct Case {
    int command;
    const char* said;        // console text expected ("" for none)
    uint16_t tracesAfter;    // the stored switches after the command
    int32_t debugLevel;
  };
  const uint16_t linkGroup = kDebugDLRCV | kDebugDLSEND | kDebugDLERRS | kDebugMDMDBG | kDebugSLDBG | kDebugSessionTrace;
  // The order of the rows matters, as each command acts on the state the row before it left. The
  // first row leaves DLSEND alone, the next then gives the whole link group, and the same command
  // again finds DLRCV on and clears it to 0. Server Debug moves only the level between 7 and 2,
  // while the trash bit stays as All Debug On left it.
  const Case cases[] = {
      {kCmdDLSEND, "", kDebugDLSEND, 2},
      // Trace Connection Activity looks at DLRCV alone: with only DLSEND on it switches all on.
      {kCmdTraceConnections, "", linkGroup, 2},
      {kCmdTraceConnections, "", 0, 2},
      {kCmdLinkErrorsOnly, "", kDebugDLERRS | kDebugMDMDBG | kDebugSLDBG | kDebugSessionTrace, 2},
      {kCmdLinkTracesOff, "", 0, 2},
      {kCmdTrashDebug, "Trash collection debug ON\n", kDebugTrashDebug, 2},
      {kCmdAllDebugOff, "ALL Server debug OFF\n", 0, 2},
      {kCmdDirectoryDebug, "Directory debug ON\n", 0, 2},
      {kCmdAllDebugOn, "ALL Server debug ON\n", kDebugTrashDebug, 7},
      {kCmdServerDebug, "Server debug OFF\n", kDebugTrashDebug, 2},
      {kCmdServerDebug, "Server debug ON\n", kDebugTrashDebug, 7},
      {kCmdReplicationLog, "", kDebugTrashDebug | kDebugReplicationLog, 7},
      {kCmdMTATrace, "", kDebugTrashDebug | kDebugReplicationLog | kDebugMTATrace, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Contains searches all the text collected so far, so without this a message from an earlier
    // row could satisfy a later one.
    env_.console().Clear();
    EXPECT_EQ(ConsoleMenuCommand(c.command, 0, nullptr), 1);
    if (c.said[0] != 0) {
      EXPECT_TRUE(env_.console().Contains(c.said)) << env_.console().Text();
    }
    EXPECT_EQ(ServerControl().traces, c.tracesAfter);
    EXPECT_EQ(ServerControl().debugLevel, c.debugLevel);
  }
  // Directory debug has its own flag outside the traces word, which is why its row above leaves
  // traces at 0, and why the flag is gone after the restart below.
  EXPECT_TRUE(ServerControl().directoryDebug);
  EXPECT_TRUE(gMTATrace) << "the mail queue traces while the MTA switch is on";
  ASSERT_EQ(ConsoleMenuCommand(kCmdFIDDebug, 0, nullptr), 1);
  EXPECT_EQ(ServerControl().fidDebug, 1) << "[Debug] Mirror's default";

  const uint16_t stored = Stored().U16(SysProfile::kDebugWord);
  // The FID switch is a bit of the stored word, but in memory it lives in fidDebug. That is why
  // kDebugFIDDebug appears here and is absent from the traces expected after the restart.
  EXPECT_EQ(stored, kDebugTrashDebug | kDebugReplicationLog | kDebugMTATrace | kDebugFIDDebug);
  Restart();
  // The start sets the console-logging bit every time.
  EXPECT_EQ(ServerControl().traces, kDebugConsoleLog | kDebugTrashDebug | kDebugReplicationLog | kDebugMTATrace);
  EXPECT_EQ(ServerControl().fidDebug, 1);
  // The last command in the table left the level at 7, so 2 here can only be the starting value.
  EXPECT_EQ(ServerControl().debugLevel, 2) << "the debug level is not stored";
  EXPECT_FALSE(ServerControl().directoryDebug);

  EXPECT_EQ(ConsoleMenuCommand(4242, 0, nullptr), 0) << "an unknown command is left to the default handling";
}

TEST_F(ControlTest, ThePriorityModeSetsTheProcessClassAndComesBackAfterARestart) {
  ASSERT_EQ(ConsoleMenuCommand(kCmdPriorityLow, 0, nullptr), 1);
  EXPECT_EQ(ServerControl().priorityMode, kPriorityLow);
  EXPECT_EQ(Stored().U16(SysProfile::kPriorityMode), kPriorityLow);
  EXPECT_EQ(gClasses, std::vector<int>{0}) << "Low (Background) runs in the idle class";

  // Removes the menu command's own request, so the single 0 expected next comes from the restart
  // reading the stored mode.
  gClasses.clear();
  Restart();
  EXPECT_EQ(ServerControl().priorityMode, kPriorityLow);
  EXPECT_EQ(gClasses, std::vector<int>{0});

  // NTPriority decides the class of the start-up's call only.
  env_.WriteIni("[ZUDarid]\nNTPriority=2\n");
  vell::testing::FidEnv::RunAsProgram([&] {
    gClasses.clear();
    Restart();
    ASSERT_EQ(ConsoleMenuCommand(kCmdPriorityHigh, 0, nullptr), 1);
  });
  // The 2 is the restart taking NTPriority, although the stored mode is still Low and would have
  // given 0. The 1 is the menu command, which does not look at NTPriority.
  EXPECT_EQ(gClasses, (std::vector<int>{2, 1})) << "High (Dedicated) from the menu gives the normal class";

  gRefuse = true;
  env_.console().Clear();
  ASSERT_EQ(ConsoleMenuCommand(kCmdPriorityMedium, 0, nullptr), 1);
  EXPECT_TRUE(env_.console().Contains("Could not change process priority.\n"));
  // The mode is switched even though the system refused the class: a refusal only adds the console
  // message.
  EXPECT_EQ(ServerControl().priorityMode, kPriorityMedium);
}

TEST_F(ControlTest, TheConsoleFontIsStoredOnlyWithANameUnder32Characters) {
  ASSERT_EQ(ConsoleMenuCommand(kCmdFont, -13, "Liberation Mono"), 1);
  // The profile holds the name as a Pascal string: name[0] is the length and the characters start
  // at name + 1, with no reliance on a closing zero.
  unsigned char name[SysProfile::kConsoleFontField] = {};
  SysProfile p = Stored();
  p.GetPStr(SysProfile::kConsoleFont, SysProfile::kConsoleFontField, name);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + 1), name[0]), "Liberation Mono");
  // The size is kept in an unsigned 16-bit field, so -13 is stored as 65523 and needs the cast to
  // become negative again.
  EXPECT_EQ(static_cast<int16_t>(p.U16(SysProfile::kConsoleFontSize)), -13);

  // 32 characters is the first length that is too long. The 15 found afterwards is the length of
  // "Liberation Mono", so the earlier name is still in place.
  ASSERT_EQ(ConsoleMenuCommand(kCmdFont, -20, std::string(32, 'F').c_str()), 1);
  p = Stored();
  p.GetPStr(SysProfile::kConsoleFont, SysProfile::kConsoleFontField, name);
  EXPECT_EQ(name[0], 15) << "the long name is not stored";
}

// The sessions' event queues as kinds.
std::vector<uint32_t> Events(SessionRec* s) {
  std::vector<uint32_t> kinds;
  // Walks the list from its head without taking anything off, so kinds come out in the order they
  // were queued and build up from one check to the next. TearDown disposes of the events.
  for (SessionEvent* e = s->eventQueue; e != nullptr; e = e->next) kinds.push_back(e->kind);
  return kinds;
}

TEST_F(ControlTest, MessagesAndLogOffsReachTheSessions) {
  Session* ann = nullptr;
  Session* bob = nullptr;
  ASSERT_EQ(NewSession(1, &ann), 0);
  ASSERT_EQ(NewSession(2, &bob), 0);
  // The literals are split because A and B are hex digits: written together, "\x03Ann" would take
  // the A into the escape. The four bytes copied below are the length byte and three letters,
  // without the closing zero.
  for (auto [s, name] : {std::pair{ann, "\x03" "Ann"}, std::pair{bob, "\x03" "Bob"}}) {
    s->state = kSessLoggedIn;
    std::memcpy(s->userName, name, 4);
  }
  ASSERT_EQ(ConsoleMenuCommand(kCmdMessageAll, 0, "Back in five minutes"), 1);
  // Fatal on purpose: the next line reads the payload of the queue's first event, which would be a
  // null pointer if no event had arrived.
  ASSERT_EQ(Events(ann), std::vector<uint32_t>{4});
  EXPECT_STREQ(reinterpret_cast<const char*>(ann->eventQueue->payload), "Back in five minutes");

  ASSERT_EQ(ConsoleMenuCommand(kCmdForceLogoff, 0, "bob"), 1);
  EXPECT_EQ(Events(ann), std::vector<uint32_t>{4});
  EXPECT_EQ(Events(bob), (std::vector<uint32_t>{4, kEventEndSession})) << "names match without regard to case";
  ASSERT_EQ(ConsoleMenuCommand(kCmdForceLogoff, 0, ""), 1);
  EXPECT_EQ(Events(ann), (std::vector<uint32_t>{4, kEventEndSession})) << "an empty name logs off every session";

  static int reopened = 0;
  // A static is initialised only once per process, so the count is set back by hand for a run that
  // repeats the case.
  reopened = 0;
  SetReopenListeners([] { ++reopened; });
  ASSERT_EQ(ConsoleMenuCommand(kCmdRestartListeners, 0, nullptr), 1);
  EXPECT_EQ(Events(ann), (std::vector<uint32_t>{4, kEventEndSession, kEventResetLine}));
  EXPECT_EQ(reopened, 1) << "the listeners are reopened after the lines were told to reset";
}

TEST_F(ControlTest, ReportsSayWhatTheServerHolds) {
  ASSERT_EQ(InitOFT(4), 0);
  ASSERT_EQ(MTAQueueInit(kMTADefaultCapacity), 0);
  Session* s = nullptr;
  ASSERT_EQ(NewSession(7, &s), 0);
  s->state = kSessLoggedIn;
  std::memcpy(s->userName, "\x03" "Ann", 4);
  // A modem line whose last three resets failed.
  Session* modem = nullptr;
  ASSERT_EQ(NewSession(8, &modem), 0);
  modem->connType = kConnSerial;
  modem->pooled = false;
  modem->initFailures = 3;
  struct Case {
    int command;
    const char* said;
  };
  // Each text is only a part of the report. Where a command appears more than once, it is run
  // again and another part of the same report is checked.
  const Case cases[] = {
      {kCmdAbout, "Velloridge"},
      {kCmdSessionList, "2 Sessions:\n7  : LAN                                   LoggedIn   'Ann' [31536000s]\n"
                        "8  : Modem []                              Idle      No Reset (3 tries)\n"},
      {kCmdOpenFiles, "Number of open files: 0\nTotal Opens  = 0\nTotal Closes = 0\n"},
      {kCmdTelecomStats, "\nTelecom statistics:\n Total Logins       = 0\n"},
      {kCmdMTAQueue, "MTA queues:\n  Special Queue\n    This queue is empty.\n"},
      {kCmdMTAQueue, "  0 items (0 active, 0 held, 0 delayed)\n"},
      {kCmdHeapStats, "Heap statistics: "},
      {kCmdPrintStats, "WORKER STATISTICS:\n"},
      {kCmdPrintStats, "Task loop: longest pass "},
      {kCmdPrintStats, "MTA Delivery Stats:\n   Deliveries :  0\n"},
      {kCmdGateways, "0 Gateways\n0 routes\n"},
      {kCmdReplicate, "No gateways are in use.\n"},
  };
  for (const Case& c : cases) {
    env_.console().Clear();
    EXPECT_EQ(ConsoleMenuCommand(c.command, 0, nullptr), 1);
    EXPECT_TRUE(env_.console().Contains(c.said)) << c.command << ": " << env_.console().Text();
  }
  FreeOFT();
}

// The statistics report gives the task loop's longest pass since its last reset, so an
// operator (or a benchmark) sees how long sessions waited for their turn meanwhile.
TEST_F(ControlTest, TheStatisticsGiveTheLongestTaskLoopPassSinceTheirReset) {
  vell::testing::ScopedManualClock clock;
  (void)KLTaskLoop();
  // The clock has not moved since the loop call above, so the reset and the start of the first
  // measured pass fall at the same moment and the pass is exactly 250 ms.
  ASSERT_EQ(ConsoleMenuCommand(kCmdResetStats, 0, nullptr), 1);
  clock->Advance(250);
  (void)KLTaskLoop();
  clock->Advance(30);
  (void)KLTaskLoop();
  env_.console().Clear();
  ASSERT_EQ(ConsoleMenuCommand(kCmdPrintStats, 0, nullptr), 1);
  // Two passes were measured, 250 and 30 ms: the longest is 250 and the average (250 + 30) / 2 =
  // 140.
  EXPECT_TRUE(env_.console().Contains("Task loop: longest pass 250 ms, average 140 ms.\n")) << env_.console().Text();
  ASSERT_EQ(ConsoleMenuCommand(kCmdResetStats, 0, nullptr), 1);
  clock->Advance(20);
  (void)KLTaskLoop();
  env_.console().Clear();
  ASSERT_EQ(ConsoleMenuCommand(kCmdPrintStats, 0, nullptr), 1);
  // Only the 20 ms pass counts now. Had the reset kept the old maximum, 250 would still be shown
  // as the longest.
  EXPECT_TRUE(env_.console().Contains("Task loop: longest pass 20 ms, average 20 ms.\n")) << env_.console().Text();
}

// Replicate Now forces every gateway in use at once (a temporary entry of a calling server is
// left to its own run).
TEST_F(ControlTest, ReplicateNowForcesEveryGateway) {
  // Holds the time still, so the time read below is the same one the command sees and nextRun can
  // be compared exactly.
  vell::testing::ScopedManualClock clock;
  ASSERT_EQ(AllocGatewayTable(kServerGateways), 0);
  for (const char* name : {"SiteB", "SiteC", "Caller"}) {
    GatewayRec g;
    g.name = name;
    g.state = kGWIdle;
    g.temporary = std::string(name) == "Caller" ? 1 : 0;
    ASSERT_GE(AddGateway(g), 0);
  }
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  ASSERT_EQ(ConsoleMenuCommand(kCmdReplicate, 0, nullptr), 1);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(GatewayAt(i)->startMode, kGWForced) << GatewayAt(i)->name;
    // One less than the present time, so the gateway is already due when the table is next looked
    // at.
    EXPECT_EQ(GatewayAt(i)->nextRun, now - 1) << GatewayAt(i)->name;
  }
  EXPECT_EQ(GatewayAt(2)->startMode, kGWScheduled);
  EXPECT_EQ(GatewayAt(2)->nextRun, 0u);
  // The gateway table is global to the process, so the three entries are removed before another
  // case can meet them.
  ResetGatewayTable();
}

TEST_F(ControlTest, MaintenanceAndShutdownAreRequestsTheTasksCarryOut) {
  ASSERT_EQ(ConsoleMenuCommand(kCmdCollectTrash, 0, nullptr), 1);
  EXPECT_TRUE(ServerControlRequests().maintenance);
  EXPECT_TRUE(ServerState().running);
  // Exit and Shutdown end the server politely (the sessions first; a home gateway that asks
  // to run before a shut-down would run first); Fast Quit at once.
  for (const int command : {kCmdExit, kCmdShutdown}) {
    // Cleared on each turn, so the second command has to set the flag itself and cannot pass on
    // what the first one left.
    ServerState().politeShutdown = false;
    ASSERT_EQ(ConsoleMenuCommand(command, 0, nullptr), 1) << command;
    EXPECT_TRUE(ServerState().politeShutdown) << command;
    EXPECT_TRUE(ServerState().running) << command;
  }
  // The match begins at the closing bracket, so the text in front of it on the line does not
  // matter.
  EXPECT_TRUE(env_.console().Contains("] Polite Shutdown Requested\n"));
  ServerState().politeShutdown = false;
  ASSERT_EQ(ConsoleMenuCommand(kCmdFastQuit, 0, nullptr), 1);
  EXPECT_FALSE(ServerState().running);
  EXPECT_TRUE(env_.console().Contains("] Fast Shutdown Requested\n"));
}

// The mirror commands drive every volume's mirror and print its queues; with mirroring off
// (as deskserver keeps it) they change and show nothing.
TEST(ControlMirrorTest, MirrorCommandsReachEveryVolumesMirror) {
  vell::testing::MirrorEnv env;
  ASSERT_THAT(env.Start(), IsOk());
  ASSERT_THAT(env.MirrorPrimary(), IsOk());
  // Asks for the status afresh at each call, so every check below sees the state after the command
  // just given.
  auto state = [] {
    MirrorStatus s;
    GetMirrorStatus(kFIDPrimaryVolume, &s);
    return s.state;
  };
  ASSERT_EQ(state(), kMirrorStateActive);
  EXPECT_EQ(ConsoleMenuCommand(kCmdMirrorPause, 0, nullptr), 1);
  EXPECT_EQ(state(), kMirrorStatePaused);
  EXPECT_EQ(ConsoleMenuCommand(kCmdMirrorContinue, 0, nullptr), 1);
  EXPECT_EQ(state(), kMirrorStateContinuing);
  // Lets the mirror finish catching up after Continue, so the full sync seen next is the work of
  // the Resync command.
  ASSERT_THAT(env.SyncAll(), IsOk());
  EXPECT_EQ(ConsoleMenuCommand(kCmdMirrorResync, 0, nullptr), 1);
  EXPECT_EQ(state(), kMirrorStateFullSync);

  env.console().Clear();
  EXPECT_EQ(ConsoleMenuCommand(kCmdMirrorQueues, 0, nullptr), 1);
  EXPECT_TRUE(env.console().Contains("Full mirror queue contains")) << env.console().Text();
  EXPECT_TRUE(env.console().Contains("Incremental mirror queue contains")) << env.console().Text();

  ASSERT_THAT(env.Reload(false), IsOk());
  env.console().Clear();
  EXPECT_EQ(ConsoleMenuCommand(kCmdMirrorPause, 0, nullptr), 1);
  EXPECT_EQ(ConsoleMenuCommand(kCmdMirrorQueuesFull, 0, nullptr), 1);
  // The console was cleared before both commands, so the empty text shows that neither the pause
  // nor the queue listing printed anything.
  EXPECT_EQ(env.console().Text(), "");
}

}  // namespace
