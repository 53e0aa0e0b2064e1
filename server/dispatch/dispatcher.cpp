#include "server/dispatch/dispatcher.h"

#include <cstring>
#include <ctime>

#include "protocol/qvp_connector.h"
#include "protocol/qvp_datalink.h"
#include "protocol/qvp_device.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_lcb.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_records.h"
#include "runtime/kldate.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"
#include "runtime/kltaskhooks.h"
#include "server/dispatch/drafts.h"
#include "server/dispatch/login.h"
#include "server/gateway/gatewaysession.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/session/sessevents.h"
#include "server/session/session.h"
#include "server/session/timers.h"
#include "server/store/format/srverrors.h"
#include "server/store/format/sysformat.h"
#include "server/store/profiles/sysprofile.h"

namespace {

// The installed handlers by state (0 before the login, 1 logged in) and code; null: none.
RequestHandler gHandlers[2][kMaxRequestCode + 1] = {};
IdleHandler gIdle = nullptr;
uint32_t gPreLoginTicks = 0;  // the operator's LOGINTIMEOUT; 0: the session timers decide

// A pass reads at most this many further packets when a handler asks for more.
constexpr int32_t kDefaultDispatchBudget = 5;
// The statistics events of a session that a link error ends.
constexpr int16_t kStatsCarrierLoss = 38;
constexpr int16_t kStatsCommLinkFail = 39;
// How many requests a session's pass may take: one per server, reached through
// ServerDispatch() as the login throttle is.
struct DispatchRun {
  int32_t budget = kDefaultDispatchBudget;
};
DispatchRun& ServerDispatch() {
  static DispatchRun one;
  return one;
}

KLErr PreLogin(Session* session, int32_t code, uint8_t* record) {
  session->idle = code == 0;
  if (code == 0) {
    if (gPreLoginTicks != 0 && KLTickCount() - session->connectedAt > gPreLoginTicks) {
      LogErrorF("Session %d: no login in time", static_cast<int32_t>(session->number), kSrvErrNotLoggedIn);
      DropSession(session);
    }
    return 0;
  }
  RequestHandler handler = code > 0 && code <= kMaxRequestCode ? gHandlers[0][code] : nullptr;
  if (handler != nullptr) return handler(session, record, code);
  // A client that repeats what nobody takes cannot fill the log: the first is logged, the
  // rest counted (the count is logged when the connection ends).
  if (session->refusedBeforeLogin++ == 0) LogErrorF("Request %d before login", code, kSrvErrNotLoggedIn);
  return 0;
}

// Whether `code` is the first of its kind before the login that counts as the client's
// activity (a login, a pre-login form update, a registration); a request held back and
// served again is not its first.
bool FirstPreLoginRequest(Session* session, int32_t code) {
  const uint8_t kind = code == kQVPLogin ? kFirstLogin
                       : code == kQVPUpdateField ? kFirstPreLoginUpdate
                       : code == kQVPPreLogin ? kFirstRegistration
                                              : 0;
  if (kind == 0 || (session->preLoginSeen & kind) != 0) return false;
  session->preLoginSeen |= kind;
  return true;
}

KLErr LoggedIn(Session* session, int32_t code, uint8_t* record) {
  session->idle = false;
  if (code == 0) {
    session->idle = true;
    return gIdle != nullptr ? gIdle(session) : KLErr(0);
  }
  RequestHandler handler = code > 0 && code <= kMaxRequestCode ? gHandlers[1][code] : nullptr;
  if (code == kQVPSendObject) KeepAllDrafts(session);
  if (handler != nullptr) return handler(session, record, code);
  return SendEmptyReply(session, code, kSrvErrUnknownRequest);
}

}  // namespace

void DropSession(Session* session) {
  session->dropRequested = true;
  session->state = kSessIdle;
}

