// Error texts: every KLErr code n > 0 has its user text at string-table id
// (n div 100) x 160 + (n mod 100) - 1 (string list (n div 100) x 10, item n mod 100), so
// 4101 is id 6560 and 1001 id 1600. The runtime's texts live in resources/errors.vrc;
// the 48xx memory codes have none (an empty text).
#pragma once

#include <cstdint>

#include "runtime/klformatcheck.h"

// The string-table id of the text of code n (n > 0).
inline constexpr int32_t KLErrorTextId(int32_t code) { return (code / 100) * 160 + code % 100 - 1; }

// The text of `code` as a KLStr255 in the current code page; empty when the code has none
// (or is not above 0).
void KLGetErrorText(int32_t code, unsigned char* text);

// Composes an error text into `out` (256 bytes; at most 255 characters, the rest cut):
// the text of code 1 and of code 2 (each followed by the separator), the message, then,
// when a code is set, "[code]" or "[code1:code2]" after one more separator when a message
// was written. The separator is " " when for_log is non-zero, else "\n\n". Either code may
// be 0. The P form takes the message as a KLStr255.
void KLFormatErrorTextC(int32_t for_log, int32_t code1, int32_t code2, const char* message, char* out);
void KLFormatErrorText(int32_t for_log, int32_t code1, int32_t code2, const unsigned char* message, char* out);

// Receives a composed error line in place of the console; its result is KLLogError's.
typedef int32_t (*KLErrorHook)(const char* text);
// Installs the hook (nullptr removes it); returns the one it replaces.
KLErrorHook KLSetErrorHook(KLErrorHook hook);

// Logs an error: the message is formatted (klprintf.h rules, at most 299 characters) and
// composed with the codes in the log form; with a hook installed the hook receives the
// composed text with the message appended once more, else the console gets the line
// "<composed> <message>\n". Returns the hook's result or the console's. `format` is the
// caller's own text: outside text goes in through "%s" or KLLogErrorText.
int32_t KLLogError(int32_t code1, int32_t code2, uint32_t reserved, KLRuntimeFormat format, ...);
template <class... Args>
int32_t KLLogError(int32_t code1, int32_t code2, uint32_t reserved, KLFormat<Args...> format, Args... args) {
  return KLLogError(code1, code2, reserved, KLRuntimeFormat(format.text), args...);
}
// KLLogError with `message` taken as it is, never as a format.
int32_t KLLogErrorText(int32_t code1, int32_t code2, const char* message);

// Formats a message (klprintf.h rules, at most 255 characters; longer output is cut) and
// shows it with KLMessageBox(code1, code2, message) (kldialog.h); returns what KLMessageBox
// returns. `format` is the caller's own text: outside text goes in through "%s".
int32_t KLErrorAlertf(int32_t code1, int32_t code2, uint32_t reserved, KLRuntimeFormat format, ...);
template <class... Args>
int32_t KLErrorAlertf(int32_t code1, int32_t code2, uint32_t reserved, KLFormat<Args...> format, Args... args) {
  return KLErrorAlertf(code1, code2, reserved, KLRuntimeFormat(format.text), args...);
}
