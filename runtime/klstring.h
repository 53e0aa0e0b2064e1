// Length-prefixed strings (KLStr255) and byte utilities.
//
// A KLStr255 is a length byte n (0-255) followed by n bytes of text, no terminator; a
// buffer for one is 256 bytes. Texts are bytes in the current code page; nothing here
// interprets multi-byte characters. No operation writes past byte 255 of a KLStr255:
// results that would grow longer are cut (or, where said, left unchanged).
//
// "maximum" arguments are length limits in bytes, not counting the length byte or a
// terminator; negative limits count as 0 and limits above 255 as 255 where the result
// is a KLStr255.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

typedef unsigned char KLStr255[256];
typedef unsigned char* KLStringPtr;
typedef const unsigned char* KLConstStringPtr;

// ---- Copy, compare and edit (in place on the first argument) ----

// Copies the length byte and the text; returns the address just past the last byte
// written.
unsigned char* KLPStrCopy(unsigned char* destination, const unsigned char* source);
// The whole source when its length <= maximum, else its first `maximum` characters.
void KLPStrNCopy(unsigned char* destination, const unsigned char* source, int maximum);
// Appends source. When the result would pass 255 characters it is 255 long and ends with
// the whole source, which overwrites the tail of the destination's text.
void KLPStrCat(unsigned char* destination, const unsigned char* source);
// Appends as much of source as fits in `maximum`; a destination already longer than
// maximum is cut to maximum and nothing is appended.
void KLPStrNCat(unsigned char* destination, const unsigned char* source, int maximum);
// Inserts source after `position` characters (negative counts as 0); nothing when
// position > length; only as many characters as keep the result within maximum.
void KLPStrInsert(unsigned char* destination, int position, const unsigned char* source, int maximum);
// Inserts one character after `position` characters (negative counts as 0); nothing when
// position > length or the string already holds 255 characters.
void KLPStrInsertChar(unsigned char* string, int position, unsigned char c);
// Removes `count` characters from the 1-based `position` (below 1 counts as 1); count is
// cut at the end; nothing when count < 1. Returns the string.
unsigned char* KLPStrDelete(unsigned char* string, int position, int count);
// 1 when both have the same length and bytes (case counts), else 0.
int KLPStrEqual(const unsigned char* a, const unsigned char* b);
// -1, 0 or 1 without regard to case (KLPStrCompare).
int KLCompareStrings(const unsigned char* a, const unsigned char* b);
// a-z become A-Z; other bytes stay.
void KLPStrUpper(unsigned char* string);
// Removes every blank (0x20).
void KLPStrRemoveBlanks(unsigned char* string);
// Each character found in `set` at position k (first occurrence, 1-based) becomes byte k
// of `replacements` (1-based like a KLStr255).
void KLPStrTranslate(unsigned char* string, const unsigned char* set, const unsigned char* replacements);
// Zeroes the bytes after the text up to and including index `total` (the buffer holds
// total + 1 bytes).
void KLPStrPadZero(unsigned char* string, int total);
// Decimal digits with a leading '-' for negative values.
void KLNumToString(int32_t value, unsigned char* destination);
// The n-th word (0 = first) of a zero-terminated text, words separated by single blanks
// (two blanks in a row enclose an empty word). Returns a static buffer of at most 51
// characters plus terminator, overwritten by the next call; a longer word is cut. Empty
// when the text has fewer words.
const char* KLGetWord(int n, const char* text);
inline constexpr int kKLGetWordMax = 51;

// ---- Conversions ----

// In place: a zero-terminated text becomes a KLStr255 (every byte moves one place right,
// length byte min(length, 255)). The buffer must hold length + 1 bytes. Returns it.
unsigned char* KLC2PStr(char* buffer);
// In place: a KLStr255 becomes a zero-terminated text. Returns it.
char* KLP2CStr(unsigned char* buffer);
// At most 255 characters of a zero-terminated text.
void KLCToPStr(unsigned char* destination, const char* source);
// At most n (and at most 255) characters; n <= 0 gives the empty string.
void KLCToPStrN(unsigned char* destination, const char* source, int n);
// The text followed by a zero (destination holds length + 1 bytes).
void KLPToCStr(char* destination, const unsigned char* source);
// At most n characters followed by a zero (destination holds n + 1 bytes).
void KLPToCStrN(char* destination, const unsigned char* source, int n);
// A KLStr255 of n bytes, n cut to 0..maximum (and 255).
void KLPStrFromBytes(unsigned char* destination, const void* bytes, int n, int maximum);

// ---- Byte blocks ----

void KLZeroBlock(void* block, uint32_t n);
void KLFillBlock(void* block, uint16_t n, uint8_t value);

// ---- C++ conveniences ----

// The text of a KLStr255 (null gives an empty view).
inline std::string_view KLPStrView(const unsigned char* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s + 1), s[0]) : std::string_view();
}
inline std::string KLPStrToString(const unsigned char* s) { return std::string(KLPStrView(s)); }
// Sets a KLStr255 from text; at most 255 bytes are taken.
void KLPStrSet(unsigned char* destination, std::string_view text);
