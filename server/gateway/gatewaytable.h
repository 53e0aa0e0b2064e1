// The gateway table: one 1117-byte entry per gateway the server can run, made at the start
// for the number of gateways the memory plan allows (10).
//
// No gateway is configured in it yet: the gateways' settings, schedules and runs fill entries
// once they are built; until then the table is made, reported and freed.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kGatewayEntrySize = 1117;
inline constexpr int32_t kServerGateways = 10;  // the entries a server starts with

// Makes the table of `count` zeroed entries (0 or less: none), replacing any table there
// was. 0, or 1002 when the memory cannot be had (logged "Gateways"; there is then no table).
int32_t InitGatewayTable(int32_t count);
// The entries the table holds.
int32_t GatewayTableSize();
// The gateways configured in the table (none until the gateways can be configured).
int32_t GatewayCount();
// "%d Gateways\n" on the console with GatewayCount.
void GatewayReport();
// Frees the table (server stop, tests).
void ResetGatewayTable();
