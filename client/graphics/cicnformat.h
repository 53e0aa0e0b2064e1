// Layout of Mac colour icon data ('cicn', big-endian) and of the 16x16 one-bit icon.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kCicnPixRowBytesAt = 4;  // top three bits are flags
inline constexpr uint16_t kCicnRowBytesMask = 0x0FFF;
inline constexpr size_t kCicnPixBoundsAt = 6;  // top, left, bottom, right
inline constexpr size_t kCicnPixelSizeAt = 32;
inline constexpr size_t kCicnMaskRowBytesAt = 54;
inline constexpr size_t kCicnMaskBoundsAt = 56;
inline constexpr size_t kCicnIconRowBytesAt = 68;
inline constexpr size_t kCicnIconBoundsAt = 70;
inline constexpr size_t kCicnDataAt = 82;  // mask rows, icon rows, colour table, pixel rows
inline constexpr size_t kCicnTableSizeAt = 6;  // from the table's start: entries - 1
inline constexpr size_t kCicnTableEntriesAt = 8;
inline constexpr size_t kCicnTableEntrySize = 8;  // value, red, green, blue (16 bits each)

inline constexpr size_t kMonoIconRowsSize = 32;  // sixteen 16-bit rows
inline constexpr size_t kMonoIconSize = 64;      // image rows then mask rows
static_assert(kMonoIconSize == 2 * kMonoIconRowsSize);

// The transparent colour given to masked-out pixels of an imported colour icon.
inline constexpr uint8_t kCicnTransparentRed = 190;
inline constexpr uint8_t kCicnTransparentGreen = 191;
inline constexpr uint8_t kCicnTransparentBlue = 192;

struct CicnRect {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
};

// The parts of a colour icon, as offsets into its data, checked to lie inside it.
struct CicnLayout {
  uint32_t pix_row_bytes = 0;
  CicnRect bounds;
  uint16_t pixel_size = 0;
  uint32_t mask_row_bytes = 0;
  CicnRect mask_bounds;
  uint32_t icon_row_bytes = 0;
  CicnRect icon_bounds;
  size_t mask_rows = 0;  // offsets
  size_t icon_rows = 0;
  size_t table = 0;
  uint32_t table_entries = 0;
  size_t pixel_rows = 0;
};

// 0, or 4203 when the header fields are outside the data, a size is zero or negative, the
// colour table has more than 256 entries or the pixel rows run past the end.
int32_t ParseCicnLayout(const uint8_t* data, size_t size, CicnLayout* out);
