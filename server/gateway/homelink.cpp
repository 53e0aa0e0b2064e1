/*
 * Runs the home gateway on demand, holds a shut-down back until its run has ended, routes names
 * through it and shows its progress in a status window. One HomeLinkRun holds the waiting
 * shut-down and the window, while the owner and routing switches live in the system profile.
 * DSVShutdown may leave a shut-down pending; OnGatewayRunEnd then completes it, or OnOwnerLogin
 * cancels it. ShowHomeStatus opens, closes and refreshes the window according to the gateway's
 * setting. The window belongs to one session at a time, and that pointer has to be dropped when
 * the session ends.
 */
#include "server/gateway/homelink.h"

#include <cstring>
#include <string_view>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "runtime/klconsole.h"
#include "runtime/klstring.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/gateway/gatewaysched.h"
#include "server/gateway/gatewaysession.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/internet.h"
#include "server/gateway/logwindow.h"
#include "server/mail/routes.h"
#include "server/service/retrieval.h"
#include "server/session/formfields.h"
#include "server/session/notices.h"
#include "server/session/serverstate.h"
#include "server/session/session.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/format/srverrors.h"

namespace {

// What the window shows, kept between updates so that a notice may change just one part. Assigning
// a fresh StatusWindow both marks it closed and clears the texts. Each text holds a length byte
// and up to 81 characters.
struct StatusWindow {
  Session* session = nullptr;  // the session it is open on; null when closed
  uint16_t status = 0;
  unsigned char text1[82] = {};
  unsigned char text2[82] = {};
  int16_t field8002 = 0;
};

// The home link's waiting shut-down and its status window: one per server, reached through
// ServerHomeLink() as the login throttle is.
struct HomeLinkRun {
  bool shutdownPending = false;
  bool shutdownRequested = false;  // the shut-down went out to the sessions: the final save runs
  StatusWindow status;
};
HomeLinkRun& ServerHomeLink() {
  static HomeLinkRun one;
  return one;
}

constexpr uint8_t kObjFormDocument = 17;
constexpr uint16_t kStatusForm = 87;
constexpr uint32_t kDeskWindowRights = 0x15F00;
constexpr int32_t kReplyOpenUnasked = 60, kReplyClosed = 12;
// Room for the four fields of UpdateStatusWindow: two texts of at most 84 bytes and two shorts of
// 4 make 176, and four headers of up to 12 bytes bring that to 224.
constexpr size_t kStatusFieldsMax = 232;

GatewayRec* HomeGateway() {
  const int32_t index = FindDocGateway();
  return index >= 0 ? GatewayAt(index) : nullptr;
}

// A text that is just "*" stands for "keep what is shown"; UpdateStatusWindow skips it.
bool IsStar(const unsigned char* text) { return text != nullptr && text[0] == 1 && text[1] == '*'; }

// A tagged field: short header, then the value (wire type and data), big-endian.
void PutField(uint8_t* out, size_t capacity, size_t* at, uint16_t id, const uint8_t* value, size_t n) {
  uint8_t header[12];
  const size_t h = MakeFieldHeader(id, 0, static_cast<uint32_t>(n), header);
  // A field that does not fit is left out whole and `at` stays put, so the buffer never ends in
  // half a field.
  if (*at + h + n > capacity) return;
  std::memcpy(out + *at, header, h);
  std::memcpy(out + *at + h, value, n);
  *at += h + n;
}

void PutShort(uint8_t* out, size_t capacity, size_t* at, uint16_t id, int16_t v) {
  // The value is a zero byte, the wire type and the number with its high byte first: 258 ends in
  // 01 02.
  const uint8_t value[4] = {0, kWireShort, static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8),
                            static_cast<uint8_t>(v & 0xFF)};
  PutField(out, capacity, at, id, value, sizeof value);
}

void PutText(uint8_t* out, size_t capacity, size_t* at, uint16_t id, const unsigned char* text) {
  // Three bytes precede the characters: zero, wire type and length. "abc" therefore makes a value
  // of 6 bytes.
  uint8_t value[3 + 81] = {0, kWireText};
  const size_t n = text[0] > 81 ? 81 : text[0];
  value[2] = static_cast<uint8_t>(n);
  std::memcpy(value + 3, text + 1, n);
  PutField(out, capacity, at, id, value, 3 + n);
}

KLErr OpenStatusWindow(Session* s) {
  HomeLinkRun& link = ServerHomeLink();
  // There is one window for the server, so an open one stays where it is, even when another
  // session asks. That also makes repeated calls harmless to its texts.
  if (link.status.session != nullptr) return 0;
  link.status = StatusWindow{};
  link.status.session = s;
  uint8_t rec[kQVPRecordSize] = {};
  rec[QVPOpenReply::kType] = kObjFormDocument;
  (void)QVPSet16(rec, QVPOpenReply::kObjectNumber, static_cast<uint16_t>(kStatusWindowObject));
  (void)QVPSet16(rec, QVPOpenReply::kFormId, kStatusForm);
  (void)QVPSet32(rec, QVPOpenReply::kRights, kDeskWindowRights);
  return ObjSvcSend(s, kReplyOpenUnasked, rec, QVPOpenReply::kSize).code();
}

