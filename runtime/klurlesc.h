// Escaping and unescaping text for URLs ("qvp://" and other URLs built from object
// names).
//
// The escape set is  < > " # % { } | \ ^ ~ [ ] ` +  (15 characters). KLUrlEscape writes
// every byte 0x01-0x20, 0x7F-0xFF and of the escape set as '%' and two upper-case hex
// digits, except '~' and a '%' that begins "%2F" (an escaped slash stays escaped), which
// are copied. KLUrlUnescape reverses it: '+' becomes a blank and "%XX" that byte, except
// "%2F" (in either case: "%2f" is the same escape), which is kept as written so that a
// slash inside a name survives splitting a path.
#pragma once

#include <cstdint>

// Writes the escaped form of the zero-terminated `source` into `destination`, never more
// than size - 1 characters plus a terminator (the whole destination is zero-filled
// first). An escape that would no longer fit is left out and the next character is
// tried. Returns the source character at which it stopped: 0 when the whole source was
// used. A size of 0 writes nothing.
char KLUrlEscape(const char* source, char* destination, uint32_t size);

// Writes the unescaped form of the zero-terminated `source`: at most `maximum`
// characters plus a terminator (the destination holds maximum + 1 bytes). A '%' is
// dropped when no hex digit follows it, and dropped with its one digit when no second
// digit follows; "%00" is dropped as a whole, so the result never holds a zero byte
// before its end. Nothing is read past the source's terminator. Returns the number of
// characters written.
uint32_t KLUrlUnescape(const char* source, char* destination, uint32_t maximum);
