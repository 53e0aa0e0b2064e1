// Device contexts: the drawing state behind an HDC, its coordinate mapping and clipping,
// and the helpers the facade calls draw through.
//
// Coordinates go logical -> device (mapping mode, window and viewport) -> surface (plus the
// DC's origin: a window's place on the screen). Clip regions are kept in device units; the
// effective clip (visible region, selected clip region and surface bounds, in surface units)
// is rebuilt when any of them changes.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/fonts.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/pdf.h"
#include "platform/gdi/raster.h"

namespace vell::gdi {

enum class DCType { kMemory, kScreen, kPrinter, kInfo };

// What GetDeviceCaps reports.
struct DeviceInfo {
  int technology = DT_RASDISPLAY;
  int32_t width = 0;  // HORZRES / VERTRES
  int32_t height = 0;
  int bits_per_pixel = 32;
  int32_t dpi_x = 96;
  int32_t dpi_y = 96;
  int32_t physical_width = 0;
  int32_t physical_height = 0;
  int32_t offset_x = 0;
  int32_t offset_y = 0;
};

// The attributes SaveDC keeps.
struct DCAttributes {
  std::shared_ptr<PenObject> pen;
  std::shared_ptr<BrushObject> brush;
  std::shared_ptr<FontObject> font;
  std::shared_ptr<PaletteObject> palette;
  std::shared_ptr<BitmapObject> bitmap;  // memory DCs
  COLORREF text_color = RGB(0, 0, 0);
  COLORREF bk_color = RGB(255, 255, 255);
  int bk_mode = OPAQUE;
  int rop2 = R2_COPYPEN;
  UINT text_align = 0;
  int char_extra = 0;
  int stretch_mode = BLACKONWHITE;
  int fill_mode = ALTERNATE;
  POINT brush_org{0, 0};
  POINT current{0, 0};
  int map_mode = MM_TEXT;
  POINT window_org{0, 0};
  POINT viewport_org{0, 0};
  SIZE window_ext{1, 1};
  SIZE viewport_ext{1, 1};
  std::optional<Region> clip;  // device units
  COLORREF dc_brush_color = RGB(255, 255, 255);
  COLORREF dc_pen_color = RGB(0, 0, 0);
};


// A printer DC's document state.
struct PrinterSession {
  std::string device_name;
  bool in_doc = false;
  bool in_page = false;
  bool aborted = false;
  int job = 0;  // index into the printed documents + 1, 0 when none
  ABORTPROC abort_proc = nullptr;
  std::shared_ptr<Surface> page;
  std::string pdf_folder;  // where a finished document is written, empty: nowhere
  PdfSheet sheet;          // the paper the pages lie on
  std::string lpr_queue;   // the system queue finished documents go to, empty: none
  PdfPageText page_text;   // the text drawn on the page so far
};

struct DeviceContext : Object {
  DeviceContext() : Object(Kind::kDC) {}
  ~DeviceContext() override;

  DCType type = DCType::kMemory;
  bool deletable = true;  // false for window DCs (released through the window manager)
  DeviceInfo device;
  DCAttributes a;
  std::vector<DCAttributes> saved;

  std::shared_ptr<Surface> screen;  // screen DCs
  POINT origin{0, 0};               // device (0,0) in surface units
  std::optional<Region> visible;    // surface units; none = the whole surface
  uintptr_t owner = 0;
  std::unique_ptr<PrinterSession> printer;

