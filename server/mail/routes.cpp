/*
 * Keeps the routes to other sites in one process-wide vector, filled by LoadRoutes from the
 * directory or by single InstallRoute calls, and searched from the front by site id or folded
 * name. InstallRoute replaces a site's route in place, which keeps the table at one route per
 * site. Lookups that know both kinds ask the gateway hooks first and the table second, so a
 * gateway wins over a route. The hooks should be set before LoadRoutes: the walk hands gateway
 * records to them, and InstallRoute asks them which sites a gateway already serves.
 */
#include "server/mail/routes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/klstring.h"
#include "server/directory/crrecord.h"
#include "server/directory/odcollate.h"
#include "server/directory/odfind.h"
#include "server/directory/odindex.h"
#include "server/log/srvlog.h"
#include "server/service/listings.h"
#include "server/store/items/itemrec.h"
#include "server/store/format/objformat.h"
#include "server/store/format/srverrors.h"

// Stays global: a log switch of the process, set from the INI file or the console like the log's own.
bool gMultiSiteTrace = false;

namespace {

constexpr int32_t kDefaultMaxMetric = 1000;
constexpr uint32_t kRouteWalkFlags = 0x425;

// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
GatewayLookupHooks gGateways{};

// Built on first use, so the table is ready whichever file's initialisers run first.
std::vector<RouteEntry>& Routes() {
  static std::vector<RouteEntry> routes;
  return routes;
}

// Whether two names are the same to the directory (folded in the server's code page).
bool SameName(const unsigned char* a, const unsigned char* b) {
  // The name is folded in place, hence the copy; 256 bytes take the longest length-prefixed
  // string, one length byte and 255 characters. An empty name matches no route.
  uint8_t folded[256];
  std::memcpy(folded, a, size_t{a[0]} + 1);
  ODFoldName(ODCodePage(), folded);
  return ODCompareNames(ODCodePage(), folded, b) == kODEqual && a[0] != 0;
}

int32_t MaxMetric() { return gGateways.maxRouteMetric != nullptr ? gGateways.maxRouteMetric() : kDefaultMaxMetric; }

RouteEntry EntryOf(const CR& record) {
  RouteEntry r;
  // The limits 23 and 31 are one below the field sizes, since the first byte holds the length.
  KLPStrNCopy(r.name, record.lastName(), 23);
  uint32_t site = 0;
  int32_t hops = 0;
  ReadRouteInfo(record, &site, &hops);
  r.metric = hops;
  r.siteId = site;
  r.volume = record.volume();
  r.dirId = static_cast<int32_t>(record.dirId());
  r.clientId = record.cid();
  KLPStrNCopy(r.text, GetCRExtraText(record), 31);
  return r;
}

void Trace(const char* what, const unsigned char* name) {
  if (gMultiSiteTrace) KLConsolePrintf("MS: %s route %#s\n", what, name);
}

}  // namespace

void SetGatewayLookupHooks(const GatewayLookupHooks& hooks) { gGateways = hooks; }
const GatewayLookupHooks& GetGatewayLookupHooks() { return gGateways; }

RemoteNameInfo ReadRemoteNameInfo(const CR& record) {
  // The four fields take 4 + 4 + 4 + 2 = 14 bytes. The buffer starts zeroed, so whatever
  // GetCRExtra does not fill reads as 0.
  uint8_t fixed[14] = {};
  GetCRExtra(record, fixed, nullptr);
  KLByteReader in(fixed, sizeof fixed, KLByteOrder::kLittle);
  RemoteNameInfo info;
  info.siteId = in.U32();
  info.remoteId = in.U32();
  info.added = in.U32();
  info.flags = in.U16();
  return info;
}

// The site is in bytes 0-3 and the signed hop count in bytes 4-5: 05 00 00 00 03 00 is site 5 at 3
// hops.
void ReadRouteInfo(const CR& record, uint32_t* siteId, int32_t* hops) {
  uint8_t fixed[14] = {};
  GetCRExtra(record, fixed, nullptr);
  KLByteReader in(fixed, 12, KLByteOrder::kLittle);
  *siteId = in.U32();
  *hops = in.I16();
}

// Routes to different sites may share a name; the one nearest the front of the table is then
// found.
bool FindRouteByName(const unsigned char* name, RouteEntry* out) {
  for (const RouteEntry& r : Routes()) {
    if (SameName(name, r.name)) {
      if (out != nullptr) *out = r;
      return true;
    }
  }
  return false;
}

