/*
 * Draws the bitmap opcodes of a QuickDraw picture onto a device context, one row at a time, and
 * builds GDI bitmaps from pictures on top of that. A renderer first asks the device how many
 * colours it can show, then walks the opcodes. Each image row is read, unpacked, converted to a
 * one-row DIB and cut to the clip rectangle. The offscreen functions lock a picture handle, draw
 * into a memory context and hand back the bitmap only if the whole walk succeeded. The application
 * palette is selected into the memory context before drawing, because the rows may refer to it by
 * index.
 */
#include "client/graphics/pictrender.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "client/graphics/bmpformat.h"
#include "client/graphics/drawhooks.h"
#include "client/graphics/pictformat.h"
#include "platform/win32/user.h"
#include "runtime/klconsole.h"
#include "runtime/klres.h"
#include "runtime/klrestypes.h"
#include "runtime/klsys.h"

namespace {

// Sixteen display colours as red, green, blue. The order matters: a position here is both the
// pixel value stored in a reduced row and the entry in that row's colour table.
constexpr uint8_t kSixteen[16][3] = {{0, 0, 0},       {0, 0, 128},     {0, 128, 0},   {0, 128, 128},
                                     {128, 0, 0},     {128, 0, 128},   {128, 128, 0}, {192, 192, 192},
                                     {128, 128, 128}, {0, 0, 255},     {0, 255, 0},   {0, 255, 255},
                                     {255, 0, 0},     {255, 0, 255},   {255, 255, 0}, {255, 255, 255}};

// Header and table lie one after the other as GDI expects of a BITMAPINFO, with room for 256
// colours. In palette mode the table's storage holds 16-bit palette indices instead.
struct RowDib {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};

// One picture being drawn.
class CPictRenderer {
 public:
  CPictRenderer(HDC dc, KLByteReader& r, const RECT& dest, const RECT& clip, bool replace_white)
      : dc_(dc), r_(r), dest_(dest), clip_(clip), replace_white_(replace_white) {}
  int Run();

 private:
  bool DrawIndexed(uint16_t op);
  bool DrawDirect(uint16_t op);
  RECT Map(const PictRect& rect) const;
  void DrawRow(int32_t y, int32_t x, int32_t width, const void* bits, const RowDib& dib, UINT usage);
  // Passes a region whose leading size word counts itself; sizes below 2 are refused.
  bool SkipRegion() {
    const uint16_t size = r_.U16At(r_.pos());
    return r_.ok() && size >= 2 && r_.Skip(size);
  }

