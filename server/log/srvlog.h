// The server's log lines and reports.
//
// Every module of deskserver reports through the entry points below. One report is one
// line: a date and time stamp, the message, an optional error part (the code and its text)
// and an optional session part. Pieces of a line go to up to three sinks:
//
//   piece                          console   monitoring session   event log
//   "[%s %s] %s" date, time, msg   yes       yes                  the message alone
//   " Error %d - %#s "  (code != 0) yes      yes                  yes
//   " %sSess %d" (a session runs)  yes       no                   yes
//   " User '%#s'" (logged in)      yes       yes                  yes
//   "\n"                           yes       yes                  ends the event
//
// The console is the runtime's (KLConsolePrintf, with its log file). The monitoring
// session, the event log and the current session belong
// to later parts of the server, which plug in through SrvLogSetHooks; without them a line
// goes to the console only, as if no session were current.
//
// A line is written inside a critical region of the task kernel, so the pieces of one line
// stay together. Messages are cut so that the first piece stays within 299 characters.
//
// Text from outside (what a peer, a user or a stored file says) never shapes a line: control
// characters in a message are escaped (LogSafeText), so a user id with CR, LF or ESC in it
// cannot start a forged line or drive the terminal the log is read on. Code that writes
// outside text to the console log directly passes it through LogSafeText as well.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/kldate.h"
#include "runtime/klformatcheck.h"

// Levels of a line (the event log's): 1 error, 2 warning, 3 information, 5 trace.
inline constexpr int32_t kLogLevelError = 1;
inline constexpr int32_t kLogLevelWarning = 2;
inline constexpr int32_t kLogLevelInfo = 3;
inline constexpr int32_t kLogLevelTrace = 5;

// Kind 1-4 selects levels 1, 2, 3, 5; kind 0 derives the level from the code.
int32_t LogLevelFor(int32_t kind, int32_t code);

// ---- Hooks of the later server parts ----

// What a log line shows of the current session.
struct SrvLogSession {
  uint32_t number;                  // the session number
  uint32_t state;                   // 6 LoggedIn and 7 LogoutWarn count as logged in
  bool clui;                        // a command-line session: prefix "C-"
  bool gateway;                     // a gateway session: prefix "Gateway-"
  const unsigned char* userName;    // length-prefixed; may be null before login
  bool hasLink;                     // the CLUI connection's link for a CLUI session, else its own
};

struct SrvLogHooks {
  // Fills *out and answers true when a session's task is running; false for system tasks.
  bool (*currentSession)(SrvLogSession* out);
  // The current session's link description, zero-terminated, into out (size bytes).
  void (*describeSessionLink)(char* out, size_t size);
  // Hands text to the client session watching the server console (does nothing without one).
  void (*monitorWrite)(const char* text);
  // Event log: appends text to the pending event; with text null, ends the event with this
  // level and code (event id).
  void (*eventAppend)(int32_t level, int32_t code, const char* text);
  // Whether the exception context report is being written.
  bool (*inExceptionReport)();
};

// Installs the hooks: null entries keep the console-only behaviour.
void SrvLogSetHooks(const SrvLogHooks& hooks);
const SrvLogHooks& SrvLogGetHooks();
void ResetSrvLogHooks();

// ---- Log entry points ----
// A code of 0 means no error part. The continuation flag marks a follow-up line of one
// report; it changes nothing in what is written. Line ends at the end of a message are
// dropped (the line ends anyway); any other control character in it is escaped.

