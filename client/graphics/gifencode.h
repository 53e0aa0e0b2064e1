// GIF writers: a run-length code emitter behind CGifEncoder (export code 1) and an LZW
// encoder (export code 2). Neither interlaces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/graphics/dibitmap.h"
#include "client/graphics/handlewriter.h"

// Writes a GIF file whose code stream describes runs of one colour only; any GIF decoder
// reads it. Pixels come from GetPixel, bytes go to PutBytes.
class CGifEncoder {
 public:
  virtual ~CGifEncoder() = default;
  // The next pixel value in row order, or -1 at the end.
  virtual int GetPixel() = 0;
  // Writes bytes; false when they could not be written.
  virtual bool PutBytes(const uint8_t* bytes, size_t count) = 0;

  // Writes the whole file. 0, or -1 when a write failed (the output is then incomplete).
  // transparent_index -1: no graphic control extension and "GIF87a".
  int Encode(int32_t w, int32_t h, bool interlace, int background, int transparent_index, int bits,
             const uint8_t (*palette)[3]);
  // Steps the current column and row in GIF interlace order.
  void NextInterlacedPixel();

  int32_t width = 0, height = 0, current_column = 0, current_row = 0;
  int64_t pixel_count = 0;
  int interlace_pass = 0;
  bool interlaced = false;

 private:
  void Put(const uint8_t* bytes, size_t count);
  void PutByte(uint8_t b) { Put(&b, 1); }
  void PutWord(uint16_t w);
  void Compress(int initial_bits);
  void ResetCodeState();
  void EmitCode(int code);
  void EmitCounted(int code);
  void EmitRun(int count, int pixel);
  void EmitFromClear(int count, int pixel);
  void FlushBits();
  void FlushBlock();
  int RunCost(int count) const;

  bool failed_ = false;
  int run_pixel_ = 0, base_code_ = 0, run_count_ = 0;
  int table_pixel_ = 0, table_max_ = 0;
  bool just_cleared_ = false;
  int code_bits_ = 0, initial_code_bits_ = 0, code_count_ = 0;
  int bump_point_ = 0, initial_bump_point_ = 0;
  int clear_point_ = 0, initial_clear_point_ = 0;
  int max_codes_ = 0, clear_code_ = 0, end_code_ = 0;
  uint32_t bit_buffer_ = 0;
  int bit_count_ = 0;
  uint8_t block_[255] = {};
  int block_length_ = 0;
};

// Reads pixels from a bitmap and appends to a writer.
class CBitmapGifEncoder : public CGifEncoder {
 public:
  CBitmapGifEncoder(CDIBitmap* bitmap, CGrowingHandleWriter* writer) : bitmap_(bitmap), writer_(writer) {}
  int GetPixel() override;
  bool PutBytes(const uint8_t* bytes, size_t count) override;

 private:
  CDIBitmap* bitmap_;
  CGrowingHandleWriter* writer_;
};

// 1 for up to 2 colours, 2 up to 4, ... 8 up to 256; 0 above.
int BitsForColours(int colours);
// Compacts the palette and writes the bitmap through the encoder: 0, or -1 when a write
// failed.
int EncodeBitmapAsGIF(CDIBitmap* bitmap, CGrowingHandleWriter* writer);

// The pixel function returns the next pixel (0..255) or -1 at the end; the byte function
// writes bytes and returns 0, or a non-zero code that ends the encoding.
using GIFPixelFunc = int (*)(void* state);
using GIFByteFunc = int (*)(void* state, const uint8_t* bytes, size_t count);
// 0; -2 when the table cannot be allocated; -3 for a code size outside 2..9 (1 is raised to
// 2); the first non-zero result of the byte function; or a negative pixel value other than
// -1.
int GIFEncodeLZW(int code_size, GIFPixelFunc pixels, void* pixel_state, GIFByteFunc bytes, void* byte_state);
// "GIF89a" with a 256-entry table and the LZW stream of code size 8; the transparent flag
// is set only when the bitmap has a transparent index. 0 or the encoder's error.
int WriteGIF89a(CDIBitmap* bitmap, CGrowingHandleWriter* writer);

// Diagnostic text of the low `bits` bits, most significant first, "." between groups of
// four. The result lives in one of eight rotating buffers.
const char* FormatBitString(uint32_t value, int bits);
