// The request field buffer writers.
#include "protocol/qvp_fields.h"

#include <cstring>

namespace {

// Writes the 6-byte header of a field whose value takes `value_size` bytes; the caller
// has checked the room.
uint8_t* PutHeader(uint8_t* at, uint16_t id, uint16_t kind, uint32_t value_size) {
  // The length word counts the kind word as well as the value, hence the 2. The narrowing loses
  // nothing, since Fits has already limited value_size to less than 528.
  const uint16_t length = static_cast<uint16_t>(value_size + 2);
  at[0] = static_cast<uint8_t>(id >> 8);
  at[1] = static_cast<uint8_t>(id);
  at[2] = static_cast<uint8_t>(length >> 8);
  at[3] = static_cast<uint8_t>(length);
  at[4] = static_cast<uint8_t>(kind >> 8);
  at[5] = static_cast<uint8_t>(kind);
  return at + 6;
}

// Room for a field of `value_size` value bytes at *position.
bool Fits(const uint32_t* position, uint32_t value_size) {
  // The first two tests keep the unsigned arithmetic of the third from wrapping. With *position at
  // 520 a 2-byte value needs 8 bytes and just fits; at 521 only 7 are left and it is refused.
  return *position <= kRequestFieldBufferSize && value_size <= kRequestFieldBufferSize &&
         6 + value_size <= kRequestFieldBufferSize - *position;
}

int32_t PutText(uint8_t* buffer, uint32_t* position, uint16_t id, const void* text, uint32_t n) {
  // The value is the length byte plus the characters, hence n + 1 here and in the header. Callers
  // keep n at 255 or less, as it is stored in one byte.
  if (!Fits(position, n + 1)) return -1;
  uint8_t* at = PutHeader(buffer + *position, id, kFieldKindText, n + 1);
  at[0] = static_cast<uint8_t>(n);
  if (n) std::memcpy(at + 1, text, n);
  *position += 7 + n;
  return 0;
}

}  // namespace

int32_t PutFieldShort(uint8_t* buffer, uint32_t* position, uint16_t id, int16_t value) {
  if (!Fits(position, 2)) return -1;
  uint8_t* at = PutHeader(buffer + *position, id, kFieldKindShort, 2);
  // Shifting the unsigned copy gives the two's complement bytes: -2 is stored as FF FE.
  const uint16_t v = static_cast<uint16_t>(value);
  at[0] = static_cast<uint8_t>(v >> 8);
  at[1] = static_cast<uint8_t>(v);
  *position += 8;
  return 0;
}

int32_t PutFieldLong(uint8_t* buffer, uint32_t* position, uint16_t id, int32_t value) {
  if (!Fits(position, 4)) return -1;
  uint8_t* at = PutHeader(buffer + *position, id, kFieldKindLong, 4);
  const uint32_t v = static_cast<uint32_t>(value);
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
  *position += 10;
  return 0;
}

int32_t PutFieldCString(uint8_t* buffer, uint32_t* position, uint16_t id, const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  // A 300-character text is cut to 255 and takes 262 bytes of the buffer.
  if (n > 255) n = 255;
  return PutText(buffer, position, id, text, static_cast<uint32_t>(n));
}

int32_t PutFieldPString(uint8_t* buffer, uint32_t* position, uint16_t id, const unsigned char* text) {
  static const unsigned char kEmpty[1] = {0};
  // A null string becomes an empty one, so the field is still written, with length byte 0.
  if (!text) text = kEmpty;
  return PutText(buffer, position, id, text + 1, text[0]);
}

int32_t PutFieldBytes(uint8_t* buffer, uint32_t* position, uint16_t id, const void* bytes, uint32_t count) {
  if (!Fits(position, count)) return -1;
  uint8_t* at = PutHeader(buffer + *position, id, kFieldKindBytes, count);
  // The test lets a caller pass a null pointer with count 0; the field is then a bare 6-byte
  // header.
  if (count) std::memcpy(at, bytes, count);
  *position += 6 + count;
  return 0;
}
