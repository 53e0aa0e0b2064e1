/*
 * Decides when directory syncs with other sites are due, writes the text they carry and checks the
 * names and routes that come in. ApplyMultiSiteSetup stores the settings, ScheduleDirSync notes a
 * change and may plan a demand pass, and SyncScheduler runs the passes whose time has come, so it
 * must be called again as time goes by. SyncDocumentDate gives out dates that do not run back,
 * kept across a restart by SaveSyncDates and LoadSyncDates. CheckRemoteName and CheckRoute clear
 * the way for a new record by deleting the old one and handing on its directory id. One shared
 * MultiSiteRun holds the state.
 */
#include "server/gateway/multisite.h"

#include "server/gateway/syncconf.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstring>
#include <map>

#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klrecordfile.h"
#include "runtime/klstring.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/directory/odmaint.h"
#include "server/gateway/gatewayconfig.h"
#include "server/gateway/gatewaysched.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/syncconf.h"
#include "server/log/srvlog.h"
#include "server/mail/routes.h"
#include "server/session/formfields.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"

namespace {

// The server's multi-site set-up and the times of its next full and demand passes: one per
// server, reached through ServerMultiSite() as the login throttle is.
struct MultiSiteRun {
  MultiSiteSetup setup;
  // Zero here and in nextDemand means that no pass is planned.
  KLSeconds nextFull = 0;
  KLSeconds nextDemand = 0;
  KLSeconds lastChange = 0;  // the second of the last directory change
  // The date the last sync document opened here was given, and whether the directory changed
  // since: the next one is then dated after it.
  KLSeconds lastIssued = 0;
  // Cleared when a date is issued; while it is set, the next date must be later than lastIssued
  // and not merely equal to it.
  bool changedSinceIssue = false;
  // For each site, when the newest of its directory syncs applied here was written.
  std::map<uint32_t, uint32_t> newestSync;
  // The system folder the dates are stored in (empty: kept in memory only).
  std::string store;
  // Lets SyncDocumentDate skip the write when the record already covers the date.
  KLSeconds storedIssued = 0;  // the issued date the stored record holds
};
MultiSiteRun& ServerMultiSite() {
  static MultiSiteRun one;
  return one;
}

constexpr uint32_t kRemoteNameSearch = 517;  // remote names, by name
constexpr uint32_t kRouteSearch = 1029;      // routes, by name

KLSeconds Now() {
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  return now;
}

// Walks the directory entries that a name search with `options` finds for `name`, handing
// each to `visit` until it answers true: 0 with *found set, or the search's code.
template <typename Visit>
KLErr WalkByName(const unsigned char* name, uint32_t options, bool* found, CR* match, Visit visit) {
  *found = false;
  RetrievalState walk;
  ODClearCR(&walk);
  CR entry;
  int32_t count = 0;
  int32_t e = ODFindByName(name, &count, &entry, &walk, options);
  while (e == 0 && count > 0) {
    if (visit(entry)) {
      *found = true;
      *match = entry;
      break;
    }
    e = ODFindEntry(&walk, &count, &entry);
  }
  // Reached after a match, an exhausted walk and a failed search alike, so the retrieval is ended
  // in each case.
  ODEndRetrieval(&walk);
  // "No such user" just means that the walk found nothing: callers get 0 with *found false and can
  // tell this from a real failure.
  return e == kSrvErrNoSuchUser ? 0 : e;
}

// ---- The stored sync dates ----

constexpr uint32_t kSyncDatesMark = 0x31445953;  // "SYD1"
constexpr char kSyncDatesName[] = "SyncDate";
constexpr char kSyncDatesTemp[] = "SyncDate.tmp";

// Writes what is in memory to the system folder (when the dates are stored); a failure is
// logged and the memory still holds.
void SaveSyncDates() {
  MultiSiteRun& ms = ServerMultiSite();
  if (ms.store.empty()) return;
  SyncDates dates;
  // A date the clock has reached needs no record, as later dates pass it anyway. At 1000 a last
  // date of 1001 is stored as 1001; at 1002 it is stored as 0.
  dates.issued = ms.lastIssued > Now() ? ms.lastIssued : 0;
  // Zero dates are left out because TakeSyncOf treats an unknown site as 0. The map runs by
  // ascending site id, so past the limit the highest ids are the ones dropped.
  for (const auto& [site, date] : ms.newestSync)
    if (date != 0 && dates.newest.size() < kMaxSyncDateSites) dates.newest.emplace_back(site, date);
  const std::vector<uint8_t> bytes = EncodeSyncDates(dates);
  const KLErr e = KLWritePrivateFileDurably(ms.store.c_str(), kSyncDatesName, kSyncDatesTemp, bytes.data(),
                                            static_cast<uint32_t>(bytes.size()));
  if (!e.ok()) {
    LogError("Sync dates: writing", e.code());
    return;
  }
  // Set only after a good write, so after a failure the next date ahead of the clock tries again.
  ms.storedIssued = dates.issued;
}

void PlanFullSync() {
  MultiSiteRun& ms = ServerMultiSite();
  if (ms.setup.syncOn == 0) {
    ms.nextFull = 0;
    return;
  }
  const KLSeconds now = Now();
  KLDateTimeRec d{};
  KLSecondsToDate(now, &d);
  // Passes are counted from the start of the day and not from the last pass, so their times stay
  // the same after a restart. With an interval of four hours at 09:30, `t` goes 00:00, 04:00,
  // 08:00, 12:00 and the pass is planned for 12:00.
  KLSeconds t = now - static_cast<KLSeconds>(d.hour * 3600 + d.minute * 60 + d.second);
  // A zero interval must skip the loop, which could then never reach `now`.
  if (ms.setup.fullInterval != 0)
    while (t < now) t += ms.setup.fullInterval;
  ms.nextFull = t;
}

// Name North, site 1234, cost 10 and no info give: AR "North" 1234 10 and a carriage return.
// Nothing is escaped here, so callers pass only text that SyncableText accepts.
std::string ArLine(const std::string& name, uint32_t site, int64_t cost, const std::string& info) {
  std::string line = "AR \"" + name + "\" " + std::to_string(site) + " " + std::to_string(cost);
  if (!info.empty()) line += " \"" + info + "\"";
  return line + "\r";
}

}  // namespace

