// Lines, shapes, fills, pixels and blits.
#include <algorithm>
#include <vector>

#include "platform/gdi/dc.h"
#include "platform/gdi/screen.h"
#include "platform/gdi/shapes.h"

using namespace vell::gdi;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// One drawing call on a DC: its target and the damage it leaves.
class Drawing {
 public:
  // BeginDrawing receives the address of damage_ and hands back the target that the rest of the
  // call draws on. Build this object after taking the GDI lock, so that it is destroyed, and the
  // damage reported, while the lock is still held.
  explicit Drawing(DeviceContext& dc) : dc_(dc), target_(BeginDrawing(dc, &damage_)) {}
  // Running this from the destructor covers the early returns as well, including those taken when
  // ok() is false.
  ~Drawing() { FinishDrawing(dc_, damage_); }
  Drawing(const Drawing&) = delete;
  Drawing& operator=(const Drawing&) = delete;

  // A DC can be valid and still have no surface. Callers then report success without drawing, and
  // they must not touch surface() or limit().
  bool ok() const { return target_.surface != nullptr; }
  const Target& target() const { return target_; }
  Surface& surface() const { return *target_.surface; }
  // The bounding box of the clip, used to cut down the work of building shapes and lines. It may
  // be larger than the clip itself, so it does not replace clipping.
  RECT limit() const { return target_.clip->Bounds(); }

 private:
  DeviceContext& dc_;
  // Must stay declared before target_. Members are initialised in declaration order, so a later
  // position would reset the rectangle after BeginDrawing had already been given its address.
  RECT damage_{0, 0, 0, 0};
  Target target_;
};

uint8_t PenRop(const DeviceContext& dc) { return Rop2ToRop3(dc.a.rop2); }

// A pen of width 0, or one that scales down to nothing, still draws one surface pixel wide.
int32_t PenWidth(const DeviceContext& dc, const PenObject& pen) { return std::max(1, ScaleWidth(dc, pen.width)); }

// Strokes the connected segments through `points` (surface units) with the DC's pen.
void Stroke(DeviceContext& dc, const Drawing& d, const std::vector<POINT>& points) {
  const PenObject& pen = *dc.a.pen;
  // The null pen draws nothing, and a single point has no segment to draw.
  if (pen.style == PS_NULL || points.size() < 2) return;
  const Paint paint = Paint::Solid(PixelFor(dc, d.surface(), PenColor(dc, pen)));
  const uint8_t rop = PenRop(dc);
  const RECT limit = d.limit();
  const int32_t width = PenWidth(dc, pen);
  // Wide lines are drawn solid whatever the dash style. The spans of all segments go into one
  // region before filling, so a joint shared by two segments is painted once. Filling them one by
  // one would apply an XOR-like operation twice there.
  if (width > 1) {
    SpanCollector spans;
    for (size_t i = 0; i + 1 < points.size(); ++i) WideLine(points[i], points[i + 1], width, limit, spans);
    FillRegion(d.target(), spans.Build(), paint, rop);
    return;
  }
  const std::vector<int>& dashes = DashPattern(pen.style);
  if (dashes.empty()) {
    for (size_t i = 0; i + 1 < points.size(); ++i)
      LinePixels(points[i], points[i + 1], limit,
                 [&](int32_t x, int32_t y, int64_t) { PlotPixel(d.target(), x, y, paint, rop); });
    return;
  }
  // The runs alternate between drawn and skipped, starting with drawn, and their sum is the length
  // after which the pattern repeats.
  int period = 0;
  for (int run : dashes) period += run;
  // In OPAQUE mode the gaps are painted in the background colour; otherwise the pixels under them
  // stay as they are.
  const bool opaque = dc.a.bk_mode == OPAQUE;
  const Paint gap = Paint::Solid(PixelFor(dc, d.surface(), dc.a.bk_color));
  int64_t phase = 0;  // the pattern runs on across the segments of one call
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const POINT a = points[i], b = points[i + 1];
    // A line advances one pixel at a time along its longer axis, so (0,0) to (5,2) counts 5 steps.
    // The subtraction is done in 64 bits because the difference of two 32-bit coordinates can
    // overflow.
    const int64_t steps = std::max(std::llabs(int64_t{b.x} - a.x), std::llabs(int64_t{b.y} - a.y));
    LinePixels(a, b, limit, [&](int32_t x, int32_t y, int64_t step) {
      // Finds the run this pixel falls in. With runs of 18 and 6 the period is 24: step 20 is past
      // the first run, leaves 2, flips to off and stops in the second run, so it belongs to a gap.
      int64_t pos = (phase + step) % period;
      bool on = true;
      for (int run : dashes) {
        if (pos < run) break;
        pos -= run;
        on = !on;
      }
      if (on) PlotPixel(d.target(), x, y, paint, rop);
      else if (opaque) PlotPixel(d.target(), x, y, gap, rop);
    });
    // Advances by the full segment length rather than by the pixels plotted, so the dashes of
    // later segments do not shift when the clip cuts a segment short.
    phase += steps;
  }
}

