/*
 * Puts the trash collection's conference table, hooks and debug level back to their starting state
 * in one call.
 */
#include "server/store/trash/trashreset.h"

#include "server/store/trash/conftable.h"
#include "server/store/trash/folderaudit.h"
#include "server/store/trash/objdelete.h"
#include "server/store/trash/trash.h"

void ResetTrashState() {
  ResetConfTable();
  ResetObjDeleteHooks();
  gStoreDebugLevel = kStoreDebugLevelDefault;
  ResetAuditHooks();
  ResetTrashHooks();
}
