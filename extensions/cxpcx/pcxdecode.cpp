// The PCX decoder.
#include "extensions/cxpcx/pcxdecode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/win32/gdi.h"
#include "platform/win32/user.h"

namespace cxpcx {

namespace {

// Header fields (offsets in the file).
constexpr size_t kManufacturer = 0;
constexpr size_t kVersion = 1;
constexpr size_t kEncoding = 2;
constexpr size_t kBitsPerPixel = 3;
constexpr size_t kXMin = 4, kYMin = 6, kXMax = 8, kYMax = 10;
constexpr size_t kHorizontalDpi = 12, kVerticalDpi = 14;
constexpr size_t kPalette = 16;
constexpr size_t kPlanes = 65;
constexpr size_t kBytesPerLine = 66;

constexpr uint8_t kPcxMark = 10;
constexpr int32_t kMaxSide = 32767;
constexpr uint8_t kVgaPaletteMark = 12;
constexpr size_t kVgaPaletteBytes = 768;

// The colours of a 16-entry table the file leaves out (red, green, blue).
constexpr uint8_t kBuiltInColours[16][3] = {
    {0x00, 0x00, 0x00}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0x55, 0x55, 0x55}, {0x00, 0xAA, 0x00}, {0x00, 0x00, 0xAA},
    {0xFF, 0xFF, 0x55}, {0xFF, 0x55, 0xFF}, {0x55, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The standard row size of a DIB: whole 32-bit words.
uint64_t DibStride(uint64_t width, uint32_t bitCount) { return (width * bitCount + 31) / 32 * 4; }

RGBQUAD* ColourTable(BITMAPINFO* info) {
  return reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(info) + sizeof(BITMAPINFOHEADER));
}

// A packed DIB in a new movable block (zero-filled), locked: its header filled in.
HGLOBAL NewDib(int32_t width, int32_t height, uint16_t bitCount, uint32_t colours, uint32_t imageBytes,
               int32_t xPerMetre, int32_t yPerMetre, BITMAPINFO** locked) {
  const SIZE_T total = sizeof(BITMAPINFOHEADER) + colours * sizeof(RGBQUAD) + imageBytes;
  HGLOBAL block = GlobalAlloc(GHND, total);
  if (block == nullptr) return nullptr;
  auto* info = static_cast<BITMAPINFO*>(GlobalLock(block));
  if (info == nullptr) {
    (void)GlobalFree(block);
    return nullptr;
  }
  BITMAPINFOHEADER& h = info->bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bitCount;
  h.biCompression = BI_RGB;
  h.biSizeImage = imageBytes;
  h.biXPelsPerMeter = xPerMetre;
  h.biYPelsPerMeter = yPerMetre;
  h.biClrUsed = colours;
  h.biClrImportant = colours;
  *locked = info;
  return block;
}

// How a file line (planes x bytes-per-line decoded bytes) becomes a bitmap row: one bit per
// plane makes 4, 8 or 16 colours, 2 bits in one plane are widened to 4, 8 bits in 3 or 4
// planes are red, green, blue (and alpha), and anything else is stored as it comes. Bytes
// beyond the bitmap's row (a file's padding) are dropped.
enum class Layout { kPlanar, kTwoBit, kTrueColour, kPacked };

void LineToRow(const uint8_t* line, uint32_t bytesPerLine, uint32_t planes, uint32_t width, Layout layout,
               uint8_t* row, uint32_t stride) {
  switch (layout) {
    case Layout::kPacked:
      std::memcpy(row, line, std::min<size_t>(static_cast<size_t>(planes) * bytesPerLine, stride));
      return;
    case Layout::kTrueColour: {
      // Planes 0, 1, 2 are bytes 2, 1, 0 of the pixel; a fourth is byte 3.
      const uint32_t n = std::min(width, bytesPerLine);
      for (uint32_t p = 0; p < planes; ++p) {
        const uint8_t* from = line + static_cast<size_t>(p) * bytesPerLine;
        uint8_t* to = row + (p < 3 ? 2 - p : p);
        for (uint32_t x = 0; x < n; ++x) to[static_cast<size_t>(x) * planes] = from[x];
      }
      return;
    }
    case Layout::kTwoBit: {
      // Each byte's 4 pixels go into 2 bytes of two 4-bit pixels.
      const uint32_t n = std::min<uint32_t>(bytesPerLine, stride / 2);
      for (uint32_t x = 0; x < n; ++x) {
        const uint8_t v = line[x];
        row[2 * static_cast<size_t>(x)] = static_cast<uint8_t>((v >> 6 & 3) << 4 | (v >> 4 & 3));
        row[2 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>((v >> 2 & 3) << 4 | (v & 3));
      }
      return;
    }
    case Layout::kPlanar: {
      // Each byte's 8 pixels go into 4 bytes of two 4-bit pixels: of each pair of bits (from
      // the top) the first sets the plane's bit in the high nibble, the second in the low one.
      const uint32_t n = std::min<uint32_t>(bytesPerLine, stride / 4);
      for (uint32_t p = 0; p < planes; ++p) {
        const uint8_t* from = line + static_cast<size_t>(p) * bytesPerLine;
        const auto high = static_cast<uint8_t>(0x10 << p), low = static_cast<uint8_t>(0x01 << p);
        for (uint32_t x = 0; x < n; ++x) {
          const uint8_t v = from[x];
          uint8_t* to = row + static_cast<size_t>(x) * 4;
          for (int pair = 0; pair < 4; ++pair) {
            const int shift = 7 - 2 * pair;
            to[pair] |= static_cast<uint8_t>((v >> shift & 1 ? high : 0) | (v >> (shift - 1) & 1 ? low : 0));
          }
        }
      }
      return;
    }
  }
}

// Fills the DIB's colour table (blue, green, red, 0) from `rgb` (n entries), or with the
// stand-in of a table the file leaves out.
void FillColours(RGBQUAD* table, uint32_t n, const uint8_t* rgb, bool missing) {
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t r, g, b;
    if (!missing) {
      r = rgb[3 * i];
      g = rgb[3 * i + 1];
      b = rgb[3 * i + 2];
    } else if (n == 2) {
      r = g = b = i == 0 ? 0 : 0xFF;
    } else if (n == 16) {
      r = kBuiltInColours[i][0];
      g = kBuiltInColours[i][1];
      b = kBuiltInColours[i][2];
    } else {
      r = g = b = static_cast<uint8_t>(i);  // a grey ramp for a 256-colour table left out
    }
    table[i] = RGBQUAD{b, g, r, 0};
  }
}

}  // namespace

bool LooksLikePcx(const uint8_t* data, size_t size) {
  return data != nullptr && size > 3 && data[kManufacturer] == kPcxMark && data[kVersion] <= 5 &&
         data[kEncoding] == 1 && data[kBitsPerPixel] >= 1 && data[kBitsPerPixel] <= 8;
}

void FreePcxImage(PcxImage* image) {
  if (image->bitmap != nullptr) (void)GlobalFree(image->bitmap);
  *image = PcxImage{};
}

CXResult DecodePcx(const uint8_t* data, size_t size, PcxImage* image, std::string* why) {
  FreePcxImage(image);
  const auto fail = [why](CXResult r, std::string text) {
    if (why != nullptr) *why = std::move(text);
    return r;
  };
  if (data == nullptr || size < kPcxHeaderSize) return fail(kCXPartlyInterpreted, "too short for a PCX header");
  if (data[kManufacturer] != kPcxMark) return fail(kCXPartlyInterpreted, "not a PCX image");
  const uint8_t version = data[kVersion];
  const uint32_t bitsPerPixel = data[kBitsPerPixel];
  const uint32_t planes = data[kPlanes];
  const uint32_t bytesPerLine = Le16(data + kBytesPerLine);
  const uint16_t xMin = Le16(data + kXMin), yMin = Le16(data + kYMin);
  const uint16_t xMax = Le16(data + kXMax), yMax = Le16(data + kYMax);
  if (bitsPerPixel == 0 || planes == 0 || bytesPerLine == 0 || xMax < xMin || yMax < yMin)
    return fail(kCXPartlyInterpreted, "its header gives no pixels, planes, line length or size");
  const int32_t width = xMax - xMin + 1, height = yMax - yMin + 1;
  // The interface measures images in 16 bits.
  if (width > kMaxSide || height > kMaxSide)
    return fail(kCXPartlyInterpreted, std::to_string(width) + " x " + std::to_string(height) + " pixels is too large");

  const uint32_t colourBits = bitsPerPixel * planes;
  // 2 and 3 colour bits are widened to 4: a DIB has no such depths.
  const uint16_t bitCount = static_cast<uint16_t>(colourBits == 2 || colourBits == 3 ? 4 : colourBits);
  // Only depths a DIB can hold.
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    return fail(kCXPartlyInterpreted, std::to_string(colourBits) + " bits a pixel is not a depth it can show");
  const uint64_t stride = DibStride(static_cast<uint64_t>(width), bitCount);
  const uint64_t imageBytes = stride * static_cast<uint64_t>(height);
  if (imageBytes > kMaxImageBytes)
    return fail(kCXPartlyInterpreted, std::to_string(width) + " x " + std::to_string(height) + " pixels is too large");

  // The colour table: the header's 16 entries (2 for monochrome), or the 256 that follow the
  // mark 769 bytes before the end of an 8-bit version 5 file.
  uint32_t colours = 0;
  const uint8_t* rgb = data + kPalette;
  if (colourBits <= 15) {
    colours = colourBits == 1 ? 2 : 16;
    const size_t mark = size - (kVgaPaletteBytes + 1);
    if (colourBits == 8 && version == 5 && size >= kPcxHeaderSize + kVgaPaletteBytes + 1 &&
        data[mark] == kVgaPaletteMark) {
      colours = 256;
      rgb = data + mark + 1;
    }
  }
  bool missing = version == 0 || version == 1 || version == 3;
  if (!missing && colours > 0) missing = std::all_of(rgb, rgb + 3 * colours, [](uint8_t v) { return v == 0; });

  int32_t xPerMetre = Le16(data + kHorizontalDpi), yPerMetre = Le16(data + kVerticalDpi);
  const bool half = xPerMetre == 200 && yPerMetre == 200;
  if (half) xPerMetre = yPerMetre = 72;

  BITMAPINFO* info = nullptr;
  HGLOBAL block = NewDib(width, height, bitCount, colours, static_cast<uint32_t>(imageBytes), xPerMetre, yPerMetre,
                         &info);
  if (block == nullptr) return fail(kCXNoMemory, "not enough memory for the picture");
  FillColours(ColourTable(info), colours, rgb, missing);
  uint8_t* bits = reinterpret_cast<uint8_t*>(ColourTable(info) + colours);

  Layout layout = Layout::kPacked;
  if (planes >= 2 && planes <= 4 && bitsPerPixel == 1) layout = Layout::kPlanar;
  else if (planes == 1 && bitsPerPixel == 2) layout = Layout::kTwoBit;
  else if ((planes == 3 || planes == 4) && bitsPerPixel == 8) layout = Layout::kTrueColour;

  // Run-length data: a byte of 0xC0 and above counts the value byte after it. Every byte
  // needed lies inside the data; what follows the last line (such as a palette) is ignored.
  const size_t lineBytes = static_cast<size_t>(planes) * bytesPerLine;
  uint8_t* line = static_cast<uint8_t*>(std::malloc(lineBytes));
  if (line == nullptr) {
    (void)GlobalUnlock(block);
    (void)GlobalFree(block);
    return fail(kCXNoMemory, "not enough memory for the picture");
  }
  size_t at = kPcxHeaderSize, filled = 0;
  int32_t row = 0;
  while (row < height && at < size) {
    uint8_t value = data[at++];
    size_t count = 1;
    if (value >= 0xC0) {
      count = value & 0x3Fu;
      if (at >= size) break;
      value = data[at++];
    }
    while (count > 0 && row < height) {
      const size_t n = std::min(count, lineBytes - filled);
      if (n == 1) line[filled] = value;
      else std::memset(line + filled, value, n);
      filled += n;
      count -= n;
      if (filled == lineBytes) {
        // Rows are stored bottom-up.
        LineToRow(line, bytesPerLine, planes, static_cast<uint32_t>(width), layout,
                  bits + static_cast<size_t>(height - 1 - row) * stride, static_cast<uint32_t>(stride));
        filled = 0;
        ++row;
      }
    }
  }
  std::free(line);
  (void)GlobalUnlock(block);
  if (row < height) {
    (void)GlobalFree(block);
    return fail(kCXPartlyInterpreted,
                "the data ends in row " + std::to_string(row + 1) + " of " + std::to_string(height));
  }
  image->bitmap = block;
  image->width = width;
  image->height = height;
  image->halfSize = half;
  return kCXOk;
}

bool HalveMonochrome(PcxImage* image) {
  if (image->bitmap == nullptr) return false;
  auto* source = static_cast<const BITMAPINFO*>(GlobalLock(image->bitmap));
  if (source == nullptr) return false;
  const BITMAPINFOHEADER& sh = source->bmiHeader;
  const int32_t width = image->width / 2, height = image->height / 2;
  if (sh.biBitCount != 1 || width <= 0 || height <= 0) {
    (void)GlobalUnlock(image->bitmap);
    return false;
  }
  const uint32_t sourceStride = static_cast<uint32_t>(DibStride(static_cast<uint64_t>(image->width), 1));
  const uint32_t stride = (static_cast<uint32_t>(width) + 3) & ~3u;
  BITMAPINFO* info = nullptr;
  HGLOBAL block = NewDib(width, height, 8, 256, stride * static_cast<uint32_t>(height), sh.biXPelsPerMeter,
                         sh.biYPelsPerMeter, &info);
  if (block == nullptr) {
    (void)GlobalUnlock(image->bitmap);
    return false;
  }
  RGBQUAD* grey = ColourTable(info);
  for (uint32_t i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(i <= 251 ? i : 255);
    grey[i] = RGBQUAD{v, v, v, 0};
  }
  const auto* colours = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(source) + sizeof(BITMAPINFOHEADER));
  const auto* sourceBits = reinterpret_cast<const uint8_t*>(colours + 2);
  uint8_t* bits = reinterpret_cast<uint8_t*>(grey + 256);
  // A pixel counts when it shows the lighter of the image's two colours, so a table with
  // white first does not come out as a negative.
  auto lightness = [](const RGBQUAD& c) { return c.rgbRed * 299 + c.rgbGreen * 587 + c.rgbBlue * 114; };
  const int lit = lightness(colours[1]) < lightness(colours[0]) ? 0 : 1;
  auto bit = [&](const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7)) & 1) == lit ? 1 : 0; };
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* r0 = sourceBits + static_cast<size_t>(2 * y) * sourceStride;
    const uint8_t* r1 = r0 + sourceStride;
    uint8_t* row = bits + static_cast<size_t>(y) * stride;
    for (int32_t x = 0; x < width; ++x) {
      const int set = bit(r0, 2 * x) + bit(r0, 2 * x + 1) + bit(r1, 2 * x) + bit(r1, 2 * x + 1);
      row[x] = static_cast<uint8_t>(63 * set);
    }
  }
  (void)GlobalUnlock(block);
  (void)GlobalUnlock(image->bitmap);
  (void)GlobalFree(image->bitmap);
  image->bitmap = block;
  image->width = width;
  image->height = height;
  return true;
}

}  // namespace cxpcx
