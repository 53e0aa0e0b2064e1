/*
 * Runs the store modules' own resets in a fixed order, the post office's files first and the
 * runtime's file bytes last. A module that gains namespace-scope state needs its reset called
 * here, or that state carries over into the next test case.
 */
#include "server/store/storereset.h"

#include "runtime/klfile/klknownfiles.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/items/objcreate.h"
#include "server/store/objects/objlock.h"
#include "server/store/objects/openobj.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/access/adminchk.h"
#include "server/store/access/privgroups.h"
#include "server/store/access/rights.h"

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
  ResetAdminName();
  ResetServerSysProfile();
  KLForgetAllFileBytes();
}
