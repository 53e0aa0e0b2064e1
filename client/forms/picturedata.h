// The check that picture data given to a picture field passes before the field takes it:
// a whole picture as a 'PICT' resource holds it (size word, frame, opcodes, end opcode).
#pragma once

#include <cstdint>

// The side-data key that carries picture data to a picture field.
inline constexpr int32_t kPictureDataKey = 101;

enum : int {
  kPictureDataOk = 0,
  kPictureDataShort = 1,      // too short for a size word, a frame and an end opcode
  kPictureDataNot255 = 2,     // the last byte is not the end opcode's 0xFF
  kPictureDataBadLength = 3,  // the size word is not the length modulo 65536
};

// Judges the data: its length first, then its last byte, then its big-endian size word.
// Each refusal writes its line on the debug console ("MacPicture too short\n",
// "MacPicture not 255\n", "MacPicture length does not match\n"). Answers one of the
// codes above.
int CheckPictureData(const void* bytes, uint32_t length);
