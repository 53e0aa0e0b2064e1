/*
 * Puts the gateway layer back to its start state in one call, module by module. Hooks go too, so
 * the scheduler's starter and the session launcher must be installed again before a due gateway
 * can run.
 */
#include "server/gateway/gatewayreset.h"

#include "server/gateway/gatewayfile.h"
#include "server/gateway/gatewayrename.h"
#include "server/gateway/gatewayimport.h"
#include "server/gateway/gatewaylog.h"
#include "server/gateway/homelink.h"
#include "server/gateway/logwindow.h"
#include "server/gateway/internet.h"
#include "server/gateway/servicenotice.h"
#include "server/gateway/syncconf.h"
#include "server/gateway/syncdoc.h"
#include "server/gateway/gatewaysched.h"
#include "server/gateway/gatewaysession.h"
#include "server/gateway/importledger.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/gatewayrun.h"
#include "server/gateway/multisite.h"
#include "server/service/gatewayreads.h"

void ResetGatewayState() {
  ResetGatewayTable();
  gGatewayLogging = false;
  ResetGatewayAccountHooks();
  ResetGatewayScheduler();
  ResetGatewayDocumentHooks();
  ResetGatewayRenameHook();
  ResetMultiSite();
  CloseImportLedger();
  CloseGatewayOpenedRecord();
  // Destroys clients still running without ending their runs: nothing is reported, and the
  // sessions keep their gateway fields.
  ResetGatewaySessions();
  SetCreateConferenceHook(nullptr);
  ResetInternetSettings();
  ResetGatewayLog();
  ResetServiceNotices();
  ResetHomeLink();
  ResetLogWindow();
  ResetSyncConferences();
  ResetSyncDocuments();
}