  HDC dc_;
  KLByteReader& r_;
  RECT dest_;
  RECT clip_;
  bool replace_white_;
  PictRect frame_;
  // The colour that takes the place of white. Run sets it from the button face before any drawing
  // when replace_white_ is on.
  uint8_t background_[3] = {192, 192, 192};
  // Colour tables hold indices into palette_ instead of RGB values.
  bool palette_mode_ = false;
  // 8-bit images are matched to kSixteen, for displays of at most 16 colours.
  bool reduce_to_16_ = false;
  // Borrowed from ImageApplicationPalette and not deleted here.
  HPALETTE palette_ = nullptr;
};

// Scales an edge from frame_ to dest_, dropping the fraction: with a frame of 0 to 200 and a
// destination of 10 to 110, edge 50 becomes 50 * 100 / 200 + 10 = 35. The clamp keeps later
// additions of a width or row index within int32. The frame must not be empty, as its sizes are
// divisors.
RECT CPictRenderer::Map(const PictRect& rect) const {
  auto map = [](int32_t edge, int32_t origin, int32_t dsize, int32_t fsize, int32_t dorigin) {
    return int32_t(std::clamp<int64_t>((int64_t(edge) - origin) * dsize / fsize + dorigin, -1000000, 1000000));
  };
  RECT out;
  out.left = map(rect.left, frame_.left, dest_.right - dest_.left, frame_.width(), dest_.left);
  out.right = map(rect.right, frame_.left, dest_.right - dest_.left, frame_.width(), dest_.left);
  out.top = map(rect.top, frame_.top, dest_.bottom - dest_.top, frame_.height(), dest_.top);
  out.bottom = map(rect.bottom, frame_.top, dest_.bottom - dest_.top, frame_.height(), dest_.top);
  return out;
}

void CPictRenderer::DrawRow(int32_t y, int32_t x, int32_t width, const void* bits, const RowDib& dib, UINT usage) {
  // Cut to the clip rectangle on both sides.
  int32_t sx = 0;
  // With x = -5, width 20 and a clip from 0 to 10, sx becomes 5 and ten pixels are drawn from
  // source column 5 to column 0.
  int32_t left = x, right = x + width;
  if (left < clip_.left) {
    sx = clip_.left - left;
    left = clip_.left;
  }
  if (right > clip_.right) right = clip_.right;
  if (right <= left || y < clip_.top || y >= clip_.bottom) return;
  // Source and target have the same size, so nothing is stretched. A failed call does not stop the
  // picture; for 24-bit rows it is logged.
  if (StretchDIBits(dc_, left, y, right - left, 1, sx, 0, right - left, 1, bits,
                    reinterpret_cast<const BITMAPINFO*>(&dib), usage, SRCCOPY) == 0 &&
      dib.header.biBitCount == 24)
    KLConsolePrintf("StretchDIBits returns 0\n");
}

bool CPictRenderer::DrawIndexed(uint16_t op) {
  const uint16_t raw = r_.U16();
  const bool pixmap = (raw & 0x8000) != 0;
  const uint32_t row_bytes = raw & 0x7FFF;
  const PictRect bounds = ReadPictRect(r_);
  auto dib = std::make_unique<RowDib>();
  std::memset(dib.get(), 0, sizeof *dib);
  int pixel_size = 1;
  uint8_t colours[256][3] = {};
  if (pixmap) {
    const uint8_t* tail = r_.View(kPixMapTailSize);
    if (tail == nullptr) return false;
    pixel_size = tail[kPixMapPixelSizeAt] << 8 | tail[kPixMapPixelSizeAt + 1];
    // Checked early because the depth later sizes the colour table and the row buffers.
    if (pixel_size != 1 && pixel_size != 2 && pixel_size != 4 && pixel_size != 8) return false;
    r_.Skip(6);
    const uint32_t entries = uint32_t(r_.U16()) + 1;
    if (!r_.ok() || uint64_t{entries} * kPictColourEntrySize > r_.remaining()) return false;
    // The loop runs through the whole table even past 256 entries, to leave the reader at the
    // rectangles behind it.
    for (uint32_t i = 0; i < entries; ++i) {
      r_.U16();
      uint8_t c[3] = {uint8_t(r_.U16() >> 8), uint8_t(r_.U16() >> 8), uint8_t(r_.U16() >> 8)};
      // White is exchanged in the table, so indexed pixels need no change of their own.
      if (replace_white_ && c[0] == 255 && c[1] == 255 && c[2] == 255) std::memcpy(c, background_, 3);
      if (i < 256) std::memcpy(colours[i], c, 3);  // the DIB's table holds 256 at most
    }
  } else {
    // Entry 0 is white; entry 1 stays black from the zeroed array. replace_white_ does not reach
    // plain bitmaps.
    std::memset(colours[0], 255, 3);
  }
  // Read to move past it; the row width comes from bounds.
  const PictRect src = ReadPictRect(r_);
  (void)src;
  const RECT dst = Map(ReadPictRect(r_));
  r_.Skip(2);
  if ((op == kOpBitsRgn || op == kOpPackBitsRgn) && !SkipRegion()) return false;
  // A negative size would turn into a huge one in the buffer arithmetic below.
  if (!r_.ok() || bounds.width() < 0 || bounds.height() < 0) return false;
  const int32_t width = bounds.width();
  const bool reduce = reduce_to_16_ && pixel_size == 8;
  // GDI has no general 2-bit DIB, so that depth is widened to 4 bits.
  const int dib_bits = reduce || pixel_size == 2 ? 4 : pixel_size;
  uint8_t to16[256] = {};
  dib->header.biSize = sizeof(BITMAPINFOHEADER);
  dib->header.biWidth = width;
  dib->header.biHeight = 1;
  dib->header.biPlanes = 1;
  dib->header.biBitCount = WORD(dib_bits);
  dib->header.biXPelsPerMeter = dib->header.biYPelsPerMeter = 2400;
  const int table_size = 1 << dib_bits;
  // Finds for each table colour the nearest of the sixteen by squared distance, the earlier one
  // winning a tie. (200, 200, 200) is 3 * 64 = 192 away from (192, 192, 192) and gets index 7.
  if (reduce) {
    for (int i = 0; i < 256; ++i) {
      int best = 0;
      int64_t best_d = INT64_MAX;
      for (int k = 0; k < 16; ++k) {
        const int64_t dr = colours[i][0] - kSixteen[k][0], dg = colours[i][1] - kSixteen[k][1],
                      db = colours[i][2] - kSixteen[k][2];
        const int64_t d = dr * dr + dg * dg + db * db;
        if (d < best_d) {
          best_d = d;
          best = k;
          if (d == 0) break;
        }
      }
      to16[i] = uint8_t(best);
    }
    // Comes after the matching, which still needs the picture's own colours; from here on the
    // table describes the reduced pixels.
    for (int k = 0; k < 16; ++k) std::memcpy(colours[k], kSixteen[k], 3);
    dib->header.biClrUsed = 16;
  }
  UINT usage = DIB_RGB_COLORS;
  if (palette_mode_) {
    // With DIB_PAL_COLORS, GDI reads the table as 16-bit indices into the palette selected in the
    // device context.
    usage = DIB_PAL_COLORS;
    auto* idx = reinterpret_cast<WORD*>(dib->colours);
    for (int i = 0; i < table_size; ++i)
      idx[i] = WORD(GetNearestPaletteIndex(palette_, RGB(colours[i][0], colours[i][1], colours[i][2])));
  } else {
    for (int i = 0; i < table_size; ++i) dib->colours[i] = RGBQUAD{colours[i][2], colours[i][1], colours[i][0], 0};
  }
  // DIB rows are padded to 4 bytes: 10 pixels at 4 bits are 40 bits and take 8 bytes.
  const size_t dib_stride = size_t(((int64_t(width) * dib_bits + 31) / 32) * 4);
  // At least as long as the width needs, even when row_bytes is smaller, so the pixel loops stay
  // inside: 20 pixels at 2 bits need 5 bytes.
  std::vector<uint8_t> row(std::max<size_t>(row_bytes, (size_t(width) * size_t(pixel_size) + 7) / 8) + 1);
  std::vector<uint8_t> out(dib_stride + 1);
  const bool packed = op == kOpPackBitsRect || op == kOpPackBitsRgn;
  for (int32_t i = 0; i < bounds.height(); ++i) {
    size_t size = 0;
    // Read ahead of the clip test, because rows outside the clip must still be consumed.
    const uint8_t* data = ReadPictRow(r_, row_bytes, packed, &size);
    if (data == nullptr) return false;
    const int32_t y = dst.top + i;
    if (y < clip_.top || y >= clip_.bottom) continue;
    // Cleared so that a short row does not show the rest of the previous one. The output needs it
    // too, since the 4-bit branches combine pixels with OR.
    std::fill(row.begin(), row.end(), 0);
    if (packed) UnpackBitsBytes(row.data(), row_bytes, data, size);
    else std::memcpy(row.data(), data, std::min<size_t>(size, row.size()));
    std::fill(out.begin(), out.end(), 0);
    if (pixel_size == 2) {
      for (int32_t x = 0; x < width; ++x) {
        // The leftmost pixel sits in the highest bits: 0x1B holds 0, 1, 2, 3 and becomes the two
        // bytes 0x01 and 0x23.
        const uint8_t v = (row[size_t(x) / 4] >> (6 - 2 * (x % 4))) & 3;
        out[size_t(x) / 2] |= uint8_t(x % 2 ? v : v << 4);
      }
    } else if (reduce) {
      for (int32_t x = 0; x < width; ++x) out[size_t(x) / 2] |= uint8_t(x % 2 ? to16[row[size_t(x)]] : to16[row[size_t(x)]] << 4);
    } else {
      // Depths 1, 4 and 8 already have the DIB's pixel order, so the bytes are copied as they are,
      // up to the shorter buffer.
      std::memcpy(out.data(), row.data(), std::min(dib_stride, row.size()));
    }
    DrawRow(y, dst.left, width, out.data(), *dib, usage);
  }
  return true;
}

bool CPictRenderer::DrawDirect(uint16_t op) {
  PictDirectHeader h;
  if (!ReadPictDirectHeader(op, r_, &h) || h.bounds.width() < 0) return false;
  const RECT dst = Map(h.dst);
  // Images of pack type 1 are stepped over without being drawn, and the walk goes on behind them.
  if (h.pack_type == 1) {
    const uint64_t skip = uint64_t{h.row_bytes} * uint32_t(h.bounds.height());
    return skip <= r_.remaining() && r_.Skip(size_t(skip));
  }
  if (h.pack_type != 3 && h.pack_type != 4) return false;
  // Limited to per_row, the number of pixels a decoded row holds.
  const int32_t width = int32_t(std::min<size_t>(h.per_row, size_t(h.bounds.width())));
  auto dib = std::make_unique<RowDib>();
  std::memset(dib.get(), 0, sizeof *dib);
  dib->header.biSize = sizeof(BITMAPINFOHEADER);
  dib->header.biWidth = width;
  dib->header.biHeight = 1;
  dib->header.biPlanes = 1;
  dib->header.biBitCount = 24;
  dib->header.biXPelsPerMeter = dib->header.biYPelsPerMeter = 2800;
  std::vector<uint16_t> words;
  std::vector<uint8_t> planes, rgb;
  // A padded 24-bit row: 5 pixels are 120 bits and take 16 bytes, plus 4 spare bytes so that a
  // zero width still has a buffer.
  std::vector<uint8_t> bgr(size_t(((int64_t(width) * 24 + 31) / 32) * 4) + 4);
  const COLORREF background = RGB(background_[0], background_[1], background_[2]);
  for (int32_t i = 0; i < h.bounds.height(); ++i) {
    size_t size = 0;
    const uint8_t* data = ReadPictRow(r_, h.row_bytes, true, &size);
    if (data == nullptr) return false;
    const int32_t y = dst.top + i;
    if (y < clip_.top || y >= clip_.bottom) continue;
    DecodeDirectRow(h, data, size, &words, &planes, &rgb);
    // Runs before the swap to blue, green, red, because it writes the colour in red, green, blue
    // order.
    if (replace_white_) ReplaceWhitePixels(rgb.data(), h.per_row, background);
    for (int32_t x = 0; x < width; ++x) {
      bgr[3 * size_t(x)] = rgb[3 * size_t(x) + 2];
      bgr[3 * size_t(x) + 1] = rgb[3 * size_t(x) + 1];
      bgr[3 * size_t(x) + 2] = rgb[3 * size_t(x)];
    }
    DrawRow(y, dst.left, width, bgr.data(), *dib, DIB_RGB_COLORS);
  }
  return true;
}

int CPictRenderer::Run() {
  if (replace_white_) {
    // The nearest colour the device can show, so that the replaced white matches the surface
    // around it.
    const COLORREF face = GetNearestColor(dc_, GetSysColor(COLOR_BTNFACE));
    background_[0] = GetRValue(face);
    background_[1] = GetGValue(face);
    background_[2] = GetBValue(face);
  }
  const bool printer = GetDeviceCaps(dc_, TECHNOLOGY) == DT_RASPRINTER;
  palette_ = ImageApplicationPalette();
  palette_mode_ = palette_ != nullptr && !printer && GetDeviceCaps(dc_, BITSPIXEL) <= 8;
  const int colours = GetDeviceCaps(dc_, NUMCOLORS);
  // NUMCOLORS is -1 on devices deeper than 8 bits, hence the test for a positive count.
  reduce_to_16_ = !printer && colours > 0 && colours <= 16;
  bool v2 = false;
  PictRect frame;
  if (!ReadPictStart(r_, &frame, &frame_, &v2, true)) return -1;
  while (!r_.AtEnd()) {
    // Version 2 opcodes start on even offsets, counted from the start of the data as no file
    // header comes before the picture.
    if (v2 && (r_.pos() & 1) != 0 && !r_.Skip(1)) break;
    if (r_.AtEnd()) break;
    const uint16_t op = v2 ? r_.U16() : r_.U8();
    if (!r_.ok()) break;
    bool ok = true;
    switch (op) {
      case kOpBitsRect:
      case kOpBitsRgn:
      case kOpPackBitsRect:
      case kOpPackBitsRgn:
        ok = DrawIndexed(op);
        break;
      case kOpDirectBitsRect: {
        // Kept so that SkipPictOpcode can start again at the opcode's data when no base address is
        // found.
        const size_t at = r_.pos();
        if (r_.U32() == kPictDirectBaseAddress) {
          ok = DrawDirect(op);
        } else {
          r_.Seek(at);
          ok = r_.ok() && SkipPictOpcode(op, r_);
        }
        break;
      }
      case kOpDirectBitsRgn:
        KLConsolePrintf("DirectBitsRgn\n");
        // Steps over the base address, which DrawDirect expects to be behind the reader already.
        r_.U32();
        ok = DrawDirect(op);
        break;
      case kOpEndPic:
        return 0;
      default:
        ok = SkipPictOpcode(op, r_);
        break;
    }
    if (!ok || !r_.ok()) return -1;
  }
  // Running out of data without an end opcode also counts as a finished walk.
  return 0;
}

// Counts living COffscreenPicture objects, with or without a bitmap; atomic so that threads can
// change it at once.
std::atomic<int> g_live_pictures{0};

}  // namespace

