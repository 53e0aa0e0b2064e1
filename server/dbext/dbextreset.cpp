/*
 * Clears the database extension state in one call, unloading extensions while the hooks are still
 * installed and replacing the monitor hooks only after the monitors are reset.
 */
#include "server/dbext/dbextreset.h"

#include "server/dbext/dbcallbacks.h"
#include "server/dbext/dbdoc.h"
#include "server/dbext/dbext.h"
#include "server/dbext/dbmonitor.h"
#include "server/dbext/dbsearch.h"
#include "server/dbext/dbtrans.h"

void ResetDbExtState() {
  ResetDbExtensionTable();  // first: terminating an extension closes its transactions
  ResetDbTransactions();
  RemoveDbDocumentHooks();
  SetDbGetDataHooks(DbGetDataHooks{});
  ResetMonitors(0);
  ResetSearchContexts();
  SetMonitorHooks(MonitorHooks{});
}