// Unit 0 is minutes, 1 hours, 2 days, and any other value means plain seconds. A negative count
// gives 0. The product is formed in 64 bits and capped: 50,000 days would be 4,320,000,000 seconds
// and becomes 4,294,967,295.
uint32_t IntervalSeconds(int32_t count, int32_t unit) {
  const int64_t c = count < 0 ? 0 : count;
  const int64_t s = unit == 0 ? c * 60 : unit == 1 ? c * 3600 : unit == 2 ? c * 86400 : c;
  return s > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(s);
}

KLErr ReadMultiSiteFields(const uint8_t* form, size_t length, MultiSiteSetup* out) {
  *out = MultiSiteSetup{};
  // Used when the form lacks the fields: a full sync every day (86,400 seconds), a demand delay of
  // ten minutes (600) and a third interval of one hour (3,600).
  int32_t full = 1, fullUnit = 2, demand = 10, demandUnit = 0, third = 1, thirdUnit = 1;
  const int32_t result = ForEachFormField(form, length, [&](uint16_t id, const uint8_t* v, uint32_t n) {
    if (id == 1024) {
      (void)FormTextValue(v, n, 12, &out->batchPassword);
      return;
    }
    bool bad = false;
    const int32_t x = FieldToLong(v, n, INT32_MIN, INT32_MAX, &bad);
    // A number that cannot be read leaves the field's default standing; the walk goes on.
    if (bad) return;
    switch (id) {
      case 1005: out->syncOn = static_cast<int16_t>(x); break;
      case 1009: out->demandSync = static_cast<int16_t>(x); break;
      case 1007: out->carried = static_cast<int16_t>(x); break;
      case 1012: full = x; break;
      case 1013: fullUnit = x; break;
      case 1018: demand = x; break;
      case 1019: demandUnit = x; break;
      case 1015: third = x; break;
      case 1016: thirdUnit = x; break;
      case 1026: out->conferenceNotices = static_cast<int16_t>(x); break;
      case 1021: out->batchAllowed = static_cast<int16_t>(x); break;
      case 1029: out->nameExpiryDays = x; break;
      case 1030: out->routeExpiryDays = x; break;
      case 1032: out->hopLimit = x; break;
      default: break;
    }
  }).code();
  // Count and unit are separate fields, so they can be combined only when the walk is over. This
  // happens after a damaged field too: *out is then filled from what was read, and the error is
  // returned beside it.
  out->fullInterval = IntervalSeconds(full, fullUnit);
  out->demandDelay = IntervalSeconds(demand, demandUnit);
  out->thirdInterval = IntervalSeconds(third, thirdUnit);
  return result;
}

