// What the image code needs of the drawing layer: the application palette and the current
// drawing port's device context. The drawing layer installs its answers at start-up;
// until then there is no application palette (colours go to devices as red, green, blue)
// and drawing that needs a device context uses one on the whole screen.
#pragma once

#include "platform/win32/gdi.h"

struct ImageDrawHooks {
  HPALETTE (*application_palette)() = nullptr;  // null or returning 0: none
  HDC (*port_dc)() = nullptr;                   // null or returning 0: no current port
  bool (*printing)() = nullptr;                 // the drawing layer is printing
  // Makes `dc` the current drawing port and returns the previous port's DC (offscreen
  // drawing); null: the port is not switched.
  HDC (*set_port_dc)(HDC dc) = nullptr;
  // Erases with the current port's background; null: the window colour.
  void (*erase_rect)(HDC dc, const RECT& rect) = nullptr;
};

// Replaces the hooks (a null argument restores the defaults).
void SetImageDrawHooks(const ImageDrawHooks* hooks);
HPALETTE ImageApplicationPalette();
// The current port's device context, or 0.
HDC ImagePortDC();
bool ImagePrinting();
// Returns the previous port (0 when the drawing layer keeps no port).
HDC ImageSetPortDC(HDC dc);
void ImageEraseRect(HDC dc, const RECT& rect);

// A device context on the whole screen for "compatible with the desktop"; release it with
// ReleaseDesktopDC.
HDC AcquireDesktopDC();
void ReleaseDesktopDC(HDC dc);
