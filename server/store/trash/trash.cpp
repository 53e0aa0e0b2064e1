/*
 * Runs one trash collection from start to finish and answers questions about it meanwhile.
 * TrashCollection calls the passes in a fixed order and hands them one TrashRun, which carries the
 * options, the audit time and the statistics. The user pass fetches directory entries through a
 * hook, audits each mailbox owner's folder tree and profile, and deletes expired accounts.
 * Progress and activity are kept in file-level variables, which the query functions read between
 * yields. The hooks must be set before a run, since the user pass gives up without its directory
 * hook. RunScheduledTrash wraps a collection in the daily bookkeeping that TrashCollectionDue
 * reads.
 */
#include "server/store/trash/trash.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"
#include "runtime/kltaskhooks.h"
#include "server/fid/folderfile.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/store/access/adminchk.h"
#include "server/store/trash/conftable.h"
#include "server/store/trash/folderaudit.h"
#include "server/store/trash/objdelete.h"
#include "server/store/objects/objlock.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/format/sysformat.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/trash/trashrun.h"
#include "server/store/trash/treescan.h"
#include "server/store/postoffice/volchoice.h"
#include "server/store/volumes/voltable.h"

namespace {

TrashHooks gHooks{};
bool gRunning = false;
uint64_t gProgressTotal = 0;
uint64_t gProgressDone = 0;

// A missing hook or a failed notice is only logged; the collection goes on either way.
void Notify(uint16_t notice) {
  const int32_t rc = gHooks.notifyAllSessions != nullptr ? gHooks.notifyAllSessions(notice) : KLErr(kSrvErrNotImplemented);
  if (rc != 0) LogError("NotifyAllSessions", rc);
}

bool IsAuditedClass(uint16_t c) { return c == 1 || c == 4 || c == 5; }

bool IsAdministrator(const TrashUser& u) {
  const unsigned char* admin = AdminName();
  // An unset or empty administrator name matches nobody, so the comparison is made only when there
  // is a name.
  return admin != nullptr && admin[0] != 0 && KLCompareStrings(admin, u.name) == 0;
}

// The disk-use report: one line per audited user, written as the run goes.
class Report {
 public:
  Report(int16_t volume, int32_t dirId, const char* name) {
    if (name == nullptr || name[0] == 0) return;
    unsigned char pname[32];
    // The name field holds a length byte and at most 31 characters; a longer name is cut.
    const size_t n = std::strlen(name) > 31 ? 31 : std::strlen(name);
    pname[0] = static_cast<unsigned char>(n);
    std::memcpy(pname + 1, name, n);
    if (PointServerFile(volume, dirId, pname, &file_) != 0) return;
    if (file_->Exists() == 0 && !file_->Create().ok()) {
      file_.reset();
      return;
    }
    // Without an open file the report is silent: Line and the destructor both do nothing when
    // file_ is empty.
    if (!file_->Open(kKLReadWrite, kKLShareRead).ok()) file_.reset();
  }
  // An existing report is overwritten from byte 0, so the end is set to the bytes written now. If
  // the old report had 900 bytes and this one 600, the last 300 would otherwise remain as stale
  // lines.
  ~Report() {
    if (!file_) return;
    (void)file_->SetEOF(at_);
    (void)file_->Close();
  }
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  void Line(const std::string& text) {
    if (!file_ || text.empty()) return;
    // The position moves only after a successful write, so the next line takes the place of one
    // that failed and leaves no gap.
    if (file_->WriteAt(text.data(), static_cast<int32_t>(text.size()), at_, 0).ok())
      at_ += static_cast<uint32_t>(text.size());
  }

