/*
 * Keeps an image as one block of pixel rows, top row first, with either one palette index or four
 * bytes per pixel, and converts, scales and draws it. FromHBITMAP loads bitmaps deeper than 8 bits
 * as 32-bit pixels; QuantiseTo8Bit must then run before Resize, CompactPalette or ReadNextPixel,
 * which work on indexed pixels only. The methods share the pixel block, its row size, the palette
 * and a read position, which is reset whenever the block is replaced. Null pixels mean there is no
 * image.
 */
#include "client/graphics/dibitmap.h"

#include <cstring>
#include <memory>
#include <vector>

#include "runtime/klmemory.h"

CDIBitmap::CDIBitmap() = default;

// A constructor cannot report failure, so after a refused size or failed allocation only the null
// pixels show it.
CDIBitmap::CDIBitmap(int32_t w, int32_t h) { (void)Create(w, h, kDIBIndexed); }

CDIBitmap::~CDIBitmap() { FreeData(); }

// An unknown format is refused before anything is freed and leaves the old image intact; a bad
// size drops the old image and zeroes the dimensions.
int CDIBitmap::Create(int32_t w, int32_t h, uint32_t format) {
  if (format != kDIBIndexed && format != kDIBRGB32) return 0;
  FreeData();
  if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide ||
      int64_t{w} * h > kMaxImagePixels) {
    width = height = 0;
    row_bytes = data_size = 0;
    return 0;
  }
  // Indexed rows are padded to 4 bytes, as DIBs require: a width of 5 gives 8. Rows of 32-bit
  // pixels are multiples of 4 already.
  const uint64_t rb = format == kDIBIndexed ? (uint64_t{uint32_t(w)} + 3) & ~uint64_t{3} : uint64_t{uint32_t(w)} * 4;
  const uint64_t size = rb * uint32_t(h);
  width = w;
  height = h;
  pixel_format = format;
  row_bytes = static_cast<uint32_t>(rb);
  data_size = static_cast<uint32_t>(size);
  // An indexed image keeps the palette set earlier; 32-bit pixels have no use for one.
  if (format == kDIBRGB32) colour_count = 0;
  pixels = static_cast<uint8_t*>(KLNewPtr(data_size));
  ResetReader();
  return pixels != nullptr ? 1 : 0;
}

void CDIBitmap::FreeData() {
  KLDisposePtr(pixels);
  pixels = nullptr;
}

// Null for a row outside the image; Resize relies on this to skip such rows.
uint8_t* CDIBitmap::GetRow(int32_t y) {
  if (pixels == nullptr || y < 0 || y >= height) return nullptr;
  return pixels + size_t(y) * row_bytes;
}

const uint8_t* CDIBitmap::GetRow(int32_t y) const {
  if (pixels == nullptr || y < 0 || y >= height) return nullptr;
  return pixels + size_t(y) * row_bytes;
}

void CDIBitmap::Clear() {
  if (pixels != nullptr) std::memset(pixels, 0, data_size);
}

void CDIBitmap::SetPaletteEntry(int index, uint8_t r, uint8_t g, uint8_t b) {
  if (index < 0 || index > 255) return;
  palette[index][0] = r;
  palette[index][1] = g;
  palette[index][2] = b;
  // The count only grows here, to cover the highest index set; setting entry 9 first makes it 10.
  if (colour_count < index + 1) colour_count = index + 1;
}

// An index is red * 36 + green * 6 + blue with levels 0 to 5 in steps of 51, so entry 43 is (51,
// 51, 51). Entry 216 adds a light grey outside the cube.
void CDIBitmap::SetColourCubePalette() {
  for (int i = 0; i < 216; ++i) {
    palette[i][0] = static_cast<uint8_t>((i / 36) * 51);
    palette[i][1] = static_cast<uint8_t>(((i / 6) % 6) * 51);
    palette[i][2] = static_cast<uint8_t>((i % 6) * 51);
  }
  palette[216][0] = palette[216][1] = palette[216][2] = 192;
  colour_count = 217;
}

void CDIBitmap::SetGreyRampPalette(int bits) {
  if (bits < 1) bits = 1;
  if (bits > 8) bits = 8;
  const int n = 1 << bits;
  for (int i = 0; i < n; ++i) {
    // The step is a whole number, so the last entry is forced to white: with 3 bits the step is 36
    // and entry 6 is 216, where entry 7 would give only 252.
    const uint8_t v = i == n - 1 ? 255 : static_cast<uint8_t>(i * (255 / (n - 1)));
    palette[i][0] = palette[i][1] = palette[i][2] = v;
  }
  colour_count = n;
}

