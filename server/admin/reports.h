// The server's plain-text reports: the statistics report ("Stats.txt" and the console), the
// listings of the privilege groups and the open file table, the open file table's check, and
// the connect-time text they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/klerr.h"

class StatsRecord;

// The session classes of the statistics record's three counter blocks (telecom, network,
// command line), each 19 counters: [0] logins, [1] opens, [2] closes, [3] creates, [4] bytes
// uploaded, [5] bytes downloaded, [6] submits, [7] directory searches, [8] time-outs, [9]
// connect seconds, [10] failed user interfaces, the rest kept but not reported.
enum SessionClass { kStatsTelecom = 0, kStatsNetwork = 1, kStatsCLUI = 2 };
inline constexpr int kStatsCounters = 19;
// Where counter `n` of class `c` lies in the statistics record.
size_t SessionStatOffset(SessionClass c, int n);
// The open-file table taken as clean (the library's reset).
void ResetReports();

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
// The open file table's check: each record in use names its own slot and is used at least
// once. A fault is logged once ("OFT[%d] has bad self-ref=%d", "OFT[%d] has refcount=%d")
// and "CBs now OK" when it is gone. True when clean.
bool CheckOFT();
