// PNG import on arbitrary bytes: libpng's errors end the import, nothing leaks.
#include <cstddef>
#include <cstdint>

#include "client/graphics/imageconvert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CDIBitmap bm;
  if (ImportPNG(data, size, &bm) == 0 && bm.pixel_format == kDIBIndexed) {
    KLHandle h = ExportPNG(&bm);
    KLDispose(&h);
  }
  return 0;
}
