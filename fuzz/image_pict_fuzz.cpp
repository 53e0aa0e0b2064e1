// QuickDraw picture import and rendering on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "client/graphics/imageconvert.h"
#include "client/graphics/pictrender.h"

namespace {

// Runs each input through the picture importer, then draws the same bytes onto a 64 by 64 memory
// bitmap that is built on the first call and reused afterwards.
struct Canvas {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  Canvas() {
    BITMAPINFO info{};
    // The negative height makes the rows run top-down.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 64, -64, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bitmap);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Canvas canvas;
  CDIBitmap bm;
  (void)ImportPICT(data, size, &bm);
  // Covers the whole canvas.
  const RECT dest{0, 0, 64, 64};
  (void)DrawPicture(canvas.dc, data, size, dest, dest, (size & 1) != 0);
  return 0;
}
