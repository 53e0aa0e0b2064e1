#include "server/service/login.h"

#include <cctype>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "runtime/kldate.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klsys.h"
#include "server/digest/md5.h"
#include "server/directory/crrecord.h"
#include "server/log/srvlog.h"
#include "server/service/formrecord.h"
#include "server/service/itemscan.h"
#include "protocol/qvp_records.h"
#include "server/service/memforms.h"
#include "server/service/objopen.h"
#include "server/store/volumes/voltable.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objlock.h"
#include "server/session/formfields.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/openobj.h"
#include "server/session/notify.h"
#include "server/session/session.h"
#include "server/store/format/privileges.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/access/privgroups.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/subscribe.h"
#include "server/store/trash/trash.h"
#include "server/kernel/kltask.h"
#include "runtime/klbytes.h"

namespace {

LoginAccountHooks gHooks{};

std::string Folded(const unsigned char* p) {
  std::string s(reinterpret_cast<const char*>(p + 1), p[0]);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct UsedChallenges {
  std::deque<std::string> order;
  std::unordered_set<std::string> set;
};
std::unordered_map<std::string, UsedChallenges>& Used() {
  static std::unordered_map<std::string, UsedChallenges> used;
  return used;
}

// Constant-time comparison of two length-prefixed texts, without regard to case.
bool SamePassword(const unsigned char* a, const unsigned char* b) {
  unsigned diff = a[0] ^ b[0];
  for (size_t i = 1; i <= 12; ++i) {
    const unsigned char x = i <= a[0] ? a[i] : 0;
    const unsigned char y = i <= b[0] ? b[i] : 0;
    diff |= static_cast<unsigned>(std::tolower(x) ^ std::tolower(y));
  }
  return diff == 0;
}

}  // namespace

void SetLoginAccountHooks(const LoginAccountHooks* hooks) { gHooks = hooks ? *hooks : LoginAccountHooks{}; }
const LoginAccountHooks& LoginAccountHooksInUse() { return gHooks; }

LoginSettings& ServerLoginSettings() {
  static LoginSettings settings;
  return settings;
}

int LoginAuthenticate(int32_t mode, const unsigned char* stored, const unsigned char* given, const char* challenge,
                      const char* response) {
  if (stored[0] == 0) return 0;
  if (mode == kAuthPlain) return SamePassword(stored, given) ? 1 : 0;
  if (challenge == nullptr || response == nullptr || challenge[0] == 0) return 0;
  char key[13] = {};
  std::memcpy(key, stored + 1, stored[0] > 12 ? 12 : stored[0]);
  int ok = 0;
  if (mode == kAuthChallenge) ok = MD5Check(key, challenge, response);
  if (mode == kAuthHMAC) ok = HMACMD5Check(key, challenge, response);
  std::memset(key, 0, sizeof key);
  return ok;
}

bool ChallengeUsedBefore(const unsigned char* userId, const char* challenge) {
  UsedChallenges& u = Used()[Folded(userId)];
  if (u.set.count(challenge) != 0) return true;
  u.set.insert(challenge);
  u.order.emplace_back(challenge);
  if (u.order.size() > kChallengesKept) {
    u.set.erase(u.order.front());
    u.order.pop_front();
  }
  return false;
}

void ForgetUsedChallenges() { Used().clear(); }

namespace {

constexpr uint8_t kGatewayMailboxKind = 4;
constexpr uint32_t kGatewayClientKind = 8;  // another server's gateway client
constexpr uint32_t kNoDiskLimit = 0x7FFFFFFF;
constexpr uint32_t kNoDailyLimit = 86400;

// Logged-in sessions of the user other than `self`.
uint32_t UserSessions(uint32_t userId, const SessionRec* self) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    const SessionRec* s = SessionTable.records[i];
    if (s != nullptr && s != self && SessionLoggedIn(*s) && s->userId == userId) ++n;
  }
  return n;
}

// The profile whose limits the session uses: the shared one when it holds it.
UserProfile& LimitsProfile(Session* session, LoginAccount* account) {
  return session->profile != nullptr ? session->profile->profile : account->profile;
}

// Whether today is past the day of the last login, compared field by field.
bool NewDay(uint32_t today, uint32_t lastLogin) {
  KLDateTimeRec now{}, last{};
  KLSecondsToDate(today, &now);
  KLSecondsToDate(lastLogin == 0 ? today : lastLogin, &last);
  return !(now.year <= last.year && now.month <= last.month && now.day <= last.day);
}

