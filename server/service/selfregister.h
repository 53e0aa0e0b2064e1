// Self-registration: a client that has no account asks the server to make one (request 50,
// before login). Off unless the operator switches it on (LoginSettings::selfRegistration);
// the built-in administrator's name can never be registered.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "protocol/qvp_records.h"

struct Session;

// Registers the user the request names (`length` bytes, host order) and fills `reply` from
// +2 on success. 0; 1030 when registration is off, for the administrator's name or without a
// registration hook; 1050 for a user id of 0 or over 15 characters, a password of 0 or over
// 12, a NUL inside either or a control character in the user id; 1031 when the user id is taken; the hook's code.
KLErr SelfRegister(Session* session, const uint8_t* request, int32_t length, uint8_t* reply);
