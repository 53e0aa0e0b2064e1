#include "server/store/profiles/sharedprofile.h"
#include "server/host/startsettings.h"
#include "server/session/notify.h"
#include "server/session/serverstate.h"
#include "server/session/timers.h"
#include "server/host/systasks.h"

#include "server/admin/reports.h"
#include "server/dispatch/docrequests.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/klconsole.h"
#include "runtime/kliorequest.h"
#include "runtime/klsys.h"
#include "server/host/clui.h"
#include "server/host/console.h"
#include "server/host/control.h"
#include "server/host/hostinfo.h"
#include "server/host/service.h"
#include "server/host/serverhooks.h"
#include "server/gateway/gatewaylog.h"
#include "server/gateway/gatewaysched.h"
#include "server/gateway/homelink.h"
#include "server/gateway/multisite.h"
#include "server/kernel/kltask.h"
#include "server/kernel/klworker.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/mail/alarmq.h"
#include "server/mail/delivery.h"
#include "server/mail/mtaqueue.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/openobj.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/sysformat.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/trash/trash.h"
#include "server/store/volumes/voltable.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
constexpr int16_t kPostOfficeVolume = 1;  // the post office's own volume in the volume table
// Below this much memory to be had without swapping the minute's check says the server is low.
constexpr uint64_t kLowMemoryBytes = 50000ull * 1024u;

// Read by the watchdog's thread as well.
std::atomic<bool> gStarted{false};
std::atomic<bool> gStopping{false};
uint32_t gRunning = 0;  // SysWork and SysJobs while they run

// Whether the server serves on: no fast shutdown, and no polite one that has seen every
// session end (the serving loop stops then).
bool ServeGoesOn() {
  const ServerRunState& state = ServerState();
  return state.running && !(state.politeShutdown && CountSessions(nullptr, nullptr) == 0);
}

bool ServerRuns() { return !gStopping.load() && ServeGoesOn(); }

// The server stops: the watchdog stops looking and the terminals' tasks end at their next
// look (the kernel ends with its last task).
void NoteStop() {
  if (gStopping.exchange(true)) return;
  StopCLUIListener();
}

// Runs the maintenance when the operator asked for it or, looked at no more than once a
// minute, when its daily hour has come.
KLSeconds gLastCheck = 0;
void CheckMaintenance() {
  ServerRequests& requests = ServerControlRequests();
  KLSeconds now = 0;
  (void)KLTaskGetDateTime(&now);
  if (!requests.maintenance) {
    if (now - gLastCheck <= 61 && gLastCheck != 0) return;
    gLastCheck = now;
    if (!TrashCollectionDue(now)) return;
    // The daily run: port sessions waiting for a call give up their lines first.
    BroadcastSessionEvent(kEventResetLine, nullptr, false);
  }
  requests.maintenance = false;
  (void)RunMaintenance();
}

// SysWork delivers mail: one batch a pass (more when the queue grows), a rest of 20 ticks
// only while nothing waits; at the end what waits in the priority queues is delivered.
void SysWorkTask(KLTaskRec*) {
  KLTaskSetName("SysWork");
  ++gRunning;
  // A worker thread of its own where the kernel has one to spare (the first four stay for
  // everyone), so the queue's disk work never waits behind the sessions'.
  (void)KLTaskBindWorker(1);
  // [ZUDarid] MTAHot: the task is hot while it delivers, so the disk work of a batch overtakes
  // the sessions'.
  const bool hot = KLGetProfileInt("ZUDarid", "MTAHot", 0) != 0;
  if (hot) KLConsolePrintf("Using 'hot' task status for mail delivery.\n");
  KLTaskYield();
  while (ServerRuns()) {
    if (hot) KLTaskSetPriority(0, -3);
    DeliverQueuedBatch(0);
    if (hot) KLTaskSetPriority(0, -1);
    CheckMaintenance();
    ClearDeliveryProgress();
    if (!ServerRuns()) break;
    if (GetMTAQueueCounts().active == 0 || DeliveryPaused()) {
      KLTaskSleep(20, 1);
    } else {
      KLTaskYield();
    }
  }
  RequestShutdownDrain();
  DeliverAllQueued();
  --gRunning;
}

