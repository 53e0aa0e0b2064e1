// Plausibility tests for QuickDraw picture data before it is handed to the renderer.
#include "client/objects/drawport.h"
#include "client/objects/pictformat.h"
#include "runtime/klbytes.h"

int32_t IsValidPictData(const uint8_t* data, uint32_t length) {
  // The shortest data let through is 11 bytes: the header and one opcode byte, so the last byte
  // can be read below.
  if (data == nullptr || length < kPictHeaderSize + 1) return 0;
  KLByteReader r(data, length, KLByteOrder::kBig);
  const uint16_t size = r.U16At(kPictSizeOffset);
  const int16_t top = static_cast<int16_t>(r.U16At(kPictFrameOffset));
  const int16_t left = static_cast<int16_t>(r.U16At(kPictFrameOffset + 2));
  const int16_t bottom = static_cast<int16_t>(r.U16At(kPictFrameOffset + 4));
  const int16_t right = static_cast<int16_t>(r.U16At(kPictFrameOffset + 6));
  const uint8_t v0 = r.U8At(kPictVersionOffset);
  const uint8_t v1 = length > kPictVersionOffset + 1 ? r.U8At(kPictVersionOffset + 1) : 0;
  // The size field has 16 bits, so only the low half of the length is compared: 70000 bytes must
  // carry 4464.
  if (!r.ok() || size != static_cast<uint16_t>(length)) return 0;
  // An empty frame passes. The differences are computed as int, so extreme 16-bit edges cannot
  // overflow.
  if (top > bottom || left > right || bottom - top > kPictMaxExtent || right - left > kPictMaxExtent) return 0;
  // The version opcode may be the single byte 0x11 or the two bytes 00 11.
  if (v0 != kPictVersion1 && !(v0 == 0 && v1 == kPictVersion1)) return 0;
  return data[length - 1] == kPictEndOpcode ? 1 : 0;
}

int32_t GetPictFrame(const uint8_t* data, uint32_t length, RECT* out) {
  if (!IsValidPictData(data, length)) return 0;
  KLByteReader r(data + kPictFrameOffset, 8, KLByteOrder::kBig);
  // The reads advance through the data in declaration order, so top comes before left here
  // although RECT takes left first.
  const int16_t top = r.I16(), left = r.I16(), bottom = r.I16(), right = r.I16();
  *out = RECT{left, top, right, bottom};
  return 1;
}

// A picture file must hold its whole 512-byte header and a valid picture after it; other
// data must be a valid picture itself.
int32_t PictureFromData(const uint8_t* data, uint32_t length, uint32_t type, const uint8_t** picture,
                        uint32_t* pictureLength) {
  if (data == nullptr) return -1;
  if (type == kPictType) {
    // A file of exactly 512 bytes holds no picture; refusing it also keeps the unsigned
    // subtraction from wrapping.
    if (length <= kPictFileHeaderSize) return -1;
    data += kPictFileHeaderSize;
    length -= kPictFileHeaderSize;
  }
  if (!IsValidPictData(data, length)) return -1;
  *picture = data;
  *pictureLength = length;
  return 0;
}
