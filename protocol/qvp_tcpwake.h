// The transport wake: the private window message 9912 that a device or datagram link posts
// to MainFrameWindow when it has moved data, so that a blocked message loop runs its idle
// pass again.
//
// It is posted only while the wake switch is on (the [DEBUG] key QVPEvents, which MakeLink
// copies in at every call; default 0), only while the runtime's wake counter is 0, and
// only when no 9912 is queued for the frame already; the counter rises with every call.
// The message goes to the window system's queue of MainFrameWindow; until a window system
// is linked into the program, it goes to the process's wake queue below, which tests and
// the session's event pump read. With the switch off nothing is ever posted.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/types.h"

inline constexpr UINT kTransportWakeMessage = 9912;
inline constexpr WPARAM kTransportWakeWParam = static_cast<WPARAM>(0xFFFFFFFFu);
inline constexpr LPARAM kTransportWakeLParam = 2;

void SetTransportWakeSwitch(uint32_t value);
uint32_t TransportWakeSwitch();

// Posts the wake when the rules above allow; always raises the wake counter when the
// switch is on.
void PostTransportWake();

// The wake queue (used while the program has no window system).
struct QueuedTransportWake {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// Whether a 9912 for `window` is queued.
bool TransportWakeQueued(HWND window);
// Removes and returns every queued wake (the session's event pump and tests).
std::vector<QueuedTransportWake> TakeTransportWakes();
