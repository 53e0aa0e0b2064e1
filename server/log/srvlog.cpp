// The server's log lines: one line per report, its pieces written to the console, the
// monitoring session and the event log, inside a critical region of the task kernel.

#include "server/log/srvlog.h"

#include "platform/drives.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/klconsole.h"
#include "runtime/kldate.h"
#include "runtime/klerrtext.h"
#include "runtime/klprintf.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"
#include "server/kernel/klsem.h"
#include "server/kernel/kltask.h"

namespace {

constexpr int32_t kLineMax = 299;       // characters of piece 1 and of a formatted message
constexpr size_t kMessageRoom = 300;    // a message buffer
constexpr size_t kFormatRoom = 2048;    // the shared formatting buffer
constexpr size_t kPieceRoom = 400;      // one piece as the monitoring session gets it

SrvLogHooks gHooks = {};

// Shared, used within one call and never across a task switch.
char gFormatBuffer[kFormatRoom];

// Clears *out before asking, so without a hook the caller still gets zeroed fields and the answer
// false, the same as for a system task.
bool CurrentSession(SrvLogSession* out) {
  *out = {};
  return gHooks.currentSession != nullptr && gHooks.currentSession(out);
}

bool LoggedIn(const SrvLogSession& s) { return s.state == 6 || s.state == 7; }

// The later sinks of a line's piece.
constexpr unsigned kToMonitor = 1;
constexpr unsigned kToEvent = 2;

// Formats a piece once for both later sinks, and not at all when none of the asked ones is plugged
// in. The console is not served here, so FormatLogLine prints each piece there itself. Text beyond
// 399 characters is cut.
template <class... Args>
void ToHooks(unsigned sinks, int32_t level, int32_t code, KLFormat<Args...> format, Args... args) {
  const bool monitor = (sinks & kToMonitor) && gHooks.monitorWrite != nullptr;
  const bool event = (sinks & kToEvent) && gHooks.eventAppend != nullptr;
  if (!monitor && !event) return;
  char text[kPieceRoom];
  (void)KLsnprintf(text, sizeof text, format, args...);
  if (monitor) gHooks.monitorWrite(text);
  if (event) gHooks.eventAppend(level, code, text);
}

void EndEvent(int32_t level, int32_t code) {
  if (gHooks.eventAppend != nullptr) gHooks.eventAppend(level, code, nullptr);
}

// printf-style into a bounded buffer: at most room - 1 characters.
void FormatInto(char* out, size_t room, const char* format, va_list args) {
  (void)VFormatPStr(out, static_cast<int32_t>(room), format, args);
}


// `format` was checked against its one argument where LogErrorF was called.
void LogErrorFormatted(int32_t code, KLRuntimeFormat format, ...) {
  // One byte smaller than the other message buffers: 299 bytes hold 298 characters and the closing
  // zero.
  char message[kMessageRoom - 1];
  va_list args;
  va_start(args, format);
  FormatInto(message, sizeof message, format.text, args);
  va_end(args);
  LogError(message, code);
}

// The last line logged with an error, for the server monitor: its code and message.
struct LastError {
  int32_t code = 0;
  std::string line;
};
// Built at the first call rather than at program start, so an error logged while other static
// objects are being set up already finds it ready.
LastError& TheLastError() {
  static LastError one;
  return one;
}

}  // namespace

void SrvLogSetHooks(const SrvLogHooks& hooks) { gHooks = hooks; }
const SrvLogHooks& SrvLogGetHooks() { return gHooks; }
bool SrvLogInExceptionReport() { return gHooks.inExceptionReport != nullptr && gHooks.inExceptionReport(); }

void ResetSrvLogHooks() { gHooks = {}; }

