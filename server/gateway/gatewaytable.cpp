/*
 * Keeps the server's gateways in a fixed set of slots and answers lookups by name, mailbox, site,
 * account or link kind. AllocGatewayTable has to run first, since without slots nothing can be
 * installed. InstallGatewayConfig then turns a document's configuration into an entry: it
 * reconciles the account with the directory, subscribes synchronisation, plans the next run and
 * stores the result last. The scans stop at the shared inUse bound, so code that fills or frees a
 * slot must keep it right. Temporary entries are hidden from lookups by name or account, yet
 * RemoveGateway and the mailbox, site and link-kind lookups reach them.
 */
#include "server/gateway/gatewaytable.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "runtime/klconsole.h"
#include "runtime/kldate.h"
#include "runtime/klstring.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/directory/odmaint.h"
#include "server/gateway/gatewaysched.h"
#include "server/gateway/gatewaysync.h"
#include "server/log/srvlog.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"

namespace {

// The server's gateway table and how many of its entries are in use: one per server,
// reached through ServerGatewayTable() as the login throttle is.
struct GatewayTableState {
  std::vector<GatewayRec> entries;
  // The highest used slot plus one, not a head count: with slots 0 and 2 taken it is 3, so scans
  // up to it must still skip free slots.
  int32_t inUse = 0;
};
GatewayTableState& ServerGatewayTable() {
  static GatewayTableState one;
  return one;
}
// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
GatewayAccountHooks gAccounts;

// A length-prefixed copy of a text for the log's "%#s".
struct PText {
  // One length byte and up to 255 characters; a text of 300 characters is cut to 255 so that its
  // length fits the byte.
  unsigned char bytes[256] = {};
  explicit PText(const std::string& s) { KLPStrSet(bytes, s.size() > 255 ? std::string_view(s).substr(0, 255) : s); }
  explicit PText(const unsigned char* p) { std::memcpy(bytes, p, p[0] + 1u); }
};

bool SameName(const std::string& a, const std::string& b) { return GatewayNamesEqual(a, b); }

std::string PStr(const unsigned char* p) { return KLPStrToString(p); }

// Temporary entries belong to callers that matched no installed gateway, so they must not answer
// for a name or an account.
bool Active(const GatewayRec& g) { return g.state != kGWFree && g.temporary == 0; }

void ConflictLine(const std::string& account, const std::string& gateway) {
  const PText a(account), g(gateway);
  LogErrorPrintf(0, 0, 0, "Existing account '%#s' conflicts with gateway '%#s'", a.bytes, g.bytes);
}

// A rename stopped half-way (the server ended after the gateway's directory entry took the
// new name and before its document did): the document's account is a gateway entry under a
// name no installed gateway has, and no installed gateway has the account. The rename is
// taken back: the entry takes the document's name again. True when it did.
bool TakeBackUnfinishedRename(const std::string& name, const std::string& account, CR* entry) {
  if (!IsGatewayNameType(entry->nameType())) return false;
  // Read before the entry is overwritten, because the log line at the end still needs the
  // abandoned name.
  const std::string renamed = PStr(entry->lastName());
  // An installed gateway already has that name, so the entry may be its own and must not be
  // renamed back.
  if (FindGatewayByName(renamed) >= 0) return false;
  for (const GatewayRec& g : ServerGatewayTable().entries)
    if (g.state != kGWFree && SameName(g.config.account, account)) return false;
  // Works on a copy, so the caller's record is unchanged when the directory refuses the delete or
  // the insert.
  CR back = *entry;
  const PText text(name.substr(0, 39));
  back.setLastName(text.bytes);
  // The old record leaves the index before the changed one enters; a failed delete skips the
  // insert.
  if (ODDeleteCR(back.cid(), back.userId()) != 0 || ODIndexCR(&back, back.cid()) != 0) return false;
  const PText from(renamed), to(name);
  LogErrorPrintf(0, 0, 0, "Gateway '%#s': its entry's unfinished rename to '%#s' is taken back", to.bytes, from.bytes);
  *entry = back;
  return true;
}

// The directory record of a user id: 0 with *found and *out, or the directory's code.
KLErr FindAccount(const std::string& account, bool* found, CR* out) {
  *found = false;
  if (account.empty()) return 0;
  const PText id(account);
  int32_t count = 0;
  const int32_t e = ODFindByUserID(id.bytes, &count, out);
  // An unknown user is an answer, not a failure: the result is 0 with *found false. Only other
  // directory codes stop the caller.
  if (e != 0 && e != kSrvErrNoSuchUser) return e;
  *found = e == 0 && count > 0;
  return 0;
}

std::string RemoteInfoOf(const CR& record) {
  std::string info = PStr(GetCRExtraText(record));
  if (info.size() > 31) info.resize(31);
  return info;
}

KLSeconds Now() {
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  return now;
}

}  // namespace

