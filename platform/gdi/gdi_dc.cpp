// Device contexts: creation, attributes, mapping and capabilities.
#include <cstring>

#include "platform/gdi/dc.h"

using namespace vell::gdi;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Compares two names without regard to case. A null matches nothing, not even another null, so
// callers can pass optional arguments straight in. The final test is true just when both strings
// end together: "WIN" against "WINSPOOL" stops at the end of the first and fails.
bool SameText(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// Backs CreateDCA and CreateICA. "DISPLAY" in either argument selects the screen, even when the
// other names a printer; anything else is treated as a printer name.
HDC MakeDC(LPCSTR driver, LPCSTR device, const DEVMODEA* init, bool info_only) {
  Lock lock(GdiMutex());
  if (SameText(driver, "DISPLAY") || SameText(device, "DISPLAY")) {
    std::shared_ptr<DeviceContext> dc = NewDC(info_only ? DCType::kInfo : DCType::kScreen, ScreenDeviceInfo());
    if (!dc) return nullptr;
    // An information context gets the screen's device data but no surface here.
    if (!info_only) dc->screen = ScreenSurface();
    return reinterpret_cast<HDC>(dc->handle);
  }
  // The device name is preferred. The driver argument serves as the printer name when the device
  // is null or empty, except for the generic "WINSPOOL", which names no printer; then `name` stays
  // null and the call fails below.
  const char* name = device && *device ? device : nullptr;
  if (!name && driver && !SameText(driver, "WINSPOOL")) name = driver;
  std::shared_ptr<DeviceContext> dc = name ? NewPrinterDC(name, init, info_only) : nullptr;
  if (!dc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return reinterpret_cast<HDC>(dc->handle);
}

// Keeps a bitmap marked as selected while this DC (or one of its saved states) holds it.
void RefreshBitmapOwner(DeviceContext& dc, const std::shared_ptr<BitmapObject>& b) {
  // A stock bitmap has no owner to clear, and one marked for another DC must keep that mark.
  if (!b || b->stock || b->selected_in != &dc) return;
  if (dc.a.bitmap == b) return;
  // A saved state still holding the bitmap would bring it back on RestoreDC, so it has to stay
  // marked as selected.
  for (const DCAttributes& s : dc.saved)
    if (s.bitmap == b) return;
  b->selected_in = nullptr;
}

// Shrinks one viewport extent so that a logical unit has the same size on both axes. The axis with
// the larger scale gives way and keeps its sign. With a window of 100x100 and a viewport of
// 200x100 the scales are 2 and 1, so the viewport becomes 100x100. Other mapping modes are left
// alone, and so is a zero window extent, which would divide by zero.
void AdjustIsotropic(DCAttributes& a) {
  if (a.map_mode != MM_ISOTROPIC || !a.window_ext.cx || !a.window_ext.cy) return;
  const double sx = static_cast<double>(a.viewport_ext.cx) / a.window_ext.cx;
  const double sy = static_cast<double>(a.viewport_ext.cy) / a.window_ext.cy;
  const double ax = sx < 0 ? -sx : sx, ay = sy < 0 ? -sy : sy;
  if (ax > ay) a.viewport_ext.cx = static_cast<LONG>((sx < 0 ? -ay : ay) * a.window_ext.cx);
  else if (ay > ax) a.viewport_ext.cy = static_cast<LONG>((sy < 0 ? -ax : ax) * a.window_ext.cy);
  // The cast truncates, so a very small scale can give 0; an extent of 1 keeps the mapping from
  // collapsing.
  if (!a.viewport_ext.cx) a.viewport_ext.cx = 1;
  if (!a.viewport_ext.cy) a.viewport_ext.cy = 1;
}

// Runs `fn` on the DC of a handle; `fail` when the handle is bad.
template <class R, class Fn>
R WithDC(HDC hdc, R fail, Fn&& fn) {
  // The lock is held until `fn` returns, and the shared pointer keeps the DC alive for as long.
  // The mutex is recursive, so `fn` may call helpers that lock it again. R is deduced from `fail`,
  // which is why callers cast constants such as CLR_INVALID to their own return type.
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return fail;
  return fn(*dc);
}

}  // namespace

HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR, const DEVMODEA* init) { return MakeDC(driver, device, init, false); }
HDC CreateICA(LPCSTR driver, LPCSTR device, LPCSTR, const DEVMODEA* init) { return MakeDC(driver, device, init, true); }

