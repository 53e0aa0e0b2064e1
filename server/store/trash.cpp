/*
 * Walks the organisation directory entry by entry and runs the folder audit over the tree of each
 * user in an audited class. TrashCollection prepares the progress counters, announces the run and
 * keeps one Report open for as long as AuditUsers walks; AuditUser gives each user a fresh
 * AuditRun and adds its results to the shared TrashStats. Directory entries and session notices
 * come through gHooks, so TrashSetHooks has to be called before a run. A failing user, notice or
 * report file is logged or passed over and does not stop the run.
 */
#include "server/store/trash.h"

#include <cstdio>
#include <cstring>

#include "runtime/klfile/klfile.h"
#include "runtime/kltaskhooks.h"
#include "server/fid/folderfile.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/store/folderaudit.h"
#include "server/store/objdelete.h"
#include "server/store/objlock.h"
#include "server/store/openobj.h"
#include "server/store/srverrors.h"
#include "server/store/sysformat.h"
#include "server/store/sysprofile.h"
#include "server/store/treescan.h"

namespace {

TrashHooks gHooks{};
bool gRunning = false;
// Taken from the class counts that the last complete run stored, so progress is an estimate and
// can pass 100 percent when the directory has grown.
uint32_t gProgressTotal = 0;
uint32_t gProgressDone = 0;

// A missing hook is handled like a failed call: it is logged and the run continues.
void Notify(uint16_t notice) {
  const int32_t rc = gHooks.notifyAllSessions != nullptr ? gHooks.notifyAllSessions(notice) : kSrvErrNotImplemented;
  if (rc != 0) LogError("NotifyAllSessions", rc);
}

// These are not the classes that AuditUsers counts: class 4 is audited without a counter, while 2,
// 17, 18 and 20 are counted but not audited.
bool IsAuditedClass(uint16_t c) { return c == 1 || c == 4 || c == 5; }

// The disk-use report: one line per audited user, written as the run goes.
class Report {
 public:
  // Each way to fail leaves file_ empty, which turns Line and the destructor into no-ops, so a run
  // without a report needs no checks elsewhere. Names over 31 characters are cut to fit the
  // length-prefixed form.
  Report(int16_t volume, int32_t dirId, const char* name) {
    if (name == nullptr || name[0] == 0) return;
    unsigned char pname[32];
    const size_t n = std::strlen(name) > 31 ? 31 : std::strlen(name);
    pname[0] = static_cast<unsigned char>(n);
    std::memcpy(pname + 1, name, n);
    if (PointServerFile(volume, dirId, pname, &file_) != 0) return;
    if (file_->Exists() == 0 && !file_->Create().ok()) {
      file_.reset();
      return;
    }
    if (!file_->Open(kKLReadWrite, kKLShareRead).ok()) file_.reset();
  }
  // An existing file is overwritten from the start, so the end is set to the last byte written;
  // otherwise the tail of a longer earlier report would remain.
  ~Report() {
    if (!file_) return;
    (void)file_->SetEOF(at_);
    (void)file_->Close();
  }
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  void Line(const TrashUser& u, const AuditRun& run) {
    if (!file_) return;
    char line[160];
    int n = 0;
    if (run.diskUseValid) {
      n = std::snprintf(line, sizeof line, "%.*s\t%u\t%u\t%u\t%llu\t%u\n", u.name[0], reinterpret_cast<const char*>(u.name + 1),
                        u.clientId, u.userClass, static_cast<unsigned>(u.volume),
                        static_cast<unsigned long long>(run.diskUseK), run.itemCount);
    } else {
      n = std::snprintf(line, sizeof line, "%.*s\t%u\t%u\t%u\tN/A\tN/A\n", u.name[0], reinterpret_cast<const char*>(u.name + 1),
                        u.clientId, u.userClass, static_cast<unsigned>(u.volume));
    }
    if (n <= 0) return;
    // snprintf returns the length it wanted, which can exceed the buffer. A line that needs 200
    // characters is written as the 159 that fit.
    const auto size = static_cast<int32_t>(static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
    // The position moves only after a successful write, so the next line takes the place of one
    // that failed.
    if (file_->WriteAt(line, size, at_, 0).ok()) at_ += static_cast<uint32_t>(size);
  }

 private:
  ServerFilePtr file_;
  uint32_t at_ = 0;
};

void AuditUser(const TrashUser& u, uint32_t options, uint32_t auditTime, TrashStats* stats, Report* report) {
  AuditRun run;
  run.volume = u.volume;
  run.auditTime = auditTime;
  const SysProfile& profile = ServerSysProfile();
  run.mailboxExpiry = profile.U32(SysProfile::kMailboxExpiry);
  run.confExpiry = profile.U32(SysProfile::kConfExpiry);
  run.logMinorRepairs = (profile.U16(SysProfile::kFlags) & 0x0400) != 0;
  FolderStackReset(&run);
  if (gStoreDebugLevel >= 5) LogPrintf("User: %#s (%ld)\n  ", u.name, static_cast<long>(u.clientId));
  uint16_t ref = 0;
  const OpenObjHooks& hooks = OpenObjGetHooks();
  // A missing hook yields an error code and skips the scan, so it ends in the same branch as a
  // failed scan: the user is still counted and reported, but with N/A for disk use.
  int32_t rc = hooks.volumeFidRef == nullptr ? kSrvErrVolumeNotAvailable : hooks.volumeFidRef(u.volume, &ref);
  if (rc == 0) rc = ScanFolderTree(static_cast<int16_t>(ref), u.dirId, AuditFolder, nullptr, options, &run);
  if (rc != 0) {
    LogErrorF("Could not audit files of user %#s", u.name, rc);
    run.diskUseValid = false;
  }
  FolderStackCheck(&run);
  report->Line(u, run);
  ++stats->usersAudited;
  stats->foldersAudited += run.foldersAudited;
  stats->yields += run.yields;
  // Set but never cleared here, so one incomplete user marks the whole run.
  if (run.incomplete) stats->incomplete = true;
}

void AuditUsers(uint32_t options, uint32_t auditTime, TrashStats* stats, Report* report) {
  if (gHooks.userAt == nullptr) {
    LogError("User Directory Audit", kSrvErrNotImplemented);
    stats->incomplete = true;
    return;
  }
  for (uint32_t index = 0;; ++index) {
    TrashUser u{};
    const int32_t rc = gHooks.userAt(index, &u);
    if (rc == 1) break;
    if (rc != 0) {
      LogError("User Directory Audit", rc);
      stats->incomplete = true;
      return;
    }
    switch (u.userClass) {
      case 1: ++stats->regularUsers; break;
      case 5: ++stats->remoteUsers; break;
      case 2: case 17: case 18: case 20: ++stats->otherEntries; break;
      default: break;
    }
    if (IsAuditedClass(u.userClass)) AuditUser(u, options, auditTime, stats, report);
    // Entries of unaudited classes count too, because the total is built from class counts.
    ++gProgressDone;
    // Tested after each user, so a server shutdown ends the walk between two users and not inside
    // a tree.
    if (gServerRunning == 0) {
      stats->incomplete = true;
      return;
    }
    ++stats->yields;
    KLTaskYield();
  }
  // Reached only when the walk came to its end. The early returns above leave the earlier counts
  // in place, since partial ones would spoil the next run's total.
  SysProfile& profile = ServerSysProfile();
  profile.SetU32(SysProfile::kRegularUsers, stats->regularUsers);
  profile.SetU32(SysProfile::kRemoteUsers, stats->remoteUsers);
  profile.SetU32(SysProfile::kOtherEntries, stats->otherEntries);
}

}  // namespace

void TrashSetHooks(const TrashHooks& hooks) { gHooks = hooks; }
void TrashResetHooks() { gHooks = TrashHooks{}; }
bool TrashCollectionRunning() { return gRunning; }

int32_t TrashCollection(bool flag2, bool flag4, int16_t volume, int32_t reportDirId, const char* reportName,
                        TrashStats* stats) {
  TrashStats seen{};
  LogMessage("Trash collection started");
  const SysProfile& profile = ServerSysProfile();
  // Read before the walk, which replaces these same profile fields at its end.
  gProgressTotal = profile.U32(SysProfile::kRegularUsers) + profile.U32(SysProfile::kRemoteUsers) +
                   profile.U32(SysProfile::kOtherEntries);
  gProgressDone = 0;
  // Set before notice 5 and cleared before notice 0, so a session that asks on receiving a notice
  // gets the matching answer.
  gRunning = true;
  Notify(5);
  uint32_t options = kAuditDropEmpty;
  if (flag2) options |= 0x02;
  if (flag4) options |= 0x04;
  {
    // The inner block destroys the report before the end is announced, so by then the file is cut
    // and closed.
    Report report(volume, reportDirId, reportName);
    KLSeconds now = 0;
    (void)KLTaskGetDateTime(&now);
    // One time serves the whole run, so all users are judged against the same moment however long
    // the walk takes.
    const auto auditTime = static_cast<uint32_t>(now);
    if (gStoreDebugLevel >= 5) LogPrintf("Audit time = [%lX]\n", static_cast<unsigned long>(auditTime));
    AuditUsers(options, auditTime, &seen, &report);
  }
  gRunning = false;
  LogMessage("Trash collection ended");
  Notify(0);
  if (stats != nullptr) *stats = seen;
  return 0;
}

int32_t TrashProgress() {
  if (gProgressTotal == 0) return 0;
  if (gProgressDone > gProgressTotal) LogPrintf("!!!!\n");
  // The product is formed in 64 bits because a count above 42949672 times 100 would overflow 32
  // bits. 30 of 120 entries give 25.
  return static_cast<int32_t>(static_cast<uint64_t>(gProgressDone) * 100 / gProgressTotal);
}

// The early returns keep a level that was reached. At 2027, a drop to 50 percent changes nothing
// without reset and gives 2026 with it; at 2028, 85 percent gives 2027 only with reset.
void StatusLevel(int32_t percent, int32_t* level, bool reset) {
  if (percent >= 100) {
    *level = 2028;
  } else if (!reset && *level == 2028) {
    return;
  } else if (percent >= 80) {
    *level = 2027;
  } else if (!reset && *level == 2027) {
    return;
  } else if (reset) {
    *level = 2026;
  }
}
