#include "server/gateway/gatewayreset.h"

#include "server/gateway/gatewayfile.h"
#include "server/gateway/gatewaysched.h"
#include "server/gateway/gatewaytable.h"

void ResetGatewayState() {
  ResetGatewayTable();
  ResetGatewayAccountHooks();
  ResetGatewaySchedulerState();
  ResetGatewayDocumentHooks();
}