// Red is in the low byte. Adding 26 rounds to a level: 128 gives 154 / 51 = 3, which stands for
// 153. The result lies in 0 to 215, matching SetColourCubePalette without its extra grey.
int NearestCubeIndex(uint32_t colorref) {
  const int r = ((colorref & 0xFF) + 26) / 51;
  const int g = (((colorref >> 8) & 0xFF) + 26) / 51;
  const int b = (((colorref >> 16) & 0xFF) + 26) / 51;
  return r * 36 + g * 6 + b;
}

// Renumbers the colours by first appearance and drops unused ones: pixels 9, 9, 4 become 0, 0, 1,
// and old entries 9 and 4 become entries 0 and 1. Returns the number of colours in use.
int CDIBitmap::CompactPalette() {
  if (pixel_format != kDIBIndexed) return 0;
  int remap[256];
  int order[256];
  for (int& r : remap) r = -1;
  int count = 0;
  for (int32_t y = 0; y < height && pixels != nullptr; ++y) {
    uint8_t* row = GetRow(y);
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t old = row[x];
      if (remap[old] < 0) {
        order[count] = old;
        remap[old] = count++;
      }
      row[x] = static_cast<uint8_t>(remap[old]);
    }
  }
  // A transparent colour that no pixel uses maps to -1, meaning none.
  if (transparent_index >= 0 && transparent_index <= 255) transparent_index = remap[transparent_index];
  // Entries move within the same array, so they are read from a copy; otherwise an early move
  // could overwrite a colour still needed.
  uint8_t old_palette[256][3];
  std::memcpy(old_palette, palette, sizeof palette);
  for (int k = 0; k < count; ++k) std::memcpy(palette[k], old_palette[order[k]], 3);
  colour_count = count;
  return count;
}

void CDIBitmap::ResetReader() {
  read_column = 0;
  read_row = 0;
}

// Gives the pixels row by row without the row padding. At the end it returns 0 once and rewinds,
// so the next call starts again at the first pixel.
int CDIBitmap::ReadNextPixel(uint8_t* out) {
  if (pixel_format != kDIBIndexed || pixels == nullptr) return 0;
  if (read_row >= height) {
    ResetReader();
    return 0;
  }
  *out = GetRow(read_row)[read_column];
  if (++read_column >= uint32_t(width)) {
    read_column = 0;
    ++read_row;
  }
  return 1;
}

namespace {

// One node of the colour octree.
struct OctNode {
  // Only leaves collect a count and colour sums, whose quotient is the average colour. The sums
  // are 64 bits wide so that large images cannot overflow them.
  uint32_t count = 0;
  uint64_t red = 0, green = 0, blue = 0;
  std::unique_ptr<OctNode> child[8];
  OctNode* next_reducible = nullptr;
  int index = 0;
  bool leaf = false;
};

// Reduces colours to at most 256: Insert every pixel, then Number once, then IndexOf per pixel.
// IndexOf has no meaningful answer before Number has run.
class Octree {
 public:
  void Insert(uint8_t r, uint8_t g, uint8_t b) {
    OctNode* node = &root_;
    for (int level = 0; level < 8; ++level) {
      const int bit = 7 - level;
      // A merged node takes in all colours below it, so the descent ends there.
      if (node->leaf) break;
      // Each level takes one bit of each channel, highest first, as a child number from 0 to 7.
      // The colour (255, 128, 0) goes to child 6 first and then to child 4.
      const int i = (((r >> bit) & 1) << 2) | (((g >> bit) & 1) << 1) | ((b >> bit) & 1);
      if (!node->child[i]) {
        node->child[i] = std::make_unique<OctNode>();
        OctNode* made = node->child[i].get();
        if (level + 1 == 8) {
          made->leaf = true;
          ++leaves_;
        } else {
          // Inner nodes are chained by depth so that Reduce can find the deepest one at once;
          // leaves at level 8 are never in a chain.
          made->next_reducible = reducible_[level + 1];
          reducible_[level + 1] = made;
        }
      }
      node = node->child[i].get();
    }
    node->count++;
    node->red += r;
    node->green += g;
    node->blue += b;
    while (leaves_ > 256) Reduce();
  }

  // Numbers the leaves depth first and writes their colours; returns the leaf count.
  int Number(uint8_t palette[256][3]) {
    int next = 0;
    Walk(&root_, palette, &next);
    return next;
  }

