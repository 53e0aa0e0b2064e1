// Writing a resolved recipient name into a message's name list (the names themselves are
// resolved by mail, server/mail/nameresolve.h).
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/objformat.h"

struct OCB;

// The form of an address-book entry (a FormDoc), whose list 4 holds the person's addresses.
inline constexpr int16_t kAddressEntryFormId = 105;
// Whether `b` is an open address-book entry: it takes names as a message does.
bool IsAddressEntry(const OCB* b);

// Inserts `name` into name list `dataType` (4 To, 5 Cc, 14, 34) of an open document at
// `index` (-1 or past the end: appended). 0; 1017 for another data type; 1023 when the
// object is no message nor address-book entry; the codes of smLoad and smWrite (the document is then as it was).
// With `address` (length-prefixed, not empty), the name's remote address goes in as its
// extended entry: a gateway or route name keeps the address it is to deliver to.
KLErr PutNameInDocument(OCB* doc, uint16_t dataType, int32_t index, const NameID& name,
                        const unsigned char* address = nullptr);
