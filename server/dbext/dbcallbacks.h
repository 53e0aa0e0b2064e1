// The four functions deskserver exports to its database extensions (handed over in
// DBCallbacks at initialisation): console lines, log lines, yielding the task, and
// DBGetData's answers about the server, the current session and its user.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>
#include <string>

#include "server/dbext/dbext_abi.h"

extern "C" {
// A printf-style line on the server console (and the console log).
void DBPrintf(const char* format, ...);
// The text (at most 300 bytes) as a server log line with code 0.
void DBReport(const char* format, ...);
// Yields the calling server task.
void DBGiveUpCPU(void);
// One answer by four-character selector. 0 or a code: 1017 for an unknown selector or a
// session selector without a current session.
int32_t DBGetData(uint32_t selector, const void* in, void* out, int32_t length);
}

// Fills the callbacks record.
void FillDbCallbacks(DBCallbacks* out);

// What tests put in place of DBGetData's own calls: a batch command at level 3, and the
// name resolution for extensions (a NameAnswer of a length-prefixed name: 0, or 1081 when
// the name does not resolve). Unset: RunBatchCommand, and mail's name resolution.
struct DbGetDataHooks {
  KLErr (*runBatchCommand)(const char* line, std::string* output, size_t size) = nullptr;
  KLErr (*resolveName)(const unsigned char* name, DBNameAnswer* out) = nullptr;
};
void SetDbGetDataHooks(const DbGetDataHooks& hooks);

struct Session;
// Selector dbCA's text: how a session is connected (its transport) and the peer's address.
// deskserver's start installs it; null: an empty text.
using SessionLinkText = std::string (*)(const Session& session);
void SetSessionLinkText(SessionLinkText describe);
