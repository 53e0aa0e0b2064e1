/*
 * Converts a GDI bitmap into a QuickDraw picture in memory. HBITMAPToPict has GetBitmapDIB read
 * the pixels as 1, 4 or 8 bits, has BuildColourIndexMap number the colours, then writes the
 * picture's fields in strict order into one byte vector and copies that to a new handle. The bit
 * depth, stride and colour order settled in the first two steps govern the fields and rows written
 * later.
 */
#include "client/graphics/pictwriter.h"

#include <cstring>

#include "client/graphics/drawhooks.h"
#include "client/graphics/pictformat.h"
#include "runtime/klbytes.h"

namespace {

void WriteRect(KLByteWriter& w, int32_t width, int32_t height) {
  w.I16(0);
  w.I16(0);
  w.I16(int16_t(height));
  w.I16(int16_t(width));
}

}  // namespace

bool GetBitmapDIB(HBITMAP bitmap, HPALETTE palette, std::vector<uint8_t>* header, uint32_t* stride,
                  std::vector<uint8_t>* pixels) {
  BITMAP info{};
  if (GetObjectA(bitmap, sizeof info, &info) == 0 || info.bmWidth <= 0 || info.bmHeight <= 0) return false;
  if (info.bmWidth > 0x7FFF || info.bmHeight > 0x7FFF) return false;  // a picture frame is 16-bit
  int bits = info.bmBitsPixel;
  // Four planes of one bit count as 4 bits; the next lines turn 2 or 3 into 4, and 5, 6, 7 or 24
  // into 8.
  if (bits == 1 && info.bmPlanes > 1) bits = info.bmPlanes;
  if (bits > 8) bits = 8;
  if (bits != 1 && bits != 4 && bits != 8) bits = bits < 4 ? 4 : 8;
  header->assign(sizeof(BITMAPINFOHEADER) + (size_t(4) << bits), 0);
  auto* h = reinterpret_cast<BITMAPINFOHEADER*>(header->data());
  h->biSize = sizeof(BITMAPINFOHEADER);
  h->biWidth = info.bmWidth;
  h->biHeight = info.bmHeight;
  h->biPlanes = 1;
  h->biBitCount = WORD(bits);
  h->biCompression = BI_RGB;
  *stride = uint32_t(((uint64_t(info.bmWidth) * uint32_t(bits) + 31) / 32) * 4);
  if (h->biSizeImage == 0) h->biSizeImage = *stride * uint32_t(info.bmHeight);
  pixels->assign(size_t(*stride) * size_t(info.bmHeight), 0);
  HDC mem = CreateCompatibleDC(nullptr);
  if (mem == nullptr) return false;
  HPALETTE old = palette != nullptr ? SelectPalette(mem, palette, FALSE) : nullptr;
  const int rows = GetDIBits(mem, bitmap, 0, UINT(info.bmHeight), pixels->data(),
                             reinterpret_cast<BITMAPINFO*>(header->data()), DIB_RGB_COLORS);
  if (old != nullptr) SelectPalette(mem, old, FALSE);
  DeleteDC(mem);
  return rows != 0;
}

int BuildColourIndexMap(uint8_t map[256], uint8_t list[256], int32_t width, int32_t height,
                        const uint8_t* pixels, uint32_t stride, int pixel_size) {
  std::memset(map, 0, 256);
  std::memset(list, 0, 256);
  if (pixel_size == 1) {
    map[0] = 1;
    map[1] = 0;
    list[0] = 1;
    list[1] = 0;
    return 2;
  }
  // Only pixels inside the width are looked at, so a value found in row padding alone gets no
  // number and maps to 0.
  bool used[256] = {};
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels + size_t(y) * stride;
    for (int32_t x = 0; x < width; ++x)
      used[pixel_size == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15 : row[x]] = true;
  }
  int count = 0;
  // With 0, 3 and 255 in use, 255 becomes 0, 3 becomes 1 and 0 becomes 2; list then starts 255, 3,
  // 0.
  for (int old = 255; old >= 0; --old) {
    if (!used[old]) continue;
    map[old] = uint8_t(count);
    list[count++] = uint8_t(old);
  }
  return count;
}