void ApplyMultiSiteSetup(const MultiSiteSetup& setup, bool plan) {
  MultiSiteRun& ms = ServerMultiSite();
  // Overwrites the old password's characters before the string is replaced. `setup` must therefore
  // not be the reference that CurrentMultiSiteSetup returns, or its password would be wiped before
  // it is copied.
  if (!ms.setup.batchPassword.empty()) std::memset(ms.setup.batchPassword.data(), 0, ms.setup.batchPassword.size());
  ms.setup = setup;
  // Without `plan` the time of the next full pass stays as it was, even if the interval has
  // changed.
  if (plan) PlanFullSync();
  // Turning demand syncs off cancels a pass already planned. The marks of past changes stay, as
  // SyncDocumentDate needs them.
  if (ms.setup.demandSync == 0) ms.nextDemand = 0;
}

const MultiSiteSetup& CurrentMultiSiteSetup() { return ServerMultiSite().setup; }

namespace {

// The comparison starts at the length byte, so names of different lengths differ at once.
bool SamePStr(const unsigned char* a, const unsigned char* b) { return std::memcmp(a, b, size_t{a[0]} + 1) == 0; }

}  // namespace

// Makes room for a remote name about to be entered: true means enter it, false is for a name that
// belongs to this very site. An older entry of the same site and remote id is deleted first and
// its directory id moves to the new record. *renewed tells the caller that the new record says
// nothing new.
bool CheckRemoteName(CR* record, bool* renewed) {
  if (renewed != nullptr) *renewed = false;
  const RemoteNameInfo info = ReadRemoteNameInfo(*record);
  if (info.siteId != 0 && info.siteId == ServerSiteId()) return false;
  bool found = false;
  CR old;
  // The search goes by the new record's last name, but identity is the pair of site id and remote
  // id, so namesakes from other sites or with other ids are left alone.
  const int32_t e = WalkByName(record->lastName(), kRemoteNameSearch, &found, &old, [&](const CR& entry) {
    if (entry.nameType() != kNTRemoteName) return false;
    const RemoteNameInfo o = ReadRemoteNameInfo(entry);
    return o.siteId == info.siteId && o.remoteId == info.remoteId;
  });
  // A failed search does not keep the name out: it is logged and the record goes in with the id it
  // came with.
  if (e != 0) {
    LogError("Remote name check", e);
    return true;
  }
  if (!found) return true;
  // The old one goes even when a stop left it entered in part: else the new one is a second.
  if (ODDeleteFoundCR(old) != 0) return true;
  // The name keeps one directory id through the replacement.
  record->setCid(old.cid());
  // A record that came without extra text inherits the old entry's text, while its own fixed part
  // is read out and put back unchanged.
  if (GetCRExtraText(*record)[0] == 0) {
    uint8_t fixed[16] = {}, ignored[kCRExtraTextMax + 1] = {};
    GetCRExtra(*record, fixed, ignored);
    SetCRExtra(*record, fixed, GetCRExtraText(old));
  }
  // Compared after the extra text was inherited, so a sender that leaves the text out does not
  // make the entry look changed.
  if (renewed != nullptr)
    *renewed = SamePStr(old.firstName(), record->firstName()) && SamePStr(old.initials(), record->initials()) &&
               SamePStr(old.lastName(), record->lastName()) &&
               SamePStr(GetCRExtraText(old), GetCRExtraText(*record)) && old.volume() == record->volume() &&
               old.dirId() == record->dirId();
  return true;
}