// The index holds only until the table next changes, because an erase moves the later routes down.
int32_t FindRouteBySite(uint32_t siteId, RouteEntry* out) {
  const std::vector<RouteEntry>& t = Routes();
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].siteId == siteId) {
      if (out != nullptr) *out = t[i];
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

KLErr InstallRoute(const CR& record) {
  if (record.nameType() != kNTRoute) return kSrvErrNotImplemented;
  const RouteEntry r = EntryOf(record);
  // Site 0 means no remote site to the lookups below, so a route to it could not be used.
  if (r.siteId == 0) return kSrvErrNotImplemented;
  const int32_t at = FindRouteBySite(r.siteId, nullptr);
  if (at >= 0) {
    RouteEntry& old = Routes()[static_cast<size_t>(at)];
    // An equal cost replaces too, so a changed mailbox, name or client id gets in. Against a route
    // of cost 3, a new 3 is taken while a 4 is ignored, still with 0.
    if (r.metric <= old.metric) {
      old = r;
      Trace("Update", r.name);
    }
    return 0;
  }
  if (gGateways.bySite != nullptr) {
    // The gateway's name and mailbox are not used here, but the hook needs somewhere to write
    // them.
    unsigned char gateway[24];
    int16_t v = 0;
    int32_t d = 0;
    if (gGateways.bySite(r.siteId, gateway, &v, &d)) return 0;  // the gateway serves that site
  }
  // With the default of 1000 a cost of 1000 is installed and 1001 is left out. The caller gets 0
  // either way and cannot tell from the result.
  const int32_t limit = MaxMetric();
  if (limit != 0 && r.metric > limit) return 0;
  // A push_back that runs out of memory leaves the vector unchanged, so the routes already there
  // survive the error.
  try {
    Routes().push_back(r);
  } catch (const std::bad_alloc&) {
    return kSrvErrNoMemory;
  }
  Trace("Install", r.name);
  return 0;
}

bool DeleteRoute(uint32_t siteId) {
  const int32_t at = FindRouteBySite(siteId, nullptr);
  if (at < 0) return false;
  std::vector<RouteEntry>& t = Routes();
  // Printed before the erase, because the name is read from the entry that goes.
  if (gMultiSiteTrace) KLConsolePrintf("MS: Delete route %#s\n", t[static_cast<size_t>(at)].name);
  t.erase(t.begin() + at);
  return true;
}

bool DeleteRouteOf(const CR& record) {
  uint32_t site = 0;
  int32_t hops = 0;
  ReadRouteInfo(record, &site, &hops);
  // Only the route this entry made leaves the table: another entry of the same site (one a
  // stop left entered in part, which the next sync replaces and DELALL takes out) must not
  // take its replacement with it.
  RouteEntry known;
  if (FindRouteBySite(site, &known) < 0) return false;
  // A client id of 0 on either side cannot tell entries apart, so the site alone decides. If the
  // route to site 5 came from client id 12, deleting record 9 of that site leaves it, while record
  // 12 removes it.
  if (record.cid() != 0 && known.clientId != 0 && known.clientId != record.cid()) return false;
  return DeleteRoute(site);
}

KLErr LoadRoutes() {
  KLConsolePrintf("Routes ");
  // Without this a cheaper route from before would beat the costlier record now in the directory.
  ClearRoutes();
  RetrievalState state;
  ODClearCR(&state);
  CR record;
  int32_t count = 0;
  // Every entry by client id: routes have no user id, so a walk of the user-id index never
  // met them and the routes learnt were lost at every restart.
  state.mask = ODSetTypeMask(kRouteWalkFlags);
  int32_t e = ODFindByCIDTemplate(&count, &record, &state);
  while (e == 0 && count > 0) {
    int32_t r = 0;
    if (record.nameType() == kNTGateway && gGateways.loadRemoteInfo != nullptr) {
      r = gGateways.loadRemoteInfo(record);
    } else if (record.nameType() == kNTRoute) {
      r = InstallRoute(record);
    }
    // One bad record is logged and the walk goes on; its code does not reach the result, which
    // reports just the walk itself.
    if (r != 0) LogErrorF("Updating %#s in route table", record.lastName(), r);
    e = ODFindEntry(&state, &count, &record);
  }
  ODEndRetrieval(&state);
  if (e == kSrvErrNoSuchUser) e = 0;  // the walk's end
  // The start-up line "Routes " ends with what was loaded, so the next line starts on its own.
  KLConsolePrintf("%lu loaded\n", static_cast<uint32_t>(Routes().size()));
  if (e != 0) LogError("Loading routes. Check User Directory.", e);
  return e;
}

uint32_t RouteCount() { return static_cast<uint32_t>(Routes().size()); }

bool RouteAt(uint32_t index, RouteEntry* out) {
  if (index >= Routes().size()) return false;
  *out = Routes()[index];
  return true;
}

// Swapping with an empty vector also gives the memory back, which clear() need not do.
void ClearRoutes() { std::vector<RouteEntry>().swap(Routes()); }

int32_t RemoteNameToCR(const unsigned char* name, CR* out) {
  *out = CR{};
  uint32_t site = 0;
  if (gGateways.byName != nullptr && gGateways.byName(name, out, &site)) {
    // Set here so that the record's type agrees with the result whatever the hook filled in.
    out->setNameType(kNTGateway);
    return kNTGateway;
  }
  RouteEntry r;
  // The record is cleared a second time on failure, as a hook that answered false may have written
  // to it.
  if (!FindRouteByName(name, &r)) {
    *out = CR{};
    return 0;
  }
  out->setNameType(kNTRoute);
  out->setLastName(r.name);
  out->setVolume(static_cast<int16_t>(r.volume));
  out->setDirId(static_cast<uint32_t>(r.dirId));
  out->setCid(r.clientId);
  return kNTRoute;
}

uint32_t GetNameSiteID(const unsigned char* name) {
  CR gateway;
  uint32_t site = 0;
  if (gGateways.byName != nullptr && gGateways.byName(name, &gateway, &site)) return site;
  RouteEntry r;
  return FindRouteByName(name, &r) ? r.siteId : 0;
}

int32_t ClassifyRemoteName(uint32_t siteId, unsigned char* name) {
  unsigned char scratch[24];
  // The hook writes a name even when the caller wants none, so it gets a scratch buffer.
  unsigned char* out = name != nullptr ? name : scratch;
  out[0] = 0;
  if (siteId == 0) return 0;
  int16_t v = 0;
  int32_t d = 0;
  if (gGateways.bySite != nullptr && gGateways.bySite(siteId, out, &v, &d)) return kNTGateway;
  RouteEntry r;
  if (FindRouteBySite(siteId, &r) >= 0) {
    KLPStrNCopy(out, r.name, 23);
    return kNTRoute;
  }
  out[0] = 0;
  return 0;
}

int32_t GetSiteMailbox(uint32_t siteId, int16_t* volume, int32_t* dirId) {
  *volume = 0;
  *dirId = 0;
  unsigned char name[24];
  // The outputs are cleared again before the final 0 for the case that the hook wrote to them and
  // still answered false.
  if (siteId != 0 && gGateways.bySite != nullptr && gGateways.bySite(siteId, name, volume, dirId)) return kNTGateway;
  RouteEntry r;
  if (siteId != 0 && FindRouteBySite(siteId, &r) >= 0) {
    *volume = static_cast<int16_t>(r.volume);
    *dirId = r.dirId;
    return kNTRoute;
  }
  *volume = 0;
  *dirId = 0;
  return 0;
}

// For a person Ann at a site served by gateway Hub, mode 0 gives `text` Hub and a name record
// reading Ann; mode 1 gives `text` Ann and a name record reading Hub.
void NameRecFromCR(int mode, const CR& record, unsigned char* text, NameID* out, uint32_t* siteId,
                   uint32_t* remoteId, unsigned char* address) {
  *siteId = 0;
  *remoteId = 0;
  text[0] = 0;
  unsigned char addressText[201] = {};
  KLPStrNCopy(addressText, GetCRExtraText(record), 200);
  if (address != nullptr) KLPStrNCopy(address, addressText, 200);
  uint8_t formatted[201] = {};
  // In mode 0 the formatted name ends up in the 40-byte nameText, so it is limited to 39
  // characters from the start.
  ODFormatName(record, formatted, mode == 0 ? 39 : 200);
  const bool remote = record.nameType() == kNTRemoteName;
  unsigned char via[24] = {};
  int32_t kind = 0;
  if (remote) {
    const RemoteNameInfo info = ReadRemoteNameInfo(record);
    *siteId = info.siteId;
    *remoteId = info.remoteId;
    kind = ClassifyRemoteName(info.siteId, via);
  }
  // Kind 0 covers both a record that is no remote name and a remote name whose site nobody serves.
  // In the second case the site and remote id set above still reach the caller.
  if (kind == 0) {
    NameIDFromCR(record, out);
    KLPStrNCopy(text, formatted, 200);
    return;
  }
  // A record whose formatted name is empty is shown by its address text, cut to 39 characters in
  // mode 0.
  const unsigned char* person = formatted[0] != 0 ? formatted : addressText;
  unsigned char nameText[40] = {};
  if (mode == 0) {
    KLPStrNCopy(text, via, 23);
    KLPStrNCopy(nameText, person, 39);
  } else {
    KLPStrNCopy(text, person, 200);
    KLPStrNCopy(nameText, via, 23);
  }
  DirEntryName entry{nameText, record.cid(), record.volume(), record.dirId(), static_cast<uint8_t>(kind), 0};
  MakeNameID(entry, out);
}