// The console's title shows the server's state at most every 180 ticks: with the summary
// switch its version, the mail waiting, the sessions, the load with its response time and the
// priority; without it the version text, once.
// The system jobs' last status line and whether the version was shown: one per server,
// reached through ServerSysTasks() as the login throttle is.
struct SysTaskRun {
  uint32_t lastStatusTicks = 0;
  bool versionShown = false;
};
SysTaskRun& ServerSysTasks() {
  static SysTaskRun one;
  return one;
}
void UpdateStatusLine() {
  SysTaskRun& jobs = ServerSysTasks();
  const uint32_t now = KLTaskTickCount(0);
  if (jobs.lastStatusTicks != 0 && now - jobs.lastStatusTicks < 180) return;
  if (ServerSettingsBlock().shorts[kRunSummary] == 0) {
    if (!jobs.versionShown) SetConsoleTitle(ServerVersionText());
    jobs.versionShown = true;
    return;
  }
  jobs.versionShown = false;
  ServerLoadFigures load;
  if (!SampleServerLoad(&load)) return;
  jobs.lastStatusTicks = now;
  const MTAQueueCounts queue = GetMTAQueueCounts();
  StatusCounts counts;
  counts.queued = queue.active;
  counts.held = queue.held;
  counts.delayed = queue.delayed;
  (void)CountSessions(&counts.portSessions, &counts.pooledSessions);
  counts.trashCollecting = TrashCollectionRunning();
  counts.priority = ServerSysProfile().U16(SysProfile::kPriorityMode);
  SetConsoleTitle(StatusLineText(ServerVersionText(), counts, load).c_str());
}

void SysJobsTask(KLTaskRec*) {
  KLTaskSetName("SysJobs");
  ++gRunning;
  (void)KLTaskBindWorker(1);
  // The first pass runs the minute's duties at once: what a restart put back in the delayed
  // queue and is due by now goes without waiting a minute.
  KLSeconds lastMinute = 0;
  bool first = true;
  while (ServerRuns()) {
    UpdateStatusLine();
    // Once a minute: the notification registrations whose time is up go.
    KLSeconds now = 0;
    (void)KLTaskGetDateTime(&now);
    if (first || now - lastMinute >= 60 || ServerState().minuteTasksNow) {
      first = false;
      lastMinute = now;
      ServerState().minuteTasksNow = false;
      RunMinuteTasks();
    }
    // Gateways whose next run has come start at their second, not at the minute's pass.
    (void)RunDueGateways(now);
    // Calendar reminders: the queue rebuilt when asked for, then one due reminder a pass.
    if (AlarmRebuildWanted()) (void)RebuildAlarmQueue([] { return !ServerRuns(); });
    AlarmTick();
    KLTaskSleep(30, 1);
  }
  // However the serving loop stopped (its SysUI may end before telling us), the server's
  // other tasks hear it from here.
  NoteStop();
  --gRunning;
}

}  // namespace

void RunMinuteTasks() {
  // The volume table follows the volumes mounted now; what was written reaches the disks.
  if (!ServerVoltab().entries.empty()) (void)FindVolumes(&ServerVoltab());
  // Objects opened read only while a volume refused writes are writable again once it takes them.
  (void)ReopenWritableOFRs();
  (void)FlushDirtyVolumes();
  HostMemoryFigures memory;
  if (ReadHostMemory(&memory) && memory.availablePhysical < kLowMemoryBytes) LogMessage("Server is low on memory");
  KLSeconds now = 0;
  (void)KLTaskGetDateTime(&now);
  (void)CheckScheduledShutdown(now, KLTaskTickCount(0));
  // Delayed mail whose time has come (delayed sends, items re-queued with a wait, mail held
  // back by the disk) goes to its queue for SysWork.
  ReleaseDelayedItems(false);
  // Sent items whose mark the disk refused get it once the disk takes writes again.
  WriteOwedSentMarks();
  // User profiles a full disk refused are written once it takes them.
  (void)WriteOwedUserProfiles();
  ExpireNotifyEntries();
  RunGatewayScheduler();
  SyncScheduler();
  // A console log stopped by a failed write runs again once the disk takes it.
  if (KLResumeStoppedConsoleLog()) LogMessage("The console log runs again");
}

KLErr RunMaintenance() {
  int16_t ref = 0;
  int32_t root = 0;
  int32_t first = PostOfficeRoot(&ref, &root);
  if (first != 0) {
    LogError("Maintenance: no post office", first);
    return first;
  }
  SysProfile& profile = ServerSysProfile();
  KLSeconds now = 0;
  (void)KLTaskGetDateTime(&now);
  int32_t e = RunScheduledTrash(now);
  if (e != 0) first = e;
  (void)CheckScheduledShutdown(now, KLTaskTickCount(0));
  e = SysProfileIO(ref, root, &profile, false);
  if (e != 0) {
    LogError("Writing system profile", e);
    if (first == 0) first = e;
  }
  e = StatsFileIO(ref, root, &ServerStats(), false);
  if (e != 0) {
    LogError("Writing statistics file", e);
    if (first == 0) first = e;
  }
  // A new day's statistics and gateway log files (a file of the day before is closed).
  ReopenStatsLog();
  OpenGatewayLog(now);
  e = WriteStatsReport(ref, root, "Stats.txt").code();
  if (e != 0) LogError("Writing Stats.txt", e);
  // The conference table goes with the system profile, so a crash loses only a day's marks.
  e = SaveConfTable();
  if (e != 0 && first == 0) first = e;
  e = SaveAlarmQueue();
  if (e != 0 && first == 0) first = e;
  e = SaveVolumeTable();
  if (e != 0 && first == 0) first = e;
  return first;
}

