/*
 * Turns event reports into single lines of text, appended to a chosen file or, when no path is
 * set, sent as a datagram to the local syslog socket. A source handle is a heap object carrying
 * the source's name; it must not be used after DeregisterEventSource frees it. ReportEventA builds
 * both forms of the line, then holds the sink lock while WriteSink chooses one by the path. A
 * failed write travels through errno into the caller's last error.
 */
#include "platform/eventlog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/errno_map.h"
#include "platform/win32/kernel.h"

namespace {

struct EventSource {
  std::string name;
};

std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}
std::string& SinkFile() {
  static std::string path;
  return path;
}

const char* TypeName(uint16_t type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return "error";
    case EVENTLOG_WARNING_TYPE: return "warning";
    case EVENTLOG_INFORMATION_TYPE: return "information";
    default: return "event";
  }
}

// syslog severities: 3 error, 4 warning, 6 informational; facility 1 (user) << 3.
int Priority(uint16_t type) {
  // Types other than warning and information, unknown ones included, count as errors. A warning
  // gives 8 + 4, so its line starts with "<12>".
  const int severity = type == EVENTLOG_WARNING_TYPE ? 4 : type == EVENTLOG_INFORMATION_TYPE ? 6 : 3;
  return 8 + severity;
}

// Writes all of `text` to the file or the syslog socket; errno on failure.
bool WriteSink(const std::string& path, const std::string& fileLine, const std::string& syslogLine) {
  if (!path.empty()) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const ssize_t n = write(fd, fileLine.data(), fileLine.size());
    // close may overwrite errno, and ReportEventA still needs the value that write left.
    const int error = errno;
    close(fd);
    errno = error;
    // A short write sets no errno of its own, so it is reported as a full disk.
    if (n >= 0 && static_cast<size_t>(n) != fileLine.size()) errno = ENOSPC;
    return n >= 0 && static_cast<size_t>(n) == fileLine.size();
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  const ssize_t n = sendto(fd, syslogLine.data(), syslogLine.size(), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  close(fd);
  errno = error;
  return n >= 0 && static_cast<size_t>(n) == syslogLine.size();
}

}  // namespace

EventSourceHandle RegisterEventSourceA(const char*, const char* source) {
  if (source == nullptr || source[0] == '\0') {
    SetLastError(87);
    return nullptr;
  }
  return new EventSource{source};
}

bool DeregisterEventSource(EventSourceHandle handle) {
  if (handle == nullptr) {
    SetLastError(6);
    return false;
  }
  delete static_cast<EventSource*>(handle);
  return true;
}

bool ReportEventA(EventSourceHandle handle, uint16_t type, uint16_t, uint32_t eventId, const void*, uint16_t count,
                  uint32_t, const char** strings, const void*) {
  if (handle == nullptr) {
    SetLastError(6);
    return false;
  }
  if (count > 0 && strings == nullptr) {
    SetLastError(87);
    return false;
  }
  std::string text;
  for (uint16_t i = 0; i < count; ++i) {
    // The blank is added before the null check, so a null string still takes its place: "a", null,
    // "b" gives two blanks between a and b.
    if (i > 0) text += ' ';
    if (strings[i] != nullptr) text += strings[i];
  }
  // One event is one line: line breaks inside the text become blanks.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  const std::string& source = static_cast<EventSource*>(handle)->name;
  const std::string fileLine =
      source + " " + TypeName(type) + " " + std::to_string(eventId) + ": " + text + "\n";
  const std::string syslogLine =
      "<" + std::to_string(Priority(type)) + ">" + source + ": [" + std::to_string(eventId) + "] " + text;
  // Held across the write, so SetEventLogFile cannot change the path midway and events from
  // several threads go out one at a time.
  std::lock_guard<std::mutex> hold(SinkLock());
  if (!WriteSink(SinkFile(), fileLine, syslogLine)) {
    vell::platform::SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

namespace vell::platform {

void SetEventLogFile(const std::string& path) {
  std::lock_guard<std::mutex> hold(SinkLock());
  SinkFile() = path;
}

}  // namespace vell::platform