KLErr DoLinkParams(Session* session, uint8_t* request) {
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
  // The answer itself goes out unmarked, as the connecting side reads it; the mark stays as
  // it was for what follows (the login's flag bit 7 switches it on).
  const bool marked = link.EventMark();
  link.SetEventMark(0);
  const KLErr e = link.Send(kQVPParamCode, static_cast<int32_t>(kQVPParamReplySize), reply, nullptr, 0, 1, 0);
  link.SetEventMark(marked ? 1 : 0);
  if (!e.ok()) return e.code();
  link.ApplyPeerParams(agreed, 1, 0, 0);
  link.SetPeerKeyState(QVPGetHost32(request, kQVPParamRequestSeed));
  return 0;
}

void ApplyDefaultPeerParams(Session* session) {
  if (session->link == nullptr || session->link->dataLink == nullptr || session->linkParamsSet || session->gatewayOut != 0)
    return;
  uint8_t defaults[kQVPRecordSize] = {};
  session->link->dataLink->ApplyPeerParams(defaults, 1, 0, 0);
}

bool LinkErrorEndsSession(int32_t result) {
  return result == kSrvErrLinkFailed || result == kSrvErrServerNotFound || result == kSrvErrCarrierLost || (result >= 1600 && result <= 1699);
}

void SetRequestHandlers(const RequestHandler (&beforeLogin)[kMaxRequestCode + 1],
                        const RequestHandler (&loggedIn)[kMaxRequestCode + 1], IdleHandler idle) {
  std::memcpy(gHandlers[0], beforeLogin, sizeof gHandlers[0]);
  std::memcpy(gHandlers[1], loggedIn, sizeof gHandlers[1]);
  gIdle = idle;
}

void SetLoggedInHandler(int32_t code, RequestHandler handler) {
  if (code > 0 && code <= kMaxRequestCode) gHandlers[1][code] = handler;
}

KLErr DispatchRequest(Session* session, int32_t code, uint8_t* record) {
  if (session->state == kSessIdle || session->state == kSessGateHold) return 0;
  const bool before = !SessionLoggedIn(*session);
  const KLErr e = before ? PreLogin(session, code, record) : LoggedIn(session, code, record);
  // Before the login only a login that succeeds, and the first login, pre-login form update
  // and self-registration of a connection, are the client's activity: the login wait counts
  // from them. Anything else (their repeats, a login served again after being held back, link
  // parameters, keep-alives, requests that are refused) leaves the wait running, though the
  // pass was not idle (the session goes on at once to what the link holds).
  const bool activity = !before || SessionLoggedIn(*session) || FirstPreLoginRequest(session, code);
  if (!session->idle && activity) NoteSessionActivity(session);
  return e;
}

void SetPreLoginTimeout(uint32_t ticks) { gPreLoginTicks = ticks; }

void ClearRequestHandlers() {
  std::memset(gHandlers, 0, sizeof gHandlers);
  gIdle = nullptr;
}

void ResetDispatcher() {
  ClearRequestHandlers();
  ServerIdentityInfo() = ServerIdentity{};
  gPreLoginTicks = 0;
  ServerDispatch().budget = kDefaultDispatchBudget;
}

int32_t DispatchBudget() { return ServerDispatch().budget; }
void SetDispatchBudget(int32_t budget) { ServerDispatch().budget = budget < 0 ? 0 : budget; }