enum class ShapeKind { kRect, kEllipse, kRoundRect };

// The corner size ew by eh matters for round rectangles alone. The return after the switch covers
// values outside the enum.
RowShape MakeShape(ShapeKind kind, const RECT& box, int32_t ew, int32_t eh, const RECT& limit) {
  switch (kind) {
    case ShapeKind::kRect: return RectShape(box, limit);
    case ShapeKind::kEllipse: return EllipseShape(box, limit);
    case ShapeKind::kRoundRect: return RoundRectShape(box, ew, eh, limit);
  }
  return RowShape{};
}

// Rectangle, Ellipse and RoundRect: the interior with the brush, the outline with the pen.
BOOL DrawShape(HDC hdc, ShapeKind kind, int left, int top, int right, int bottom, int ew, int eh) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return FALSE;
  Drawing d(*dc);
  // Having nothing to draw on is not an error, so the caller sees success, as it does for an empty
  // box below.
  if (!d.ok()) return TRUE;
  const RECT box = ToSurfaceRect(*dc, RECT{left, top, right, bottom});
  if (RectEmpty(box)) return TRUE;
  const int32_t sew = ScaleWidth(*dc, ew), seh = ScaleHeight(*dc, eh);
  const RECT limit = d.limit();
  const PenObject& pen = *dc->a.pen;
  const uint8_t rop = PenRop(*dc);
  Paint brush;
  // False when the brush paints nothing. The outline is still drawn and the interior keeps its old
  // pixels.
  const bool fill = BrushPaint(*dc, d.surface(), *dc->a.brush, &brush);

  if (pen.style == PS_NULL) {
    // Without a pen the shape is one pixel smaller on the right and bottom.
    const RECT inner{box.left, box.top, box.right - 1, box.bottom - 1};
    if (fill && !RectEmpty(inner)) FillRegion(d.target(), MakeShape(kind, inner, sew, seh, limit).ToRegion(), brush, rop);
    return TRUE;
  }
  const int32_t w = PenWidth(*dc, pen);
  RECT outer = box;
  // A wide pen is centred on the edge pixels, so the shape grows outwards. PS_INSIDEFRAME keeps
  // the whole stroke within the box instead.
  if (w > 1 && pen.style != PS_INSIDEFRAME) {
    // For a box from 0 to 10 and w = 3, lo is 1 and the outer box runs from -1 to 11, so the
    // strokes cover pixels -1 to 1 and 8 to 10, centred on edge pixels 0 and 9. An even width puts
    // its extra pixel to the right and bottom.
    const int32_t lo = (w - 1) / 2;
    outer = RECT{box.left - lo, box.top - lo, box.right - 1 - lo + w, box.bottom - 1 - lo + w};
  }
  const RowShape outer_shape = MakeShape(kind, outer, sew, seh, limit);
  const Region outer_region = outer_shape.ToRegion();
  Region outline, interior;
  if (w == 1) {
    outline = ShapeOutline(outer_shape);
    // Taking the outline out of the interior keeps the two regions apart, so no pixel receives
    // both the brush and the pen.
    interior = Region::Combine(outer_region, outline, Region::Op::kDiff);
  } else {
    // The inner shape is inset by the pen width on each side, and the corner ellipse shrinks by
    // twice that. If nothing remains inside, interior stays empty and the outline becomes the
    // whole outer shape.
    const RECT inner_box{outer.left + w, outer.top + w, outer.right - w, outer.bottom - w};
    if (!RectEmpty(inner_box)) interior = MakeShape(kind, inner_box, sew - 2 * w, seh - 2 * w, limit).ToRegion();
    outline = Region::Combine(outer_region, interior, Region::Op::kDiff);
  }
  if (fill) FillRegion(d.target(), interior, brush, rop);
  // A region fill has no notion of position along a line, so a thin dashed rectangle is walked as
  // a closed path instead. Right and bottom are exclusive, hence the minus one for the last pixels
  // inside.
  if (w == 1 && kind == ShapeKind::kRect && !DashPattern(pen.style).empty()) {
    const LONG r = box.right - 1, b = box.bottom - 1;
    Stroke(*dc, d, {{box.left, box.top}, {r, box.top}, {r, b}, {box.left, b}, {box.left, box.top}});
    return TRUE;
  }
  FillRegion(d.target(), outline, Paint::Solid(PixelFor(*dc, d.surface(), PenColor(*dc, pen))), rop);
  return TRUE;
}

