/*
 * Returns the library's shared state to its defaults by calling each owner's reset.
 */
#include "server/admin/adminreset.h"

#include "server/admin/adminsetup.h"
#include "server/admin/autoregister.h"
#include "server/admin/batch.h"
#include "server/admin/modeljob.h"
#include "server/admin/pgload.h"
#include "server/admin/sysprofform.h"
#include "server/admin/usermaint.h"

void ResetAdminState() {
  ResetConfigLoaders();
  ResetModelJobs();
  ResetBatch();
  ResetDirSyncHooks();
  ResetUserFormClose();
  SetPriorityModeApplier(nullptr);
  ResetAutoRegisterForms();
  // Stays off until ReloadAdminSetupFrom has completed a load and turns it on again.
  SetAllowAddPGs(false);
  ResetGroupFormApply();
}
