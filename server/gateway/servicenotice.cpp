/*
 * Remembers up to two logged-in service sessions and posts gateway and mail events to them. Login
 * fills a slot by client kind and logout empties it, while each post checks again that the
 * remembered session is still valid, so an event with no live target is dropped and reported as
 * false. The second half advises service sessions to disconnect when the object they have open is
 * in memory or crowded, using the session state to avoid repeating the advice.
 */
#include "server/gateway/servicenotice.h"

#include <cstring>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "server/directory/crrecord.h"
#include "server/gateway/syncline.h"
#include "server/log/srvlog.h"
#include "server/service/objopen.h"
#include "server/session/formfields.h"
#include "server/session/sessevents.h"
#include "server/session/session.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/profiles/sysprofile.h"

namespace {

struct Target {
  SessionRec* session = nullptr;
  uint32_t kind = 0;
  uint32_t userId = 0;
};
// The sessions that get the gateway and monitor events: one per server, reached through
// ServerNoticeTargets() as the login throttle is.
struct NoticeTargets {
  // NoteServiceLogin puts kind 10 in slot 0 and kind 11 in slot 1.
  Target sessions[2];
};
NoticeTargets& ServerNoticeTargets() {
  static NoticeTargets one;
  return one;
}

constexpr uint32_t kFirstServiceKind = 10, kSecondServiceKind = 11;
constexpr uint16_t kServiceObject = 0xFFFC;  // -4
constexpr uint16_t kMailServiceData = 44;
constexpr int32_t kReplyObjectData = 8, kReplyLogoffWarning = 38;
constexpr uint16_t kFieldClientId = 1001;
constexpr uint16_t kServiceClient = 0x0001, kClientMayBeAdvised = 0x0002;
constexpr int16_t kFirstPseudoVolume = 32001;
constexpr uint32_t kCrowdedItems = 501;
constexpr uint16_t kAdviseDisconnect = 4;
constexpr uint16_t kForceGatewaysOperation = 10;  // the control request that forces gateways

// The target's session while it is still listed, logged in, of its kind and user.
SessionRec* Live(const Target& t) {
  // The stored pointer is only compared with the table's entries, and fields are read from the
  // entry that matches, so a session that has left the table is never dereferenced. Kind and user
  // id are compared too, because a new session may occupy the same address: a slot set for kind 10
  // yields null if that record now belongs to kind 0.
  if (t.session == nullptr) return nullptr;
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    SessionRec* s = SessionTable.records[i];
    if (s == t.session)
      return SessionLoggedIn(*s) && s->clientKind == t.kind && s->userId == t.userId ? s : nullptr;
  }
  return nullptr;
}

// Kind and user id are copied now, as Live later compares them with the session's current values.
// A null session empties the slot.
void Set(Target* t, SessionRec* s) {
  *t = Target{};
  if (s == nullptr) return;
  t->session = s;
  t->kind = s->clientKind;
  t->userId = s->userId;
}

bool Post(const Target& t, int32_t code, const uint8_t* record) {
  SessionRec* s = Live(t);
  return s != nullptr && PostReplyEvent(static_cast<Session*>(s), kEventDirectoryReply, code, record);
}

}  // namespace

void SetGatewayEventTarget(SessionRec* session) { Set(&ServerNoticeTargets().sessions[0], session); }
SessionRec* GetGatewayEventTarget() { return Live(ServerNoticeTargets().sessions[0]); }
void SetGatewaySecondTarget(SessionRec* session) { Set(&ServerNoticeTargets().sessions[1], session); }
SessionRec* GetGatewaySecondTarget() { return Live(ServerNoticeTargets().sessions[1]); }
bool PostGatewayEvent(int32_t code, const uint8_t* record) { return Post(ServerNoticeTargets().sessions[0], code, record); }
bool PostGatewaySecondEvent(int32_t code, const uint8_t* record) { return Post(ServerNoticeTargets().sessions[1], code, record); }

// Does not go through Post, because this event is an unsolicited reply and not a directory reply.
bool PostGatewayServiceStart() {
  SessionRec* s = Live(ServerNoticeTargets().sessions[0]);
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPControlRequest::kOperation, kForceGatewaysOperation);
  return s != nullptr && PostReplyEvent(static_cast<Session*>(s), kEventUnsolicitedReply, kQVPServerControl, record);
}

