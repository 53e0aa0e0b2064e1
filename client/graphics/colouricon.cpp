/*
 * Converts the colour icon data in a handle into up to three GDI bitmaps and draws them so that
 * the pixels outside the icon's mask keep what was there. MakeColourIconBitmaps reads the data,
 * applies the transform to the colour table and returns either the bitmaps asked for or none.
 * PlotColourIcon and PlotColourIconMask ask it for the parts they need, draw through memory DCs
 * and delete the bitmaps before they return. The mask and mono bits are stored inverted, so a 0
 * bit means inside the shape, and the raster operations of both drawing functions depend on that.
 */
#include "client/graphics/colouricon.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "client/graphics/cicnformat.h"
#include "client/graphics/drawhooks.h"
#include "platform/win32/user.h"
#include "runtime/klbytes.h"

namespace {

// Works bit by bit: a white source pixel keeps the destination and a black one takes the selected
// brush.
constexpr uint32_t kRopPaintWhereSourceIsZero = 0x00B8074A;  // S ? D : P

// The colour table directly follows the header, as GDI expects behind a BITMAPINFO pointer. In
// palette mode the same space holds 16-bit palette indices instead of RGBQUADs.
struct IconDib {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};

// Changes one table colour in place, in the order grey, darken, tint. White becomes 190 in each
// channel when selected, 221 when disabled.
void Transform(uint32_t transform, uint8_t c[3]) {
  uint8_t r = c[0], g = c[1], b = c[2];
  const bool selected = (transform & kIconTransformSelected) != 0;
  if ((transform & 3) == kIconTransformDisabled) {
    // The weights are 1/4 red, 1/2 green and 1/8 blue, which sum to less than one, so greys also
    // come out darker: white gives 63 + 31 + 127 = 221.
    int grey = r / 4 + b / 8 + g / 2;
    // Three quarters of the grey: 221 gives 55 + 110 = 165.
    if (selected) grey = grey / 4 + grey / 2;
    r = g = b = uint8_t(grey);
  } else if (selected) {
    r = uint8_t(r / 2 + r / 4);
    g = uint8_t(g / 2 + g / 4);
    b = uint8_t(b / 2 + b / 4);
  }
  // Runs after the other changes and so tints their result: disabled white, 221, ends as red 255,
  // green 110, blue 110. The cap keeps the doubled red from wrapping in a byte.
  if (transform & kIconTransformRedTint) {
    b = uint8_t(b / 2);
    g = uint8_t(g / 2);
    r = uint8_t(std::min(255, r * 2));
  }
  c[0] = r;
  c[1] = g;
  c[2] = b;
}

// Rows of one bit per pixel, inverted, in rows of ceil(width / 8) rounded up to even.
HBITMAP MakeMonoBitmap(const uint8_t* rows, uint32_t row_bytes, int32_t width, int32_t height) {
  // CreateBitmap takes rows padded to 16 bits: a width of 32 gives 4 bytes, a width of 33 gives 5,
  // rounded up to 6.
  const size_t out_rb = ((size_t(width) + 7) / 8 + 1) & ~size_t{1};
  // Bytes that the source rows do not reach stay 1 bits, which count as outside the shape.
  std::vector<uint8_t> bits(out_rb * size_t(height), 0xFF);
  for (int32_t y = 0; y < height; ++y)
    for (size_t k = 0; k < out_rb && k < row_bytes; ++k)
      bits[size_t(y) * out_rb + k] = uint8_t(~rows[size_t(y) * row_bytes + k]);
  // CreateBitmap copies the bits, so the vector may go when the function returns.
  return CreateBitmap(width, height, 1, 1, bits.data());
}

}  // namespace

// n & (n - 1) clears the lowest set bit: 8 & 7 is 0, while 12 & 11 leaves 8. Zero has no set bit
// and is excluded first.
int IsPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0 ? 1 : 0; }

// Clearing each handle makes a second call on the same struct do nothing.
void DeleteColourIconBitmaps(ColourIconBitmaps* b) {
  for (HBITMAP* h : {&b->mask, &b->colour, &b->mono}) {
    if (*h != nullptr) DeleteObject(*h);
    *h = nullptr;
  }
}