void ReplaceWhitePixels(uint8_t* rgb, size_t pixels, COLORREF colour) {
  for (size_t i = 0; i < pixels; ++i) {
    uint8_t* p = rgb + 3 * i;
    // The match is exact: 254, 255, 255 stays as it is.
    if (p[0] == 255 && p[1] == 255 && p[2] == 255) {
      p[0] = GetRValue(colour);
      p[1] = GetGValue(colour);
      p[2] = GetBValue(colour);
    }
  }
}

int DrawPicture(HDC dc, const uint8_t* data, size_t length, const RECT& dest, const RECT& clip, bool replace_white) {
  if (data == nullptr) return -1;
  KLByteReader r(data, length, KLByteOrder::kBig);
  CPictRenderer renderer(dc, r, dest, clip, replace_white);
  return renderer.Run();
}

bool GetPictFrame(const uint8_t* data, size_t length, RECT* frame) {
  KLByteReader r(data, length, KLByteOrder::kBig);
  r.Skip(kPictFrameOffset);
  const PictRect f = ReadPictRect(r);
  // An empty frame is refused because callers size bitmaps by it and the mapping divides by it.
  if (!r.ok() || f.width() <= 0 || f.height() <= 0) return false;
  *frame = RECT{0, 0, f.width(), f.height()};
  return true;
}

