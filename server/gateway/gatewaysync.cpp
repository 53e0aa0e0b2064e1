#include "server/gateway/gatewaysync.h"

#include "server/gateway/gatewaytable.h"
#include "server/gateway/syncconf.h"

void SubscribeGatewaySyncOf(const GatewayRec& entry, bool manual) {
  // Site sync (bit 0) and directory sync (bit 1), each to its conference's sync item.
  const int16_t volume = entry.entry.volume();
  const uint32_t dirId = entry.entry.dirId();
  const uint32_t cid = entry.entry.cid();
  SubscribeGatewaySync(2, volume, dirId, cid, true, (entry.config.sync & kGWSyncSite) != 0, manual);
  SubscribeGatewaySync(1, volume, dirId, cid, true, (entry.config.sync & kGWSyncDir) != 0, manual);
}
