// The viewer: shows the screen in a real X11 window and feeds the X11 mouse and keyboard
// back as input (platform/user/input.h); its close box is the active window's close box. The
// window manager stays in charge; X11 only shows pixels and delivers input. Xlib is loaded at
// run time (libX11.so.6), so a machine without it runs headless.
//
// It starts when the environment asks for it — VELLORIDGE_VIEWER=1, or DISPLAY set and
// VELLORIDGE_VIEWER not "0" — as soon as the first top-level window is shown, or when a
// program option calls StartViewer.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/geometry.h"

namespace vell::user {

// Opens the display (null: $DISPLAY) and shows the screen. False when no display can be
// opened, libX11 is missing, or the display has no 24/32-bit true-colour visual. Calling it
// while the viewer runs answers true.
bool StartViewer(const char* display = nullptr);
void StopViewer();
bool ViewerRunning();
// Rings the display's bell (MessageBeep) while the viewer runs; nothing otherwise.
void ViewerBell();
// Starts the viewer once when the environment asks for it (see above).
void StartViewerIfWanted();

// Waits until the X window shows everything drawn so far; false when the viewer does not
// run or it did not catch up within `timeout_ms` milliseconds of real time.
bool ViewerSync(int timeout_ms);
// The pixels the X window shows in `area` (0x00RRGGBB, row by row), read back from the X
// server. False when the viewer does not run or the read fails.
bool ViewerCapture(const RECT& area, std::vector<uint32_t>* pixels);
// The X window's id (0 when the viewer does not run), for tests that send it events.
unsigned long ViewerWindowId();

}  // namespace vell::user