COffscreenPicture::COffscreenPicture() { ++g_live_pictures; }

COffscreenPicture::~COffscreenPicture() {
  if (bitmap_ != nullptr) DeleteObject(bitmap_);
  --g_live_pictures;
}

int COffscreenPicture::LiveCount() { return g_live_pictures.load(); }

namespace {

// Renders into a new bitmap compatible with `like`: 0 and the bitmap, or the error.
int RenderPicture(HDC like, const uint8_t* data, size_t length, const RECT& frame, HBITMAP* out) {
  *out = nullptr;
  HDC mem = CreateCompatibleDC(like);
  if (mem == nullptr) return 6001;
  // Made from the given context, not from mem: a new memory context holds a monochrome bitmap and
  // would yield another one.
  HBITMAP bm = CreateCompatibleBitmap(like, frame.right, frame.bottom);
  if (bm == nullptr) {
    DeleteDC(mem);
    return -1;
  }
  HGDIOBJ old = SelectObject(mem, bm);
  // Areas that no bitmap opcode covers stay white.
  PatBlt(mem, 0, 0, frame.right, frame.bottom, WHITENESS);
  HPALETTE pal = ImageApplicationPalette();
  // Selected and realized before drawing, so that rows with palette indices get their colours.
  HPALETTE old_pal = pal != nullptr ? SelectPalette(mem, pal, FALSE) : nullptr;
  if (pal != nullptr) RealizePalette(mem);
  const int rc = DrawPicture(mem, data, length, frame, frame, false);
  if (old_pal != nullptr) SelectPalette(mem, old_pal, FALSE);
  // The bitmap has to leave the context before it can be deleted or handed on.
  SelectObject(mem, old);
  DeleteDC(mem);
  // A partly drawn bitmap is thrown away, and the caller gets just the error.
  if (rc != 0) {
    DeleteObject(bm);
    return rc;
  }
  *out = bm;
  return 0;
}

int RenderHandle(KLHandle picture, bool use_port, HBITMAP* out, RECT* frame_out) {
  // Held until the function returns, since frame reading and rendering both use the locked bytes.
  KLHandleLock lock(picture);
  if (!lock) return -1;
  RECT frame;
  if (!GetPictFrame(lock.bytes(), lock.size(), &frame)) return -1;
  HDC port = use_port ? ImagePortDC() : nullptr;
  HDC desktop = port == nullptr ? AcquireDesktopDC() : nullptr;
  HDC like = port != nullptr ? port : desktop;
  if (like == nullptr) return 6001;
  const int rc = RenderPicture(like, lock.bytes(), lock.size(), frame, out);
  ReleaseDesktopDC(desktop);
  // Written on success; after an error the caller's frame is unchanged.
  if (rc == 0 && frame_out != nullptr) *frame_out = frame;
  return rc;
}

}  // namespace

