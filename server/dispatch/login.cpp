#include "server/dispatch/login.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "protocol/qvp_link.h"
#include "protocol/qvp_records.h"
#include "runtime/kldate.h"
#include "runtime/klsys.h"
#include "runtime/klstring.h"
#include "server/gateway/homelink.h"
#include "server/gateway/logwindow.h"
#include "server/gateway/servicenotice.h"
#include "server/gateway/gatewaysession.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/service/login.h"
#include "server/service/loginfacts.h"
#include "server/service/memforms.h"
#include "server/session/loginthrottle.h"
#include "server/service/objopen.h"
#include "server/session/session.h"
#include "server/session/timers.h"
#include "server/store/format/srverrors.h"
#include "server/store/postoffice/volchoice.h"
#include "server/store/volumes/voltable.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/format/privileges.h"
#include "server/store/format/srverrors.h"

ServerIdentity& ServerIdentityInfo() {
  static ServerIdentity identity;
  return identity;
}

void LoadServerIdentity() {
  const SysProfile& p = ServerSysProfile();
  ServerIdentity& id = ServerIdentityInfo();
  id.siteId = p.U32(SysProfile::kSiteId);
  p.GetPStr(SysProfile::kServerName, SysProfile::kServerNameField, id.siteName);
  id.codePage = p.U16(SysProfile::kServerCodePage);
}

namespace {

// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
RegistrationOffer gOffer;

// Login record offsets (reply 4).
constexpr int32_t kRecAdmin = 4;
constexpr int32_t kRecLastLogin = 6;
constexpr int32_t kRecTotalConnect = 10;
constexpr int32_t kRecTimeLimit = 14;
constexpr int32_t kRecPrivileges = 28;
constexpr int32_t kRecSiteId = 42;
static_assert(kRecSiteId + 4 == QVPLoginRecord::kText && QVPLoginRecord::kSize == 70);

uint8_t TimeZoneQuarters() {
  const time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<uint8_t>(static_cast<int8_t>(local.tm_gmtoff / 900));
}

// The parts of the record a failed login carries too.
void PrepareRecord(uint8_t* record, Session* session) {
  std::memset(record, 0, kQVPRecordSize);
  const ServerIdentity& id = ServerIdentityInfo();
  (void)QVPSet16(record, QVPLoginRecord::kProtocol, kServerProtocol);
  (void)QVPSet16(record, QVPLoginRecord::kServerVersion, kServerVersion);
  (void)QVPSet16(record, QVPLoginRecord::kCodePage, id.codePage);
  (void)QVPSet32(record, kRecSiteId, id.siteId);
  uint16_t flags = session->pooled ? 0 : 0x0010;
  flags = static_cast<uint16_t>(flags | ((session->clientKind & 0x1F) << 11));
  session->flagsWord = static_cast<uint16_t>((session->flagsWord & 0x07FF) | (flags & 0xF800));
  (void)QVPSet16(record, QVPLoginRecord::kServerOptions, flags);
}

}  // namespace

void SetRegistrationOffer(const RegistrationOffer* offer) { gOffer = offer != nullptr ? *offer : RegistrationOffer{}; }

void SanitizeLoginName(unsigned char* text, int32_t maxLength) {
  if (text[0] > maxLength) text[0] = static_cast<unsigned char>(maxLength);
  for (int32_t i = 1; i <= text[0]; ++i)
    if (text[i] == 0) text[i] = '?';
}