// A logical region -> surface units.
Region RegionToSurface(const DeviceContext& dc, const Region& r) {
  // MM_TEXT has no scaling, so moving the whole region is enough. With a viewport origin of 10, a
  // window origin of 3 and a DC origin of 100, x shifts by 107.
  if (dc.a.map_mode == MM_TEXT) {
    Region out = r;
    out.Offset(dc.a.viewport_org.x - dc.a.window_org.x + dc.origin.x, dc.a.viewport_org.y - dc.a.window_org.y + dc.origin.y);
    return out;
  }
  Region out;
  // Other modes can scale or flip, so the rectangles are converted one at a time and united again,
  // which also merges those that come to overlap.
  for (const RECT& rect : r.Rects()) out.Unite(Region(ToSurfaceRect(dc, rect)));
  return out;
}

// A brush argument from 1 to 31 is a system colour index plus one rather than a handle. The caller
// supplies that colour in sys_color, since it has to be looked up before the lock. A false result
// means there is nothing to paint with.
bool ResolveBrush(DeviceContext& dc, const Surface& s, HBRUSH brush, COLORREF sys_color, Paint* out) {
  const auto value = reinterpret_cast<uintptr_t>(brush);
  if (value >= 1 && value <= 31) {
    *out = Paint::Solid(PixelFor(dc, s, sys_color));
    return true;
  }
  std::shared_ptr<BrushObject> b = Find<BrushObject>(brush, Kind::kBrush);
  return b && BrushPaint(dc, s, *b, out);
}

// System colours are looked up before the lock is taken (the window manager answers them).
COLORREF SysColorOfBrush(HBRUSH brush) {
  const auto value = reinterpret_cast<uintptr_t>(brush);
  // Value 6 asks for system colour 5. For a real handle the result is 0, which ResolveBrush never
  // reads.
  return value >= 1 && value <= 31 ? SysColor(static_cast<int>(value) - 1) : 0;
}

// Lets callers tell a bad handle, which fails the call, from a valid brush that paints nothing,
// which counts as success. Call it with the GDI lock held, as it searches the object table.
bool ValidBrushArgument(HBRUSH brush) {
  const auto value = reinterpret_cast<uintptr_t>(brush);
  return (value >= 1 && value <= 31) || Find<BrushObject>(brush, Kind::kBrush) != nullptr;
}