// Zero for the site id or the remote id matches any. Just the first entry that fits is deleted,
// and kSrvErrNotFound is the answer when none does.
KLErr DeleteRemoteName(const unsigned char* name, uint32_t siteId, uint32_t remoteId) {
  bool found = false;
  CR match;
  const int32_t e = WalkByName(name, kRemoteNameSearch, &found, &match, [&](const CR& entry) {
    if (entry.nameType() != kNTRemoteName) return false;
    // The whole name, as shown or as the last name: a search for "Dav" also walks Davis.
    unsigned char shown[64] = {};
    ODFormatName(entry, shown, 63);
    if (KLCompareStrings(shown, name) != 0 && KLCompareStrings(entry.lastName(), name) != 0) return false;
    const RemoteNameInfo o = ReadRemoteNameInfo(entry);
    return (siteId == 0 || o.siteId == siteId) && (remoteId == 0 || o.remoteId == remoteId);
  });
  if (e != 0) return e;
  if (!found) return kSrvErrNotFound;
  const KLErr deleted = ODDeleteFoundCR(match);
  // A sync is planned only after the entry is really gone; a failed delete changed nothing that
  // other sites need to hear.
  if (deleted.ok()) ScheduleDirSync();
  return deleted;
}

// Decides whether a route offered by a peer replaces what is known: false means keep things as
// they are, true means enter the record. Before answering true for a known site, it removes the
// old route from the route table and the directory and passes the directory id on.
bool CheckRoute(CR* record, bool* renewed) {
  if (renewed != nullptr) *renewed = false;
  MultiSiteRun& ms = ServerMultiSite();
  uint32_t site = 0;
  int32_t hops = 0;
  ReadRouteInfo(*record, &site, &hops);
  if (site == 0) return false;
  // A site or name that has a gateway of its own here needs no route, so the direct connection
  // wins.
  if (FindGatewayBySiteID(site, nullptr) >= 0 || FindGatewayByName(KLPStrToString(record->lastName())) >= 0) return false;
  // A hop limit of zero or less means no limit.
  if (ms.setup.hopLimit > 0 && hops > ms.setup.hopLimit) return false;
  RouteEntry known;
  if (FindRouteBySite(site, &known) < 0) return true;
  const bool sameName = KLPStrToString(known.name) == KLPStrToString(record->lastName());
  const bool otherGateway = known.volume != record->volume() || static_cast<uint32_t>(known.dirId) != record->dirId();
  // A shorter known way through another gateway is kept: with 2 hops known through one, an offer
  // of 3 through another is refused, but an offer of 2 is taken. Through the same gateway even a
  // longer count is taken, because that way itself has changed.
  if (sameName && otherGateway && known.metric < hops) return false;
  // Same name, gateway and hop count: the route is entered afresh, but nothing about it is news to
  // other sites.
  const bool renewal = sameName && !otherGateway && known.metric == hops;
  if (renewed != nullptr) *renewed = renewal;
  (void)DeleteRoute(site);
  uint32_t cid = 0;
  // The id is handed on only if the directory entry was found and deleted; otherwise the record
  // keeps the one it came with.
  if (DeleteRouteCR(known.name, site, &cid, renewal) == 0 && cid != 0) record->setCid(cid);
  return true;
}