void FillLoginRecord(uint8_t* record, const Session& session, const LoginAccount& account, uint32_t now) {
  (void)QVPSet16(record, QVPLoginRecord::kResult, 0);
  (void)QVPSet16(record, kRecAdmin, account.admin ? 1 : 0);
  (void)QVPSet32(record, kRecLastLogin, account.lastLogin);
  (void)QVPSet32(record, kRecTotalConnect, account.totalConnect);
  uint32_t limit = 0x7FFFFFFF;
  if (!account.admin && account.dailyLimit < 86400)
    limit = account.dailyLimit > account.usedToday ? account.dailyLimit - account.usedToday : 0;
  (void)QVPSet32(record, kRecTimeLimit, limit);
  (void)QVPSet16(record, QVPLoginRecord::kProtocol, kServerProtocol);
  (void)QVPSet16(record, QVPLoginRecord::kServerOptions, session.flagsWord);
  record[QVPLoginRecord::kQuarterHours] = TimeZoneQuarters();
  const uint16_t word1 =
      static_cast<uint16_t>((session.privileges[0] & ~kPrivPrivileged) | (account.admin ? kPrivPrivileged : 0));
  (void)QVPSet16(record, kRecPrivileges, word1);
  (void)QVPSet16(record, kRecPrivileges + 2, session.privileges[1]);
  const unsigned char* name = ServerIdentityInfo().siteName;
  const size_t n = name[0] > QVPLoginRecord::kTextMax ? QVPLoginRecord::kTextMax : name[0];
  record[QVPLoginRecord::kText] = static_cast<uint8_t>(n);
  std::memcpy(record + QVPLoginRecord::kText + 1, name + 1, n);
  (void)QVPSet32(record, QVPLoginRecord::kServerClock, now);
}

// The peer's address for the log: dotted IPv4, or "local" for the pipe and serial lines.
void PeerText(const Session& session, char* text, size_t size) {
  if (session.peerAddress == 0 || size < INET_ADDRSTRLEN) {
    std::snprintf(text, size, "local");
    return;
  }
  in_addr a{};
  a.s_addr = session.peerAddress;
  if (inet_ntop(AF_INET, &a, text, static_cast<socklen_t>(size)) == nullptr) std::snprintf(text, size, "local");
}

namespace {

// What the statistics log and the server monitor say of a login (code 0) or a failed one.
void NoteSessionStart(const Session& session, int32_t code, const unsigned char* userId) {
  StatsLoginInfo info;
  info.commandLine = session.clui != 0;
  info.gateway = session.gatewayClient != 0;
  info.clientKind = static_cast<int32_t>(session.clientKind);
  info.sessionNumber = session.number;
  info.clientVersion = static_cast<uint32_t>(session.clientVersion);
  switch (session.connType) {
    case kConnSerial:
    case kConnTAPI:
    case kConnISDN:
      info.link = StatsLink::kSerial;
      info.deviceKind = session.connType;
      break;
    default:
      info.link = StatsLink::kLan;
      info.networkKind = session.connType;
      break;
  }
  char peer[INET_ADDRSTRLEN];
  PeerText(session, peer, sizeof peer);
  info.remote = peer;
  if (code == 0) info.user = KLPStrToString(session.userName[0] != 0 ? session.userName : userId);
  else info.user = KLPStrToString(userId);
  LogSessionStart(code, info);
}

}  // namespace