// The memory DC copies the device description of the source DC, so it reports the same depth and
// resolution. A null handle means the screen, but a bad handle fails instead of falling back to
// it.
HDC CreateCompatibleDC(HDC hdc) {
  Lock lock(GdiMutex());
  DeviceInfo device = ScreenDeviceInfo();
  if (hdc) {
    std::shared_ptr<DeviceContext> src = FindDC(hdc);
    if (!src) return nullptr;
    device = src->device;
  }
  std::shared_ptr<DeviceContext> dc = NewDC(DCType::kMemory, device);
  return dc ? reinterpret_cast<HDC>(dc->handle) : nullptr;
}

BOOL DeleteDC(HDC hdc) {
  Lock lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  // DCs not marked deletable are refused and stay usable.
  if (!dc || !dc->deletable) return FALSE;
  DestroyDC(dc);
  return TRUE;
}

// Pushes a copy of the attributes and returns the new depth, which is the level number RestoreDC
// takes: the first save returns 1. As 0 is no valid level, it can signal a bad handle.
int SaveDC(HDC hdc) {
  return WithDC(hdc, 0, [](DeviceContext& dc) {
    dc.saved.push_back(dc.a);
    return static_cast<int>(dc.saved.size());
  });
}

BOOL RestoreDC(HDC hdc, int level) {
  return WithDC(hdc, FALSE, [&](DeviceContext& dc) -> BOOL {
    const int depth = static_cast<int>(dc.saved.size());
    // A negative level counts back from the newest save. With three saves, -1 gives 3 + -1 + 1 =
    // 3, the latest, and -3 gives 1, the oldest. Level 0 falls outside 1..depth and is refused.
    const int target = level < 0 ? depth + level + 1 : level;  // the save level to return to
    if (target < 1 || target > depth) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    std::shared_ptr<BitmapObject> old = dc.a.bitmap;
    dc.a = dc.saved[static_cast<size_t>(target) - 1];
    // Drops the restored level along with those above it, so a level can be restored once.
    dc.saved.resize(static_cast<size_t>(target) - 1);
    if (dc.a.bitmap && !dc.a.bitmap->stock) dc.a.bitmap->selected_in = &dc;
    // This must follow both the attribute copy and the resize, because the check looks at the
    // current bitmap and the remaining saves. Done earlier, it would still find the old bitmap in
    // use and leave it marked.
    RefreshBitmapOwner(dc, old);
    // The attributes were replaced as a whole, so clipping worked out from the former ones no
    // longer applies.
    InvalidateClip(dc);
    return TRUE;
  });
}

int GetDeviceCaps(HDC hdc, int index) {
  return WithDC(hdc, 0, [&](DeviceContext& dc) -> int {
    const DeviceInfo& d = dc.device;
    // Palette answers are given for an 8-bit raster display alone; an 8-bit printer counts as
    // having fixed colours.
    const bool palette_device = d.technology == DT_RASDISPLAY && d.bits_per_pixel == 8;
    switch (index) {
      case DRIVERVERSION: return 0x400;
      case TECHNOLOGY: return d.technology;
      // Pixels to millimetres, computed in tenths and rounded to nearest by adding half the
      // divisor. 1920 pixels at 96 dpi give (487680 + 480) / 960 = 508. The 64-bit product keeps
      // wide printer pages from overflowing.
      case HORZSIZE: return static_cast<int>((int64_t{d.width} * 254 + d.dpi_x * 5) / (d.dpi_x * 10));
      case VERTSIZE: return static_cast<int>((int64_t{d.height} * 254 + d.dpi_y * 5) / (d.dpi_y * 10));
      case HORZRES: return d.width;
      case VERTRES: return d.height;
      case BITSPIXEL: return d.bits_per_pixel;
      case PLANES: return 1;
      case NUMBRUSHES:
      case NUMPENS: return -1;
      case NUMFONTS: return 0;
      case NUMCOLORS:
        if (d.bits_per_pixel == 1) return 2;
        if (d.bits_per_pixel == 4) return 16;
        // A palette display reports its 20 reserved colours, not the 256 it can show. Depths above
        // 8 bits report -1, meaning too many to count.
        if (d.bits_per_pixel == 8) return palette_device ? 20 : 256;
        return -1;
      case CURVECAPS: return 0xFF;
      case LINECAPS: return 0xFE;
      case POLYGONALCAPS: return 0xFF;
      case TEXTCAPS: return 0x7807;
      case CLIPCAPS: return 1;
      case RASTERCAPS:
        return RC_BITBLT | RC_BITMAP64 | RC_GDI20_OUTPUT | RC_DI_BITMAP | RC_DIBTODEV | RC_BIGFONT | RC_STRETCHBLT |
               RC_FLOODFILL | RC_STRETCHDIB | (palette_device ? RC_PALETTE : 0);
      case ASPECTX:
      case ASPECTY: return 36;
      // The diagonal of the two aspects above: 36 times the square root of 2 is about 50.9.
      case ASPECTXY: return 51;
      case LOGPIXELSX: return d.dpi_x;
      case LOGPIXELSY: return d.dpi_y;
      case SIZEPALETTE: return palette_device ? 256 : 0;
      case NUMRESERVED: return palette_device ? 20 : 0;
      case COLORRES: return palette_device ? 18 : 24;
      // The page size and the offset of its printable area have meaning for a printer; other
      // devices answer 0.
      case PHYSICALWIDTH: return d.technology == DT_RASPRINTER ? d.physical_width : 0;
      case PHYSICALHEIGHT: return d.technology == DT_RASPRINTER ? d.physical_height : 0;
      case PHYSICALOFFSETX: return d.technology == DT_RASPRINTER ? d.offset_x : 0;
      case PHYSICALOFFSETY: return d.technology == DT_RASPRINTER ? d.offset_y : 0;
      default: return 0;
    }
  });
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  // The null is cast because a bare nullptr would make WithDC deduce nullptr_t as its return type.
  // An unknown object type gives the same null as a bad handle.
  return WithDC(hdc, static_cast<HGDIOBJ>(nullptr), [&](DeviceContext& dc) -> HGDIOBJ {
    switch (type) {
      case OBJ_PEN: return HandleOf<HGDIOBJ>(dc.a.pen);
      case OBJ_BRUSH: return HandleOf<HGDIOBJ>(dc.a.brush);
      case OBJ_FONT: return HandleOf<HGDIOBJ>(dc.a.font);
      case OBJ_PAL: return HandleOf<HGDIOBJ>(dc.a.palette);
      case OBJ_BITMAP: return HandleOf<HGDIOBJ>(dc.a.bitmap);
      default: return nullptr;
    }
  });
}

