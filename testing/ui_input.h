// Input for window-system tests: mouse and keys injected at screen points through the
// window manager's hit-testing, then the queue pumped (testing/ui_env.h must be active, it
// turns injection on).
#pragma once

#include <string>

#include "platform/win32/user.h"

namespace vell::testing {

// The screen point of a point in a window's client area.
POINT ClientPoint(HWND hwnd, int x, int y);

// Each of these injects and then runs what is waiting (PumpPending). False when the event was
// dropped (no window there, a disabled window, or injection off).
bool MouseMoveTo(POINT screen);
bool ClickAt(POINT screen, int button = 0);  // 0 left, 1 right, 2 middle
bool DoubleClickAt(POINT screen);
bool PressKey(int virtual_key);
// Types text on the US layout (Shift as needed); false for a character it lacks.
bool TypeText(const std::string& text);

// Injection without pumping, for tests that look at the queue in between.
bool MouseButton(POINT screen, bool down, int button = 0);
bool KeyDown(int virtual_key);
bool KeyUp(int virtual_key);

}  // namespace vell::testing
