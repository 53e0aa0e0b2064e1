/*
 * Writes format 0 bitmaps as GIF in two ways. CGifEncoder codes only runs of equal pixels,
 * choosing codes that a normal LZW decoder's table is known to hold at that moment; GIFEncodeLZW
 * searches for repeated strings with a hash table. Both pull pixels one at a time until -1 and
 * push bytes through a callback, here from the bitmap's reader to a CGrowingHandleWriter. The
 * reader must be reset before encoding. The export functions detach the handle only after the
 * complete image was written.
 */
#include "client/graphics/gifencode.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "client/graphics/imageconvert.h"

// ---------------------------------------------------------------------------------------
// Run-length code emitter.

void CGifEncoder::Put(const uint8_t* bytes, size_t count) {
  if (!failed_ && !PutBytes(bytes, count)) failed_ = true;
}

void CGifEncoder::PutWord(uint16_t w) {
  const uint8_t b[2] = {uint8_t(w), uint8_t(w >> 8)};
  Put(b, 2);
}

int CGifEncoder::Encode(int32_t w, int32_t h, bool interlace, int background, int transparent_index, int bits,
                        const uint8_t (*palette)[3]) {
  // Keeps the palette copy below within 256 entries: 3 << 8 is 768 bytes.
  if (bits < 1) bits = 1;
  if (bits > 8) bits = 8;
  failed_ = false;
  width = w;
  height = h;
  current_column = current_row = 0;
  pixel_count = int64_t{w} * h;
  interlaced = interlace;
  interlace_pass = 0;
  // The transparency block exists only in the 89a format, so the older signature serves images
  // without it.
  Put(reinterpret_cast<const uint8_t*>(transparent_index >= 0 ? "GIF89a" : "GIF87a"), 6);
  PutWord(uint16_t(w));
  PutWord(uint16_t(h));
  // Bit 7 announces a global palette, the low three bits its size and bits 4 to 6 the colour
  // resolution. 4 bits give 0x80 + 0x30 + 3 = 0xB3 and a palette of 48 bytes.
  PutByte(uint8_t(0x80 | (bits - 1) << 4 | (bits - 1)));
  PutByte(uint8_t(background));
  PutByte(0);
  Put(&palette[0][0], size_t(3) << bits);
  if (transparent_index >= 0) {
    const uint8_t ext[8] = {0x21, 0xF9, 4, 1, 0, 0, uint8_t(transparent_index), 0};
    Put(ext, sizeof ext);
  }
  PutByte(0x2C);
  PutWord(0);
  PutWord(0);
  PutWord(uint16_t(w));
  PutWord(uint16_t(h));
  PutByte(interlace ? 0x40 : 0);
  // GIF allows no code size below 2, even for two colours. Codes start one bit wider, to make room
  // for the clear and end codes.
  const int code_size = bits < 2 ? 2 : bits;
  PutByte(uint8_t(code_size));
  Compress(code_size + 1);
  // An empty block ends the pixel data; 0x3B ends the file.
  PutByte(0);
  PutByte(0x3B);
  return failed_ ? -1 : 0;
}

// Steps through the four interlace passes. Height 10 visits rows 0 8, then 4, then 2 6, then 1 3 5
// 7 9.
void CGifEncoder::NextInterlacedPixel() {
  static const int kStart[4] = {0, 4, 2, 1};
  static const int kStep[4] = {8, 8, 4, 2};
  if (++current_column < width) return;
  current_column = 0;
  current_row += kStep[interlace_pass];
  // A loop, because a low image can have passes without rows: height 3 goes from row 0 past row 4
  // to row 2.
  while (current_row >= height && interlace_pass < 3) {
    ++interlace_pass;
    current_row = kStart[interlace_pass];
  }
}

// Belongs right after a clear code, which itself must still be sent at the old width.
void CGifEncoder::ResetCodeState() {
  code_bits_ = initial_code_bits_;
  bump_point_ = initial_bump_point_;
  clear_point_ = initial_clear_point_;
  code_count_ = 0;
  table_max_ = 0;
  just_cleared_ = true;
}

void CGifEncoder::FlushBlock() {
  // A zero length byte would end the image data early.
  if (block_length_ == 0) return;
  PutByte(uint8_t(block_length_));
  Put(block_, size_t(block_length_));
  block_length_ = 0;
}

