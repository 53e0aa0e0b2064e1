// A user's directory record changed (an administrator's edit, the audit's group list): the
// user's logged-in sessions take the new record and check the account again (session event
// 15), and sessions that asked for directory changes get the entry as object data (event 14).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"

class CR;
struct Session;

// Builds the zero-terminated directory entry line a client of `clientKind` is sent for
// `record` and the change `value`, into `out` (`room` bytes): its length without the zero,
// 0 when that kind gets none. The site synchronisation installs it; without it no session is
// sent an entry.
using DirectoryChangeEntryFn = size_t (*)(uint32_t clientKind, const CR& record, int32_t value, char* out, size_t room);
void SetDirectoryChangeEntryHook(DirectoryChangeEntryFn hook);

// To every logged-in session: the sessions of the record's user get the record and event 15;
// with login option 0x0001 a session is sent the entry the hook builds (event 14: an object
// data message for the directory, object -4, data type 47). Answers 0.
KLErr NotifyUserChanged(const CR& record, int32_t value);

// Event 15: the session's user is looked up again and the privileges and limits of the login
// are applied anew. On a refusal the client is sent reply 7 with the code and the session
// ends with reply 5. The send result.
KLErr RecheckUserAccount(Session* session);
