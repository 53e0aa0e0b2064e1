// Plain records kept in objects' forms data: a record filled from an object's form fields and
// written back through a field map (server/session/formfields.h), single fields read, copied
// and appended, and a record's fields sent to the client as object data.
//
// Where the forms data lies: a document's (and a memory form's) forms part in its loaded
// data; a container's forms area (its loaded data from 0); an access list's (type 11) form
// in its record's second block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/objectid.h"

struct OCB;
struct SM;
struct Session;
struct FieldMapEntry;

// The block holding an object's forms data, loaded, with where the data starts and its
// length. 0; 1014 for an object without forms data; 1007 when the header claims more than
// the data holds; smLoad's codes.
KLErr GetObjFormData(OCB* object, SM** block, uint32_t* base, uint32_t* length);

// Fills `record` from the form fields of `object`, or, without one, of the object `spec`
// names (opened here and closed again; its own form length is used). With `formId` -1 any
// form is read, otherwise only an object whose form id is `formId` (a container has none of
// its own and is always read); another form is left alone (0). `formLength` caps the bytes
// walked of a given object's forms data. Fields the map does not know are skipped; values
// are cut to 402 bytes. 0; ObjOpen's and GetObjFormData's codes; 1050 for a field that runs
// past the data (fields before it are read).
KLErr LoadRecordFromForm(const ObjectId* spec, int32_t formId, OCB* object, uint8_t* record, size_t recordSize,
                         const FieldMapEntry* map, uint32_t formLength);

// Writes every mapped field of `record` into the object's forms data and marks it changed.
// Append (`replace` false): the fields go in as short headers and values at *length bytes
// into the forms data (the forms data grows by them) and *length becomes the bytes written.
// Replace: each field replaces the value of its id (or is added); *length becomes the forms
// data's length. 0; GetObjFormData's and the SM's codes (fields written before a failure
// stay).
KLErr SaveRecordToForm(OCB* object, const uint8_t* record, size_t recordSize, const FieldMapEntry* map,
                       uint32_t* length, bool replace);
// Opens the object, replaces the record's fields in its forms data and closes it, saving.
// 0; ObjOpen's, SaveRecordToForm's and the close's codes.
KLErr SaveRecordToFormObj(const ObjectId& id, const uint8_t* record, size_t recordSize, const FieldMapEntry* map);

// Sends the field of map entry `entry` (and, when the record's 16-bit number at byte 82 is not
// negative, the next entry's field too) as object data for the object's client number: data
// type the field id, the value (wire type and data) without a header. 0 without a session or
// for a field FTO cannot write; the send's error.
KLErr SendFormFieldData(Session* session, OCB* object, const uint8_t* record, size_t recordSize,
                        const FieldMapEntry* entry);
// Packs the record's mapped fields (up to 512 bytes) and sends them as one object data
// message of the forms part (type 20) for client object `objectNumber`; `offset` goes in the
// message's index word. 0 without a session; the send's error.
KLErr SendFieldsToClient(Session* session, int16_t objectNumber, uint32_t offset, const uint8_t* record,
                         size_t recordSize, const FieldMapEntry* map);

// The characters of text field `fieldId` (wire type 0) of the object's form, NUL-terminated,
// at most `maximum` - 1 of them. 0; 1081 when the field is absent; 1014 when it is no text;
// GetObjFormData's codes and 1007 for a damaged field.
KLErr ReadFormField(OCB* object, uint16_t fieldId, char* out, size_t maximum);

// Switches of CopyFormFieldTo.
inline constexpr uint32_t kCopyFieldMissingOk = 1;  // a missing field copies nothing, no error
inline constexpr uint32_t kCopyFieldSkipEmpty = 2;  // an empty text copies nothing

// Copies field `fieldId` (header and value) of the object's forms data into `buffer` at
// *position (advanced past it); `end` is the buffer's end. 0; 1020 when *position is at or
// past `end`; 1081 for a missing field (unless kCopyFieldMissingOk); 1018 when the field does
// not fit; GetObjFormData's codes and 1007 for a damaged field.
KLErr CopyFormFieldTo(uint16_t fieldId, OCB* object, uint8_t* buffer, size_t* position, size_t end,
                      uint32_t switches);

// Appends whole tagged fields (`length` bytes) to the object's forms data and marks it
// changed. 0; 1050 when the bytes are not whole fields (nothing appended); GetObjFormData's
// and the SM's codes.
KLErr AppendFormData(const uint8_t* bytes, uint32_t length, OCB* object);

// The field header at `offset` of the object's forms data, or of a data block: into `header`
// (12 bytes of room), its size in *headerSize. 0; 1007 when the header runs past the data;
// GetObjFormData's and smRead's codes.
KLErr ReadFieldHeaderAt(OCB* object, uint32_t offset, uint8_t* header, size_t* headerSize);
KLErr ReadFieldHeaderSM(const SM* block, uint32_t offset, uint8_t* header, size_t* headerSize);
