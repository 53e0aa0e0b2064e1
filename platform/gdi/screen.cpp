/*
 * Keeps the process's one screen and gives out device contexts that draw on it. Drawing code
 * reports to NoteScreenDamage, which feeds the change count and damage box that a reader polls
 * before copying pixels. The state sits behind State(), and the functions that the window manager
 * and viewer call guard it with the recursive GdiMutex, so they may be nested. ScreenSurface,
 * ScreenDeviceInfo and NoteScreenDamage take no lock themselves, so their callers should already
 * hold it.
 */
#include "platform/gdi/screen.h"

#include <algorithm>

#include "platform/gdi/dc.h"
#include "platform/gdi/png.h"

namespace vell::gdi {

namespace {

struct ScreenState {
  ScreenDevice device;
  // Null until ScreenSurface or ConfigureScreen makes it.
  std::shared_ptr<Surface> surface;
  uint64_t changes = 0;
  // Screen coordinates; an empty rectangle means there is nothing to report.
  RECT damage{0, 0, 0, 0};
  SysColorSource sys_colors = nullptr;
};

// The state is made on first use and never deleted, so it remains usable while other static
// objects are destroyed at exit.
ScreenState& State() {
  static ScreenState* state = new ScreenState();
  return *state;
}

bool ValidDevice(const ScreenDevice& d) {
  return IsSupportedDepth(d.bits_per_pixel) && d.width >= 1 && d.height >= 1 && d.width <= 16384 && d.height <= 16384 &&
         d.dpi >= 1;
}

std::shared_ptr<Surface> MakeScreen(const ScreenDevice& d) {
  std::shared_ptr<Surface> s = Surface::Create(d.width, d.height, d.bits_per_pixel);
  if (s && s->bits_per_pixel() == 8) {
    // A palette device: the 20 static colours, the rest free for RealizePalette.
    s->palette() = StaticPalette256();
  }
  return s;
}

// The classic Windows colours, for FillRect with (HBRUSH)(COLOR_x + 1) until the window
// manager installs its theme.
COLORREF ClassicSysColor(int index) {
  // The position is the COLOR_x value: COLOR_WINDOW (5) is white and COLOR_BTNFACE (15) is light
  // grey.
  static const COLORREF kColors[] = {
      RGB(192, 192, 192), RGB(0, 128, 128),   RGB(0, 0, 128),     RGB(128, 128, 128), RGB(192, 192, 192),
      RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
      RGB(192, 192, 192), RGB(192, 192, 192), RGB(128, 128, 128), RGB(0, 0, 128),     RGB(255, 255, 255),
      RGB(192, 192, 192), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(192, 192, 192),
      RGB(255, 255, 255), RGB(0, 0, 0),       RGB(223, 223, 223), RGB(0, 0, 0),       RGB(255, 255, 225),
      RGB(192, 192, 192), RGB(0, 0, 255),     RGB(16, 132, 208),  RGB(181, 181, 181), RGB(0, 0, 128),
      RGB(192, 192, 192)};
  // An index outside the table answers 0, which is black.
  if (index < 0 || index >= static_cast<int>(sizeof(kColors) / sizeof(kColors[0]))) return 0;
  return kColors[index];
}

// Accepts just the DCs made by CreateScreenDC, recognised by the screen type together with a
// cleared deletable flag.
std::shared_ptr<DeviceContext> FindScreenDC(HDC hdc) {
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc || dc->type != DCType::kScreen || dc->deletable) return nullptr;
  return dc;
}

}  // namespace

// Makes the screen on demand. After a failed attempt the pointer stays null and the next call
// tries again.
std::shared_ptr<Surface> ScreenSurface() {
  ScreenState& st = State();
  if (!st.surface) st.surface = MakeScreen(st.device);
  return st.surface;
}

// Answers from the configuration alone, so the surface need not exist yet.
DeviceInfo ScreenDeviceInfo() {
  const ScreenDevice& d = State().device;
  DeviceInfo info;
  info.technology = DT_RASDISPLAY;
  info.width = d.width;
  info.height = d.height;
  info.bits_per_pixel = d.bits_per_pixel;
  info.dpi_x = info.dpi_y = d.dpi;
  info.physical_width = d.width;
  info.physical_height = d.height;
  return info;
}

// The pointer comparison drops drawing on bitmaps and also on an old screen surface that
// ConfigureScreen has replaced. Damage is one bounding box: (0,0)-(10,10) and (20,20)-(30,30) are
// reported as (0,0)-(30,30).
void NoteScreenDamage(const Surface* surface, const RECT& area) {
  ScreenState& st = State();
  if (!surface || surface != st.surface.get()) return;
  ++st.changes;
  st.damage = UnionRects(st.damage, area);
}

bool ConfigureScreen(const ScreenDevice& device) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  if (!ValidDevice(device)) return false;
  // The new surface is made before any state is touched, so a failure leaves the old screen in
  // place.
  std::shared_ptr<Surface> s = MakeScreen(device);
  if (!s) return false;
  ScreenState& st = State();
  st.device = device;
  st.surface = std::move(s);
  // The count carries on instead of restarting, so a poller notices the new screen. The damage is
  // overwritten rather than united, because earlier damage belonged to the replaced surface.
  ++st.changes;
  st.damage = RECT{0, 0, device.width, device.height};
  return true;
}

ScreenDevice ScreenConfig() {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  return State().device;
}

void ResetScreen() { (void)ConfigureScreen(ScreenDevice{}); }

