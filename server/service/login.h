// The object service's side of a login: the user looked up, the password or the
// challenge response checked, privileges and limits applied to the session.
//
// Users are found through a hook table set at start-up by the server (the directory and the
// users' profiles live above this layer). Without hooks every login is refused with 1003
// and the reason logged; a login never succeeds by default.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/profformat.h"

struct Session;

// What the lookup answers of a user. Passwords stay in this record and in the profile only.
struct LoginAccount {
  int16_t volume = 0;               // the user's folder (volume, directory id)
  uint32_t dirId = 0;
  uint8_t nameKind = 1;             // mailbox kinds 1, 4, 5 may log in
  bool admin = false;
  CR user;                          // the user's directory record (name type, groups)
  UserProfile profile;              // its privileges are merged with the groups' at login
  unsigned char password[13] = {};  // stored password, length-prefixed, at most 12
  uint32_t lastLogin = 0;           // seconds, 0 for never
  uint32_t totalConnect = 0;        // seconds
  uint32_t dailyLimit = 86400;      // set at login from the merged privileges
  uint32_t usedToday = 0;           // seconds
  unsigned char firstName[24] = {}; // length-prefixed
  unsigned char lastName[24] = {};
  unsigned char initials[4] = {};
};

struct LoginAccountHooks {
  // 0 and *out for the user id (length-prefixed, matched without regard to case); 1003
  // when there is no such user; another code when the lookup failed.
  KLErr (*find)(const unsigned char* userId, LoginAccount* out);
  // Notes a successful login at `now` (seconds) in the profile of the user `find` gave
  // `account` for (no second lookup); 0 or a code (logged, the login goes on).
  KLErr (*noteLogin)(const unsigned char* userId, const LoginAccount& account, uint32_t now);
  // Makes a new user who may log in (self-registration; all texts length-prefixed): 0; 1080
  // when the user id is taken; another code when it could not be made. Null: no registration.
  KLErr (*registerUser)(const unsigned char* userId, const unsigned char* password, const unsigned char* lastName,
                          const unsigned char* firstName, const unsigned char* initials) = nullptr;
  // Gives the session the shared profile of the account's user folder (its `profile`): 0, or
  // a code that ends the login. Null: sessions hold no shared profile and no mailbox block.
  KLErr (*attachProfile)(Session* session, const LoginAccount& account) = nullptr;
  // The database extensions' say on a login (user id and password length-prefixed): mode 1
  // asks the authenticators before the server's own check of a plain password (0 accepted,
  // 1003 no answer, anything else refused); mode 0 tells the extensions a login succeeded
  // (password null, result unused). Null: the server alone decides.
  KLErr (*extensionLogin)(int mode, const unsigned char* userId, const unsigned char* password) = nullptr;
};

// The hooks, or null to unset them. The table is copied.
void SetLoginAccountHooks(const LoginAccountHooks* hooks);
const LoginAccountHooks& LoginAccountHooksInUse();

// Server switches of the login.
struct LoginSettings {
  bool logonsDisabled = false;  // only administrators may log in (1053 for others)
  bool guestLogins = false;     // flag 0x2000 logs in as guestUser
  bool selfRegistration = false;  // request 50 may make new users (the operator's choice)
  bool deskRegistration = false;  // an unknown user's login may register an unregistered desk server
  unsigned char guestUser[16] = {};
  uint32_t userSessionLimit = 0;  // sessions one user (not an administrator) may hold; 0 none
  int32_t adminMemory = 0;        // bytes: an administrator's allowance is 4 times it; 0 none
  int32_t gatewayMemory = 0;      // bytes: the allowance of a gateway mailbox's session; 0 none
  bool logLimits = false;         // each login logs its memory and disk limits
  bool hotIO = false;             // sessions of client kind 12 run with hot I/O
};
LoginSettings& ServerLoginSettings();
// Sets the switches above from [ZUDarid] of the program's INI file (logonsDisabled stays the
// operator's): SELFREGISTER, GUESTLOGINS, GUESTUSER (at most 15 characters), USERSESSIONS,
// ADMINMEMORY and GATEWAYMEMORY (bytes), LOGLIMITS, HOTIO, DESKREGISTER. A missing key, or a
// count or size that is not above 0, keeps the default: off, empty or none.
void ReadLoginSettings();

