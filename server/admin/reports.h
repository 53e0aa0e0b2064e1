// The server's plain-text reports: the statistics report ("Stats.txt" and the console), the
// listings of the privilege groups and the open file table, the open file table's check, and
// the connect-time text they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/klerr.h"
#include "server/store/format/sysformat.h"

class StatsRecord;

// "%lu hour%s %lu minute%s %lu second%s": each unit plural unless exactly 1.
std::string ConnectTimeText(uint32_t seconds);
// The report body: each session class's counters, then the server's.
std::string StatsReportText(const StatsRecord& stats);
// The report body on the console.
void PrintStats();
// The whole report as file `name` of folder `dirId` on the file layer's volume `volRef`: the
// title, the date it was taken and the start of counting, then the body. 0 or the file
// layer's code.
KLErr WriteStatsReport(int16_t volRef, int32_t dirId, const char* name);

// "%cG: %#-23s (%d)%s\n" for each group in use: P for privilege groups, C for the others.
void PrintPGs();
// One line per open file record, then the count and the total opens and closes.
void PrintOpenFiles();
