/*
 * Turns Windows bitmaps and 16x16 one-bit icons into a CDIBitmap. ParseBMPHeader checks the
 * header, colour table and row extent and leaves their offsets in a BMPInfo; ImportBMP then reads
 * palette and rows through those offsets without testing the bounds again. Rows are copied in
 * packed form to their destination and expanded there, which is why the unpackers run from the
 * last pixel to the first.
 */
#include <cstring>

#include "client/graphics/bmpformat.h"
#include "client/graphics/imageconvert.h"
#include "runtime/klbytes.h"

// Fields are written to *info as they are read, so after -1 it may be partly filled and must not
// be used.
int ParseBMPHeader(BMPInfo* info, const uint8_t* data, size_t size) {
  if (info == nullptr || data == nullptr || size < kBMPMinimumData) return -1;
  *info = BMPInfo{};
  KLByteReader r(data, size, KLByteOrder::kLittle);
  bool file_header = r.U16At(0) == kBMPSignature;
  uint64_t bits = 0;
  size_t h = 0;
  // Without the "BM" signature the data is taken to start at its info or core header, as the
  // clipboard's bitmaps do.
  if (file_header) {
    bits = r.U32At(kBMPFileBitsOffsetAt);
    h = kBMPFileHeaderSize;
  }
  const uint32_t header_size = r.U32At(h);
  int32_t height = 0;
  if (header_size == kBMPCoreHeaderSize) {
    info->width = r.U16At(h + kBMPCoreWidthAt);
    height = static_cast<int16_t>(r.U16At(h + kBMPCoreHeightAt));
    info->bits_per_pixel = r.U16At(h + kBMPCoreBitCountAt);
    info->entry_size = 3;
  } else if (header_size == kBMPInfoHeaderSize) {
    info->width = static_cast<int32_t>(r.U32At(h + kBMPInfoWidthAt));
    height = static_cast<int32_t>(r.U32At(h + kBMPInfoHeightAt));
    info->bits_per_pixel = r.U16At(h + kBMPInfoBitCountAt);
    info->compression = r.U32At(h + kBMPInfoCompressionAt);
    info->colour_count = r.U32At(h + kBMPInfoColoursUsedAt);
    info->entry_size = 4;
  } else {
    return -1;
  }
  // INT32_MIN has no positive counterpart, so negating it below would overflow.
  if (!r.ok() || info->width <= 0 || height == 0 || height == INT32_MIN) return -1;
  info->header = h;
  info->top_down = height < 0;
  info->height = height < 0 ? -height : height;
  const uint16_t bpp = info->bits_per_pixel;
  if (bpp <= 8) {
    // Never more entries than the depth can name or the palette can hold.
    const uint32_t limit = bpp == 0 ? 1 : (bpp >= 8 ? 256u : 1u << bpp);
    // A stored count of 0 means a full table: 16 entries at 4 bits. A claimed 300 at 8 bits is cut
    // to 256.
    if (info->colour_count == 0 || info->colour_count > limit) info->colour_count = limit;
  } else {
    info->colour_count = 0;
  }
  const uint64_t table_at = uint64_t{h} + header_size;
  const bool masks = info->compression == kBMPCompressionMasks && (bpp == 16 || bpp == 32);
  if (bpp <= 8 || info->compression == kBMPCompressionMasks) {
    info->colour_table = static_cast<size_t>(table_at);
    info->has_colour_table = true;
  }
  const uint64_t table_bytes = uint64_t{info->colour_count} * info->entry_size + (masks ? kBMPMasksSize : 0);
  if (info->has_colour_table && table_at + table_bytes > size) return -1;
  // With no file header to say where the pixels start, they follow the table: a 40-byte header and
  // 256 four-byte entries put them at 1064.
  if (!file_header) bits = table_at + table_bytes;
  if (masks) {
    for (int i = 0; i < 3; ++i) {
      const uint32_t m = r.U32At(static_cast<size_t>(table_at) + 4 * i);
      // A zero mask leaves the 5-5-5 default for that colour in place.
      if (m != 0) info->masks[i] = m;
    }
  }
  // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits need 15 bytes and get a
  // stride of 16.
  info->stride = static_cast<int64_t>(((uint64_t{uint32_t(info->width)} * bpp + 7) / 8 + 3) & ~uint64_t{3});
  // The offset is compared first, because size - bits would wrap if bits were larger.
  if (bits > size || uint64_t(info->stride) * uint32_t(info->height) > size - bits) return -1;
  info->bits = static_cast<size_t>(bits);
  return r.ok() ? 0 : -1;
}

void UnpackPixels1(uint8_t* row, size_t pixels) {
  // The leftmost pixel sits in the highest bit: pixel 9 is bit 6 of row[1].
  for (size_t i = pixels; i-- > 0;) row[i] = (row[i / 8] >> (7 - i % 8)) & 1;
}

void UnpackPixels2(uint8_t* row, size_t pixels) {
  for (size_t i = pixels; i-- > 0;) row[i] = (row[i / 4] >> (6 - 2 * (i % 4))) & 3;
}

void UnpackPixels4(uint8_t* row, size_t pixels) {
  for (size_t i = pixels; i-- > 0;) row[i] = (row[i / 2] >> (i % 2 ? 0 : 4)) & 15;
}

void UnpackPixelsByDepth(uint8_t* row, size_t pixels, int bits) {
  if (bits == 1) UnpackPixels1(row, pixels);
  if (bits == 2) UnpackPixels2(row, pixels);
  if (bits == 4) UnpackPixels4(row, pixels);
}

