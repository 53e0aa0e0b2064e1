#include "server/admin/adminreset.h"

#include "server/admin/adminsetup.h"
#include "server/admin/modeljob.h"

void ResetAdminState() {
  ResetConfigLoaders();
  ResetModelJobs();
}
