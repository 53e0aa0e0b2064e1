#include "server/host/dbextstart.h"

#include "platform/host.h"
#include "runtime/kldate.h"
#include "server/dbext/dbdoc.h"
#include "server/dbext/dbext.h"
#include "server/dbext/dbmonitor.h"
#include "server/dbext/dbnames.h"
#include "server/dbext/dbsearch.h"
#include "server/gateway/gatewaylog.h"
#include "server/mail/nameresolve.h"

void StartDbExtensions() {
  InstallDbDocumentHooks();
  SetBuiltinSearchEntry(&SearchEntry);
  // The monitor takes entry 1, ahead of the libraries of DBEXT.
  KLSeconds now = 0;
  ResetMonitors(KLGetDateTime(&now));
  SetBuiltinMonitorEntry(&MonitorEntry);
  // A gateway service's log requests go where the gateway log settings send them.
  MonitorHooks monitor;
  monitor.monitorLog = &HandleMonitorLog;
  SetMonitorHooks(std::move(monitor));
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