KLHandle HBITMAPToPict(HBITMAP bitmap, HPALETTE palette) {
  std::vector<uint8_t> header, pixels;
  uint32_t stride = 0;
  if (!GetBitmapDIB(bitmap, palette != nullptr ? palette : ImageApplicationPalette(), &header, &stride, &pixels))
    return 0;
  const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(header.data());
  const int32_t width = h->biWidth;
  const int32_t height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  const bool bottom_up = h->biHeight > 0;
  const int bits = h->biBitCount;
  const uint8_t* table = header.data() + sizeof(BITMAPINFOHEADER);
  uint8_t map[256], list[256];
  const int n = BuildColourIndexMap(map, list, width, height, pixels.data(), stride, bits);
  if (n == 0) return 0;
  std::vector<uint8_t> out;
  out.reserve(126 + 2 * (pixels.size() + 4 * size_t(n)));
  KLByteWriter w(&out);
  w.U16(0);  // picture size, set at the end
  WriteRect(w, width, height);
  w.U16(0x0011);
  w.U16(0x02FF);
  w.U16(kPictHeaderOpcode);
  w.U16(kPictExtendedHeader);
  w.U16(0);
  w.U32(0x00480000);
  w.U32(0x00480000);
  WriteRect(w, width, height);
  w.U32(0);
  w.U16(kOpClip);
  w.U16(10);
  WriteRect(w, width, height);
  // Rows under 8 bytes are stored unpacked, as QuickDraw expects; the opcode here and the row loop
  // below must agree.
  const bool packed = stride >= 8;
  w.U16(packed ? kOpPackBitsRect : kOpBitsRect);
  w.U16(uint16_t(stride | 0x8000));
  WriteRect(w, width, height);
  w.U16(0);           // pixel map version
  w.U16(0);           // pack type
  w.U32(0);           // pack size
  w.U32(0x00480000);  // resolutions
  w.U32(0x00480000);
  w.U16(0);  // pixel type
  w.U16(uint16_t(bits));
  w.U16(1);
  w.U16(uint16_t(bits));
  w.U32(0);
  w.U32(0);
  w.U32(0);
  w.U32(0);  // colour table seed
  w.U16(0);
  w.U16(uint16_t(n - 1));
  for (int i = 0; i < n; ++i) {
    const uint8_t* q = table + 4 * size_t(list[i]);  // blue, green, red, 0
    w.U16(uint16_t(i));
    w.U16(uint16_t(q[2] << 8));
    w.U16(uint16_t(q[1] << 8));
    w.U16(uint16_t(q[0] << 8));
  }
  WriteRect(w, width, height);
  WriteRect(w, width, height);
  w.U16(0);  // copy
  // PackBits can lengthen a row that has no runs, by a count byte for each stretch of literals; a
  // 256-byte row gets room for 260.
  std::vector<uint8_t> row(stride), packed_row(size_t(stride) + stride / 127 + 2);
  for (int32_t y = 0; y < height; ++y) {
    // The picture starts with its top row, a bottom-up DIB with its last: for height 3, y 0 reads
    // stored row 2.
    const uint8_t* src = pixels.data() + size_t(bottom_up ? height - 1 - y : y) * stride;
    for (uint32_t k = 0; k < stride; ++k) {
      if (bits == 1) row[k] = uint8_t(~src[k]);
      else if (bits == 4) row[k] = uint8_t(map[src[k] >> 4] << 4 | map[src[k] & 15]);
      else row[k] = map[src[k]];
    }
    if (packed) {
      const size_t len = PackBitsRow(row.data(), packed_row.data(), stride);
      // A reader picks the width of this count from the row length, so the limit of 250 is part of
      // the format.
      if (stride <= 250) w.U8(uint8_t(len));
      else w.U16(uint16_t(len));
      w.Bytes(packed_row.data(), len);
    } else {
      w.Bytes(row.data(), row.size());
    }
  }
  // Opcodes of a version 2 picture start at even offsets.
  if (out.size() & 1) w.U8(0);
  w.U16(kOpEndPic);
  if (!w.ok() || out.size() > 0xFFFFFFFFu) return 0;
  // The size field keeps only the low 16 bits: 70000 bytes are stored as 4464.
  out[0] = uint8_t(out.size() >> 8);
  out[1] = uint8_t(out.size());
  KLHandle result = 0;
  if (KLPtrToHand(out.data(), &result, uint32_t(out.size())) != 0) return 0;
  return result;
}
