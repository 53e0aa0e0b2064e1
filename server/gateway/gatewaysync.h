// Multi-site synchronisation as far as the gateway table needs it: a gateway's mailbox
// subscribed to the directory-sync and site-sync items.
#pragma once

struct GatewayRec;

// Subscribes (or unsubscribes) the gateway's mailbox to the site-sync item (sync bit 0) and
// the directory-sync item (bit 1); `manual` marks them new again. Nothing while the sync
// conferences are not known.
void SubscribeGatewaySyncOf(const GatewayRec& entry, bool manual);
