// The directory-synchronisation commands of batch scripts: XS begins a synchronisation with
// a site, AN and AR add the site's remote names and routes, DN deletes a remote name, DELALL
// deletes a site's remote names or routes (with +t only those the current synchronisation did
// not renew). In a gateway's script (below level 2) the site named must be the gateway's own
// or one reached through its mailbox.
#include <algorithm>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/klconsole.h"
#include "runtime/kldate.h"
#include "runtime/klstring.h"
#include "runtime/kltaskhooks.h"
#include "server/admin/batch.h"
#include "server/admin/batchhelp.h"
#include "server/admin/usermaint.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/directory/odmaint.h"
#include "server/gateway/multisite.h"
#include "server/log/srvlog.h"
#include "server/mail/routes.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"

namespace {

constexpr uint16_t kCodeAdd = 1, kCodeDN = 2, kCodeDelAll = 3, kCodeOther = 14;
// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
DirSyncHooks gSync;
// Set while a synchronisation enters again an entry that says what it said before: no change
// other sites must hear of. (Planning a demand sync for it made two sites send each other
// their directories for ever, each run of the other's sync planning the next.) Stays global:
// it lives for one call on one task.
bool gRenewing = false;

uint32_t Now() {
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  return static_cast<uint32_t>(now);
}
void Le32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool Has(const std::vector<uint32_t>& list, uint32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Whether a run may name `site`: any site with the full set; else (a gateway's script) only
// the gateway's own, or one reached through its mailbox.
bool SiteAllowed(const BatchJob* job, uint32_t site) {
  if (job->level >= kBatchLevelPassword) return true;
  if (site == 0) return false;
  if (site == job->syncSite) return true;
  int16_t volume = 0;
  int32_t dir = 0;
  return GetSiteMailbox(site, &volume, &dir) != 0 && volume == job->syncMailboxVolume &&
         static_cast<uint32_t>(dir) == job->syncMailboxDir;
}

// Adds a remote name or a route the synchronisation carries, reached through the job's
// gateway mailbox.
KLErr AddSynced(BatchJob* job, CR* record) {
  const bool remote = record->nameType() == kNTRemoteName;
  // The checks compare the gateway a route runs through: the record carries it first.
  record->setVolume(job->syncMailboxVolume);
  record->setDirId(job->syncMailboxDir);
  bool renewed = false;
  const bool taken = remote ? (gSync.checkRemoteName == nullptr || gSync.checkRemoteName(record, &renewed))
                            : (gSync.checkRoute == nullptr || gSync.checkRoute(record, &renewed));
  if (!taken) {
    if (!remote && BatchTrace()) KLConsolePrintf("MS: Route reject: %s\n", LogSafePStr(record->lastName()).c_str());
    return 0;
  }
  gRenewing = renewed;
  const KLErr e = AddUser(record, nullptr, 0);
  gRenewing = false;
  if (e.ok()) {
    job->syncEntered.push_back(record->cid());
    (void)MsgPrintf(&job->reply, "Add: Added '%#s'\r", record->lastName());
  } else {
    (void)MsgPrintf(&job->reply, "Add: Error %d adding '%#s'%s\r", static_cast<int>(e.code()), record->lastName(),
                    BatchErrorText(e.code()).c_str());
  }
  KLTaskYield();
  return e.code();
}

KLErr AddName(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  CR record;
  record.setNameType(kNTRemoteName);
  unsigned char word[256] = {};
  BatchReadPWord(c, &rest, word, 23);
  record.setFirstName(word);
  BatchReadPWord(c, &rest, word, 3);
  record.setInitials(word);
  BatchReadPWord(c, &rest, word, 23);
  record.setLastName(word);
  BatchMark(kCodeAdd, std::string(reinterpret_cast<const char*>(word + 1), word[0]));
  (void)BatchReadWord(c, &rest, kCRExtraTextMax);
  uint8_t fixed[16] = {};
  Le32(fixed, job->syncSite);
  Le32(fixed + 4, static_cast<uint32_t>(BatchReadNumber(c, &rest, 0, 0, 0)));
  Le32(fixed + 8, Now());
  static const uint8_t kNoText[1] = {0};
  SetCRExtra(record, fixed, kNoText);
  if (job->syncSkipped) return 0;
  if (!SiteAllowed(job, job->syncSite)) return kSrvErrAccessDenied;
  if (BatchTrace())
    KLConsolePrintf("Batch Admin: Add remote name %s [%ld:%ld]\n", LogSafePStr(record.lastName()).c_str(),
                    static_cast<int32_t>(job->syncSite), static_cast<int32_t>(ReadRemoteNameInfo(record).remoteId));
  return AddSynced(job, &record);
}

KLErr AddRoute(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  CR record;
  record.setNameType(kNTRoute);
  unsigned char word[64] = {};
  BatchReadPWord(c, &rest, word, 23);
  record.setLastName(word);
  BatchMark(kCodeAdd, std::string(reinterpret_cast<const char*>(word + 1), word[0]));
  uint8_t fixed[16] = {};
  const auto site = static_cast<uint32_t>(BatchReadNumber(c, &rest, 0, 0, 0));
  Le32(fixed, site);
  const auto hops = static_cast<uint16_t>(BatchReadNumber(c, &rest, 0, 0, 0));
  fixed[4] = static_cast<uint8_t>(hops);
  fixed[5] = static_cast<uint8_t>(hops >> 8);
  Le32(fixed + 6, Now());
  static const uint8_t kNoText[1] = {0};
  SetCRExtra(record, fixed, kNoText);
  if (job->syncSkipped) return 0;
  if (!SiteAllowed(job, site)) return kSrvErrAccessDenied;
  return AddSynced(job, &record);
}

// Scans the directory's remote names (0x200) or routes (0x400) once, yielding after each
// entry, and notes those `doomed` picks; then deletes them by client id, each looked up again
// (an entry another task removed meanwhile is passed over).
// One walk whatever the number deleted: restarting the walk after each deletion made a large
// clear-out take time in the square of the directory's size.
// Whether `record` is still entered under its last name.
bool IndexedByName(const CR& record, uint32_t kind) {
  RetrievalState walk;
  ODClearCR(&walk);
  CR entry;
  int32_t count = 0;
  bool found = false;
  for (int32_t e = ODFindByName(record.lastName(), &count, &entry, &walk, 5 | kind).code(); e == 0 && count > 0 && !found;
       e = ODFindEntry(&walk, &count, &entry).code()) {
    found = entry.cid() == record.cid();
    if (count == 1) break;
  }
  ODEndRetrieval(&walk);
  return found;
}

template <typename Pick>
KLErr DeleteMatching(uint32_t kind, Pick doomed) {
  struct Doomed {
    CR record;  // as the walk found it
    bool expired;
  };
  std::vector<Doomed> marked;
  RetrievalState walk;
  ODClearCR(&walk);
  CR entry;
  int32_t count = 0;
  static const unsigned char kEmpty[1] = {0};
  const auto picked = [&](const CR& e, bool* expired) {
    const uint8_t type = e.nameType();
    return (type == kNTRemoteName || type == kNTRoute) && (kind == 0x200) == (type == kNTRemoteName) &&
           doomed(e, expired);
  };
  int32_t e = ODFindByName(kEmpty, &count, &entry, &walk, 5 | kind);
  while (e == 0 && count > 0) {
    bool expired = false;
    if (picked(entry, &expired)) {
      marked.push_back(Doomed{entry, expired});
    }
    if (count == 1) break;  // the last match: the retrieval is closed
    KLTaskYield();
    e = ODFindEntry(&walk, &count, &entry);
  }
  ODEndRetrieval(&walk);
  if (e != 0) return e;
  std::set<uint32_t> done;  // a name of several words is walked once per word
  for (const Doomed& d : marked) {
    if (!done.insert(d.record.cid()).second) continue;
    // An entry a stop left made in part (under its name, not its client id) goes as the walk
    // found it; one another task removed meanwhile (under neither) is passed over.
    int32_t found = 0;
    if (ODFindByCID(d.record.cid(), &found, &entry) != 0 || found == 0) {
      if (!IndexedByName(d.record, kind)) continue;
      entry = d.record;
    }
    if (BatchTrace())
      KLConsolePrintf("Batch Admin: Delete %s %s%s\n", LogSafePStr(entry.firstName()).c_str(),
                      LogSafePStr(entry.lastName()).c_str(), d.expired ? " (Expired)" : "");
    if (entry.nameType() == kNTRoute) (void)DeleteRouteOf(entry);
    e = ODDeleteFoundCR(entry);
    if (e != 0) {
      LogPrintf("Batch Admin: Could not delete: %#s", entry.lastName());
      return e;
    }
    // Other sites learn of every name or route that goes (a site passing on a deletion it was
    // told of is what carries it along a chain).
    ScheduleDirectorySync();
    KLTaskYield();
  }
  return 0;
}

KLErr DelAll(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  BatchMark(kCodeDelAll, rest);
  if (BatchTrace()) KLConsolePrintf("Batch Admin: DELALL %s\n", rest);
  uint32_t routeLimit = 0, nameLimit = 0;
  if (gSync.expiryLimits != nullptr) gSync.expiryLimits(&routeLimit, &nameLimit);
  const bool remote = BatchReadChoice(c, &rest, 1, "Remote Route") == 0;
  const auto site = static_cast<uint32_t>(BatchReadNumber(c, &rest, 0, 0, 0));
  const bool renewedOnly = BatchHasMoreWords(rest) && BatchReadChoice(c, &rest, 0, "-t +t") == 1;
  if (job->syncSkipped) return 0;
  // A gateway's own script may only clear what its own site gave.
  if (!SiteAllowed(job, site)) return kSrvErrAccessDenied;
  // An entry of the site being synchronised that was entered in the seconds before XS (by an
  // earlier copy of the site's sync) is spared by its time alone; unless this synchronisation
  // entered it too, it is no longer the site's and goes.
  const bool synced = job->syncStart != 0 && job->syncNewest;
  if (remote && gSync.deleteOldSiteNames != nullptr) gSync.deleteOldSiteNames(site, job->syncStart);
  const int32_t e = DeleteMatching(remote ? 0x200u : 0x400u, [&](const CR& entry, bool* expired) {
    if (remote) {
      const RemoteNameInfo info = ReadRemoteNameInfo(entry);
      *expired = nameLimit != 0 && info.added != 0 && info.added < nameLimit;
      const bool ofSite = site == 0 || info.siteId == site;
      const bool stale = !renewedOnly || (info.added != 0 && info.added < job->syncStart) ||
                         (synced && info.siteId == job->syncSite && !Has(job->syncEntered, entry.cid()));
      return *expired || (ofSite && stale);
    }
    uint8_t fixed[16] = {};
    uint8_t text[kCRExtraTextMax + 1] = {};
    GetCRExtra(entry, fixed, text);
    const uint32_t added = fixed[6] | (fixed[7] << 8) | (fixed[8] << 16) | (static_cast<uint32_t>(fixed[9]) << 24);
    *expired = routeLimit != 0 && added != 0 && added < routeLimit;
    if (*expired) return true;
    if (renewedOnly)
      return entry.volume() == job->syncMailboxVolume && entry.dirId() == job->syncMailboxDir &&
             ((added != 0 && added < job->syncStart) || (synced && !Has(job->syncEntered, entry.cid())));
    if (site == 0) return true;
    uint32_t owner = 0;
    return BatchGatewayByMailbox(entry.volume(), entry.dirId(), &owner) && owner == site;
  });
  if (BatchTrace()) KLConsolePrintf("Batch Admin: DELALL done\n");
  if (e != 0) LogError("Batch Admin: DELALL", e);
  return e;
}

KLErr DelName(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  BatchMark(kCodeDN, rest);
  unsigned char name[256] = {};
  BatchReadPWord(c, &rest, name, 200);
  const bool hasSite = BatchHasMoreWords(rest);
  const auto site = hasSite ? static_cast<uint32_t>(BatchReadNumber(c, &rest, 0, 0, 0)) : 0u;
  const bool hasRemote = BatchHasMoreWords(rest);
  const auto remoteId = hasRemote ? static_cast<uint32_t>(BatchReadNumber(c, &rest, 0, 0, 2147483647)) : 0u;
  if (job->syncSkipped) return 0;
  int32_t e = SiteAllowed(job, hasSite ? site : job->syncSite) ? 0 : kSrvErrAccessDenied;
  if (e == 0) e = DeleteRemoteName(name, site, remoteId);
  // Other sites hear of it as of every name a sync deletes (the batch's own planning).
  if (e == 0) ScheduleDirectorySync();
  if (e == 0) {
    (void)MsgPrintf(&job->reply, "DN: Deleted '%#s'\r", name);
  } else if (e == kSrvErrNotFound) {
    (void)MsgPrintf(&job->reply, "DN: '%#s' not found\r", name);
  } else {
    (void)MsgPrintf(&job->reply, "DN: '%#s' Error %d\r", name, static_cast<int>(e));
  }
  return e;
}

KLErr BeginSync(CLIContext* c, char* rest, std::string*) {
  BatchJob* job = BatchJobOf(c);
  BatchMark(kCodeOther, "XS (Gateway Sync)");
  LogMessage("Batch Admin: Begin GW Sync");
  const auto site = static_cast<uint32_t>(BatchReadNumber(c, &rest, 0, 0, 0));
  job->syncEntered.clear();
  job->syncSkipped = false;
  job->syncNewest = true;
  if (!SiteAllowed(job, site)) {
    // A site this gateway does not reach: the lines that follow are that site's, so none of
    // them may land as the gateway's own site's (a copy relayed by a peer that is not on this
    // server's route to the site).
    job->syncSite = 0;
    return kSrvErrAccessDenied;
  }
  // A directory sync comes from its site and, relayed, from every peer that has it: a copy
  // older than one already applied here says what the site no longer holds (a name since
  // deleted or renamed) and is passed over. The date it was written decides.
  const int age = job->toDirSync != 0 && job->sourceDate != 0 && gSync.takeSyncOf != nullptr
                      ? gSync.takeSyncOf(site, job->sourceDate)
                      : 1;
  if (age < 0) {
    LogMessage(("Batch Admin: Older sync of site " + std::to_string(site) + " passed over").c_str());
    job->syncSkipped = true;
    job->syncSite = 0;
    return 0;
  }
  job->syncNewest = age > 0;
  job->syncStart = Now() - 5;
  job->syncSite = site;
  if (job->toDirSync != 0) {
    int16_t volume = 0;
    int32_t dir = 0;
    if (GetSiteMailbox(site, &volume, &dir) != 0) {
      job->syncMailboxVolume = volume;
      job->syncMailboxDir = static_cast<uint32_t>(dir);
    } else {
      KLConsolePrintf("XS: Site %ld, No Route\n", static_cast<int32_t>(site));
    }
  }
  if (BatchHasMoreWords(rest)) {
    unsigned char gateway[32] = {};
    BatchReadPWord(c, &rest, gateway, 23);
    CR entry;
    uint32_t gatewaySite = 0;
    const GatewayLookupHooks& gateways = GetGatewayLookupHooks();
    if (gateways.byName != nullptr && gateways.byName(gateway, &entry, &gatewaySite)) {
      job->syncMailboxVolume = entry.volume();
      job->syncMailboxDir = entry.dirId();
      if (BatchTrace())
        KLConsolePrintf("XS: Site %ld, Route via GW %s\n", static_cast<int32_t>(site), LogSafePStr(gateway).c_str());
    }
  }
  return 0;
}

}  // namespace

void SetDirSyncHooks(const DirSyncHooks& hooks) { gSync = hooks; }
void ResetDirSyncHooks() { gSync = DirSyncHooks{}; }
void ScheduleDirectorySync() {
  if (gSync.scheduleDirSync != nullptr && !gRenewing) gSync.scheduleDirSync();
}

void RegisterBatchSyncCommands(CLIContext* c) {
  struct Row {
    const char* name;
    CLIHandler handler;
  };
  static const Row kRows[] = {
      {"AN", &AddName}, {"AR", &AddRoute}, {"DN", &DelName}, {"DELALL", &DelAll}, {"XS", &BeginSync},
  };
  for (const Row& r : kRows) (void)CLIAddCommand(c, r.name, r.handler, BatchCommandSyntax(r.name), kCLIKindBatch);
}
