/*
 * Holds the server's two in-memory records and hands out references, so callers share one copy.
 */
#include "server/store/volumes/serverrecords.h"

namespace {

SysProfile gProfile;
StatsRecord gStats;

}  // namespace

SysProfile& ServerSysProfile() { return gProfile; }
StatsRecord& ServerStats() { return gStats; }
