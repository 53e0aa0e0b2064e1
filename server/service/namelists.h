// The name lists of a document (To, Cc, Bcc and forward names of 58-byte NameID records, and
// the 228-byte extended names they point to) edited entry by entry, and the counted subject
// prefixes of derived documents ("Re: ", "Re(2): ", ...).
#pragma once

#include "runtime/klerr.h"

#include <cstdint>

struct OCB;
class NameID;

// Operations on a name list entry.
inline constexpr int32_t kNameInsert = 0;
inline constexpr int32_t kNameReplace = 1;
inline constexpr int32_t kNameDelete = 2;
inline constexpr int32_t kNameRead = 3;

inline constexpr int32_t kAuthorPart = 8;     // the DocHeader's author NameID
inline constexpr int32_t kExtNamePart = 28;   // ExtndName records
inline constexpr uint8_t kExtNameMax = 200;   // characters of an extended name

// Inserts, replaces, deletes or reads entry `position` of name list `dataType` (4, 5, 14 and
// 34: NameID records; 28: ExtndName records; 8: the author, replaced only, by extended clients
// or client kind 11) of an open document. `record` holds one entry (58 or 228 bytes); a read
// fills it. The position is clamped to 0..count (an insert past the end appends).
// 0; 1023 a document type without name lists or a data type that is none; 1030 a replace,
// delete or read of an entry that does not exist (a delete logs "Attempt to delete
// non-existent name"); smLoad's and the SM layer's codes. The list's count changes only
// after its data was written.
KLErr StuffName(OCB* document, int32_t dataType, int32_t position, uint8_t* record, int32_t op);

// StuffName with a full name: an insert gives the NameID the next extended index and adds
// an ExtndName holding `fullName` (length-prefixed, cut to 200) to part 28 first; with a
// full name only insert and delete are allowed (1017). Without one, StuffName as it is.
KLErr StuffNameExt(OCB* document, int32_t dataType, int32_t position, NameID* name, int32_t op,
                     const unsigned char* fullName);

// Copies a name (with its extended name, when it has one) from `source` into list
// `dataType` of `destination` at `position`; bits 13 and 15 of the kind word are cleared.
// 0 or the codes of StuffName.
KLErr CopyObjPart(OCB* source, const NameID& name, OCB* destination, int32_t dataType, int32_t position);
