// Pens, brushes, bitmaps, fonts, palettes and regions: creation, selection, deletion.
#include <algorithm>
#include <cstring>

#include "platform/gdi/dc.h"

using namespace vell::gdi;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Puts a new object into the handle table and returns its handle as type H. Callers hold the GDI
// lock and finish setting up the object first, so a handle never refers to a half-built one.
template <class H, class T>
H Publish(const std::shared_ptr<T>& object) {
  return reinterpret_cast<H>(AddObject(object));
}

int Complexity(const Region& r) { return r.Complexity(); }

// RGN_AND .. RGN_DIFF -> the region operation; false (ERROR_INVALID_PARAMETER) for others.
bool RegionOp(int mode, Region::Op* op) {
  switch (mode) {
    case RGN_AND: *op = Region::Op::kAnd; return true;
    case RGN_OR: *op = Region::Op::kOr; return true;
    case RGN_XOR: *op = Region::Op::kXor; return true;
    case RGN_DIFF: *op = Region::Op::kDiff; return true;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
  }
}

// The whole device area in device units (for clip operations on a DC without a clip region).
Region WholeDevice(DeviceContext& dc) {
  // Device units are relative to the DC origin, so the surface starts at minus that origin. With
  // an origin of (100,50) on an 800 by 600 surface the result is (-100,-50) to (700,550). Without
  // a surface the device's nominal size is used.
  const Surface* s = TargetSurface(dc);
  const LONG w = s ? s->width() : dc.device.width, h = s ? s->height() : dc.device.height;
  return Region(RECT{-dc.origin.x, -dc.origin.y, w - dc.origin.x, h - dc.origin.y});
}

// The shared last step of the clip functions. The cached clip must be dropped after the new one is
// stored and before EffectiveClip is asked, or the result would describe the old clip. Without a
// surface the complexity comes from the stored clip, or is SIMPLEREGION if there is none. The clip
// is taken by value, so a caller may pass the DC's own.
int SetClip(DeviceContext& dc, std::optional<Region> clip) {
  dc.a.clip = std::move(clip);
  InvalidateClip(dc);
  const Region& eff = EffectiveClip(dc);
  return TargetSurface(dc) ? Complexity(eff) : (dc.a.clip ? Complexity(*dc.a.clip) : SIMPLEREGION);
}

RECT DeviceRect(const DeviceContext& dc, int l, int t, int r, int b) {
  const POINT a = ToDevice(dc, POINT{l, t}), c = ToDevice(dc, POINT{r, b});
  // The mapping may flip an axis, so the corners are put in order again after conversion.
  return NormalizeRect(RECT{a.x, a.y, c.x, c.y});
}

// Returns null if the surface cannot be created and sets no error itself; the callers do that.
// One-bit surfaces are marked monochrome, which the blit code checks when choosing colours.
std::shared_ptr<BitmapObject> NewBitmap(int32_t w, int32_t h, int bpp) {
  auto b = std::make_shared<BitmapObject>();
  b->surface = Surface::Create(w, h, bpp);
  if (!b->surface) return nullptr;
  if (bpp == 1) b->surface->set_monochrome(true);
  return b;
}

// Bytes per row in the bitmap layout callers see, where rows are padded to 16-bit words. A row of
// 17 one-bit pixels needs 2 words, so 4 bytes; 5 pixels at 24 bits need 120 bits, so 8 words or 16
// bytes. The 64-bit arithmetic keeps wide rows from overflowing.
int64_t DdbStride(int32_t width, int bpp) { return ((int64_t{width} * bpp + 15) / 16) * 2; }

}  // namespace

