/*
 * Carries a drawing call from logical coordinates and colour references to pixels on a surface. A
 * DC gets its stock objects and its handle in one step; callers then map points, resolve colours,
 * brushes and fonts against its attributes, and bracket the raster work with BeginDrawing and
 * FinishDrawing. The clip and the realised font are cached in the DC and checked on use, so code
 * that changes the visible region, the clip or the origin directly must also call InvalidateClip.
 */
#include "platform/gdi/dc.h"

#include <algorithm>
#include <cstdlib>

namespace vell::gdi {

namespace {


// Rounds to nearest with halves away from zero, so mapping is symmetric about the origin: 5/2
// gives 3 and -5/2 gives -3. A zero extent yields 0 instead of a division fault, and a negative
// divisor moves its sign to the numerator first.
int64_t RoundDiv(int64_t num, int64_t den) {
  if (den == 0) return 0;
  if (den < 0) {
    num = -num;
    den = -den;
  }
  return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
}

LONG Clamp(int64_t v) { return static_cast<LONG>(std::clamp(v, -kCoordLimit, kCoordLimit)); }

// One byte per row, the high bit being the leftmost pixel; BrushPaint indexes it by hatch style.
const uint8_t kHatch[6][8] = {
    {0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00},  // horizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // forward diagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // backward diagonal
    {0x08, 0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08},  // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // diagonal cross
};

}  // namespace

DeviceContext::~DeviceContext() = default;

std::shared_ptr<DeviceContext> FindDC(const void* hdc) { return Find<DeviceContext>(hdc, Kind::kDC); }

void SelectDefaults(DeviceContext& dc) {
  dc.a.pen = std::static_pointer_cast<PenObject>(StockObject(BLACK_PEN));
  dc.a.brush = std::static_pointer_cast<BrushObject>(StockObject(WHITE_BRUSH));
  dc.a.font = std::static_pointer_cast<FontObject>(StockObject(SYSTEM_FONT));
  dc.a.palette = std::static_pointer_cast<PaletteObject>(StockObject(DEFAULT_PALETTE));
  if (dc.type == DCType::kMemory) dc.a.bitmap = DefaultBitmap();
}

// The handle is given last, so a DC lacking a stock object never enters the table.
std::shared_ptr<DeviceContext> NewDC(DCType type, const DeviceInfo& device) {
  auto dc = std::make_shared<DeviceContext>();
  dc->type = type;
  dc->device = device;
  SelectDefaults(*dc);
  if (!dc->a.pen || !dc->a.brush || !dc->a.font || !dc->a.palette) return nullptr;
  if (type == DCType::kMemory && !dc->a.bitmap) return nullptr;
  if (!AddObject(dc)) return nullptr;
  return dc;
}

// Saved levels can hold other bitmaps than the current one, so they are released too. Only a back
// pointer to this very DC is cleared; a bitmap that belongs to another DC keeps its own.
void DestroyDC(const std::shared_ptr<DeviceContext>& dc) {
  auto release = [&](const std::shared_ptr<BitmapObject>& b) {
    if (b && b->selected_in == dc.get()) b->selected_in = nullptr;
  };
  release(dc->a.bitmap);
  for (const DCAttributes& s : dc->saved) release(s.bitmap);
  RemoveObject(reinterpret_cast<void*>(dc->handle));
}

// The pointer is borrowed from the bitmap, screen or page that the DC holds; it does not keep the
// surface alive.
Surface* TargetSurface(DeviceContext& dc) {
  switch (dc.type) {
    case DCType::kMemory:
      return dc.a.bitmap ? dc.a.bitmap->surface.get() : nullptr;
    case DCType::kScreen:
      return dc.screen.get();
    case DCType::kPrinter:
      return dc.printer && dc.printer->in_page ? dc.printer->page.get() : nullptr;
    case DCType::kInfo:
      return nullptr;
  }
  return nullptr;
}

void InvalidateClip(DeviceContext& dc) { dc.clip_dirty = true; }

// The cache test sees a different surface or a new size by itself, but not a changed region or
// origin; those rely on clip_dirty. Without a surface the test fails each time and the answer is
// an empty region.
const Region& EffectiveClip(DeviceContext& dc) {
  const Surface* s = TargetSurface(dc);
  if (!dc.clip_dirty && s == dc.clip_for && s && s->width() == dc.clip_w && s->height() == dc.clip_h)
    return dc.effective_clip;
  dc.clip_for = s;
  dc.clip_dirty = false;
  if (!s || s->empty()) {
    dc.effective_clip.Clear();
    dc.clip_w = dc.clip_h = -1;
    return dc.effective_clip;
  }
  dc.clip_w = s->width();
  dc.clip_h = s->height();
  Region r(RECT{0, 0, s->width(), s->height()});
  if (dc.visible) r.Intersect(*dc.visible);
  if (dc.a.clip) {
    // The selected clip is in device units, so a copy is shifted: with origin (100,50), a clip of
    // 0,0,10,10 becomes 100,50,110,60. The stored one stays unshifted.
    Region c = *dc.a.clip;
    c.Offset(dc.origin.x, dc.origin.y);
    r.Intersect(c);
  }
  dc.effective_clip = std::move(r);
  return dc.effective_clip;
}

// The target borrows the DC's cached clip, so it must not outlive the DC or a rebuild of that
// clip.
Target BeginDrawing(DeviceContext& dc, RECT* damage) {
  Target t;
  Surface* s = TargetSurface(dc);
  if (!s || s->empty()) return t;
  t.surface = s;
  t.clip = &EffectiveClip(dc);
  t.damage = damage;
  return t;
}

void FinishDrawing(DeviceContext& dc, const RECT& damage) {
  if (dc.type == DCType::kScreen && !RectEmpty(damage)) NoteScreenDamage(dc.screen.get(), damage);
}

// With window extents of 100 and viewport extents of 96 and -96, origins at 0, logical (50,50)
// becomes (48,-48). Widening to 64 bits comes before the subtraction, so extreme inputs cannot
// overflow it.
POINT ToDeviceScaled(const DeviceContext& dc, POINT p) {
  const DCAttributes& a = dc.a;
  return POINT{Clamp(RoundDiv((int64_t{p.x} - a.window_org.x) * a.viewport_ext.cx, a.window_ext.cx) + a.viewport_org.x),
               Clamp(RoundDiv((int64_t{p.y} - a.window_org.y) * a.viewport_ext.cy, a.window_ext.cy) + a.viewport_org.y)};
}

// Inverse of ToDevice up to rounding: at 100 units to 96 pixels, logical 12 and 13 both map to 12,
// which comes back as 13.
POINT ToLogical(const DeviceContext& dc, POINT p) {
  const DCAttributes& a = dc.a;
  if (a.map_mode == MM_TEXT)
    return POINT{Clamp(int64_t{p.x} - a.viewport_org.x + a.window_org.x), Clamp(int64_t{p.y} - a.viewport_org.y + a.window_org.y)};
  return POINT{Clamp(RoundDiv((int64_t{p.x} - a.viewport_org.x) * a.window_ext.cx, a.viewport_ext.cx) + a.window_org.x),
               Clamp(RoundDiv((int64_t{p.y} - a.viewport_org.y) * a.window_ext.cy, a.viewport_ext.cy) + a.window_org.y)};
}

RECT ToSurfaceRect(const DeviceContext& dc, const RECT& r) {
  const POINT a = ToSurface(dc, ToDevice(dc, POINT{r.left, r.top}));
  const POINT b = ToSurface(dc, ToDevice(dc, POINT{r.right, r.bottom}));
  // A negative extent swaps edges, so the corners are put in order again.
  return NormalizeRect(RECT{a.x, a.y, b.x, b.y});
}

int32_t ScaleWidth(const DeviceContext& dc, int32_t v) {
  if (dc.a.map_mode == MM_TEXT) return std::abs(v);
  return static_cast<int32_t>(std::llabs(RoundDiv(int64_t{v} * dc.a.viewport_ext.cx, dc.a.window_ext.cx)));
}
int32_t ScaleHeight(const DeviceContext& dc, int32_t v) {
  if (dc.a.map_mode == MM_TEXT) return std::abs(v);
  return static_cast<int32_t>(std::llabs(RoundDiv(int64_t{v} * dc.a.viewport_ext.cy, dc.a.window_ext.cy)));
}
// Absolute extents keep the sign of the value, unlike ScaleWidth, which drops it.
int32_t UnscaleWidth(const DeviceContext& dc, int32_t v) {
  if (dc.a.map_mode == MM_TEXT) return v;
  return static_cast<int32_t>(RoundDiv(int64_t{v} * std::abs(dc.a.window_ext.cx), std::abs(dc.a.viewport_ext.cx)));
}
int32_t UnscaleHeight(const DeviceContext& dc, int32_t v) {
  if (dc.a.map_mode == MM_TEXT) return v;
  return static_cast<int32_t>(RoundDiv(int64_t{v} * std::abs(dc.a.window_ext.cy), std::abs(dc.a.viewport_ext.cy)));
}

void ApplyMapMode(DeviceContext& dc, int mode) {
  auto set = [&](LONG units_per_inch) {
    dc.a.window_ext = SIZE{units_per_inch, units_per_inch};
    // The negative vertical extent makes logical y grow upwards. For MM_TWIPS at 96 dpi, 720 units
    // span 720*96/1440 = 48 pixels.
    dc.a.viewport_ext = SIZE{dc.device.dpi_x, -dc.device.dpi_y};
  };
  switch (mode) {
    case MM_TEXT:
      dc.a.window_ext = dc.a.viewport_ext = SIZE{1, 1};
      break;
    case MM_LOMETRIC:
    case MM_ISOTROPIC:
      set(254);
      break;
    case MM_HIMETRIC:
      set(2540);
      break;
    case MM_LOENGLISH:
      set(100);
      break;
    case MM_HIENGLISH:
      set(1000);
      break;
    case MM_TWIPS:
      set(1440);
      break;
    default:  // MM_ANISOTROPIC keeps the extents it finds
      break;
  }
  dc.a.map_mode = mode;
  // The font's device height depends on the extents just changed.
  dc.font_cached = false;
}

COLORREF ColorRefOf(uint32_t rgb) { return RGB(RedOf(rgb), GreenOf(rgb), BlueOf(rgb)); }

// The top byte selects the reading: 1 takes the low 16 bits as a palette index (out of range falls
// back to entry 0), 2 takes the nearest palette entry but only on an indexed surface, and the rest
// is plain RGB.
uint32_t ResolveRgb(const DeviceContext& dc, COLORREF c) {
  const uint32_t plain = RgbOf(GetRValue(c), GetGValue(c), GetBValue(c));
  const uint32_t tag = c >> 24;
  const PaletteObject* pal = dc.a.palette.get();
  if (tag == 1) {
    if (!pal || pal->entries.empty()) return 0;
    const size_t i = (c & 0xFFFF) < pal->entries.size() ? (c & 0xFFFF) : 0;
    const PALETTEENTRY& e = pal->entries[i];
    return RgbOf(e.peRed, e.peGreen, e.peBlue);
  }
  if (tag == 2 && pal && !pal->entries.empty()) {
    const Surface* s = dc.type == DCType::kMemory && dc.a.bitmap ? dc.a.bitmap->surface.get() : dc.screen.get();
    if (s && s->indexed()) {
      const PALETTEENTRY& e = pal->entries[NearestIndex(pal->Rgb(), plain)];
      return RgbOf(e.peRed, e.peGreen, e.peBlue);
    }
  }
  return plain;
}

uint32_t PixelFor(const DeviceContext& dc, const Surface& s, COLORREF color) {
  return s.FromRgb(ResolveRgb(dc, color));
}

COLORREF PenColor(const DeviceContext& dc, const PenObject& pen) { return pen.dc_pen ? dc.a.dc_pen_color : pen.color; }

bool BrushPaint(const DeviceContext& dc, const Surface& s, const BrushObject& brush, Paint* out) {
  switch (brush.style) {
    case BS_SOLID:
      // Only the value: the 8x8 tile is not copied for a plain colour.
      out->solid = true;
      out->value = PixelFor(dc, s, brush.dc_brush ? dc.a.dc_brush_color : brush.color);
      // Returns before the origin is set, so a solid paint leaves tile and origin untouched.
      return true;
    case BS_HATCHED: {
      const uint32_t fg = PixelFor(dc, s, brush.color), bg = PixelFor(dc, s, dc.a.bk_color);
      const int h = std::clamp(brush.hatch, 0, 5);
      out->solid = false;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) out->tile[y * 8 + x] = ((kHatch[h][y] >> (7 - x)) & 1) ? fg : bg;
      break;
    }
    case BS_PATTERN: {
      if (!brush.pattern) return false;
      const Surface& p = *brush.pattern;
      const uint32_t zero = PixelFor(dc, s, dc.a.text_color), one = PixelFor(dc, s, dc.a.bk_color);
      out->solid = false;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          // Small patterns repeat and larger ones are cut to their top left 8x8; the max avoids a
          // modulo by zero for an empty pattern.
          const int px = x % std::max(1, p.width()), py = y % std::max(1, p.height());
          const uint32_t v = p.empty() ? 0 : p.Get(px, py);
          out->tile[y * 8 + x] = p.monochrome() ? (v ? one : zero) : s.FromRgb(p.ToRgb(v));
        }
      break;
    }
    default:
      return false;
  }
  // The tile is anchored in surface units, so it moves with the DC's origin.
  out->org_x = dc.origin.x + dc.a.brush_org.x;
  out->org_y = dc.origin.y + dc.a.brush_org.y;
  return true;
}

