// Resolving a typed recipient name against the organisation directory (MTAResolveName, here
// for directory names only: no gateway addresses, address books, online or extension
// searches), and writing a resolved name into a message's name list.
#pragma once

#include <cstdint>

#include "server/directory/odfind.h"
#include "server/store/format/objformat.h"

struct OCB;
struct Session;
struct ListSearch;

// Request option bits of a name check (the byte at +7 of requests 30 and 59).
inline constexpr uint8_t kNameOptExact = 0x01;       // among several, prefer the exact full name
inline constexpr uint8_t kNameOptConfs = 0x02;       // allow search bits 0x30008
inline constexpr uint8_t kNameOptLists = 0x04;       // allow 0x10E0
inline constexpr uint8_t kNameOptGroups = 0x08;      // allow 0x600
inline constexpr uint8_t kNameOptAliases = 0x20;     // add 0x4000

// The directory search flags for a name check by `session` (null: none) of a name for
// `target` (null: none) with the request's option bits.
uint32_t NameSearchFlags(const Session* session, const OCB* target, uint8_t options);

// What a resolution found.
struct NameMatch {
  int32_t count = 0;   // 0 none, 1 one, 2 several
  CR record;           // the first (or only) match
  NameID name;         // its name
  uint8_t flags = 0;   // reply flags: the count in bits 0-3, online bits
};

// Resolves `text` (length-prefixed, bounded by the caller) for `target`. The directory
// retrieval stays open in `search` when several matches were found (search->open; the first
// is kept pending so that a list streams it first); with kNameOptExact an exact full-name
// match among several becomes the only match. 0, or the directory's error (the search is
// ended then; *out has count 0).
int32_t MTAResolveName(Session* session, const uint8_t* text, uint8_t options, const OCB* target,
                       ListSearch* search, NameMatch* out);

// Inserts `name` into name list `dataType` (4 To, 5 Cc, 14, 34) of an open document at
// `index` (-1 or past the end: appended). 0; 1017 for another data type; 1023 when the
// object is no message; the codes of smLoad and smWrite (the document is then as it was).
int32_t PutNameInDocument(OCB* doc, uint16_t dataType, int32_t index, const NameID& name);
