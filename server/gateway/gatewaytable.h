// The gateway table: one entry per gateway the server runs, made at the start for the
// number of gateways the memory plan allows (10). Each entry comes from a form-126 document
// of the administrator's "Gateways" folder and owns a directory entry of name type 4 (its
// account) whose mailbox collects the mail waiting for it.
//
// Everything here runs in the server's cooperative tasks: the table is read and written
// without locks, tasks switch only where they yield.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/klerr.h"
#include "server/gateway/gatewayconfig.h"
#include "server/store/format/profformat.h"

inline constexpr int32_t kServerGateways = 10;  // the entries a server starts with

enum GatewayState : uint32_t { kGWFree = 0, kGWIdle = 1, kGWRunning = 2 };
enum GatewayStartMode : uint32_t { kGWScheduled = 0, kGWDemand = 1, kGWTwoWay = 2, kGWForced = 3 };
// Request flags: a manual sync was asked for; start once the document is processed again.
inline constexpr uint16_t kGWRequestManualSync = 0x1, kGWRequestStart = 0x2;

struct GatewayRec {
  std::string name;            // at most 23; lookups ignore case
  GatewaySchedule schedules[2];
  uint32_t nextRun = 0;        // seconds since 1904, local; 0 none planned
  GatewayConfig config;
  uint32_t state = kGWFree;
  CR entry;                    // the gateway's own directory record (its mailbox and owner)
  uint32_t startMode = kGWScheduled;
  uint16_t requestFlags = 0;
  uint32_t siteId = 0;         // field 1208
  uint32_t retryCount = 0;
  uint32_t temporary = 0;      // made for a calling server that matched no entry
  std::string remoteInfo;      // the entry's extra text, at most 31
};

// What the table asks of the administration layer: the account's directory entry and its
// mailbox made and removed as user maintenance makes and removes users. Each stays null
// until that layer installs it; a gateway then cannot be given an account (1017).
struct GatewayAccountHooks {
  // Makes the directory entry (name type 4, last name `name`, user id `account`) with its
  // mailbox: 0 with *out as entered, or the code.
  KLErr (*create)(const std::string& name, const std::string& account, CR* out) = nullptr;
  // Deletes the entry of user id `account` with its mailbox: 0 or the code.
  KLErr (*remove)(const std::string& account) = nullptr;
};
void SetGatewayAccountHooks(const GatewayAccountHooks& hooks);
void ResetGatewayAccountHooks();

// Makes the table of `count` free entries (0 or less: none), replacing any table there was.
// 0, or 1002 when the memory cannot be had (logged "Gateways"; there is then no table).
KLErr AllocGatewayTable(int32_t count);
// The entries the table holds; the slots in use (the highest used slot + 1).
int32_t GatewayTableSize();
int32_t GatewayCount();
// The entry of a slot (null outside the table); for the scheduler, the runs and the tests.
GatewayRec* GatewayAt(int32_t index);

// Installs a configuration under `name` (the document's name): a new document takes the
// first free slot, an existing one its active entry (keeping its state and requests). The
// account is checked against the directory and made when the gateway has none. Takes the
// schedules. 0; 1018 table full; 1080 the account belongs to another entry or a rename
// onto a name in use ("Existing account '%#s' conflicts with gateway '%#s'"); 1030 the
// account of an existing gateway emptied; the directory's or the account hook's code
// ("Error %d Creating gateway %#s's mailbox"). On failure the existing entry stays as it was.
KLErr InstallGatewayConfig(const std::string& name, bool isNew, const GatewayConfig& config,
                           const GatewaySchedule schedules[2]);
// Puts `entry` into the first free slot: its index, or -1 when the table is full.
int32_t AddGateway(const GatewayRec& entry);
// 0; 1080 when the new name is another active gateway's. Nothing when the old is unknown.
KLErr RenameGateway(const std::string& oldName, const std::string& newName);
// Frees the entry (temporary ones too) and deletes its account; "Gateway not found: %#s\n"
// on the console when none has the name.
void RemoveGateway(const std::string& name);

// ---- Lookups (free slots skipped; those for active entries skip temporary ones) ----

int32_t FindGatewayByName(const std::string& name);
// The active entry of that name (an empty name: the first active entry), or null.
GatewayRec* FindActiveGateway(const std::string& name);
bool CopyGatewayByName(const std::string& name, GatewayRec* out);
// The entry whose mailbox is (volume, folder): 0 with a copy, or 1048.
KLErr GetGatewayByMailbox(int16_t volume, uint32_t dirId, GatewayRec* out);
// Field 1197 of the gateway whose mailbox that is; 50 when none.
int32_t GetGatewayCost(int16_t volume, uint32_t dirId);
// The account (user id of its directory entry): 0, or 1003.
KLErr GetGatewayAccount(const std::string& name, std::string* account);
// The options word of a slot: 0, or 1048 outside the slots in use.
KLErr GetGatewayOptions(int32_t index, uint16_t* options);
// The entry serving a site (site 0 never matches): its index or -1.
int32_t FindGatewayBySiteID(uint32_t siteId, GatewayRec* out);
// The first in-use entry of link kind Doc (the desk server's home gateway), or -1.
int32_t FindDocGateway();
// Copies a gateway directory record's extra text into the active entry of its name: 0 or 1081.
KLErr SetGatewayRemoteInfo(const CR& record);
// Whether a calling account is that of an installed gateway (an active, non-temporary entry).
bool IsGatewayAccount(const std::string& userId);

// Whether two gateway names are the same, case ignored.
bool GatewayNamesEqual(std::string_view a, std::string_view b);

// Client kinds of gateway sessions (10, 12-19) and of service sessions (14-19).
bool IsGatewaySessionKind(uint32_t kind);
bool IsServiceSessionKind(uint32_t kind);
// Name types that receive mail: 1, 3, 4, 5, 7 and 20.
bool IsMailNameType(uint32_t type);

// The console's listing: "%d Gateways\n" with the slots in use, then a line per entry.
void ListGateways();
// Frees the table (server stop, tests).
void ResetGatewayTable();
