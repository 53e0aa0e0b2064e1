// The server's result codes: 0 for success, 1001-1098 for a failure that can reach the
// client, or a code of another range passed up unchanged (file layer 41xx, memory 48xx).
//
// Each code has two texts in the program's string table (resources/qvp_errors.vrc, the one
// manifest shared with the protocol's codes): the short name used in server log lines,
// string list 1001 item code - 1000 (string id 16016 + code - 1001), and the sentence the
// client shows, string id 1600 + code - 1001 (the runtime's error-text rule). Log lines
// read them through ErrorCodeText (server/log/srvlog.h).
//
// The codes themselves are the protocol's list, which the client names too.
#pragma once

#include <cstdint>

#include "protocol/qvp_errors.h"  // the codes 1001-1098 (kSrvErr...), shared with the client

// Internal to the object store: the session already has this object open. It never leaves
// the server; the object service answers such an open with protocol code 62.
inline constexpr int32_t kSrvErrAlreadyOpen = 1702;

// Whether `code` is one of the numbered server codes (1001-1098 with texts: 1063, 1064,
// 1068, 1073, 1076, 1089, 1091 and 1098 have none).
bool IsServerErrorCode(int32_t code);