HGDIOBJ GetStockObject(int index) {
  Lock lock(GdiMutex());
  return HandleOf<HGDIOBJ>(StockObject(index));
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return nullptr;
  std::shared_ptr<Object> o = FindObject(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  switch (o->kind) {
    case Kind::kPen: {
      // The old pointer is kept until its handle has been read. If the object was already deleted,
      // the DC's reference may have been the last one.
      auto old = dc->a.pen;
      dc->a.pen = std::static_pointer_cast<PenObject>(o);
      return HandleOf<HGDIOBJ>(old);
    }
    case Kind::kBrush: {
      auto old = dc->a.brush;
      dc->a.brush = std::static_pointer_cast<BrushObject>(o);
      return HandleOf<HGDIOBJ>(old);
    }
    case Kind::kFont: {
      auto old = dc->a.font;
      dc->a.font = std::static_pointer_cast<FontObject>(o);
      return HandleOf<HGDIOBJ>(old);
    }
    case Kind::kBitmap: {
      auto b = std::static_pointer_cast<BitmapObject>(o);
      // Bitmaps go into memory DCs only, and into one DC at a time. Selecting a bitmap again into
      // the DC that already has it is allowed.
      if (dc->type != DCType::kMemory || (b->selected_in && b->selected_in != dc.get())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      auto old = dc->a.bitmap;
      dc->a.bitmap = b;
      // Stock bitmaps carry no owner mark, so several DCs can have the same one selected.
      if (!b->stock) b->selected_in = dc.get();
      // Reselecting the same bitmap must not clear the mark that was just set, hence the test
      // against b.
      if (old && old != b && old->selected_in == dc.get()) {
        bool held = false;
        // A state saved on this DC may still refer to the old bitmap and bring it back on restore.
        // The mark then stays, which keeps other DCs from selecting the bitmap and DeleteObject
        // from removing it.
        for (const DCAttributes& s : dc->saved) held = held || s.bitmap == old;
        if (!held) old->selected_in = nullptr;
      }
      // The DC now draws on a different surface, possibly of another size, so the cached clip no
      // longer fits.
      InvalidateClip(*dc);
      return HandleOf<HGDIOBJ>(old);
    }
    case Kind::kRegion: {
      // The region is copied into the DC, so the handle can be changed or deleted afterwards
      // without affecting the clip. The return value is the clip's complexity and not a previous
      // handle.
      const int result = SetClip(*dc, std::static_pointer_cast<RegionObject>(o)->region);
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(result));
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

BOOL DeleteObject(HGDIOBJ object) {
  Lock lock(GdiMutex());
  std::shared_ptr<Object> o = FindObject(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Stock objects are shared by all users, so deleting one reports success and leaves it in place.
  if (o->stock) return TRUE;
  if (o->kind == Kind::kDC) return FALSE;
  // A bitmap that belongs to a DC cannot be deleted, even if only a saved state of that DC still
  // holds it.
  if (o->kind == Kind::kBitmap && std::static_pointer_cast<BitmapObject>(o)->selected_in) return FALSE;
  // Pens, brushes and fonts may be deleted while selected. The handle goes, but the DC's shared
  // pointer keeps the object alive until another one replaces it.
  RemoveObject(object);
  return TRUE;
}

int GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
  Lock lock(GdiMutex());
  std::shared_ptr<Object> o = FindObject(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Without a buffer the caller learns the full size. Otherwise the data is cut to the buffer and
  // the number of bytes written is returned; a negative size counts as 0.
  auto copy = [&](const void* data, int full) -> int {
    if (!buffer) return full;
    const int n = std::min(std::max(size, 0), full);
    std::memcpy(buffer, data, static_cast<size_t>(n));
    return n;
  };
  switch (o->kind) {
    case Kind::kPen: {
      const auto& p = static_cast<const PenObject&>(*o);
      const LOGPEN lp{static_cast<UINT>(p.style), POINT{p.width, 0}, p.color};
      return copy(&lp, sizeof(lp));
    }
    case Kind::kBrush: {
      const auto& b = static_cast<const BrushObject&>(*o);
      const LOGBRUSH lb{static_cast<UINT>(b.style), b.color, static_cast<ULONG_PTR>(b.hatch)};
      return copy(&lb, sizeof(lb));
    }
    case Kind::kFont:
      return copy(&static_cast<const FontObject&>(*o).lf, sizeof(LOGFONTA));
    case Kind::kPalette: {
      // For a palette the result is just its entry count, as a 16-bit value, not the colours.
      const WORD n = static_cast<WORD>(static_cast<const PaletteObject&>(*o).entries.size());
      return copy(&n, sizeof(n));
    }
    case Kind::kBitmap: {
      const auto& b = static_cast<const BitmapObject&>(*o);
      const Surface& s = *b.surface;
      DIBSECTION ds{};
      ds.dsBm.bmType = 0;
      ds.dsBm.bmWidth = s.width();
      ds.dsBm.bmHeight = s.height();
      ds.dsBm.bmPlanes = 1;
      ds.dsBm.bmBitsPixel = static_cast<WORD>(s.bits_per_pixel());
      if (b.dib_section) {
        ds.dsBm.bmWidthBytes = static_cast<LONG>(s.stride());
        // Exposes the surface's own memory, so the pointer is good only while the bitmap lives.
        // Other bitmaps leave bmBits null, and their pixels are read through GetBitmapBits.
        ds.dsBm.bmBits = const_cast<uint8_t*>(s.bits());
        ds.dsBmih = b.dib_header;
        std::memcpy(ds.dsBitfields, b.masks, sizeof(ds.dsBitfields));
        // The long form is given only if it fits completely or the size is being asked for. A
        // smaller buffer falls through to the plain BITMAP at the start of the structure.
        if (size >= static_cast<int>(sizeof(DIBSECTION)) || !buffer) return copy(&ds, sizeof(DIBSECTION));
      } else {
        // Reports the word-padded row size that GetBitmapBits and SetBitmapBits use, which need
        // not equal the surface's own stride.
        ds.dsBm.bmWidthBytes = static_cast<LONG>(DdbStride(s.width(), s.bits_per_pixel()));
      }
      return copy(&ds.dsBm, sizeof(BITMAP));
    }
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
  }
}

DWORD GetObjectType(HGDIOBJ object) {
  Lock lock(GdiMutex());
  std::shared_ptr<Object> o = FindObject(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // One kind covers all DCs, so the DC type has to decide between the two codes.
  if (o->kind == Kind::kDC) return static_cast<const DeviceContext&>(*o).type == DCType::kMemory ? OBJ_MEMDC : OBJ_DC;
  // The enumerator value itself is returned as the OBJ_ code, so renumbering Kind would change
  // what callers see.
  return static_cast<DWORD>(o->kind);
}

BOOL UnrealizeObject(HGDIOBJ object) {
  Lock lock(GdiMutex());
  // The call checks that the handle is valid and changes no state.
  if (!FindObject(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style < PS_SOLID || style > PS_INSIDEFRAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Lock lock(GdiMutex());
  auto p = std::make_shared<PenObject>();
  p->style = style;
  // Negative widths are stored as 0, which drawing later raises to one pixel.
  p->width = std::max(width, 0);
  p->color = color;
  return Publish<HPEN>(p);
}

HPEN CreatePenIndirect(const LOGPEN* pen) {
  if (!pen) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Only the x member of the width is used. CreatePen checks the style and takes the lock.
  return CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor);
}

HBRUSH CreateSolidBrush(COLORREF color) {
  Lock lock(GdiMutex());
  auto b = std::make_shared<BrushObject>();
  b->style = BS_SOLID;
  b->color = color;
  return Publish<HBRUSH>(b);
}

HBRUSH CreateHatchBrush(int style, COLORREF color) {
  if (style < HS_HORIZONTAL || style > HS_DIAGCROSS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Lock lock(GdiMutex());
  auto b = std::make_shared<BrushObject>();
  b->style = BS_HATCHED;
  b->color = color;
  b->hatch = style;
  return Publish<HBRUSH>(b);
}

HBRUSH CreatePatternBrush(HBITMAP bitmap) {
  Lock lock(GdiMutex());
  std::shared_ptr<BitmapObject> bm = Find<BitmapObject>(bitmap, Kind::kBitmap);
  if (!bm) return nullptr;
  const Surface& s = *bm->surface;
  // At most the top left 8 by 8 pixels become the pattern, while a smaller bitmap keeps its size.
  // A 20 by 5 bitmap gives an 8 by 5 tile.
  const int32_t w = std::min(s.width(), 8), h = std::min(s.height(), 8);
  // The tile is a separate copy, so the bitmap can be changed or deleted once the brush exists.
  auto tile = std::shared_ptr<Surface>(Surface::Create(w, h, s.bits_per_pixel()));
  if (!tile) return nullptr;
  // Pixels are copied as raw values, so the tile needs the same palette and monochrome mark for
  // them to mean the same colours.
  tile->palette() = s.palette();
  tile->set_monochrome(s.monochrome());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) tile->Put(x, y, s.Get(x, y));
  auto b = std::make_shared<BrushObject>();
  b->style = BS_PATTERN;
  b->pattern = std::move(tile);
  return Publish<HBRUSH>(b);
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
  if (!brush) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The meaning of lbHatch depends on the style: a hatch number for BS_HATCHED, a bitmap handle
  // for BS_PATTERN, unused for the others.
  switch (brush->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(brush->lbColor);
    case BS_HATCHED: return CreateHatchBrush(static_cast<int>(brush->lbHatch), brush->lbColor);
    case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(brush->lbHatch));
    case BS_NULL: {
      Lock lock(GdiMutex());
      auto b = std::make_shared<BrushObject>();
      b->style = BS_NULL;
      return Publish<HBRUSH>(b);
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bpp, const void* bits) {
  if (width < 0 || height < 0 || planes != 1 || !IsSupportedDepth(static_cast<int>(bpp))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Lock lock(GdiMutex());
  // An empty size yields a 1 by 1 monochrome bitmap instead of a failure. The caller's bits
  // describe no pixels in that case and are dropped.
  if (!width || !height) {
    width = height = 1;
    bpp = 1;
    bits = nullptr;
  }
  std::shared_ptr<BitmapObject> b = NewBitmap(width, height, static_cast<int>(bpp));
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (bits) {
    const int64_t in = DdbStride(width, static_cast<int>(bpp));
    // Caller rows are word-padded while surface rows may be padded differently. Copying the
    // shorter of the two lengths stays within both, and the source still advances by its own
    // stride.
    const size_t n = static_cast<size_t>(std::min<int64_t>(in, b->surface->stride()));
    for (int32_t y = 0; y < height; ++y) std::memcpy(b->surface->Row(y), static_cast<const uint8_t*>(bits) + in * y, n);
  }
  return Publish<HBITMAP>(b);
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return nullptr;
  if (width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const Surface* model = nullptr;
  int bpp = dc->device.bits_per_pixel;
  // A memory DC passes on the format of its selected bitmap, so a DC holding a monochrome bitmap
  // yields monochrome ones. A screen DC follows the screen surface, and other DCs supply only the
  // depth of their device.
  if (dc->type == DCType::kMemory && dc->a.bitmap) {
    model = dc->a.bitmap->surface.get();
    bpp = model->bits_per_pixel();
  } else if (dc->type == DCType::kScreen) {
    model = dc->screen.get();
  }
  if (!width || !height) {
    width = height = 1;
    bpp = 1;
    model = nullptr;
  }
  std::shared_ptr<BitmapObject> b = NewBitmap(width, height, bpp);
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A palette makes sense only for pixels of the same depth, and the model's depth can differ from
  // the device depth used for bpp.
  if (model && model->bits_per_pixel() == bpp) {
    b->surface->palette() = model->palette();
    b->surface->set_monochrome(model->monochrome() || bpp == 1);
  }
  return Publish<HBITMAP>(b);
}

LONG GetBitmapBits(HBITMAP bitmap, LONG size, LPVOID bits) {
  Lock lock(GdiMutex());
  std::shared_ptr<BitmapObject> b = Find<BitmapObject>(bitmap, Kind::kBitmap);
  if (!b) return 0;
  const Surface& s = *b->surface;
  const int64_t stride = DdbStride(s.width(), s.bits_per_pixel());
  const int64_t total = stride * s.height();
  // A null buffer asks for the number of bytes needed.
  if (!bits) return static_cast<LONG>(total);
  // Negative sizes become 0 and larger ones are cut to the whole bitmap, so the loop stops at the
  // last row or at the end of the buffer, whichever comes first.
  int64_t left = std::min<int64_t>(std::max<LONG>(size, 0), total);
  const int64_t copied = left;
  auto* out = static_cast<uint8_t*>(bits);
  for (int32_t y = 0; y < s.height() && left > 0; ++y) {
    // The last row may be partial. With a stride of 4, three rows and a size of 6, the loop writes
    // 4 bytes, then 2, and returns 6.
    const int64_t n = std::min(left, stride);
    // Clearing first gives defined padding bytes when the caller's row is longer than the surface
    // row.
    std::memset(out, 0, static_cast<size_t>(n));
    std::memcpy(out, s.Row(y), static_cast<size_t>(std::min<int64_t>(n, s.stride())));
    out += n;
    left -= n;
  }
  return static_cast<LONG>(copied);
}

LONG SetBitmapBits(HBITMAP bitmap, DWORD size, const void* bits) {
  Lock lock(GdiMutex());
  std::shared_ptr<BitmapObject> b = Find<BitmapObject>(bitmap, Kind::kBitmap);
  if (!b || !bits) return 0;
  Surface& s = *b->surface;
  const int64_t stride = DdbStride(s.width(), s.bits_per_pixel());
  // Expects the same word-padded rows that GetBitmapBits produces. Excess input is ignored, and
  // short input leaves the remaining rows as they were.
  int64_t left = std::min<int64_t>(size, stride * s.height());
  const int64_t copied = left;
  const auto* in = static_cast<const uint8_t*>(bits);
  for (int32_t y = 0; y < s.height() && left > 0; ++y) {
    const int64_t n = std::min(left, stride);
    // The copy length is limited to the surface row, while the input still advances by the padded
    // row length.
    std::memcpy(s.Row(y), in, static_cast<size_t>(std::min<int64_t>(n, s.stride())));
    in += n;
    left -= n;
  }
  return static_cast<LONG>(copied);
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Lock lock(GdiMutex());
  auto f = std::make_shared<FontObject>();
  f->lf = *font;
  // The caller's face name may fill the array without a terminator, so one is forced into the last
  // place.
  f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
  return Publish<HFONT>(f);
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strike_out, DWORD char_set, DWORD out_precision, DWORD clip_precision, DWORD quality,
                  DWORD pitch_and_family, LPCSTR face) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strike_out);
  lf.lfCharSet = static_cast<BYTE>(char_set);
  lf.lfOutPrecision = static_cast<BYTE>(out_precision);
  lf.lfClipPrecision = static_cast<BYTE>(clip_precision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitch_and_family);
  // The structure starts zeroed and the last byte is never written, so a long name is cut but
  // still terminated. A null face leaves the name blank.
  if (face) std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

// ---------------------------------------------------------------------------------------
// Palettes.

HPALETTE CreatePalette(const LOGPALETTE* palette) {
  // Version 0x300 is the one that LOGPALETTE defines, and a palette needs at least one entry.
  if (!palette || palette->palVersion != 0x300 || palette->palNumEntries == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Lock lock(GdiMutex());
  auto p = std::make_shared<PaletteObject>();
  // The entries follow the header in memory, so the caller must really supply palNumEntries of
  // them.
  p->entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
  return Publish<HPALETTE>(p);
}

// The background flag is ignored. Selecting changes only the DC; the screen's colours change in
// RealizePalette.
HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return nullptr;
  std::shared_ptr<PaletteObject> p = Find<PaletteObject>(palette, Kind::kPalette);
  if (!p) return nullptr;
  auto old = dc->a.palette;
  dc->a.palette = p;
  return HandleOf<HPALETTE>(old);
}

UINT RealizePalette(HDC hdc) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return static_cast<UINT>(GDI_ERROR);
  // Only a DC on an 8-bit screen with a palette of its own has something to realize. In all other
  // cases no entry is changed and the result is 0.
  if (dc->type != DCType::kScreen || !dc->screen || dc->screen->bits_per_pixel() != 8 || !dc->a.palette ||
      dc->a.palette->stock)
    return 0;
  // The 236 entries between the static colours take the palette's colours in order.
  std::vector<uint32_t>& system = dc->screen->palette();
  const std::vector<uint32_t>& statics = StaticPalette256();
  for (int i = 10; i < 246; ++i) system[static_cast<size_t>(i)] = 0;
  UINT placed = 0;
  int slot = 10;
  for (uint32_t rgb : dc->a.palette->Rgb()) {
    // Once slots 10 to 245 are used up, the remaining palette colours are dropped, so earlier
    // entries have priority.
    if (slot >= 246) break;
    bool present = false;
    for (int i = 0; i < 256 && !present; ++i) {
      const bool is_static = i < 10 || i >= 246;
      // A colour is skipped if it is a static one or has already been placed. The test i < slot
      // leaves out the slots that were just zeroed; otherwise they would pass for a placed black.
      // A palette with one static colour and one new colour listed twice places a single entry.
      present = is_static ? statics[static_cast<size_t>(i)] == rgb : (i < slot && system[static_cast<size_t>(i)] == rgb);
    }
    if (present) continue;
    system[static_cast<size_t>(slot++)] = rgb;
    ++placed;
  }
  // Pixels store indexes, so the new colours alter what the whole screen shows although no pixel
  // was written.
  NoteScreenDamage(dc->screen.get(), RECT{0, 0, dc->screen->width(), dc->screen->height()});
  return placed;
}

UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF color) {
  Lock lock(GdiMutex());
  std::shared_ptr<PaletteObject> p = Find<PaletteObject>(palette, Kind::kPalette);
  if (!p) return static_cast<UINT>(CLR_INVALID);
  // A high byte of 1 marks a palette index instead of a colour, held in the low 16 bits:
  // 0x01000005 asks for entry 5. An index past the end is invalid.
  if ((color >> 24) == 1) {
    const UINT i = color & 0xFFFF;
    return i < p->entries.size() ? i : static_cast<UINT>(CLR_INVALID);
  }
  return NearestIndex(p->Rgb(), RgbOf(GetRValue(color), GetGValue(color), GetBValue(color)));
}

COLORREF GetNearestColor(HDC hdc, COLORREF color) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return CLR_INVALID;
  const Surface* s = TargetSurface(*dc);
  const uint32_t rgb = ResolveRgb(*dc, color);
  // Converting to the surface's pixel format and back gives the colour that drawing would really
  // leave there. Without a surface the resolved colour is returned as it is.
  return ColorRefOf(s ? s->ToRgb(s->FromRgb(rgb)) : rgb);
}

UINT SetPaletteEntries(HPALETTE palette, UINT start, UINT count, const PALETTEENTRY* entries) {
  Lock lock(GdiMutex());
  std::shared_ptr<PaletteObject> p = Find<PaletteObject>(palette, Kind::kPalette);
  // Stock palettes are read-only. The start test must come before the subtraction below, which is
  // unsigned and would wrap.
  if (!p || !entries || p->stock || start >= p->entries.size()) return 0;
  // With 256 entries, a start of 250 and a count of 10, six entries are written.
  const UINT n = std::min<UINT>(count, static_cast<UINT>(p->entries.size()) - start);
  std::copy(entries, entries + n, p->entries.begin() + start);
  return n;
}

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, LPPALETTEENTRY entries) {
  Lock lock(GdiMutex());
  std::shared_ptr<PaletteObject> p = Find<PaletteObject>(palette, Kind::kPalette);
  if (!p) return 0;
  // A null buffer asks for the number of entries, whatever start and count say.
  if (!entries) return static_cast<UINT>(p->entries.size());
  if (start >= p->entries.size()) return 0;
  const UINT n = std::min<UINT>(count, static_cast<UINT>(p->entries.size()) - start);
  std::copy(p->entries.begin() + start, p->entries.begin() + start + n, entries);
  return n;
}

UINT GetSystemPaletteEntries(HDC hdc, UINT start, UINT count, LPPALETTEENTRY entries) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return 0;
  std::shared_ptr<Surface> screen = ScreenSurface();
  // Reads the screen's palette and not the one selected in the DC. The DC serves only to show that
  // its device is a raster display.
  if (!screen || screen->bits_per_pixel() != 8 || dc->device.technology != DT_RASDISPLAY) return 0;
  const std::vector<uint32_t>& pal = screen->palette();
  if (!entries) return static_cast<UINT>(pal.size());
  if (start >= pal.size()) return 0;
  const UINT n = std::min<UINT>(count, static_cast<UINT>(pal.size()) - start);
  for (UINT i = 0; i < n; ++i) {
    const uint32_t rgb = pal[start + i];
    entries[i] = PALETTEENTRY{RedOf(rgb), GreenOf(rgb), BlueOf(rgb), 0};
  }
  return n;
}

// ---------------------------------------------------------------------------------------
// Regions and clipping.

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  Lock lock(GdiMutex());
  auto r = std::make_shared<RegionObject>();
  r->region = Region(RECT{left, top, right, bottom});
  return Publish<HRGN>(r);
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
  Lock lock(GdiMutex());
  std::shared_ptr<RegionObject> r = Find<RegionObject>(region, Kind::kRegion);
  if (!r) return FALSE;
  r->region.SetRect(RECT{left, top, right, bottom});
  return TRUE;
}

int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode) {
  Lock lock(GdiMutex());
  std::shared_ptr<RegionObject> d = Find<RegionObject>(dest, Kind::kRegion);
  std::shared_ptr<RegionObject> a = Find<RegionObject>(src1, Kind::kRegion);
  if (!d || !a) return ERROR;
  // Copying is handled before src2 is looked up, because that mode does not use it and callers may
  // pass null.
  if (mode == RGN_COPY) {
    d->region = a->region;
    return Complexity(d->region);
  }
  std::shared_ptr<RegionObject> b = Find<RegionObject>(src2, Kind::kRegion);
  if (!b) return ERROR;
  Region::Op op;
  if (!RegionOp(mode, &op)) return ERROR;
  // The result is complete before it is assigned, so dest may also be one of the sources. All
  // failures return earlier and leave dest unchanged.
  d->region = Region::Combine(a->region, b->region, op);
  return Complexity(d->region);
}

int OffsetRgn(HRGN region, int dx, int dy) {
  Lock lock(GdiMutex());
  std::shared_ptr<RegionObject> r = Find<RegionObject>(region, Kind::kRegion);
  if (!r) return ERROR;
  r->region.Offset(dx, dy);
  return Complexity(r->region);
}

int GetRgnBox(HRGN region, LPRECT rect) {
  Lock lock(GdiMutex());
  std::shared_ptr<RegionObject> r = Find<RegionObject>(region, Kind::kRegion);
  if (!r || !rect) return ERROR;
  *rect = r->region.Bounds();
  return Complexity(r->region);
}

BOOL PtInRegion(HRGN region, int x, int y) {
  Lock lock(GdiMutex());
  std::shared_ptr<RegionObject> r = Find<RegionObject>(region, Kind::kRegion);
  // An invalid handle gives the same FALSE as a point outside the region.
  return r && r->region.Contains(x, y);
}

BOOL RectInRegion(HRGN region, const RECT* rect) {
  Lock lock(GdiMutex());
  std::shared_ptr<RegionObject> r = Find<RegionObject>(region, Kind::kRegion);
  return r && rect && r->region.Intersects(*rect);
}

BOOL EqualRgn(HRGN a, HRGN b) {
  Lock lock(GdiMutex());
  std::shared_ptr<RegionObject> ra = Find<RegionObject>(a, Kind::kRegion);
  std::shared_ptr<RegionObject> rb = Find<RegionObject>(b, Kind::kRegion);
  // ERROR is 0, so an invalid handle reads as not equal.
  if (!ra || !rb) return ERROR;
  return ra->region == rb->region;
}

// A null region removes the clip altogether, since RGN_COPY is the mode that accepts null.
int SelectClipRgn(HDC hdc, HRGN region) { return ExtSelectClipRgn(hdc, region, RGN_COPY); }

int ExtSelectClipRgn(HDC hdc, HRGN region, int mode) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return ERROR;
  if (!region) {
    // A null region has a meaning only as a replacement; it cannot be combined with anything.
    if (mode != RGN_COPY) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return ERROR;
    }
    return SetClip(*dc, std::nullopt);
  }
  std::shared_ptr<RegionObject> r = Find<RegionObject>(region, Kind::kRegion);
  if (!r) return ERROR;
  if (mode == RGN_COPY) return SetClip(*dc, r->region);
  // A DC without a clip region counts as clipped to its whole device, which gives the combining
  // modes something finite to work on. RGN_DIFF, for example, then leaves the device area minus
  // the region.
  const Region current = dc->a.clip ? *dc->a.clip : WholeDevice(*dc);
  Region::Op op;
  if (!RegionOp(mode, &op)) return ERROR;
  return SetClip(*dc, Region::Combine(current, r->region, op));
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return ERROR;
  Region current = dc->a.clip ? *dc->a.clip : WholeDevice(*dc);
  // The rectangle arrives in logical units while the clip is kept in device units, so it is
  // converted first. Later changes of the mapping do not move the clip.
  current.Intersect(DeviceRect(*dc, left, top, right, bottom));
  return SetClip(*dc, std::move(current));
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return ERROR;
  Region current = dc->a.clip ? *dc->a.clip : WholeDevice(*dc);
  current.Subtract(Region(DeviceRect(*dc, left, top, right, bottom)));
  return SetClip(*dc, std::move(current));
}