RealizedFont* DCFont(DeviceContext& dc) {
  const LOGFONTA& lf = dc.a.font->lf;
  FontRequest req;
  const int32_t h = ScaleHeight(dc, lf.lfHeight);
  // ScaleHeight returns a magnitude, so the sign is put back. A tiny height stays at least 1,
  // because 0 asks for the default size: -5 twips at 96 dpi rounds to 0 and becomes -1.
  req.height = lf.lfHeight < 0 ? -std::max(1, h) : (lf.lfHeight > 0 ? std::max(1, h) : 0);
  req.width = lf.lfWidth ? std::max(1, ScaleWidth(dc, lf.lfWidth)) : 0;
  req.weight = lf.lfWeight;
  req.italic = lf.lfItalic != 0;
  req.underline = lf.lfUnderline != 0;
  req.strike_out = lf.lfStrikeOut != 0;
  req.char_set = lf.lfCharSet;
  req.pitch_and_family = lf.lfPitchAndFamily;
  // The face name may fill its array without a terminator.
  req.face.assign(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));
  // Comparing the whole request catches a newly selected font without a flag. The returned pointer
  // belongs to the cache and lasts until another request replaces it.
  if (dc.font_cached && dc.font_key == req && dc.font_cache) return dc.font_cache.get();
  dc.font_cache = RealizeFont(req);
  dc.font_key = req;
  dc.font_cached = true;
  return dc.font_cache.get();
}

}  // namespace vell::gdi
