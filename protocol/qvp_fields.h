// The request field buffer: tagged field values that a client object sends to the server
// as the data of one request.
//
// Each field has the short-header form of the object-data record stream, all numbers
// big-endian: field id (2 bytes), length of what follows (2), field kind (2), value.
//
//   kind 7   16-bit number    PutFieldShort    length word 4      8 bytes in all
//   kind 14  32-bit number    PutFieldLong     length word 6      10 bytes
//   kind 0   text             PutFieldCString  length word n + 3  n + 7 bytes: length byte, n bytes
//   kind 0   text             PutFieldPString  length word n + 3  n + 7 bytes
//   kind 122 raw bytes        PutFieldBytes    length word n + 2  n + 6 bytes
//
// Texts are copied byte for byte, with no code-page conversion.
#pragma once

#include <cstdint>

inline constexpr uint32_t kRequestFieldBufferSize = 528;

inline constexpr uint16_t kFieldKindText = 0;
inline constexpr uint16_t kFieldKindShort = 7;
inline constexpr uint16_t kFieldKindLong = 14;
inline constexpr uint16_t kFieldKindBytes = 122;

// A buffer and its write position (bytes used), which starts at 0. The writers below take
// the two separately, so a caller may also use an array of its own of at least 528 bytes.
struct RequestFieldBuffer {
  uint8_t data[kRequestFieldBufferSize];
  uint32_t used = 0;
};

// Each writer appends one field at *position and advances *position by the bytes used,
// returning 0; or returns -1 when the field would end beyond 528 bytes (or *position is
// already past it), writing nothing and leaving *position unchanged.
[[nodiscard]] int32_t PutFieldShort(uint8_t* buffer, uint32_t* position, uint16_t id, int16_t value);
[[nodiscard]] int32_t PutFieldLong(uint8_t* buffer, uint32_t* position, uint16_t id, int32_t value);
// A zero-terminated text. The length byte can say at most 255, so a longer text is cut to
// its first 255 characters: the field always reads back as the text it carries.
[[nodiscard]] int32_t PutFieldCString(uint8_t* buffer, uint32_t* position, uint16_t id, const char* text);
// A KLStr255, copied whole (length byte and characters).
[[nodiscard]] int32_t PutFieldPString(uint8_t* buffer, uint32_t* position, uint16_t id, const unsigned char* text);
[[nodiscard]] int32_t PutFieldBytes(uint8_t* buffer, uint32_t* position, uint16_t id, const void* bytes,
                                    uint32_t count);
