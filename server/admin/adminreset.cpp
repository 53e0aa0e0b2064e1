#include "server/admin/adminreset.h"

#include "server/admin/adminsetup.h"

void ResetAdminState() {
  ResetConfigLoaders();
}