// A later login of the same kind takes over the slot from the earlier one. Without the service
// flag the kind alone is not enough.
void NoteServiceLogin(SessionRec* session, uint16_t clientFlags) {
  if ((clientFlags & kServiceClient) == 0) return;
  if (session->clientKind == kFirstServiceKind) SetGatewayEventTarget(session);
  if (session->clientKind == kSecondServiceKind) SetGatewaySecondTarget(session);
}

// Compares bare pointers and not Live, so the slot is emptied even if the session no longer counts
// as logged in. When a session that was already replaced logs out, its successor keeps the slot.
void NoteServiceLogout(const SessionRec* session) {
  for (Target& t : ServerNoticeTargets().sessions)
    if (t.session == session) t = Target{};
}

// Sends one client id field as object data to the second target. Any kind other than 11 is turned
// down with false before a record is built.
bool NotifyMailService(int32_t kind, uint16_t allRead, uint32_t clientId) {
  if (kind != static_cast<int32_t>(kSecondServiceKind)) return false;
  uint8_t field[16] = {};
  // The length 6 covers the two bytes that follow the header plus the four of the id.
  size_t n = MakeFieldHeader(kFieldClientId, 0, 6, field);
  field[n++] = 0;
  field[n++] = kWireLong;
  // High byte first: client id 0x00012345 goes out as 00 01 23 45.
  for (int shift = 24; shift >= 0; shift -= 8) field[n++] = static_cast<uint8_t>(clientId >> shift);
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPObjectData::kObjectNumber, kServiceObject);
  (void)QVPSet16(record, QVPObjectData::kDataType, kMailServiceData);
  (void)QVPSet16(record, QVPObjectData::kIndex, allRead);
  (void)QVPSet16(record, QVPObjectData::kLength, static_cast<uint16_t>(n | QVPObjectData::kLastChunk));
  std::memcpy(record + QVPObjectData::kBytes, field, n);
  return PostGatewaySecondEvent(kReplyObjectData, record);
}

void TellVoiceServiceMailbox(const SessionRec& reader, bool noneUnread) {
  CR user;
  // Users whose record cannot be read or who have no voice field are skipped, so the service hears
  // only of mailboxes with voice data.
  if (!user.FromBytes(reader.user, sizeof reader.user) || CRVoiceField(user).empty()) return;
  (void)NotifyMailService(static_cast<int32_t>(kSecondServiceKind), noneUnread ? 0xFFFF : 0, user.cid());
}

// Warns the session and moves it to the logout-warning state, which CheckServiceAdvice tests so as
// not to advise again while it lasts. Reason 3 is logged as a shutdown, any other as a disconnect.
KLErr AdviseService(SessionRec* session, uint16_t reason) {
  // A service that goes on working after the advice is advised again, but logged once.
  if (session->serviceAdvised == 0) LogErrorF("Advising service to %s.", reason == 3 ? "shut down" : "disconnect", 0);
  session->serviceAdvised = 1;
  session->state = kSessLogoutWarn;
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, 0, 0);
  (void)QVPSet16(record, 2, reason);
  (void)QVPSet16(record, 4, ServerSysProfile().U16(SysProfile::kTimeLimitSlack));
  return SendReply(static_cast<Session*>(session), kReplyLogoffWarning, record);
}

// Returns 0 when there is nothing to advise, otherwise the result of sending the advice.
KLErr CheckServiceAdvice(Session* session) {
  const uint16_t service = kServiceClient | kClientMayBeAdvised;
  // Both flags must be set: client flags of 1 masked with 3 give 1, not 3, and the session is left
  // alone.
  if (session->state == kSessLogoutWarn || (session->clientFlags & service) != service) return 0;
  bool queued = false;
  const OCB* current = session->currentObject != 0 ? FindOCB(session, session->currentObject, &queued) : nullptr;
  if (current == nullptr || current->ofr == nullptr) return 0;
  const OFR& object = *current->ofr;
  const bool inMemory = object.id.volume >= kFirstPseudoVolume;
  // The container test comes first because the directory header is read only for containers. 500
  // records are not yet crowded, 501 are.
  const bool crowded = (TypeFlags(object.id.type) & tfContainer) != 0 && OFRDirHeader(object).records() >= kCrowdedItems;
  return inMemory || crowded ? AdviseService(session, kAdviseDisconnect) : KLErr(0);
}

void ResetServiceNotices() {
  for (Target& t : ServerNoticeTargets().sessions) t = Target{};
}
