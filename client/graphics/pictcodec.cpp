// The opcode length rule and row codecs shared by the picture reader, renderer and writer.
#include "client/graphics/pictformat.h"

#include <cstring>

PictRect ReadPictRect(KLByteReader& r) {
  PictRect rect;
  rect.top = r.I16();
  rect.left = r.I16();
  rect.bottom = r.I16();
  rect.right = r.I16();
  return rect;
}

namespace {

// Indexed directly by opcode, 0x00 to 0x23. The 0 for the clip opcode is not its real length:
// SkipPictOpcode reads that region's size itself before the table is consulted.
constexpr uint8_t kSmallOpcodeLength[0x24] = {
    0, 0, 8, 2, 1, 2, 4, 4, 2, 8, 8, 4, 4, 2, 4, 4, 8, 1,
    0, 0, 0,  // patterns: decided by their type
    2, 2, 0, 0, 0, 6, 6, 0, 6, 0, 6, 8, 4, 6, 2};

}  // namespace

int64_t PictOpcodeLength(uint16_t op, const KLByteReader& at) {
  // A second reader over the remaining bytes does the peeking, so the caller's position stays
  // where it was.
  KLByteReader r(at.data() + at.pos(), at.remaining(), KLByteOrder::kBig);
  if (op >= 0x12 && op <= 0x14) {
    const uint16_t type = r.U16();
    if (!r.ok()) return 0;
    return type == 2 ? 16 : -1;
  }
  if (op < 0x24) return kSmallOpcodeLength[op];
  // The length word does not count itself, so its 2 bytes are added: a word of 10 gives 12.
  if (op <= 0x2F) return r.Has(2) ? 2 + int64_t{r.U16()} : 0;
  if (op <= 0x5F) return (op & 8) == 0 ? 8 : 0;
  if (op <= 0x6F) return (op & 8) == 0 ? 12 : 4;
  // Here the size word counts itself and is returned as it stands: a word of 10 gives 10, not 12.
  if (op <= 0x87) return (op & 8) == 0 ? (r.Has(2) ? int64_t{r.U16()} : 0) : 0;
  if (op <= 0x8F) return 0;
  if (op <= 0xAF) return r.Has(2) ? 2 + int64_t{r.U16()} : 0;
  if (op <= 0xCF) return 0;
  if (op <= 0xFE) return r.Has(4) ? 4 + int64_t{r.U32()} : 0;
  // The high byte of the opcode gives the length, two bytes for each step: 0x0100 gives 2, and
  // 0x0C00 gives 24, the size of the version 2 header data.
  if (op <= 0x7FFF) return op >> 7;
  if (op <= 0x80FF) return 0;
  return r.Has(4) ? 4 + int64_t{r.U32()} : 0;
}

bool SkipPictOpcode(uint16_t op, KLByteReader& r) {
  switch (op) {
    case kOpNop:
    case kOpDefHilite:
      return true;
    case kOpClip: {
      // Only peeked at, because the region's size includes its own word and Skip(size) then passes
      // both. A size below 2 could not even cover that word.
      const uint16_t size = r.U16At(r.pos());
      return r.ok() && size >= 2 && r.Skip(size);
    }
    case kOpOpColor:
      return r.Skip(6);
    case 0x0028:
      // Text opcodes: a fixed position part, then a count byte, then that many characters. The &&
      // keeps the count from being read before the position is skipped.
      return r.Skip(4) && r.Skip(r.U8());
    case 0x0029:
    case 0x002A:
      return r.Skip(1) && r.Skip(r.U8());
    case 0x002B:
      return r.Skip(2) && r.Skip(r.U8());
    case kOpShortComment:
      return r.Skip(2);
    case kOpLongComment:
      // Passes the comment's kind word, so that the length rule below finds the size word at the
      // reader's position.
      if (!r.Skip(2)) return false;
      break;
    default:
      break;
  }
  const int64_t len = PictOpcodeLength(op, r);
  // Compared in 64 bits before the cast: a 32-bit length plus its 4 bytes can exceed what size_t
  // holds on a 32-bit build.
  if (len < 0 || uint64_t(len) > r.remaining()) return r.Fail();
  return r.Skip(size_t(len));
}

