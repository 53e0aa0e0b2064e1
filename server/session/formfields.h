// Tagged form fields and their conversion to and from plain records.
//
// A tagged field is a header and a value (all numbers big-endian). Short header: u16 field
// id (not 0), u16 value length. Long header: u16 0, u16 field id, u32 extra value, u32 value
// length. The value is a u16 wire type and its data. A field map (FieldMapEntry array ended
// by kind 0) says where and how each field lives in a record.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>

inline constexpr size_t kShortFieldHeader = 4;
inline constexpr size_t kLongFieldHeader = 12;
inline constexpr size_t kFieldValueMax = 402;  // values read for conversion are cut to this

// Wire types.
inline constexpr uint16_t kWireText = 0;
inline constexpr uint16_t kWireCString = 122;  // characters up to a NUL (the pre-login form's texts)
inline constexpr uint16_t kWireShort = 6;
inline constexpr uint16_t kWireShort7 = 7;
inline constexpr uint16_t kWireLong = 14;
inline constexpr uint16_t kWireLong114 = 114;
inline constexpr uint16_t kWireCounted = 80;

struct FieldMapEntry {
  int16_t fieldId;
  int16_t kind;      // 1-9; 0 ends the map
  int16_t wireType;
  int16_t offset;    // in the record
  int16_t length;    // text length, byte count, or bit number (kind 9: high byte the distance)
};

// Writes a header for (id, extra, value length) into out (12 bytes of room): 4 for the short
// form (extra 0 and length below 65536), else 12.
size_t MakeFieldHeader(uint16_t fieldId, uint32_t extra, uint32_t length, uint8_t* out);

// One field of `buffer`: 0 with *fieldId, *extra, *value (inside buffer) and *valueLength,
// and *next the offset after the field; 1050 when the header or the value runs past `size`
// or fewer than 4 bytes remain.
KLErr NextFormField(const uint8_t* buffer, size_t size, size_t at, uint16_t* fieldId, uint32_t* extra,
                      const uint8_t** value, uint32_t* valueLength, size_t* next);

// The bytes a typed value (wire type and data, as stored in forms data and sent by clients)
// at `value` takes: a text 3 + its length byte, a 16-bit number 4, a 32-bit number 6; a
// value of any other wire type carries no length of its own and runs to `available`.
// False when fewer than 2 bytes are available or the value needs more than `available`.
bool TypedValueSize(const uint8_t* value, size_t available, uint32_t* size);

// The number of a wire 6/7 (signed 16-bit) or 14/114 (32-bit) value; *error set for another
// wire type, a value too short for its type, or a number outside [minimum, maximum].
int32_t FieldToLong(const uint8_t* value, size_t length, int32_t minimum, int32_t maximum, bool* error);

// Record -> value (wire type and data) for one map entry: 1 and *length (data + 2) bytes in
// out (kFieldValueMax + 2 of room); 0 for an unknown kind or a wire type the kind does not
// allow, or a record field that lies outside `recordSize`.
int FTO(const uint8_t* record, size_t recordSize, const FieldMapEntry& entry, uint8_t* out, size_t* length);

// Value -> record through the first entry of `map` with `fieldId` (and the following ones of
// the same id while a conversion fails): 1 when converted, else 0. Values longer than
// kFieldValueMax are cut.
int FTI(uint8_t* record, size_t recordSize, const FieldMapEntry* map, const uint8_t* value, size_t length,
        uint16_t fieldId);

// Appends each mapped field of the record as a short header and its value while it fits in
// `capacity` bytes from *count on; returns the bytes now used (*count updated).
size_t PackFormFields(uint8_t* buffer, size_t capacity, const uint8_t* record, size_t recordSize,
                      const FieldMapEntry* map, size_t* count);

// Converts every field of a tagged-field buffer into the record; fields the map does not know
// are skipped. 0, or 1050 when a field runs past the buffer (fields before it are converted).
KLErr ReadTaggedFields(const uint8_t* buffer, size_t size, uint8_t* record, size_t recordSize,
                         const FieldMapEntry* map);

// ---- Field headers ----
// A header is 4 bytes (short) or 12 (long, first word 0); the helpers below take the header
// bytes as CopyFieldHeader leaves them.

// Copies the header at `memory` (`available` bytes there) into `header` (12 bytes of room):
// 4 bytes, or 12 when they start with 0. False (*headerSize 0) when the bytes run out.
bool CopyFieldHeader(const uint8_t* memory, size_t available, uint8_t* header, size_t* headerSize);
// Rewrites the value length of a header. False for a short header and a length of 65536 or
// more (the header is unchanged; the field needs the long form).
bool SetFieldHeaderLength(uint8_t* header, uint32_t length);
uint32_t FormFieldLength(const uint8_t* header);
uint16_t FormFieldID(const uint8_t* header);
uint32_t FormFieldExtra(const uint8_t* header);  // 0 for a short header

// 0 when `buffer` is a run of whole tagged fields, else 1050 (a header or value runs past it).
KLErr CheckTaggedFields(const uint8_t* buffer, size_t size);

// The directory forms (105, 106 and 118).
bool IsDirectoryFormID(int32_t formId);