int OffsetClipRgn(HDC hdc, int dx, int dy) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return ERROR;
  if (dc->a.clip) {
    // The offset is a distance, so it is taken as the difference of two converted points, which
    // cancels the origins. With a scale of 2 and an origin of 10, dx = 5 gives 20 - 10 = 10 device
    // units.
    const POINT o = ToDevice(*dc, POINT{0, 0}), d = ToDevice(*dc, POINT{dx, dy});
    dc->a.clip->Offset(d.x - o.x, d.y - o.y);
  }
  // Passes a copy of the clip back through SetClip to drop the cached clip and obtain the
  // complexity. A DC without a clip stays without one.
  return SetClip(*dc, dc->a.clip);
}

int GetClipRgn(HDC hdc, HRGN region) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  std::shared_ptr<RegionObject> r = Find<RegionObject>(region, Kind::kRegion);
  // The result is -1 for a bad handle, 0 for no clip region, in which case the caller's region is
  // untouched, and 1 when the clip was copied.
  if (!dc || !r) return -1;
  if (!dc->a.clip) return 0;
  r->region = *dc->a.clip;
  return 1;
}

int GetClipBox(HDC hdc, LPRECT rect) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc || !rect) return ERROR;
  Region visible;
  if (TargetSurface(*dc)) {
    visible = EffectiveClip(*dc);
    // The effective clip is in surface units; removing the DC origin brings it to the device units
    // that ToLogical expects.
    visible.Offset(-dc->origin.x, -dc->origin.y);
  } else {
    // Without a surface the visible area is worked out from the device size and the DC's own clip.
    visible = WholeDevice(*dc);
    if (dc->a.clip) visible.Intersect(*dc->a.clip);
  }
  if (visible.IsEmpty()) {
    *rect = RECT{0, 0, 0, 0};
    return NULLREGION;
  }
  const RECT b = visible.Bounds();
  // Corners are converted after the empty case has been dealt with, and put in order afterwards
  // because the mapping may flip an axis.
  const POINT p = ToLogical(*dc, POINT{b.left, b.top}), q = ToLogical(*dc, POINT{b.right, b.bottom});
  *rect = NormalizeRect(RECT{p.x, p.y, q.x, q.y});
  return visible.Complexity();
}

BOOL RectVisible(HDC hdc, const RECT* rect) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc || !rect) return FALSE;
  // The effective clip is in surface units, so the rectangle has to be converted all the way, not
  // just to device units.
  return EffectiveClip(*dc).Intersects(ToSurfaceRect(*dc, *rect));
}

BOOL PtVisible(HDC hdc, int x, int y) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return FALSE;
  const POINT p = ToSurface(*dc, ToDevice(*dc, POINT{x, y}));
  return EffectiveClip(*dc).Contains(p.x, p.y);
}
