/*
 * Turns numeric error codes into readable text and sends the result to the log or to a message
 * box. The formatting functions look up the text of up to two codes, add the message and close
 * with the codes in brackets. Both logging functions meet in LogMessage, which gives the line to
 * the installed hook or, without one, to the console; KLErrorAlertf leaves the composing to
 * KLMessageBox. The hook is the only state kept between calls.
 */
#include "runtime/klerrtext.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klprintf.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"

namespace {

constexpr size_t kTextMax = 255;     // composed texts and code texts
constexpr size_t kMessageMax = 299;  // formatted messages

KLErrorHook gErrorHook = nullptr;

// Appends as much of `text` as fits `out` within kTextMax characters.
void Append(char* out, const char* text) {
  // `out` must already hold a terminated string of at most 255 characters, since the unsigned room
  // would wrap for a longer one. With 250 characters present, a text of 10 is cut to 5.
  size_t have = std::strlen(out);
  size_t room = kTextMax - have;
  size_t n = std::strlen(text);
  if (n > room) n = room;
  std::memcpy(out + have, text, n);
  out[have + n] = '\0';
}

int32_t LogMessage(int32_t code1, int32_t code2, const char* message) {
  char composed[kTextMax + 1];
  KLFormatErrorTextC(1, code1, code2, message, composed);
  if (gErrorHook) {
    Append(composed, message);
    return gErrorHook(composed);
  }
  return KLConsolePrintf("%s %s\n", composed, message);
}

}  // namespace

void KLGetErrorText(int32_t code, unsigned char* text) {
  text[0] = 0;
  // The hundreds pick the string list and the remainder the item: 4109 reads list 410, item 9.
  if (code <= 0) return;
  (void)KLGetIndStringMax(text, (code / 100) * 10, code % 100, 255);
}

void KLFormatErrorTextC(int32_t for_log, int32_t code1, int32_t code2, const char* message, char* out) {
  const char* separator = for_log ? " " : "\n\n";
  out[0] = '\0';
  for (int32_t code : {code1, code2}) {
    if (code == 0) continue;
    KLStr255 text;
    KLGetErrorText(code, text);
    char c[256];
    KLPToCStr(c, text);
    Append(out, c);
    Append(out, separator);
  }
  const bool has_message = message && message[0];
  if (has_message) Append(out, message);
  if (code1 == 0 && code2 == 0) return;
  char suffix[32];
  if (code2 == 0)
    KLsnprintf(suffix, sizeof suffix, "[%d]", code1);
  else if (code1 == 0)
    KLsnprintf(suffix, sizeof suffix, "[%d]", code2);
  else
    KLsnprintf(suffix, sizeof suffix, "[%d:%d]", code1, code2);
  // Each code's text was already followed by a separator, so another is needed only behind a
  // message: code 4109 logged with message "x" ends in "x [4109]".
  if (has_message) Append(out, separator);
  Append(out, suffix);
}

void KLFormatErrorText(int32_t for_log, int32_t code1, int32_t code2, const unsigned char* message, char* out) {
  char c[256];
  if (message)
    KLPToCStr(c, message);
  else
    c[0] = '\0';
  KLFormatErrorTextC(for_log, code1, code2, c, out);
}

KLErrorHook KLSetErrorHook(KLErrorHook hook) {
  KLErrorHook old = gErrorHook;
  gErrorHook = hook;
  return old;
}

int32_t KLLogError(int32_t code1, int32_t code2, uint32_t /*reserved*/, KLRuntimeFormat runtime_format, ...) {
  const char* format = runtime_format.text;
  char message[kMessageMax + 1];
  va_list args;
  va_start(args, runtime_format);
  KLvsnprintf(message, sizeof message, format ? format : "", args);
  va_end(args);
  return LogMessage(code1, code2, message);
}

int32_t KLLogErrorText(int32_t code1, int32_t code2, const char* message) {
  char text[kMessageMax + 1];
  std::snprintf(text, sizeof text, "%s", message ? message : "");
  return LogMessage(code1, code2, text);
}

int32_t KLErrorAlertf(int32_t code1, int32_t code2, uint32_t /*reserved*/, KLRuntimeFormat runtime_format, ...) {
  const char* format = runtime_format.text;
  // Sized for the 255 characters a KLStr255 can hold, so the conversion below cuts nothing.
  char message[kTextMax + 1];
  va_list args;
  va_start(args, runtime_format);
  KLvsnprintf(message, sizeof message, format ? format : "", args);
  va_end(args);
  KLStr255 text;
  KLCToPStr(text, message);
  return KLMessageBox(code1, code2, text);
}
