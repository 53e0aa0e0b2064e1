// What the server settles at its start: stacks from the service parameter and the INI file,
// the debug settings, the session count and its cap, the memory check and the alerts.
#include "server/host/hostreset.h"
#include "server/host/startsettings.h"
#include "server/session/serverstate.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "server/fid/tests/fid_fixture.h"
#include "server/gateway/gatewaytable.h"
#include "server/mail/mtaqueue.h"
#include "server/store/access/privgroups.h"
#include "testing/state_reset.h"

namespace {

// Tests the values the server settles before it takes work: task stacks, debug settings, session
// count, memory plan and alert texts. Several are plain calculations checked by tables of cases.
// The others write an INI file into the test's own folder, call the reader inside RunAsProgram,
// then compare the settings and the console lines. Those settings are shared by the whole process,
// which is why ResetHostState is registered here, and why a test that changes something else, such
// as a process limit, puts it back itself.
const vell::testing::CaseStateReset kReset([] { ResetHostState(); });

TEST(StartSettings, StackSettingsCountInKilobytesBelow1024AndKeepTheirBounds) {
  struct Case {
    uint32_t value, floor, bytes;
  };
  const Case cases[] = {
      {40, kMinTaskStack, 40960},      // kilobytes
      {20, kMinTaskStack, 30720},      // below the least
      {50000, kMinTaskStack, 50000},   // bytes
      {1024, kMinTaskStack, 30720},    // 1024 is bytes already
      {200, kMinTaskStack, 65280},     // more than the kernel makes
      {60, kDefaultTaskStack, 61440},  // the UI stack's least
  };
  // A value under 1024 is multiplied by 1024, then the result is held between the floor and 65280.
  // So 20 becomes 20480 and is raised to 30720, while 200 becomes 204800 and is cut to 65280.
  for (const Case& c : cases) EXPECT_EQ(StackSetting(c.value, c.floor), c.bytes) << c.value;
}

TEST(StartSettings, MinStackAndTheIniFileSetTheTaskStacks) {
  vell::testing::FidEnv env;
  // 0 means that no stack was asked for: the defaults stay and nothing is printed.
  ApplyMinStack(0);
  EXPECT_EQ(ServerStacks().session, kDefaultTaskStack);
  EXPECT_EQ(env.console().Text(), "");
  ApplyMinStack(40);
  EXPECT_EQ(ServerStacks().session, 40960u);
  EXPECT_EQ(ServerStacks().ui, 40960u);
  EXPECT_TRUE(env.console().Contains("Default stacks set to 40960.\n"));

  // Stack raises only the smaller ones; UIStack has a least of its own.
  ResetStartSettings();
  // Set above what Stack=62 gives, 62 * 1024 = 63488, to show that a larger stack is left alone.
  ServerStacks().sysWork = 65000;
  env.WriteIni("[ZUDarid]\nStack=62\nUIStack=63000\n");
  env.console().Clear();
  vell::testing::FidEnv::RunAsProgram([] { ApplyIniStacks(); });
  EXPECT_EQ(ServerStacks().session, 63488u);
  EXPECT_EQ(ServerStacks().sysWork, 65000u);
  // 63000 is over 1024 and so counts as bytes. It is also less than the 63488 from Stack, so
  // UIStack sets the value outright where Stack only raises it.
  EXPECT_EQ(ServerStacks().ui, 63000u);
  EXPECT_TRUE(env.console().Contains("INI option setting default stacks to 63488.\n"));
  EXPECT_TRUE(env.console().Contains("INI option setting UI stack to 63000.\n"));
}

// The INI file's working set: nothing said, nothing changes; a most size is the process's
// resident-size limit; a least size this system cannot keep is said to fail.
TEST(StartSettings, WorkingSetOverridesApplyWhatTheSystemKeeps) {
  vell::testing::FidEnv env;
  struct rlimit was = {};
  // The limit belongs to the whole test process, so it is kept here and put back at the end.
  ASSERT_EQ(getrlimit(RLIMIT_RSS, &was), 0);
  vell::testing::FidEnv::RunAsProgram([] { ApplyWorkingSetOverrides(); });
  EXPECT_EQ(env.console().Text(), "");

  env.WriteIni("[ZUDarid]\nWSMax=409600000\n");
  vell::testing::FidEnv::RunAsProgram([] { ApplyWorkingSetOverrides(); });
  EXPECT_TRUE(env.console().Contains("NT working set sizes min=0, max=409600000\n")) << env.console().Text();
  struct rlimit now = {};
  ASSERT_EQ(getrlimit(RLIMIT_RSS, &now), 0);
  // Only the soft limit is compared, the one the system applies.
  EXPECT_EQ(now.rlim_cur, static_cast<rlim_t>(409600000));

  env.console().Clear();
  // The file is written anew without WSMax, so the least size is the only override left to apply.
  env.WriteIni("[ZUDarid]\nWSMin=204800\n");
  vell::testing::FidEnv::RunAsProgram([] { ApplyWorkingSetOverrides(); });
  EXPECT_TRUE(env.console().Contains("Could not apply INI file working set overrides.\n")) << env.console().Text();
  ASSERT_EQ(setrlimit(RLIMIT_RSS, &was), 0);
}

TEST(StartSettings, DebugSettingsAndHotSMTPComeFromTheIniFile) {
  vell::testing::FidEnv env;
  // 4 leaves bit 3 clear and there is no INI file yet, so the values below are the defaults.
  vell::testing::FidEnv::RunAsProgram([] { ReadDebugSettings(4); });
  EXPECT_EQ(ServerSettingsBlock().shorts[kRunSummary], 0);
  EXPECT_EQ(ServerSettingsBlock().longs[kRunDropOut], -1);
  EXPECT_EQ(ServerSettingsBlock().longs[kRunDropOutCheck], 50);
  EXPECT_EQ(ServerSettingsBlock().longs[kRunSubmitMTA], 1);
  // Options bit 3 turns the summary on unless the INI file says otherwise.
  vell::testing::FidEnv::RunAsProgram([] { ReadDebugSettings(8); });
  EXPECT_EQ(ServerSettingsBlock().shorts[kRunSummary], 1);

  env.WriteIni("[ZUDarid]\nSummary=0\nHotSMTP=1\n[Debug]\nTaskReport=3\nDropOut=250\nMTADebug=1\n");
  vell::testing::FidEnv::RunAsProgram([] {
    ReadDebugSettings(8);
    ReadHotSMTP();
  });
  // The file's Summary=0 wins over bit 3 of the options, which is set in the 8 passed above.
  EXPECT_EQ(ServerSettingsBlock().shorts[kRunSummary], 0);
  EXPECT_EQ(ServerSettingsBlock().longs[kRunTaskReport], 3);
  EXPECT_EQ(ServerSettingsBlock().longs[kRunDropOut], 250);
  EXPECT_EQ(ServerSettingsBlock().shorts[kRunMTADebug], 1);
  EXPECT_TRUE(HotSMTP());
  EXPECT_TRUE(env.console().Contains("Using 'hot I/O' task status for SMTP sessions.\n"));
}

TEST(StartSettings, SessionsAreCappedAt2500AndNoneIsRefused) {
  vell::testing::FidEnv env;
  struct Case {
    uint32_t ports;
    int32_t network;
    uint32_t total, pool;
    bool capped;
  };
  const Case cases[] = {
      {0, 64, 64, 64, false},     {0, 0, 0, 0, false},       // NETSESSIONS 0, or a text
      {0, -3, 0, 0, false},       {2, 0, 2, 0, false},       // port sessions alone
      {0, 2500, 2500, 2500, false}, {0, 2501, 2500, 2500, true},
      {0, 3000, 2500, 2500, true},  {3, 2500, 2500, 2497, true},  // the pool gives way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ports) + "+" + std::to_string(c.network));
    env.console().Clear();
    // Starts at a value no row expects, so a row with pool 0 passes only if the call really writes
    // it.
    uint32_t pool = 99;
    // The total is port sessions plus network sessions, with a negative network count taken as 0.
    // Over the cap only the pool shrinks: 3 + 2500 is 2503, so the total is 2500 and the pool
    // 2497.
    EXPECT_EQ(ServerSessionCount(c.ports, c.network, &pool), c.total);
    EXPECT_EQ(pool, c.pool);
    EXPECT_EQ(env.console().Contains("Max sessions (2500) exceeded."), c.capped) << env.console().Text();
  }
}

TEST(StartSettings, MemoryBelowTheRecommendationWarnsAndTooLittleRefuses) {
  vell::testing::FidEnv env;
  constexpr uint64_t K = 1024;
  struct Case {
    uint32_t sessions;
    uint64_t physical, virt;
    int32_t code;
    const char* said;  // null: nothing said
    uint64_t perSession;
    uint64_t fileBuffer = 0;
  };
  // 10 sessions want 1400 KB.
  const Case cases[] = {
      {10, 1300 * K, 1200 * K, 1002, "Warning: Less than the recommended 1400K of physical", 0},
      {10, 1300 * K, 1300 * K, 1002, "         memory available: 1300K.", 0},
      {10, 1300 * K, 2000 * K, 0, "         memory available: 1300K (2000K virtual).", kSessionMemory},
      {10, 1300 * K, 2000 * K, 0, "Warning: Server is using virtual memory.  Performance may suffer.", kSessionMemory},
      {100, 10400 * K, 10400 * K, 0, nullptr, 10400 * K / 100},       // too little for a file buffer
      {10, 8000 * K, 8000 * K, 0, nullptr, (8000 * K - 409600) / 10, 409600},  // the file buffer first
  };
  // The first four rows have 1300K of physical memory where 1400K is wanted. Virtual memory of
  // 1200K or 1300K does not make up for it and gives 1002, while 2000K lets the server start with
  // kSessionMemory a session. In the last row 409600 bytes go to the file buffer first, and the
  // remaining 7782400 give each of the 10 sessions 778240.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.physical);
    env.console().Clear();
    ServerMemoryPlan plan;
    EXPECT_EQ(CheckServerMemory(c.sessions, c.physical, c.virt, 409600, &plan), c.code);
    if (c.said != nullptr) {
      EXPECT_TRUE(env.console().Contains(c.said)) << env.console().Text();
    } else {
      EXPECT_FALSE(env.console().Contains("Warning")) << env.console().Text();
    }
    // A refused start has no plan worth comparing.
    if (c.code != 0) continue;
    EXPECT_EQ(plan.perSession, c.perSession);
    // The pool holds shares for half the sessions, but at least four: 10 sessions give 5 shares
    // and 100 give 50.
    EXPECT_EQ(plan.sessionPool, (c.sessions / 2 < 4 ? 4 : c.sessions / 2) * c.perSession);
    EXPECT_EQ(plan.fileBuffer, c.fileBuffer);
  }
  // The tables the server starts with are made for it.
  EXPECT_EQ(GatewayTableSize(), kServerGateways);
  EXPECT_EQ(GetMTAQueueCounts().capacity, kMTADefaultCapacity);
  EXPECT_EQ(PGTableCount(), 10);
  ResetGatewayTable();
  ResetPGs();
  // The least is 20000 bytes a session: 2000000 over 100 sessions just meets it, and one byte less
  // does not.
  EXPECT_TRUE(EnoughMemoryPerSession(100, 2000000));
  EXPECT_FALSE(EnoughMemoryPerSession(100, 1999999));
}

TEST(StartSettings, StartupAlertsSayWhyWithTheCodeWhenThereIsOne) {
  vell::testing::FidEnv env;
  char text[300];
  StartupAlertText(kStartupAlertNoPorts, 0, text, sizeof text);
  EXPECT_EQ(std::string(text),
            "No ports or network sessions have been configured. This means that it is not installed properly. Please "
            "use the installation utility to install Velloridge Vedivera. ");
  // A code other than 0 is added to the end of the text as an ID. The alert before this one passed
  // 0 and has none.
  StartupAlertText(kStartupAlertNoMemory, 1002, text, sizeof text);
  EXPECT_EQ(std::string(text).substr(0, 40), "Velloridge Vedivera does not have enough");
  EXPECT_NE(std::string(text).find("sessions.  [ID = 1002]"), std::string::npos) << text;
  // No alert has the number 9. The buffer still ends up as an empty string and does not keep the
  // previous text.
  StartupAlertText(9, 0, text, sizeof text);
  EXPECT_EQ(std::string(text), "") << "an empty item";
}

}  // namespace