  // Caches.
  Region effective_clip;
  bool clip_dirty = true;
  const Surface* clip_for = nullptr;
  int32_t clip_w = -1, clip_h = -1;
  std::shared_ptr<RealizedFont> font_cache;
  FontRequest font_key;
  bool font_cached = false;
};

// The DC of a handle, or null (ERROR_INVALID_HANDLE).
std::shared_ptr<DeviceContext> FindDC(const void* hdc);

// Creates a DC of the given type with default attributes; null when out of handles.
std::shared_ptr<DeviceContext> NewDC(DCType type, const DeviceInfo& device);
// Removes a DC: deselects its bitmap, drops it from the table.
void DestroyDC(const std::shared_ptr<DeviceContext>& dc);

// The surface drawing lands on: the selected bitmap, the screen or the printer page; null
// for an information DC or a printer outside a page.
Surface* TargetSurface(DeviceContext& dc);
// Surface-unit clip region (never outside the surface).
const Region& EffectiveClip(DeviceContext& dc);
void InvalidateClip(DeviceContext& dc);
// A drawing target for the DC, or a target with a null surface when nothing can be drawn.
// Call FinishDrawing afterwards with the same damage rectangle.
Target BeginDrawing(DeviceContext& dc, RECT* damage);
void FinishDrawing(DeviceContext& dc, const RECT& damage);

// Mapping.
// Coordinates are kept within +-2^28 so that sums and products stay in range.
inline constexpr int64_t kCoordLimit = int64_t{1} << 28;
POINT ToDeviceScaled(const DeviceContext& dc, POINT logical);
// Logical to device units; the plain text mapping needs no scaling.
inline POINT ToDevice(const DeviceContext& dc, POINT logical) {
  if (dc.a.map_mode != MM_TEXT) return ToDeviceScaled(dc, logical);
  const int64_t x = int64_t{logical.x} - dc.a.window_org.x + dc.a.viewport_org.x;
  const int64_t y = int64_t{logical.y} - dc.a.window_org.y + dc.a.viewport_org.y;
  auto clamp = [](int64_t v) {
    return static_cast<LONG>(v < -kCoordLimit ? -kCoordLimit : (v > kCoordLimit ? kCoordLimit : v));
  };
  return POINT{clamp(x), clamp(y)};
}
POINT ToLogical(const DeviceContext& dc, POINT device);
// A logical rectangle -> normalised surface rectangle.
RECT ToSurfaceRect(const DeviceContext& dc, const RECT& logical);
// Logical widths and heights -> device ones (magnitudes, rounded) and back.
int32_t ScaleWidth(const DeviceContext& dc, int32_t logical);
int32_t ScaleHeight(const DeviceContext& dc, int32_t logical);
int32_t UnscaleWidth(const DeviceContext& dc, int32_t device);
int32_t UnscaleHeight(const DeviceContext& dc, int32_t device);
// Surface <-> device offset.
inline POINT ToSurface(const DeviceContext& dc, POINT device) { return POINT{device.x + dc.origin.x, device.y + dc.origin.y}; }
// Applies the fixed extents of the metric mapping modes.
void ApplyMapMode(DeviceContext& dc, int mode);

// Colours.
uint32_t ResolveRgb(const DeviceContext& dc, COLORREF color);  // 0x00RRGGBB
uint32_t PixelFor(const DeviceContext& dc, const Surface& s, COLORREF color);
COLORREF ColorRefOf(uint32_t rgb);
// The P input of a brush on this DC's surface; false for the null brush.
bool BrushPaint(const DeviceContext& dc, const Surface& s, const BrushObject& brush, Paint* out);
COLORREF PenColor(const DeviceContext& dc, const PenObject& pen);

// The DC's font realised for its current mapping (cached); null only without fonts.
RealizedFont* DCFont(DeviceContext& dc);

// Objects selected into a new DC.
void SelectDefaults(DeviceContext& dc);

// The screen (screen.cpp): its current surface and device, and damage reports from drawing.
std::shared_ptr<Surface> ScreenSurface();
DeviceInfo ScreenDeviceInfo();
void NoteScreenDamage(const Surface* surface, const RECT& area);

// A printer DC for the named printer (printer.cpp); null when no such printer.
std::shared_ptr<DeviceContext> NewPrinterDC(const std::string& device, const DEVMODEA* mode, bool info_only);
// Keeps text drawn on a printer DC's current page for its PDF; other DCs keep nothing.
void RecordPrintedText(DeviceContext& dc, PdfTextRun run);

}  // namespace vell::gdi