  // Follows the same bits as Insert, so an inserted colour reaches the leaf that holds it or the
  // leaf it was merged into.
  int IndexOf(uint8_t r, uint8_t g, uint8_t b) const {
    const OctNode* node = &root_;
    for (int level = 0; level < 8 && !node->leaf; ++level) {
      const int bit = 7 - level;
      const int i = (((r >> bit) & 1) << 2) | (((g >> bit) & 1) << 1) | ((b >> bit) & 1);
      if (!node->child[i]) break;
      node = node->child[i].get();
    }
    return node->index;
  }

 private:
  // Merges the children of one node at the deepest level that still has inner nodes. Because
  // deeper levels are already merged, those children are all leaves.
  void Reduce() {
    int level = 7;
    while (level > 0 && reducible_[level] == nullptr) --level;
    OctNode* node = level == 0 ? &root_ : reducible_[level];
    if (level != 0) reducible_[level] = node->next_reducible;
    int freed = 0;
    uint64_t r = 0, g = 0, b = 0;
    uint32_t c = 0;
    for (auto& ch : node->child) {
      if (!ch) continue;
      c += ch->count;
      r += ch->red;
      g += ch->green;
      b += ch->blue;
      ch.reset();
      ++freed;
    }
    node->count += c;
    node->red = r;
    node->green = g;
    node->blue = b;
    node->leaf = true;
    // The node becomes a leaf and its children vanish: eight children lower the count by 7, a
    // single child leaves it unchanged, which is why Insert repeats the call.
    leaves_ += 1 - freed;
  }

  static void Walk(OctNode* node, uint8_t palette[256][3], int* next) {
    if (node->leaf) {
      node->index = *next;
      if (*next < 256 && node->count != 0) {
        palette[*next][0] = static_cast<uint8_t>(node->red / node->count);
        palette[*next][1] = static_cast<uint8_t>(node->green / node->count);
        palette[*next][2] = static_cast<uint8_t>(node->blue / node->count);
      }
      ++*next;
      return;
    }
    for (auto& ch : node->child)
      if (ch) Walk(ch.get(), palette, next);
  }

  OctNode root_;
  OctNode* reducible_[8] = {};
  int leaves_ = 0;
};

}  // namespace

// Reads the pixels twice, first to build the tree and then to look up each pixel's index. Bytes
// are stored blue, green, red, so red is at offset 2.
int CDIBitmap::QuantiseTo8Bit() {
  if (pixel_format != kDIBRGB32 || pixels == nullptr) return 0;
  Octree tree;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = GetRow(y);
    for (int32_t x = 0; x < width; ++x) tree.Insert(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
  }
  const int leaves = tree.Number(palette);
  const uint32_t new_row_bytes = (uint32_t(width) + 3) & ~3u;
  const uint64_t new_size = uint64_t{new_row_bytes} * uint32_t(height);
  auto* out = static_cast<uint8_t*>(KLNewPtr(static_cast<uint32_t>(new_size)));
  colour_count = leaves;
  if (out == nullptr) return 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = GetRow(y);
    uint8_t* dst = out + size_t(y) * new_row_bytes;
    for (int32_t x = 0; x < width; ++x)
      dst[x] = static_cast<uint8_t>(tree.IndexOf(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]));
    for (uint32_t x = uint32_t(width); x < new_row_bytes; ++x) dst[x] = 0;
  }
  // The old pixels are the source of the second pass and can be freed only now.
  KLDisposePtr(pixels);
  pixels = out;
  row_bytes = new_row_bytes;
  data_size = static_cast<uint32_t>(new_size);
  pixel_format = kDIBIndexed;
  ResetReader();
  return 1;
}