// Undoes what a login set up before it failed.
KLErr LoginFailed(Session* session, int32_t e) {
  ReleaseSessionProfile(session);
  ESCancelSession(session);
  return e;
}

constexpr uint16_t kMailboxIconId = 23009;
constexpr uint16_t kOptPerSource = 0x0200, kOptAutoReply = 0x4000, kOptAutoForward = 0x8000;
constexpr size_t kAnswerSettings = 10;  // the settings beside the option word

// The "UserPref" form's fields as the session keeps them: four 16-bit words.
const FieldMapEntry kPrefWords[] = {
    {1100, 2, kWireLong, 0, 0}, {1101, 2, kWireLong, 2, 0}, {1102, 2, kWireLong, 4, 0},
    {1103, 2, kWireLong, 6, 0}, {0, 0, 0, 0, 0},
};

bool GatewayKind(uint32_t kind) { return kind == 10 || (kind >= 12 && kind <= 19); }

void StorePreferences(Session* session, const uint8_t* block) {
  KLByteReader r(block, 10, KLByteOrder::kLittle);
  for (size_t i = 0; i < 5; ++i) session->preferences[i] = r.U16At(2 * i);
}

}  // namespace

KLErr LoadUserPrefs(int16_t volume, uint32_t dirId, Session* session, UserProfile* profile, bool reapply) {
  uint8_t block[10] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  ObjectId id{};
  id.volume = volume;
  id.dirId = dirId;
  static const unsigned char kName[] = "\x08" "UserPref";
  std::memcpy(id.name, kName, sizeof kName - 1);
  id.type = kObjFormDoc;
  OCB* prefs = nullptr;
  int32_t e = ObjOpen(id, &prefs, kAccessRead, false, 0);
  if (e == 0) {
    e = ReadFormRecord(prefs, kPrefWords, block, sizeof block);
    (void)ObjClose(prefs, kCloseFromNoList);
  } else if (e == kKLErrFileNotFound) {
    e = 0;
  }
  if (e != 0) std::memcpy(block, "\x01\0\0\0\0\0\x01\0\0\0", sizeof block);
  if ((session->privileges[0] & kPrivChat) == 0 || GatewayKind(session->clientKind) || session->clientKind == 11)
    block[4] = 1;
  block[8] = static_cast<uint8_t>((block[8] & ~0x80) | ((block[6] & 1) << 7));
  if (profile != nullptr) {
    uint16_t options = profile->U16(UserProfile::kOptions);
    // Without the extended preference bits, no automatic replies or forwards.
    if ((session->privileges[1] & kPriv2UserPrefForm) == 0) {
      options = static_cast<uint16_t>(options & ~(kOptAutoReply | kOptAutoForward));
      std::memset(profile->bytes() + UserProfile::kAnswerBytes, 0, kAnswerSettings);
    }
    if (reapply && session->clientVersion >= 5564) options |= kOptPerSource;
    profile->SetU16(UserProfile::kOptions, options);
  }
  StorePreferences(session, block);
  return e;
}

void FixMailboxIcon(Session* session) {
  if (session->profile == nullptr) return;
  UserProfile& p = session->profile->profile;
  if ((p.profileFlags() & kProfileMailboxIconFixed) != 0) return;
  // A write-protected volume takes no change: the icon is fixed at a login after it.
  if (IsVolWriteProtected(p.mailboxVolume())) return;
  if (session->clientVersion >= 1914 && p.mailboxDir() != 0) {
    ObjSpec where{};
    where.volume = p.mailboxVolume();
    where.dirId = static_cast<int32_t>(p.mailboxDir());
    static const unsigned char kInfo[] = "\x06" "ENInfo";
    std::memcpy(where.name, kInfo, sizeof kInfo - 1);
    ItemRec tmpl;
    tmpl.SetSpec(ItemRec::kLocation, where);
    ItemRec item;
    int32_t index = -1;
    OCB* desktop = nullptr;
    int32_t e = FindItemInContainer(session, session->desktop, &tmpl, kScanLocation, &item, &index, &desktop);
    if (e == 0) {
      if (WaitLock(desktop->ofr) == 0) {
        e = kSrvErrAccessConflict;
      } else {
        int32_t offset = 0;
        e = GetItemRec(desktop->ofr, index, &offset, &item);
        if (e == 0) {
          item.SetU16(ItemRec::kIconId, kMailboxIconId);
          e = PutItemRec(desktop->ofr, offset, item);
        } else {
          UnlockObj(desktop->ofr);
        }
      }
      (void)ObjClose(desktop, kCloseFromNoList);
    }
    if (e != 0 && e != kSrvErrNotFound) LogError("Mailbox Icon", e);
  }
  p.setProfileFlags(static_cast<uint16_t>(p.profileFlags() | kProfileMailboxIconFixed));
}