 private:
  ServerFilePtr file_;
  uint32_t at_ = 0;
};

Report* gReport = nullptr;  // the running collection's report, or null
int32_t gActivity = 0;
unsigned char gActivityName[24] = {};
// The user being audited: one per server, reached through ServerAuditedUser() as the
// login throttle is.
struct AuditedUser {
  uint32_t client = 0;  // the client id of the user being audited, 0 for none
};
AuditedUser& ServerAuditedUser() {
  static AuditedUser one;
  return one;
}

// Clears the audited client as well, so a caller that audits a user must set the client after this
// call, as AuditUser does.
void SetActivity(int32_t kind, const unsigned char* name) {
  gActivity = kind;
  ServerAuditedUser().client = 0;
  // One of the 24 bytes holds the length, so 23 characters are kept; a null name gives length 0.
  const size_t n = name == nullptr ? 0 : (name[0] < sizeof gActivityName - 1 ? name[0] : sizeof gActivityName - 1);
  gActivityName[0] = static_cast<unsigned char>(n);
  if (n != 0) std::memcpy(gActivityName + 1, name + 1, n);
}

// Drops deleted groups from the entry's list and has the directory index it again.
void AuditUserPGs(TrashUser* u) {
  if (PGTableCount() == 0) return;  // no group table loaded: nothing can be judged deleted
  uint8_t list[kCRPGListField];
  // The groups are dropped from a copy. The record keeps the old list until the directory has
  // accepted the new one, so the two stay in step when the hook fails.
  std::memcpy(list, u->record.pgList(), sizeof list);
  if (!RemoveDeletedPGs(list, sizeof list)) return;
  const int32_t rc = gHooks.replaceUserGroups != nullptr ? gHooks.replaceUserGroups(*u, list) : KLErr(kSrvErrNotImplemented);
  if (rc != 0) {
    LogErrorPrintf(0, rc, 0, "PG Audit %#s (%d)", u->name, rc);
    LogErrorF("Could not audit priv groups for %#s", u->name, rc);
    return;
  }
  std::memcpy(u->record.pgList(), list, sizeof list);
}

// Audits one user's folders and profile. True when the account is to be deleted.
bool AuditUser(const TrashUser& u, TrashRun* trash) {
  AuditRun run;
  PrepareAuditRun(*trash, u.volume, &run);
  if ((trash->options & kAuditSubscribers) != 0 && IsMailboxNameType(static_cast<uint8_t>(u.userClass)) &&
      !IsAdministrator(u)) {
    // Subscriber lists are built only for mailbox accounts other than the administrator's, and
    // only in a run that has the option set.
    run.subscriber = u.clientId;
  }
  SetActivity(1, u.name);
  ServerAuditedUser().client = u.clientId;
  if (gStoreDebugLevel >= 5) {
    LogPrintf("User: %#s (%ld)\n  ", u.name, static_cast<int32_t>(u.clientId));
    LogPrintf("Audit: User %lu ('%#s'), %#s %#s\n", static_cast<uint32_t>(u.clientId), u.name,
              u.record.firstName(), u.record.lastName());
  }
  const int32_t rc = AuditTree(u.volume, u.dirId, trash->options, &run);
  if (rc != 0) {
    LogErrorF("Could not audit files of user %#s", u.name, rc);
    // A partial count must not pass for the real disk use: the profile audit then ignores it, and
    // the report line shows N/A.
    run.diskUseValid = false;
  }
  bool remove = false;
  uint32_t auditWord = 0;
  const int32_t prc = AuditUserProfile(u, trash->auditTime, run.diskUseK, run.diskUseValid, &remove, &auditWord);
  if (prc != 0) LogErrorF("Could not audit profile for user %#s", u.name, prc);
  WriteAuditLine(u.name, u.volume, &u.record, u.clientId, run);
  // Ends the user's audit state before the caller may delete the account; from here AuditingUser
  // is false for this client.
  SetActivity(2, nullptr);
  ++trash->stats.usersAudited;
  AbsorbAudit(run, trash);
  return remove;
}

// A delta of -1 becomes 4294967295 when cast, and unsigned addition wraps around, so it takes
// exactly one off the count.
void CountClass(uint16_t userClass, TrashStats* stats, int delta) {
  switch (userClass) {
    case 1: stats->regularUsers += static_cast<uint32_t>(delta); break;
    case 5: stats->remoteUsers += static_cast<uint32_t>(delta); break;
    case 2: case 17: case 18: case 20: stats->otherEntries += static_cast<uint32_t>(delta); break;
    default: break;
  }
}

// Deletes an expired account, then records its folder in the deleted-users list, whose pass
// removes what the folder holds. The order matters: a folder recorded for an account that
// then could not be deleted would be emptied under a live user; a folder the list misses
// only stays on disk (logged). True when the account was deleted.
bool DeleteExpiredUser(const TrashUser& u) {
  const int32_t rc = gHooks.deleteUser != nullptr ? gHooks.deleteUser(u) : KLErr(kSrvErrNotImplemented);
  if (rc != 0) {
    LogErrorF("DeleteUser %#s", u.name, rc);
    return false;
  }
  const int32_t recorded = RecordDeletedUser(u);
  if (recorded != 0) LogErrorF("Deleted user's folder not listed: %#s", u.name, recorded);
  // Still true when the folder could not be recorded: the directory entry is gone, and the walk
  // must not step past the entry that took its place.
  return true;
}

void AuditUsers(TrashRun* trash) {
  TrashStats* stats = &trash->stats;
  if (gHooks.userAt == nullptr) {
    LogError("User Directory Audit", kSrvErrNotImplemented);
    stats->incomplete = true;
    return;
  }
  for (uint32_t index = 0;;) {
    TrashUser u{};
    const int32_t rc = gHooks.userAt(index, &u);
    if (rc == 1) break;
    if (rc != 0) {
      LogError("User Directory Audit", rc);
      stats->incomplete = true;
      return;
    }
    // Every entry is counted before its audit; a successful deletion takes it off again, so the
    // stored totals describe the accounts that remain.
    CountClass(u.userClass, stats, 1);
    // Marks the user's volume as in use whatever the class, audited or not, because the purge at
    // the end of the run goes by these references.
    SetVolReference(u.volume, kVolRefAccount, u.clientId, nullptr, 0, 0);
    AuditUserPGs(&u);
    bool removed = false;
    if (IsAuditedClass(u.userClass) && AuditUser(u, trash)) {
      removed = DeleteExpiredUser(u);
      if (removed) {
        ++stats->usersDeleted;
        CountClass(u.userClass, stats, -1);
      }
    }
    ++gProgressDone;
    // The stop is checked after an entry is finished, so no account is left half handled. Leaving
    // here skips the profile update below, and the counts of the last complete walk stay in place.
    if (gServerRunning == 0) {
      stats->incomplete = true;
      return;
    }
    // A deleted entry's place is taken by the next one.
    if (!removed) ++index;
    TrashYield(trash);
  }
  // Reached only when the walk got to the end of the directory. The next collection uses these
  // counts as its progress total.
  SysProfile& profile = ServerSysProfile();
  profile.SetU32(SysProfile::kRegularUsers, stats->regularUsers);
  profile.SetU32(SysProfile::kRemoteUsers, stats->remoteUsers);
  profile.SetU32(SysProfile::kOtherEntries, stats->otherEntries);
}

void LogPass(const char* text) {
  if (gStoreDebugLevel >= 5) LogPrintf("%s", text);
}

}  // namespace

