// Attributes of an item as a folder listing shows them (flags, icon place, expiry), changed
// in the item record inside its container, and the notice of the change to every session
// that has the container open (session event 6).
#pragma once

#include "runtime/klerr.h"

#include <cstdint>

struct OCB;
struct Session;

inline constexpr int32_t kItemAttrByField = 9;  // SetItemLocation mode: change the named field

// Changes item `index` of the open container `container` from `record` (`length` bytes):
// with mode kItemAttrByField the field `field` (2 icon place, 15 and 16 flags), else the
// expiry only. A field 16 change, or any change with `notify`, is announced to the sessions
// that show the container. 0; 1030 without the rights (field 16 needs right 0x0080, another
// user's item right 0x0020); 1017 for a field not handled here; 1020 for a record shorter
// than the fields it must hold; the item read's and write's codes. The item is unchanged on
// failure.
KLErr SetItemLocation(int32_t index, const uint8_t* record, int32_t length, OCB* container, int32_t mode,
                        int32_t field, bool notify);

// Posts event 6 (u32 index, u32 0, the container's ObjectId, the container block's current
// item record) to every session with the container open, except `skip` (null: none).
void NotifyItemChange(OCB* container, int32_t index, const Session* skip);

// Request 20 (+0 container, +2 index, +8 u32 expiry): sets the item's expiry and answers 20
// with the result. Returns only the send result.
KLErr DoItemExpiry(Session* session, const uint8_t* request, int32_t requestLength);
