// The session record as the object store sees it: the fields the store reads and writes of
// a client session, the running session (CurrentSession) and the table of all sessions.
//
// The session layer above the store completes the record with its own fields; the store
// only touches the ones below. Every session runs on a cooperative task of its own, so the
// running task's session is the current one; system tasks run with CurrentSession null and
// are billed nothing.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/store/format/objectid.h"
#include "server/store/format/profformat.h"

struct OCB;
class LCB;
struct UserProfileRef;
struct SessionEvent;

// Session states; above kSessConnCLUI the user is logged in.
enum SessionState : int32_t {
  kSessIdle = 0,
  kSessGateHold = 1,
  kSessConnected = 2,
  kSessGateway = 3,
  kSessConnHold = 4,
  kSessConnCLUI = 5,
  kSessLoggedIn = 6,
  kSessLogoutWarn = 7,
};

inline constexpr uint32_t kMaxSessions = 2500;

// An item a gateway peer's open marked read for the session's account: it is read for good
// only once the peer confirms it (deletes it or sets its read mark).
struct GatewayOpenedItem {
  ObjectId container{};
  uint32_t uid = 0;
  int32_t index = 0;
};

struct SessionRec {
  uint32_t number = 0;             // printed as "Sess %lu"
  int32_t state = kSessIdle;
  uint32_t nextObjectNumber = 10;  // the next client object reference
  OCB* openList = nullptr;         // blocks open for the session's own work and retrieved ones
  OCB* retrievalQueue = nullptr;   // blocks the client opened whose data is still being sent
  uint32_t currentObject = 0;
  ObjectId homeObject{};
  LCB* link = nullptr;             // not owned
  unsigned char userName[32] = {}; // length-prefixed
  uint32_t userId = 0;
  uint8_t user[kCRSize] = {};      // copy of the user's directory record
  // The user's name as the directory shows it (length-prefixed, at most 39 characters): the
  // author of what the session makes. Empty before a login.
  unsigned char authorName[40] = {};
  uint32_t diskUseK = 0;           // the user's disk use in kilobytes
  UserProfileRef* profile = nullptr;
  ObjectId desktop{};
  OCB* mailbox = nullptr;
  uint8_t mailboxKind = 0;
  SessionEvent* eventQueue = nullptr;
  uint16_t privileges[2] = {};             // privilege words 1 and 2
  uint8_t effectivePrivileges[kPrivRecordSize] = {};
  uint16_t privilegeFlags = 0;             // bits 0x0008, 0x0010, 0x0020, 0x0800, 0x1000
  uint32_t privilegedUser = 0;
  int32_t memUsed = 0;                  // bytes billed to the session
  int32_t memLimit = 0x7FFFFFFF;        // the allowance
  uint32_t protocolVersion = 0;
  int32_t clientVersion = 0;
  uint32_t clientKind = 1;
  uint32_t loginOptions = 0;               // 0x0001 directory change events, 0x0002 extended client
  uint32_t loginAsGuest = 0;
  int16_t chatOff = 0;
  uint16_t clientCodePage = 0;
  uint16_t activity = 0;                   // low byte shown in the system monitor
  uint32_t refreshPending = 0;
  uint32_t taskId = 0;                     // the session's task; 0 once it has ended
  uint32_t lastActivity = 0;               // seconds of the last client activity
  uint32_t loginTime = 0;                  // seconds at login
  uint32_t clui = 0;                       // a command-line session
  // The statistics block the session counts in (SessionClass: telecom, network, command line).
  uint8_t statsClass = 1;
  uint32_t gatewayClient = 0;              // the client is a gateway client of this server
  uint32_t gatewayOut = 0;                 // an outgoing gateway connection made by this server
  int32_t gatewayIndex = -1;               // gateway table index of the gateway the session runs
  // A gateway client of this server runs over the session's link (an outgoing run, or one
  // served back to a calling peer while the peer is logged in): replies go to that client.
  uint32_t gatewayRunning = 0;
  // The session options of the login's flags word, as the gateway services read them: bit 0
  // a service client (login flag 0x4000), bit 1 a service the server may advise to disconnect
  // (0x8000). The client's kind and other flags are not among them.
  uint16_t clientFlags = 0;
  uint32_t serviceAdvised = 0;             // "Advising service to ..." logged for this session
  // What a gateway peer logged in here opened and has not confirmed yet; the session's end
  // marks these unread again, so the next run offers them once more.
  std::vector<GatewayOpenedItem> gatewayOpened;
};

// The session whose task runs; null for system tasks.
extern SessionRec* CurrentSession;

// All session records in creation order (not owned).
struct SessionTableRec {
  SessionRec* records[kMaxSessions];
  uint32_t count;
};
extern SessionTableRec SessionTable;

// Appends a record to the table: 0, or 1018 when kMaxSessions are listed.
KLErr SessionTableAdd(SessionRec* session);
// Empties the table and clears CurrentSession (server stop and tests).
void SessionTableClear();

// Whether the session's state is a logged-in one.
inline bool SessionLoggedIn(const SessionRec& s) { return s.state > kSessConnCLUI; }
