// Device-independent bitmaps: DIB sections, conversion both ways, drawing DIBs.
#include <algorithm>
#include <cstring>

#include "platform/gdi/dc.h"
#include "platform/gdi/dib.h"

using namespace vell::gdi;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Colours of the DC's selected palette, or an empty list when there is no DC or no palette, so
// callers may pass a null DC.
std::vector<uint32_t> PaletteOf(const DeviceContext* dc) {
  return dc && dc->a.palette ? dc->a.palette->Rgb() : std::vector<uint32_t>();
}

// Reads the header and colour table into a DibLayout, with the DC's palette at hand for tables
// that hold palette indexes. `dc` may be null. An unknown usage fails without setting the last
// error; a header that cannot be read sets ERROR_INVALID_PARAMETER.
bool Layout(const DeviceContext* dc, const BITMAPINFO* info, UINT usage, DibLayout* out) {
  if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return false;
  if (!ReadDibLayout(info, usage, PaletteOf(dc), out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// Tells whether a DIB section can keep its pixels in the program's own format. Explicit masks are
// accepted when they describe 8-8-8 at 32 bits or 5-5-5 otherwise; a 5-6-5 section, with red mask
// 0xF800, is turned down.
bool DirectlyStorable(const DibLayout& d) {
  if (d.compression == BI_RGB) return true;
  if (d.bits_per_pixel == 32) return d.masks[0] == 0xFF0000 && d.masks[1] == 0xFF00 && d.masks[2] == 0xFF;
  return d.masks[0] == 0x7C00 && d.masks[1] == 0x3E0 && d.masks[2] == 0x1F;
}

// A destination rectangle turned around horizontally or vertically (see Blit's rule for
// negative extents).
RECT FlipX(const RECT& r) { return RECT{r.right - (r.right >= r.left ? 1 : -1), r.top, r.left - (r.right >= r.left ? 1 : -1), r.bottom}; }
// The end edge is exclusive, hence the shift by one. Top 0 and bottom 5 become top 4 and bottom
// -1, which walks rows 4 to 0. Flipping again gives 0 and 5 back.
RECT FlipY(const RECT& r) { return RECT{r.left, r.bottom - (r.bottom >= r.top ? 1 : -1), r.right, r.top - (r.bottom >= r.top ? 1 : -1)}; }

// Draws image rows [top, top + rows) of the DIB (top-down numbering), columns [x0, x1), into
// the destination rectangle (surface units; extents as given).
void DrawDibPart(DeviceContext& dc, const DibLayout& dib, const uint8_t* bits, int32_t top, int32_t rows,
                 int32_t x0, int32_t x1, RECT dest, DWORD rop) {
  RECT damage{0, 0, 0, 0};
  Target t = BeginDrawing(dc, &damage);
  if (!t.surface) return;
  // Rows outside the image are not converted, as `bits` holds nothing for them.
  const int32_t r0 = std::max(top, 0), r1 = std::min(top + rows, dib.height);
  if (r1 <= r0) return;
  std::unique_ptr<Surface> src = DibRowsToSurface(dib, bits, r0, r1 - r0);
  if (!src) return;
  SourceColors colors;
  // Resolved against the DC so that a monochrome target can tell background pixels from the rest.
  colors.to_mono_background = ResolveRgb(dc, dc.a.bk_color);
  Paint pattern;
  // A brush that yields no paint is replaced by solid 0, so Blit gets a valid pattern whatever the
  // raster operation.
  if (!BrushPaint(dc, *t.surface, *dc.a.brush, &pattern)) pattern = Paint::Solid(0);
  // The source rectangle is relative to r0, the first converted row, but keeps the full `rows`
  // height. With top -2 and rows 5 it runs from -2 to 3 over a three-row surface. Cutting it to
  // the rows present would stretch them over the whole destination.
  Blit(t, dest, *src, RECT{x0, top - r0, x1, top - r0 + rows}, colors, &pattern, Rop3Code(rop));
  FinishDrawing(dc, damage);
}

}  // namespace

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  Lock lock(GdiMutex());
  // Cleared first, so a failed call leaves the caller with null and not a stale pointer.
  if (bits) *bits = nullptr;
  std::shared_ptr<DeviceContext> dc;
  if (hdc) {
    dc = FindDC(hdc);
    if (!dc) return nullptr;
  }
  DibLayout d;
  // File-mapping sections are not supported: the bits live in memory owned by the bitmap's
  // surface. The DC is optional and supplies just the palette.
  if (section || !Layout(dc.get(), info, usage, &d) || !DirectlyStorable(d)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = std::make_shared<BitmapObject>();
  // The program reads and writes these bits itself: rows as the format lays them out.
  b->surface = Surface::Create(d.width, d.height, d.bits_per_pixel, d.bottom_up, RowLayout::kDib);
  if (!b->surface) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (d.bits_per_pixel <= 8) b->surface->palette() = d.colors;
  b->dib_section = true;
  // Records the format the section was created with. A negative height marks a top-down image, as
  // in the caller's header.
  BITMAPINFOHEADER& h = b->dib_header;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = d.width;
  h.biHeight = d.bottom_up ? d.height : -d.height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(d.bits_per_pixel);
  h.biCompression = d.compression;
  h.biSizeImage = static_cast<DWORD>(d.image_bytes());
  h.biClrUsed = d.bits_per_pixel <= 8 ? static_cast<DWORD>(d.colors.size()) : 0;
  std::memcpy(b->masks, d.masks, sizeof(b->masks));
  const auto handle = reinterpret_cast<HBITMAP>(AddObject(b));
  // The pointer leads into the surface, which the bitmap owns, so it must not be used after the
  // bitmap is gone. It is handed out once a handle exists.
  if (handle && bits) *bits = b->surface->bits();
  return handle;
}

// Works in three ways: with no buffer and a bit count of 0 it describes the bitmap; with no buffer
// and a chosen depth it fills in the header and colours; with a buffer it also converts scan lines
// and returns how many it wrote.
int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  std::shared_ptr<BitmapObject> bm = Find<BitmapObject>(bitmap, Kind::kBitmap);
  if (!dc || !bm) return 0;
  // The full 40-byte header is required, since fields beyond the old core header are written
  // below.
  if (!info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const Surface& s = *bm->surface;
  BITMAPINFOHEADER& h = info->bmiHeader;
  // A pure query: the header is filled in from the bitmap and the colour table is left untouched.
  if (!bits && h.biBitCount == 0) {
    h.biWidth = s.width();
    h.biHeight = s.height();
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(s.bits_per_pixel());
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(DibStride(s.width(), s.bits_per_pixel()) * s.height());
    h.biClrUsed = 0;
    return std::max(1, s.height());
  }
  DibLayout d;
  // The size comes from the bitmap; the caller's header decides orientation, depth and
  // compression. Its width and the magnitude of its height are overwritten later.
  d.width = s.width();
  d.height = s.height();
  d.bottom_up = h.biHeight >= 0;
  d.bits_per_pixel = h.biBitCount;
  d.compression = h.biCompression;
  if (!IsSupportedDepth(d.bits_per_pixel) || d.width <= 0 || d.height <= 0 ||
      (d.compression != BI_RGB && !(d.compression == BI_BITFIELDS && (d.bits_per_pixel == 16 || d.bits_per_pixel == 32)))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (d.bits_per_pixel == 16) {
    // At 16 bits the compression picks the layout: BI_BITFIELDS gives 5-6-5 and BI_RGB gives
    // 5-5-5. Masks the caller placed in the header are not read.
    const bool fields = d.compression == BI_BITFIELDS;
    d.masks[0] = fields ? 0xF800 : 0x7C00;
    d.masks[1] = fields ? 0x7E0 : 0x3E0;
    d.masks[2] = 0x1F;
  } else if (d.bits_per_pixel == 32) {
    d.masks[0] = 0xFF0000;
    d.masks[1] = 0xFF00;
    d.masks[2] = 0xFF;
  }
  if (d.bits_per_pixel <= 8) {
    // An indexed bitmap of the same depth keeps its own colours, so indexes survive unchanged. Any
    // other source is matched to a standard palette for the requested depth.
    if (s.indexed() && s.bits_per_pixel() == d.bits_per_pixel) d.colors = s.palette();
    else if (d.bits_per_pixel == 1) d.colors = MonoPalette();
    else if (d.bits_per_pixel == 4) d.colors = Vga16Palette();
    else d.colors = Halftone256Palette();
    // The table is written at full size, 16 entries for 4 bits and 256 for 8, with missing ones
    // black. The caller's BITMAPINFO needs room for all of them.
    d.colors.resize(size_t{1} << d.bits_per_pixel, 0);
    if (usage == DIB_PAL_COLORS) {
      // Palette indexes are written as the plain sequence 0, 1, 2 and so on, as 16-bit words in
      // place of RGBQUADs.
      auto* indexes = reinterpret_cast<WORD*>(info->bmiColors);
      for (size_t i = 0; i < d.colors.size(); ++i) indexes[i] = static_cast<WORD>(i);
    } else {
      for (size_t i = 0; i < d.colors.size(); ++i)
        info->bmiColors[i] = RGBQUAD{BlueOf(d.colors[i]), GreenOf(d.colors[i]), RedOf(d.colors[i]), 0};
    }
  } else if (d.compression == BI_BITFIELDS) {
    std::memcpy(info->bmiColors, d.masks, sizeof(d.masks));
  }
  d.stride = DibStride(d.width, d.bits_per_pixel);
  h.biWidth = d.width;
  h.biHeight = d.bottom_up ? d.height : -d.height;
  h.biPlanes = 1;
  h.biSizeImage = static_cast<DWORD>(d.image_bytes());
  h.biClrUsed = 0;
  if (!bits) return d.height;
  int copied = 0;
  auto* out = static_cast<uint8_t*>(bits);
  for (UINT i = 0; i < lines; ++i) {
    // 64 bits keep `start` + i from wrapping round to a small line number.
    const int64_t k = int64_t{start} + i;  // scan line in the DIB's own order
    if (k >= d.height) break;
    const int32_t y = d.bottom_up ? d.height - 1 - static_cast<int32_t>(k) : static_cast<int32_t>(k);
    // The offset uses i, not k, because the buffer begins with line `start`.
    SurfaceRowToDib(s, y, d, out + static_cast<size_t>(d.stride) * i);
    ++copied;
  }
  return copied;
}

int SetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  Lock lock(GdiMutex());
  // The DC is optional here, but a handle that is given must be valid.
  std::shared_ptr<DeviceContext> dc = hdc ? FindDC(hdc) : nullptr;
  if (hdc && !dc) return 0;
  std::shared_ptr<BitmapObject> bm = Find<BitmapObject>(bitmap, Kind::kBitmap);
  DibLayout d;
  if (!bm || !bits || !Layout(dc.get(), info, usage, &d)) return 0;
  Surface& s = *bm->surface;
  int copied = 0;
  for (UINT i = 0; i < lines; ++i) {
    const int64_t k = int64_t{start} + i;
    if (k >= d.height) break;
    const int64_t y = d.bottom_up ? int64_t{s.height()} - 1 - k : k;
    if (y >= 0 && y < s.height())
      DibRowToSurface(d, static_cast<const uint8_t*>(bits) + static_cast<size_t>(d.stride) * i, s, static_cast<int32_t>(y));
    ++copied;
  }
  return copied;
}

HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc;
  if (hdc) {
    dc = FindDC(hdc);
    if (!dc) return nullptr;
  }
  if (!header) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int32_t width, height;
  // The old core header has 16-bit sizes at other offsets, so it must be told apart before any
  // field is read.
  if (header->biSize == sizeof(BITMAPCOREHEADER)) {
    const auto* core = reinterpret_cast<const BITMAPCOREHEADER*>(header);
    width = core->bcWidth;
    height = core->bcHeight;
  } else {
    width = header->biWidth;
    // The sign is dropped: the new bitmap is device-dependent, and orientation matters just for
    // reading `bits`.
    height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  }
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Without a DC the bitmap is monochrome, as Windows makes it.
  const int bpp = dc ? dc->device.bits_per_pixel : 1;
  auto b = std::make_shared<BitmapObject>();
  b->surface = Surface::Create(width, height, bpp);
  if (!b->surface) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (bpp == 1) b->surface->set_monochrome(true);
  else if (dc && dc->type == DCType::kScreen && dc->screen && dc->screen->indexed()) b->surface->palette() = dc->screen->palette();
  // `info` is needed for initialisation alone; without CBM_INIT it is not looked at.
  if ((init & CBM_INIT) && bits) {
    DibLayout d;
    // The bitmap has no handle yet, so returning here frees it. AddObject comes last for that
    // reason.
    if (!Layout(dc.get(), info, usage, &d)) return nullptr;
    // Rows are copied from the top, up to the smaller of the two heights, because `info` may
    // describe a different size from `header`.
    for (int32_t y = 0; y < std::min(d.height, height); ++y)
      DibRowToSurface(d, static_cast<const uint8_t*>(bits) + d.RowOffset(y), *b->surface, y);
  }
  return reinterpret_cast<HBITMAP>(AddObject(b));
}

int StretchDIBits(HDC hdc, int xd, int yd, int wd, int hd, int xs, int ys, int ws, int hs, const void* bits,
                  const BITMAPINFO* info, UINT usage, DWORD rop) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return 0;
  DibLayout d;
  if (!bits || !Layout(dc.get(), info, usage, &d)) return 0;
  const POINT a = ToSurface(*dc, ToDevice(*dc, POINT{xd, yd}));
  // Both corners are mapped, so an axis that the mapping mode reverses shows up as a negative
  // extent and mirrors the image.
  const POINT b = ToSurface(*dc, ToDevice(*dc, POINT{xd + wd, yd + hd}));
  RECT dest{a.x, a.y, b.x, b.y};
  // Source extents are made positive; the destination turns around instead.
  if (ws < 0) {
    // Moves the start to the lower edge of the same span: xs 20 with ws -10 becomes xs 10 with ws
    // 10.
    xs += ws;
    ws = -ws;
    dest = FlipX(dest);
  }
  if (hs < 0) {
    ys += hs;
    hs = -hs;
    dest = FlipY(dest);
  }
  if (!ws || !hs) return 0;
  // In a bottom-up DIB ys counts from the bottom. With height 100, ys 10 and hs 20 the top row is
  // 70, so rows 70 to 89 are drawn.
  const int32_t top = d.bottom_up ? d.height - ys - hs : ys;  // top-down row of the source's top
  DrawDibPart(*dc, d, static_cast<const uint8_t*>(bits), top, hs, xs, xs + ws, dest, rop);
  // The requested height is returned, even if part of it lay outside the image.
  return hs;
}

