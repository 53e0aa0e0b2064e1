// The shared profiles of the users in use: one UserProfileRef per user folder, counted by its
// holders (the user's sessions, and deliveries), read with its unread-flag table at first use
// and written back, with the table, when its last holder lets go.
//
// The registry lives on the server's thread only. A holder that changes the profile or its
// table changes the one copy every other holder sees; SaveUserProfile writes it at once.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>

#include "server/store/profiles/userprofile.h"

struct SessionRec;

// The shared profile of the user folder (volume, directory id as UserProfileIO takes them)
// with one more holder: the one in use, else one read now from the folder's profile file with
// its table (a damaged table is repaired in memory and written back with the next save).
// 0 and *out; 1002 when memory is short; UserProfileIO's codes (4105 no profile file, 4107 a
// short one, 1070 a volume not mounted). *out is null on failure.
KLErr GetUserProfile(int16_t volume, uint32_t dirId, UserProfileRef** out);
// The profile a logged-in session of user `clientId` holds, with one more holder; null when
// none does.
UserProfileRef* FindSessionUserProfile(uint32_t clientId);
// One more holder.
void RetainUserProfile(UserProfileRef* ref);
// Writes the profile and its table to the user's folder now. 0, 1019 when the reference is
// not one of the registry's, or UserProfileIO's code (the file stays as it was). On a full
// disk (4130) the profile is owed: kept in memory, logged once, and written by
// WriteOwedUserProfiles once the disk takes it.
KLErr SaveUserProfile(UserProfileRef* ref);
// One holder less and *ref cleared (nothing for a null one). The last holder's release writes
// the profile back and frees it; on a full disk it stays owed instead (the disk-full code is
// returned: the change is not on the disk yet), else a failure is logged "Unable to save user
// profile of <folder>: its changes are lost" and returned. 0 or the save's code.
KLErr ReleaseUserProfile(UserProfileRef** ref);
// Writes the owed profiles (deskserver's minute tasks call it): those nobody holds any more
// are freed once written, or when their write fails otherwise than for a full disk (logged as
// lost, as above). The number written.
uint32_t WriteOwedUserProfiles();
// The record of the user folder's profile while one is in use, as a read through
// UserProfileIO would show it (the login time kept in memory in place); false, *out
// untouched, when none is in use.
bool CopyHeldUserProfile(int16_t volume, uint32_t dirId, UserProfile* out);
// The number of holders of the user folder's profile; 0 when none is in use.
uint32_t UserProfileHolders(int16_t volume, uint32_t dirId);
// The user folder (volume, directory id) whose profile `ref` is; false for a reference that
// is not held here.
bool HeldUserProfileFolder(const UserProfileRef* ref, int16_t* volume, uint32_t* dirId);
// Releases every profile still held (each written back once; one that cannot be is logged as
// lost, as above) and empties the registry; for server stop and tests. Holders' pointers are
// left dangling: call it only when no session runs.
void ReleaseAllUserProfiles();

// The session's own holding: the profile of the user folder becomes the session's
// (`profile`), released first if it held one. 0 or GetUserProfile's codes (the session then
// holds none).
KLErr AttachSessionProfile(SessionRec* session, int16_t volume, uint32_t dirId);
// Lets go of the session's profile (ReleaseUserProfile); nothing without one. Whatever the
// session kept about its user beside the profile goes too (the session-end hook).
void ReleaseSessionProfile(SessionRec* session);
// What a layer above keeps per session and user (mail's address-book cache): dropped with the
// session's profile. Null: nothing.
void SetSessionUserDropHook(void (*hook)(SessionRec* session));
