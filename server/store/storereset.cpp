#include "server/store/storereset.h"

#include "server/store/itemrec.h"
#include "server/store/objclose.h"
#include "server/store/objcreate.h"
#include "server/store/objlock.h"
#include "server/store/openobj.h"
#include "server/store/posetup.h"
#include "server/store/privgroups.h"
#include "server/store/rights.h"

void ResetStoreState() {
  ResetStoreFiles();  // first: it lets go of the volume hooks it installed in the open path
  ResetOpenObjHooks();
  ResetObjCloseHooks();
  ResetObjLockHooks();
  ResetItemRecHooks();
  ResetPGs();
  SetPGFolderId(nullptr);
  ResetRights();
  ResetObjFileCounter();
}
