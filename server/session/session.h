// A client session as the session layer keeps it: the store's SessionRec completed with the
// fields of the connection and the login, the table of sessions, replies to the client and
// the delay that follows failed logins from one address.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>
#include <string>
#include <vector>

#include "server/store/format/objectid.h"
#include "server/store/sessions/sessionrec.h"

// The session record of a connection. Records are made once and reused for every connection
// (reset by ResetSession); the table in server/store lists them.
struct Session : SessionRec {
  bool pooled = true;            // a pooled network session (dropped on a failed login)
  bool linkParamsSet = false;    // the client negotiated link parameters (request 51)
  bool idle = false;             // the pass answered no request
  bool moreRequests = false;     // a handler asks the dispatcher for another packet
  bool killRequested = false;
  uint16_t flagsWord = 0;        // the login record's flags word kept for later login records
  uint32_t loginTime = 0;        // seconds
  uint32_t totalConnect = 0;     // the user's total connect seconds before this session
  uint32_t peerAddress = 0;      // IPv4, network order; 0 when unknown
  uint32_t connectedAt = 0;      // ticks: when the connection was handed to the session
  // A port session: failed attempts to open (reset) its line since it last answered; kept
  // from call to call, shown by the session listing ("No Reset (%u tries)").
  uint32_t initFailures = 0;
  uint32_t activityTick = 0;     // ticks: the last activity (lastActivity to the tick)
  // Before the login: the kinds of request whose first has counted as the client's activity
  // (kFirstLogin and the others below), and the requests refused (only the first is logged).
  uint8_t preLoginSeen = 0;
  uint32_t refusedBeforeLogin = 0;
  bool dropRequested = false;    // the connection ends after this pass
  bool closeNow = false;         // it ends without lingering: nothing is owed to the peer
  // A reply held back until heldUntil (ticks): the answer to a failed login. Or a request
  // held back until then: a login that waits its turn behind another attempt of its address
  // or user id (it holds a password: cleared once it has run).
  bool replyHeld = false;
  bool requestHeld = false;
  // The held reply answers a login that offered registration: the registration starts when it
  // goes (the login's user id and password wait in heldRequest meanwhile).
  bool registrationHeld = false;
  uint32_t heldUntil = 0;
  int32_t heldCode = 0;
  uint8_t heldReply[532] = {};
  uint8_t heldRequest[532] = {};
  // Timers (server/session/timers.h); times in seconds.
  uint32_t passCount = 0;           // the timer checks run on every 100th pass
  uint32_t nextKeepAlive = 0;       // reply 48 is due then
  uint32_t timeLimitEnd = 0xFFFFFFFF;  // the daily allowance runs out; all ones for none
  int32_t sessionTimeout = 0;       // idle seconds before the session ends; below 16 none
  uint32_t retrievalLevel = 6;
  bool selfRegistration = false;    // logged in to register (a login offered it), not as a user
  bool noticeSent = false;          // the connect notice of a waiting port session was given
  bool stopWaiting = false;         // event 8: a waiting port session gives up its line
  bool timedOut = false;            // ended by a timer (counted as a timeout)
  // The connection.
  int32_t connType = 0;             // the link's connection type
  uint16_t listenPort = 0;          // the TCP port (or pipe id) it came in on; 0 none
  // The mailbox this session's login counts on for the notification registrations
  // (server/session/notify.h).
  bool notifyCounted = false;
  int16_t notifyVolume = 0;
  int32_t notifyFolder = 0;
  // The user's preferences (fields 1100-1103 of "UserPref"; the third word switches chat off,
  // the fifth carries bit 7 of the login flags), set at login.
  uint16_t preferences[5] = {};
  // The client's settings (ten 16-bit values, fields 10000-10009 of an update to object -3).
  uint8_t clientSettings[20] = {};
  // Documents this session made and has not written to yet (server/dispatch/drafts.h).
  std::vector<ObjSpec> createdDrafts;
};

inline constexpr uint8_t kFirstLogin = 0x01;
inline constexpr uint8_t kFirstPreLoginUpdate = 0x02;
inline constexpr uint8_t kFirstRegistration = 0x04;

// Whether the user would see conferences newest first (the first preference, field 1100).
inline bool PrefersConferencesReversed(const Session& s) { return s.preferences[0] != 0; }

// Makes a session record for `portNumber` and lists it in the session table: 0 and *out;
// 1072 for port number 0; 1018 when the table holds kMaxSessions already. Nothing is listed
// on failure and *out is null. The table does not own the record: ReleaseSessions frees all.
KLErr NewSession(uint32_t portNumber, Session** out);
// Frees every record made by NewSession, with the events still queued on it, and empties the
// table (server stop and tests).
void ReleaseSessions();
// Adds the seconds from the session's login to `now` to its shared profile's seconds used
// today (the daily allowance counts them at the next login). Nothing for a session that is
// not logged in or holds no profile; counted once (the login time is cleared).
void AddSessionConnectTime(Session* session, uint32_t now);
// Clears the connection's and the login's fields (state Idle) for the next connection.
void ResetSession(Session* session);

// What a session hands back as it ends, before its hold on the user's profile goes (a logout,
// a failed link, the server's stop): the object service's un-read of the items a gateway peer
// opened and never confirmed. Installed by the object service; RunSessionEnding does nothing
// without it.
using SessionEndingHook = void (*)(Session* session);
void SetSessionEndingHook(SessionEndingHook hook);
void RunSessionEnding(Session* session);

// A gateway's logged-in session ended while its mailbox holds items the peer took (deleted
// ones): the mail queue is asked to clean the mailbox (an Audit item). Installed by
// deskserver's listener; without it nothing is asked.
using GatewayAuditHook = void (*)(const ObjectId& mailbox, const unsigned char* userName, uint32_t clientId,
                                  int32_t gatewayIndex);
void SetGatewayAuditHook(GatewayAuditHook hook);
// Hands the request to the hook (EndSession calls it).
void AskGatewayAudit(const ObjectId& mailbox, const unsigned char* userName, uint32_t clientId, int32_t gatewayIndex);

// The result a reply carries to a client of `clientVersion`: file-layer errors (4100-4199
// and negative) become protocol errors (4105 -> 1048, 4117 -> 1030, 4119 -> 1070, a full
// disk 4130 -> 1042, else 1039); 1093 becomes 1042 for clients older than 5312. *logged is set when the mapping is
// one the server logs ("File Error on Reply %d").
KLErr MapReplyResult(int32_t result, int32_t clientVersion, bool* logged);

// Where replies go instead of the link (tests capture them); null restores the link.
using SessionSendFn = KLErr (*)(Session* session, int32_t code, uint8_t* block, int32_t length);
void SetSessionSender(SessionSendFn send);
void ResetSessionSender();

// Sends `block` (host order, `length` bytes, at most one record) as reply `code` on the
// session's link. Unless the code is 8, 39 or 54 (a notice), a non-zero result in the first u16 is mapped
// first (MapReplyResult). 0 without a link (nothing sent); else the link's result (1027 for
// a dead link).
KLErr SendReplyLen(Session* session, int32_t code, int32_t length, uint8_t* block);
KLErr SendReply(Session* session, int32_t code, uint8_t* block);
// Reply `code` with a cleared record whose first u16 is `result`.
KLErr SendEmptyReply(Session* session, int32_t code, int32_t result);

// Holds `record` (kQVPRecordSize bytes) of request `code` back until tick `until`, when a
// pass runs it as if it had just come.
void HoldRequest(Session* session, int32_t code, const uint8_t* record, uint32_t until);
