#include "server/session/sessionreset.h"

#include "server/session/serverstate.h"

void ResetSessionState() {
  ResetServerRunState();
}
