// The gateway client: the server as a client of a peer server over one link. It logs in
// with the gateway's user id and password, walks the chosen folders of its account at the
// peer (mailbox, site-sync and directory-sync folders, offline conferences, calendar),
// opens every message-like item, takes in its parts and attachments, hands them to the
// inbound import, and once an item is filed here deletes it at the peer (mailbox items) or
// marks it. Then it logs out.
//
// The client never blocks: it is driven by the replies the session hands it
// (GatewayClientEvent) and by its idle step's two time-outs (GatewayClientIdle). Records
// are in host order, kQVPRecordSize bytes, as the link reads and sends them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/klerr.h"

class LCB;

// The run's flags.
inline constexpr uint32_t kGWCPassWhole = 0x400;       // text and form parts passed on whole (always)
inline constexpr uint32_t kGWCKeepRemote = 0x800;      // mark mailbox items instead of deleting them
inline constexpr uint32_t kGWCScanMailbox = 0x1000;    // special code 1
inline constexpr uint32_t kGWCScanOffline = 0x4000;    // special code 2
inline constexpr uint32_t kGWCScanSiteSync = 0x8000;   // special code 4
inline constexpr uint32_t kGWCScanDirSync = 0x10000;   // special code 3
inline constexpr uint32_t kGWCSiteData = 0x20000;      // the site object's data is passed on (always)
inline constexpr uint32_t kGWCScanCalendar = 0x200000; // special code 21

enum GatewayClientState : uint32_t {
  kGWCDesktop = 0,     // the remote desktop was asked for
  kGWCWaiting = 1,     // a request is outstanding
  kGWCFinished = 2,    // the result is final
  kGWCFolderName = 3,  // a folder was opened; its name is awaited
  kGWCTaking = 4,      // a message, a download or a folder's end is pending
  kGWCLogin = 5,       // the login was sent
  kGWCLogout = 6,      // the logout was sent
  kGWCHolding = 7,     // done; the logout waits while the peer's own run uses the link
};

// The client's codes.
inline constexpr int32_t kGWCErrNoMemory = 3001;
inline constexpr int32_t kGWCErrNoReply = 3002;
inline constexpr int32_t kGWCErrSilence = 3003;
inline constexpr int32_t kGWCErrIncomplete = 3006;
inline constexpr int32_t kGWCErrStopped = 3010;

// The reply and inactivity time-outs (ticks).
inline constexpr uint32_t kGWCTimeoutTicks = 3600;

// What the client hands the inbound import. Every part is an object data record (host
// order, kQVPRecordSize bytes: object number, data type, index, 0, then the part).
struct GatewayImport {
  void* context = nullptr;
  // The site record from the login reply: false when memory is short. The context is
  // released (releaseSite) when the client is destroyed, whether or not the login came.
  bool (*newSite)(void* context, const uint8_t* loginReply) = nullptr;
  void (*releaseSite)(void* context) = nullptr;
  // A part of the site object (id -3).
  void (*sitePart)(void* context, const uint8_t* record) = nullptr;
  // An item opened at the peer: its type and the open reply's record; null when memory is
  // short.
  void* (*newMessage)(void* context, uint16_t type, const uint8_t* openRecord) = nullptr;
  void (*part)(void* message, const uint8_t* record) = nullptr;
  // The item is complete (result 0) or abandoned: 0 when it was filed here (the client then
  // confirms it at the peer), else the code. The message is released either way.
  KLErr (*finish)(void* message, int32_t result) = nullptr;
  // The peer answered a confirm (a delete or a mark), in the order they were sent.
  void (*confirmed)(void* context) = nullptr;
};

// How the client reaches its link: a send (the link's own when null) and the wait while the
// link connects (a code other than 0 ends the wait).
struct GatewayClientIO {
  void* context = nullptr;
  KLErr (*send)(void* context, int32_t code, uint8_t* record) = nullptr;
  KLErr (*wait)(void* context) = nullptr;
  // Where the console lines "Gateway[%s]: %s" and "GWC:" go (the console when null).
  void (*print)(void* context, const char* line) = nullptr;
  // Whether the peer is logged in on this link for a run of its own (served back over the
  // link this client made): a client that is done keeps the link until the peer logs out.
  bool (*peerRunning)(void* context) = nullptr;
};

struct GatewayClient;

struct GatewayClientStart {
  LCB* link = nullptr;  // null: only `io.send` carries the requests (tests)
  std::string userId;   // at most 15
  std::string password; // at most 12
  uint16_t codePage = 1252;
  uint32_t flags = kGWCPassWhole | kGWCSiteData;
  GatewayClientIO io;
  GatewayImport import;
};

// Starts a run: waits for the link (when one is given), then sends the login. 0 with *out;
// 3001 when memory is short; the link's code, 4006-4009 for a failed call, 3010 when the
// run was stopped while waiting. On failure no client is left.
KLErr StartGatewayClient(const GatewayClientStart& start, GatewayClient** out);
// One reply or event from the peer (`record` host order, kQVPRecordSize bytes).
void GatewayClientEvent(GatewayClient* client, int32_t code, const uint8_t* record);
// The time-outs: 3002 when a reply is overdue, 3003 when the peer fell silent.
void GatewayClientIdle(GatewayClient* client);
// Asks the run to end with `code`: a logout when logged in, else finished at once.
void StopGatewayClientRun(GatewayClient* client, int32_t code);
void SetGatewaySizeLimit(GatewayClient* client, int32_t bytes);
// Every item still being taken in is abandoned (3006) and closed at the peer, the client
// logs out when still logged in, the site record is released, and the client is freed.
void DestroyGatewayClient(GatewayClient* client);

uint32_t GatewayClientState(const GatewayClient* client);
KLErr GatewayClientResult(const GatewayClient* client);
// The open path for the session list: at most 25 bytes, the object type of each open level,
// of a message and of its attachment, with bit 7 set.
size_t GatewayClientPath(const GatewayClient* client, uint8_t* out, size_t room);

// The client's banner on the console at each start (the trace level is the scheduler's
// gGatewayTrace).
extern bool gGatewayClientBanner;
