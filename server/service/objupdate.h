// Changes a client makes to an open object's data while it edits it: update (request 9),
// insert (request 10) and delete (request 11) records naming a document part or a form
// field and a byte range. The object's loaded data and its DocHeader part lengths change
// together, and the object is marked changed so that its close writes it back.
#pragma once

#include "runtime/klerr.h"

#include <cstdint>
#include <vector>

class ItemRec;
struct OCB;
struct Session;
struct SessionRec;

// Each takes the record (`length` bytes, host order) and the object's block. 0; 1020 for a
// range outside the part or a count beyond the bytes received; 1017 for a data type the
// object cannot take; the CheckFieldWrite codes for form fields; the smLoad and SM codes.
// On failure the object's data and header are as they were.
KLErr UpdateObjData(const uint8_t* record, int32_t length, OCB* block);
KLErr InsertObjData(const uint8_t* record, int32_t length, OCB* block);
KLErr DeleteObjData(const uint8_t* record, int32_t length, OCB* block);
// Insert also takes history (data type 21) from extended clients (login option 0x0002) and
// the command-line client (kind 11), else 1030: the action byte at +6 becomes a history entry
// of the session's user, its client kind as the detail. Style data (32, 42) makes a Text
// object a Document with the document magic (a Text object in a host folder ignores it: 0).

// The session layer's handling of a history insert of action 9 (the session, the document,
// the record and its length): its code is the insert's answer. Without one such inserts
// answer 1017.
using SessionHistoryActionFn = KLErr (*)(SessionRec* session, OCB* document, const uint8_t* record, int32_t length);
void SetSessionHistoryAction(SessionHistoryActionFn handler);

// A form field's typed value, as stored in forms data and sent in update and insert records:
// a big-endian u16 wire type and its data (server/session/formfields.h).
// The wire type of a typed value (at least 2 bytes).
uint16_t TypedValueWireType(const uint8_t* value);
// The size of the typed value of an update record (at +10; `length` bytes received): 0 and
// *size; 1020 when the value runs past the bytes received (*size 0).
KLErr UpdateFieldValue(const uint8_t* record, int32_t length, uint32_t* size);

// Puts a form field of a document (or of a container's forms area): field (id, index) with
// `count` bytes of `source` by `op` (objdata.h's smPutField), the document's form length kept
// with it and the object marked changed. 0; 1017 for an object without forms data; the
// smLoad and smPutField codes.
KLErr PutDocField(OCB* block, uint16_t fieldId, uint32_t index, uint32_t count, int32_t offset, int op,
                    const void* source);

// Empties a whole part (or form field) of the object: a delete from offset 0 to the end.
KLErr DeleteWholePart(OCB* block, uint16_t dataType);

// Whether an object type is a document type (3, 4, 12, 17, 20, 22, 31, 32). (Whether a form id
// is a calendar form's is the runtime's IsCalendarFormID.)
bool IsDocObjType(uint32_t type);

// The calendar's part in form field writes, installed by the reminder code: `check` answers
// whether an item of a calendar container may take the field (0, else the refusal), and
// `written` follows every field write of a calendar form (161, 163).
struct CalendarFieldHooks {
  KLErr (*check)(OCB* block, uint16_t fieldId, const uint8_t* value, uint32_t length) = nullptr;
  KLErr (*written)(OCB* block, uint16_t fieldId, const uint8_t* value, uint32_t length) = nullptr;
  // The list fields an item of a calendar carries (its event's start, duration, repeat,
  // ... as tagged fields) appended to *out; false when the item has none (not a calendar's
  // event, or its document cannot be read now).
  bool (*listFields)(OCB* container, const ItemRec& item, std::vector<uint8_t>* out) = nullptr;
};
// Installed by deskserver's start-up (server/host's server hooks); the defaults are empty.
void SetCalendarFieldHooks(const CalendarFieldHooks& hooks);
const CalendarFieldHooks& GetCalendarFieldHooks();
// The field hooks of the user forms (115 and 125) and of the gateway forms (126): each takes
// the form's block, the field and its typed value, and answers 0 or the refusal. None is
// installed until the user configuration forms and the gateways take their fields one by one.
using FormFieldHookFn = KLErr (*)(OCB* block, uint16_t fieldId, const uint8_t* value, uint32_t length);
void SetUserFormFieldHook(FormFieldHookFn hook);
void SetGatewayFormFieldHook(FormFieldHookFn hook);

// An item form field of a calendar: when the block's container word names a document type,
// the calendar's check (1017 without one); else 0.
KLErr CalendarFieldCheck(OCB* block, uint16_t fieldId, const uint8_t* value, uint32_t length);
// After a field was written: the user-form hook for forms 115 and 125, the calendar's for
// 161 and 163. 0 or the hook's code.
KLErr FieldWriteHook(OCB* block, uint16_t fieldId, const uint8_t* value, uint32_t length);
// A change to a billed document that is a calendar form (or was opened from received mail)
// is recorded at its close (edit history, calendar entry), unless an extended client made it.
void MarkCalendarChange(OCB* block);

// Whether a form field update may be written: 1014 for the read-only value kinds 110, 112,
// 113, 115 and 117 and for field 8009; on privilege-group forms (form id 124) 1029 for field
// 1202 unless the session's user is an administrator, and 1001 for fields 1300 and up.
KLErr CheckFieldWrite(OCB* block, uint16_t fieldId, uint16_t valueKind);

// Requests 9, 10 and 11 of `session` (`code`): finds the open object the record names,
// applies the record (on a container: to an item's attributes, itemattr.h) and answers with
// the result, the object number and the index.
// Returns only the send result; 1005 is answered for an object the session has not open.
KLErr DoObjDataChange(Session* session, const uint8_t* request, int32_t requestLength, int32_t code);