// Packs codes lowest bit first. With 3-bit codes, 4 followed by 1 gives 4 + (1 << 3) = 12. At most
// 7 bits wait between calls, so the 32-bit buffer has room for the next code.
void CGifEncoder::EmitCode(int code) {
  bit_buffer_ |= uint32_t(code) << bit_count_;
  bit_count_ += code_bits_;
  while (bit_count_ >= 8) {
    block_[block_length_++] = uint8_t(bit_buffer_);
    bit_buffer_ >>= 8;
    bit_count_ -= 8;
    if (block_length_ == 255) FlushBlock();
  }
}

void CGifEncoder::FlushBits() {
  if (bit_count_ > 0) {
    block_[block_length_++] = uint8_t(bit_buffer_);
    bit_buffer_ = 0;
    bit_count_ = 0;
    if (block_length_ == 255) FlushBlock();
  }
  FlushBlock();
}

void CGifEncoder::EmitCounted(int code) {
  // Cleared before the rest, because ResetCodeState below may set it again.
  just_cleared_ = false;
  EmitCode(code);
  ++code_count_;
  // The decoder adds a table entry for each code after the first, and the width must grow when its
  // table does. With 9-bit codes the 255th code makes entry 511, so the next code takes 10 bits
  // and the following step is at 255 + 512 = 767.
  if (code_count_ == bump_point_) {
    ++code_bits_;
    bump_point_ += 1 << (code_bits_ - 1);
  }
  // Tested with >= because the run methods lower clear_point_ again when code_count_ may already
  // be beyond it.
  if (code_count_ >= clear_point_) {
    EmitCode(clear_code_);
    ResetCodeState();
  }
}

namespace {

// Newton's method from a power of two above the root. For 10 it goes from 4 to 3 and stops.
// RunCost corrects the result, so a near value is enough.
int64_t IntegerSqrt(int64_t x) {
  if (x < 2) return x;
  int digits = 0;
  for (int64_t v = x; v != 0; v >>= 2) ++digits;
  int64_t r = int64_t{1} << digits;
  for (;;) {
    const int64_t next = (x / r + r) / 2;
    if (next == r || next == r + 1) return r;
    r = next;
  }
}

}  // namespace

// Counts the codes a run needs after a clear, when each code can be one pixel longer than the
// last: k codes cover k(k+1)/2 pixels. 10 pixels take 4 codes, 1+2+3+4. Longer runs first use up
// whole tables of max_codes_ codes.
int CGifEncoder::RunCost(int count) const {
  const int64_t m = max_codes_;
  const int64_t per_table = m * (m + 1) / 2;
  int64_t n = count, cost = 0;
  while (n >= per_table) {
    cost += m;
    n -= per_table;
  }
  if (n > 0) {
    int64_t k = IntegerSqrt(n);
    while (k > 0 && k * (k + 1) >= 2 * n) --k;
    while (k * (k + 1) < 2 * n) ++k;
    cost += k;
  }
  return int(cost);
}

// Sends a run into an empty table. Each code makes the decoder learn the next longer string, so
// length n has code base_code_ + n - 2. With base_code_ 258, 10 pixels become the pixel, 258, 259
// and 260. The caller must have just cleared the table.
void CGifEncoder::EmitFromClear(int count, int pixel) {
  clear_point_ = max_codes_;
  table_pixel_ = pixel;
  int k = 1;
  while (count > 0) {
    if (k == 1) {
      // Set before EmitCounted here and below, since a clear inside it has to leave table_max_ at
      // 0.
      table_max_ = 1;
      EmitCounted(pixel);
      count -= 1;
    } else if (count >= k) {
      table_max_ = k;
      EmitCounted(base_code_ + k - 2);
      count -= k;
    } else {
      // The remainder uses a shorter known string, yet the decoder still learns one string longer
      // than the previous code's.
      ++table_max_;
      EmitCounted(count == 1 ? pixel : base_code_ + count - 2);
      count = 0;
    }
    // A count of 0 means the table was cleared on the way, so the lengths start again at one
    // pixel.
    k = code_count_ == 0 ? 1 : k + 1;
  }
  clear_point_ = initial_clear_point_;
}

