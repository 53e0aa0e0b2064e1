#include "client/graphics/drawhooks.h"

namespace {
ImageDrawHooks g_hooks;
}  // namespace

void SetImageDrawHooks(const ImageDrawHooks* hooks) { g_hooks = hooks != nullptr ? *hooks : ImageDrawHooks{}; }

HPALETTE ImageApplicationPalette() { return g_hooks.application_palette ? g_hooks.application_palette() : nullptr; }

HDC ImagePortDC() { return g_hooks.port_dc ? g_hooks.port_dc() : nullptr; }

bool ImagePrinting() { return g_hooks.printing ? g_hooks.printing() : false; }

HDC AcquireDesktopDC() { return CreateDCA("DISPLAY", nullptr, nullptr, nullptr); }

void ReleaseDesktopDC(HDC dc) {
  if (dc != nullptr) DeleteDC(dc);
}