// Deletes the directory entry of a route, found by name and then told apart by site id. *cid gets
// the deleted entry's id, or 0 on failure.
KLErr DeleteRouteCR(const unsigned char* name, uint32_t siteId, uint32_t* cid, bool renewal) {
  *cid = 0;
  bool found = false;
  CR match;
  int32_t e = WalkByName(name, kRouteSearch, &found, &match, [&](const CR& entry) {
    if (entry.nameType() != kNTRoute) return false;
    uint32_t s = 0;
    int32_t h = 0;
    ReadRouteInfo(entry, &s, &h);
    return s == siteId;
  });
  if (e == 0 && !found) e = kSrvErrNotFound;
  if (e == 0) e = ODDeleteFoundCR(match);
  if (e == 0) {
    *cid = match.cid();
    if (gMultiSiteTrace) KLConsolePrintf("MS: Updating route %#s\n", name);
    // A renewal puts the same facts back, so it does not count as a change. Otherwise each route
    // sync received could plan another sync from here.
    if (!renewal) ScheduleDirSync();
    return 0;
  }
  LogErrorPrintf(0, e, 0, "DelRoute %#s", name);
  return e;
}

// Answers -1 for a sync older than the newest one taken from the site, 0 for the same date again
// and 1 for a newer one, which is also saved.
int TakeSyncOf(uint32_t siteId, uint32_t date) {
  // A site not seen before gets an entry with date 0, so its first sync with a real date counts as
  // newer.
  uint32_t& newest = ServerMultiSite().newestSync[siteId];
  if (date < newest) return -1;
  if (date == newest) return 0;
  newest = date;
  SaveSyncDates();
  return 1;
}

// Turns the expiry days into the moment before which an entry is too old; 0 means nothing expires.
// At time 1,000,000 a limit of 7 days (604,800 seconds) gives 395,200. The sum is done in 64 bits,
// so a span longer than the clock's own value gives 0 and does not wrap.
void GetExpiryLimits(uint32_t* routes, uint32_t* remoteNames) {
  MultiSiteRun& ms = ServerMultiSite();
  const KLSeconds now = Now();
  auto limit = [now](int32_t days) -> uint32_t {
    if (days <= 0) return 0;
    const int64_t t = static_cast<int64_t>(now) - static_cast<int64_t>(days) * 86400;
    return t > 0 ? static_cast<uint32_t>(t) : 0;
  };
  *routes = limit(ms.setup.routeExpiryDays);
  *remoteNames = limit(ms.setup.nameExpiryDays);
}

// A null word asks only whether batch administration is switched on. A given word must equal the
// stored password, and while that is empty no word matches.
bool IsBatchAdminAuthorised(const char* word) {
  MultiSiteRun& ms = ServerMultiSite();
  if (ms.setup.batchAllowed == 0) return false;
  if (word == nullptr) return true;
  return !ms.setup.batchPassword.empty() && ms.setup.batchPassword == word;
}

bool GetConferenceNDNSetting() { return ServerMultiSite().setup.conferenceNotices != 0; }

void ScheduleDirSync() {
  MultiSiteRun& ms = ServerMultiSite();
  // The change is noted even with demand syncs off, because SyncDocumentDate uses both marks for
  // any sync.
  ms.lastChange = Now();
  ms.changedSinceIssue = true;
  // A pass already planned keeps its time, so a burst of changes shares it. With a delay of 600
  // seconds, changes at 100 and 300 both go out at 700.
  if (ms.setup.demandSync == 0 || ms.nextDemand != 0) return;
  ms.nextDemand = Now() + ms.setup.demandDelay;
  // Run at once, so that a delay of zero starts its pass now and does not wait for the next
  // regular call.
  SyncScheduler();
}

void SyncScheduler() {
  MultiSiteRun& ms = ServerMultiSite();
  const KLSeconds now = Now();
  if (ms.nextFull != 0 && ms.nextFull <= now) {
    TouchSyncItems();
    CountSyncGateways();
    // Plans the following full pass. A demand pass already planned is left standing, so one call
    // can run both.
    PlanFullSync();
  }
  if (ms.nextDemand != 0 && ms.nextDemand <= now) {
    // Cleared before the pass, so that a change noted while it runs can plan a new one.
    ms.nextDemand = 0;
    TouchSyncItems();
    CountSyncGateways();
  }
}

