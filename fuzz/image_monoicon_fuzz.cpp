// Sixteen-by-sixteen one-bit icon import on arbitrary bytes, then both GIF encoders.
#include <cstddef>
#include <cstdint>

#include "client/graphics/imageconvert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CDIBitmap bm;
  if (ImportMonoIcon(data, size, &bm) == 0) {
    KLHandle a = ExportGIFRunLength(&bm);
    KLHandle b = ExportGIF89a(&bm);
    KLDispose(&a);
    KLDispose(&b);
  }
  return 0;
}
