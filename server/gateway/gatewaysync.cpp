#include "server/gateway/gatewaysync.h"

#include "server/gateway/gatewaytable.h"

void SubscribeGatewaySyncOf(const GatewayRec& entry, bool manual) {
  // The sync conferences are found at the setup reload by the multi-site code; until it
  // knows them there is nothing to subscribe to.
  (void)entry;
  (void)manual;
}
