// The privilege groups a post office starts with: "All Users", which every login merges
// first, holding the rights a registered person needs (log in, open files and résumés,
// search the directory with the "Search" form, address mail, change the own password),
// and "Regular Users", which the logins of persons merge next, holding none of its own.
// Both are group forms (form 124) in the administrator's "Privilege Groups" folder, changed
// like any group.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

// The allow bits "All Users" is made with: log in (bit 0), open résumés, one's own and those
// of the people listed in the directory and Who's Online (2), address mail and search the
// directory by name (4), download and open files (12), change one's own password (14) and
// open the "Search" form (15).
inline constexpr uint32_t kAllUsersRights = 0x0001 | 0x0004 | 0x0010 | 0x1000 | 0x4000 | 0x8000;

// Makes the groups once per post office: a post office whose system profile does not carry
// the mark yet (a new one, or one made before) gets the folder when it has neither
// "Privilege Groups" nor "Groups", and the group forms that are missing there, loaded with
// their directory entries (logged "Made the privilege groups ..."); the mark is then set, so
// a group the administrator deletes stays deleted. Runs after the start-up load. 0; 1003
// without an administrator; the open's, create's and write's codes (logged "Making the
// privilege groups").
KLErr EnsureDefaultGroups();
