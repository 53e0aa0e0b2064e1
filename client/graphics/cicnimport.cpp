/*
 * Decodes Mac colour icons into an indexed CDIBitmap whose masked-out pixels share one transparent
 * colour. ParseCicnLayout walks the blocks in stored order, adding up their sizes, and accepts
 * them when the whole run lies inside the data; ImportColourIcon relies on that and reads rows
 * without further bounds tests. The transparent entry is chosen after the palette is compacted,
 * and the mask is applied last.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "client/graphics/bmpformat.h"
#include "client/graphics/cicnformat.h"
#include "client/graphics/imageconvert.h"
#include "runtime/klbytes.h"

namespace {

// Coordinates are signed 16-bit values, so each is sign-extended: 0xFFFF is -1.
CicnRect ReadRect(KLByteReader& r, size_t at) {
  CicnRect rect;
  rect.top = static_cast<int16_t>(r.U16At(at));
  rect.left = static_cast<int16_t>(r.U16At(at + 2));
  rect.bottom = static_cast<int16_t>(r.U16At(at + 4));
  rect.right = static_cast<int16_t>(r.U16At(at + 6));
  return rect;
}

// An empty or inverted rectangle takes no bytes; without the test a negative height would turn
// into a huge unsigned one.
uint64_t RowsBytes(uint32_t row_bytes, const CicnRect& rect) {
  return rect.height() > 0 ? uint64_t{row_bytes} * uint32_t(rect.height()) : 0;
}

}  // namespace

int32_t ParseCicnLayout(const uint8_t* data, size_t size, CicnLayout* out) {
  KLByteReader r(data, size, KLByteOrder::kBig);
  CicnLayout l;
  l.pix_row_bytes = r.U16At(kCicnPixRowBytesAt) & kCicnRowBytesMask;
  l.bounds = ReadRect(r, kCicnPixBoundsAt);
  l.pixel_size = r.U16At(kCicnPixelSizeAt);
  l.mask_row_bytes = r.U16At(kCicnMaskRowBytesAt);
  l.mask_bounds = ReadRect(r, kCicnMaskBoundsAt);
  l.icon_row_bytes = r.U16At(kCicnIconRowBytesAt);
  l.icon_bounds = ReadRect(r, kCicnIconBoundsAt);
  // The reads above went ahead untested; a field beyond the end is caught here.
  if (!r.ok() || size < kCicnDataAt) return kImageBadData;
  if (l.bounds.width() <= 0 || l.bounds.height() <= 0) return kImageBadData;
  uint64_t at = kCicnDataAt;
  l.mask_rows = static_cast<size_t>(at);
  at += RowsBytes(l.mask_row_bytes, l.mask_bounds);
  // The clamp only matters when the blocks already run past the end, and the next test of the
  // running offset then rejects the data.
  l.icon_rows = static_cast<size_t>(std::min<uint64_t>(at, size));
  at += RowsBytes(l.icon_row_bytes, l.icon_bounds);
  if (at + kCicnTableEntriesAt > size) return kImageBadData;
  l.table = static_cast<size_t>(at);
  const int16_t table_size = static_cast<int16_t>(r.U16At(l.table + kCicnTableSizeAt));
  if (table_size < 0 || table_size > 255) return kImageBadData;
  // The stored number is one less than the count: 15 means 16 entries, so the table takes 8 + 128
  // = 136 bytes.
  l.table_entries = uint32_t(table_size) + 1;
  at += kCicnTableEntriesAt + uint64_t{l.table_entries} * kCicnTableEntrySize;
  l.pixel_rows = static_cast<size_t>(std::min<uint64_t>(at, size));
  if (at + RowsBytes(l.pix_row_bytes, l.bounds) > size) return kImageBadData;
  *out = l;
  return 0;
}

int32_t ImportColourIcon(const uint8_t* data, size_t size, CDIBitmap* bitmap) {
  if (data == nullptr || bitmap == nullptr) return kImageBadData;
  CicnLayout l;
  if (ParseCicnLayout(data, size, &l) != 0) return kImageBadData;
  const int bits = l.pixel_size;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return kImageBadData;
  const int32_t w = l.bounds.width(), h = l.bounds.height();
  // A row must hold the pixels it is unpacked into.
  if (uint64_t{l.pix_row_bytes} * 8 < uint64_t(w) * bits) return kImageBadData;
  // A failed Create is put down to the data when a side is over the limit, and to memory
  // otherwise.
  if (!bitmap->Create(w, h, kDIBIndexed)) return w > kMaxImageSide || h > kMaxImageSide ? kImageBadData : kImageNoMemory;
  bitmap->colour_count = 0;
  KLByteReader r(data, size, KLByteOrder::kBig);
  r.Seek(l.table + kCicnTableEntriesAt);
  for (uint32_t i = 0; i < l.table_entries; ++i) {
    const uint16_t value = r.U16();
    const uint16_t red = r.U16(), green = r.U16(), blue = r.U16();
    if (!r.ok() || value > 255) return kImageBadData;  // the entry names no palette place
    // Components are 16 bits wide and keep their high byte: 0xFFFF gives 255.
    bitmap->SetPaletteEntry(value, uint8_t(red >> 8), uint8_t(green >> 8), uint8_t(blue >> 8));
  }
  // Unpacking is done in place, so the buffer must hold the packed row and also one byte per
  // pixel: 32 one-bit pixels arrive in 4 bytes and leave as 32.
  std::vector<uint8_t> buffer(std::max<size_t>(l.pix_row_bytes, size_t(w)));
  for (int32_t y = 0; y < h; ++y) {
    std::memcpy(buffer.data(), data + l.pixel_rows + size_t(y) * l.pix_row_bytes, l.pix_row_bytes);
    UnpackPixelsByDepth(buffer.data(), size_t(w), bits);
    std::memcpy(bitmap->GetRow(y), buffer.data(), size_t(w));
  }
  bitmap->CompactPalette();
  // The transparent colour goes just past the last counted one, at 255 at most, since a pixel is
  // one byte.
  const int32_t t = bitmap->colour_count > 255 ? 255 : bitmap->colour_count;
  bitmap->SetPaletteEntry(t, kCicnTransparentRed, kCicnTransparentGreen, kCicnTransparentBlue);
  bitmap->transparent_index = t;
  // Mask rows: a 0 bit makes the pixel transparent. Rows and bits the mask lacks stay opaque.
  const int32_t mask_h = std::min(l.mask_bounds.height(), h);
  // A 2-byte mask row covers 16 pixels, so in an icon 20 wide the last 4 columns are not masked.
  const int32_t mask_w = int32_t(std::min<uint64_t>(uint64_t{l.mask_row_bytes} * 8, uint64_t(w)));
  for (int32_t y = 0; y < mask_h; ++y) {
    const uint8_t* mrow = data + l.mask_rows + size_t(y) * l.mask_row_bytes;
    uint8_t* row = bitmap->GetRow(y);
    for (int32_t x = 0; x < mask_w; ++x)
      if (((mrow[x / 8] >> (7 - x % 8)) & 1) == 0) row[x] = static_cast<uint8_t>(t);
  }
  bitmap->ResetReader();
  return 0;
}
