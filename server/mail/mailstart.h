// Mail's start and stop on the server's post office: the queue rebuilt from its journal
// before any delivery or audit runs, and the journal closed at the end.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>

// The server's system folder ("Server" in the post-office folder, made when missing): its
// volume reference, directory id and Windows path (zero-terminated in `size` bytes). 0 or
// the code of the lookup (the outputs are then unchanged).
KLErr MailSystemFolder(int16_t* volRef, int32_t* dirId, char* path, size_t size);

// The queue with its capacity (100) rebuilt from the journal in the system folder, then the
// calendar reminder queue read from "AlarmQ" (or marked for a rebuild). 0 or the code of the
// step that failed (logged "MTA: The mail queue cannot be started").
KLErr MailStart();
// The reminder queue saved, the journal closed and the queue emptied (what is queued stays
// journalled for the next start).
void MailStop();