BOOL GetDCOrgEx(HDC hdc, LPPOINT origin) {
  return WithDC(hdc, FALSE, [&](DeviceContext& dc) -> BOOL {
    if (!origin) return FALSE;
    *origin = dc.origin;
    return TRUE;
  });
}

// Does nothing and reports success.
BOOL GdiFlush() { return TRUE; }

// Stores the colour as given, without matching it to the device. The old value is returned so a
// caller can put it back; CLR_INVALID marks a bad handle, since 0 is a real colour, black.
COLORREF SetTextColor(HDC hdc, COLORREF color) {
  return WithDC(hdc, static_cast<COLORREF>(CLR_INVALID), [&](DeviceContext& dc) {
    const COLORREF old = dc.a.text_color;
    dc.a.text_color = color;
    return old;
  });
}
COLORREF GetTextColor(HDC hdc) {
  return WithDC(hdc, static_cast<COLORREF>(CLR_INVALID), [](DeviceContext& dc) { return dc.a.text_color; });
}
COLORREF SetBkColor(HDC hdc, COLORREF color) {
  return WithDC(hdc, static_cast<COLORREF>(CLR_INVALID), [&](DeviceContext& dc) {
    const COLORREF old = dc.a.bk_color;
    dc.a.bk_color = color;
    return old;
  });
}
COLORREF GetBkColor(HDC hdc) {
  return WithDC(hdc, static_cast<COLORREF>(CLR_INVALID), [](DeviceContext& dc) { return dc.a.bk_color; });
}

// Both valid modes are non-zero, so 0 can stand for failure. A rejected mode leaves the current
// one in place.
int SetBkMode(HDC hdc, int mode) {
  return WithDC(hdc, 0, [&](DeviceContext& dc) {
    if (mode != TRANSPARENT && mode != OPAQUE) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    const int old = dc.a.bk_mode;
    dc.a.bk_mode = mode;
    return old;
  });
}
int GetBkMode(HDC hdc) { return WithDC(hdc, 0, [](DeviceContext& dc) { return dc.a.bk_mode; }); }

int SetROP2(HDC hdc, int rop2) {
  return WithDC(hdc, 0, [&](DeviceContext& dc) {
    // The raster operations are consecutive numbers from R2_BLACK to R2_WHITE, so a range test
    // covers them.
    if (rop2 < R2_BLACK || rop2 > R2_WHITE) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    const int old = dc.a.rop2;
    dc.a.rop2 = rop2;
    return old;
  });
}
int GetROP2(HDC hdc) { return WithDC(hdc, 0, [](DeviceContext& dc) { return dc.a.rop2; }); }