namespace {

// Moves the masked bits down and scales them to eight by shifting alone: mask 0x7C00 has shift 10
// and width 5, so a full 31 becomes 248. The test for 0 is needed because __builtin_ctz is
// undefined there.
uint8_t MaskComponent(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = __builtin_ctz(mask);
  const int width = __builtin_popcount(mask);
  const uint32_t v = (pixel & mask) >> shift;
  return static_cast<uint8_t>(width <= 8 ? v << (8 - width) : v >> (width - 8));
}

}  // namespace

void Unpack16BitPixels(uint8_t* row, size_t pixels, const uint32_t* masks) {
  static const uint32_t kDefault[3] = {0x7C00, 0x03E0, 0x001F};
  const uint32_t* m = masks != nullptr ? masks : kDefault;
  for (size_t i = pixels; i-- > 0;) {
    // The pixel is read whole first: at i = 0 the writes land on the bytes it came from.
    const uint32_t p = row[2 * i] | (row[2 * i + 1] << 8);
    // Masks are ordered red, green, blue, but the output starts with blue, hence the falling
    // index.
    row[4 * i + 0] = MaskComponent(p, m[2]);
    row[4 * i + 1] = MaskComponent(p, m[1]);
    row[4 * i + 2] = MaskComponent(p, m[0]);
    row[4 * i + 3] = 0;
  }
}

void Unpack24BitPixels(uint8_t* row, size_t pixels) {
  for (size_t i = pixels; i-- > 0;) {
    // For pixel 1, source bytes 3 to 5 overlap target bytes 4 to 7, so all three are loaded before
    // one is stored.
    const uint8_t b = row[3 * i], g = row[3 * i + 1], r = row[3 * i + 2];
    row[4 * i + 0] = b;
    row[4 * i + 1] = g;
    row[4 * i + 2] = r;
    row[4 * i + 3] = 0;
  }
}

int32_t ImportBMP(const uint8_t* data, size_t size, CDIBitmap* bitmap) {
  BMPInfo info;
  if (data == nullptr || size < 26 || bitmap == nullptr || ParseBMPHeader(&info, data, size) != 0)
    return kImageBadData;
  const uint16_t bpp = info.bits_per_pixel;
  // ParseBMPHeader does not limit the depth, so it is done here; 2 bits is refused.
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return kImageBadData;
  if (info.width > kMaxImageSide || info.height > kMaxImageSide ||
      int64_t{info.width} * info.height > kMaxImagePixels)
    return kImageBadData;
  if (!bitmap->Create(info.width, info.height, bpp > 8 ? kDIBRGB32 : kDIBIndexed)) return kImageNoMemory;
  if (bpp <= 8) {
    if (!info.has_colour_table) return kImageBadData;
    for (uint32_t i = 0; i < info.colour_count; ++i) {
      const uint8_t* e = data + info.colour_table + size_t{i} * info.entry_size;
      bitmap->SetPaletteEntry(static_cast<int>(i), e[2], e[1], e[0]);
    }
  }
  const size_t copy = static_cast<size_t>((uint64_t{uint32_t(info.width)} * bpp + 7) / 8);
  for (int32_t y = 0; y < info.height; ++y) {
    // Rows are stored bottom first unless the height was negative: with height 10, stored row 0
    // becomes row 9.
    const int32_t dest = info.top_down ? y : info.height - 1 - y;
    uint8_t* row = bitmap->GetRow(dest);
    // The copy leaves out the stride's padding, so the destination needs no room for it.
    std::memcpy(row, data + info.bits + size_t(y) * size_t(info.stride), copy);
    switch (bpp) {
      case 1: UnpackPixels1(row, size_t(info.width)); break;
      case 4: UnpackPixels4(row, size_t(info.width)); break;
      case 16: Unpack16BitPixels(row, size_t(info.width), info.masks); break;
      case 24: Unpack24BitPixels(row, size_t(info.width)); break;
      default: break;
    }
  }
  bitmap->ResetReader();
  return 0;
}

int32_t ImportMonoIcon(const uint8_t* data, size_t size, CDIBitmap* bitmap) {
  if (data == nullptr || bitmap == nullptr) return kImageBadData;
  KLByteReader r(data, size, KLByteOrder::kBig);
  uint16_t image[16], mask[16];
  for (auto& row : image) row = r.U16();
  for (auto& row : mask) row = r.U16();
  // One test after all 32 reads covers data that ends early, before the bitmap is touched.
  if (!r.ok()) return kImageBadData;
  if (!bitmap->Create(16, 16, kDIBIndexed)) return kImageNoMemory;
  bitmap->colour_count = 0;
  bitmap->SetPaletteEntry(0, 192, 192, 192);
  bitmap->SetPaletteEntry(1, 0, 0, 0);
  bitmap->transparent_index = 0;
  for (int y = 0; y < 16; ++y) {
    uint8_t* row = bitmap->GetRow(y);
    for (int x = 0; x < 16; ++x) {
      const uint16_t bit = uint16_t(0x8000u >> x);
      // The leftmost pixel is the top bit. Where image and mask are both set it is black;
      // elsewhere it takes entry 0, the transparent one.
      row[x] = (image[y] & bit) && (mask[y] & bit) ? 1 : 0;
    }
  }
  bitmap->ResetReader();
  return 0;
}
