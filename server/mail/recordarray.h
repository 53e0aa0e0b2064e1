// Small arrays of fixed-size records in a handle, for the gateway client's lists: an 8-byte
// header (i16 count, i16 element size, 4 bytes 0) and the elements after it.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "runtime/klmemory.h"

// A handle holding the header and no element; 0 when memory is short or the size is not
// 1-32767.
KLHandle NewRecordArray(int32_t elementSize);
// The number of elements; 0 for a null (or damaged) handle.
int32_t RecordArrayCount(KLHandle array);
// Appends a copy of `element`: 0, the handle's error (the array as it was), or 1018 when the
// count would pass 32767.
KLErr RecordArrayAppend(KLHandle array, const void* element);
// Copies element `index` into `out`: 0, or -1 past the count.
KLErr RecordArrayGet(KLHandle array, int32_t index, void* out);
// Calls `each` with (index, element, context) for every element in order.
void RecordArrayForEach(KLHandle array, void (*each)(int32_t index, const void* element, void* context),
                        void* context);
