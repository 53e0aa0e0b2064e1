// Device-independent bitmaps: reading their headers and colour tables, and moving rows
// between DIB bytes and surfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gdi/surface.h"
#include "platform/win32/gdi.h"

namespace vell::gdi {

struct DibLayout {
  int32_t width = 0;
  int32_t height = 0;  // rows, always positive
  bool bottom_up = true;
  int bits_per_pixel = 0;
  uint32_t compression = 0;               // BI_RGB or BI_BITFIELDS
  uint32_t masks[3] = {0, 0, 0};          // red, green, blue for BI_BITFIELDS
  std::vector<uint32_t> colors;           // rgb colour table (indexed depths)
  size_t header_bytes = 0;                // header + masks + colour table
  int64_t stride = 0;                     // bytes per row

  size_t image_bytes() const { return static_cast<size_t>(stride) * static_cast<size_t>(height); }
  // Storage position of image row y (0 = top).
  size_t RowOffset(int32_t y) const {
    return static_cast<size_t>(stride) * static_cast<size_t>(bottom_up ? height - 1 - y : y);
  }
};

// Reads a BITMAPINFO (core header of 12 bytes, info header of 40 or more). With
// DIB_PAL_COLORS the colour table holds WORD indexes into `dc_palette`. False for headers
// this raster does not draw: unknown sizes, planes other than 1, depths other than
// 1/4/8/16/24/32, run-length compression, bit fields other than on 16 or 32 bits, no pixels,
// or more than 16384 pixels in either direction.
bool ReadDibLayout(const BITMAPINFO* info, UINT usage, const std::vector<uint32_t>& dc_palette, DibLayout* out);

// Parses a packed DIB (header, colour table, pixels: a bitmap resource or a CF_DIB block)
// without reading past `size`. `bits_offset` receives where the pixels start. False when
// the header is unusable or the block is too short for the pixels it announces.
bool ParsePackedDib(const uint8_t* data, size_t size, DibLayout* out, size_t* bits_offset);

// A surface holding image rows [first, first + count) (0 = top) of a DIB whose storage
// begins at `bits`. Indexed and BI_RGB 16/24/32-bit DIBs keep their format; bit-field DIBs
// become 32-bit. Null when out of memory.
std::unique_ptr<Surface> DibRowsToSurface(const DibLayout& dib, const uint8_t* bits, int32_t first, int32_t count);

// Writes surface row `y` (its first dib.width pixels, fewer if the surface is narrower)
// into `out` in the DIB's format. Indexed DIBs map colours to the nearest colour-table entry,
// except that a surface of the same depth and palette keeps its indexes.
void SurfaceRowToDib(const Surface& s, int32_t y, const DibLayout& dib, uint8_t* out);

// Reads DIB row bytes into surface row `y` (converting colours to the surface's format).
void DibRowToSurface(const DibLayout& dib, const uint8_t* row, Surface& s, int32_t y);

}  // namespace vell::gdi
