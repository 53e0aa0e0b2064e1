/*
 * Returns the object memory state to its start through ResetObjMem.
 */
#include "server/store/sessions/sessionsreset.h"

#include "server/store/sessions/objmem.h"

void ResetStoreSessionsState() {
  ResetObjMem();
}
