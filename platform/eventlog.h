// The system event log: event sources and the events they write.
//
// Linux has no event log service, so events go to a sink: a file (one line per event:
// "<source> <type> <id>: <text>") when one is set, else the system log through the local
// syslog socket (/dev/log). A write answers success only when the sink took the whole
// event; the caller's last error then says why it did not.
#pragma once

#include <cstdint>
#include <string>

using EventSourceHandle = void*;

// Event types, as the callers know them.
inline constexpr uint16_t EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr uint16_t EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr uint16_t EVENTLOG_INFORMATION_TYPE = 0x0004;

// A handle for the named source, or null (last error 87) without a name.
EventSourceHandle RegisterEventSourceA(const char* server, const char* source);
// Frees the handle; false for null.
bool DeregisterEventSource(EventSourceHandle handle);
// Writes one event of `count` strings (joined by blanks); user and data are not kept here.
// False with last error 6 for a null handle, 87 for a bad string list, the sink's error
// (errno mapped) when the event could not be written.
bool ReportEventA(EventSourceHandle handle, uint16_t type, uint16_t category, uint32_t eventId, const void* user,
                  uint16_t count, uint32_t dataSize, const char** strings, const void* data);

namespace vell::platform {

// Sends events to this file (appended; made owner-only) instead of the system log; an empty
// path returns to the system log.
void SetEventLogFile(const std::string& path);

}  // namespace vell::platform
