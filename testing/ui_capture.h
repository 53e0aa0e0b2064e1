// Screen and window capture for window-system tests: pixels read from the screen surface
// and PNG files written through the raster.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/user.h"

namespace vell::testing {

// The screen pixel at (x, y) as 0x00RRGGBB; 0xFFFFFFFF off the screen.
uint32_t ScreenPixel(int x, int y);
// The pixels of a screen rectangle, row by row (empty when it is off the screen).
std::vector<uint32_t> ScreenPixels(const RECT& area);
// The screen rectangle a window covers: its client area, or the whole window.
RECT WindowArea(HWND hwnd, bool client_only);
// Paints what is waiting, then writes the window (or its client area) as a PNG file.
bool SaveWindowPng(HWND hwnd, const std::string& host_path, bool client_only = false);
bool SaveScreenPng(const std::string& host_path);

}  // namespace vell::testing