void TrashSetHooks(const TrashHooks& hooks) { gHooks = hooks; }
void ResetTrashHooks() { gHooks = TrashHooks{}; }
bool TrashCollectionRunning() { return gRunning; }

void PrepareAuditRun(const TrashRun& trash, int16_t volume, AuditRun* run) {
  run->volume = volume;
  run->auditTime = trash.auditTime;
  const SysProfile& profile = ServerSysProfile();
  run->mailboxExpiry = profile.U32(SysProfile::kMailboxExpiry);
  run->confExpiry = profile.U32(SysProfile::kConfExpiry);
  // Minor repairs are logged only once a scheduled run has completed and set the maintained flag.
  run->logMinorRepairs = (profile.U16(SysProfile::kFlags) & kPOFlagMaintained) != 0;
  FolderStackReset(run);
}

KLErr AuditTree(int16_t volume, int32_t dirId, uint32_t options, AuditRun* run) {
  uint16_t ref = 0;
  const OpenObjHooks& hooks = OpenObjGetHooks();
  // The scan wants the file system's volume reference, not the post-office number, so the hook
  // translates it first. When that fails the tree is not scanned and its code is returned.
  int32_t rc = hooks.volumeFidRef == nullptr ? KLErr(kSrvErrVolumeNotAvailable) : hooks.volumeFidRef(volume, &ref);
  if (rc == 0) rc = ScanFolderTree(static_cast<int16_t>(ref), dirId, AuditFolder, nullptr, options, run);
  // The folder stack is checked even after a failed scan, and its check does not change the code
  // returned.
  FolderStackCheck(run);
  return rc;
}

void AbsorbAudit(const AuditRun& run, TrashRun* trash) {
  trash->stats.foldersAudited += run.foldersAudited;
  trash->stats.yields += run.yields;
  // The flag is only ever raised, so one incomplete audit marks the whole run.
  if (run.incomplete) trash->stats.incomplete = true;
}