// A kind from 1 to 4 wins over the code: kind 1 with code 0 is still an error. With another kind
// the code decides, so kind 0 with 1061 gives a warning. A code in neither list counts as an
// error, so a new harmless code has to be added here.
int32_t LogLevelFor(int32_t kind, int32_t code) {
  switch (kind) {
    case 1: return kLogLevelError;
    case 2: return kLogLevelWarning;
    case 3: return kLogLevelInfo;
    case 4: return kLogLevelTrace;
    default: break;
  }
  switch (code) {
    case 0:
    case 1003:
    case 1035:
    case 1036:
    case 1040:
    case 1049:
    case 1053:
    case 1080:
    case 1084:
    case 1093:
    case 1096:
      return kLogLevelInfo;
    case 1027:
    case 1044:
    case 1061:
    case 1092:
      return kLogLevelWarning;
    default:
      return kLogLevelError;
  }
}

// Writes one whole line piece by piece. Everything from the time stamp to the end of the event
// happens between KLTaskBeginCritical and KLTaskEndCritical, so a return added in between would
// leave the critical region open.
void FormatLogLine(int32_t kind, int32_t code, int32_t continuation, const char* message) {
  (void)continuation;  // a follow-up line looks the same
  const int32_t level = LogLevelFor(kind, code);
  KLTaskBeginCritical(0);

  const KLSeconds now = KLTaskGetDateTime(nullptr);
  KLStr255 date;
  KLStr255 time;
  KLDateString(now, 0, date);
  KLTimeString(now, 1, time);
  char dateText[256];
  char timeText[256];
  KLPToCStr(dateText, date);
  KLPToCStr(timeText, time);
  // Piece 1 stays within 299 characters: "[", date, " ", time, "] " and the message.
  int32_t room = kLineMax - date[0] - time[0] - 4;
  // With an 8-character date and an 8-character time, 299 - 8 - 8 - 4 leaves 279 for the message.
  // Two very long stamps could make this negative, and the cast to size_t below would turn that
  // into a huge number.
  if (room < 0) room = 0;
  std::string_view given = message != nullptr ? message : "";
  while (!given.empty() && (given.back() == '\n' || given.back() == '\r')) given.remove_suffix(1);
  // Escaping comes before cutting because it lengthens the text: one control byte can become four
  // characters, and the limit must count those. Trailing line ends are already gone, otherwise
  // they would show up as visible escapes.
  const std::string safe = LogSafeText(given);
  char cut[kMessageRoom];
  KLStrNCopy(cut, safe.c_str(), static_cast<size_t>(room) < sizeof cut - 1 ? room : sizeof cut - 1);

  KLConsolePrintf("[%s %s] %s", dateText, timeText, cut);
  ToHooks(kToMonitor, level, code, "[%s %s] %s", dateText, timeText, cut);
  ToHooks(kToEvent, level, code, "%s", cut);

  // The remembered line is the escaped and cut message without its stamp. A line with code 0
  // leaves the earlier error in place.
  if (code != 0) {
    TheLastError().code = code;
    TheLastError().line = cut;
    KLStr255 text;
    ErrorCodeText(code, text);
    KLConsolePrintf(" Error %d - %#s ", code, text);
    ToHooks(kToMonitor | kToEvent, level, code, " Error %d - %#s ", code, text);
  }

  SrvLogSession session;
  if (CurrentSession(&session)) {
    // A command-line session keeps "C-" even when it is also marked as a gateway session.
    const char* prefix = session.clui ? "C-" : (session.gateway ? "Gateway-" : "");
    KLConsolePrintf(" %sSess %d", prefix, static_cast<int32_t>(session.number));
    ToHooks(kToEvent, level, code, " %sSess %d", prefix, static_cast<int32_t>(session.number));
    if (LoggedIn(session)) {
      const std::string user = LogSafePStr(session.userName);
      KLConsolePrintf(" User '%s'", user.c_str());
      ToHooks(kToMonitor | kToEvent, level, code, " User '%s'", user.c_str());
    }
  }

  KLConsolePrintf("\n");
  ToHooks(kToMonitor, level, code, "\n");
  // Closes the event only after the last piece was appended, so the message, error, session and
  // user parts end up in one event.
  EndEvent(level, code);
  KLTaskEndCritical(0);
}