namespace {

// A pass that ended with a code: logged with what it did to the session (a link that failed,
// a client that went away, ends it), never as a line that says nothing but the code.
void LogPassResult(Session* session, int32_t result) {
  if (LinkErrorEndsSession(result)) {
    LogError("Connection ended", result);
    if (result == kSrvErrLinkFailed && StatsEventOn(kStatsCommLinkFail))
      StatsLog(kStatsCommLinkFail, "%u", session->number);
    SetActivityStatus(result == kSrvErrCarrierLost ? kStatsCarrierLoss : kStatsCommLinkFail, nullptr);
    CountSessionStat(session, kStatFailedSessions);
    // A logged-in user's session ends as a logout does (its time and its statistics line),
    // with nobody left to answer; the link goes whatever ran over it.
    if (SessionLoggedIn(*session)) (void)EndSession(session, false);
    DropSession(session);
    return;
  }
  LogError("Request failed", result);
}

// The server's banner (string list 1090 item 8) written straight to the line's device, not
// framed, and waited for until it has gone (kBannerDrainTicks at most).
constexpr int32_t kBannerList = 1090;
constexpr int32_t kBannerItem = 8;
constexpr uint32_t kBannerDrainTicks = 30 * 60;
void WriteBanner(Session* session) {
  if (session->link == nullptr || session->link->connector == nullptr) return;
  CSerDevice* device = session->link->connector->device();
  unsigned char banner[256] = {};
  if (device == nullptr || KLGetIndString(banner, kBannerList, kBannerItem) == 0 || banner[0] == 0) return;
  uint32_t length = banner[0];
  if (!device->Write(banner + 1, &length).ok()) return;
  const uint32_t start = KLTickCount();
  while (device->writeBusy != nullptr && *device->writeBusy == 1 && KLTickCount() - start < kBannerDrainTicks) {
    if (!device->Idle().ok()) break;
    KLTaskSleep(1, 1);
  }
}

}  // namespace

bool ServeHeld(Session* session) {
  if (!session->replyHeld && !session->requestHeld) return false;
  // Requests wait in the link while a failed login's answer, or a login waiting its turn,
  // is held back.
  if (static_cast<int32_t>(KLTickCount() - session->heldUntil) < 0) return true;
  if (session->replyHeld && session->registrationHeld) {
    const int32_t e = StartHeldRegistration(session).code();
    if (e != 0) LogPassResult(session, e);
    return true;
  }
  if (session->replyHeld) {
    session->replyHeld = false;
    const int32_t e = SendReply(session, session->heldCode, session->heldReply);
    // A refused peer on a link this server's own gateway run made leaves the run going.
    if (e != 0 || (session->pooled && session->gatewayRunning == 0)) DropSession(session);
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
  if (result != 0) LogPassResult(session, result);
  return true;
}

void RequestDispatcher(Session* session) {
  if (session->link == nullptr || session->state == kSessIdle || session->state == kSessGateHold) return;
  if (ServeHeld(session)) return;
  int32_t budget = ServerDispatch().budget;
  int32_t result = 0;
  for (;;) {
    session->moreRequests = false;
    int32_t code = 0, replyFlag = 0;
    uint8_t record[kQVPRecordSize] = {};
    const KLErr got = LinkGetEvent(session->link, &code, record, &replyFlag);
    if (got.code() == kQVPLineBanner) {
      // Somebody speaks plain text on the line: a command-line session when the system profile
      // allows command-line logins; else the server's banner tells the caller what answered,
      // and the line is let go.
      if (ServerSysProfile().U16(SysProfile::kTerminalLogins) != 0) {
        session->state = kSessConnCLUI;
        return;
      }
      WriteBanner(session);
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
    // A session that runs a gateway is the peer's client: its replies go to the gateway
    // client, the peer's requests are served as any other (a calling peer logged in here
    // may be served its own run back over the same link).
    const bool gatewayLink = session->state == kSessGateway || session->gatewayRunning != 0;
    if (gatewayLink && code == 0 && !SessionLoggedIn(*session)) return;
    if (gatewayLink && code != 0 && replyFlag != 0) {
      // The peer's replies are traffic: the pass is not idle (the link may hold more of them
      // already read from the socket, which will not wake the task again), and the session's
      // idle time counts from them.
      session->idle = false;
      NoteSessionActivity(session);
      GatewaySessionPacket(session, code, record);
      if (budget-- <= 0) return;
      continue;
    }
    if (replyFlag != 0 && code != 0) {
      LogErrorF("Unexpected reply packet %d", code, 0);
      return;
    }
    result = DispatchRequest(session, code, record);
    if (session->dropRequested || !session->moreRequests || result != 0 || budget-- <= 0) break;
  }
  if (result == 0) return;
  LogPassResult(session, result);
}
