#include "server/service/dbhooks.h"

namespace {
DbDocumentHooks gHooks;
}  // namespace

void SetDbDocumentHooks(const DbDocumentHooks& hooks) { gHooks = hooks; }
const DbDocumentHooks& GetDbDocumentHooks() { return gHooks; }