// The text is copied from the shared formatting buffer to the stack before the line is written, so
// the shared buffer is no longer in use when FormatLogLine runs.
void VLogErrorPrintf(int32_t kind, int32_t code, int32_t continuation, const char* format, va_list args) {
  char message[kMessageRoom];
  FormatInto(message, sizeof message, format, args);
  FormatLogLine(kind, code, continuation, message);
}

void LogErrorPrintf(int32_t kind, int32_t code, int32_t continuation, KLRuntimeFormat runtime_format, ...) {
  const char* format = runtime_format.text;
  va_list args;
  va_start(args, runtime_format);
  VLogErrorPrintf(kind, code, continuation, format, args);
  va_end(args);
}

void LogError(const char* message, int32_t code) { FormatLogLine(0, code, 0, message); }

void LogMessage(const char* message) { LogError(message, 0); }

void LogPrintf(KLRuntimeFormat runtime_format, ...) {
  const char* format = runtime_format.text;
  char message[kMessageRoom];
  va_list args;
  va_start(args, runtime_format);
  FormatInto(message, sizeof message, format, args);
  va_end(args);
  LogError(message, 0);
}

// The overloads differ in the argument type their format is checked against: zero-terminated text,
// length-prefixed text or a number. After that check all three take the same variadic path.
void LogErrorF(KLFormatString<const char*> format, const char* argument, int32_t code) {
  LogErrorFormatted(code, KLRuntimeFormat(format.text), argument);
}

void LogErrorF(KLFormatString<const unsigned char*> format, const unsigned char* argument, int32_t code) {
  LogErrorFormatted(code, KLRuntimeFormat(format.text), argument);
}

void LogErrorF(KLFormatString<int32_t> format, int32_t argument, int32_t code) {
  LogErrorFormatted(code, KLRuntimeFormat(format.text), argument);
}

// Without a current session, or for one without a link, the message is dropped before any
// formatting is done.
void LogSessionPrintf(KLRuntimeFormat runtime_format, ...) {
  const char* format = runtime_format.text;
  SrvLogSession session;
  if (!CurrentSession(&session) || !session.hasLink) return;
  char message[kMessageRoom];
  va_list args;
  va_start(args, runtime_format);
  FormatInto(message, sizeof message, format, args);
  va_end(args);
  if (gHooks.describeSessionLink != nullptr) {
    char link[kMessageRoom];
    link[0] = 0;
    gHooks.describeSessionLink(link, sizeof link);
    const size_t length = std::strlen(message);
    // The link is added whole or not at all. A message of 250 and a link of 48 characters make 299
    // with the blank and fit; a link of 49 is left out. The test also keeps the strcpy within the
    // buffer.
    if (length + 1 + std::strlen(link) < kMessageRoom) {
      message[length] = ' ';
      std::strcpy(message + length + 1, link);
    }
  }
  LogError(message, 0);
}




std::string LogPath(std::string_view path) {
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  const std::string root = drive ? vell::platform::DriveHostRoot(path[0]) : std::string();
  // A path without a drive letter and a drive without a host root both end here. Beyond this point
  // the path has at least two characters, which substr(2) relies on.
  if (root.empty()) return LogSafeText(path);
  std::string host = root;
  std::string_view rest = path.substr(2);
  // "C:U" has no separator after the colon, so one is put in to keep the root and the name apart.
  // A bare "C:" gives just the root.
  if (!rest.empty() && rest.front() != '\\' && rest.front() != '/') host += '/';
  for (char c : rest) host += c == '\\' ? '/' : c;
  return LogSafeText(host);
}

