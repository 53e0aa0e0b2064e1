// The one 3-D frame routine every box, button, tab and pane frame is drawn with.
#include <cstdint>
#include <initializer_list>

#include "client/objects/drawport.h"
#include "platform/win32/user.h"

namespace {

struct Fill {
  int32_t x, y, w, h;
};

// The colour stays set in the port afterwards; Frame3D puts the text colour back at its end for
// the styles that break out of its switch.
void Paint(int32_t color, std::initializer_list<Fill> fills) {
  PortSysColor(color, 0);
  for (const Fill& f : fills) PortPaintRectXYWH(f.x, f.y, f.w, f.h);
}

// Lines end one pixel short of their end point.
void Polyline(int32_t color, std::initializer_list<POINT> points) {
  PortSysColor(color, 0);
  auto it = points.begin();
  PortMoveTo(it->x, it->y);
  for (++it; it != points.end(); ++it) PortLineTo(it->x, it->y);
}

// keepInterior wins over erase, and erase wins over the background tile. The tiled and the plain
// fill both leave the face colour set, while the two early exits leave the colour as it was;
// styles that draw no frame pass that on to the caller.
void Interior3D(const RECT& r, int32_t style, int32_t erase, int32_t keepInterior) {
  if (keepInterior != 0) return;
  if (erase != 0) {
    PortEraseRect(&r);
    return;
  }
  RECT bounds;
  PortTileProc tile = PortBackgroundTiler(&bounds);
  if (tile != nullptr) {
    // The tile origin moves with the look of the frame: one pixel up and left for styles 0, 1, 3
    // and 8, not at all for 5 and 7, and one pixel down and right for the rest.
    const int32_t shift = (style == 0 || style == 1 || style == 3 || style == 8) ? -1 : (style == 5 || style == 7) ? 0 : 1;
    OffsetRect(&bounds, shift, shift);
    PortSysColor(kPortColorWindowText, 0);
    tile(PortGetDC(), &r, &bounds);
    PortSysColor(kPortColorFace, 0);
    return;
  }
  PortSysColor(kPortColorFace, 0);
  PortPaintRect(&r);
}

// Draws the left, top and right sides, with the outer right line in column R itself, just outside
// the rectangle. The selected tab's right edge runs one row further: with T = 0 and B = 20 it
// covers rows 2 to 20, otherwise rows 2 to 19.
void Tab3D(const RECT& r, bool selected) {
  const int32_t L = r.left, T = r.top, R = r.right, B = r.bottom, H = B - T;
  const int32_t edge = selected ? H - 1 : H - 2;
  Polyline(kPortColorHighlight, {{L, B}, {L, T + 2}, {L + 2, T}, {R - 1, T}});
  Paint(kPortColorShadow, {{R - 1, T + 2, 1, edge}});
  Polyline(kPortColorWindowText, {{R - 1, T + 1}, {R, T + 2}});
  Paint(kPortColorWindowText, {{R, T + 2, 1, edge}});
}

void Frame3D(const RECT& r, int32_t style) {
  const int32_t L = r.left, T = r.top, R = r.right, B = r.bottom, W = R - L, H = B - T;
  switch (style) {
    case 0:
      Tab3D(r, true);
      {
        // The strip under a selected tab joins it to the page below.
        const RECT strip{L + 1, B, R, B + 1};
        // The strip covers columns L + 1 to R - 1, so the side lines at L and R survive. Style 7
        // draws no frame, which ends the recursion after one level.
        DrawBevelFrame(&strip, 7, 0, 1, 0);
      }
      break;
    case 1:
      Tab3D(r, false);
      break;
    case 3:
      // Two nested rings, light at the top and left and dark at the bottom and right, look raised.
      // The pieces share no pixel: the bottom shadow starts at L + 1 because the highlight column
      // owns the corner at L.
      Paint(kPortColorHighlight, {{L, T, W, 1}, {L, T + 1, 1, H - 1}, {L + 1, T + 1, W - 2, 1}, {L + 1, T + 2, 1, H - 3}});
      Paint(kPortColorShadow, {{L + 2, B - 2, W - 3, 1}, {R - 2, T + 2, 1, H - 4}, {L + 1, B - 1, W - 1, 1}, {R - 1, T + 1, 1, H - 2}});
      break;
    case 4:
      Paint(kPortColorShadow, {{L, T, W, 1}, {L, T + 1, 1, H - 1}, {L + 1, T + 1, W - 2, 1}, {L + 1, T + 2, 1, H - 3}});
      Paint(kPortColorFace, {{L + 2, B - 2, W - 3, 1}, {R - 2, T + 2, 1, H - 4}});
      Paint(kPortColorHighlight, {{L + 1, B - 1, W - 1, 1}, {R - 1, T + 1, 1, H - 2}});
      break;
    case 5:
      // A highlight frame set one pixel right and down from a shadow frame looks like an engraved
      // line. Pixel (R - 2, T + 1) is painted in both colours, so the second shadow must follow
      // the highlight.
      Paint(kPortColorShadow, {{L, T, W - 1, 1}, {L, T + 1, 1, H - 2}});
      Paint(kPortColorHighlight, {{L + 1, T + 1, W - 2, 1}, {L + 1, T + 2, 1, H - 4}});
      Paint(kPortColorShadow, {{L + 1, B - 2, W - 2, 1}, {R - 2, T + 1, 1, H - 3}});
      Paint(kPortColorHighlight, {{L + 1, B - 1, W - 1, 1}, {R - 1, T + 1, 1, H - 2}});
      break;
    case 6:
      PortSysColor(kPortColorWindowText, 0);
      PortFrameRect(&r);
      break;
    case 8:
      Paint(kPortColorHighlight, {{L, T, W - 1, 1}, {L, T + 1, 1, H - 2}});
      Paint(kPortColorShadow, {{L + 1, B - 2, W - 2, 1}, {R - 2, T + 1, 1, H - 3}});
      Paint(kPortColorWindowText, {{R - 1, T, 1, H - 1}, {L, B - 1, W, 1}});
      break;
    case 9:
      Paint(kPortColorShadow, {{L + 1, B - 1, W - 1, 1}, {R - 1, T + 1, 1, H - 2}, {L + 2, T + 1, W - 3, 1}, {L + 1, T + 1, 1, H - 2}});
      Paint(kPortColorWindowText, {{L, T, W, 1}, {L, T + 1, 1, H - 1}});
      break;
    case 10:
      // Styles 10 and 11 return rather than break, so the port keeps the last colour painted:
      // highlight for 10, shadow for 11.
      Paint(kPortColorShadow, {{L, T, W - 1, 1}, {L, T + 1, 1, H - 2}});
      Paint(kPortColorHighlight, {{L + 1, B - 1, W - 1, 1}, {R - 1, T + 1, 1, H - 1}});
      return;
    case 11:
      Paint(kPortColorHighlight, {{L, T, W - 1, 1}, {L, T + 1, 1, H - 2}});
      Paint(kPortColorShadow, {{L, B - 1, W, 1}, {R - 1, T, 1, H - 1}});
      return;
    case 7:  // interior only, then the text colour as after the framed styles
      break;
    default:  // 2 and above 11: interior only, the colour as the interior left it
      return;
  }
  PortSysColor(kPortColorWindowText, 0);
}

// There is no erase argument here: the flat look erases whenever the interior isn't kept, even if
// the caller of DrawBevelFrame passed erase as 0.
void FrameFlat(const RECT& r, int32_t style, int32_t keepInterior) {
  if (keepInterior == 0) PortEraseRect(&r);
  const int32_t L = r.left, T = r.top, R = r.right, B = r.bottom, W = R - L, H = B - T;
  // Half the height sets the slant of a tab's right side: at height 20 the line of styles 0 and 2
  // runs from R - 10 at the top to R + 11 at the bottom.
  const int32_t h = (B - T) / 2;
  switch (style) {
    case 0:
    case 2:
      // The window colour clears the row under the tab and a column to its right. It has to come
      // first, because the slanted line crosses that column.
      if (style == 0) Paint(kPortColorWindow, {{L + 1, B, W + h, 1}, {R + 1, T + h + 1, 1, H - h}});
      Paint(kPortColorWindowText, {{L, T, 1, H}, {L + 1, T, W - h, 1}});
      Polyline(kPortColorWindowText, {{R - h, T}, {R + h + 1, B}});
      break;
    case 1:
      Paint(kPortColorWindowText, {{L, T, 1, H}, {L + 1, T, W - h, 1}});
      Polyline(kPortColorWindowText, {{R - h, T}, {R + 1, T + h + 1}});
      break;
    case 7:
      break;
    default:
      PortSysColor(kPortColorWindowText, 0);
      PortFrameRect(&r);
      break;
  }
}

// Each channel is clamped on its own: 200 + 100 stays at 255 instead of wrapping round.
COLORREF Shift(COLORREF rgb, int32_t by) {
  auto clamp = [](int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  return RGB(clamp(GetRValue(rgb) + by), clamp(GetGValue(rgb) + by), clamp(GetBValue(rgb) + by));
}

void PaintRGB(COLORREF rgb, std::initializer_list<Fill> fills) {
  PortSetForeColor(rgb);
  for (const Fill& f : fills) PortPaintRectXYWH(f.x, f.y, f.w, f.h);
}

}  // namespace

namespace {
// DrawBevelFrame doesn't read this setting; callers fetch it with Port3DLook and pass it as
// threeD.
int32_t g3DLook = 1;
}  // namespace

int32_t Port3DLook() { return g3DLook; }
void PortSet3DLook(int32_t on) { g3DLook = on != 0 ? 1 : 0; }

void DrawBevelFrame(const RECT* rect, int32_t style, int32_t erase, int32_t threeD, int32_t keepInterior) {
  // At a depth of 2 or less the flat frame is used even when the 3-D look is asked for.
  if (threeD != 0 && PortGetDepth() > 2) {
    Interior3D(*rect, style, erase, keepInterior);
    Frame3D(*rect, style);
  } else {
    FrameFlat(*rect, style, keepInterior);
  }
}

// The outline is drawn in whatever colour the port has on entry, and the bevel then moves in by
// one pixel. For a grey of 128 the edges become 228 and 28. Styles other than 3 and 4 get the
// plain fill and leave rgb as the port's colour.
void DrawBevelFrameRGB(const RECT* rect, int32_t style, COLORREF rgb, int32_t outline) {
  const COLORREF light = Shift(rgb, 100);
  const COLORREF dark = Shift(rgb, -100);
  RECT r = *rect;
  if (outline != 0) {
    PortFrameRect(&r);
    InflateRect(&r, -1, -1);
  }
  PortSetForeColor(rgb);
  PortPaintRect(&r);
  const int32_t L = r.left, T = r.top, R = r.right, B = r.bottom, W = R - L, H = B - T;
  if (style == 3) {
    PaintRGB(light, {{L, T, W, 1}, {L, T + 1, 1, H - 1}, {L + 1, T + 1, W - 2, 1}, {L + 1, T + 2, 1, H - 3}});
    PaintRGB(dark, {{L + 2, B - 2, W - 3, 1}, {R - 2, T + 2, 1, H - 4}, {L + 1, B - 1, W - 1, 1}, {R - 1, T + 1, 1, H - 2}});
  } else if (style == 4) {
    PaintRGB(dark, {{L, T, W, 1}, {L, T + 1, 1, H - 1}, {L + 1, T + 1, W - 2, 1}, {L + 1, T + 2, 1, H - 3}});
    PaintRGB(rgb, {{L + 2, B - 2, W - 3, 1}, {R - 2, T + 2, 1, H - 4}});
    PaintRGB(light, {{L + 1, B - 1, W - 1, 1}, {R - 1, T + 1, 1, H - 2}});
  } else {
    return;
  }
  PortSysColor(kPortColorWindowText, 0);
}