namespace {

using LF = QVPLoginRequest;

// The user id and password of a login request, cut to their fields' lengths and cleared of
// what a name may not hold; the password is wiped when the request is done with.
struct LoginTexts {
  unsigned char userId[256];
  unsigned char password[256];
  explicit LoginTexts(const uint8_t* request) {
    std::memcpy(userId, request + LF::kUserId, 16);
    if (userId[0] > 15) userId[0] = 15;
    std::memcpy(password, request + LF::kPassword, 14);
    if (password[0] > 13) password[0] = 13;
    SanitizeLoginName(userId, 15);
    SanitizeLoginName(password, 12);
  }
  LoginTexts(const LoginTexts&) = delete;
  LoginTexts& operator=(const LoginTexts&) = delete;
  ~LoginTexts() { WipePassword(); }
  void WipePassword() { std::memset(password, 0, sizeof password); }
};

// The client's versions and login flags kept in the session: its kind, whether it is a
// gateway, its session options. Returns the flags as this server reads them (older clients'
// bits 6 and 7 set from their version).
uint16_t TakeClientFlags(Session* session, int16_t protocol, int16_t version, uint16_t flags) {
  session->protocolVersion = static_cast<uint32_t>(protocol);
  session->clientVersion = version;
  if (version < 1671) {
    if (version >= 1658) flags |= LF::kFlagMarked;
    flags = version == 1658 ? static_cast<uint16_t>(flags | LF::kFlagGateway)
                            : static_cast<uint16_t>(flags & ~LF::kFlagGateway);
  }
  if (session->link != nullptr) LinkSetPeerVersion(session->link, static_cast<uint32_t>(version));
  const bool gatewayClient = (flags & LF::kFlagGateway) != 0;
  // Another server logging in as a gateway: the account and session checks of the login read it.
  session->gatewayClient = gatewayClient ? 1 : 0;
  if (flags & LF::kFlagReplicating) session->loginOptions |= 0x0002;
  uint32_t kind = (flags & LF::kFlagKind3) ? 3 : gatewayClient ? 6 : 1;
  if (flags & LF::kFlagKindMask) kind = flags & LF::kFlagKindMask;
  session->clientKind = kind;
  session->flagsWord = static_cast<uint16_t>(flags & LF::kFlagMarked);
  return flags;
}

// A guest login takes the configured guest user's id, while the server allows guests.
// 0; 1030 when it does not.
int32_t TakeGuestUser(Session* session, unsigned char* userId) {
  const LoginSettings& settings = ServerLoginSettings();
  if (!settings.guestLogins || settings.guestUser[0] == 0) return kSrvErrAccessDenied;
  session->loginAsGuest = 1;
  std::memcpy(userId, settings.guestUser, settings.guestUser[0] + 1u);
  return 0;
}

// Whether an unknown user (not a wrong password) is offered the server's registration.
bool RegistrationOffered(const Session& session, int32_t result, int16_t version, bool gatewayClient) {
  if (result != kSrvErrNoSuchUser || gOffer.offered == nullptr || gOffer.start == nullptr || version < 2200 ||
      gatewayClient || !gOffer.offered(session))
    return false;
  unsigned char volumeName[32] = {};
  if (IsVolWriteProtected(GetDefaultVolume(volumeName))) {
    LogPrintf("Autoregister not offered (%s)", "Write-Protect");
    return false;
  }
  return true;
}

// The registration runs as a logged-in session: the login's reply goes now, the form after
// it. The send result.
KLErr StartRegistration(Session* session, uint8_t* record, const unsigned char* userId, const unsigned char* password) {
  session->selfRegistration = true;
  session->state = kSessLoggedIn;
  session->retrievalLevel = 5;
  int32_t sent = SendReply(session, kQVPLogin, record);
  const int32_t started = sent == 0 ? gOffer.start(session, userId, password).code() : sent;
  if (started != 0) {
    // No registration after all: the session is no one's, as after any failed login.
    std::memset(session->user, 0, sizeof session->user);
    session->userName[0] = 0;
    session->authorName[0] = 0;
    std::memset(session->effectivePrivileges, 0, sizeof session->effectivePrivileges);
    session->privileges[0] = session->privileges[1] = 0;
    session->selfRegistration = false;
    session->retrievalLevel = 6;
    session->state = session->pooled ? kSessConnected : kSessConnHold;
  }
  return sent;
}

// Where a held registration keeps the login's user id and password (length-prefixed) until
// its answer goes out.
constexpr size_t kHeldUserId = 0;
constexpr size_t kHeldPassword = 16;
static_assert(kHeldPassword + 14 <= sizeof(Session::heldRequest));

// A failed login is logged and its answer held until the throttle's time for it: wrong
// passwords and unknown users read alike, and wait alike.
void HoldFailedLogin(Session* session, int32_t result, const unsigned char* userId, uint8_t* record,
                     uint32_t answerAt) {
  NoteSessionStart(*session, result, userId);
  std::memcpy(session->heldReply, record, kQVPRecordSize);
  session->heldCode = kQVPLogin;
  session->heldUntil = answerAt;
  session->replyHeld = true;
  if (session->gatewayRunning == 0) session->state = session->pooled ? kSessConnected : kSessConnHold;
}

}  // namespace

