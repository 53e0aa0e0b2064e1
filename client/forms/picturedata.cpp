/*
 * Tests picture bytes without decoding them: only the length, the last byte and the leading size
 * word are looked at, and the first failed test decides the answer.
 */
#include "client/forms/picturedata.h"

#include "client/graphics/pictformat.h"
#include "runtime/klbytes.h"
#include "runtime/klconsole.h"

namespace {

// The size word and the frame, then at least the end opcode's last byte.
constexpr uint32_t kPictureDataMin = kPictVersionOffset + 1;
constexpr uint8_t kPictureEndByte = 0xFF;

}  // namespace

int CheckPictureData(const void* bytes, uint32_t length) {
  if (!bytes || length < kPictureDataMin) {
    KLConsolePrintf("MacPicture too short\n");
    return kPictureDataShort;
  }
  KLByteReader reader(bytes, length);
  if (reader.U8At(length - 1) < kPictureEndByte) {
    KLConsolePrintf("MacPicture not 255\n");
    return kPictureDataNot255;
  }
  const uint16_t size = reader.U16();
  // The size word holds just the low 16 bits: 70000 bytes must carry 70000 - 65536 = 4464.
  if (!reader.ok() || size != static_cast<uint16_t>(length)) {
    KLConsolePrintf("MacPicture length does not match\n");
    return kPictureDataBadLength;
  }
  return kPictureDataOk;
}
