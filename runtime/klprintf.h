// The system's printf-style formatter.
//
// Standard printf rules (flags '-', '+', ' ', '0', '#'; width and precision, also as '*';
// conversions c C d i o u x X e E f g G a A n p s S Z and "%%"), with these points that
// the system's code relies on:
//   - "%#s" (and "%#S") prints a length-prefixed string (KLStr255): the length byte's
//     count of bytes, zero bytes included; precision is not applied; width and '-' pad.
//   - A null pointer for s, S or Z prints "(null)".
//   - Size prefixes follow the original 32-bit platform: none and 'l' are 32-bit, 'h'
//     16-bit, "hh" 8-bit; "ll", "I64" and 'L' 64-bit; 'z', 'j', 't' and 'I' pointer-sized.
//     A 64-bit value needs "ll", "I64" or 'z'.
//   - %p prints at least 8 upper-case hexadecimal digits.
//   - S (or s with 'l' or 'w') takes a string of 16-bit units; C (or c with 'l'/'w') one
//     16-bit unit; units above 0xFF print as '?'. Z takes a counted string record
//     (KLCountedString).
//
// A format written in the code is checked against its arguments while compiling
// (runtime/klformatcheck.h); one known only at run time is passed as KLRuntimeFormat(text),
// checked by the caller first. Formats are never built from outside data; outside text is an
// argument to "%s".
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/klformatcheck.h"

// The record that %Z prints: a count of bytes and the bytes (no terminator needed).
struct KLCountedString {
  uint16_t length;
  uint16_t maximum_length;
  const char* buffer;
};

// Formats into buffer (size bytes including the terminator); output that does not fit
// is cut. Always terminates when size > 0. Returns the characters stored.
int KLvsnprintf(char* buffer, size_t size, const char* format, va_list args);
int KLsnprintf(char* buffer, size_t size, KLRuntimeFormat format, ...);
template <class... Args>
int KLsnprintf(char* buffer, size_t size, KLFormat<Args...> format, Args... args) {
  return KLsnprintf(buffer, size, KLRuntimeFormat(format.text), args...);
}

// Formats to a stream. Returns the characters written, -1 after a write error.
int KLvfprintf(FILE* stream, const char* format, va_list args);
int KLfprintf(FILE* stream, KLRuntimeFormat format, ...);
template <class... Args>
int KLfprintf(FILE* stream, KLFormat<Args...> format, Args... args) {
  return KLfprintf(stream, KLRuntimeFormat(format.text), args...);
}

// Formats into a string of any length.
std::string KLStringVPrintf(const char* format, va_list args);
std::string KLStringPrintf(KLRuntimeFormat format, ...);
template <class... Args>
std::string KLStringPrintf(KLFormat<Args...> format, Args... args) {
  return KLStringPrintf(KLRuntimeFormat(format.text), args...);
}