// Mode 0 fills the region, 1 inverts it and 2 paints a frame fw by fh thick. With use_dc_brush the
// handle is ignored and the DC's selected brush is used.
BOOL PaintRegionWith(HDC hdc, HRGN region, HBRUSH brush_handle, bool use_dc_brush, int mode, int fw = 0, int fh = 0) {
  const COLORREF sys = SysColorOfBrush(brush_handle);
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  std::shared_ptr<RegionObject> r = Find<RegionObject>(region, Kind::kRegion);
  if (!dc || !r) return FALSE;
  if (!use_dc_brush && mode != 1 && !ValidBrushArgument(brush_handle)) return FALSE;
  Drawing d(*dc);
  if (!d.ok()) return TRUE;
  Region area = RegionToSurface(*dc, r->region);
  // The frame is cut after conversion to surface units, so its thickness is scaled separately and
  // kept to at least one pixel.
  if (mode == 2) area = area.Frame(std::max(1, ScaleWidth(*dc, fw)), std::max(1, ScaleHeight(*dc, fh)));
  if (mode == 1) {  // invert
    // In a ternary raster code the destination is 0xAA, so 0x55 is its complement. The pattern has
    // no influence, and any solid paint will do.
    FillRegion(d.target(), area, Paint::Solid(0), 0x55);
    return TRUE;
  }
  Paint paint;
  const bool ok = use_dc_brush ? BrushPaint(*dc, d.surface(), *dc->a.brush, &paint)
                               : ResolveBrush(*dc, d.surface(), brush_handle, sys, &paint);
  // Painting with the DC's own brush follows the DC's drawing mode, while an explicitly passed
  // brush simply overwrites, as 0xF0 is the pattern alone.
  if (ok) FillRegion(d.target(), area, paint, use_dc_brush ? PenRop(*dc) : 0xF0);
  return TRUE;
}

BOOL FillRectWith(HDC hdc, const RECT* rect, HBRUSH brush_handle, bool frame) {
  if (!rect) return FALSE;
  const COLORREF sys = SysColorOfBrush(brush_handle);
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc || !ValidBrushArgument(brush_handle)) return FALSE;
  Drawing d(*dc);
  if (!d.ok()) return TRUE;
  Paint paint;
  if (!ResolveBrush(*dc, d.surface(), brush_handle, sys, &paint)) return TRUE;
  const RECT r = ToSurfaceRect(*dc, *rect);
  if (!frame) {
    FillRect(d.target(), r, paint, 0xF0);
    return TRUE;
  }
  // The frame is one logical unit thick, which may be several pixels under a scaled mapping but
  // never less than one.
  const int32_t w = std::max(1, ScaleWidth(*dc, 1)), h = std::max(1, ScaleHeight(*dc, 1));
  FillRegion(d.target(), Region(r).Frame(w, h), paint, 0xF0);
  return TRUE;
}

// The source side of a blit.
struct BlitSource {
  std::shared_ptr<DeviceContext> dc;
  Surface* surface = nullptr;
};

