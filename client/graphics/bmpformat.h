// Layout of Windows bitmap data (little-endian) and the BMPInfo that ParseBMPHeader fills.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kBMPFileHeaderSize = 14;
inline constexpr size_t kBMPFileBitsOffsetAt = 10;  // 32-bit offset of the pixel data
inline constexpr uint16_t kBMPSignature = 0x4D42;   // "BM"
inline constexpr uint32_t kBMPInfoHeaderSize = 40;
inline constexpr uint32_t kBMPCoreHeaderSize = 12;
inline constexpr size_t kBMPMinimumData = 54;  // file header + info header

// Info header fields, from the header's start.
inline constexpr size_t kBMPInfoWidthAt = 4;
inline constexpr size_t kBMPInfoHeightAt = 8;
inline constexpr size_t kBMPInfoBitCountAt = 14;
inline constexpr size_t kBMPInfoCompressionAt = 16;
inline constexpr size_t kBMPInfoColoursUsedAt = 32;
// Core header fields.
inline constexpr size_t kBMPCoreWidthAt = 4;
inline constexpr size_t kBMPCoreHeightAt = 6;
inline constexpr size_t kBMPCoreBitCountAt = 10;

inline constexpr uint32_t kBMPCompressionMasks = 3;
inline constexpr size_t kBMPMasksSize = 12;
static_assert(kBMPFileHeaderSize + kBMPInfoHeaderSize == kBMPMinimumData);

// What ParseBMPHeader found. Offsets count from the start of the data given to it.
struct BMPInfo {
  size_t header = 0;
  size_t bits = 0;
  size_t colour_table = 0;  // colour entries or the three masks
  bool has_colour_table = false;
  int32_t width = 0;
  int32_t height = 0;  // made positive
  uint32_t colour_count = 0;
  uint16_t entry_size = 0;  // 3 core, 4 info
  uint16_t bits_per_pixel = 0;
  uint32_t compression = 0;
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  bool top_down = false;
  int64_t stride = 0;
};

// 0, or -1 when the data is not a readable bitmap: fewer than 54 bytes, an unknown header
// size, a zero or negative width, a zero height, a colour table or masks outside the data,
// or fewer bytes than the rows need. The colour count is at most 256 and at most
// 2^bits per pixel.
int ParseBMPHeader(BMPInfo* info, const uint8_t* data, size_t size);

// Pixel unpackers. Each works backwards from the end of the row so that the packed bytes
// at its start are read before they are overwritten; `row` holds one byte (1, 2, 4 bits)
// or four bytes (16, 24 bits) per pixel.
void UnpackPixels1(uint8_t* row, size_t pixels);
void UnpackPixels2(uint8_t* row, size_t pixels);
void UnpackPixels4(uint8_t* row, size_t pixels);
// 16-bit little-endian pixels to blue, green, red, 0; masks null means 5-5-5.
void Unpack16BitPixels(uint8_t* row, size_t pixels, const uint32_t* masks);
void Unpack24BitPixels(uint8_t* row, size_t pixels);
// Unpacks by bit depth 1, 2, 4 (8 leaves the row as it is).
void UnpackPixelsByDepth(uint8_t* row, size_t pixels, int bits);
