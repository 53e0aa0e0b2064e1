// A gateway's configuration as its form-126 document gives it: the login at the remote, the
// account its peers log in with here, the link, the thresholds that start it on demand, the
// scans, the synchronisation switches and its two schedule windows.
//
// Passwords read here (field 1103) stay in the configuration; nothing in this library logs
// or shows them, and the form's field is blank for anyone but the administrator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/klerr.h"

// One schedule window (the first from fields 1109-1115, the second from 1159-1165).
struct GatewaySchedule {
  int16_t kind = 0;         // 0 off, 1 every day, 2 a range of week days
  int16_t firstDay = 1;     // 1 = Sunday .. 7 after normalising
  int16_t lastDay = -1;     // negative: the first day
  int16_t startHour = 4;
  int16_t startMinute = 0;
  int16_t endHour = 5;
  int16_t endMinute = 0;
  int32_t count = 0;        // runs in the window
  uint32_t interval = 0;    // seconds between runs; 0 divides the window by the count
};

// Link kinds (field 1101).
enum GatewayLinkKind : int16_t {
  kGWLinkLAN = 0, kGWLinkModem = 1, kGWLinkSerial = 2, kGWLinkCTB = 3, kGWLinkTCP = 4, kGWLinkIPX = 5,
  kGWLinkDoc = 6, kGWLinkISDN = 7,
};

// Option bits (one word): 4, 5 carried (fields 1154, 1190), 6 loose inbound name searches
// (1194), 7 keep mail at the remote (1199).
inline constexpr uint16_t kGWOptLooseNames = 0x40, kGWOptKeepRemote = 0x80;
// Synchronisation bits (one word): site sync (1183), directory sync (1166), a restricted
// listing in site-sync files (1167).
inline constexpr uint16_t kGWSyncSite = 0x1, kGWSyncDir = 0x2, kGWSyncRestricted = 0x4;

// Batch administration of inbound mail (field 1198).
inline constexpr int16_t kGWBatchAccept = 0, kGWBatchRemoteOnly = 1, kGWBatchSuppress = 2;

struct GatewayConfig {
  std::string userId;          // 1196, at most 15: the login at the remote (empty: our site number)
  std::string password;        // 1103, at most 12
  std::string account;         // 1102, at most 15: the user id of the gateway's directory entry
  int16_t session = 0;         // 1153: the session number that must run it (0 any)
  int16_t linkKind = kGWLinkTCP;  // 1101
  std::string address;         // 1105 (at most 127; the phone number or CTB address folded in)
  std::string phone;           // 1104, at most 127 (kinds 1 and 7)
  std::string ctbAddress;      // 1158, at most 127 (kind 3)
  int16_t queuedThreshold = 0;  // 1140
  int16_t queuedCount = 0;
  int16_t urgentThreshold = 0;  // 1141
  int16_t urgentCount = 0;
  uint16_t options = 0;        // bits 4-7 from 1154, 1190, 1194, 1199
  uint16_t sync = 0;           // bits 0-2 from 1183, 1166, 1167
  // 1198. A document that holds no value takes "accept only what originated at the remote
  // site": mail from a peer never runs batch administration unless the administrator says so.
  int16_t batchMode = kGWBatchRemoteOnly;
  int16_t retryLimit = 0;      // 1185
  int16_t routeCost = 50;      // 1197
  int32_t retryInterval = 300;  // 1186, seconds
  std::string privilegeGroups;  // the groups of the document's To list, one index byte pair each (at most 100 bytes)
  std::string firstDocument;   // 1205, at most 255: the connection document of a first attempt
  std::string retryDocument;   // 1206, at most 255: of a retry
  int16_t syncFolders = 0;     // 1200: 0 none, 1 site-sync, 2 site-sync and directory-sync
  int16_t periodicUnit = 0;    // 1203, seconds
  int32_t periodicCount = 0;   // 1204
  int16_t scanMailbox = 0;     // 1210
  int16_t scanOffline = 0;     // 1207
  uint32_t siteId = 0;         // 1208
  int32_t sizeLimit = 0;       // 1211, bytes
  int16_t scanCalendar = 0;    // 1214
  uint16_t codePage = 0;       // set when a run starts
  // The desk server's home gateway only: connect at start-up, before shut-down, status window.
  int16_t connectAtStart = 0;     // 1201
  int16_t connectBeforeStop = 0;  // 1202
  int16_t statusWindow = 0;       // 1212
  // Stored, not acted on.
  int16_t carried[7] = {};     // 1129, 1531, 1532, 1533, 1149, 1155, 1142
  std::string carriedText[3];  // 1213, 1106, 1209, at most 31 each
};

// Reads a gateway document's tagged form fields (`form`, `length` bytes) into *config and
// its two schedule windows (defaults first; fields the document lacks keep them). The
// schedules are not yet normalised. The address is folded: kinds 1 and 7 take the phone
// number, kind 3 the CTB address. 0, or 1050 when a field runs past the data (the fields
// before it are taken).
KLErr ReadGatewayFields(const uint8_t* form, size_t length, GatewayConfig* config, GatewaySchedule schedules[2]);

// After the form is read: a negative last day becomes the first; both days go up by one; a
// count index 0-9 is 1-10 runs, 10-14 are 25, 50, 100, 720, 1440 runs; 10000 + i (i 0-6) is a
// run every 60, 300, 600, 900, 1200, 1800 or 3600 seconds (count 10000). 0, or 1072 for a
// window that is on and has a day outside 0-6, a count index outside 0-14 and 10000-10006,
// an hour outside 0-23, or starts when it ends: such a window is turned off.
KLErr NormaliseSchedule(GatewaySchedule* schedule);

// Hands each tagged field of `form` (its id, value and value length, the value inside the
// form) to `visit`, in order: 0, or 1050 when a field runs past the data (the fields before
// it were handed on).
template <typename Visit>
KLErr ForEachFormField(const uint8_t* form, size_t length, Visit visit);

// A text value (wire type 0: length byte and characters) cut to `maximum`: false for any
// other value.
bool FormTextValue(const uint8_t* value, uint32_t length, size_t maximum, std::string* out);

// Clears a configuration's secrets from memory.
void WipeGatewaySecrets(GatewayConfig* config);

KLErr NextGatewayFormField(const uint8_t* form, size_t length, size_t* at, uint16_t* id, const uint8_t** value,
                             uint32_t* valueLength);

template <typename Visit>
KLErr ForEachFormField(const uint8_t* form, size_t length, Visit visit) {
  size_t at = 0;
  uint16_t id = 0;
  const uint8_t* value = nullptr;
  uint32_t n = 0;
  while (at < length) {
    if (const int32_t e = NextGatewayFormField(form, length, &at, &id, &value, &n); e != 0) return e;
    visit(id, value, n);
  }
  return 0;
}