int COffscreenPicture::LoadFromHandle(KLHandle picture) {
  // The old bitmap goes first, so a failed load leaves the object without one.
  if (bitmap_ != nullptr) {
    DeleteObject(bitmap_);
    bitmap_ = nullptr;
  }
  return RenderHandle(picture, true, &bitmap_, &frame_);
}

int COffscreenPicture::LoadFromResource(int32_t id) {
  KLHandle h = KLGetResource(KLFourCC("PICT"), id);
  if (h == 0) return -1;
  return LoadFromHandle(h);
}

int COffscreenPicture::LoadFromNamedResource(const unsigned char* name) {
  KLHandle h = KLGetNamedResource(KLFourCC("PICT"), name);
  if (h == 0) return -1;
  return LoadFromHandle(h);
}

int COffscreenPicture::GetFrame(RECT* frame) const {
  *frame = frame_;
  return 1;
}

// Does nothing without a loaded bitmap or a current port. The port gets its previous palette back
// after the copy.
void COffscreenPicture::DrawAt(POINT at) const {
  HDC port = ImagePortDC();
  if (bitmap_ == nullptr || port == nullptr) return;
  HDC mem = CreateCompatibleDC(port);
  if (mem == nullptr) return;
  HGDIOBJ old = SelectObject(mem, bitmap_);
  HPALETTE pal = ImageApplicationPalette();
  HPALETTE old_pal = pal != nullptr ? SelectPalette(port, pal, FALSE) : nullptr;
  BitBlt(port, at.x, at.y, frame_.right, frame_.bottom, mem, 0, 0, SRCCOPY);
  if (old_pal != nullptr) SelectPalette(port, old_pal, FALSE);
  SelectObject(mem, old);
  DeleteDC(mem);
}

// A resource of size 0 still counts as present.
int HasPictResource(int32_t id) { return KLGetResourceSize(KLFourCC("PICT"), id) >= 0 ? 1 : 0; }

// Works without a current port by taking the desktop's context. The caller owns the bitmap and has
// to delete it.
HBITMAP PictToHBITMAP(KLHandle picture) {
  HBITMAP bm = nullptr;
  return RenderHandle(picture, false, &bm, nullptr) == 0 ? bm : nullptr;
}