KLErr ApplyPrivsAndLimits(Session* session, LoginAccount* account, bool atLogin, uint32_t now) {
  // The public name ("public") keeps only the login switches of whatever it was given.
  static const unsigned char kPublicName[] = "\x06" "public";
  const bool publicName = KLPStrCompare(session->userName, kPublicName) == 0;
  UserProfile& profile = LimitsProfile(session, account);
  UserPrivileges merged;
  GetUserPrivs(&merged, &account->profile, account->user, static_cast<int32_t>(session->clientKind), account->admin,
               publicName, nullptr, nullptr);
  std::memcpy(session->effectivePrivileges, merged.bytes(), kPrivRecordSize);
  session->privileges[0] = static_cast<uint16_t>(merged.U16(kPrivWord1At) & ~kPrivSeeHidden);
  session->privileges[1] = static_cast<uint16_t>(merged.U16(kPrivWord2At) & ~kPriv2HomePage);
  account->dailyLimit = merged.dailyTime();
  const LoginSettings& settings = ServerLoginSettings();
  if (account->admin) {
    if (session->loginAsGuest) return kSrvErrAccessDenied;
    if (session->protocolVersion < 13) return kSrvErrVersionMismatch;
    if (session->clientVersion < 5340 && !(session->loginOptions & 0x0002) && session->clientKind != 7) return kSrvErrVersionMismatch;
    if (settings.adminMemory > 0)
      session->memLimit = settings.adminMemory > 0x7FFFFFFF / 4 ? 0x7FFFFFFF : 4 * settings.adminMemory;
  } else if (settings.logonsDisabled) {
    return kSrvErrLogonsDisabled;
  }
  // The login right: of terminal sessions, of client kinds 14 to 19, or the plain one.
  bool right = (session->privileges[0] & kPrivLogin) != 0;
  if (session->clui != 0) right = (session->privileges[0] & kPrivTerminalLogin) != 0;
  else if (session->clientKind >= 14 && session->clientKind <= 19) right = (session->privileges[1] & kPriv2ClientKinds) != 0;
  // A gateway's own account exists for its peer's gateway client: that login needs no group.
  else if (session->clientKind == kGatewayClientKind && account->nameKind == kGatewayMailboxKind) right = true;
  if (!right && !account->admin) return kSrvErrAccessDenied;
  uint32_t diskLimit = merged.diskQuota();
  // ... nor does taking the attachments of its mailbox's items: a gateway carries items whole.
  if (session->clientKind == kGatewayClientKind && account->nameKind == kGatewayMailboxKind)
    session->privileges[0] |= kPrivDownload;
  if (session->mailboxKind == kGatewayMailboxKind) {
    session->privileges[0] |= kPrivUnreadMarkers;
    if (settings.gatewayMemory > 0) session->memLimit = settings.gatewayMemory;
    diskLimit = kNoDiskLimit;
    (void)KLByteWriter(session->effectivePrivileges, kPrivRecordSize, KLByteOrder::kLittle)
        .U32At(kPrivDiskQuotaAt, diskLimit);
  }
  profile.SetU32(UserProfile::kEffectiveQuota, diskLimit);
  session->diskUseK = profile.diskUse();
  if (settings.logLimits) {
    LogPrintf("mem: [%u] mem limit: %lu bytes\n", session->number, static_cast<uint32_t>(session->memLimit));
    if (diskLimit == kNoDiskLimit)
      LogPrintf("disk: [%u] disk limit: unlimited (%lu Kbytes used)\n", session->number,
                static_cast<uint32_t>(profile.diskUse()));
    else
      LogPrintf("disk: [%u] disk limit: %lu Kbytes (%lu Kbytes used)\n", session->number,
                static_cast<uint32_t>(diskLimit), static_cast<uint32_t>(profile.diskUse()));
  }
  // The day's used seconds start over with the first login of a day.
  const uint32_t today = atLogin ? now : session->loginTime;
  if (atLogin && NewDay(today, account->lastLogin)) profile.SetU32(UserProfile::kUsedToday, 0);
  account->usedToday = profile.U32(UserProfile::kUsedToday);
  static const unsigned char kInternetGateway[] = "\x08" "Internet";
  const bool internetGateway = KLPStrCompare(session->userName, kInternetGateway) == 0;
  if (!account->admin && !internetGateway && account->dailyLimit < kNoDailyLimit &&
      account->usedToday > account->dailyLimit) {
    return kSrvErrDailyTimeLimit;
  }
  return 0;
}