// Checks come before any GDI bitmap is made where possible, and a later failure deletes what
// exists, so callers get every requested part or only nulls.
ColourIconBitmaps MakeColourIconBitmaps(KLHandle icon, HDC dc, uint32_t transform, uint32_t parts) {
  ColourIconBitmaps out;
  KLHandleLock lock(icon);
  if (!lock) return out;
  const uint8_t* data = lock.bytes();
  const size_t size = lock.size();
  CicnLayout l;
  if (ParseCicnLayout(data, size, &l) != 0) return out;
  const int bits = l.pixel_size;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 24) return out;
  const int32_t w = l.bounds.width(), h = l.bounds.height();
  if (w > 1024 || h > 1024) return out;  // icons are small; refuse forged sizes
  const bool printer = GetDeviceCaps(dc, TECHNOLOGY) == DT_RASPRINTER;
  HPALETTE palette = ImageApplicationPalette();
  // Only a display of at most 8 bits per pixel with an application palette gets palette indices;
  // raster printers and deeper displays get RGB colours.
  const bool palette_mode = palette != nullptr && !printer && GetDeviceCaps(dc, BITSPIXEL) <= 8;
  if (parts & kIconPartColour) {
    // A DIB has no 2-bit format, so 1-bit and 2-bit pixels are widened to 4 bits; the other depths
    // stay as they are.
    const int dib_bits = bits < 4 ? 4 : bits;
    // The top two bits of a pixel map's row size are flags, not part of the length.
    const uint32_t pix_rb = l.pix_row_bytes & 0x3FFF;
    // A row must hold all its pixels, or the loops below would read past it: 32 pixels of 4 bits
    // need 16 bytes.
    if (uint64_t{pix_rb} * 8 < uint64_t(w) * uint32_t(bits)) return out;
    auto dib = std::make_unique<IconDib>();
    std::memset(dib.get(), 0, sizeof *dib);
    dib->header.biSize = sizeof(BITMAPINFOHEADER);
    dib->header.biWidth = w;
    dib->header.biHeight = h;
    dib->header.biPlanes = 1;
    dib->header.biBitCount = WORD(dib_bits);
    dib->header.biSizeImage = pix_rb * uint32_t(h);
    dib->header.biXPelsPerMeter = dib->header.biYPelsPerMeter = 2800;
    // Counts the entries of the source depth, so a 2-bit icon widened to 4 bits still declares 4
    // colours.
    dib->header.biClrUsed = bits <= 8 ? 1u << bits : 0;
    if (bits <= 8) {
      // Each entry at the place its value names; a value past the table is refused.
      const uint32_t table_size = 1u << bits;
      KLByteReader r(data, size, KLByteOrder::kBig);
      r.Seek(l.table + kCicnTableEntriesAt);
      // Lays 16-bit entries over the table for DIB_PAL_COLORS; the loop below fills one view or
      // the other, not both.
      auto* indices = reinterpret_cast<WORD*>(dib->colours);
      for (uint32_t i = 0; i < l.table_entries; ++i) {
        const uint16_t value = r.U16();
        // Components are 16 bits wide and the high byte is kept. The braces guarantee
        // left-to-right evaluation, so the three reads come in red, green, blue order.
        uint8_t c[3] = {uint8_t(r.U16() >> 8), uint8_t(r.U16() >> 8), uint8_t(r.U16() >> 8)};
        // The bound on value protects the table writes below, and a failed read ends the loop
        // however large the entry count is.
        if (!r.ok() || value >= table_size) return out;
        Transform(transform, c);
        if (palette_mode) indices[value] = WORD(GetNearestPaletteIndex(palette, RGB(c[0], c[1], c[2])));
        else dib->colours[value] = RGBQUAD{c[2], c[1], c[0], 0};
      }
    }
    // DIB rows are padded to 32 bits: 20 pixels of 4 bits are 80 bits, which take 3 words or 12
    // bytes.
    const size_t stride = size_t(((int64_t(w) * dib_bits + 31) / 32) * 4);
    std::vector<uint8_t> pixels(stride * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* src = data + l.pixel_rows + size_t(y) * pix_rb;
      // A positive biHeight means the bottom row comes first, so source row 0 goes to the last row
      // of the buffer.
      uint8_t* dst = pixels.data() + size_t(h - 1 - y) * stride;
      if (bits == 1 || bits == 2) {
        for (int32_t x = 0; x < w; ++x) {
          // The leftmost pixel sits in the highest bits. In a 2-bit row, pixel 5 is in byte 1,
          // shifted right by 4.
          const uint8_t v = bits == 1 ? (src[x / 8] >> (7 - x % 8)) & 1 : (src[x / 4] >> (6 - 2 * (x % 4))) & 3;
          // Two pixels share a byte, the even one in the high half. The OR relies on the buffer
          // having started as zeros.
          dst[x / 2] |= uint8_t(x % 2 ? v : v << 4);
        }
      } else {
        // The two row sizes can differ, so copying stops at the shorter one and neither buffer is
        // overrun.
        const size_t n = std::min<size_t>(stride, pix_rb);
        if (bits == 24) {
          for (int32_t x = 0; x < w && size_t(3 * x + 2) < n; ++x) {  // stored red, green, blue
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
          }
        } else {
          std::memcpy(dst, src, n);
        }
      }
    }
    // Palette indices are looked up in the palette selected into the DC, so it has to be selected
    // and realized before the bitmap is made.
    HPALETTE old = palette != nullptr ? SelectPalette(dc, palette, FALSE) : nullptr;
    if (palette != nullptr) RealizePalette(dc);
    out.colour = CreateDIBitmap(dc, &dib->header, CBM_INIT, pixels.data(), reinterpret_cast<BITMAPINFO*>(dib.get()),
                                palette_mode ? DIB_PAL_COLORS : DIB_RGB_COLORS);
    if (old != nullptr) SelectPalette(dc, old, FALSE);
    if (out.colour == nullptr) return out;
  }
  // Computes in 64 bits, so a large row size times the row count cannot wrap and pass the test.
  auto rows_fit = [size](size_t at, uint32_t rb, int32_t rows) {
    return uint64_t(at) + uint64_t{rb} * uint32_t(std::max(0, rows)) <= size;
  };
  if (parts & kIconPartMask) {
    // The mask has its own bounds; rows beyond the icon's height are not used.
    const int32_t mh = std::min(h, l.mask_bounds.height());
    if (mh <= 0 || !rows_fit(l.mask_rows, l.mask_row_bytes, mh) ||
        (out.mask = MakeMonoBitmap(data + l.mask_rows, l.mask_row_bytes, w, mh)) == nullptr) {
      // Drops the colour bitmap made above too, so the caller never sees a partial result.
      DeleteColourIconBitmaps(&out);
      return out;
    }
  }
  if (parts & kIconPartMono) {
    const int32_t ih = std::min(h, l.icon_bounds.height());
    if (ih <= 0 || !rows_fit(l.icon_rows, l.icon_row_bytes, ih) ||
        (out.mono = MakeMonoBitmap(data + l.icon_rows, l.icon_row_bytes, w, ih)) == nullptr) {
      DeleteColourIconBitmaps(&out);
      return out;
    }
  }
  return out;
}