void CGifEncoder::EmitRun(int count, int pixel) {
  if (count == 1) {
    EmitCounted(pixel);
    return;
  }
  if (just_cleared_) {
    EmitFromClear(count, pixel);
    return;
  }
  if (table_max_ < 2 || table_pixel_ != pixel) {
    // Weighs a clear plus growing strings against single pixels. 4 pixels cost 1 + 3 codes, no
    // gain, and go out singly; 5 also cost 1 + 3 and are worth the clear.
    if (1 + RunCost(count) < count) {
      EmitCode(clear_code_);
      ResetCodeState();
      EmitFromClear(count, pixel);
    } else {
      for (int i = 0; i < count; ++i) EmitCounted(pixel);
    }
    return;
  }
  // Reuses the strings already learned. With table_max_ 4, 11 pixels take two codes of length 4
  // and one of length 3.
  int repeats = count / table_max_;
  int leftover = count % table_max_;
  int extra = leftover > 0 ? 1 : 0;
  // The table would fill up midway. Only the codes that still fit are repeated, and the rest is
  // priced as a clear and a new start.
  if (code_count_ + repeats + extra > max_codes_) {
    repeats = max_codes_ - code_count_;
    leftover = count - repeats * table_max_;
    extra = 1 + RunCost(leftover);
  }
  if (1 + RunCost(count) < repeats + extra) {
    EmitCode(clear_code_);
    ResetCodeState();
    EmitFromClear(count, pixel);
    return;
  }
  clear_point_ = max_codes_;
  const int table_code = base_code_ + table_max_ - 2;
  for (int i = 0; i < repeats; ++i) EmitCounted(table_code);
  if (leftover > 0) {
    // True when the last repeat reached max_codes_ and EmitCounted cleared the table; the string
    // codes are then gone.
    if (just_cleared_)
      EmitFromClear(leftover, pixel);
    else if (leftover == 1)
      EmitCounted(pixel);
    else
      EmitCounted(base_code_ + leftover - 2);
  }
  clear_point_ = initial_clear_point_;
}

// Sets up the code numbers. Starting at 9 bits, clear is 256, end 257, the first string 258, and a
// table holds at most 3837 codes, which stays below the step to 13 bits.
void CGifEncoder::Compress(int initial_bits) {
  initial_code_bits_ = initial_bits;
  clear_code_ = 1 << (initial_bits - 1);
  end_code_ = clear_code_ + 1;
  base_code_ = clear_code_ + 2;
  initial_bump_point_ = clear_code_ - 1;
  // Outside runs the table is cleared early. From 4 starting bits up this comes before the first
  // width step: 254 against 255 at 9 bits.
  initial_clear_point_ = initial_bits <= 3 ? 9 : clear_code_ - 2;
  max_codes_ = 4093 - clear_code_;
  bit_buffer_ = 0;
  bit_count_ = 0;
  block_length_ = 0;
  ResetCodeState();
  EmitCode(clear_code_);
  run_count_ = 0;
  for (;;) {
    const int c = GetPixel();
    // The end value -1 differs from every pixel, so the last run is sent here before the loop
    // ends.
    if (run_count_ > 0 && c != run_pixel_) {
      EmitRun(run_count_, run_pixel_);
      run_count_ = 0;
    }
    if (c < 0) break;
    if (run_count_ > 0) {
      ++run_count_;
    } else {
      run_pixel_ = c;
      run_count_ = 1;
    }
  }
  EmitCode(end_code_);
  FlushBits();
}

int CBitmapGifEncoder::GetPixel() {
  uint8_t p = 0;
  return bitmap_->ReadNextPixel(&p) ? p : -1;
}

bool CBitmapGifEncoder::PutBytes(const uint8_t* bytes, size_t count) { return writer_->Write(bytes, count) != 0; }

int BitsForColours(int colours) {
  for (int bits = 1; bits <= 8; ++bits)
    if (colours <= (1 << bits)) return bits;
  return 0;
}

int EncodeBitmapAsGIF(CDIBitmap* bitmap, CGrowingHandleWriter* writer) {
  // Must come before the encoder arguments are read: it alters the bitmap's colour count and
  // transparent index, and fewer colours mean shorter codes.
  bitmap->CompactPalette();
  bitmap->ResetReader();
  CBitmapGifEncoder encoder(bitmap, writer);
  return encoder.Encode(bitmap->width, bitmap->height, false, bitmap->transparent_index,
                        bitmap->transparent_index, BitsForColours(bitmap->colour_count), bitmap->palette);
}

KLHandle ExportGIFRunLength(CDIBitmap* bitmap) {
  if (bitmap == nullptr || bitmap->pixels == nullptr || bitmap->pixel_format != kDIBIndexed) return 0;
  CGrowingHandleWriter writer;
  if (writer.Open() != 0) return 0;
  if (EncodeBitmapAsGIF(bitmap, &writer) != 0) return 0;  // a short image is no image
  return writer.Detach();
}

// ---------------------------------------------------------------------------------------
// LZW encoder.

