// deskserver's users: persons of the organisation directory ("OrgDir" in the post-office
// folder). A user's record names its home folder (volume, directory id), made by the store
// as for any user; the password, privileges and times live in the user's profile there. The
// login's lookups find the record by user id and read the profile.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>

#include "server/store/format/profformat.h"

// Opens the post office's directory for the server's life: the default code page of its
// names from the system profile, then "OrgDir"; a post office whose "OrgDir" holds no index
// yet gets a new, empty directory; one that cannot be opened is rebuilt (logged "QV: Directory
// rebuild needed.") and opened again. 0, or the code of the step that failed (logged).
KLErr OpenServerDirectory();
// Closes it (the end of the server), after writing the users' shared profiles still held and
// the login times still kept in memory to their profiles.
void CloseServerDirectory();

// Makes a person: its home and profile with the password (length-prefixed, 1-12 characters)
// and the login right when asked, a new client id, and its directory record (name type
// Person, user id, last name `lastName`, the home folder). 0 with *out (may be null) the
// record; 1080 when the user id is taken; 1050 for a user id of 0 or over 15 characters or a
// password of 0 or over 12; the codes of the store and the directory (the home is removed
// again when the record cannot be entered). A `group` of 0 or more is the record's one
// privilege group. `firstName` and `initials` (length-prefixed), when given, go into the
// record too.
KLErr CreateDirectoryUser(const unsigned char* userId, const unsigned char* lastName, const unsigned char* password,
                            bool loginRight, CR* out, int32_t group = -1, const unsigned char* firstName = nullptr,
                            const unsigned char* initials = nullptr);

// The person with this user id (matched without regard to case): 0 and *out; 1003 when there
// is none; the directory's code.
KLErr FindDirectoryUser(const unsigned char* userId, CR* out);

// Installs the login's account hooks over the directory, and the saving of user and system
// profile forms when they are closed.
void InstallDirectoryUserHooks();
