// The hooks through which the store and the statistics log reach the layers above them,
// filled by deskserver's start-up from what the directory and the sessions answer.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>

struct TrashUser;

// Sets them all:
//   statistics log: the current session (number, user, logged in);
//   deletion: a conference's directory entry is deleted by client id (ODDeleteCR), and its
//     subscribers' links are marked for deletion (RemoveSubscriptions);
//   trash collection: the directory walk over every entry (DirectoryUserAt below), notices 5
//     and 0 to the logged-in users, the deletion of expired accounts and the re-indexing of
//     entries whose deleted privilege groups were dropped;
//   folder audit: privilege groups exist unless the loaded group table says otherwise; the
//     conference table is kept up to date;
//   volume table: a failed mirror is logged as an error of its own;
//   closing: documents and texts in conferences take a unique id registered in the conference
//     table, item changes are signalled to their subscribers, and a document edited in a
//     session gets its edit history entry;
//   lock waits: the waiting session's link keeps being served;
// and the store's trace level follows the server's debug level. The conference table those
// hooks keep is read from "SysIDTab" in the post office's folder "Server" ("No SysID table"
// with the code when it cannot be: the start is refused then, and the file is never written
// over). The statistics settings start zero-filled (no file is written until they are set).
// 0, or the code of reading the table (a missing file reads as an empty table).
KLErr InstallServerHooks();
// Writes the conference table to "SysIDTab" (the daily save of the server tables; "Writing
// SysID Table" with the code on failure). 0 or the code; 1007 when the table was never
// read.
KLErr SaveConfTable();
// Writes the conference table back ("SysID Table not saved" on failure) and forgets it,
// clears what InstallServerHooks set and closes the statistics log (the end of the server,
// before the post office closes).
void RemoveServerHooks();

// Entry `index` (from 0) of the open directory in client-id order (one entry a record), unlisted ones included: 0
// and *out; 1 past the last entry; the directory's code. Consecutive indexes continue one
// retrieval (set again after the previous entry, so that entries added or removed between two
// calls are neither lost nor read from a stale page); any other index starts over.
KLErr DirectoryUserAt(uint32_t index, TrashUser* out);
