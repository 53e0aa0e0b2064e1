#include "server/dispatch/dispatcher.h"

#include <cstring>
#include <ctime>

#include "protocol/qvp_datalink.h"
#include "protocol/qvp_lcb.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_records.h"
#include "runtime/kldate.h"
#include "runtime/klsys.h"
#include "server/dispatch/login.h"
#include "server/dispatch/pseudorequests.h"
#include "server/log/srvlog.h"
#include "server/session/sessevents.h"
#include "server/session/session.h"
#include "server/session/timers.h"

namespace {

RequestHandler gHandlers[kMaxRequestCode + 1] = {};
IdleHandler gIdle = nullptr;
uint32_t gPreLoginTicks = 60 * 60;

// A pass reads at most this many further packets when a handler asks for more.
constexpr int32_t kDispatchBudget = 5;

void DropSession(Session* session) {
  session->dropRequested = true;
  session->state = kSessIdle;
}

// Request 51: the client's link parameters, answered with the server's version; the agreed
// parameters take effect once the reply is out.
int32_t DoLinkParams(Session* session, uint8_t* request) {
  if (session->link == nullptr) return 0;
  CDataLink& link = *session->link->dataLink;
  uint8_t reply[kQVPRecordSize] = {};
  reply[kQVPParamFlags] = request[kQVPParamFlags];
  QVPPutHost16(reply, kQVPParamPacket, QVPGetHost16(request, kQVPParamPacket));
  QVPPutHost16(reply, kQVPParamWindow, QVPGetHost16(request, kQVPParamWindow));
  QVPPutHost16(reply, kQVPParamReplyVersion, kServerVersion);
  QVPPutHost16(reply, kQVPParamReplyPreferred, QVPGetHost16(request, kQVPParamRequestPreferred));
  link.ApplyPeerParams(reply, 0, 0, 0);
  uint8_t agreed[kQVPRecordSize];
  std::memcpy(agreed, reply, sizeof agreed);
  link.SetEventMark(0);
  const KLErr e = link.Send(kQVPParamCode, static_cast<int32_t>(kQVPParamReplySize), reply, nullptr, 0, 1, 0);
  if (!e.ok()) return e.code();
  link.ApplyPeerParams(agreed, 1, 0, 0);
  link.SetPeerKeyState(QVPGetHost32(request, kQVPParamRequestSeed));
  link.SetEventMark(1);
  return 0;
}

// Request 5 when logged in: reply 5 with the connect seconds and the user's totals, then the
// connection ends.
int32_t DoLogout(Session* session, uint8_t*, int32_t) { return EndSession(session, true); }

int32_t PreLogin(Session* session, int32_t code, uint8_t* record) {
  session->idle = true;
  switch (code) {
    case 0:
      if (KLTickCount() - session->connectedAt > gPreLoginTicks) {
        LogErrorF("Session %d: no login in time", static_cast<int32_t>(session->number), 1010);
        DropSession(session);
      }
      return 0;
    case kQVPLogin:
      session->idle = false;
      return DoLogin(session, record);
    case kQVPLogout:
      DropSession(session);
      return 0;
    case kQVPUpdateField:
      session->idle = false;
      return DoPreLoginUpdate(session, record);
    case 50:
      session->idle = false;
      return DoSelfRegister(session, record);
    case kQVPParamCode:
      session->linkParamsSet = true;
      return DoLinkParams(session, record);
    default:
      LogErrorF("Request %d before login", code, 1010);
      return 0;
  }
}

int32_t LoggedIn(Session* session, int32_t code, uint8_t* record) {
  session->idle = false;
  switch (code) {
    case 0:
      session->idle = true;
      return gIdle != nullptr ? gIdle(session) : 0;
    case kQVPLogin:
      LogErrorF("Request %d", code, 1013);
      return 0;
    case kQVPLogout:
      return DoLogout(session, record, code);
    case kQVPObjectData:
      LogErrorF("Request %d", code, 1011);
      return 0;
    case 47:
      return SendEmptyReply(session, code, 1001);
    case 48:
      return SendEmptyReply(session, code, 0);
    case 49:
      return 0;
    default:
      break;
  }
  if (code > 0 && code <= kMaxRequestCode && gHandlers[code] != nullptr) return gHandlers[code](session, record, code);
  return SendEmptyReply(session, code, 1011);
}

}  // namespace

