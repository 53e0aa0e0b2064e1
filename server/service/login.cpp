#include "server/service/login.h"

#include <cctype>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "runtime/kldate.h"
#include "runtime/klsys.h"
#include "server/digest/md5.h"
#include "server/log/srvlog.h"
#include "server/service/objopen.h"
#include "server/session/notify.h"
#include "server/session/session.h"
#include "server/store/format/privileges.h"
#include "server/store/sharedprofile.h"
#include "server/store/privgroups.h"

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

KLErr LoginGetPrefs(Session* session, const unsigned char* userId, const unsigned char* password, int32_t mode,
                      LoginAccount* account) {
  *account = LoginAccount{};
  std::memset(session->effectivePrivileges, 0, sizeof session->effectivePrivileges);
  if (gHooks.find == nullptr) {
    LogMessage("Login refused: the user directory is not available");
    return 1003;
  }
  int32_t e = gHooks.find(userId, account);
  if (e != 0) return e;
  if (account->nameKind != 1 && account->nameKind != 4 && account->nameKind != 5) return 1003;
  std::memcpy(session->userName, userId, userId[0] + 1u);
  if (!session->loginAsGuest) {
    const bool challengeMode = mode == kAuthChallenge || mode == kAuthHMAC;
    int accepted = 0;
    if (mode == kAuthPlain) {
      accepted = LoginAuthenticate(mode, account->password, password, nullptr, nullptr);
    } else if (challengeMode && session->hasPreLoginForm) {
      // A challenge seen before for this user is a replay: refused whatever the response.
      const bool replay = !session->challenge.empty() && ChallengeUsedBefore(userId, session->challenge.c_str());
      if (replay) LogErrorF("Login by user %#s: challenge used before", userId, 1035);
      accepted = replay ? 0
                        : LoginAuthenticate(mode, account->password, password, session->challenge.c_str(),
                                            session->response.c_str());
    }
    // The pre-login form is used once.
    session->hasPreLoginForm = false;
    session->challenge.clear();
    session->response.clear();
    if (!accepted) {
      std::memset(account->password, 0, sizeof account->password);
      return 1035;
    }
  }
  std::memset(account->password, 0, sizeof account->password);
  // The session keeps the user's directory record: rights, notices and the login facts read it.
  std::memcpy(session->user, account->user.bytes(), kCRSize);
  // ... and the user's client id: what finds the user's sessions (their events, their shared
  // profile, their online state) compares it.
  session->userId = account->user.cid();

  // Privileges and limits.
  // The public name ("public") keeps only the login switches of whatever it was given.
  static const unsigned char kPublicName[] = "\x06" "public";
  const bool publicName = KLPStrCompare(userId, kPublicName) == 0;
  UserPrivileges merged;
  GetUserPrivs(&merged, &account->profile, account->user, static_cast<int32_t>(session->clientKind), account->admin,
               publicName, nullptr, nullptr);
  std::memcpy(session->effectivePrivileges, merged.bytes(), kPrivRecordSize);
  session->privileges[0] = static_cast<uint16_t>(merged.U16(kPrivWord1At) & ~0x2000);
  session->privileges[1] = static_cast<uint16_t>(merged.U16(kPrivWord2At) & ~0x4000);
  account->dailyLimit = merged.dailyTime();
  if (account->admin) {
    if (session->loginAsGuest) return 1030;
    if (session->protocolVersion < 13) return 1001;
    if (session->clientVersion < 5340 && !(session->loginOptions & 0x0002) && session->clientKind != 7) return 1001;
  } else if (ServerLoginSettings().logonsDisabled) {
    return 1053;
  }
  if (!(session->privileges[0] & kPrivLogin) && !account->admin) return 1030;
  if (!account->admin && account->dailyLimit < 86400) {
    if (account->usedToday > account->dailyLimit) return 1049;
  }
  if (gHooks.attachProfile != nullptr) {
    e = gHooks.attachProfile(session, *account);
    if (e != 0) {
      LogError("User profile missing or damaged", e);
      return e;
    }
    e = OpenSessionMailbox(session);
    if (e != 0) {
      ReleaseSessionProfile(session);
      return e;
    }
    // The mailbox's notifier registrations count this session: no new-mail notices while it
    // is logged in.
    if (session->profile != nullptr && session->profile->profile.mailboxDir() != 0) {
      const UserProfile& p = session->profile->profile;
      NoteSessionLeaving(session);
      NoteSessionMailbox(session, p.mailboxVolume(), static_cast<int32_t>(p.mailboxDir()));
    }
  }
  session->privilegedUser = account->admin ? 1 : 0;
  session->activity = 4;
  return 0;
}

void NoteLogin(const unsigned char* userId, const LoginAccount& account, uint32_t now) {
  if (gHooks.noteLogin == nullptr) return;
  const int32_t e = gHooks.noteLogin(userId, account, now);
  if (e != 0) LogError("Unable to save user profile", e);
}