// Fills and copies run often and small (controls and lists make millions of them), so the
// fixed cost per call is kept low: handles are looked up without taking references (the
// GDI lock is held throughout), the brush is worked out only for operations that use a
// pattern, and source colours only when a monochrome surface takes part.
BOOL DoBlit(HDC dest, int x, int y, int w, int h, HDC src, int xs, int ys, int ws, int hs, DWORD rop) {
  const uint8_t code = Rop3Code(rop);
  Lock lock(GdiMutex());
  DeviceContext* dc = Peek<DeviceContext>(dest, Kind::kDC);
  if (!dc) return FALSE;
  DeviceContext* sdc = nullptr;
  const Surface* source = nullptr;
  // The source handle is examined only when the operation reads a source, so pattern and
  // destination operations accept a null one.
  if (RopUsesSource(code)) {
    sdc = Peek<DeviceContext>(src, Kind::kDC);
    if (!sdc) return FALSE;
    source = TargetSurface(*sdc);
    if (!source) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  Drawing d(*dc);
  if (!d.ok()) return TRUE;
  const POINT a = ToSurface(*dc, ToDevice(*dc, POINT{x, y}));
  // Converting the far corner, rather than scaling the extent, carries the mapping's direction and
  // the sign of w and h into the surface rectangle.
  const POINT b = ToSurface(*dc, ToDevice(*dc, POINT{x + w, y + h}));
  static const Paint kNoPattern = Paint::Solid(0);
  const Paint* pattern = &kNoPattern;
  Paint brush{Paint::TileLater{}};  // BrushPaint fills the tile of a patterned brush
  if (RopUsesPattern(code)) {
    if (!BrushPaint(*dc, d.surface(), *dc->a.brush, &brush)) return TRUE;  // the null brush paints nothing
    pattern = &brush;
  }
  if (!source) {
    // A fill has no direction, so swapped corners are put in order here; a copy below keeps them
    // because they express mirroring.
    FillRect(d.target(), NormalizeRect(RECT{a.x, a.y, b.x, b.y}), *pattern, code);
    return TRUE;
  }
  const POINT sa = ToSurface(*sdc, ToDevice(*sdc, POINT{xs, ys}));
  const POINT sb = ToSurface(*sdc, ToDevice(*sdc, POINT{xs + ws, ys + hs}));
  SourceColors colors;
  if (source->monochrome() || d.surface().monochrome()) {
    // Zero bits of a monochrome source take the destination DC's text colour and one bits its
    // background colour.
    colors.mono_zero = PixelFor(*dc, d.surface(), dc->a.text_color);
    colors.mono_one = PixelFor(*dc, d.surface(), dc->a.bk_color);
    // The round trip through the source's pixel format turns the source DC's background into a
    // colour that its pixels can really hold, so it can be matched against them.
    colors.to_mono_background = source->ToRgb(source->FromRgb(ResolveRgb(*sdc, sdc->a.bk_color)));
  }
  // Extents are taken as given: a negative one mirrors when the other side's is positive.
  Blit(d.target(), RECT{a.x, a.y, b.x, b.y}, *source, RECT{sa.x, sa.y, sb.x, sb.y}, colors, pattern, code);
  return TRUE;
}

}  // namespace

BOOL LineTo(HDC hdc, int x, int y) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return FALSE;
  const POINT from = dc->a.current;
  // The current position moves before drawing is attempted, so it advances even when the DC has no
  // surface. The old position must be read first.
  dc->a.current = POINT{x, y};
  Drawing d(*dc);
  if (d.ok()) Stroke(*dc, d, {ToSurface(*dc, ToDevice(*dc, from)), ToSurface(*dc, ToDevice(*dc, POINT{x, y}))});
  return TRUE;
}

namespace {

// Runs draw(dc, drawing, points in surface units) for a poly call of at least two points.
template <class Fn>
BOOL WithPoints(HDC hdc, const POINT* points, int count, Fn&& draw) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return FALSE;
  if (!points || count < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Drawing d(*dc);
  if (!d.ok()) return TRUE;
  std::vector<POINT> pts;
  // The points are copied into a vector of their own, which leaves the caller's array untouched
  // and lets Polygon append to it.
  for (int i = 0; i < count; ++i) pts.push_back(ToSurface(*dc, ToDevice(*dc, points[i])));
  draw(*dc, d, pts);
  return TRUE;
}

}  // namespace

BOOL Polyline(HDC hdc, const POINT* points, int count) {
  return WithPoints(hdc, points, count,
                    [](DeviceContext& dc, const Drawing& d, std::vector<POINT>& pts) { Stroke(dc, d, pts); });
}

BOOL Polygon(HDC hdc, const POINT* points, int count) {
  return WithPoints(hdc, points, count, [](DeviceContext& dc, const Drawing& d, std::vector<POINT>& pts) {
    Paint brush;
    if (BrushPaint(dc, d.surface(), *dc.a.brush, &brush)) {
      SpanCollector spans;
      const int n = static_cast<int>(pts.size());
      PolygonSpans(pts.data(), &n, 1, dc.a.fill_mode, d.limit(), spans);
      FillRegion(d.target(), spans.Build(), brush, PenRop(dc));
    }
    // The closing point is added after the fill, which was given the original count. The pen comes
    // last so that the outline lies over the brush.
    pts.push_back(pts.front());
    Stroke(dc, d, pts);
  });
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  return DrawShape(hdc, ShapeKind::kRect, left, top, right, bottom, 0, 0);
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int ew, int eh) {
  return DrawShape(hdc, ShapeKind::kRoundRect, left, top, right, bottom, ew, eh);
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  return DrawShape(hdc, ShapeKind::kEllipse, left, top, right, bottom, 0, 0);
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) { return FillRectWith(hdc, rect, brush, false); }
int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) { return FillRectWith(hdc, rect, brush, true); }

