// Four-character codes: resource types, file types and creators, data types and record
// tags. The first character sits in the most significant byte ('ttxt' is 0x74747874).
#pragma once

#include <cstdint>

typedef uint32_t KLOSType;

// 'ABCD' from a four-character literal: KLFourCC("ttxt"), KLFourCC("STR ").
constexpr KLOSType KLFourCC(const char (&text)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) | static_cast<uint8_t>(text[3]);
}

// The four characters of a code in reading order, into out[0..3] (no terminator written).
inline void KLOSTypeChars(KLOSType type, char out[4]) {
  out[0] = static_cast<char>(type >> 24);
  out[1] = static_cast<char>(type >> 16);
  out[2] = static_cast<char>(type >> 8);
  out[3] = static_cast<char>(type);
}
