// The system tasks' schedule: when the daily maintenance is due, and what a run leaves behind.
#include "server/host/hostreset.h"
#include "server/host/systasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "server/fid/tests/fid_fixture.h"
#include "server/host/control.h"
#include "server/host/serverhooks.h"
#include "server/host/startup.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/openobj.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/format/sysformat.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/trash/trash.h"
#include "server/kernel/kltask.h"
#include "platform/filesystem.h"
#include "platform/win32/errors.h"
#include "testing/faultfs.h"
#include "testing/memfs.h"
#include "testing/result_matchers.h"
#include "testing/state_reset.h"

namespace {

using vell::testing::FaultFiles;
using vell::testing::FileOp;
using vell::testing::IsOk;
using vell::testing::UseFiles;

const vell::testing::CaseStateReset kReset([] {
  ResetHostState();
});

TEST(SystemTasks, TheMaintenanceCollectsTrashAndWritesTheTables) {
  vell::testing::FidEnv env;
  ASSERT_THAT(StartPostOffice(), IsOk());
  ASSERT_EQ(InstallServerHooks().code(), 0);
  ServerSysProfile().SetU32(SysProfile::kLastMaintenance, 0);
  ASSERT_EQ(RunMaintenance(), 0);
  EXPECT_TRUE(env.console().Contains("] Trash collection started\n"));
  EXPECT_TRUE(env.console().Contains("] Trash collection ended\n"));
  EXPECT_TRUE(env.folder().Exists(vell::testing::FidEnv::Po("Stats.Dir/DiskUse.txt")));
  // Each save leaves the statistics report beside the post office's tables.
  const std::string report = env.folder().ReadFile(vell::testing::FidEnv::Po("Stats.txt"));
  EXPECT_EQ(report.rfind("Velloridge Server Statistics\n\nStatistics as of ", 0), 0u) << report;
  EXPECT_NE(report.find("\nServer statistics:\n"), std::string::npos);

  int16_t ref = 0;
  int32_t root = 0;
  ASSERT_EQ(PostOfficeRoot(&ref, &root), 0);
  SysProfile stored;
  ASSERT_EQ(SysProfileIO(ref, root, &stored, true), 0);
  EXPECT_NE(stored.U32(SysProfile::kLastMaintenance), 0u);
  EXPECT_NE(stored.flags() & kPOFlagMaintained, 0);

  EXPECT_FALSE(env.console().Contains("NotifyAllSessions")) << "no step of the collection is left without its hook";
  RemoveServerHooks();
  ASSERT_THAT(StopPostOffice(0), IsOk());
}

// A post office made during its maintenance hour does not start a collection (which
// disables logons) at its first start: it counts as maintained when it is made.
TEST(SystemTasks, ANewPostOfficeIsNotDueForMaintenanceAtItsFirstStart) {
  vell::testing::FidEnv env;
  ASSERT_THAT(StartPostOffice(), IsOk());
  KLSeconds now = 0;
  (void)KLTaskGetDateTime(&now);
  SysProfile& p = ServerSysProfile();
  EXPECT_GE(p.U32(SysProfile::kLastMaintenance), static_cast<uint32_t>(now) - 60);
  p.SetU16(SysProfile::kMaintenanceHour, static_cast<uint16_t>((now % 86400) / 3600));  // the hour is now
  EXPECT_FALSE(TrashCollectionDue(now));
  p.SetU32(SysProfile::kLastMaintenance, 0);  // a post office never maintained is due in its hour
  EXPECT_TRUE(TrashCollectionDue(now));
  ASSERT_THAT(StopPostOffice(0), IsOk());
}

// The minute's duties flush a volume written since the last minute.
TEST(SystemTasks, TheMinuteTasksFlushAVolumeWrittenTo) {
  vell::testing::FidEnv env;
  ASSERT_THAT(StartPostOffice(), IsOk());
  ASSERT_EQ(InstallServerHooks().code(), 0);
  ASSERT_NE(OpenObjGetHooks().markVolumeDirty, nullptr);
  OpenObjGetHooks().markVolumeDirty(1);
  RunMinuteTasks();
  unsigned char name[32] = {};
  uint16_t ref = 0;
  EXPECT_FALSE(ObjCloseGetHooks().takeDirtyVolume(1, name, &ref)) << "flushed already";
  EXPECT_FALSE(env.console().Contains("Flushing volume"));
  RemoveServerHooks();
  ASSERT_THAT(StopPostOffice(0), IsOk());
}

// Each table the daily save writes says which one failed, and the others are still written.
TEST(SystemTasks, TheMaintenanceNamesEachTableItCouldNotWrite) {
  struct Case {
    const char* file;  // part of the path whose writes fail
    const char* line;
  };
  const Case cases[] = {
      {"ConfMap", "Writing system profile"},
      {"SysIDTab", "Writing SysID Table"},
      {"VTMap", "Volume table not saved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    vell::testing::FidEnv env;
    ASSERT_THAT(StartPostOffice(), IsOk());
    ASSERT_EQ(InstallServerHooks().code(), 0);
    FaultFiles fault(vell::platform::HostFileSystem());
    {
      UseFiles use(&fault);
      fault.OnlyPaths(c.file);
      fault.FailNth(FileOp::kOpen, 1, ERROR_ACCESS_DENIED);
      EXPECT_NE(RunMaintenance(), 0);
    }
    EXPECT_TRUE(env.console().Contains(c.line)) << env.console().Text();
    for (const Case& other : cases) {
      if (std::string(other.line) == c.line) continue;
      EXPECT_FALSE(env.console().Contains(other.line)) << other.line;
    }
    RemoveServerHooks();
    ASSERT_THAT(StopPostOffice(0), IsOk());
  }
}

}  // namespace