void FormatLogLine(int32_t kind, int32_t code, int32_t continuation, const char* message);
// Formats at most 299 characters, then FormatLogLine.
void VLogErrorPrintf(int32_t kind, int32_t code, int32_t continuation, const char* format, va_list args);
void LogErrorPrintf(int32_t kind, int32_t code, int32_t continuation, KLRuntimeFormat format, ...);
template <class... Args>
void LogErrorPrintf(int32_t kind, int32_t code, int32_t continuation, KLFormat<Args...> format, Args... args) {
  LogErrorPrintf(kind, code, continuation, KLRuntimeFormat(format.text), args...);
}
// FormatLogLine with kind 0, no continuation.
void LogError(const char* message, int32_t code);
void LogMessage(const char* message);
// Formats at most 299 characters, then LogError with code 0.
void LogPrintf(KLRuntimeFormat format, ...);
template <class... Args>
void LogPrintf(KLFormat<Args...> format, Args... args) {
  LogPrintf(KLRuntimeFormat(format.text), args...);
}
// Formats one argument into at most 298 characters, then LogError with the code.
void LogErrorF(KLFormatString<const char*> format, const char* argument, int32_t code);
void LogErrorF(KLFormatString<const unsigned char*> format, const unsigned char* argument, int32_t code);
void LogErrorF(KLFormatString<int32_t> format, int32_t argument, int32_t code);
// Only in a session task with a link: the message (at most 299 characters), a blank and the
// session's link description when all fits under 300 characters; logged with code 0.
void LogSessionPrintf(KLRuntimeFormat format, ...);
template <class... Args>
void LogSessionPrintf(KLFormat<Args...> format, Args... args) {
  LogSessionPrintf(KLRuntimeFormat(format.text), args...);
}

// The last line logged with an error: its code (0 when none since the start) and, in *line
// (may be null), its message.
int32_t LastLoggedError(std::string* line);
void ForgetLastLoggedError();

// Whether the exception context report is being written (the hook's answer; false without).
bool SrvLogInExceptionReport();

// ---- Texts ----

// `text` fit for a log line: every control character (below 32, and 127) becomes an escape,
// "\r", "\n", "\t", "\e" or "\xHH"; the rest (code-page letters above 127 included) stays.
std::string LogSafeText(std::string_view text);
// A path for a log line as the operator finds it on this machine: a Windows-style path on a
// mapped drive ("C:\PostOffice\U") becomes the host path under that drive's root
// ("/srv/deskserver/PostOffice/U"); any other text is shown as it is. Made LogSafeText.
std::string LogPath(std::string_view path);
// The same for a length-prefixed text (null: "").
std::string LogSafePStr(const unsigned char* text);
// The same for at most `most` characters of a zero-terminated text, as "%.*s" shows it.
std::string LogSafeText(const char* text, size_t most);

// The text of a code as a KLStr255 (out holds 256 bytes): 1000-1598 string list 1001 item
// code - 1000; 1599-1699 list 5002 item code - 1598; 3000-3998 list 1070 item code - 3000;
// 4000-4098 list 1020 item code - 4000; negative codes list 1050 item -code; any other
// code the runtime's error text.
void ErrorCodeText(int32_t code, unsigned char* out);

// Formats into a shared 2048-byte buffer (the runtime's printf rules, "%#s" for a
// length-prefixed string) and copies at most maximum - 1 characters into out, zero-
// terminated. Returns the length of the whole formatted text, which may exceed what was
// copied. A maximum of 0 copies nothing.
int32_t VFormatPStr(char* out, int32_t maximum, const char* format, va_list args);
int32_t FormatPStr(char* out, int32_t maximum, KLRuntimeFormat format, ...);
template <class... Args>
int32_t FormatPStr(char* out, int32_t maximum, KLFormat<Args...> format, Args... args) {
  return FormatPStr(out, maximum, KLRuntimeFormat(format.text), args...);
}

// A log file name from the date of `now` and a suffix, as a KLStr255: daily
// "%02u%3.3s%02u%#s.TXT" (year mod 100, month abbreviation, day, suffix), monthly
// "%02u%3.3s%#s.TXT".
void DatedLogFileName(unsigned char* out, int32_t daily, const unsigned char* suffix, KLSeconds now);

// Called by trash collection after each run; changes none of the sinks.
void RollLogFile();
