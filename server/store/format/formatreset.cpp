/*
 * Resets the object report hooks and the type flags together.
 */
#include "server/store/format/formatreset.h"

#include "server/store/format/objreport.h"
#include "server/store/format/objtypes.h"

void ResetStoreFormatState() {
  ResetObjReportHooks();
  ResetTypeFlags();
}
