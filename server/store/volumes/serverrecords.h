// The post office's system profile ("ConfMap") and statistics record ("Stats") as the server
// holds them in memory while it runs (read and written by server/store/profiles/sysprofile.h).
#pragma once

#include "server/store/format/sysformat.h"

// The server's records in memory.
SysProfile& ServerSysProfile();
StatsRecord& ServerStats();
