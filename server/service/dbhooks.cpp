#include "server/service/dbhooks.h"

namespace {
// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
DbDocumentHooks gHooks;
}  // namespace

void SetDbDocumentHooks(const DbDocumentHooks& hooks) { gHooks = hooks; }
const DbDocumentHooks& GetDbDocumentHooks() { return gHooks; }
