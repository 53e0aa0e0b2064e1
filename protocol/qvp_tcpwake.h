// The transport wake: the private window message 9912 that a device or datagram link posts
// to MainFrameWindow when it has moved data, so that a message loop blocked in GetMessage
// runs its idle pass again.
//
// It is posted only while the wake switch is on (the [DEBUG] key QVPEvents, which MakeLink
// copies in at every call; default 0), only while the runtime's wake counter is 0, only to
// a frame window that is set, and only when no 9912 for it is queued already; the counter
// rises with every call while the switch is on. The session's event pump removes these
// messages. With the switch off nothing is ever posted and the client keeps its links
// moving from its idle loop.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

inline constexpr UINT kTransportWakeMessage = 9912;
inline constexpr WPARAM kTransportWakeWParam = static_cast<WPARAM>(0xFFFFFFFFu);
inline constexpr LPARAM kTransportWakeLParam = 2;

void SetTransportWakeSwitch(uint32_t value);
uint32_t TransportWakeSwitch();

// Posts the wake when the rules above allow.
void PostTransportWake();