// Dates a sync document so that receivers, who compare dates, see a changed directory as newer and
// an unchanged one as no older. After a change at 500, a document opened at 500 is dated 501,
// since more changes may follow within that second. If one does and another document is opened at
// 500, it gets 502. Opened again at 501 without a change, it is still dated 502.
KLSeconds SyncDocumentDate() {
  MultiSiteRun& ms = ServerMultiSite();
  const KLSeconds now = Now();
  KLSeconds date = ms.lastChange == now ? now + 1 : now;
  if (ms.changedSinceIssue && date <= ms.lastIssued) date = ms.lastIssued + 1;
  if (date < ms.lastIssued) date = ms.lastIssued;
  ms.lastIssued = date;
  ms.changedSinceIssue = false;
  // A date ahead of the clock must outlive a restart, or the next one could be earlier. Other
  // dates are overtaken by the clock, which saves a write for most documents.
  if (date > now && date > ms.storedIssued) SaveSyncDates();
  return date;
}

KLSeconds NextFullSync() { return ServerMultiSite().nextFull; }
KLSeconds NextDemandSync() { return ServerMultiSite().nextDemand; }

// Sync lines put text in quotes and end with a carriage return, so a quote or control character
// inside would break the line apart. The cast keeps bytes above 127 from counting as negative and
// being refused.
bool SyncableText(const std::string& text) {
  for (const char c : text)
    if (c == '"' || static_cast<unsigned char>(c) < 32 || c == 127) return false;
  return true;
}

// Lists what can be reached through this server: its gateways at the cost of the peer's
// connection, and its routes at their own metric plus that cost. A route of metric 2 over a
// connection of cost 1 is offered as 3.
std::string SiteSyncBody(const std::string& peerPassword, int16_t peerVolume, uint32_t peerDirId, bool gatewayClient) {
  const uint32_t own = ServerSiteId();
  const int64_t c = GetGatewayCost(peerVolume, peerDirId);
  std::string body = "PW " + peerPassword + "\rXS " + std::to_string(own) + "\r";
  const GatewayRec* internet = FindActiveGateway("Internet");
  for (int32_t i = 0; i < GatewayCount(); ++i) {
    const GatewayRec* g = GatewayAt(i);
    if (g->state == kGWFree || g->siteId == 0) continue;
    if (g->entry.volume() == peerVolume && g->entry.dirId() == peerDirId) continue;
    if (!SyncableText(g->name)) continue;
    // Restricted gateways are not told to others, except the active one named Internet when the
    // peer is a gateway client.
    if ((g->config.sync & kGWSyncRestricted) != 0 && !(g == internet && gatewayClient)) continue;
    // Unsuitable info text is merely left out here and the gateway is still offered; a route with
    // such text is skipped altogether.
    body += ArLine(g->name, g->siteId, c, SyncableText(g->remoteInfo) ? g->remoteInfo : std::string());
  }
  RouteEntry r;
  for (uint32_t i = 0; RouteAt(i, &r); ++i) {
    // A route that runs through the peer is not offered to it, since the peer would be sent back
    // to itself.
    if (r.volume == peerVolume && static_cast<uint32_t>(r.dirId) == peerDirId) continue;
    const std::string name = KLPStrToString(r.name), info = KLPStrToString(r.text);
    if (!SyncableText(name) || !SyncableText(info)) continue;
    body += ArLine(name, r.siteId, static_cast<int64_t>(r.metric) + c, info);
  }
  body += "DELALL route " + std::to_string(own) + " +t\r";
  return body;
}

// All four texts must fit inside quotes, and the last name must not be empty.
bool IsSyncableCR(const CR& record) {
  for (const uint8_t* text : {record.firstName(), record.initials(), record.lastName(), GetCRExtraText(record)})
    if (!SyncableText(KLPStrToString(text))) return false;
  return record.lastName()[0] != 0;
}