// A backslash passes through unchanged and every escape is printable, so text that was already
// escaped comes out the same a second time. Byte 7 becomes "\x07".
std::string LogSafeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a code-page letter above 127 would be negative and be taken for a
    // control character; the unsigned value avoids that.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u != 127) {
      out.push_back(c);
      continue;
    }
    switch (u) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case 27: out += "\\e"; break;
      default: {
        static const char kHex[] = "0123456789ABCDEF";
        out += "\\x";
        out.push_back(kHex[u >> 4]);
        out.push_back(kHex[u & 15]);
      }
    }
  }
  return out;
}

std::string LogSafePStr(const unsigned char* text) {
  if (text == nullptr) return std::string();
  return LogSafeText(std::string_view(reinterpret_cast<const char*>(text + 1), text[0]));
}

// strnlen stops at `most`, so the text needs no closing zero within that length.
std::string LogSafeText(const char* text, size_t most) {
  if (text == nullptr) return std::string();
  return LogSafeText(std::string_view(text, strnlen(text, most)));
}

// The result starts as an empty string, in case a lookup writes nothing. The second range counts
// from 1598, so 1599 asks for item 1 and 1699 for item 101. Codes between the ranges, such as 1700
// or 3999, go to the runtime like 0 does.
void ErrorCodeText(int32_t code, unsigned char* out) {
  out[0] = 0;
  if (code >= 1000 && code <= 1598) {
    (void)KLGetIndString(out, 1001, code - 1000);
  } else if (code >= 1599 && code <= 1699) {
    (void)KLGetIndString(out, 5002, code - 1598);
  } else if (code >= 3000 && code <= 3998) {
    (void)KLGetIndString(out, 1070, code - 3000);
  } else if (code >= 4000 && code <= 4098) {
    (void)KLGetIndString(out, 1020, code - 4000);
  } else if (code < 0) {
    (void)KLGetIndString(out, 1050, -code);
  } else {
    KLGetErrorText(code, out);
  }
}

int32_t VFormatPStr(char* out, int32_t maximum, const char* format, va_list args) {
  const int length = KLvsnprintf(gFormatBuffer, sizeof gFormatBuffer, format, args);
  if (out != nullptr && maximum > 0) {
    // The length is measured in the buffer because the returned one can exceed what the buffer
    // holds. With a maximum of 300, a text of 350 characters copies 299 and returns 350.
    size_t n = std::strlen(gFormatBuffer);
    if (n > static_cast<size_t>(maximum - 1)) n = static_cast<size_t>(maximum - 1);
    std::memcpy(out, gFormatBuffer, n);
    out[n] = 0;
  }
  return length < 0 ? 0 : length;
}

int32_t FormatPStr(char* out, int32_t maximum, KLRuntimeFormat runtime_format, ...) {
  const char* format = runtime_format.text;
  va_list args;
  va_start(args, runtime_format);
  const int32_t length = VFormatPStr(out, maximum, format, args);
  va_end(args);
  return length;
}

// With no suffix, 5 March 2024 gives "24Mar05.TXT" as a daily name and "24Mar.TXT" as a monthly
// one. Calls within the same day or month give the same name, so a reopened log carries on in its
// file.
void DatedLogFileName(unsigned char* out, int32_t daily, const unsigned char* suffix, KLSeconds now) {
  static const unsigned char kEmpty[1] = {0};
  if (suffix == nullptr) suffix = kEmpty;
  KLDateTimeRec date;
  KLSecondsToDate(now, &date);
  const char* month = KLGetWord(date.month, "x Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec");
  char name[256];
  const unsigned year = static_cast<unsigned>(date.year % 100);
  if (daily) {
    KLsnprintf(name, sizeof name, "%02u%3.3s%02u%#s.TXT", year, month, static_cast<unsigned>(date.day), suffix);
  } else {
    KLsnprintf(name, sizeof name, "%02u%3.3s%#s.TXT", year, month, suffix);
  }
  KLCToPStr(out, name);
}

void RollLogFile() {}

int32_t LastLoggedError(std::string* line) {
  const LastError& last = TheLastError();
  if (line != nullptr) *line = last.line;
  return last.code;
}

void ForgetLastLoggedError() { TheLastError() = LastError{}; }
