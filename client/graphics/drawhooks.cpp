/*
 * Forwards the image code's questions about palette, port and printing to one installed set of
 * function pointers, and answers with a default where a pointer is null.
 */
#include "client/graphics/drawhooks.h"

#include <cstdint>

#include "platform/win32/user.h"

namespace {
ImageDrawHooks g_hooks;
}  // namespace

// The struct is copied, so the caller's may go away afterwards.
void SetImageDrawHooks(const ImageDrawHooks* hooks) { g_hooks = hooks != nullptr ? *hooks : ImageDrawHooks{}; }

HPALETTE ImageApplicationPalette() { return g_hooks.application_palette ? g_hooks.application_palette() : nullptr; }

HDC ImagePortDC() { return g_hooks.port_dc ? g_hooks.port_dc() : nullptr; }

bool ImagePrinting() { return g_hooks.printing ? g_hooks.printing() : false; }

HDC ImageSetPortDC(HDC dc) { return g_hooks.set_port_dc ? g_hooks.set_port_dc(dc) : nullptr; }

void ImageEraseRect(HDC dc, const RECT& rect) {
  if (g_hooks.erase_rect) {
    g_hooks.erase_rect(dc, rect);
    return;
  }
  // FillRect accepts a system colour number plus one in place of a brush handle.
  FillRect(dc, &rect, reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1)));
}

HDC AcquireDesktopDC() { return CreateDCA("DISPLAY", nullptr, nullptr, nullptr); }

void ReleaseDesktopDC(HDC dc) {
  if (dc != nullptr) DeleteDC(dc);
}
