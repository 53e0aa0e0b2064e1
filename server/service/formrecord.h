// A document's forms data read into a plain record through a field map.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"

struct OCB;
struct FieldMapEntry;

// The record of a document's form fields through `map` (its forms data read whole; fields
// the map does not know are skipped). 0; smLoad's and the read's codes; 1007 for forms data
// past 64K; 1050 for a field that runs past the data.
KLErr ReadFormRecord(OCB* doc, const FieldMapEntry* map, uint8_t* record, size_t size);
