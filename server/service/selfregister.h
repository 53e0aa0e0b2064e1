// Self-registration: a client that has no account asks the server to make one (request 50,
// before login). Off unless the operator switches it on (LoginSettings::selfRegistration);
// the built-in administrator's name can never be registered.
#pragma once

#include <cstdint>

struct Session;

// Request 50 fields.
struct SelfRegisterLayout {
  static constexpr int32_t kUserId = 0, kPassword = 16, kLastName = 31, kFirstName = 52, kInitials = 73;
};
// Reply 50: +0 result, +2 the user id (length-prefixed, 15), +18 the password (length-
// prefixed, 12): 31 bytes on the wire, whatever the result (zeros after a failure). The
// password goes back because the client that registers reads what was registered from it.
struct SelfRegisterReplyLayout {
  static constexpr int32_t kUserId = 2, kPassword = 18;
};
inline constexpr int32_t kSelfRegisterReplySize = 31;
static_assert(SelfRegisterReplyLayout::kPassword + 13 == kSelfRegisterReplySize);

// Registers the user the request names (`length` bytes, host order) and fills `reply` from
// +2 on success. 0; 1030 when registration is off, for the administrator's name or without a
// registration hook; 1050 for a user id of 0 or over 15 characters, a password of 0 or over
// 12, or a NUL inside either; 1031 when the user id is taken; the hook's code.
int32_t SelfRegister(Session* session, const uint8_t* request, int32_t length, uint8_t* reply);