// Scales by picking the nearest earlier source pixel, without blending, so the palette stays
// valid.
int CDIBitmap::Resize(int32_t new_width, int32_t new_height, bool keep_aspect) {
  if (pixel_format != kDIBIndexed || pixels == nullptr) return 0;
  CDIBitmap scaled;
  if (!scaled.Create(new_width, new_height, kDIBIndexed)) return 0;
  int32_t off_x = 0, off_y = 0, drawn_w = new_width, drawn_h = new_height;
  if (keep_aspect) {
    // The bands beside a fitted image are not drawn, so they must be set to index 0 first.
    scaled.Clear();
    const double old_ratio = double(width) / double(height);
    const double new_ratio = double(new_width) / double(new_height);
    // A relatively wider source fills the width: 200 by 100 into 100 by 100 has ratios 2 and 1,
    // giving a height of 50 at offset 25.
    if (new_ratio <= old_ratio) {
      drawn_h = static_cast<int32_t>(new_width / old_ratio);
      off_y = (new_height - drawn_h) / 2;
    } else {
      drawn_w = static_cast<int32_t>(old_ratio * new_height);
      off_x = (new_width - drawn_w) / 2;
    }
  }
  if (drawn_w > 0 && drawn_h > 0) {
    const double step_x = double(width) / drawn_w;
    const double step_y = double(height) / drawn_h;
    for (int32_t r = 0; r < drawn_h; ++r) {
      int32_t sy = static_cast<int32_t>(r * step_y);
      // Guards against floating-point rounding reaching one row past the end.
      if (sy >= height) sy = height - 1;
      const uint8_t* src = GetRow(sy);
      uint8_t* dst = scaled.GetRow(off_y + r);
      if (dst == nullptr) continue;
      for (int32_t c = 0; c < drawn_w; ++c) {
        int32_t sx = static_cast<int32_t>(c * step_x);
        if (sx >= width) sx = width - 1;
        if (off_x + c < new_width) dst[off_x + c] = src[sx];
      }
    }
  }
  FreeData();
  pixels = scaled.pixels;
  // The block now belongs to this object; without this the destructor of the temporary would free
  // it.
  scaled.pixels = nullptr;
  row_bytes = scaled.row_bytes;
  width = new_width;
  height = new_height;
  data_size = scaled.data_size;
  ResetReader();
  return 1;
}

namespace {

// A BITMAPINFOHEADER and 256 colour entries in one block.
struct DibHeader256 {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};

void FillDrawHeader(const CDIBitmap& bm, DibHeader256* h) {
  std::memset(h, 0, sizeof *h);
  h->header.biSize = sizeof(BITMAPINFOHEADER);
  h->header.biWidth = bm.width;
  // A negative height tells GDI that the top row comes first, matching GetRow.
  h->header.biHeight = -bm.height;
  h->header.biPlanes = 1;
  h->header.biBitCount = bm.pixel_format == kDIBIndexed ? 8 : 32;
  h->header.biCompression = BI_RGB;
  h->header.biXPelsPerMeter = 2400;
  h->header.biYPelsPerMeter = 2400;
}

}  // namespace

int CDIBitmap::DrawToDC(HDC dc, int x, int y) const {
  if (pixels == nullptr) return 0;
  auto h = std::make_unique<DibHeader256>();
  FillDrawHeader(*this, h.get());
  if (pixel_format == kDIBIndexed) {
    // Entries beyond colour_count stay black from the zeroed header.
    for (int i = 0; i < colour_count && i < 256; ++i) {
      h->colours[i].rgbRed = palette[i][0];
      h->colours[i].rgbGreen = palette[i][1];
      h->colours[i].rgbBlue = palette[i][2];
    }
  }
  SetDIBitsToDevice(dc, x, y, DWORD(width), DWORD(height), 0, 0, 0, UINT(height), pixels,
                    reinterpret_cast<const BITMAPINFO*>(h.get()), DIB_RGB_COLORS);
  return 1;
}

int CDIBitmap::FromHBITMAP(HBITMAP bitmap, HPALETTE pal) {
  BITMAP info{};
  if (GetObjectA(bitmap, sizeof info, &info) == 0) return 0;
  // Bitmaps of more than 8 bits per pixel are read as 32-bit, all others as indexed.
  const uint32_t format = info.bmBitsPixel * info.bmPlanes > 8 ? kDIBRGB32 : kDIBIndexed;
  if (!Create(info.bmWidth, info.bmHeight, format)) return 0;
  HDC mem = CreateCompatibleDC(nullptr);
  if (mem == nullptr) return 0;
  SetColourCubePalette();
  auto h = std::make_unique<DibHeader256>();
  FillDrawHeader(*this, h.get());
  HPALETTE old = pal != nullptr ? SelectPalette(mem, pal, FALSE) : nullptr;
  // GDI converts the bitmap to the format in the header and, for indexed pixels, also fills the
  // colour table, which is copied into the palette below.
  const int rows = GetDIBits(mem, bitmap, 0, UINT(height), pixels, reinterpret_cast<BITMAPINFO*>(h.get()),
                             DIB_RGB_COLORS);
  if (old != nullptr) SelectPalette(mem, old, FALSE);
  DeleteDC(mem);
  if (rows == 0) return 0;
  if (format == kDIBIndexed) {
    for (int i = 0; i < 256; ++i)
      SetPaletteEntry(i, h->colours[i].rgbRed, h->colours[i].rgbGreen, h->colours[i].rgbBlue);
  }
  ResetReader();
  return 1;
}