namespace {

// Larger than the 4096 possible codes, so free slots always remain.
constexpr int kHashSize = 5003;
constexpr int kMaxCode = 4095;

// A known string, stored as the code of all but its last pixel plus that pixel. Code 0 can mean
// empty because strings are numbered from clear_code + 2.
struct LzwEntry {
  uint16_t prefix;
  uint16_t code;  // 0: empty
  uint8_t pixel;
};

struct LzwState {
  GIFByteFunc put;
  void* put_state;
  int code_width;
  int clear_code;
  int end_code;
  int next_code;
  int code_limit;
  uint32_t bit_position;
  uint8_t buffer[260];
  std::vector<LzwEntry> table;
};

int LzwEmit(LzwState* s, int code) {
  // Sends the full bytes as one block before adding a code. Below 254 bytes, a code of up to 12
  // bits still fits the buffer; the unfinished byte moves to the front.
  if (s->bit_position / 8 >= 254) {
    const uint32_t whole = s->bit_position / 8;
    const uint8_t len = uint8_t(whole);
    if (int rc = s->put(s->put_state, &len, 1); rc != 0) return rc;
    if (int rc = s->put(s->put_state, s->buffer, whole); rc != 0) return rc;
    const uint8_t partial = s->buffer[whole];
    // The bits are ORed in below, so the buffer must be zero beyond the write position.
    std::memset(s->buffer, 0, sizeof s->buffer);
    s->buffer[0] = partial;
    s->bit_position %= 8;
  }
  uint32_t value = uint32_t(code);
  uint32_t at = s->bit_position;
  // Splits a code over bytes. At bit 3, the 9-bit code 258 puts its low 5 bits, 2, into this byte
  // as 16 and the remaining 8 into the next.
  for (int bits = s->code_width; bits > 0;) {
    const int shift = int(at % 8);
    const int take = 8 - shift < bits ? 8 - shift : bits;
    s->buffer[at / 8] |= uint8_t((value & ((1u << take) - 1)) << shift);
    value >>= take;
    at += uint32_t(take);
    bits -= take;
  }
  s->bit_position = at;
  return 0;
}

void LzwReset(LzwState* s, int code_size) {
  s->code_width = code_size + 1;
  s->clear_code = 1 << code_size;
  s->end_code = s->clear_code + 1;
  s->next_code = s->clear_code + 2;
  s->code_limit = 1 << s->code_width;
  for (auto& e : s->table) e.code = 0;
}

int LzwRun(LzwState* s, int code_size, GIFPixelFunc pixels, void* pixel_state) {
  const uint8_t size_byte = uint8_t(code_size);
  if (int rc = s->put(s->put_state, &size_byte, 1); rc != 0) return rc;
  LzwReset(s, code_size);
  s->bit_position = 0;
  std::memset(s->buffer, 0, sizeof s->buffer);
  if (int rc = LzwEmit(s, s->clear_code); rc != 0) return rc;
  int prefix = pixels(pixel_state);
  // -1 is an empty image, which gets just the clear and end codes; lower values are errors and go
  // back to the caller.
  if (prefix < -1) return prefix;
  if (prefix >= 0) {
    for (;;) {
      const int c = pixels(pixel_state);
      if (c == -1) break;
      if (c < 0) return c;
      // Pixel 3 after prefix 10 gives 96 ^ 10 = 106. Collisions then try 107, 110 and 115, as the
      // step grows by 2.
      int h = ((c << 5) ^ prefix) % kHashSize;
      int step = 1;
      bool found = false;
      bool have_slot = false;
      for (int probes = 0; probes < kHashSize; ++probes) {
        LzwEntry& e = s->table[size_t(h)];
        if (e.code == 0) {
          have_slot = true;
          break;
        }
        if (e.prefix == prefix && e.pixel == c) {
          prefix = e.code;
          found = true;
          break;
        }
        h = (h + step) % kHashSize;
        step += 2;
      }
      if (found) continue;
      if (int rc = LzwEmit(s, prefix); rc != 0) return rc;
      const int before = s->next_code;
      if (s->next_code <= kMaxCode) {
        // Without a free slot on the probe path the string is simply not remembered; the
        // decoder's table stays in step because the code number is still used up.
        if (have_slot) s->table[size_t(h)] = LzwEntry{uint16_t(prefix), uint16_t(s->next_code), uint8_t(c)};
        ++s->next_code;
      }
      // The width grows once the number just assigned no longer fits: 512 moves 9-bit codes to 10.
      // At 12 bits next_code stops at 4096, and the next new string meets the limit and clears the
      // table.
      if (before == s->code_limit) {
        if (s->code_width >= 12) {
          if (int rc = LzwEmit(s, s->clear_code); rc != 0) return rc;
          LzwReset(s, code_size);
        } else {
          ++s->code_width;
          s->code_limit <<= 1;
        }
      }
      prefix = c;
    }
    if (int rc = LzwEmit(s, prefix); rc != 0) return rc;
  }
  if (int rc = LzwEmit(s, s->end_code); rc != 0) return rc;
  const uint32_t bytes = (s->bit_position + 7) / 8;
  if (bytes > 0) {
    const uint8_t len = uint8_t(bytes);
    if (int rc = s->put(s->put_state, &len, 1); rc != 0) return rc;
    if (int rc = s->put(s->put_state, s->buffer, bytes); rc != 0) return rc;
  }
  // The empty block that ends the pixel data.
  const uint8_t zero = 0;
  return s->put(s->put_state, &zero, 1);
}

}  // namespace

