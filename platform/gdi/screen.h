// The screen surface and the window device contexts the window manager hands out.
//
// There is one screen per process: a surface of the configured size and depth (default
// 1024x768, 32 bits, 96 dpi) that every window DC draws into. The window manager ("user")
// makes a DC for a window with CreateScreenDC, giving the window's client (or whole-window)
// origin in screen coordinates and the region of the screen the window may draw on (its
// visible part, narrowed to the update region inside BeginPaint). The DC's device
// coordinates are relative to that origin; its clipping is the visible region intersected
// with whatever clip region the program selects.
//
// The viewer reads the screen through CopyScreenPixels and polls ScreenChangeCount /
// TakeScreenDamage to know what to repaint. Tests save it with SaveScreenPng.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi/region.h"
#include "platform/win32/gdi.h"

namespace vell::gdi {

struct ScreenDevice {
  int32_t width = 1024;
  int32_t height = 768;
  int32_t bits_per_pixel = 32;  // 1, 4, 8, 16, 24 or 32
  int32_t dpi = 96;             // LOGPIXELSX and LOGPIXELSY
};

// Replaces the screen with a fresh one of that device (pixels black; an 8-bit screen starts
// with the 20 static colours in its palette). Window DCs made before keep drawing into the
// old surface until released, so configure before windows exist. False (nothing changed)
// for a depth not listed above, a size below 1x1 or above 16384x16384, or dpi < 1.
bool ConfigureScreen(const ScreenDevice& device);
ScreenDevice ScreenConfig();
// Back to the default device and a black screen.
void ResetScreen();

// A DC on the screen whose device point (0,0) is screen point `origin`, clipped to
// `visible` (screen coordinates; null: the whole screen). `owner` is kept for the window
// manager (WindowFromDC). Null when out of handles.
HDC CreateScreenDC(POINT origin, const Region* visible, uintptr_t owner = 0);
// Moves an existing screen DC and replaces its visible region. False for other DCs.
bool SetScreenDCView(HDC hdc, POINT origin, const Region* visible);
// The owner given at creation, 0 for a bad handle or a DC that is not a screen DC.
uintptr_t ScreenDCOwner(HDC hdc);
// Deletes a DC made by CreateScreenDC; false for any other handle.
bool ReleaseScreenDC(HDC hdc);

// System colours for FillRect's (HBRUSH)(COLOR_x + 1) brushes. The window manager owns the
// colour theme and installs its lookup here; until then the classic Windows colours answer.
using SysColorSource = COLORREF (*)(int index);
void SetSysColorSource(SysColorSource source);
COLORREF SysColor(int index);

// A solid brush that DeleteObject leaves alone (it answers TRUE and deletes nothing), for
// brushes handed out for the life of the program such as GetSysColorBrush's. Null when out
// of handles.
HBRUSH CreatePermanentBrush(COLORREF color);

// Regions behind HRGN handles, for the window manager's update and visible regions.
HRGN CreateRegionHandle(const Region& region);
bool GetRegionOf(HRGN handle, Region* out);
bool SetRegionOf(HRGN handle, const Region& region);

// Increases whenever anything is drawn on the screen.
uint64_t ScreenChangeCount();
// The bounding box of everything drawn on the screen since the last call; false when
// nothing was.
bool TakeScreenDamage(RECT* area);
// Copies the screen pixels of `area` (clipped to the screen) as 0x00RRGGBB values into
// `out`, `out_stride` pixels per row. Returns false when the area is off the screen.
bool CopyScreenPixels(const RECT& area, uint32_t* out, int32_t out_stride);

// Writes the screen (or the part in `area`) as an RGB PNG file. False when the file cannot
// be written or the area is empty.
bool SaveScreenPng(const std::string& host_path, const RECT* area = nullptr);
// The same for the surface behind a DC (its bitmap, page or the screen) and for a bitmap.
bool SaveDCPng(HDC hdc, const std::string& host_path, const RECT* area = nullptr);
bool SaveBitmapPng(HBITMAP bitmap, const std::string& host_path);

}  // namespace vell::gdi