size_t UnpackBitsBytes(uint8_t* dest, size_t dest_size, const uint8_t* src, size_t src_size) {
  size_t out = 0, in = 0;
  while (in < src_size && out < dest_size) {
    const uint8_t flag = src[in++];
    // A flag below 128 copies flag + 1 bytes, so 2 copies three. A higher one repeats the next
    // byte 257 - flag times, so 254 repeats it three times.
    if (flag < 128) {
      for (size_t n = size_t(flag) + 1; n > 0 && in < src_size && out < dest_size; --n) dest[out++] = src[in++];
    } else {
      if (in >= src_size) break;
      const uint8_t v = src[in++];
      for (size_t n = 257 - size_t(flag); n > 0 && out < dest_size; --n) dest[out++] = v;
    }
  }
  return out;
}

// Same flags as UnpackBitsBytes, but they count big-endian 16-bit units. A lone last byte of the
// source is dropped.
size_t UnpackBitsWords(uint16_t* dest, size_t dest_count, const uint8_t* src, size_t src_size) {
  size_t out = 0, in = 0;
  while (in < src_size && out < dest_count) {
    const uint8_t flag = src[in++];
    if (flag < 128) {
      for (size_t n = size_t(flag) + 1; n > 0 && in + 2 <= src_size && out < dest_count; --n, in += 2)
        dest[out++] = uint16_t(src[in] << 8 | src[in + 1]);
    } else {
      if (in + 2 > src_size) break;
      const uint16_t v = uint16_t(src[in] << 8 | src[in + 1]);
      in += 2;
      for (size_t n = 257 - size_t(flag); n > 0 && out < dest_count; --n) dest[out++] = v;
    }
  }
  return out;
}

void PlanesToRGB(const uint8_t* planes, size_t pixels, int plane_count, uint8_t* rgb) {
  // Each plane is stored whole, one after the other. With four planes of 2 pixels the first
  // pixel's red, green and blue are at 2, 4 and 6.
  const size_t first = plane_count == 4 ? pixels : 0;  // alpha plane dropped
  for (size_t i = 0; i < pixels; ++i) {
    rgb[3 * i] = planes[first + i];
    rgb[3 * i + 1] = planes[first + pixels + i];
    rgb[3 * i + 2] = planes[first + 2 * pixels + i];
  }
}

void Pixels16ToRGB(const uint16_t* words, size_t pixels, uint8_t* rgb) {
  for (size_t i = 0; i < pixels; ++i) {
    const uint16_t p = words[i];
    const uint8_t c[3] = {uint8_t((p >> 10) & 31), uint8_t((p >> 5) & 31), uint8_t(p & 31)};
    // Repeats the top bits in the low ones so that the full range is reached: 31 becomes 248 | 7 =
    // 255 and 16 becomes 128 | 4 = 132.
    for (int k = 0; k < 3; ++k) rgb[3 * i + k] = uint8_t(c[k] << 3 | c[k] >> 2);
  }
}

// Alternates literal stretches and runs. The row A A A B becomes 254 A 0 B: a run of three, then
// one literal. Stopping both at 127 keeps literal flags at 126 or less and run flags at 130 or
// more, so the value 128 is not written.
size_t PackBitsRow(const uint8_t* src, uint8_t* dest, size_t count) {
  size_t in = 0, out = 0;
  while (in < count) {
    // Literals until three equal bytes begin or 127 are gathered.
    size_t start = in;
    while (in < count && in - start < 127) {
      if (in + 2 < count && src[in] == src[in + 1] && src[in] == src[in + 2]) break;
      ++in;
    }
    if (in > start) {
      dest[out++] = uint8_t(in - start - 1);
      std::memcpy(dest + out, src + start, in - start);
      out += in - start;
    }
    if (in >= count) break;
    // Tested again because the literal loop also stops at 127 bytes, where no run need begin; the
    // outer loop then starts another literal.
    if (in + 2 < count && src[in] == src[in + 1] && src[in] == src[in + 2]) {
      size_t run = 1;
      while (in + run < count && run < 127 && src[in + run] == src[in]) ++run;
      dest[out++] = uint8_t(257 - run);
      dest[out++] = src[in];
      in += run;
    }
  }
  return out;
}

