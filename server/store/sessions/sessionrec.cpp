// The current session and the session table.
#include "server/store/sessions/sessionrec.h"

#include "server/store/format/srverrors.h"

// Holds the running session and a fixed-size table of session records, filled in order of
// addition. The pointers are borrowed, so clearing the table frees no record.
SessionRec* CurrentSession = nullptr;
SessionTableRec SessionTable{};

KLErr SessionTableAdd(SessionRec* session) {
  if (SessionTable.count >= kMaxSessions) return kSrvErrResourceLimit;
  SessionTable.records[SessionTable.count++] = session;
  return 0;
}

void SessionTableClear() {
  for (uint32_t i = 0; i < SessionTable.count; ++i) SessionTable.records[i] = nullptr;
  SessionTable.count = 0;
  CurrentSession = nullptr;
}
