// Small encoded images built in memory, for the tests and the fuzz seed generator.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/klbytes.h"

namespace imgfix {

using Bytes = std::vector<uint8_t>;

struct Rgb {
  uint8_t r, g, b;
};

// A Windows bitmap: `rows` hold the packed row bytes top row first (stride padding added
// here). Stored bottom-up unless top_down; with or without the 14-byte file header.
inline Bytes Bmp(int32_t width, int32_t height, uint16_t bpp, const std::vector<Rgb>& colours,
                 const std::vector<Bytes>& rows, bool file_header = true, bool top_down = false,
                 uint32_t compression = 0, const std::vector<uint32_t>& masks = {}, uint32_t colours_used = 0) {
  Bytes out;
  KLByteWriter w(&out, KLByteOrder::kLittle);
  const uint32_t stride = ((uint32_t(width) * bpp + 31) / 32) * 4;
  const uint32_t table = uint32_t(colours.size()) * 4 + uint32_t(masks.size()) * 4;
  const uint32_t bits_at = (file_header ? 14 : 0) + 40 + table;
  if (file_header) {
    w.U16(0x4D42);
    w.U32(bits_at + stride * uint32_t(height));
    w.U32(0);
    w.U32(bits_at);
  }
  w.U32(40);
  w.I32(width);
  w.I32(top_down ? -height : height);
  w.U16(1);
  w.U16(bpp);
  w.U32(compression);
  w.U32(0);
  w.U32(2835);
  w.U32(2835);
  w.U32(colours_used ? colours_used : uint32_t(colours.size()));
  w.U32(0);
  for (uint32_t m : masks) w.U32(m);
  for (const Rgb& c : colours) {
    w.U8(c.b);
    w.U8(c.g);
    w.U8(c.r);
    w.U8(0);
  }
  for (int32_t i = 0; i < height; ++i) {
    const Bytes& row = rows[size_t(top_down ? i : height - 1 - i)];
    Bytes padded(stride, 0);
    for (size_t k = 0; k < row.size() && k < stride; ++k) padded[k] = row[k];
    w.Bytes(padded.data(), padded.size());
  }
  return out;
}

inline void Rect(KLByteWriter& w, int16_t top, int16_t left, int16_t bottom, int16_t right) {
  w.I16(top);
  w.I16(left);
  w.I16(bottom);
  w.I16(right);
}

// The start of a version 2 picture with an extended header, framed 0,0,width,height.
inline Bytes PictV2Start(int16_t width, int16_t height) {
  Bytes out;
  KLByteWriter w(&out);
  w.U16(0x0400);  // picture size: not read, and not 0 (0 would announce a file header)
  Rect(w, 0, 0, height, width);
  w.U16(0x0011);
  w.U16(0x02FF);
  w.U16(0x0C00);
  w.U16(0xFFFE);
  w.U16(0);
  w.U32(0x00480000);
  w.U32(0x00480000);
  Rect(w, 0, 0, height, width);
  w.U32(0);
  return out;
}

inline void PictEnd(Bytes& pict) {
  if (pict.size() & 1) pict.push_back(0);
  pict.push_back(0x00);
  pict.push_back(0xFF);
}

inline void PixMapTail(KLByteWriter& w, uint16_t pack_type, uint16_t pixel_size, uint16_t components,
                       uint16_t component_size) {
  w.U16(0);
  w.U16(pack_type);
  w.U32(0);
  w.U32(0x00480000);
  w.U32(0x00480000);
  w.U16(pack_type >= 3 ? 16 : 0);
  w.U16(pixel_size);
  w.U16(components);
  w.U16(component_size);
  w.U32(0);
  w.U32(0);
  w.U32(0);
}

// Appends an 8-bit (or 1/2/4-bit) indexed image, opcode 0x98 (packed with the given rows
// as PackBits literal runs) or 0x90, placed at `at` (top, left).
inline void PictIndexed(Bytes& pict, uint16_t op, uint16_t pixel_size, const std::vector<Rgb>& table,
                        const std::vector<Bytes>& rows, uint16_t row_bytes, int16_t width, int16_t top = 0,
                        int16_t left = 0, uint32_t table_entries_override = 0) {
  if (pict.size() & 1) pict.push_back(0);
  KLByteWriter w(&pict);
  const int16_t height = int16_t(rows.size());
  w.U16(op);
  w.U16(uint16_t(row_bytes | 0x8000));
  Rect(w, 0, 0, height, width);
  PixMapTail(w, 0, pixel_size, 1, pixel_size);
  w.U32(0);
  w.U16(0);
  const uint32_t n = table_entries_override ? table_entries_override : uint32_t(table.size());
  w.U16(uint16_t(n - 1));
  for (uint32_t i = 0; i < n; ++i) {
    const Rgb c = i < table.size() ? table[i] : Rgb{0, 0, 0};
    w.U16(uint16_t(i));
    w.U16(uint16_t(c.r << 8 | c.r));
    w.U16(uint16_t(c.g << 8 | c.g));
    w.U16(uint16_t(c.b << 8 | c.b));
  }
  Rect(w, 0, 0, height, width);
  Rect(w, top, left, int16_t(top + height), int16_t(left + width));
  w.U16(0);
  for (const Bytes& row : rows) {
    Bytes padded(row_bytes, 0);
    for (size_t k = 0; k < row.size() && k < row_bytes; ++k) padded[k] = row[k];
    if (op == 0x98 || op == 0x99) {
      // Literal runs of at most 128 bytes.
      Bytes packed;
      for (size_t k = 0; k < padded.size(); k += 128) {
        const size_t n2 = padded.size() - k < 128 ? padded.size() - k : 128;
        packed.push_back(uint8_t(n2 - 1));
        packed.insert(packed.end(), padded.begin() + long(k), padded.begin() + long(k + n2));
      }
      if (row_bytes < 251) w.U8(uint8_t(packed.size()));
      else w.U16(uint16_t(packed.size()));
      w.Bytes(packed.data(), packed.size());
    } else {
      w.Bytes(padded.data(), padded.size());
    }
  }
}

// Appends a 32-bit direct image (opcode 0x9A, pack type 4, three planes) of rows of
// colours, placed at `at`.
inline void PictDirect(Bytes& pict, const std::vector<std::vector<Rgb>>& rows, int16_t top = 0, int16_t left = 0,
                       uint32_t base_address = 0xFF) {
  if (pict.size() & 1) pict.push_back(0);
  KLByteWriter w(&pict);
  const int16_t height = int16_t(rows.size());
  const int16_t width = int16_t(rows.empty() ? 0 : rows[0].size());
  w.U16(0x009A);
  w.U32(base_address);
  w.U16(uint16_t((width * 4) | 0x8000));
  Rect(w, 0, 0, height, width);
  PixMapTail(w, 4, 32, 3, 8);
  Rect(w, 0, 0, height, width);
  Rect(w, top, left, int16_t(top + height), int16_t(left + width));
  w.U16(0);
  for (const auto& row : rows) {
    Bytes planes;
    for (const Rgb& c : row) planes.push_back(c.r);
    for (const Rgb& c : row) planes.push_back(c.g);
    for (const Rgb& c : row) planes.push_back(c.b);
    Bytes packed;
    for (size_t k = 0; k < planes.size(); k += 128) {
      const size_t n = planes.size() - k < 128 ? planes.size() - k : 128;
      packed.push_back(uint8_t(n - 1));
      packed.insert(packed.end(), planes.begin() + long(k), planes.begin() + long(k + n));
    }
    if (width * 4 < 251) w.U8(uint8_t(packed.size()));
    else w.U16(uint16_t(packed.size()));
    w.Bytes(packed.data(), packed.size());
  }
}

// A 'cicn' of an 8-bit (or 1/2/4-bit) image: `pixels` one byte per pixel, `mask` one
// value (0/1) per pixel, table entries written with the given values.
inline Bytes Cicn(int16_t width, int16_t height, uint16_t pixel_size, const std::vector<uint16_t>& values,
                  const std::vector<Rgb>& colours, const std::vector<uint8_t>& pixels,
                  const std::vector<uint8_t>& mask) {
  Bytes out;
  KLByteWriter w(&out);
  const uint16_t pix_rb = uint16_t(((width * pixel_size + 15) / 16) * 2);
  const uint16_t mask_rb = uint16_t(((width + 15) / 16) * 2);
  w.U32(0);
  w.U16(uint16_t(pix_rb | 0x8000));
  Rect(w, 0, 0, height, width);
  while (out.size() < 32) w.U8(0);
  w.U16(pixel_size);
  while (out.size() < 54) w.U8(0);
  w.U16(mask_rb);
  Rect(w, 0, 0, height, width);
  while (out.size() < 68) w.U8(0);
  w.U16(mask_rb);
  Rect(w, 0, 0, height, width);
  while (out.size() < 82) w.U8(0);
  for (int y = 0; y < height; ++y) {  // mask rows
    Bytes row(mask_rb, 0);
    for (int x = 0; x < width; ++x)
      if (mask[size_t(y * width + x)]) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    w.Bytes(row.data(), row.size());
  }
  for (int y = 0; y < height; ++y) w.Zeros(mask_rb);  // one-bit icon rows
  w.U32(0);
  w.U16(0);
  w.U16(uint16_t(values.size() - 1));
  for (size_t i = 0; i < values.size(); ++i) {
    w.U16(values[i]);
    w.U16(uint16_t(colours[i].r << 8));
    w.U16(uint16_t(colours[i].g << 8));
    w.U16(uint16_t(colours[i].b << 8));
  }
  for (int y = 0; y < height; ++y) {
    Bytes row(pix_rb, 0);
    for (int x = 0; x < width; ++x) {
      const uint8_t p = pixels[size_t(y * width + x)];
      const int bit = x * pixel_size;
      if (pixel_size <= 8) row[size_t(bit / 8)] |= uint8_t(p << (8 - pixel_size - bit % 8));
      else row[size_t(bit / 8)] = p;  // deeper pixels: the first byte only
    }
    w.Bytes(row.data(), row.size());
  }
  return out;
}

}  // namespace imgfix