// The flags are stored unchecked. Failure is GDI_ERROR and not 0, because 0 is a valid alignment
// (left, top, no position update).
UINT SetTextAlign(HDC hdc, UINT align) {
  return WithDC(hdc, static_cast<UINT>(GDI_ERROR), [&](DeviceContext& dc) {
    const UINT old = dc.a.text_align;
    dc.a.text_align = align;
    return old;
  });
}
UINT GetTextAlign(HDC hdc) {
  return WithDC(hdc, static_cast<UINT>(GDI_ERROR), [](DeviceContext& dc) { return dc.a.text_align; });
}

// Zero and negative spacing are both legitimate, so failure is the most negative int.
int SetTextCharacterExtra(HDC hdc, int extra) {
  return WithDC(hdc, static_cast<int>(0x80000000), [&](DeviceContext& dc) {
    const int old = dc.a.char_extra;
    dc.a.char_extra = extra;
    return old;
  });
}
int GetTextCharacterExtra(HDC hdc) {
  return WithDC(hdc, static_cast<int>(0x80000000), [](DeviceContext& dc) { return dc.a.char_extra; });
}

int SetStretchBltMode(HDC hdc, int mode) {
  return WithDC(hdc, 0, [&](DeviceContext& dc) {
    // Relies on the stretch modes being consecutive, from BLACKONWHITE to HALFTONE.
    if (mode < BLACKONWHITE || mode > HALFTONE) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    const int old = dc.a.stretch_mode;
    dc.a.stretch_mode = mode;
    return old;
  });
}
int GetStretchBltMode(HDC hdc) { return WithDC(hdc, 0, [](DeviceContext& dc) { return dc.a.stretch_mode; }); }

int SetPolyFillMode(HDC hdc, int mode) {
  return WithDC(hdc, 0, [&](DeviceContext& dc) {
    if (mode != ALTERNATE && mode != WINDING) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    const int old = dc.a.fill_mode;
    dc.a.fill_mode = mode;
    return old;
  });
}
int GetPolyFillMode(HDC hdc) { return WithDC(hdc, 0, [](DeviceContext& dc) { return dc.a.fill_mode; }); }

BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT previous) {
  return WithDC(hdc, FALSE, [&](DeviceContext& dc) {
    // The old origin is written before the new one is stored; `previous` may be null.
    if (previous) *previous = dc.a.brush_org;
    dc.a.brush_org = POINT{x, y};
    return TRUE;
  });
}
BOOL GetBrushOrgEx(HDC hdc, LPPOINT origin) {
  return WithDC(hdc, FALSE, [&](DeviceContext& dc) -> BOOL {
    if (!origin) return FALSE;
    *origin = dc.a.brush_org;
    return TRUE;
  });
}

COLORREF SetDCBrushColor(HDC hdc, COLORREF color) {
  return WithDC(hdc, static_cast<COLORREF>(CLR_INVALID), [&](DeviceContext& dc) {
    const COLORREF old = dc.a.dc_brush_color;
    dc.a.dc_brush_color = color;
    return old;
  });
}
COLORREF SetDCPenColor(HDC hdc, COLORREF color) {
  return WithDC(hdc, static_cast<COLORREF>(CLR_INVALID), [&](DeviceContext& dc) {
    const COLORREF old = dc.a.dc_pen_color;
    dc.a.dc_pen_color = color;
    return old;
  });
}

int SetMapMode(HDC hdc, int mode) {
  return WithDC(hdc, 0, [&](DeviceContext& dc) {
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // Read before ApplyMapMode changes the DC, or the caller would get the new mode back.
    const int old = dc.a.map_mode;
    ApplyMapMode(dc, mode);
    return old;
  });
}
int GetMapMode(HDC hdc) { return WithDC(hdc, 0, [](DeviceContext& dc) { return dc.a.map_mode; }); }

// Takes effect in the two modes with free extents. In isotropic mode it also shrinks the viewport,
// and a later call does not give the lost room back, so set the window before the viewport. From a
// 100x100 viewport, a 200x100 window leaves 100x50; setting that window first and then a 200x100
// viewport keeps 200x100.
BOOL SetWindowExtEx(HDC hdc, int x, int y, LPSIZE previous) {
  return WithDC(hdc, FALSE, [&](DeviceContext& dc) -> BOOL {
    if (previous) *previous = dc.a.window_ext;
    // The fixed modes ignore the new extents but still report success, with `previous` already
    // filled in.
    if (dc.a.map_mode != MM_ISOTROPIC && dc.a.map_mode != MM_ANISOTROPIC) return TRUE;
    // A zero extent would make the scale undefined, so the old extents stay.
    if (!x || !y) return FALSE;
    dc.a.window_ext = SIZE{x, y};
    AdjustIsotropic(dc.a);
    return TRUE;
  });
}