// Builds the tab-separated columns name, volume, disk use in K, items, folders and client id, with
// flag letters last. A user Ann on volume Main with 120 K, 7 items, 3 folders, client 9 and flag
// 0x0080 gives Ann, Main, 120, 7, 3, 9, A.
std::string AuditLineText(const unsigned char* name, const unsigned char* volumeName, const AuditRun& run,
                          const CR* record, uint32_t clientId) {
  std::string letters;
  if (record != nullptr) {
    const uint16_t flags = record->flags();
    if ((flags & 0x0080) != 0) letters += 'A';
    if ((flags & 0x0400) != 0) letters += 'E';
    if ((flags & 0x2000) != 0) letters += 'U';
    if ((record->U16(CR::kNameType) & 0x0040) != 0) letters += 'V';
    // The tab belongs to the letters, so a record without any gets no empty last column.
    if (!letters.empty()) letters.insert(0, "\t");
  }
  char line[200];
  int n = std::snprintf(line, sizeof line, "%s\t%s\t%llu\t%u\t", LogSafePStr(name).c_str(),
                        LogSafePStr(volumeName).c_str(), static_cast<unsigned long long>(run.diskUseK), run.itemCount);
  // snprintf returns the length the full text would have had, so 200 or more means it was cut. The
  // empty result makes Report::Line write nothing instead of a broken line.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof line) return {};
  std::string text(line, static_cast<size_t>(n));
  if (run.diskUseValid) {
    n = std::snprintf(line, sizeof line, "%u\t%u%s\n", run.foldersAudited, clientId, letters.c_str());
  } else {
    n = std::snprintf(line, sizeof line, "N/A\tN/A%s\n", letters.c_str());
  }
  if (n <= 0 || static_cast<size_t>(n) >= sizeof line) return {};
  return text.append(line, static_cast<size_t>(n));
}

void WriteAuditLine(const unsigned char* name, int16_t volume, const CR* record, uint32_t clientId,
                    const AuditRun& run) {
  if (gReport == nullptr) return;
  unsigned char volumeName[32] = {};
  GetVolTableName(volume, volumeName);
  gReport->Line(AuditLineText(name, volumeName, run, record, clientId));
}

// Zero stands for no user, so an id of 0 is refused before it can equal the cleared client field.
bool AuditingUser(uint32_t clientId) { return clientId != 0 && gActivity == 1 && ServerAuditedUser().client == clientId; }

int32_t TrashActivity(unsigned char* name) {
  std::memcpy(name, gActivityName, sizeof gActivityName);
  return gActivity;
}

void TrashYield(TrashRun* trash) {
  ++trash->stats.yields;
  KLTaskYield();
}