namespace {

// The user's account by the directory, and whether the user may have one more session: a
// person, gateway mailbox or kind 5 only; a gateway client logs in as a gateway mailbox (or
// as client kind 8) and alone unless its options allow more; the server's limit of sessions
// per user holds for all but administrators. 0 or the refusal's code.
KLErr FindLoginAccount(Session* session, const unsigned char* userId, LoginAccount* account) {
  if (gHooks.find == nullptr) {
    LogMessage("Login refused: the user directory is not available");
    return kSrvErrNoSuchUser;
  }
  const int32_t e = gHooks.find(userId, account);
  if (e != 0) return e;
  if (account->nameKind != 1 && account->nameKind != 4 && account->nameKind != 5) return kSrvErrNoSuchUser;
  // A gateway client logs in as a gateway mailbox, or as client kind 8.
  if (session->gatewayClient != 0 && account->nameKind != kGatewayMailboxKind && session->clientKind != 8) return kSrvErrAccessDenied;
  std::memcpy(session->userName, userId, userId[0] + 1u);
  const uint32_t others = UserSessions(account->user.cid(), session);
  if (session->gatewayClient != 0 && others != 0 && session->clientKind != 8 &&
      !((session->loginOptions & 0x0003) != 0 && session->clientKind != 6)) {
    return kSrvErrAlreadyLoggedIn;
  }
  const uint32_t limit = ServerLoginSettings().userSessionLimit;
  if (limit != 0 && !account->admin && (account->nameKind == 1 || account->nameKind == 5) && others >= limit) {
    LogErrorF("Login by user %#s: the user's sessions are at the server's limit", userId, 1013);
    return kSrvErrAlreadyLoggedIn;
  }
  return 0;
}

// Whether the password (plain, or the response to a challenge read from the pre-login form)
// is the account's. The pre-login form is used once.
bool PasswordAccepted(Session* session, const unsigned char* userId, const unsigned char* password, int32_t mode,
                      const LoginAccount& account) {
  const bool challengeMode = mode == kAuthChallenge || mode == kAuthHMAC;
  int accepted = 0;
  if (mode == kAuthPlain) {
    // An authenticating extension that answers decides; without an answer the server does.
    const int32_t say = gHooks.extensionLogin != nullptr ? gHooks.extensionLogin(1, userId, password) : KLErr(kSrvErrNoSuchUser);
    accepted = say == 0 ? 1 : say != kSrvErrNoSuchUser ? 0 : LoginAuthenticate(mode, account.password, password, nullptr, nullptr);
  } else if (challengeMode && PreLoginForm(session) != nullptr) {
    // The challenge and the response, read from the pre-login form: a field it lacks reads
    // as empty, a damaged form refuses the login.
    char challenge[kQVPRecordSize] = {}, response[kQVPRecordSize] = {};
    const OCB* form = PreLoginForm(session);
    const int32_t read1 = GetMemFormText(form, kModeText1Field, challenge, sizeof challenge).code();
    const int32_t read2 = GetMemFormText(form, kModeText2Field, response, sizeof response).code();
    const bool readable = (read1 == 0 || read1 == kSrvErrNotFound) && (read2 == 0 || read2 == kSrvErrNotFound);
    // A challenge seen before for this user is a replay: refused whatever the response.
    const bool replay = readable && challenge[0] != 0 && ChallengeUsedBefore(userId, challenge);
    if (replay) LogErrorF("Login by user %#s: challenge used before", userId, 1035);
    accepted = !readable || replay ? 0 : LoginAuthenticate(mode, account.password, password, challenge, response);
  }
  ClosePreLoginForm(session);
  return accepted != 0;
}

// The session takes the user's directory record and the names and ids the rest of the
// server finds the user by.
void TakeUserRecord(Session* session, const LoginAccount& account) {
  // The session keeps the user's directory record: rights, notices and the login facts read it.
  std::memcpy(session->user, account.user.bytes(), kCRSize);
  // The name the user's documents carry as their author: the directory's, as name checks
  // show it, not the user id the login gave.
  ODFormatName(account.user, session->authorName, static_cast<int32_t>(sizeof session->authorName) - 1);
  // ... and the user's client id: what finds the user's sessions (their events, their shared
  // profile, their online state) compares it.
  session->userId = account.user.cid();
  session->mailboxKind = account.nameKind;
  // Other tasks find the user's session by this subscription (its online state, waits for it).
  (void)RegisterUserSession(session);
}

// Preferences: gateway clients and extended sessions keep chat off and nothing else; others
// read the user's (a failure is logged, the login goes on).
void LoadLoginPrefs(Session* session, const LoginAccount& account) {
  if (session->gatewayClient != 0 || (session->loginOptions & 0x0002) != 0) {
    const uint8_t cleared[10] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    StorePreferences(session, cleared);
    return;
  }
  const int32_t e = LoadUserPrefs(account.volume, account.dirId, session,
                                  session->profile != nullptr ? &session->profile->profile : nullptr, false);
  if (e != 0) LogError("Getting Prefs", e);
}

// Whether the login is a gateway's own (the Internet gateway's, not its gateway clients'),
// which the collection's audit of the user's entry does not hold off.
bool InternetGatewayLogin(const Session& session, const unsigned char* userId) {
  static const unsigned char kInternetGateway[] = "\x08" "Internet";
  return KLPStrCompare(userId, kInternetGateway) == 0 && session.clientKind != 12 &&
         (session.clientKind == 10 || (session.clientKind >= 13 && session.clientKind <= 19));
}

// Opens the user's mailbox for the session; the mailbox's notifier registrations count this
// session, so no new-mail notices go out while it is logged in. 0 or the code.
KLErr AttachLoginMailbox(Session* session) {
  const int32_t e = OpenSessionMailbox(session);
  if (e != 0) return e;
  if (session->profile != nullptr && session->profile->profile.mailboxDir() != 0) {
    const UserProfile& p = session->profile->profile;
    NoteSessionLeaving(session);
    NoteSessionMailbox(session, p.mailboxVolume(), static_cast<int32_t>(p.mailboxDir()));
  }
  return 0;
}

}  // namespace

