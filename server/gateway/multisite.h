// Multi-site synchronisation: the setup (form 104), the checks the batch commands of a
// received sync script make before they add a remote name or a route, the expiry limits,
// who may run batch administration, the demand and full sync plan, and the site-sync body a
// peer reads (distance vector: every gateway and route with its cost, never back to the peer
// it came from).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/klerr.h"
#include "runtime/kldate.h"

class CR;

struct MultiSiteSetup {
  int16_t syncOn = 0;            // 1005
  int16_t demandSync = 0;        // 1009
  int16_t carried = 0;           // 1007
  uint32_t fullInterval = 86400;  // 1012 x 1013 (1 day)
  uint32_t demandDelay = 600;    // 1018 x 1019 (10 minutes)
  uint32_t thirdInterval = 3600;  // 1015 x 1016, not used
  int16_t conferenceNotices = 0;  // 1026
  int16_t batchAllowed = 0;      // 1021
  std::string batchPassword;     // 1024, at most 12
  int32_t nameExpiryDays = 0;    // 1029
  int32_t routeExpiryDays = 0;   // 1030
  int32_t hopLimit = 1000;       // 1032, 0 no limit
};

// Seconds of (count, unit): 0 minutes, 1 hours, 2 days, any other unit seconds.
uint32_t IntervalSeconds(int32_t count, int32_t unit);
// Reads form 104's tagged fields into *out (the defaults first). 0, or 1050 for a damaged
// field (the fields before it are taken).
KLErr ReadMultiSiteFields(const uint8_t* form, size_t length, MultiSiteSetup* out);
// Takes a setup: the full sync planned when `plan`, the demand sync cleared when it is off.
void ApplyMultiSiteSetup(const MultiSiteSetup& setup, bool plan);
const MultiSiteSetup& CurrentMultiSiteSetup();

// ---- The receiving side (the batch sync commands) ----

// A remote name (type 8) a sync adds: refused (false) for this server's own site; one of the
// same site and remote id is replaced (removed, its client id and extra text taken over).
// *renewed (when given) tells whether the one replaced said the same (names, extra text and
// gateway mailbox): the sync only renewed it, which is no change other sites need to hear of.
bool CheckRemoteName(CR* record, bool* renewed = nullptr);
// Removes the first remote name of that whole name, shown or last (site and remote id when
// not 0): 0 or 1081; a removal plans a demand sync.
KLErr DeleteRemoteName(const unsigned char* name, uint32_t siteId, uint32_t remoteId);
// A route (type 10, its gateway mailbox set) a sync adds: refused without a site id, for a
// site or name a gateway has, for a hop count past the limit (setting 1032), and when the
// known route of the site has the same name, runs through another gateway and costs less.
// Otherwise a known route of the site is removed (its client id taken over) and it is taken;
// *renewed as for a remote name (same name, gateway and hop count).
bool CheckRoute(CR* record, bool* renewed = nullptr);
// Removes the route record of `name` for `siteId` from the directory: 0 with *cid, 1081, or
// the directory's code ("DelRoute %#s" logged). A demand sync is planned unless `renewal`
// (the route is entered again as it was).
KLErr DeleteRouteCR(const unsigned char* name, uint32_t siteId, uint32_t* cid, bool renewal = false);
// How a directory sync of `siteId` written at `date` compares with the newest of that site
// applied here: below 0 older (a copy relayed the long way round, which would bring back names
// the site has deleted), 0 as old, above 0 newer (it becomes the newest, and the stored sync
// dates are written before the copy is applied, so a restart does not forget it).
int TakeSyncOf(uint32_t siteId, uint32_t date);
// The moments before which routes and remote names count as expired (0: never).
void GetExpiryLimits(uint32_t* routes, uint32_t* remoteNames);
// Batch administration allowed (setting 1021); with a word, also that it is the password.
bool IsBatchAdminAuthorised(const char* word);
bool GetConferenceNDNSetting();

// ---- The plan ----

