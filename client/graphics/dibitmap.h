// CDIBitmap: the one in-memory image every importer fills and every exporter reads.
//
// Pixel format 0 holds one byte per pixel, an index into a palette of up to 256 colours;
// format 1 holds four bytes per pixel (blue, green, red, unused) and no palette. Rows are
// stored top row first; row y starts at pixels + y x row bytes; format 0 rows are padded to
// a multiple of 4 bytes.
#pragma once

#include <cstdint>

#include "platform/win32/gdi.h"

// Images larger than this in either direction, or with more pixels than the second limit,
// are refused by every importer (a picture frame or header is easily forged to ask for
// gigabytes).
inline constexpr int32_t kMaxImageSide = 16384;
inline constexpr int64_t kMaxImagePixels = int64_t{64} * 1024 * 1024;

inline constexpr uint32_t kDIBIndexed = 0;  // pixel format 0
inline constexpr uint32_t kDIBRGB32 = 1;    // pixel format 1

class CDIBitmap {
 public:
  CDIBitmap();
  // An empty bitmap that then calls Create(width, height, 0).
  CDIBitmap(int32_t w, int32_t h);
  ~CDIBitmap();
  CDIBitmap(const CDIBitmap&) = delete;
  CDIBitmap& operator=(const CDIBitmap&) = delete;

  // Frees old pixel data and allocates height x row bytes (not cleared). Returns 1 when
  // pixel data exists afterwards, 0 for an unknown format (nothing changed), a size that
  // is zero, negative or beyond the limits above, or a failed allocation (no pixel data).
  int Create(int32_t w, int32_t h, uint32_t format);
  void FreeData();
  uint32_t GetRowBytes() const { return row_bytes; }
  // Address of row y; null without pixel data or for y outside 0..height-1.
  uint8_t* GetRow(int32_t y);
  const uint8_t* GetRow(int32_t y) const;
  void Clear();

  void SetPaletteEntry(int index, uint8_t r, uint8_t g, uint8_t b);
  // Entries 0..215 the 6x6x6 cube in steps of 51, entry 216 light grey; colour count 217.
  void SetColourCubePalette();
  // 2^min(bits, 8) evenly spaced greys; bits below 1 are taken as 1.
  void SetGreyRampPalette(int bits);
  // Renumbers the used indices in order of first use; the transparent index follows its
  // colour (or becomes -1 when unused). Returns the new colour count; 0 for format 1.
  int CompactPalette();

  void ResetReader();
  // Format 0: stores the next pixel in row order and returns 1; after the last pixel
  // returns 0 and rewinds. Format 1 (or no data): 0.
  int ReadNextPixel(uint8_t* out);

  // Format 1 to format 0 through an octree of at most 256 leaves. 1 on success; 0 for a
  // format 0 image or when memory runs out (the 32-bit pixels are kept).
  int QuantiseTo8Bit();
  // Format 0 only, nearest neighbour; with keep_aspect the image is letterboxed on index 0.
  // 1 on success, 0 otherwise (nothing changed).
  int Resize(int32_t new_width, int32_t new_height, bool keep_aspect);

  // Draws unscaled with the top-left corner at (x, y). 1, or 0 when nothing could be drawn.
  int DrawToDC(HDC dc, int x, int y) const;
  // Captures a GDI bitmap: more than 8 bits per pixel gives format 1, else format 0 with
  // the colours GetDIBits returns. 1 on success.
  int FromHBITMAP(HBITMAP bitmap, HPALETTE palette);

  uint8_t PaletteRed(int i) const { return palette[i][0]; }
  uint8_t PaletteGreen(int i) const { return palette[i][1]; }
  uint8_t PaletteBlue(int i) const { return palette[i][2]; }

  int32_t width = 0;
  int32_t height = 0;
  uint32_t pixel_format = kDIBIndexed;
  uint32_t row_bytes = 0;
  uint8_t* pixels = nullptr;  // owned; KLNewPtr block
  uint32_t data_size = 0;
  uint32_t depth = 8;
  int32_t colour_count = 0;
  uint8_t palette[256][3] = {};
  int32_t transparent_index = 0;
  uint32_t read_column = 0;
  int32_t read_row = 0;
};

// The colour-cube index (0..215) nearest to a Windows colour value (red in the low byte).
int NearestCubeIndex(uint32_t colorref);