namespace {

// Where the icon goes: centred at its size, or squeezed to the rectangle.
void Place(const RECT& rect, int32_t w, int32_t h, RECT* at) {
  // Each axis is decided alone, so the proportions can change. For a width of 32, a rectangle from
  // 0 to 48 gives 8 to 40, and one from 0 to 16 gives 0 to 16.
  const int32_t rw = rect.right - rect.left, rh = rect.bottom - rect.top;
  at->left = rw >= w ? rect.left + (rw - w) / 2 : rect.left;
  at->right = rw >= w ? at->left + w : rect.right;
  at->top = rh >= h ? rect.top + (rh - h) / 2 : rect.top;
  at->bottom = rh >= h ? at->top + h : rect.bottom;
}

// A monochrome source takes the target DC's text colour for 0 bits and its background colour for 1
// bits, so callers set both first. The old bitmap is selected back because GDI will not delete a
// bitmap that is still selected.
BOOL Blit(HDC dc, const RECT& at, HDC mem, HBITMAP bm, int32_t w, int32_t h, DWORD rop) {
  HGDIOBJ old = SelectObject(mem, bm);
  const BOOL ok = StretchBlt(dc, at.left, at.top, at.right - at.left, at.bottom - at.top, mem, 0, 0, w, h, rop);
  SelectObject(mem, old);
  return ok;
}

}  // namespace

