// Import code 5: the bitmap opcodes of a QuickDraw picture into a CDIBitmap of its frame.
#include <algorithm>
#include <cstring>
#include <vector>

#include "client/graphics/bmpformat.h"
#include "client/graphics/imageconvert.h"
#include "client/graphics/pictformat.h"
#include "runtime/klsys.h"

namespace {

// Walks the opcodes of one picture and paints each bitmap it meets into bm_ as 8-bit palette
// indices. Both the bitmap and the reader belong to the caller. frame_ must be filled by
// ReadPictStart before Map runs, since Map divides by its width and height.
class CPictReader {
 public:
  CPictReader(CDIBitmap* bitmap, KLByteReader& r, size_t base) : bm_(bitmap), r_(r), base_(base) {}
  int32_t Run();

 private:
  bool ReadIndexed(uint16_t op);
  bool ReadDirect(uint16_t op);
  PictRect Map(const PictRect& rect) const;
  bool RowData(uint32_t row_bytes, bool packed, const uint8_t** data, size_t* size);
  void PutRow(int32_t y, int32_t left, const uint8_t* src, size_t count);

  CDIBitmap* bm_;
  KLByteReader& r_;
  // Where the picture starts in the data, so that opcode alignment is measured from there and not
  // from a file header.
  size_t base_;
  PictRect frame_;
};

// Computes a * b / c rounded to nearest, halves away from zero, for a positive c: 5 * 1 / 2 gives
// 3 and -5 * 1 / 2 gives -3. The clamp to half the int32 range leaves room for the row index that
// callers add to the result.
int32_t MulDiv64(int64_t a, int64_t b, int64_t c) {
  const int64_t v = (a * b + (a * b >= 0 ? c / 2 : -c / 2)) / c;
  return int32_t(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
}

PictRect CPictReader::Map(const PictRect& rect) const {
  PictRect out;
  out.left = MulDiv64(rect.left - frame_.left, bm_->width, frame_.width());
  out.right = MulDiv64(rect.right - frame_.left, bm_->width, frame_.width());
  out.top = MulDiv64(rect.top - frame_.top, bm_->height, frame_.height());
  out.bottom = MulDiv64(rect.bottom - frame_.top, bm_->height, frame_.height());
  return out;
}

// The bytes of one stored row; false when it runs past the end.
bool CPictReader::RowData(uint32_t row_bytes, bool packed, const uint8_t** data, size_t* size) {
  *data = ReadPictRow(r_, row_bytes, packed, size);
  return *data != nullptr;
}

// Writes one row of indices unscaled and drops what lies outside the bitmap. With left at -2 the
// first two pixels are lost and src[2] lands in column 0.
void CPictReader::PutRow(int32_t y, int32_t left, const uint8_t* src, size_t count) {
  uint8_t* row = bm_->GetRow(y);
  if (row == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    const int64_t x = int64_t{left} + int64_t(i);
    if (x >= bm_->width) break;
    if (x >= 0) row[x] = src[i];
  }
}

bool CPictReader::ReadIndexed(uint16_t op) {
  const uint16_t raw = r_.U16();
  // The top bit tells a pixel map from a plain one-bit bitmap and the other 15 bits are the row
  // length: 0x8010 is a pixel map with 16 bytes per row.
  const bool pixmap = (raw & 0x8000) != 0;
  const uint32_t row_bytes = raw & 0x7FFF;
  const PictRect bounds = ReadPictRect(r_);
  int pixel_size = 1;
  bool cube = false;
  uint8_t cube_map[256] = {};
  if (pixmap) {
    const uint8_t* tail = r_.View(kPixMapTailSize);
    if (tail == nullptr) return false;
    pixel_size = tail[kPixMapPixelSizeAt] << 8 | tail[kPixMapPixelSizeAt + 1];
    r_.Skip(6);  // seed and flags
    // The stored count is the last index, so one is added, in 32 bits so that 0xFFFF becomes 65536
    // and not 0. The whole table must fit in the remaining data before any entry is read.
    const uint32_t entries = uint32_t(r_.U16()) + 1;
    if (!r_.ok() || uint64_t{entries} * kPictColourEntrySize > r_.remaining()) return false;
    // A table can name no more than the palette's 256 places; larger ones go to the cube.
    if (entries <= 256) bm_->colour_count = 0;
    else bm_->SetColourCubePalette();
    cube = entries > 256;
    // Entries past 256 are read as well, although they are not kept, because the rectangles follow
    // the table.
    for (uint32_t i = 0; i < entries; ++i) {
      // The entry's own index word is passed over: a colour takes the place of its position in the
      // table.
      r_.U16();
      // Components are 16 bits wide and the high byte is kept, so 0x8000 becomes 128.
      const uint8_t red = uint8_t(r_.U16() >> 8), green = uint8_t(r_.U16() >> 8), blue = uint8_t(r_.U16() >> 8);
      if (!cube) bm_->SetPaletteEntry(int(i), red, green, blue);
      else if (i < 256) cube_map[i] = uint8_t(NearestCubeIndex(uint32_t(red) | green << 8 | blue << 16));
    }
  } else {
    // A plain bitmap has no table: a clear bit is white and a set bit black.
    bm_->colour_count = 0;
    bm_->SetPaletteEntry(0, 255, 255, 255);
    bm_->SetPaletteEntry(1, 0, 0, 0);
  }
  // Must come before row_pixels is worked out, which divides by the depth.
  if (pixel_size != 1 && pixel_size != 2 && pixel_size != 4 && pixel_size != 8) return false;
  const PictRect src = ReadPictRect(r_);
  const PictRect dst = Map(ReadPictRect(r_));
  r_.Skip(2);  // transfer mode
  // The region's size word counts itself, so it is peeked at and the skip then passes word and
  // body together. A size below 2 could not even cover the word.
  if (op == kOpBitsRgn || op == kOpPackBitsRgn) {
    const uint16_t size = r_.U16At(r_.pos());
    if (!r_.ok() || size < 2 || !r_.Skip(size)) return false;
  }
  if (!r_.ok() || bounds.height() < 0) return false;
  const int32_t copy_width = std::max(0, pixmap ? src.width() : bounds.width());
  // One byte per pixel of the row's own width, wide enough for the copy.
  const uint64_t row_pixels = uint64_t{row_bytes} * 8 / uint32_t(pixel_size);
  std::vector<uint8_t> packed_row(row_bytes);
  // Sized for the longer of stored row and copy: 4 bytes at depth 1 give 32 pixels, so a copy
  // width of 40 needs 40 places, and the last 8 stay 0. The extra byte keeps the buffer from being
  // empty.
  std::vector<uint8_t> pixels(std::max<uint64_t>(row_pixels, uint64_t(copy_width)) + 1);
  const bool packed = op == kOpPackBitsRect || op == kOpPackBitsRgn;
  for (int32_t i = 0; i < bounds.height(); ++i) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    // The row is read before its position is tested, since a row above or below the bitmap still
    // has to be passed to reach the next one.
    if (!RowData(row_bytes, packed, &data, &size)) return false;
    const int32_t y = dst.top + i;
    if (y < 0 || y >= bm_->height) continue;
    // Cleared for each row, so that a packed row that decodes short ends in zeros and not in
    // pixels of the row before.
    std::fill(packed_row.begin(), packed_row.end(), 0);
    if (packed) UnpackBitsBytes(packed_row.data(), row_bytes, data, size);
    else if (size != 0) std::memcpy(packed_row.data(), data, size);
    std::fill(pixels.begin(), pixels.end(), 0);
    // A row of no bytes has no buffer to copy from (memcpy wants a pointer even for none).
    if (row_bytes != 0) std::memcpy(pixels.data(), packed_row.data(), row_bytes);
    // Expands in place from packed bits to one index per byte. The buffer has room because
    // row_pixels is at least row_bytes at the accepted depths.
    UnpackPixelsByDepth(pixels.data(), size_t(row_pixels), pixel_size);
    if (cube)
      for (size_t x = 0; x < size_t(copy_width); ++x) pixels[x] = cube_map[pixels[x]];
    PutRow(y, dst.left, pixels.data(), size_t(copy_width));
  }
  return true;
}

bool CPictReader::ReadDirect(uint16_t op) {
  PictDirectHeader h;
  if (!ReadPictDirectHeader(op, r_, &h)) return false;
  const PictRect dst = Map(h.dst);
  // Direct pixels bring no colour table, so the cube palette is set up for NearestCubeIndex to
  // point into.
  bm_->SetColourCubePalette();
  if (h.pack_type != 3 && h.pack_type != 4) {
    const uint64_t skip = uint64_t{h.row_bytes} * uint64_t(std::max(0, h.dst.height()));
    return skip <= r_.remaining() && r_.Skip(size_t(skip));
  }
  // Limited to per_row, the pixels a decoded row holds, even when the source rectangle is wider.
  const size_t copy = std::min<size_t>(h.per_row, size_t(std::max(0, h.src.width())));
  std::vector<uint16_t> words;
  std::vector<uint8_t> planes, rgb;
  std::vector<uint8_t> indices(h.per_row + 1);
  for (int32_t i = 0; i < h.bounds.height(); ++i) {
    size_t size = 0;
    const uint8_t* data = ReadPictRow(r_, h.row_bytes, true, &size);
    if (data == nullptr) return false;
    const int32_t y = dst.top + i;
    if (y < 0 || y >= bm_->height) continue;
    // The three scratch vectors live outside the loop and are reused from row to row.
    DecodeDirectRow(h, data, size, &words, &planes, &rgb);
    for (size_t x = 0; x < copy; ++x)
      indices[x] = uint8_t(NearestCubeIndex(uint32_t(rgb[3 * x]) | rgb[3 * x + 1] << 8 | rgb[3 * x + 2] << 16));
    PutRow(y, dst.left, indices.data(), copy);
  }
  return true;
}

// Returns 0 when at least one image opcode was read without error, otherwise kImageBadData. frame
// sets the size of the bitmap, while frame_ is the space that the picture's coordinates are mapped
// from.
int32_t CPictReader::Run() {
  bool v2 = false;
  PictRect frame;
  if (!ReadPictStart(r_, &frame, &frame_, &v2, false)) return kImageBadData;
  // A frame is 16-bit; refuse the ones that would make an unreasonably large bitmap.
  if (frame.width() > kMaxImageSide || frame.height() > kMaxImageSide ||
      int64_t{frame.width()} * frame.height() > kMaxImagePixels)
    return kImageBadData;
  if (!bm_->Create(frame.width(), frame.height(), kDIBIndexed)) return kImageBadData;
  bm_->Clear();
  bool imaged = false;
  while (!r_.AtEnd()) {
    // Version 2 opcodes are words on even offsets from the picture's start; version 1 opcodes are
    // single bytes without padding.
    if (v2 && ((r_.pos() - base_) & 1) != 0 && !r_.Skip(1)) break;
    if (r_.AtEnd()) break;
    uint16_t op = v2 ? r_.U16() : r_.U8();
    if (!r_.ok()) break;
    switch (op) {
      case kOpBitsRect:
      case kOpBitsRgn:
      case kOpPackBitsRect:
      case kOpPackBitsRgn:
        if (!ReadIndexed(op)) return kImageBadData;
        imaged = true;
        if (v2 && ((r_.pos() - base_) & 1) != 0) r_.Skip(1);
        break;
      case kOpDirectBitsRect:
      case kOpDirectBitsRgn: {
        // Remembered so that the reader can go back when the first long is not the expected base
        // address; SkipPictOpcode then sees the opcode's data from its beginning.
        const size_t at = r_.pos();
        if (r_.U32() == kPictDirectBaseAddress) {
          if (!ReadDirect(op)) return kImageBadData;
          imaged = true;
        } else {
          r_.Seek(at);
          if (!r_.ok() || !SkipPictOpcode(op, r_)) return kImageBadData;
        }
        break;
      }
      case kOpEndPic:
        return imaged ? 0 : kImageBadData;
      default:
        if (!SkipPictOpcode(op, r_)) return kImageBadData;
        break;
    }
    if (!r_.ok()) return kImageBadData;
  }
  // Data that stops without an end opcode is accepted as long as an image was read.
  return imaged ? 0 : kImageBadData;
}

}  // namespace

int32_t ImportPICT(const uint8_t* data, size_t size, CDIBitmap* bitmap) {
  if (data == nullptr || bitmap == nullptr) return kImageBadData;
  KLByteReader r(data, size, KLByteOrder::kBig);
  size_t base = 0;
  // Two leading zero bytes are taken as the start of a file header, which is skipped and moves the
  // base along with it.
  if (size >= 2 && data[0] == 0 && data[1] == 0) {
    if (!r.Skip(kPictFileHeaderSize)) return kImageBadData;
    base = kPictFileHeaderSize;
  }
  CPictReader reader(bitmap, r, base);
  const int32_t rc = reader.Run();
  // Done after a failed read too, when the bitmap may already have been created and partly filled.
  bitmap->ResetReader();
  return rc;
}
