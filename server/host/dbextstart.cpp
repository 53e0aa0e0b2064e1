#include "server/host/dbextstart.h"

#include "platform/host.h"
#include "server/dbext/dbdoc.h"
#include "server/dbext/dbext.h"

void StartDbExtensions() {
  InstallDbDocumentHooks();
  (void)LoadDbExtensions(vell::platform::DataFolder() + "/DBEXT");
}

void StopDbExtensions() {
  UnloadDbExtensions();
  RemoveDbDocumentHooks();
}