// A record with id 42 and no extra text gives: AN "First" "M" "Last" "" 42 and a carriage return.
// As in ArLine nothing is escaped, so the record must have passed IsSyncableCR.
std::string DirSyncLine(const CR& record) {
  auto q = [](const uint8_t* p) { return "\"" + KLPStrToString(p) + "\""; };
  return "AN " + q(record.firstName()) + " " + q(record.initials()) + " " + q(record.lastName()) + " " +
         q(GetCRExtraText(record)) + " " + std::to_string(record.cid()) + "\r";
}

// Hands `visit` one entry after another from the same buffer, which the next find overwrites, so a
// visitor that wants to keep an entry must copy it. An error in mid-walk is returned after some
// entries were already visited.
KLErr ForEachSyncEntry(const std::function<void(const CR&)>& visit) {
  RetrievalState walk;
  ODClearCR(&walk);
  walk.mask = ODSetTypeMask(kODOptUnlisted);
  CR entry;
  int32_t count = 0;
  int32_t e = ODFindByCIDTemplate(&count, &entry, &walk);
  while (e == 0 && count > 0) {
    switch (entry.nameType()) {
      // Name types outside this list are passed over.
      case 1: case 2: case 4: case 5: case 8: case 10: case 17: case 18: case 20:
        visit(entry);
        break;
      default:
        break;
    }
    e = ODFindEntry(&walk, &count, &entry);
  }
  ODEndRetrieval(&walk);
  return e == kSrvErrNoSuchUser ? 0 : e;
}

KLErr DirSyncBody(std::string* out, bool gatewayPeer) {
  const uint32_t own = ServerSiteId();
  *out = "XS " + std::to_string(own) + "\r";
  const KLErr e = ForEachSyncEntry([&](const CR& entry) {
    // A gateway peer's walk takes persons and telecom users only (search options 0x1040).
    if (gatewayPeer && entry.nameType() != kNTPerson && entry.nameType() != kNTTelecom) return;
    // Entries with flag 0x100 set, or with text that would break a line, are left out without an
    // error.
    if ((entry.flags() & 0x100) == 0 && IsSyncableCR(entry)) *out += DirSyncLine(entry);
  });
  // After a failed walk *out lacks its closing line and holds part of the names, so it must not be
  // used.
  if (!e.ok()) return e;
  *out += "DELALL remote " + std::to_string(own) + " +t\r";
  return 0;
}

void ListRoutes() {
  MultiSiteRun& ms = ServerMultiSite();
  KLConsolePrintf("%lu routes\n", RouteCount());
  RouteEntry r;
  for (uint32_t i = 0; RouteAt(i, &r); ++i) {
    GatewayRec via;
    unsigned char gateway[32] = {};
    // When no gateway has the route's mailbox, the name stays empty and the line ends in empty
    // brackets.
    if (GetGatewayByMailbox(static_cast<int16_t>(r.volume), static_cast<uint32_t>(r.dirId), &via) == 0)
      KLPStrSet(gateway, std::string_view(via.name).substr(0, 23));
    KLConsolePrintf("%#-23s %-10lu %-3u [%#s]\n", static_cast<const unsigned char*>(r.name), r.siteId,
                    static_cast<uint32_t>(r.metric), static_cast<const unsigned char*>(gateway));
  }
  auto when = [](KLSeconds t) {
    unsigned char text[256] = {};
    if (t == 0) return std::string("none");
    return KLPStrToString(KLDateTimeString(t, 0, 0, text, 60));
  };
  KLConsolePrintf("Next full sync at: %s.\n", when(ms.nextFull).c_str());
  KLConsolePrintf("Next demand sync at: %s.\n", when(ms.nextDemand).c_str());
}

// The record is a mark, the issued date, the number of sites, 8 bytes for each site and a check
// over all that precedes it. Two sites make 16 + 16 = 32 bytes with the check at 28. Sites past
// kMaxSyncDateSites are dropped.
std::vector<uint8_t> EncodeSyncDates(const SyncDates& dates) {
  const size_t n = std::min(dates.newest.size(), kMaxSyncDateSites);
  std::vector<uint8_t> out(16 + 8 * n);
  KLByteWriter w(out.data(), out.size(), KLByteOrder::kLittle);
  (void)w.U32(kSyncDatesMark);
  (void)w.U32(dates.issued);
  (void)w.U32(static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) {
    (void)w.U32(dates.newest[i].first);
    (void)w.U32(dates.newest[i].second);
  }
  (void)w.U32(KLRecordCheck(out.data(), out.size() - 4));
  return out;
}

