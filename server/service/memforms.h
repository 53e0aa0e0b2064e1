// Objects without a file: memory forms (form documents the server builds and shows the
// client: the pre-login form, the user information sent after a login, administration and
// file-transfer forms), their ids and the open replies the server sends for objects it opens
// on the client's behalf. They live on the memory volume (32002) and use the same open
// records and blocks as filed objects; their data stays in the record's data block.
//
// A memory form's data is its forms part only: tagged form fields (server/session/
// formfields.h) that the client receives as object data of type 20.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/objectid.h"

struct OCB;
struct Session;

// Ids on the memory volume: a chat ("PrivateChat", type Chat) and a memory form
// ("MemoryForm", type MF) take the next value of the store's running counter; the system
// information object is ("SysInfo", type SysInfo, id 1). 0, or the counter's code (*out
// cleared).
KLErr NewChatID(ObjectId* out);
KLErr NewMemFormID(ObjectId* out);
void SysInfoID(ObjectId* out);

// Whether an open record exists for the object's data.
bool IsObjectOpen(const ObjectId& id);

// Opens a new memory form with form id `formId` for the current session: an empty document
// header with the form id and the item code page, write access and an empty 4096-byte data
// block billed to the session. 0 and *out; the open's and the allocation's codes (1092 when
// the session's allowance refuses), *out null and nothing left open.
KLErr OpenMemForm(int16_t formId, OCB** out);
// OpenMemForm, then the form's tagged fields `form` (`length` bytes) as its forms part. The
// fields are checked first: 1050 for a field that runs past the bytes (nothing opened).
KLErr OpenMemFormWithBytes(int16_t formId, const uint8_t* form, uint32_t length, OCB** out);

// Replaces field `fieldId` (value index 0) of a memory form by a typed value (big-endian
// u16 wire type and its data, server/session/formfields.h), or appends it. 0; 1014 for a block that is no memory form; the codes of
// the forms data.
KLErr PutMemFormValue(OCB* block, uint16_t fieldId, const uint8_t* value, uint32_t length);
// The characters of a text field's value (after its wire type and length byte, or after the
// wire type of a zero-terminated text, 122), up to the first NUL and at most `capacity` - 1
// bytes, NUL-terminated. 0; 1081 when the field is
// absent; 1014 for a block that is no memory form; 1007 for a damaged forms part.
KLErr GetMemFormText(const OCB* block, uint16_t fieldId, char* out, uint32_t capacity);
// The memory form's forms part (its size in *length); null for a block that is no memory
// form. Valid until the form changes.
const uint8_t* MemFormBytes(const OCB* block, uint32_t* length);

// The pre-login form (client object number -6): the memory form a client fills before its
// login with request 9, read by the challenge logins (fields 1001 and 1002).
// PreLoginForm: the session's form, null when it has none. UpdatePreLoginForm: opens it on
// the first update (on the session's open list) and applies the update record (`length`
// bytes) as any form update is applied: 0, the open's codes (nothing left open), or the
// update's. ClosePreLoginForm: closes it when there is one.
OCB* PreLoginForm(Session* session);
KLErr UpdatePreLoginForm(Session* session, const uint8_t* request, int32_t length);
void ClosePreLoginForm(Session* session);

// The open reply record (36 bytes; reply 7 for an open the client asked for, 60 for one the
// server starts): result 0, type, the block's new client object number, index, form id,
// total data size, the block's rights and the document's code page (else the item code
// page). The block gets the session's next object number, its retrieval is reset and it is
// linked into the session's open list. The send's result.
KLErr SendOpenReply(Session* session, OCB* block, uint8_t type, int32_t replyCode, uint16_t formId,
                      uint32_t totalSize, int32_t index);
// SendOpenReply for a memory form (type 12, reply 60, its form id and size), then its forms
// part as object data of type 20 and the end of data. The first send error.
// The open reply carries `index` (the item a form belongs to; 0 for a form of its own).
KLErr SendMemFormOpen(Session* session, OCB* block, int32_t index = 0);
// The same answering a client's open (reply 7) at `index`.
KLErr SendFormOpenReply(Session* session, OCB* block, int32_t index);

// Opens a memory form of `formId` holding `form` and shows it to the session's client
// (SendMemFormOpen). 0 and *out (may be null) the block on the session's open list; the codes
// of OpenMemFormWithBytes and the send (the form is closed on failure).
KLErr ShowMemForm(Session* session, int16_t formId, const uint8_t* form, uint32_t length, OCB** out);

// Sends `form` (tagged fields) as one object data part of type 20 for client object number
// `objectNumber` (negative numbers name pseudo-objects), the last message marked. The first
// send error.
KLErr SendFormData(Session* session, int16_t objectNumber, const uint8_t* form, uint32_t length);