BOOL SetViewportExtEx(HDC hdc, int x, int y, LPSIZE previous) {
  return WithDC(hdc, FALSE, [&](DeviceContext& dc) -> BOOL {
    if (previous) *previous = dc.a.viewport_ext;
    if (dc.a.map_mode != MM_ISOTROPIC && dc.a.map_mode != MM_ANISOTROPIC) return TRUE;
    if (!x || !y) return FALSE;
    // The requested size is an upper bound in isotropic mode: AdjustIsotropic may reduce one side
    // at once, so GetViewportExtEx can return less than was set.
    dc.a.viewport_ext = SIZE{x, y};
    AdjustIsotropic(dc.a);
    return TRUE;
  });
}

// Unlike the extents, origins can be changed in any mapping mode.
BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT previous) {
  return WithDC(hdc, FALSE, [&](DeviceContext& dc) {
    if (previous) *previous = dc.a.window_org;
    dc.a.window_org = POINT{x, y};
    return TRUE;
  });
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT previous) {
  return WithDC(hdc, FALSE, [&](DeviceContext& dc) {
    if (previous) *previous = dc.a.viewport_org;
    dc.a.viewport_org = POINT{x, y};
    return TRUE;
  });
}

// Moves the origin relative to its present place; `previous` receives the position before the
// move.
BOOL OffsetWindowOrgEx(HDC hdc, int dx, int dy, LPPOINT previous) {
  return WithDC(hdc, FALSE, [&](DeviceContext& dc) {
    if (previous) *previous = dc.a.window_org;
    dc.a.window_org.x += dx;
    dc.a.window_org.y += dy;
    return TRUE;
  });
}

BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, LPPOINT previous) {
  return WithDC(hdc, FALSE, [&](DeviceContext& dc) {
    if (previous) *previous = dc.a.viewport_org;
    dc.a.viewport_org.x += dx;
    dc.a.viewport_org.y += dy;
    return TRUE;
  });
}

BOOL GetWindowExtEx(HDC hdc, LPSIZE size) {
  return WithDC(hdc, FALSE, [&](DeviceContext& dc) -> BOOL {
    if (!size) return FALSE;
    *size = dc.a.window_ext;
    return TRUE;
  });
}
BOOL GetViewportExtEx(HDC hdc, LPSIZE size) {
  return WithDC(hdc, FALSE, [&](DeviceContext& dc) -> BOOL {
    if (!size) return FALSE;
    *size = dc.a.viewport_ext;
    return TRUE;
  });
}
BOOL GetWindowOrgEx(HDC hdc, LPPOINT point) {
  return WithDC(hdc, FALSE, [&](DeviceContext& dc) -> BOOL {
    if (!point) return FALSE;
    *point = dc.a.window_org;
    return TRUE;
  });
}
BOOL GetViewportOrgEx(HDC hdc, LPPOINT point) {
  return WithDC(hdc, FALSE, [&](DeviceContext& dc) -> BOOL {
    if (!point) return FALSE;
    *point = dc.a.viewport_org;
    return TRUE;
  });
}

BOOL LPtoDP(HDC hdc, LPPOINT points, int count) {
  return WithDC(hdc, FALSE, [&](DeviceContext& dc) -> BOOL {
    // An empty list succeeds even with a null pointer. The check comes before the loop, so a
    // refused call changes no point.
    if (count < 0 || (count && !points)) return FALSE;
    for (int i = 0; i < count; ++i) points[i] = ToDevice(dc, points[i]);
    return TRUE;
  });
}

// The inverse of LPtoDP, also converting in place. Rounding to whole units can keep a round trip
// from returning the exact starting point.
BOOL DPtoLP(HDC hdc, LPPOINT points, int count) {
  return WithDC(hdc, FALSE, [&](DeviceContext& dc) -> BOOL {
    if (count < 0 || (count && !points)) return FALSE;
    for (int i = 0; i < count; ++i) points[i] = ToLogical(dc, points[i]);
    return TRUE;
  });
}

// Sets the current position without drawing. The point is stored as passed, without going through
// the mapping.
BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT previous) {
  return WithDC(hdc, FALSE, [&](DeviceContext& dc) {
    if (previous) *previous = dc.a.current;
    dc.a.current = POINT{x, y};
    return TRUE;
  });
}

BOOL GetCurrentPositionEx(HDC hdc, LPPOINT point) {
  return WithDC(hdc, FALSE, [&](DeviceContext& dc) -> BOOL {
    if (!point) return FALSE;
    *point = dc.a.current;
    return TRUE;
  });
}
