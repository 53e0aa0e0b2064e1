// The gateway log: where gateways' own log lines go (form 84 of the Internet folder): nowhere
// (2005), the statistics log (2006, event 1023), a file of its own (2007: dated files in
// the folder field 2009 names, a file a day or a month by field 2010, as the statistics log
// makes them) or the server log (2008). It shares the statistics log's lock.
//
// Also the routing of the monitor's log requests, parts 3000-3004 that a gateway service
// sends its monitor object (HandleMonitorLog).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/kldate.h"
#include "runtime/klerr.h"

enum GatewayLogDestination : int16_t {
  kGWLogNone = 2005,
  kGWLogStats = 2006,
  kGWLogFile = 2007,
  kGWLogServer = 2008,
};

struct GatewayLogSettings {
  int16_t destination = kGWLogNone;  // 2004
  int16_t mode = 0;                  // 2010
  std::string folder;                // 2009, at most 255
};
const GatewayLogSettings& CurrentGatewayLogSettings();

// Form 84's fields: under the lock the log is closed, the settings taken and the log opened
// again. 0, or 1050 for a damaged field (the fields before it are taken).
KLErr ReloadGatewayLogSettings(const uint8_t* form, size_t length);
// Opens the log file for destination 2007 (nothing for the others); `now` dates the file.
void OpenGatewayLog(KLSeconds now);
// One line to the destination: the statistics log (event 1023), the file, the server log
// (cut at 300 characters); nothing for 2005.
void WriteGatewayLog(const char* text);
// Writes what the file has queued.
void FlushGatewayLog();
void CloseGatewayLog();
// The file in use (empty when none): for the console and tests.
std::string GatewayLogPath();

// A monitor's log request: `data` starts with a 16-bit type (native order, as the extension
// hands it): 0 a length-prefixed text, 100 or 107 a zero-terminated text within `length`
// (at most 401 bytes); other types are ignored. 3000 the gateway log's destination, 3001 the
// server log, 3002 the statistics log (event 1024), 3003 a message to the server owner
// (template 1293, kind 2034), 3004 the statistics log (event 1026); other codes nothing.
// Texts for the two logs are cut at 300 characters.
void HandleMonitorLog(uint16_t code, const uint8_t* data, uint32_t length);

void ResetGatewayLog();