KLErr LoginGetPrefs(Session* session, const unsigned char* userId, const unsigned char* password, int32_t mode,
                      LoginAccount* account) {
  *account = LoginAccount{};
  std::memset(session->effectivePrivileges, 0, sizeof session->effectivePrivileges);
  int32_t e = FindLoginAccount(session, userId, account).code();
  if (e != 0) return e;
  if (!session->loginAsGuest && !PasswordAccepted(session, userId, password, mode, *account)) {
    std::memset(account->password, 0, sizeof account->password);
    return kSrvErrInvalidPassword;
  }
  std::memset(account->password, 0, sizeof account->password);
  TakeUserRecord(session, *account);
  if (gHooks.attachProfile != nullptr) {
    e = gHooks.attachProfile(session, *account);
    if (e != 0) {
      LogProfileFailure(e);
      return LoginFailed(session, e);
    }
  }
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  e = ApplyPrivsAndLimits(session, account, true, now);
  if (e != 0) return LoginFailed(session, e);
  LoadLoginPrefs(session, *account);
  // Client kind 8 cannot log in with its quota used up.
  const uint32_t quota =
      KLByteReader(session->effectivePrivileges, kPrivRecordSize, KLByteOrder::kLittle).U32At(kPrivDiskQuotaAt);
  if (session->clientKind == 8 && quota != kNoDiskLimit && session->diskUseK >= quota) return LoginFailed(session, 1093);
  SetSessionHome(session, account->volume, account->dirId);
  FixMailboxIcon(session);
  KLTaskSetHotIO(0, ServerLoginSettings().hotIO && session->clientKind == 12 ? 1 : 0);
  // The collection's audit of the user's entry holds its logins off.
  if (!InternetGatewayLogin(*session, userId) && AuditingUser(session->userId)) {
    LogPrintf("Audit in progress for %#s - login refused \n", userId);
    return LoginFailed(session, 1053);
  }
  if (gHooks.attachProfile != nullptr) {
    e = AttachLoginMailbox(session).code();
    if (e != 0) return LoginFailed(session, e);
  }
  session->privilegedUser = account->admin ? 1 : 0;
  session->activity = 4;
  if (gHooks.extensionLogin != nullptr) (void)gHooks.extensionLogin(0, userId, nullptr);
  return 0;
}

void LogProfileFailure(int32_t code) {
  // Only a full disk is called one: any other failure, a plain write fault too, reads as damage.
  LogError(code == kKLErrDiskFull ? "User profile cannot be read: the disk is full" : "User profile missing or damaged",
           code);
}

void NoteLogin(const unsigned char* userId, const LoginAccount& account, uint32_t now) {
  if (gHooks.noteLogin == nullptr) return;
  const int32_t e = gHooks.noteLogin(userId, account, now);
  if (e != 0) LogError("Unable to save user profile", e);
}