// A directory change other sites must learn: the demand sync is planned when it is on and
// none is pending.
void ScheduleDirSync();
// The once-a-minute pass: a full or demand sync that is due counts a message for every
// gateway with synchronisation on (which may start them).
void SyncScheduler();
// The date a sync document opened now carries: now, or the next second when the directory
// changed in this one; and a document opened after any change since the last one was dated is
// dated after it (a second more, though the clock has not moved on), while one opened with no
// change between keeps at least the last date. A copy that may hold a change is then always
// dated after every copy opened before it, however many fall into one second: the date is
// what tells a receiver which of two copies is the newer. A date set ahead of the clock is
// stored (the stored sync dates), so a restart never dates a copy back.
KLSeconds SyncDocumentDate();

// ---- The stored sync dates ----
// File "SyncDate" in the system folder, readable by its owner only and always rewritten whole
// (a temporary file, synced, put in its place): little-endian u32 words, 'SYD1', the latest
// date given to a sync document here while it lay ahead of the clock (0 none), the count of
// sites (at most kMaxSyncDateSites), then for each site its id and the date of the newest of
// its directory syncs applied here, and last an FNV-1a check of every byte before it.
inline constexpr size_t kMaxSyncDateSites = 4096;
struct SyncDates {
  uint32_t issued = 0;
  std::vector<std::pair<uint32_t, uint32_t>> newest;  // (site, date), by site
};
std::vector<uint8_t> EncodeSyncDates(const SyncDates& dates);
// False for anything but a whole, sound record (its size, mark, count and check).
bool DecodeSyncDates(const uint8_t* bytes, size_t size, SyncDates* out);
// At the start: the record in `folder` (a Windows path) is read into memory, and each change
// is written there from then on. A missing record starts empty; a damaged or unreadable one
// is logged ("Sync dates: ...") and left as it is until the next change replaces it. The
// first document dated after the start counts as written after a change.
void LoadSyncDates(const std::string& folder);
KLSeconds NextFullSync();
KLSeconds NextDemandSync();

// ---- The sending side ----

// The site-sync body a peer reads: "PW <password>\rXS <our site>\r", an AR line for every
// gateway (cost c) and route (hop count + c) the peer may learn, then "DELALL route <our
// site> +t\r". c is the route cost of the peer's gateway (the one whose mailbox is the
// peer's), 50 when it has none. Routes through the peer's own mailbox and texts holding a
// double quote or a control character are left out. `gatewayClient`: the peer is a gateway
// client (it may learn a restricted Internet gateway).
std::string SiteSyncBody(const std::string& peerPassword, int16_t peerVolume, uint32_t peerDirId, bool gatewayClient);
// Whether a text may stand in a sync line: no double quote, no control character.
bool SyncableText(const std::string& text);
// Whether a directory record's names and extra text may all stand in a sync line.
bool IsSyncableCR(const CR& record);
// "AN "first" "initials" "last" "extra" cid\r".
std::string DirSyncLine(const CR& record);
// The full directory-sync body: "XS <our site>\r", an AN line for every person,
// conference, gateway, telecom user, remote name, route and calendar the directory lists
// (entries with mail-account lines and entries whose texts no sync line can hold are left
// out), then "DELALL remote <our site> +t\r". For a peer that is a gateway only this site's
// own persons and telecom users: names of other sites reach it by their own sites' syncs,
// and the peer's gateways and routes by site sync. 0 or the directory's code.
KLErr DirSyncBody(std::string* out, bool gatewayPeer = false);
// Hands every directory entry a sync may carry (persons, conferences, gateways, telecom
// users, remote names, routes and calendars) to `visit`, in client-id order. 0 or the
// directory's code.
KLErr ForEachSyncEntry(const std::function<void(const CR&)>& visit);

// The console's route report: "%lu routes", a line per route with the gateway it runs
// through, then the next full and demand sync.
void ListRoutes();

void ResetMultiSite();

// ---- Where the rest of the server meets the gateways ----

// The route code's lookups of gateways (by site, by name, their remote info, the largest
// route cost) answered from the gateway table and the setup.
void InstallGatewayLookups();
// The setup reload's loader of the "Multi-Site Setup" folder: form-104 documents are the
// setup (the full sync planned).
struct OCB;
class ItemRec;
void ProcessMultiSiteItem(OCB* folder, int32_t index, const ItemRec& item, bool deleted);
// Reads and applies the setup document of `item`: 0 or the code ("Loading MultiSite Setup").
KLErr ProcessMultiSiteFile(const ItemRec& item, bool plan);
