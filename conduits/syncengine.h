// The synchronisation itself, after the login: two-way with conflict duplication, handheld
// overwrites server, server overwrites handheld. The pairing of server items with handheld
// records lives on the server (each item's field 8020, the folder's last-sync time).
#pragma once

#include <cstdint>

#include "conduits/conduit.h"
#include "platform/sync20/conduitblocks.h"

// Runs the procedure of the properties' sync type: 0 and 1 two-way, 2 handheld overwrites
// server, 3 server overwrites handheld; any other type does nothing and answers 0. Every Sync
// Manager, protocol or translator error ends the procedure at once with its code (the last-sync
// time then keeps its value, so the next run does again what this one missed).
int32_t SyncDispatch(ConduitSession* session, const ConduitSyncProps& props);
int32_t SyncTwoWay(ConduitSession* session, const ConduitSyncProps& props);
int32_t SyncHandheldToServer(ConduitSession* session);
int32_t SyncServerToHandheld(ConduitSession* session);
class HandheldPairings;
// The new last-sync time: the server's clock at login plus the time since, on the PC's clock;
// kept by the folder and by the handheld's pairings.
int32_t FinishSync(ConduitSession* session, ConduitFolder* folder, HandheldPairings* pairs);

// Texts of the engine's own lines in the HotSync log (list kRecordTexts).
inline constexpr int32_t kRecordTooLargeItem = 2;  // a record that does not fit the buffer
inline constexpr int32_t kRecordCountsItem = 3;    // the summary line of a synchronisation
inline constexpr int32_t kRecordPutBackItem = 4;   // a record deleted on the handheld, changed on the server