BOOL InvertRect(HDC hdc, const RECT* rect) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc || !rect) return FALSE;
  Drawing d(*dc);
  if (d.ok()) FillRect(d.target(), ToSurfaceRect(*dc, *rect), Paint::Solid(0), 0x55);
  return TRUE;
}

BOOL DrawFocusRect(HDC hdc, const RECT* rect) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc || !rect) return FALSE;
  Drawing d(*dc);
  if (!d.ok()) return TRUE;
  Paint checker;
  checker.solid = false;
  const uint32_t all = d.surface().pixel_mask();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) checker.tile[y * 8 + x] = ((x + y) & 1) ? 0 : all;
  // Anchoring the checker to the DC origin, not to the rectangle, makes a repeated call hit the
  // same pixels.
  checker.org_x = dc->origin.x;
  checker.org_y = dc->origin.y;
  // 0x5A is pattern XOR destination (0xF0 ^ 0xAA), so drawing the same rectangle a second time
  // restores what was there.
  FillRegion(d.target(), Region(ToSurfaceRect(*dc, *rect)).Frame(1, 1), checker, 0x5A);
  return TRUE;
}

BOOL FillRgn(HDC hdc, HRGN region, HBRUSH brush) { return PaintRegionWith(hdc, region, brush, false, 0); }
BOOL PaintRgn(HDC hdc, HRGN region) { return PaintRegionWith(hdc, region, nullptr, true, 0); }
BOOL InvertRgn(HDC hdc, HRGN region) { return PaintRegionWith(hdc, region, nullptr, false, 1); }
BOOL FrameRgn(HDC hdc, HRGN region, HBRUSH brush, int width, int height) {
  return PaintRegionWith(hdc, region, brush, false, 2, width, height);
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return CLR_INVALID;
  Surface* s = TargetSurface(*dc);
  const POINT p = ToSurface(*dc, ToDevice(*dc, POINT{x, y}));
  // No Drawing is opened, because reading leaves no damage. A point outside the clip is reported
  // as invalid, not read.
  if (!s || !EffectiveClip(*dc).Contains(p.x, p.y)) return CLR_INVALID;
  return ColorRefOf(s->ToRgb(s->Get(p.x, p.y)));
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return CLR_INVALID;
  Drawing d(*dc);
  const POINT p = ToSurface(*dc, ToDevice(*dc, POINT{x, y}));
  if (!d.ok() || !d.target().clip->Contains(p.x, p.y)) return CLR_INVALID;
  const uint32_t v = PixelFor(*dc, d.surface(), color);
  PlotPixel(d.target(), p.x, p.y, Paint::Solid(v), 0xF0);
  // Returns the colour the surface could actually store, which may differ from the one requested
  // on a low-depth surface.
  return ColorRefOf(d.surface().ToRgb(v));
}

BOOL SetPixelV(HDC hdc, int x, int y, COLORREF color) { return SetPixel(hdc, x, y, color) != CLR_INVALID; }

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
  // There is no source DC here, so operations that read one are refused before DoBlit is reached.
  if (RopUsesSource(Rop3Code(rop))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return DoBlit(hdc, x, y, width, height, nullptr, 0, 0, 0, 0, rop);
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int x_src, int y_src, DWORD rop) {
  // Both sides get the same logical extent. The two DCs may map it differently, in which case the
  // copy still stretches.
  return DoBlit(dest, x, y, width, height, src, x_src, y_src, width, height, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int x_src, int y_src, int width_src,
                int height_src, DWORD rop) {
  return DoBlit(dest, x, y, width, height, src, x_src, y_src, width_src, height_src, rop);
}