HDC CreateScreenDC(POINT origin, const Region* visible, uintptr_t owner) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = NewDC(DCType::kScreen, ScreenDeviceInfo());
  if (!dc) return nullptr;
  // FindScreenDC looks for this flag; without it the other screen DC functions would refuse the
  // handle.
  dc->deletable = false;
  // The DC takes the surface that is current now; a later ConfigureScreen does not update it.
  dc->screen = ScreenSurface();
  dc->origin = origin;
  if (visible) dc->visible = *visible;
  dc->owner = owner;
  return reinterpret_cast<HDC>(dc->handle);
}

bool SetScreenDCView(HDC hdc, POINT origin, const Region* visible) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindScreenDC(hdc);
  if (!dc) return false;
  dc->origin = origin;
  // A null region removes the old clipping instead of keeping it.
  if (visible) dc->visible = *visible;
  else dc->visible.reset();
  // The DC's clipping is built from the visible region, which has just been replaced.
  InvalidateClip(*dc);
  return true;
}

uintptr_t ScreenDCOwner(HDC hdc) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindScreenDC(hdc);
  return dc ? dc->owner : 0;
}

bool ReleaseScreenDC(HDC hdc) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindScreenDC(hdc);
  if (!dc) return false;
  DestroyDC(dc);
  return true;
}

// A null source brings the classic colours back.
void SetSysColorSource(SysColorSource source) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  State().sys_colors = source;
}

// The pointer is copied under the lock but called after this lock is released, so the window
// manager's lookup can take its own locks without this function holding the GDI one.
COLORREF SysColor(int index) {
  SysColorSource source;
  {
    std::lock_guard<std::recursive_mutex> lock(GdiMutex());
    source = State().sys_colors;
  }
  return source ? source(index) : ClassicSysColor(index);
}

// Each call makes another brush that DeleteObject will not remove, so callers should keep the
// handle rather than ask again.
HBRUSH CreatePermanentBrush(COLORREF color) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  auto b = std::make_shared<BrushObject>();
  b->style = BS_SOLID;
  b->color = color;
  b->stock = true;
  return reinterpret_cast<HBRUSH>(AddObject(b));
}

// The handle gets its own copy, so later changes to the argument do not reach it; SetRegionOf
// replaces the contents while the handle stays the same.
HRGN CreateRegionHandle(const Region& region) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  auto r = std::make_shared<RegionObject>();
  r->region = region;
  return reinterpret_cast<HRGN>(AddObject(r));
}

bool GetRegionOf(HRGN handle, Region* out) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  std::shared_ptr<RegionObject> r = Find<RegionObject>(handle, Kind::kRegion);
  // On failure the caller's region is left as it was.
  if (!r || !out) return false;
  *out = r->region;
  return true;
}

bool SetRegionOf(HRGN handle, const Region& region) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  std::shared_ptr<RegionObject> r = Find<RegionObject>(handle, Kind::kRegion);
  if (!r) return false;
  r->region = region;
  return true;
}

uint64_t ScreenChangeCount() {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  return State().changes;
}

// Reading and clearing happen under one lock, so two callers cannot receive the same damage. A
// null area discards the damage and still answers true.
bool TakeScreenDamage(RECT* area) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  ScreenState& st = State();
  if (RectEmpty(st.damage)) return false;
  if (area) *area = st.damage;
  st.damage = RECT{0, 0, 0, 0};
  return true;
}

bool CopyScreenPixels(const RECT& area, uint32_t* out, int32_t out_stride) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  std::shared_ptr<Surface> s = ScreenSurface();
  if (!s || !out) return false;
  const RECT r = IntersectRects(NormalizeRect(area), RECT{0, 0, s->width(), s->height()});
  if (RectEmpty(r)) return false;
  const RECT a = NormalizeRect(area);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    // The buffer maps to the whole requested area, not the clipped part, and cells off the screen
    // are left unwritten. For area (-10,-5)-(20,20) and stride 30, screen pixel (0,0) goes to out
    // + 5 * 30 + 10.
    uint32_t* row = out + static_cast<size_t>(y - a.top) * out_stride + (r.left - a.left);
    s->ReadRow(r.left, y, r.right - r.left, row);
    // Other depths yield the surface's own pixel values, which are converted in place.
    if (s->bits_per_pixel() != 32)
      for (int32_t x = 0; x < r.right - r.left; ++x) row[x] = s->ToRgb(row[x]);
  }
  return true;
}

bool SaveScreenPng(const std::string& host_path, const RECT* area) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  std::shared_ptr<Surface> s = ScreenSurface();
  return s && WritePng(*s, host_path, area);
}

// The area is relative to the DC. With origin (100,50), a window DC's area (0,0)-(20,20) is saved
// from (100,50)-(120,70) of the screen; for other DCs it is passed on unchanged.
bool SaveDCPng(HDC hdc, const std::string& host_path, const RECT* area) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  std::shared_ptr<DeviceContext> dc = FindDC(hdc);
  if (!dc) return false;
  Surface* s = TargetSurface(*dc);
  if (!s) return false;
  if (!area || dc->type != DCType::kScreen) return WritePng(*s, host_path, area);
  RECT r = *area;  // device units of a window DC -> screen
  r.left += dc->origin.x;
  r.right += dc->origin.x;
  r.top += dc->origin.y;
  r.bottom += dc->origin.y;
  return WritePng(*s, host_path, &r);
}

bool SaveBitmapPng(HBITMAP bitmap, const std::string& host_path) {
  std::lock_guard<std::recursive_mutex> lock(GdiMutex());
  std::shared_ptr<BitmapObject> b = Find<BitmapObject>(bitmap, Kind::kBitmap);
  return b && b->surface && WritePng(*b->surface, host_path);
}

}  // namespace vell::gdi
