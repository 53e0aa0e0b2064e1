// The name lists PUT, GET and DELFLD reach through pseudo-fields: a document's recipient
// lists 4, 5 and 14, and 29, the permission entries of a container (or of its permission
// settings), each entry addressed by its index.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/klerr.h"

struct OCB;

// Whether `field` is one of the name-list pseudo-fields (4, 5, 14, 29).
bool IsNameListField(int32_t field);
// The number of entries of the list. 0 for an object without it.
int32_t BatchNameCount(OCB* block, int32_t field);
// The full name of entry `index` (up to 200 characters): a recipient's extended name or its
// name; for 29 the directory's formatted name of the entry's client id. 0; 1030 no such
// entry; the store's and the directory's codes.
KLErr BatchNameAt(OCB* block, int32_t field, int32_t index, std::string* out);
// Puts `name` (length-prefixed), resolved as mail resolves a recipient, at `index` of the list
// (past the end: appended); for 29 with `rights` as the entry's rights. 0; 1081 when the name
// resolves to nobody; 1017 for an object without the list; the store's codes.
KLErr BatchPutName(OCB* block, int32_t field, int32_t index, const unsigned char* name, uint32_t rights);
// Removes entry `index`. 0; 1030 no such entry; 1017 for an object without the list.
KLErr BatchDeleteName(OCB* block, int32_t field, int32_t index);
