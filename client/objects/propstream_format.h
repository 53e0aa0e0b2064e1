// The property-list stream's item format: every multi-byte number big-endian.
//
//   length  1 byte (1-255), or 0 then a 4-byte count: the bytes after the length field
//   id      1 byte (1-255), or 0 then a 4-byte id
//   type    1 byte (typed streams only)
//   payload the rest of the item
//
// A stream whose first two bytes are 03 FA is untyped: its items have no type byte.
#pragma once

#include <cstdint>

inline constexpr int32_t kPropIdCodePage = 38;
inline constexpr int32_t kPropIdFont = 15;
inline constexpr int32_t kPropIdFontName = 17;
inline constexpr int32_t kPropIdFontNumber = 18;
inline constexpr int32_t kPropIdClass = 250;
inline constexpr int32_t kPropIdBeginList = 251;
inline constexpr int32_t kPropIdEndList = 252;
inline constexpr int32_t kPropIdVersion = 253;
inline constexpr int32_t kPropIdEnd = 255;

inline constexpr int16_t kPropStreamVersion = 2;

// Length and id fields: the short form holds 1-255 in one byte; larger values take the
// escape byte 0 and four bytes.
inline constexpr uint32_t kPropShortFieldMax = 255;
inline constexpr uint32_t kPropLongFieldSize = 5;
// An item body of 256 bytes or more needs the long length form.
inline constexpr uint32_t kPropLongLengthFrom = 256;

// Payload sizes of the fixed-size types on the stream.
inline constexpr uint32_t kPropWireByte = 1;
inline constexpr uint32_t kPropWireShort = 2;
inline constexpr uint32_t kPropWireLong = 4;
inline constexpr uint32_t kPropWireRect = 8;  // top, left, bottom, right: 16 bits each
static_assert(kPropWireRect == 4 * kPropWireShort);

// The first two bytes of an untyped stream.
inline constexpr uint8_t kPropUntypedMark0 = 0x03;
inline constexpr uint8_t kPropUntypedMark1 = 0xFA;

// Object lists nest at most this deep below the caller's object.
inline constexpr int32_t kPropMaxDepth = 9;