void RequestShutdownDrain() {
  if (ShutdownRequested()) (void)RunMaintenance();
}

KLErr StartServerTasks() {
  gStarted.store(true);
  // The runtime's asynchronous file I/O starts with both of its switches off: file work runs
  // on the task that asks for it. The worker threads start only where [ZUDarid] WWorkers
  // asks for them, for the journal's syncs to wait there while the other sessions go on.
  KLTaskSetDefaultWorkers(4);
  KLIOInit(0, 0);
  if (KLIOStartSyncWorkers() < 0) LogPrintf("Disk syncs run on the task loop: no worker threads.");
  LogPrintf("%s started.", ServerVersionText());
  ResetServerStats();
  if (KLTaskCreate(ServerStacks().sysWork, &SysWorkTask, 0) == 0) return kSrvErrNoMemory;
  if (KLTaskCreate(ServerStacks().sysJobs, &SysJobsTask, 0) == 0) return kSrvErrNoMemory;
  return 0;
}

uint32_t ServerTasksRunning() { return gRunning; }
bool ServerStartupComplete() { return gStarted.load(); }
bool ServerStopping() { return gStopping.load(); }
void MarkServerStopped() { gStopping.store(true); }

bool ServerControlPass() {
  if (!gStarted) {
    ApplyPriorityToKernel();
    if (StartServerTasks() != 0) LogError("The server's system tasks cannot be started", 1002);
  }
  if (HandleServiceRequest()) {
    ServerState().running = false;
    WakeAllSessions();
  }
  ConsoleStep();
  CLUIPoll();
  PassLinkSwitchesToNewLinks();
  if (!ServeGoesOn()) NoteStop();
  return gStopping.load();
}

void ResetServerStats() {
  gLastCheck = 0;
  KLTaskGetWorkerStats(nullptr, 1);
  KLResetWorkerStatistics();
  KLTaskGetLoopStats(nullptr, 1);
  ResetDeliveryTimes();
}

void PrintServerStats() {
  static const char kRule[] = "_______________________________________________\n";
  KLTaskWorkerStats workers{};
  KLTaskGetWorkerStats(&workers, 0);
  KLConsolePrintf("%s", kRule);
  if (workers.waitingRequests != 0) {
    KLConsolePrintf("Worker usage: %lu workers used at peak, %lu waits.\n", workers.mostBusy, workers.waitingRequests);
    KLConsolePrintf("              %lu wait loops, avg is %lu loops, longest is %lu loops.\n", workers.totalWaits,
                    workers.totalWaits / workers.waitingRequests, workers.mostWaits);
  } else {
    KLConsolePrintf("Worker stats: %lu workers used at peak, no waits.\n", workers.mostBusy);
  }
  KLPrintWorkerStatistics(0);
  // The task loop's longest and average pass since the statistics were reset (or the start):
  // how long a session could wait for its turn meanwhile.
  KLTaskLoopStats loop{};
  KLTaskGetLoopStats(&loop, 0);
  KLConsolePrintf("Task loop: longest pass %lu ms, average %lu ms.\n", loop.longestPass, loop.averagePass);
  KLConsolePrintf("%s", kRule);
  KLConsolePrintf("MTA Delivery Stats:\n");
  const DeliveryStats delivery = GetDeliveryStats();
  const auto ms = static_cast<uint32_t>(std::min<uint64_t>(delivery.totalMs, UINT32_MAX));
  KLConsolePrintf("   Deliveries :  %lu\n", delivery.timed);
  if (delivery.timed != 0) {
    KLConsolePrintf("   Time       :  %lu ms\n", ms);
    // Deliveries quicker than the clock's millisecond leave no time to divide by.
    KLConsolePrintf("   Msgs / sec :  %.2f msgs/sec\n", ms == 0 ? 0.0 : delivery.timed / (ms / 1000.0));
    KLConsolePrintf("   Average    :  %.2f ms\n", static_cast<double>(ms) / delivery.timed);
    KLConsolePrintf("   Longest    :  %lu ms\n", delivery.longestMs);
  }
  KLConsolePrintf("%s", kRule);
}

void ResetServerTasks() {
  SysTaskRun& jobs = ServerSysTasks();
  jobs.lastStatusTicks = 0;
  jobs.versionShown = false;
  gStarted.store(false);
  gStopping.store(false);
  gRunning = 0;
  ResetServerStats();
}
