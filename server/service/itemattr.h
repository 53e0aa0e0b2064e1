// Attributes of an item as a folder listing shows them (flags, icon place, expiry), changed
// in the item record inside its container, and the notice of the change to every session
// that has the container open (session event 6).
#pragma once

#include "runtime/klerr.h"

#include <cstdint>
#include <string>

struct OCB;
struct ObjSpec;
struct Session;

inline constexpr int32_t kItemAttrByField = 9;  // SetItemLocation mode: change the named field

// Changes item `index` of the open container `container` from the attribute record `record`
// (`length` bytes). With mode kItemAttrByField the field `field`:
//   1     icon, icon place (right 0x0040) and flag 0x0040, the subject at +46 and the name at
//         +22 (renamed through RenameObj unless the item stays locked); with `notify` (the
//         Info form's whole change) the given `subject` and `newName` take the record's
//         place, and the expiry (disk-billed items), container word (+7, container items),
//         type (+6), the read mark and for items composed here the sent mark follow the
//         record, flags 0x0004 and 0x8000 too for an administrator or a conference block with
//         right 0x0008; counted as activity 28
//   2     icon, icon place and flag 0x0040
//   9     the subject: the length-prefixed text at +6
//   15    the unread flag, 16 the approval flag (activity 27, always announced)
//   8010  the name at +12, 8020 the item's word at 176 from the typed value at +10
// Any other mode sets the expiry only. A change with `notify`, or of field 16, is announced to
// the sessions that show the container.
// Any other field is taken only by items of a container whose word names a document type (a
// calendar) and only when the calendar accepts it: into the item's own forms area, or, with
// the right to edit items, into the item's object (UpdateItemObject).
// 0; 1030 without the rights (field 16 needs right 0x0080, another user's item right 0x0020)
// or for a name that may not name an item; 1017 for a field no row or calendar takes; 1020 for a
// record shorter than the fields it must hold; 1021 when the container's lock cannot be had;
// RenameObj's and the item read's and write's codes. The item is unchanged on failure.
KLErr SetItemLocation(int32_t index, const uint8_t* record, int32_t length, OCB* container, int32_t mode,
                        int32_t field, bool notify, const unsigned char* subject = nullptr,
                        const unsigned char* newName = nullptr);

// Applies an update record (field id at +2, field index at +8, typed value at +10) to the
// object of item `index` of `container`: opened under the container, updated, closed (its
// change written back). 0; the open's, UpdateObjData's and the close's codes.
class ItemRec;
KLErr UpdateItemObject(OCB* container, int32_t index, const ItemRec& item, const uint8_t* record, int32_t length);

// The text a statistics line gives for an object: "(volume,folder id,name)".
std::string ObjSpecText(const ObjSpec& where);

// Posts event 6 (u32 index, u32 0, the container's ObjectId, the container block's current
// item record) to every session with the container open, except `skip` (null: none).
void NotifyItemChange(OCB* container, int32_t index, const Session* skip);
// An item deleted: the sessions that have its container open but `skip` are told so (event 12,
// which takes it off their list), after the changed record (event 6).
void NotifyItemRemoved(OCB* container, int32_t index, const Session* skip);

// Request 20 (+0 container, +2 index, +8 u32 expiry): sets the item's expiry and answers 20
// with the result. Returns only the send result.
KLErr DoItemExpiry(Session* session, const uint8_t* request, int32_t requestLength);
