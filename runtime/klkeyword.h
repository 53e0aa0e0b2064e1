// Keyword lines: reading a settings text ("KEY = value" pairs) into a record through a
// key table.
//
// Tokens are those of KLGetToken (kltoken.h). Each entry is a key token and a value
// token ("=" between them optional); keys are compared exactly, case included; a key the
// table does not know is skipped together with its value, so it never shifts the pairing
// of later keys. Later entries win.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

// Value types of a key table entry.
inline constexpr int16_t kKLKeyShort = 0;  // signed 16-bit number
inline constexpr int16_t kKLKeyLong = 1;   // signed 32-bit number
inline constexpr int16_t kKLKeyText = 2;   // length-prefixed string of at most `maximum` characters
// A negative (or any other) type is recognised and its value skipped.

// One 20-byte entry of a key table; a table ends with an entry whose name is empty.
struct SettingsKeyTable {
  char name[12];     // zero-terminated, at most 11 characters
  int16_t type;
  uint16_t offset;   // byte offset of the field in the record
  uint16_t maximum;  // longest text stored (type 2)
  uint16_t id;       // reported to a handler; 0 = not reported
};
static_assert(sizeof(SettingsKeyTable) == 20);

// Receives a recognised value in the handler form of KLParseKeyValueLine: the record
// pointer given to the parser (as context), the entry's id and type and the value as a
// KLStr255.
typedef void (*KLKeyValueHandler)(void* record, uint16_t id, int16_t type, const unsigned char* value);

// Reads `text` (zero-terminated) to its end. Without a handler each recognised value is
// stored into `record` at its entry's offset: types 0 and 1 as a signed decimal number
// (KLStringToNum) in 16 or 32 bits in host byte order, type 2 as a KLStr255 of at most
// `maximum` characters (after KLUnescapeString when `unescape` is set); other types
// store nothing. With a handler nothing is stored: entries with id 0 are ignored and
// every other recognised key goes to the handler. Values are read at most 255
// characters long. Returns 0 when the text is used up; malformed numbers read as 0.
KLErr KLParseKeyValueLine(const char* text, const SettingsKeyTable* table, void* record, int unescape,
                          KLKeyValueHandler handler);