int GIFEncodeLZW(int code_size, GIFPixelFunc pixels, void* pixel_state, GIFByteFunc bytes, void* byte_state) {
  if (code_size == 1) code_size = 2;
  if (code_size < 2 || code_size > 9) return -3;
  auto s = std::make_unique<LzwState>();
  s->put = bytes;
  s->put_state = byte_state;
  try {
    s->table.resize(kHashSize);
  } catch (const std::bad_alloc&) {
    return -2;
  }
  return LzwRun(s.get(), code_size, pixels, pixel_state);
}

namespace {

int BitmapPixel(void* state) {
  uint8_t p = 0;
  return static_cast<CDIBitmap*>(state)->ReadNextPixel(&p) ? p : -1;
}

int WriterBytes(void* state, const uint8_t* bytes, size_t count) {
  return static_cast<CGrowingHandleWriter*>(state)->Write(bytes, count) ? 0 : -4;
}

}  // namespace

int WriteGIF89a(CDIBitmap* bitmap, CGrowingHandleWriter* writer) {
  // An unusable depth becomes 8, so the palette copy never passes 256 entries.
  const int depth = int(bitmap->depth < 1 || bitmap->depth > 8 ? 8 : bitmap->depth);
  std::vector<uint8_t> head;
  head.insert(head.end(), {'G', 'I', 'F', '8', '9', 'a'});
  auto word = [&head](uint32_t v) {
    head.push_back(uint8_t(v));
    head.push_back(uint8_t(v >> 8));
  };
  word(uint32_t(bitmap->width));
  word(uint32_t(bitmap->height));
  head.push_back(uint8_t(0x80 | ((depth - 1) & 7) << 4 | (depth - 1)));
  head.push_back(0);
  head.push_back(0);
  head.insert(head.end(), &bitmap->palette[0][0], &bitmap->palette[0][0] + (size_t(3) << depth));
  // The transparent flag only when the image has a transparent colour.
  const bool transparent = bitmap->transparent_index >= 0 && bitmap->transparent_index < (1 << depth);
  // The block is written in either case; without a transparent colour its flag and index are 0.
  head.insert(head.end(), {0x21, 0xF9, 4, uint8_t(transparent ? 1 : 0), 0, 0,
                           uint8_t(transparent ? bitmap->transparent_index : 0), 0});
  head.push_back(0x2C);
  word(0);
  word(0);
  word(uint32_t(bitmap->width));
  word(uint32_t(bitmap->height));
  head.push_back(0);
  if (!writer->Write(head.data(), head.size())) return -4;
  bitmap->ResetReader();
  // The code size is 8 whatever the depth, so each byte value the reader can return has a code.
  if (int rc = GIFEncodeLZW(8, BitmapPixel, bitmap, WriterBytes, writer); rc != 0) return rc;
  const uint8_t trailer = 0x3B;
  return writer->Write(&trailer, 1) ? 0 : -4;
}

KLHandle ExportGIF89a(CDIBitmap* bitmap) {
  if (bitmap == nullptr || bitmap->pixels == nullptr || bitmap->pixel_format != kDIBIndexed) return 0;
  CGrowingHandleWriter writer;
  if (writer.Open() != 0) return 0;
  if (WriteGIF89a(bitmap, &writer) != 0) return 0;
  return writer.Detach();
}

// Writes the low bits with a dot between groups of four: 0xA5 with 8 bits gives "1010.0101". The
// results rotate through eight static buffers, so a string is overwritten by the eighth call after
// it.
const char* FormatBitString(uint32_t value, int bits) {
  static char buffers[8][64];
  static int next = 0;
  char* out = buffers[next];
  next = (next + 1) % 8;
  if (bits > 32) bits = 32;
  size_t at = 0;
  for (int i = bits - 1; i >= 0; --i) {
    out[at++] = (value >> i) & 1 ? '1' : '0';
    if (i > 0 && i % 4 == 0) out[at++] = '.';
  }
  out[at] = 0;
  return out;
}