bool GatewayNamesEqual(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal takes its length from `a` alone
  // and would read past a shorter `b`.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: std::tolower is undefined for negative values, which a plain char
           // above 127 can be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void SetGatewayAccountHooks(const GatewayAccountHooks& hooks) { gAccounts = hooks; }

// The vector gets its full size here and is not resized until the next allocation or reset, so
// entry pointers stay valid in between. The slot behind a pointer may still be freed and given to
// another gateway.
KLErr AllocGatewayTable(int32_t count) {
  ResetGatewayTable();
  if (count <= 0) return 0;
  try {
    ServerGatewayTable().entries.assign(static_cast<size_t>(count), GatewayRec{});
  } catch (const std::bad_alloc&) {
    ResetGatewayTable();
    LogError("Gateways", kSrvErrNoMemory);
    return kSrvErrNoMemory;
  }
  return 0;
}

int32_t GatewayTableSize() { return static_cast<int32_t>(ServerGatewayTable().entries.size()); }
int32_t GatewayCount() { return ServerGatewayTable().inUse; }

// Checks against the table's size, not inUse, so the result can be a free entry; callers have to
// look at its state.
GatewayRec* GatewayAt(int32_t index) {
  return index >= 0 && index < GatewayTableSize() ? &ServerGatewayTable().entries[static_cast<size_t>(index)] : nullptr;
}

int32_t AddGateway(const GatewayRec& entry) {
  GatewayTableState& t = ServerGatewayTable();
  for (size_t i = 0; i < t.entries.size(); ++i) {
    if (t.entries[i].state != kGWFree) continue;
    t.entries[i] = entry;
    // An entry handed in as free would leave the slot looking empty and the next add would
    // overwrite it, so it becomes idle.
    if (t.entries[i].state == kGWFree) t.entries[i].state = kGWIdle;
    t.inUse = std::max(t.inUse, static_cast<int32_t>(i) + 1);
    return static_cast<int32_t>(i);
  }
  return -1;
}

KLErr InstallGatewayConfig(const std::string& name, bool isNew, const GatewayConfig& config,
                           const GatewaySchedule schedules[2]) {
  GatewayTableState& t = ServerGatewayTable();
  // 1. The slot: an existing document keeps its entry (state and requests).
  int32_t slot = isNew ? -1 : FindGatewayByName(name);
  std::string oldAccount;
  uint16_t oldRequests = 0;
  uint32_t state = kGWIdle;
  if (slot >= 0) {
    const GatewayRec& old = t.entries[static_cast<size_t>(slot)];
    oldAccount = old.config.account;
    oldRequests = old.requestFlags;
    state = old.state;
  } else {
    for (size_t i = 0; i < t.entries.size() && slot < 0; ++i)
      if (t.entries[i].state == kGWFree) slot = static_cast<int32_t>(i);
    if (slot < 0) return kSrvErrResourceLimit;
  }
  // 2. The new entry.
  GatewayRec g;
  g.name = name.substr(0, 23);
  g.schedules[0] = schedules[0];
  g.schedules[1] = schedules[1];
  g.config = config;
  // The waiting-mail counts start from zero again, whatever the configuration passed in carries.
  g.config.queuedCount = g.config.urgentCount = 0;
  if (g.config.userId.empty()) g.config.userId = std::to_string(ServerSiteId());
  g.state = state;
  // 3. A gateway without an account, old or new, is not installed.
  if (oldAccount.empty() && config.account.empty()) return 0;
  // 4. The accounts in the directory.
  const bool changed = slot < 0 || config.account != oldAccount;
  bool foundNew = false, foundOld = false;
  CR newRecord, own;
  int32_t e = 0;
  // With an unchanged account only the old lookup runs and foundNew stays false; later steps read
  // foundNew as "somebody else has this account".
  if (changed && !config.account.empty()) e = FindAccount(config.account, &foundNew, &newRecord);
  if (e == 0 && !oldAccount.empty()) e = FindAccount(oldAccount, &foundOld, &own);
  if (e != 0) return e;
  if (oldAccount.empty()) {
    oldAccount = config.account;
    // The table knew no account, as after a server start, but the directory already holds this
    // gateway's entry from before. It is adopted as the old one, and foundNew is cleared so that
    // the conflict checks below do not take it for a stranger's.
    if (foundNew && IsGatewayNameType(newRecord.nameType()) && SameName(PStr(newRecord.lastName()), g.name)) {
      own = newRecord;
      foundOld = true;
      foundNew = false;
    } else if (foundNew && TakeBackUnfinishedRename(g.name, config.account, &newRecord)) {
      own = newRecord;
      foundOld = true;
      foundNew = false;
    }
  }
  // 5. No directory entry belongs to the gateway yet: make one.
  bool madeNow = false;
  if (!foundOld) {
    // The wanted account exists but could not be tied to this gateway, so it is refused rather
    // than taken over.
    if (foundNew) {
      ConflictLine(config.account, g.name);
      return kSrvErrNameInUse;
    }
    // Also reached when an installed gateway's directory entry has vanished: it is made again
    // under the configured account. Without a hook the install fails with 1017.
    e = gAccounts.create != nullptr ? gAccounts.create(g.name, config.account, &own) : KLErr(kSrvErrNotImplemented);
    if (e != 0) {
      const PText n(g.name);
      LogErrorPrintf(0, 0, 0, "Error %d Creating gateway %#s's mailbox", static_cast<int>(e), n.bytes);
      return e;
    }
    madeNow = true;
  }
  // 6. It must be the gateway's own entry.
  if (!IsGatewayNameType(own.nameType()) || !SameName(PStr(own.lastName()), g.name)) {
    ConflictLine(config.account, g.name);
    return kSrvErrNameInUse;
  }
  // The directory still has the old user id while the document names another. For example, a
  // change from GW1 to GW2 moves the same record, and with it the mailbox, provided GW2 is free.
  if (!madeNow && config.account != PStr(own.userId())) {
    if (config.account.empty()) return kSrvErrAccessDenied;
    if (foundNew) {
      ConflictLine(config.account, g.name);
      return kSrvErrNameInUse;
    }
    // The entry moves to its new user id.
    e = ODDeleteCR(own.cid(), own.userId());
    const PText id(config.account);
    own.setUserId(id.bytes);
    if (e == 0) e = ODIndexCR(&own, own.cid());
    if (e != 0) return e;
  }
  g.entry = own;
  g.remoteInfo = RemoteInfoOf(own);
  // 7. The site and the synchronisation subscriptions.
  g.siteId = config.siteId;
  // The requests come from the old entry; the new one starts with none, so a manual sync or a
  // waiting start is acted on once.
  SubscribeGatewaySyncOf(g, (oldRequests & kGWRequestManualSync) != 0);
  // 8. Planned, stored, and started when a start waited for this.
  g.nextRun = NextGatewayRun(g, Now());
  g.startMode = kGWScheduled;
  // The first write to the slot, so each failure return above leaves the previous entry as it was.
  t.entries[static_cast<size_t>(slot)] = std::move(g);
  t.inUse = std::max(t.inUse, slot + 1);
  // Has to be given the stored entry: `g` has been moved from by now.
  if ((oldRequests & kGWRequestStart) != 0) ForceGatewayStart(&t.entries[static_cast<size_t>(slot)]);
  return 0;
}

KLErr RenameGateway(const std::string& oldName, const std::string& newName) {
  const int32_t i = FindGatewayByName(oldName);
  if (i < 0) return 0;
  const int32_t other = FindGatewayByName(newName);
  // Finding the gateway itself under the new name is allowed, so a change of case alone passes.
  if (other >= 0 && other != i) return kSrvErrNameInUse;
  GatewayRec& g = ServerGatewayTable().entries[static_cast<size_t>(i)];
  g.name = newName.substr(0, 23);
  const PText n(newName.substr(0, 39));
  // Changes only the record held in the table; the directory is not written here.
  g.entry.setLastName(n.bytes);
  return 0;
}

// The slot is emptied before the account hook runs, so a hook failure is logged and the gateway
// stays removed. Afterwards inUse drops past trailing free slots: with slots 0 to 2 used, removing
// 1 leaves it at 3, and removing 2 next brings it to 1.
void RemoveGateway(const std::string& name) {
  GatewayTableState& t = ServerGatewayTable();
  for (auto& g : t.entries) {
    if (g.state == kGWFree || !SameName(g.name, name)) continue;
    // Copied out because resetting the entry on the way to the hook clears it.
    const std::string account = g.config.account;
    WipeGatewaySecrets(&g.config);
    g = GatewayRec{};
    if (!account.empty() && gAccounts.remove != nullptr) {
      if (const int32_t e = gAccounts.remove(account); e != 0) LogError("Removing gateway account", e);
    }
    while (t.inUse > 0 && t.entries[static_cast<size_t>(t.inUse - 1)].state == kGWFree) --t.inUse;
    return;
  }
  const PText n(name);
  KLConsolePrintf("Gateway not found: %#s\n", n.bytes);
}

int32_t FindGatewayByName(const std::string& name) {
  GatewayTableState& t = ServerGatewayTable();
  for (int32_t i = 0; i < t.inUse; ++i)
    if (Active(t.entries[static_cast<size_t>(i)]) && SameName(t.entries[static_cast<size_t>(i)].name, name)) return i;
  return -1;
}

GatewayRec* FindActiveGateway(const std::string& name) {
  GatewayTableState& t = ServerGatewayTable();
  for (int32_t i = 0; i < t.inUse; ++i) {
    GatewayRec& g = t.entries[static_cast<size_t>(i)];
    if (Active(g) && (name.empty() || SameName(g.name, name))) return &g;
  }
  return nullptr;
}

bool CopyGatewayByName(const std::string& name, GatewayRec* out) {
  // FindActiveGateway takes an empty name as "the first active one", so empty names are turned
  // away here, as the account and remote-info functions below also do.
  const GatewayRec* g = name.empty() ? nullptr : FindActiveGateway(name);
  if (g == nullptr) return false;
  *out = *g;
  return true;
}

KLErr GetGatewayByMailbox(int16_t volume, uint32_t dirId, GatewayRec* out) {
  GatewayTableState& t = ServerGatewayTable();
  for (int32_t i = 0; i < t.inUse; ++i) {
    const GatewayRec& g = t.entries[static_cast<size_t>(i)];
    // Folder 0 never matches; otherwise an entry without a mailbox could answer for it.
    if (g.state == kGWFree || g.entry.volume() != volume || g.entry.dirId() != dirId || dirId == 0) continue;
    if (out != nullptr) *out = g;
    return 0;
  }
  return kSrvErrFileDeleted;
}

int32_t GetGatewayCost(int16_t volume, uint32_t dirId) {
  GatewayRec g;
  return GetGatewayByMailbox(volume, dirId, &g) == 0 ? g.config.routeCost : 50;
}

KLErr GetGatewayAccount(const std::string& name, std::string* account) {
  const GatewayRec* g = FindActiveGateway(name);
  if (g == nullptr || name.empty()) return kSrvErrNoSuchUser;
  *account = g->config.account.substr(0, 15);
  return 0;
}

KLErr GetGatewayOptions(int32_t index, uint16_t* options) {
  GatewayTableState& t = ServerGatewayTable();
  // Tests only the bound, so a free slot below inUse succeeds with its default options.
  if (index < 0 || index >= t.inUse) return kSrvErrFileDeleted;
  *options = t.entries[static_cast<size_t>(index)].config.options;
  return 0;
}

int32_t FindGatewayBySiteID(uint32_t siteId, GatewayRec* out) {
  GatewayTableState& t = ServerGatewayTable();
  if (siteId == 0) return -1;
  for (int32_t i = 0; i < t.inUse; ++i) {
    const GatewayRec& g = t.entries[static_cast<size_t>(i)];
    if (g.state == kGWFree || g.siteId != siteId) continue;
    if (out != nullptr) *out = g;
    return i;
  }
  return -1;
}

int32_t FindDocGateway() {
  GatewayTableState& t = ServerGatewayTable();
  for (int32_t i = 0; i < t.inUse; ++i)
    if (t.entries[static_cast<size_t>(i)].state != kGWFree && t.entries[static_cast<size_t>(i)].config.linkKind == kGWLinkDoc)
      return i;
  return -1;
}

KLErr SetGatewayRemoteInfo(const CR& record) {
  GatewayRec* g = FindActiveGateway(PStr(record.lastName()));
  if (g == nullptr || record.lastName()[0] == 0) return kSrvErrNotFound;
  g->remoteInfo = RemoteInfoOf(record);
  return 0;
}

bool IsGatewayAccount(const std::string& userId) {
  GatewayTableState& t = ServerGatewayTable();
  if (userId.empty()) return false;
  for (int32_t i = 0; i < t.inUse; ++i) {
    const GatewayRec& g = t.entries[static_cast<size_t>(i)];
    if (Active(g) && SameName(g.config.account, userId)) return true;
  }
  return false;
}

// Kind 11 lies between the two ranges and is deliberately not matched.
bool IsGatewaySessionKind(uint32_t kind) { return kind == 10 || (kind >= 12 && kind <= 19); }
bool IsServiceSessionKind(uint32_t kind) { return kind >= 14 && kind <= 19; }
bool IsMailNameType(uint32_t type) {
  return type == 1 || type == 3 || type == 4 || type == 5 || type == 7 || type == 20;
}

void ListGateways() {
  GatewayTableState& t = ServerGatewayTable();
  KLConsolePrintf("%d Gateways\n", t.inUse);
  static const char* const kKinds[] = {"LAN", "Mdm", "Ser", "CTB", "TCP", "IPX", "Doc"};
  for (int32_t i = 0; i < t.inUse; ++i) {
    const GatewayRec& g = t.entries[static_cast<size_t>(i)];
    if (g.state == kGWFree) continue;
    const PText n(g.name);
    const int16_t k = g.config.linkKind;
    unsigned char whenBuffer[256] = {};
    const unsigned char* when = KLDateTimeString(g.nextRun, 0, 0, whenBuffer, 40);
    // The bracket shows queued count and threshold, then urgent count and threshold. A link kind
    // outside 0 to 6 prints as empty text instead of indexing past the names.
    KLConsolePrintf("%#-23s %-10lu %s/%s @%#s [%u:%u,%u:%u]\n", n.bytes, g.siteId,
                    k >= 0 && k <= 6 ? kKinds[k] : "", g.state == kGWIdle ? "Idle" : "Run ", when,
                    static_cast<unsigned>(g.config.queuedCount), static_cast<unsigned>(g.config.queuedThreshold),
                    static_cast<unsigned>(g.config.urgentCount), static_cast<unsigned>(g.config.urgentThreshold));
  }
}

void ResetGatewayTable() {
  GatewayTableState& t = ServerGatewayTable();
  // Secrets are wiped while the entries still exist; freeing the memory would not clear them.
  for (auto& g : t.entries) WipeGatewaySecrets(&g.config);
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<GatewayRec>().swap(t.entries);
  t.inUse = 0;
}

void ResetGatewayAccountHooks() { gAccounts = GatewayAccountHooks{}; }
