// Forms data kept by containers: the container's own forms area (after its DirHeader,
// edited in memory by one writer and written back at close) and the small forms area of
// each item record (two areas back to back in the record's variable part, together at most
// 328 bytes), and the window record of data type 17.
#pragma once

#include "runtime/klerr.h"

#include <cstdint>

struct OCB;
class ItemRec;

inline constexpr uint32_t kItemFormsMax = 328;

// Makes the block the writer of its container's forms area and brings the area into the
// record's data. 0; 1008 without rights 0x20 or 0x40 or without a record; 1084 while
// another block writes; 1021 for a host folder; smLoad's codes. A failure releases the
// writer again.
KLErr ClaimContainerForms(OCB* block);

// Changes field (id, index) of a container's forms area (smPutField's operations) and keeps
// preIndexNew in step. 0; the ClaimContainerForms and smPutField codes.
KLErr PutContainerField(OCB* block, uint16_t fieldId, uint32_t index, uint32_t count, int32_t offset, int op,
                          const void* source);
// Empties a container's forms area: only data type 20, offset 0 and a length to the end
// (else 1017). 0; the ClaimContainerForms and SM codes.
KLErr ClearContainerForms(uint16_t dataType, uint32_t offset, uint32_t length, OCB* block);

// The window record (+0 and +4 the rectangle, +8 the view bits) into a container's or a
// document's header; the object is marked changed. Other types are left alone.
void SetWindowInfo(OCB* block, const uint8_t* window, int32_t length);

// Replaces field (id, index) with the `count` value bytes in the item's first or second
// forms area. 0; 1018 when the areas together would pass 328 bytes, or the container's item
// extra (`itemExtra`); 1007 for areas that are damaged already; the SM codes. The item is
// unchanged on failure.
KLErr PutItemFormField(ItemRec* item, uint32_t itemExtra, bool second, uint16_t fieldId, uint32_t index,
                         uint32_t count, const void* value);

// Request 9 with a form field (1000 and up) on a container: the typed value at +10 (field
// index at +8; +4 names the item) goes into the forms area of item `index`, which is written back and announced. 0; 1020 for a value
// past the bytes received; the CheckFieldWrite, PutItemFormField, item read and write codes.
KLErr SetItemFormField(OCB* container, int32_t index, const uint8_t* record, int32_t length);
