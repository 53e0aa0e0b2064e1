#include "server/host/dbextstart.h"

#include "platform/host.h"
#include "server/dbext/dbdoc.h"
#include "server/dbext/dbext.h"
#include "server/dbext/dbnames.h"
#include "server/dbext/dbsearch.h"
#include "server/mail/nameresolve.h"

void StartDbExtensions() {
  InstallDbDocumentHooks();
  SetBuiltinSearchEntry(&SearchEntry);
  // "EXT:name" recipients are looked up by the extension EXT.
  NameHooks names = GetNameHooks();
  names.isExtensionName = &IsExtensionName;
  names.extensionSearch = &ExtensionNameSearch;
  SetNameHooks(names);
  (void)LoadDbExtensions(vell::platform::DataFolder() + "/DBEXT");
}

void StopDbExtensions() {
  NameHooks names = GetNameHooks();
  names.isExtensionName = nullptr;
  names.extensionSearch = nullptr;
  SetNameHooks(names);
  UnloadDbExtensions();
  RemoveDbDocumentHooks();
}
