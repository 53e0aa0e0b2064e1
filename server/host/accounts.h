// The server's users until the organisation directory answers finds: each user's home
// (made by the store as for any user) is listed in the post office's file "LocalUsers"
// (user id, volume, directory id, name kind), and the login's lookups read the user's
// profile for the password, privileges and times. The file is the server's alone (0600,
// as every file of the data folder) and holds no password.
//
// LocalUsers: "VLU1", u16 entry count, then 24-byte entries (little-endian):
//   +0 user id (length-prefixed, at most 15) | +16 i16 volume | +18 u32 directory id |
//   +22 u8 name kind | +23 u8 0
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kLocalUserSize = 24;
inline constexpr size_t kLocalUsersHead = 6;
inline constexpr size_t kLocalUsersMax = 4096;

// Makes the home and profile of a new user with the password (length-prefixed, 1-12
// characters) and lists it. 0; 1080 when the user id is listed already; 1050 for a user id
// of 0 or over 15 characters or a password of 0 or over 12; the store's codes (nothing
// listed then).
int32_t CreateLocalUser(const unsigned char* userId, const unsigned char* password, bool loginRight);

// Whether the user id is listed (0), 1003 when not, or the file's code.
int32_t FindLocalUser(const unsigned char* userId, int16_t* volume, uint32_t* dirId, uint8_t* nameKind);

// Installs the login's account hooks over the local users.
void InstallLocalUserHooks();