KLErr CloseStatusWindow() {
  HomeLinkRun& link = ServerHomeLink();
  // The session is taken out before the state is cleared, because the closing reply still has to
  // go to it.
  Session* s = link.status.session;
  if (s == nullptr) return 0;
  link.status = StatusWindow{};
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, 2, static_cast<uint16_t>(kStatusWindowObject));
  return ObjSvcSend(s, kReplyClosed, rec, 4).code();
}

KLErr UpdateStatusWindow(uint16_t code, const unsigned char* text1, const unsigned char* text2) {
  HomeLinkRun& link = ServerHomeLink();
  if (link.status.session == nullptr) return 0;
  link.status.status = code;
  // A null text or "*" keeps the stored one: "*" with "Done" changes the second line only. All
  // four fields are sent each time, so the client gets the complete state.
  if (text1 != nullptr && !IsStar(text1)) KLPStrNCopy(link.status.text1, text1, 81);
  if (text2 != nullptr && !IsStar(text2)) KLPStrNCopy(link.status.text2, text2, 81);
  uint8_t fields[kStatusFieldsMax];
  size_t n = 0;
  PutShort(fields, sizeof fields, &n, 1000, static_cast<int16_t>(link.status.status));
  PutText(fields, sizeof fields, &n, 1001, link.status.text1);
  PutText(fields, sizeof fields, &n, 1002, link.status.text2);
  PutShort(fields, sizeof fields, &n, 8002, link.status.field8002);
  return SendObjData(link.status.session, static_cast<uint16_t>(kStatusWindowObject), kDataForm, 0, fields,
                     static_cast<uint32_t>(n), true)
      .code();
}

}  // namespace

uint32_t ServerOwnerCid() { return ServerSysProfile().U32(SysProfile::kOwnerCid); }
void SetServerOwnerCid(uint32_t cid) { ServerSysProfile().SetU32(SysProfile::kOwnerCid, cid); }
bool RouteUnresolvedHome() { return ServerSysProfile().U16(SysProfile::kRouteUnresolvedHome) != 0; }
bool RouteBoundThroughHome() { return ServerSysProfile().U16(SysProfile::kRouteBoundThroughHome) != 0; }
void SetHomeRouting(bool unresolved, bool bound) {
  ServerSysProfile().SetU16(SysProfile::kRouteUnresolvedHome, unresolved ? 1 : 0);
  ServerSysProfile().SetU16(SysProfile::kRouteBoundThroughHome, bound ? 1 : 0);
}

bool ResolveViaHomeGateway(bool* routed, unsigned char* address, unsigned char* name, CR* out) {
  const GatewayRec* home = HomeGateway();
  if (home == nullptr) return false;
  unsigned char homeName[32] = {};
  KLPStrSet(homeName, std::string_view(home->name).substr(0, 23));
  CR record;
  // RemoteNameToCR answers 0 when it finds no record. Each return of false comes before the first
  // write to the caller's arguments, so an unrouted name is left untouched.
  if (RemoteNameToCR(homeName, &record) == 0) return false;
  if (*routed) {
    // Bound for another gateway: through the home gateway as a route of that gateway's name.
    if (!RouteBoundThroughHome() && !IsInternetGateway(name)) return false;
    // The home gateway's record keeps its other fields and takes only the route type and the
    // target gateway's name.
    record.setNameType(kNTRoute);
    record.setLastName(name);
  } else {
    if (!RouteUnresolvedHome()) return false;
    // The name has to move to the address before it is overwritten. With a home gateway "Home",
    // the name "Ann Lee" ends as address "Ann Lee" and name "Home".
    KLPStrNCopy(address, name, 200);
    KLPStrNCopy(name, homeName, 23);
  }
  *routed = true;
  *out = record;
  return true;
}

void AnnounceDeskServer() {
  GatewayRec* home = HomeGateway();
  if (home == nullptr) return;
  if (home->config.connectAtStart != 0) ForceGatewayStart(home);
  unsigned char document[256] = {}, name[32] = {};
  // 255 characters is the most that one length byte can count, and with that byte they fill the
  // buffer.
  KLPStrSet(document, std::string_view(home->config.firstDocument).substr(0, 255));
  KLPStrSet(name, std::string_view(home->name).substr(0, 23));
  KLConsolePrintf("Connect using: %#s\nServer:        %#s\n", document, name);
  int32_t count = 0;
  CR owner;
  if (ServerOwnerCid() != 0 && ODFindByCID(ServerOwnerCid(), &count, &owner) == 0 && count > 0) {
    uint8_t formatted[40] = {};
    ODFormatName(owner, formatted, 39);
    KLConsolePrintf("User:          %#s\n", formatted);
  }
}