bool DecodeSyncDates(const uint8_t* bytes, size_t size, SyncDates* out) {
  *out = SyncDates{};
  if (bytes == nullptr || size < 16) return false;
  KLByteReader r(bytes, size, KLByteOrder::kLittle);
  const uint32_t mark = r.U32();
  const uint32_t issued = r.U32();
  const uint32_t n = r.U32();
  // The count is held against its limit before it is used, and the size must fit it exactly, so a
  // record cut short or with extra bytes is refused.
  if (!r.ok() || mark != kSyncDatesMark || n > kMaxSyncDateSites || size != 16 + 8 * size_t{n}) return false;
  if (KLByteReader(bytes, size, KLByteOrder::kLittle).U32At(size - 4) != KLRecordCheck(bytes, size - 4)) return false;
  // Filled apart from *out, which stays empty on failure and never holds half a record.
  SyncDates dates;
  dates.issued = issued;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t site = r.U32();
    const uint32_t date = r.U32();
    dates.newest.emplace_back(site, date);
  }
  if (!r.ok()) return false;
  *out = std::move(dates);
  return true;
}

void LoadSyncDates(const std::string& folder) {
  MultiSiteRun& ms = ServerMultiSite();
  // The store stays empty until the end, so nothing can be written over the file while it is being
  // read.
  ms.store.clear();
  ms.newestSync.clear();
  ms.lastIssued = ms.storedIssued = 0;
  // Changes made just before the stop were never dated: the first copy counts as holding one.
  ms.changedSinceIssue = true;
  // A separator is added where the folder lacks one: C:\Sys gives C:\Sys\SyncDate.
  const std::string path = folder + (folder.empty() || folder.back() == '\\' ? "" : "\\") + kSyncDatesName;
  std::vector<uint8_t> bytes;
  bool read = true;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    const DWORD size = GetFileSize(h, nullptr);
    DWORD done = 0;
    // The size is held against the largest valid record before memory is taken for it; the value
    // that reports a failed size call is refused too.
    read = size != INVALID_FILE_SIZE && size <= 16 + 8 * kMaxSyncDateSites;
    if (read) {
      bytes.resize(size);
      // An empty file counts as read, but the decoder then refuses it, so it is logged as damaged.
      read = size == 0 || (ReadFile(h, bytes.data(), size, &done, nullptr) && done == size);
    }
    (void)CloseHandle(h);
    SyncDates dates;
    if (read && DecodeSyncDates(bytes.data(), bytes.size(), &dates)) {
      for (const auto& [site, date] : dates.newest) ms.newestSync[site] = date;
      ms.lastIssued = ms.storedIssued = dates.issued;
    } else {
      LogError("Sync dates: damaged record ignored", kSrvErrObjectDamaged);
    }
  } else if (const DWORD why = GetLastError(); why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND) {
    // A missing file or folder is normal on a first start and is not logged; other failures are.
    LogErrorPrintf(0, kSrvErrFileSystem, 0, "Sync dates: reading (%lu)", static_cast<uint32_t>(why));
  }
  // Set even when the record was missing or damaged, so that the next save writes a good one.
  ms.store = folder;
}

void ResetMultiSite() {
  MultiSiteRun& ms = ServerMultiSite();
  // Goes through ApplyMultiSiteSetup so that the old password is overwritten as well.
  ApplyMultiSiteSetup(MultiSiteSetup{}, false);
  ms.nextFull = ms.nextDemand = ms.lastChange = ms.lastIssued = ms.storedIssued = 0;
  ms.changedSinceIssue = false;
  ms.newestSync.clear();
  // With no folder, later dates stay in memory until LoadSyncDates names one again; the stored
  // record is left untouched.
  ms.store.clear();
}