bool LinkErrorEndsSession(int32_t result) {
  return result == 1027 || result == 1044 || result == 1061 || (result >= 1600 && result <= 1699);
}

void SetRequestHandler(int32_t code, RequestHandler handler) {
  if (code > 0 && code <= kMaxRequestCode) gHandlers[code] = handler;
}

void SetIdleHandler(IdleHandler handler) { gIdle = handler; }
IdleHandler GetIdleHandler() { return gIdle; }

int32_t DispatchRequest(Session* session, int32_t code, uint8_t* record) {
  if (session->state == kSessIdle || session->state == kSessGateHold) return 0;
  const int32_t e = SessionLoggedIn(*session) ? LoggedIn(session, code, record) : PreLogin(session, code, record);
  if (!session->idle) NoteSessionActivity(session);
  return e;
}

void SetPreLoginTimeout(uint32_t ticks) { gPreLoginTicks = ticks; }

void ResetRequestHandlers() {
  std::memset(gHandlers, 0, sizeof gHandlers);
  gIdle = nullptr;
}

ServerIdentity& ServerIdentityInfo() {
  static ServerIdentity identity;
  return identity;
}

bool ServeHeld(Session* session) {
  if (!session->replyHeld && !session->requestHeld) return false;
  // Requests wait in the link while a failed login's answer, or a login waiting its turn,
  // is held back.
  if (static_cast<int32_t>(KLTickCount() - session->heldUntil) < 0) return true;
  if (session->replyHeld) {
    session->replyHeld = false;
    const int32_t e = SendReply(session, session->heldCode, session->heldReply);
    if (e != 0 || session->pooled) DropSession(session);
    return true;
  }
  session->requestHeld = false;
  uint8_t record[kQVPRecordSize];
  static_assert(sizeof record == sizeof session->heldRequest);
  std::memcpy(record, session->heldRequest, sizeof record);
  std::memset(session->heldRequest, 0, sizeof session->heldRequest);
  // Held again when its turn has not come yet.
  const int32_t result = DispatchRequest(session, session->heldCode, record);
  std::memset(record, 0, sizeof record);
  if (result != 0) {
    LogError("", result);
    if (LinkErrorEndsSession(result)) DropSession(session);
  }
  return true;
}

void HoldRequest(Session* session, int32_t code, const uint8_t* record, uint32_t until) {
  std::memcpy(session->heldRequest, record, sizeof session->heldRequest);
  session->heldCode = code;
  session->heldUntil = until;
  session->requestHeld = true;
}

void RequestDispatcher(Session* session) {
  if (session->link == nullptr || session->state == kSessIdle || session->state == kSessGateHold) return;
  if (ServeHeld(session)) return;
  int32_t budget = kDispatchBudget;
  int32_t result = 0;
  for (;;) {
    session->moreRequests = false;
    int32_t code = 0, replyFlag = 0;
    uint8_t record[kQVPRecordSize] = {};
    const KLErr got = LinkGetEvent(session->link, &code, record, &replyFlag);
    if (got.code() == 1502) {
      // Somebody speaks plain text on the protocol port: command-line logins are off.
      LogMessage("Command line login attempted while disabled.");
      DropSession(session);
      return;
    }
    if (got.code() == 1504) {
      LogMessage("Link Dropped");
      DropSession(session);
      return;
    }
    if (!got.ok()) {
      result = got.code();
      break;
    }
    if (replyFlag != 0 && code != 0) {
      LogErrorF("Unexpected reply packet %d", code, 0);
      return;
    }
    result = DispatchRequest(session, code, record);
    if (session->dropRequested || !session->moreRequests || result != 0 || budget-- <= 0) break;
  }
  if (result == 0) return;
  LogError("", result);
  if (LinkErrorEndsSession(result)) DropSession(session);
}