void DSVShutdown() {
  GatewayRec* home = HomeGateway();
  if (home != nullptr && home->config.connectBeforeStop != 0) {
    // The flag is set before the run is forced, so that the end of that run finds the shut-down
    // waiting.
    ServerHomeLink().shutdownPending = true;
    ForceGatewayStart(home);
    return;
  }
  RequestPoliteShutdown();
  ServerHomeLink().shutdownRequested = true;
}

KLErr ConnectHomeNow() {
  GatewayRec* home = HomeGateway();
  if (home == nullptr) return kSrvErrNotFound;
  ForceGatewayStart(home);
  return 0;
}

KLErr DisconnectHome() {
  const int32_t index = FindDocGateway();
  if (index < 0) return kSrvErrNotFound;
  (void)StopGatewaySessions(index);
  return 0;
}

bool ShutdownPending() { return ServerHomeLink().shutdownPending; }
bool ShutdownRequested() { return ServerHomeLink().shutdownRequested; }

void OnGatewayRunEnd(SessionRec* session) {
  HomeLinkRun& link = ServerHomeLink();
  CR user;
  (void)user.FromBytes(session->user, kCRSize);
  // A person's session is no gateway run: its windows are forgotten, and it neither sends notices
  // nor releases a waiting shut-down.
  if (user.nameType() == kNTPerson) {
    ForgetDeskWindows(session);
    return;
  }
  if (session->state != kSessIdle) {
    (void)NotifyAllSessions(kNoticeWorking, nullptr, reinterpret_cast<const unsigned char*>("\x01*"));
    return;
  }
  (void)NotifyAllSessions(2, nullptr, nullptr);
  (void)NotifyAllSessions(kNoticeDone, nullptr, nullptr);
  if (link.shutdownPending) {
    // Clearing the flag first means that a later run end does not request the shut-down again.
    link.shutdownPending = false;
    RequestPoliteShutdown();
    link.shutdownRequested = true;
  }
}

void OnOwnerLogin(Session* session) {
  HomeLinkRun& link = ServerHomeLink();
  CR user;
  (void)user.FromBytes(session->user, kCRSize);
  // Only a person's login goes further. A gateway logging in must not cancel the shut-down that is
  // waiting for a gateway run.
  if (user.nameType() != kNTPerson) return;
  if (link.shutdownPending) {
    link.shutdownPending = false;
    KLConsolePrintf("DSV: Shutdown cancelled\n");
  }
  const GatewayRec* home = HomeGateway();
  if (home != nullptr && home->config.statusWindow == 0) (void)OpenStatusWindow(session);
}

KLErr ShowHomeStatus(Session* session, uint16_t code, const unsigned char* text1, const unsigned char* text2) {
  const GatewayRec* home = HomeGateway();
  if (home == nullptr) return 0;
  const int16_t setting = home->config.statusWindow;
  int32_t e = 0;
  // With setting 1 the window lives for one connection: the connecting notice opens it, later
  // codes refresh it and code 2 closes it. With setting 0 it is reopened at any code if it was
  // closed, and with setting 2 it is closed if still open.
  if (code == kNoticeConnecting && setting != 2) e = OpenStatusWindow(session);
  if (e == 0 && code == 2 && setting == 1) e = CloseStatusWindow();
  if (e == 0 && setting == 0) e = OpenStatusWindow(session);
  if (e == 0 && setting == 2) e = CloseStatusWindow();
  // After a close the stored session is null, so no update follows. A session that does not hold
  // the window is sent nothing.
  if (e == 0 && ServerHomeLink().status.session == session) e = UpdateStatusWindow(code, text1, text2);
  return e;
}

KLErr CloseDeskWindow(Session* session, int32_t objectNumber) {
  if (objectNumber == kStatusWindowObject) {
    // The record is dropped without CloseStatusWindow, because the client has already closed the
    // window and needs no closing reply.
    ForgetDeskWindows(session);
    return 0;
  }
  if (objectNumber == kLogWindowObject) {
    ForgetLogWindow(session);
    return 0;
  }
  return kSrvErrInvalidObjID;
}

void ForgetDeskWindows(const SessionRec* session) {
  HomeLinkRun& link = ServerHomeLink();
  // Only the session that holds the window clears it; when any other session ends, the window
  // stays open.
  if (session != nullptr && link.status.session == session) link.status = StatusWindow{};
  ForgetLogWindow(session);
}

bool StatusWindowOpen(const Session* session) {
  const Session* open = ServerHomeLink().status.session;
  // A closed window has a null session, so a null argument must not count as a match.
  return open != nullptr && open == session;
}

void ResetHomeLink() {
  HomeLinkRun& link = ServerHomeLink();
  link.shutdownPending = false;
  link.shutdownRequested = false;
  // The state is dropped silently: a session that still shows the window is not told.
  link.status = StatusWindow{};
}
