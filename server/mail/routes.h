// The route table: which other sites this server reaches, by which route mailbox and at
// which cost. It lives in memory, is loaded from the directory's route entries (name type 10)
// at start and follows the directory as routes are added and removed. Beside it, the
// remote-name helpers that tell a gateway's site from a route's (the gateway table itself
// belongs to the gateways and is asked through NameHooks).
//
// The table lives on the server's thread; nothing here yields except LoadRoutes (directory
// reads).
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>

class CR;
class NameID;

// One route (76 bytes in the stored layout; kept here as plain fields).
struct RouteEntry {
  unsigned char name[24] = {};  // length-prefixed, at most 23
  int32_t metric = 0;           // the route record's hop count, sign-extended
  uint32_t siteId = 0;
  int32_t volume = 0;           // route mailbox
  int32_t dirId = 0;
  uint32_t clientId = 0;        // the route record's client id
  unsigned char text[32] = {};  // the record's extra text, at most 31
};
inline constexpr size_t kRouteEntrySize = 76;

// What the route and name code asks of the gateways (their table is not kept here). Each
// hook may stay null: no gateway is then known.
struct GatewayLookupHooks {
  // The gateway serving `siteId`: true with its name (length-prefixed, at most 23) and its
  // mailbox.
  bool (*bySite)(uint32_t siteId, unsigned char* name, int16_t* volume, int32_t* dirId);
  // The gateway of that name (ignoring case): true with its directory record (kind 4, its
  // mailbox and owner) and the site it serves.
  bool (*byName)(const unsigned char* name, CR* out, uint32_t* siteId);
  // A gateway's directory record found while loading routes: its remote information is
  // handed to the gateway table. 0 or the table's code.
  KLErr (*loadRemoteInfo)(const CR& record);
  // The largest route cost installed (0: no limit); 1000 when null.
  int32_t (*maxRouteMetric)();
};
void SetGatewayLookupHooks(const GatewayLookupHooks& hooks);
const GatewayLookupHooks& GetGatewayLookupHooks();

// The multi-site trace switch (console lines "MS: ...").
extern bool gMultiSiteTrace;

// Copies the route of that name (folded as the directory folds names, in the server's code
// page) into *out: true when there is one.
bool FindRouteByName(const unsigned char* name, RouteEntry* out);
// The index of the route to `siteId` (its copy in *out, may be null); -1 when none.
int32_t FindRouteBySite(uint32_t siteId, RouteEntry* out);
// A route record (kind 10 with a site id) into the table: a site with a route already gets
// the new one when its cost is the same or lower ("Update"); a new site is added ("Install")
// unless a gateway serves it or the cost is above the largest allowed. 0; 1002 when the table
// cannot grow; 1017 for a record that is no route or has no site id.
KLErr InstallRoute(const CR& record);
// Removes the route to the site. Whether there was one.
bool DeleteRoute(uint32_t siteId);
// Removes the route the record made (the table's route to its site, when that came from this
// record's client id). Whether one went.
bool DeleteRouteOf(const CR& record);
// Empties the table and fills it from the directory's gateway and route entries ("Routes " on
// the console). A failing entry is logged "Updating %#s in route table"; a failing walk
// "Loading routes. Check User Directory.". 0 or the walk's code.
KLErr LoadRoutes();
// The number of routes; the one at `index` (false past the end).
uint32_t RouteCount();
bool RouteAt(uint32_t index, RouteEntry* out);
// Empties the table (server stop and tests).
void ClearRoutes();

// A gateway (kind 4, its mailbox and owner) or a route (kind 10, its folder and client id)
// of that name as a directory record: 4 or 10, 0 when neither (*out cleared).
int32_t RemoteNameToCR(const unsigned char* name, CR* out);
// The site id of a gateway or route of that name; 0 when none.
uint32_t GetNameSiteID(const unsigned char* name);
// 4 with the gateway's name, 10 with the route's name, 0 with an empty name (a local or
// unknown site). `name` may be null; it takes 24 bytes.
int32_t ClassifyRemoteName(uint32_t siteId, unsigned char* name);
// The mailbox of the site: 4 (the gateway's), 10 (the route's folder) or 0 (outputs 0).
int32_t GetSiteMailbox(uint32_t siteId, int16_t* volume, int32_t* dirId);

// A remote name's fixed part (the extra data of name type 8): site id, remote id, time added,
// flag word (little-endian, as the record stores it).
struct RemoteNameInfo {
  uint32_t siteId = 0;
  uint32_t remoteId = 0;
  uint32_t added = 0;
  uint16_t flags = 0;
};
RemoteNameInfo ReadRemoteNameInfo(const CR& record);
// A route record's site id and hop count (fixed part of name type 10).
void ReadRouteInfo(const CR& record, uint32_t* siteId, int32_t* hops);

// The name record of a directory record with the site and remote id that follow it. For a
// remote name (kind 8) of a site that a gateway or route serves: a name of kind 4 or 10 with
// the record's client id, volume and folder, flag bits 8-15 cleared. Mode 0: `text` the
// gateway's or route's name (23) and the name's text the person's formatted name (39) or the
// record's address text; mode 1: `text` the formatted name (200) or the address text and the
// name's text the gateway's or route's name. A record of a local or unknown site (or of
// another kind) gives its ordinary name record and `text` its formatted name. `text` takes
// 201 bytes; `address` (may be null) gets the record's address text (201 bytes).
void NameRecFromCR(int mode, const CR& record, unsigned char* text, NameID* out, uint32_t* siteId,
                   uint32_t* remoteId, unsigned char* address);
