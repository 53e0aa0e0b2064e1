// QuickDraw picture opcodes (big-endian), the opcode length rule and the row decoders that
// the picture reader and renderer share; the header's layout (size, frame, version, the file
// header before it) is client/objects/pictformat.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/objects/pictformat.h"
#include "runtime/klbytes.h"

inline constexpr size_t kPictV2HeaderDataSize = 24;
inline constexpr size_t kPictV2HeaderRectAt = 12;  // in the extended header's data
inline constexpr uint16_t kPictExtendedHeader = 0xFFFE;
inline constexpr uint16_t kPictPlainV2Header = 0xFFFF;
inline constexpr uint16_t kPictHeaderOpcode = 0x0C00;

inline constexpr uint16_t kOpNop = 0x0000;
inline constexpr uint16_t kOpClip = 0x0001;
inline constexpr uint16_t kOpDefHilite = 0x001E;
inline constexpr uint16_t kOpOpColor = 0x001F;
inline constexpr uint16_t kOpBitsRect = 0x0090;
inline constexpr uint16_t kOpBitsRgn = 0x0091;
inline constexpr uint16_t kOpPackBitsRect = 0x0098;
inline constexpr uint16_t kOpPackBitsRgn = 0x0099;
inline constexpr uint16_t kOpDirectBitsRect = 0x009A;
inline constexpr uint16_t kOpDirectBitsRgn = 0x009B;
inline constexpr uint16_t kOpShortComment = 0x00A0;
inline constexpr uint16_t kOpLongComment = 0x00A1;
inline constexpr uint16_t kOpEndPic = 0x00FF;
inline constexpr uint32_t kPictDirectBaseAddress = 0x000000FF;

// Pixel map fields after the bounds: version, pack type, pack size, resolutions, pixel
// type, pixel size, component count and size, plane bytes, table and reserved.
inline constexpr size_t kPixMapTailSize = 36;
inline constexpr size_t kPixMapPixelSizeAt = 18;  // in that tail
inline constexpr size_t kPixMapPackTypeAt = 2;
inline constexpr size_t kPixMapComponentCountAt = 20;
inline constexpr size_t kPictColourEntrySize = 8;
// Rows with row bytes below this carry a one-byte packed length, others a 16-bit one.
inline constexpr uint32_t kPictWordCountRowBytes = 251;

// A rectangle held as left, top, right, bottom (stored top, left, bottom, right).
struct PictRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
};

PictRect ReadPictRect(KLByteReader& r);

// Data bytes following an opcode whose data starts at r.pos(): -1 when no length can be
// given (a pattern of a type other than 2). A length word past the end gives 0. Never
// moves the reader.
int64_t PictOpcodeLength(uint16_t opcode, const KLByteReader& r);

// Skips an opcode's data for the opcodes that both walkers treat alike (no data, clip
// region, comments, texts and the length rule). False when the data runs past the end or
// no length can be given.
bool SkipPictOpcode(uint16_t opcode, KLByteReader& r);

// PackBits decoding; output stops at the destination's end and input at the source's.
// Returns the units written.
size_t UnpackBitsBytes(uint8_t* dest, size_t dest_size, const uint8_t* src, size_t src_size);
size_t UnpackBitsWords(uint16_t* dest, size_t dest_count, const uint8_t* src, size_t src_size);
// Planes (alpha first with four) to red, green, blue triples.
void PlanesToRGB(const uint8_t* planes, size_t pixels, int plane_count, uint8_t* rgb);
// 16-bit pixels (x, 5 red, 5 green, 5 blue) to red, green, blue triples.
void Pixels16ToRGB(const uint16_t* words, size_t pixels, uint8_t* rgb);
// PackBits encoding of one row; returns the bytes written (dest holds count + count/127 + 1).
size_t PackBitsRow(const uint8_t* src, uint8_t* dest, size_t count);

// The picture's start: size word, frame, version (1, or 2 with its 24-byte header). `frame`
// receives the picture frame and `mapping` the rectangle destinations are mapped from (the
// frame, or the extended version 2 header's rectangle). With strict_v2 the version 2
// header must be the extended (0xFFFE) or plain (0xFFFF) kind. False for anything else or
// an empty rectangle.
bool ReadPictStart(KLByteReader& r, PictRect* frame, PictRect* mapping, bool* v2, bool strict_v2);

// One stored row of a bitmap opcode: packed rows carry a byte count first (a 16-bit one
// from kPictWordCountRowBytes row bytes on). Null when the row runs past the end.
const uint8_t* ReadPictRow(KLByteReader& r, uint32_t row_bytes, bool packed, size_t* size);

// The fields of a direct image (0x9A, 0x9B) after the base address, read up to its pixel
// data (the region of 0x9B skipped). False when they run past the end or the component
// count is not 3 or 4.
struct PictDirectHeader {
  uint32_t row_bytes = 0;
  PictRect bounds, src, dst;
  int pack_type = 0;
  int components = 0;
  size_t per_row = 0;  // pixels per row for pack types 3 and 4
};
bool ReadPictDirectHeader(uint16_t op, KLByteReader& r, PictDirectHeader* out);

// Decodes one packed direct row (pack type 3 or 4) into red, green, blue triples of
// per_row pixels; the scratch vectors are sized here.
void DecodeDirectRow(const PictDirectHeader& h, const uint8_t* data, size_t size, std::vector<uint16_t>* words,
                     std::vector<uint8_t>* planes, std::vector<uint8_t>* rgb);