// Uses the mono part instead of the colour part on raster printers with at most two colours; both
// cases need the mask.
int PlotColourIcon(const RECT& rect, KLHandle icon, HDC dc, uint32_t transform) {
  if (transform == kIconTransformMaskOnly) return PlotColourIconMask(rect, icon, dc);
  const bool two_colour_printer = GetDeviceCaps(dc, TECHNOLOGY) == DT_RASPRINTER && GetDeviceCaps(dc, NUMCOLORS) <= 2;
  ColourIconBitmaps b = MakeColourIconBitmaps(icon, dc, transform,
                                              kIconPartMask | (two_colour_printer ? kIconPartMono : kIconPartColour));
  HBITMAP image = two_colour_printer ? b.mono : b.colour;
  if (image == nullptr || b.mask == nullptr) {
    DeleteColourIconBitmaps(&b);
    return 0;
  }
  BITMAP info{};
  GetObjectA(image, sizeof info, &info);
  RECT at;
  Place(rect, info.bmWidth, info.bmHeight, &at);
  HDC mem = CreateCompatibleDC(dc);
  BOOL result = FALSE;
  if (mem != nullptr) {
    HPALETTE palette = ImageApplicationPalette();
    HPALETTE old_pal = palette != nullptr ? SelectPalette(dc, palette, FALSE) : nullptr;
    // The old colours are kept here and put back after the last blit, as the DC belongs to the
    // caller.
    const COLORREF old_bk = SetBkColor(dc, two_colour_printer ? RGB(0, 0, 0) : RGB(255, 255, 255));
    const COLORREF old_text = SetTextColor(dc, two_colour_printer ? RGB(255, 255, 255) : RGB(0, 0, 0));
    // Draws by XOR, AND, XOR. Inside the shape the AND clears the pixel and the second XOR leaves
    // the image; outside, the two XORs cancel and the old pixel returns. The image blits must
    // therefore use the same colours and the same rectangle.
    Blit(dc, at, mem, image, info.bmWidth, info.bmHeight, SRCINVERT);
    // For the mask, 1 bits must become white, which the AND keeps, and 0 bits black, which it
    // clears.
    SetBkColor(dc, RGB(255, 255, 255));
    SetTextColor(dc, RGB(0, 0, 0));
    Blit(dc, at, mem, b.mask, info.bmWidth, info.bmHeight, SRCAND);
    SetBkColor(dc, two_colour_printer ? RGB(0, 0, 0) : RGB(255, 255, 255));
    SetTextColor(dc, two_colour_printer ? RGB(255, 255, 255) : RGB(0, 0, 0));
    result = Blit(dc, at, mem, image, info.bmWidth, info.bmHeight, SRCINVERT);
    SetBkColor(dc, old_bk);
    SetTextColor(dc, old_text);
    if (old_pal != nullptr) SelectPalette(dc, old_pal, FALSE);
    DeleteDC(mem);
  }
  DeleteColourIconBitmaps(&b);
  return result ? 1 : 0;
}

// Builds an embossed shape on an offscreen canvas and copies it over opaquely, so the area around
// the shape gets the button face colour.
int PlotColourIconMask(const RECT& rect, KLHandle icon, HDC dc) {
  ColourIconBitmaps b = MakeColourIconBitmaps(icon, dc, 0, kIconPartMask);
  if (b.mask == nullptr) return 0;
  BITMAP info{};
  GetObjectA(b.mask, sizeof info, &info);
  const int32_t w = info.bmWidth, h = info.bmHeight;
  HDC mem = CreateCompatibleDC(dc);
  HDC mask_dc = CreateCompatibleDC(dc);
  // Made from the target DC, because a new memory DC holds a monochrome bitmap and would give a
  // canvas without colour.
  HBITMAP canvas = CreateCompatibleBitmap(dc, w, h);
  BOOL result = FALSE;
  if (mem != nullptr && mask_dc != nullptr && canvas != nullptr) {
    HGDIOBJ old = SelectObject(mem, canvas);
    HGDIOBJ old_mask = SelectObject(mask_dc, b.mask);
    RECT all{0, 0, w, h};
    HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    FillRect(mem, &all, face);
    DeleteObject(face);
    // Turns the mask's 0 bits into black and its 1 bits into white, the two values the raster
    // operation tells apart.
    SetTextColor(mem, RGB(0, 0, 0));
    SetBkColor(mem, RGB(255, 255, 255));
    // The shape (0 bits) in the highlight colour one pixel down and right, then in the
    // shadow colour in place.
    for (int pass = 0; pass < 2; ++pass) {
      HBRUSH brush = CreateSolidBrush(GetSysColor(pass == 0 ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW));
      HGDIOBJ old_brush = SelectObject(mem, brush);
      BitBlt(mem, pass == 0 ? 1 : 0, pass == 0 ? 1 : 0, w, h, mask_dc, 0, 0, kRopPaintWhereSourceIsZero);
      SelectObject(mem, old_brush);
      DeleteObject(brush);
    }
    // The size is capped at the icon's own, so a larger rectangle is not filled and a smaller one
    // squeezes the image.
    const int32_t dw = std::min(w, int32_t(rect.right - rect.left)), dh = std::min(h, int32_t(rect.bottom - rect.top));
    result = StretchBlt(dc, rect.left, rect.top, dw, dh, mem, 0, 0, w, h, SRCCOPY);
    // Both bitmaps leave their DCs before they are deleted below.
    SelectObject(mask_dc, old_mask);
    SelectObject(mem, old);
  }
  if (canvas != nullptr) DeleteObject(canvas);
  if (mask_dc != nullptr) DeleteDC(mask_dc);
  if (mem != nullptr) DeleteDC(mem);
  DeleteColourIconBitmaps(&b);
  return result ? 1 : 0;
}
