// Unread state and addressing done on behalf of a user who need not be logged in: a user's
// unread entry of a folder changed and the profile saved, and a new message addressed to the
// directory entry of a client id.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>

struct OCB;

// Unread modes of UpdateUserUnread.
inline constexpr int kUnreadResetToProfile = 0;  // the folder's base from the profile's last id
inline constexpr int kUnreadSetBit = 1;          // the slot's bit set
inline constexpr int kUnreadResetToZero = 2;     // every item of the folder unread again

// Changes the unread entry of folder (folderVolume, folderDirId) in the profile of the user
// whose folder is (volume, dirId), then saves the profile. 0, or the code of getting, changing
// (1002, 1019, 1081 for a bit of a folder without an entry) or saving the profile.
KLErr UpdateUserUnread(int mode, int16_t volume, uint32_t dirId, int16_t folderVolume, uint32_t folderDirId,
                         int32_t slot);

// Addresses the open message to the directory entry of `clientId`: part 4 (To; a calendar of
// name kind 18 or 20 goes to Cc instead), 5 (Cc) as its first entry, 8 as its From. A failed
// lookup is logged "AutoAddressing" and not exactly one entry "AutoAddress: Conference
// Duplicate/NotFound"; both give 0 with the message unchanged. 0, 1017 for another part, or the
// store's code.
KLErr AutoAddress(uint32_t clientId, OCB* message, int part);