int SetDIBitsToDevice(HDC hdc, int xd, int yd, DWORD width, DWORD height, int xs, int ys, UINT start_scan, UINT lines,
                      const void* bits, const BITMAPINFO* info, UINT usage) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return 0;
  DibLayout d;
  if (!bits || !Layout(dc.get(), info, usage, &d)) return 0;
  // Besides refusing absurd sizes, the limits let the unsigned arguments be cast to int32_t and
  // `first + count` be added without overflow.
  if (width > 16384 || height > 16384 || start_scan > 16384 || lines > 16384) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  const auto first = static_cast<int32_t>(start_scan), count = static_cast<int32_t>(lines);
  // `bits` holds only scan lines [first, first + count) of the image. Seen as an image of
  // its own those lines are rows of a DIB `count` high.
  DibLayout part = d;
  // Bottom-up rows are located from the image height, so keeping the full height would look for
  // them past the lines supplied.
  part.height = count;
  // Source rows the call draws, in the DIB's own scan order (bottom-up: 0 = bottom row).
  const int32_t k0 = std::max(first, ys), k1 = std::min(first + count, ys + h);
  // A band that misses the requested rows still counts as processed, so a program sending an image
  // in bands can carry on.
  if (k1 <= k0 || !w) return count;
  // Map each present scan line to its destination row: bottom-up line k lands at
  // yd + (ys + h - 1 - k); top-down line k at yd + (k - ys).
  int32_t part_top, dest_top;
  if (d.bottom_up) {
    part_top = (first + count - 1) - (k1 - 1);  // top-down row in `part` of line k1 - 1
    dest_top = yd + (ys + h - 1 - (k1 - 1));
  } else {
    part_top = k0 - first;
    dest_top = yd + (k0 - ys);
  }
  const int32_t rows = k1 - k0;
  // Just the corner goes through the mapping. The extents stay w by `rows` surface pixels, so the
  // image is not scaled.
  const POINT a = ToSurface(*dc, ToDevice(*dc, POINT{xd, dest_top}));
  DrawDibPart(*dc, part, static_cast<const uint8_t*>(bits), part_top, rows, xs, xs + w,
              RECT{a.x, a.y, a.x + w, a.y + rows}, SRCCOPY);
  return count;
}