// Authentication modes of the login request's option word.
inline constexpr int32_t kAuthPlain = 0;
inline constexpr int32_t kAuthChallenge = 1;  // response = MD5 of the challenge then the password
inline constexpr int32_t kAuthHMAC = 2;       // response = HMAC-MD5 of the challenge keyed with the password

// 1 when `given` proves the stored password (both length-prefixed), else 0. An empty stored
// password never matches. Plain mode compares without regard to case; the challenge modes
// need a non-empty challenge and the lower-case 32-character digest as response. The
// comparisons take the same time wherever the texts differ.
int LoginAuthenticate(int32_t mode, const unsigned char* stored, const unsigned char* given, const char* challenge,
                      const char* response);

// Whether `challenge` was used before in a challenge-mode login of `userId`; notes it as
// used when not. Each user keeps the last kChallengesKept challenges.
inline constexpr size_t kChallengesKept = 1024;
bool ChallengeUsedBefore(const unsigned char* userId, const char* challenge);
void ForgetUsedChallenges();

// The login set-up for the current connection: user lookup, authentication (`mode`, with the
// session's pre-login form for the challenge modes), the user's shared profile, privileges
// and limits (ApplyPrivsAndLimits), preferences, the mailbox. The session is registered for
// event subscriptions under its user id (class 2) while it is logged in. 0 with the
// session's user, privileges, login options and *account filled; 1003 no such user and
// every refused password (the two are told apart only in the server's log), 1013 a user
// already at the server's limit of sessions per user (or a gateway client's user already
// logged in), 1030 no login right, a gateway client on a name other than a gateway
// mailbox, or a guest administrator, 1001 an administrator on an old client, 1049 daily time
// used up, 1053 logons disabled or an audit of the user running, 1093 a quota used up for
// client kind 8, or the lookup's, profile's or mailbox's code. On failure the session holds
// no profile and no subscription.
KLErr LoginGetPrefs(Session* session, const unsigned char* userId, const unsigned char* password, int32_t mode,
                      LoginAccount* account);

// Privileges and limits of a session whose user is known (its directory record and shared
// profile, or `account`'s profile without one): privilege words, the memory allowance, the
// disk limit copied into the profile, the limit log lines; at login the day's used seconds
// start over on a new day (account->usedToday then reads 0). 0; 1030 no login right (word 1
// bit 0x0002 on a terminal session, word 2 bit 0x2000 for client kinds 14-19, else word 1
// bit 0x0001) or a guest administrator; 1001 an administrator on an old client; 1053 logons
// disabled; 1049 the daily allowance used up.
KLErr ApplyPrivsAndLimits(Session* session, LoginAccount* account, bool atLogin, uint32_t now);

// The user's preferences from the "UserPref" form of the folder (volume, directory id) into
// the session's preference words (defaults 1, 0, 0, 1, 0): chat is off (word 3) without
// privilege word 1 bit 0x0020, for gateway client kinds (10, 12-19) and kind 11; word 5 bit 7
// is bit 0 of word 4. Without privilege word 2 bit 0x0008 the profile's automatic answers
// are switched off and their settings cleared; with `reapply` a client of version 5564 or
// more gets the profile's per-source answer bit. 0 (a missing form keeps the defaults), or
// the open's or the read's code (the session keeps the defaults).
KLErr LoadUserPrefs(int16_t volume, uint32_t dirId, Session* session, UserProfile* profile, bool reapply);

// Once per profile (its flag kProfileMailboxIconFixed), for clients of version 1914 or more:
// the desktop item of the user's mailbox gets the mailbox icon (23009), read and written under
// the desktop's lock. A failure is logged "Mailbox Icon"; the flag is set in any case.
void FixMailboxIcon(Session* session);

// Hands a successful login to the account hooks (noteLogin); a failure is logged.
void NoteLogin(const unsigned char* userId, const LoginAccount& account, uint32_t now);
// The log line of a login whose user profile cannot be read with `code`: a full disk (4102,
// 4130) says so, for the administrator who comes to free it; anything else reads "User
// profile missing or damaged".
void LogProfileFailure(int32_t code);
