// The login request and the requests a client may send before it.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

struct Session;
struct LoginAccount;

// The protocol and version this server answers a login with.
inline constexpr uint16_t kServerProtocol = 13;
inline constexpr uint16_t kServerVersion = 5802;

// Server values the login record carries.
struct ServerIdentity {
  uint32_t siteId = 0;  // the site id the operator set; 0 when none is set
  unsigned char siteName[24] = {};  // length-prefixed, at most 23
  uint16_t codePage = 1252;
};
ServerIdentity& ServerIdentityInfo();
// Takes the identity from the system profile held in memory: at start and whenever the
// profile's site id, name or code page may have changed.
void LoadServerIdentity();

// Cuts a length-prefixed text to `maxLength` characters and replaces NUL characters by '?'.
void SanitizeLoginName(unsigned char* text, int32_t maxLength);

// Request 4: version checks, the client's kind, the object service's login set-up, and reply
// 4 with the 70-byte login record. A login whose address or user id is still waiting for an
// earlier attempt is held back until its turn (LoginThrottle); a failed login's reply is held
// back by the delay its failures cost (the dispatcher sends it when due) and a pooled session
// then ends.
// Returns the send result.
KLErr DoLogin(Session* session, uint8_t* request);

// Request 9 before login: fields 1001 (challenge) and 1002 (response) of the pre-login form,
// client object number -6; reply 9 with the result, the object number and the index. 1005
// for any other object number, 1050 for a value that runs past the request.
KLErr DoPreLoginUpdate(Session* session, uint8_t* request);

// The self-registration session a login of an unknown user may be offered (the desk server's
// registration): `offered` says whether this server offers it now; `start` begins it once the
// failed login's reply went out (user id and password length-prefixed). Null: never offered.
struct RegistrationOffer {
  bool (*offered)(const Session& session) = nullptr;
  KLErr (*start)(Session* session, const unsigned char* userId, const unsigned char* password) = nullptr;
};
void SetRegistrationOffer(const RegistrationOffer* offer);
// The answer to a login that offered registration, held until a failed login's answer would
// go: reply 4, then the registration session starts. The send's result.
KLErr StartHeldRegistration(Session* session);

// The success half of a login for a session whose user `account` was just set up (the login
// request, or a registration session turning into one): state, home and timers, reply 4 with
// the login record, the profile's note of the login, a calling server attached to its gateway
// (login flags `flags`), the owner-login hook and the user-information form data. The send's
// result.
KLErr FinishLogin(Session* session, const unsigned char* userId, const LoginAccount& account, uint16_t flags);

// Fills the success fields of the login record (host order) for `session` and `account` at
// `now` (seconds).
void FillLoginRecord(uint8_t* record, const Session& session, const LoginAccount& account, uint32_t now);