KLErr DoLogin(Session* session, uint8_t* request) {
  LoginTexts texts(request);
  unsigned char* userId = texts.userId;
  const int16_t protocol = static_cast<int16_t>(QVPRec16(request, LF::kProtocol));
  const int16_t version = static_cast<int16_t>(QVPRec16(request, LF::kClientVersion));
  const int32_t mode = static_cast<int16_t>(QVPRec16(request, LF::kConnectMode));
  uint8_t record[kQVPRecordSize];

  if (protocol == 10) {
    LogMessage("Older UI version in use");
  } else if (protocol < 11 || protocol > 13) {
    LogErrorPrintf(0, 1001, 0, "Login '%#s' failure due to QVP version [%d] mismatch", userId, protocol);
    std::memset(record, 0, sizeof record);
    (void)QVPSet16(record, QVPLoginRecord::kResult, 1001);
    return SendReply(session, kQVPLogin, record);
  }
  const uint16_t flags = TakeClientFlags(session, protocol, version, QVPRec16(request, LF::kClientFlags));
  const bool gatewayClient = session->gatewayClient != 0;
  int32_t result = (flags & LF::kFlagGuest) != 0 ? TakeGuestUser(session, userId) : 0;
  // A login waits its turn behind other attempts of its address and of its user id, however
  // many connections they come on.
  ThrottledAttempt attempt;
  attempt.kind = AttemptKind::kLogin;
  attempt.address = session->peerAddress;
  attempt.user.assign(reinterpret_cast<const char*>(userId + 1), userId[0]);
  uint32_t turn = 0;
  if (!ServerLoginThrottle().Begin(&attempt, KLTickCount(), &turn)) {
    texts.WipePassword();
    HoldRequest(session, kQVPLogin, request, turn);
    return 0;
  }
  LoginAccount account;
  if (result == 0) result = LoginGetPrefs(session, userId, texts.password, mode, &account);
  const bool offered = RegistrationOffered(*session, result, version, gatewayClient);
  if (!offered) texts.WipePassword();

  PrepareRecord(record, session);
  // A client that asks for it gets its replies and events marked from here on.
  if ((flags & LF::kFlagMarked) != 0 && session->link != nullptr) LinkSetFlag128(session->link, 1);
  session->nextObjectNumber = 10;
  session->currentObject = 0;
  session->clientCodePage = QVPRec16(request, LF::kCodePage);
  if (result != 0) {
    char peer[INET_ADDRSTRLEN];
    PeerText(*session, peer, sizeof peer);
    LogErrorPrintf(0, result, 0, "Login by user %#s from %s failed", userId, peer);
    (void)QVPSet16(record, QVPLoginRecord::kResult, static_cast<uint16_t>(result == 1035 ? 1003 : result));
    const uint32_t answerAt = ServerLoginThrottle().Failed(attempt, KLTickCount());
    if (offered) {
      // An unknown user id is answered when a wrong password would be, registration or not:
      // how soon the answer comes tells nobody which user ids exist.
      std::memcpy(session->heldRequest + kHeldUserId, texts.userId, texts.userId[0] + 1u);
      std::memcpy(session->heldRequest + kHeldPassword, texts.password, texts.password[0] + 1u);
      texts.WipePassword();
      std::memcpy(session->heldReply, record, kQVPRecordSize);
      session->heldCode = kQVPLogin;
      session->heldUntil = answerAt;
      session->replyHeld = true;
      session->registrationHeld = true;
      return 0;
    }
    HoldFailedLogin(session, result, userId, record, answerAt);
    return 0;
  }
  ServerLoginThrottle().Succeeded(attempt, KLTickCount());
  return FinishLogin(session, userId, account, flags);
}

