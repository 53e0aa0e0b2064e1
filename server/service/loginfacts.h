// The facts about the user a client is sent once at login (a form of tagged fields for
// object -3), and the client's settings it sends back in an update to that object.
#pragma once

#include "runtime/klerr.h"

#include <cstddef>
#include <cstdint>

struct Session;

inline constexpr uint16_t kUserInfoObject = 0xFFFD;  // client object number -3
inline constexpr size_t kLoginFactsMax = 232;         // bytes of packed fields at most
inline constexpr int32_t kOfflineString = 2739;       // "Offline"

// Sends the login facts form: data type 20, index 0, the packed fields 7001 (first name),
// 7002 (initials), 7003 (last name), 7004 ("Offline") and 7005 (a word of the session's
// privileges) behind a length word marked last. Skipped (0) for gateway mailboxes (kind 4)
// of clients before version 3400. 0 or the send's error.
KLErr SendLoginFacts(Session* session);

// Whether an update record (request 9) to object -3 carries a client setting (fields
// 10000-10009).
bool IsClientSettingsUpdate(const uint8_t* record, int32_t length);
// Stores the client setting an update record to object -3 carries (field id at +2, value
// length at +8, the typed value from +10) in the session's client settings, field 10000 + k
// at byte 2k. 0; 1020 when the value runs past the bytes received; 1017 for a value the
// setting cannot take (the settings are then as they were).
KLErr StoreClientSettings(Session* session, const uint8_t* record, int32_t length);
