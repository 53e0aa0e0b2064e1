/*
 * Decodes the raw side data of a button into numbers, copying with memcpy so that the bytes need
 * no particular alignment.
 */
#include "client/forms/buttondata.h"

#include <cstring>

#include "runtime/klconsole.h"

int32_t ReadButtonCommandData(const void* bytes, uint32_t length) {
  if (!bytes) return 0;
  switch (length) {
    case 1: {
      // The signed temporary extends the sign on return: a single byte 0xFF gives -1, not 255.
      int8_t v;
      std::memcpy(&v, bytes, 1);
      return v;
    }
    case 2: {
      int16_t v;
      std::memcpy(&v, bytes, 2);
      return v;
    }
    case 4: {
      int32_t v;
      std::memcpy(&v, bytes, 4);
      return v;
    }
    default:
      return 0;
  }
}

int ReadButtonIconRecord(const void* bytes, uint32_t length, int16_t* icon) {
  if (!bytes || length < kButtonIconRecordMin) {
    KLConsolePrintf("CButton icon record too short: %u bytes\n", length);
    return 0;
  }
  std::memcpy(icon, static_cast<const uint8_t*>(bytes) + kButtonIconRecordIconAt, sizeof *icon);
  return 1;
}
