// deskserver's own monitor extension ("_QV_DBMonitor", table entry 1, ahead of the DBEXT
// libraries). It answers three kinds of transaction:
//   - form 7900, the server monitor: four pages of server status as form fields, sent at once
//     and again each refresh interval (180 ticks unless the client sets another), and the
//     client's commands (interval, statistics restarts, the volume to show);
//   - kind -8002, gateway monitor data: a gateway session posts its status (at most two
//     chunks) and log requests;
//   - forms 8900 and 8901, gateway monitor views: a client sees what the gateways of its slot
//     post, and can send them a command.
// It keeps nothing on disk: every value it shows is read from its owner when a refresh starts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/klerr.h"
#include "server/dbext/dbext_abi.h"

// Indicator values of the pages' status lamps.
inline constexpr uint16_t kIndicatorOff = 2025;
inline constexpr uint16_t kIndicatorNormal = 2026;
inline constexpr uint16_t kIndicatorWarning = 2027;
inline constexpr uint16_t kIndicatorAlarm = 2028;

inline constexpr uint32_t kMonitorIntervalTicks = 180;
inline constexpr uint32_t kMonitorChunkSize = 530;
inline constexpr int kMonitorChunks = 2;
inline constexpr int32_t kMonitorNoMemory = 7001;

// The entry point (installed with SetBuiltinMonitorEntry).
void MonitorEntry(DBParamBlock* block);

// What the pages show of other parts of the server that keep it to themselves. Each may stay
// unset: its fields then show 0 or nothing.
struct MonitorHooks {
  // The last server log line logged with an error: its code (0 none) and its text. The code is
  // the logged failure's, shown on the page; the call itself cannot fail.
  std::function<KLErr(std::string* line)> lastError;
  // The post office audit: 0 none, 1 privilege-group audit, 2 post office audit and trash
  // collection, and the running audit's percent done.
  std::function<uint16_t(uint16_t* percent)> audit;
  // The delivery in progress: its phase by the queued item's action (0 none; 3 Unsend and
  // Delete, 4 Requeue, 5 replicate, 2 the others) and its subject.
  std::function<uint16_t(std::string* text)> delivery;
  // The file buffers' memory in use and its limit, in KB.
  std::function<void(uint32_t* inUseK, uint32_t* limitK)> fileBuffers;
  // A gateway's log request (parts 3000 to 3003): the gateways' monitor log.
  std::function<void(uint16_t code, const uint8_t* data, uint32_t length)> monitorLog;
};
void SetMonitorHooks(MonitorHooks hooks);

// The server-wide values: the number of server monitors open, the two statistics restart
// times (seconds) and the gateway monitor slots.
int MonitorsOpen();
uint32_t MonitorResetTime(int which);  // 1 file operations, 2 tasks
// Clears them; both restart times become `now` (server start-up).
void ResetMonitors(uint32_t now);

// Pieces of the pages, for their tests.
// The indicator of a percentage: alarm from 100; on a full refresh normal below that;
// between full refreshes it only rises (an alarm or a warning stays, 80 and up warns).
uint16_t StickyIndicator(uint32_t percent, uint16_t previous, bool fullRefresh);
// count x 100 / capacity, 100 for no capacity.
uint16_t ShareOfCapacity(uint32_t count, uint32_t capacity);
// A size as (value, unit 0 bytes / 1 K / 2 M) for a 16-bit or 32-bit field.
void ScaleSize(uint32_t v, bool wide, uint32_t* value, uint16_t* unit);
