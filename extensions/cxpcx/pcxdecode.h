// PCX images decoded into a packed device-independent bitmap of the window system: a movable
// global block holding the BITMAPINFOHEADER, the colour table and the pixel rows (bottom-up,
// each row the standard DIB row size), and the 200-dpi halving of monochrome images into
// 8-bit grey.
//
// Every header field is checked before it is used and every byte read lies inside the data
// given: damaged or hostile files give kCXPartlyInterpreted (5009) and leave no bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/cxabi/cxparamblock.h"
#include "platform/win32/types.h"

namespace cxpcx {

// The PCX file header's size: the run-length data starts after it.
inline constexpr size_t kPcxHeaderSize = 128;
// The largest bitmap decoded (pixel bytes): a file announcing more is refused as damaged.
inline constexpr uint64_t kMaxImageBytes = uint64_t{256} << 20;

struct PcxImage {
  HGLOBAL bitmap = nullptr;  // the packed DIB; owned
  int32_t width = 0;
  int32_t height = 0;
  bool halfSize = false;  // the file says 200 by 200 dpi
};

// Decodes the whole file into *image (any earlier bitmap freed first). 0; 5009 for a file
// that is no PCX image, truncated or inconsistent; 5000 when the bitmap cannot be allocated.
// On failure *why (when given) says what was wrong, in words for the user.
CXResult DecodePcx(const uint8_t* data, size_t size, PcxImage* image, std::string* why = nullptr);

// Halves a decoded 1-bit image into an 8-bit grey one (each pixel 63 for every pixel of the
// lighter colour, white for black and white, among the 2 x 2 it covers). The image stays as it was when it is not 1-bit, would become empty
// or memory runs out. True when it was halved.
bool HalveMonochrome(PcxImage* image);

// Frees the bitmap.
void FreePcxImage(PcxImage* image);

// True when the first bytes look like a PCX file (byte 0 = 10, version at most 5, run-length
// encoded, 1 to 8 bits per pixel).
bool LooksLikePcx(const uint8_t* data, size_t size);

}  // namespace cxpcx