// On false, *frame and *mapping may already have been written, so callers must not use them then.
bool ReadPictStart(KLByteReader& r, PictRect* frame, PictRect* mapping, bool* v2, bool strict_v2) {
  r.U16();  // picture size
  *frame = ReadPictRect(r);
  *mapping = *frame;
  if (!r.ok() || frame->width() <= 0 || frame->height() <= 0) return false;
  const uint8_t b0 = r.U8(), b1 = r.U8();
  if (b0 == 0x11 && b1 == 0x01) {
    *v2 = false;
    return r.ok();
  }
  // The reads inside the condition consume the stream in order: version opcode, version number,
  // then the header opcode.
  if (!(b0 == 0x00 && b1 == 0x11 && r.U8() == 0x02 && r.U8() == 0xFF && r.U16() == kPictHeaderOpcode)) return false;
  *v2 = true;
  const uint8_t* header = r.View(kPictV2HeaderDataSize);
  if (header == nullptr) return false;
  // A reader of its own, so seeking to the rectangle does not disturb `r`, which already stands
  // after the header.
  KLByteReader h(header, kPictV2HeaderDataSize, KLByteOrder::kBig);
  const uint16_t kind = h.U16();
  if (strict_v2 && kind != kPictExtendedHeader && kind != kPictPlainV2Header) return false;
  if (kind == kPictExtendedHeader) {
    h.Seek(kPictV2HeaderRectAt);
    *mapping = ReadPictRect(h);
    if (mapping->width() <= 0 || mapping->height() <= 0) return false;
  }
  return r.ok();
}

const uint8_t* ReadPictRow(KLByteReader& r, uint32_t row_bytes, bool packed, size_t* size) {
  size_t n = row_bytes;
  // A packed row's count is its stored size and can differ from row_bytes, so callers have to
  // decode with *size.
  if (packed) n = row_bytes < kPictWordCountRowBytes ? r.U8() : r.U16();
  *size = n;
  const uint8_t* data = r.View(n);
  return r.ok() ? data : nullptr;
}

bool ReadPictDirectHeader(uint16_t op, KLByteReader& r, PictDirectHeader* out) {
  PictDirectHeader h;
  // The top bit is a flag and not part of the row width.
  h.row_bytes = r.U16() & 0x7FFF;
  h.bounds = ReadPictRect(r);
  const uint8_t* tail = r.View(kPixMapTailSize);
  if (tail == nullptr) return false;
  h.pack_type = tail[kPixMapPackTypeAt] << 8 | tail[kPixMapPackTypeAt + 1];
  h.components = tail[kPixMapComponentCountAt] << 8 | tail[kPixMapComponentCountAt + 1];
  h.src = ReadPictRect(r);
  h.dst = ReadPictRect(r);
  r.Skip(2);  // transfer mode
  if (op == kOpDirectBitsRgn) {
    const uint16_t region = r.U16At(r.pos());
    if (!r.ok() || region < 2 || !r.Skip(region)) return false;
  }
  if (!r.ok() || (h.components != 3 && h.components != 4) || h.bounds.height() < 0) return false;
  // Pack type 3 holds two bytes per pixel and the others count as four, even with three
  // components: 400 row bytes give 200 or 100 pixels.
  h.per_row = h.pack_type == 3 ? h.row_bytes / 2 : h.row_bytes / 4;
  *out = h;
  return true;
}

void DecodeDirectRow(const PictDirectHeader& h, const uint8_t* data, size_t size, std::vector<uint16_t>* words,
                     std::vector<uint8_t>* planes, std::vector<uint8_t>* rgb) {
  // Buffers are zeroed for each row, so data that ends early leaves zeros and not values from the
  // row before. The 3 extra bytes are one spare black pixel past per_row.
  rgb->assign(3 * h.per_row + 3, 0);
  if (h.pack_type == 3) {
    words->assign(h.per_row, 0);
    UnpackBitsWords(words->data(), h.per_row, data, size);
    Pixels16ToRGB(words->data(), h.per_row, rgb->data());
  } else {
    // Room for the components actually stored: 100 pixels take 300 bytes with three planes and 400
    // with four.
    planes->assign(size_t(h.components) * h.per_row, 0);
    UnpackBitsBytes(planes->data(), planes->size(), data, size);
    PlanesToRGB(planes->data(), h.per_row, h.components, rgb->data());
  }
}
