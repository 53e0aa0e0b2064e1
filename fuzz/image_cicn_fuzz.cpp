// Colour icon import and conversion to GDI bitmaps on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "client/graphics/colouricon.h"
#include "client/graphics/imageconvert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HDC dc = CreateCompatibleDC(nullptr);
  CDIBitmap bm;
  (void)ImportColourIcon(data, size, &bm);
  KLHandle h = 0;
  if (KLPtrToHand(data, &h, uint32_t(size)) == 0) {
    ColourIconBitmaps b = MakeColourIconBitmaps(h, dc, uint32_t(size) & 0x483, 7);
    DeleteColourIconBitmaps(&b);
    KLDispose(&h);
  }
  return 0;
}
