// Writing a resolved recipient name into a message's name list (the names themselves are
// resolved by mail, server/mail/nameresolve.h).
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/objformat.h"

struct OCB;

// Inserts `name` into name list `dataType` (4 To, 5 Cc, 14, 34) of an open document at
// `index` (-1 or past the end: appended). 0; 1017 for another data type; 1023 when the
// object is no message; the codes of smLoad and smWrite (the document is then as it was).
// With `address` (length-prefixed, not empty), the name's remote address goes in as its
// extended entry: a gateway or route name keeps the address it is to deliver to.
KLErr PutNameInDocument(OCB* doc, uint16_t dataType, int32_t index, const NameID& name,
                        const unsigned char* address = nullptr);
