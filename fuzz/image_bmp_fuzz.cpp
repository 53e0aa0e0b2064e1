// Windows bitmap import on arbitrary bytes: nothing read or written out of bounds.
#include <cstddef>
#include <cstdint>

#include "client/graphics/imageconvert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CDIBitmap bm;
  (void)ImportBMP(data, size, &bm);
  return 0;
}
