// A document's forms data read into a plain record through a field map.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"

struct OCB;
struct FieldMapEntry;

// The record of a document's form fields through `map` (LoadRecordFromForm of any form id,
// server/service/formobject.h): 0; its codes.
KLErr ReadFormRecord(OCB* doc, const FieldMapEntry* map, uint8_t* record, size_t size);