KLErr TrashCollection(bool flag2, bool flag4, int16_t volume, int32_t reportDirId, const char* reportName,
                        TrashStats* stats) {
  TrashRun trash;
  LogMessage("Trash collection started");
  SysProfile& profile = ServerSysProfile();
  // The total is an estimate from the counts stored by the last complete user walk plus the
  // present conference table. The first term is widened to 64 bits so the sum cannot overflow.
  gProgressTotal = uint64_t{profile.U32(SysProfile::kRegularUsers)} + profile.U32(SysProfile::kRemoteUsers) +
                   profile.U32(SysProfile::kOtherEntries) + ConfTableCount();
  gProgressDone = 0;
  // There is no test for a running collection here; callers must make sure of that first, as
  // RunScheduledTrash does.
  gRunning = true;
  Notify(5);
  SetActivity(2, nullptr);
  trash.options = kAuditDropEmpty;
  if (flag2) trash.options |= 0x02;
  if (flag4) trash.options |= 0x04;
  {
    // The report lives only in this block, so its file is cut and closed before the end of the run
    // is announced.
    Report report(volume, reportDirId, reportName);
    gReport = &report;
    KLSeconds now = 0;
    (void)KLTaskGetDateTime(&now);
    // One time is taken for the whole run, so every container and profile is judged against the
    // same moment however long the passes take.
    trash.auditTime = static_cast<uint32_t>(now);
    if (gStoreDebugLevel >= 5) LogPrintf("Audit time = [%lX]\n", static_cast<uint32_t>(trash.auditTime));
    // Must come before the passes: the references they set from here on decide which volumes the
    // purge keeps.
    ClearVolumeReferences();

    LogPass("Audit: SysID table...\n");
    AuditConfTable(&trash);
    // The conference table counts as done in one step: with 50 conferences in a total of 200,
    // progress jumps to 25 percent here.
    gProgressDone += ConfTableCount();
    LogPass("Audit: MultiVol conferences...\n");
    AuditVolumeConferences(&trash);
    if ((profile.U16(SysProfile::kFlags) & kPOFlagSubscriberLists) == 0) {
      LogMessage("Building conference subscriber lists");
      // The option is added after the conference passes, so only the passes from here on see it.
      // The profile flag set with it keeps later runs from building the lists again.
      trash.options |= kAuditSubscribers;
      profile.SetU16(SysProfile::kFlags, static_cast<uint16_t>(profile.U16(SysProfile::kFlags) | kPOFlagSubscriberLists));
    }
    LogPass("Audit: Users...\n");
    AuditUsers(&trash);
    LogPass("Audit: Deleted users...\n");
    // Runs after the user pass, so folders recorded there for accounts deleted in this run are
    // already on the list.
    AuditDeletedUsers(&trash);

    // Settled before the purge, which is handed the run with its final incomplete flag.
    if (!trash.stats.incomplete && UsedVolumeOffline()) trash.stats.incomplete = true;
    PurgeUnusedVolumes(&trash);
    (void)FreeDeletedPGs();
    // Cleared while the report still exists, so the pointer never outlives the object.
    gReport = nullptr;
  }
  gRunning = false;
  SetActivity(0, nullptr);
  LogMessage("Trash collection ended");
  Notify(0);
  RollLogFile();
  WarnUnmountedVolumes();
  if (stats != nullptr) *stats = trash.stats;
  return 0;
}

int32_t TrashProgress() {
  // No stored counts and no conferences give a total of 0, which must not reach the division
  // below.
  if (gProgressTotal == 0) return 0;
  if (gProgressDone > gProgressTotal) LogPrintf("!!!!\n");
  // The total is an estimate, so the result can pass 100: 220 done of 200 gives 110, which
  // StatusLevel treats like 100.
  return static_cast<int32_t>(gProgressDone * 100 / gProgressTotal);
}

// At 40 percent a level of 2027 stays without reset and becomes 2026 with it; at 85 percent 2028
// stays without reset and becomes 2027 with it.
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

bool TrashCollectionDue(KLSeconds now) {
  if (gRunning) return false;
  const SysProfile& profile = ServerSysProfile();
  const uint32_t hour = profile.U16(SysProfile::kMaintenanceHour);
  // An hour above 23 turns the daily run off.
  if (hour > 23) return false;
  const uint64_t at = static_cast<uint64_t>(KLStartOfDay(now)) + hour * 3600ull;
  // With hour 3 the run is due from 03:00:00 to 03:59:59. A run started in that window stores a
  // time not before 03:00, so the last test fails for the rest of the day.
  return now >= at && now < at + 3600 && profile.U32(SysProfile::kLastMaintenance) < at;
}

KLErr RunScheduledTrash(KLSeconds now, TrashStats* stats) {
  if (gRunning) return kSrvErrAccessConflict;
  SysProfile& profile = ServerSysProfile();
  // Stored before the work starts, so the run counts as done for today however it ends.
  profile.SetU32(SysProfile::kLastMaintenance, static_cast<uint32_t>(now));
  // A home volume of 0 means none is set, and volume 1 is used.
  const int16_t home = HomeVolume() != 0 ? HomeVolume() : 1;
  int32_t dir = 0;
  int32_t rc = GetVolRootDirID(home, &dir);
  if (rc == 0) {
    const unsigned char stats_[] = "\x09Stats.Dir";
    // dir goes in as the volume's root folder and comes back as the statistics folder; the leading
    // 9 is the length of the name.
    rc = GetDirID(home, &dir, stats_);
  }
  (void)TrashCollection(false, false, home, dir, rc == 0 ? "DiskUse.txt" : nullptr, stats);
  // The flags are read again here because the collection may have set the subscriber-list flag; a
  // copy taken before the run would wipe it out.
  profile.SetU16(SysProfile::kFlags, static_cast<uint16_t>(profile.U16(SysProfile::kFlags) | kPOFlagMaintained));
  return rc;
}
