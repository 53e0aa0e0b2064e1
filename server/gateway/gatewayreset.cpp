#include "server/gateway/gatewayreset.h"

#include "server/gateway/gatewaytable.h"

void ResetGatewayState() {
  ResetGatewayTable();
}