KLErr StartHeldRegistration(Session* session) {
  session->replyHeld = false;
  session->registrationHeld = false;
  unsigned char userId[16], password[14];
  std::memcpy(userId, session->heldRequest + kHeldUserId, sizeof userId);
  std::memcpy(password, session->heldRequest + kHeldPassword, sizeof password);
  std::memset(session->heldRequest, 0, sizeof session->heldRequest);
  const KLErr sent = StartRegistration(session, session->heldReply, userId, password);
  std::memset(password, 0, sizeof password);
  return sent;
}

KLErr FinishLogin(Session* session, const unsigned char* userId, const LoginAccount& account, uint16_t flags) {
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  session->loginTime = now;
  session->clientFlags = static_cast<uint16_t>(((flags & QVPLoginRequest::kFlagOption0) != 0 ? 0x0001 : 0) | ((flags & QVPLoginRequest::kFlagReplicating) != 0 ? 0x0002 : 0));
  session->totalConnect = account.totalConnect;
  session->state = kSessLoggedIn;
  session->selfRegistration = false;
  session->retrievalLevel = 6;
  SetSessionHome(session, account.volume, account.dirId);
  StartLoginTimers(session, account.admin || account.dailyLimit >= 86400
                                ? kNoTimeLimit
                                : (account.dailyLimit > account.usedToday ? account.dailyLimit - account.usedToday : 0));
  uint8_t record[kQVPRecordSize];
  PrepareRecord(record, session);
  FillLoginRecord(record, *session, account, now);
  char peer[INET_ADDRSTRLEN];
  PeerText(*session, peer, sizeof peer);
  LogErrorPrintf(0, 0, 0, "Login by user %#s from %s", userId, peer);
  if (session->privilegedUser == 0)
    LogSessionPrintf("Session %d.%03d Start", session->clientVersion / 1000, session->clientVersion % 1000);
  // The previous login time goes out before the profile notes this one.
  // The record goes out at its catalogued length: up to the end of the site name.
  int32_t sent = SendReply(session, kQVPLogin, record);
  NoteLogin(userId, account, now);
  session->statsClass = session->clui != 0 ? kStatsCLUI
                        : session->connType == kConnSerial || session->connType == kConnTAPI || session->connType == kConnISDN
                            ? kStatsTelecom
                            : kStatsNetwork;
  CountSessionStat(session, kStatLogins);
  NoteSessionStart(*session, 0, userId);
  // A calling server (gateway peer and gateway login) is attached to its gateway.
  if ((flags & 0x00C0) == 0x00C0 && session->gatewayIndex < 0 && session->clui == 0)
    (void)AttachGatewayCaller(session, KLPStrToString(userId), session->userName, (flags & QVPLoginRequest::kFlagReplicating) != 0);
  // A gateway service becomes an event target; a person's login cancels a desk server's
  // shut-down that waits for its home gateway.
  NoteServiceLogin(session, session->clientFlags);
  OnOwnerLogin(session);
  OfferLogWindow(session);
  if (sent == 0) sent = SendLoginFacts(session);
  return sent;
}

KLErr DoPreLoginUpdate(Session* session, uint8_t* request) {
  const int16_t object = static_cast<int16_t>(QVPRec16(request, QVPUpdateRequest::kObject));
  uint8_t reply[kQVPRecordSize] = {};
  (void)QVPSet16(reply, 2, static_cast<uint16_t>(object));
  (void)QVPSet16(reply, 4, QVPRec16(request, QVPUpdateRequest::kIndex));
  // Only the pre-login form takes updates before the login; the update goes to it as to any
  // form, whatever its field.
  const int32_t result = object != kModeTextObject ? kSrvErrInvalidObjID
                                                   : UpdatePreLoginForm(session, request, kQVPRecordSize).code();
  (void)QVPSet16(reply, 0, static_cast<uint16_t>(result));
  return SendReply(session, kQVPUpdateField, reply);
}
