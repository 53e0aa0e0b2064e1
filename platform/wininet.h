// The core under the built-in WININET.DLL: whether this machine is on a network.
//
// No dial-up exists here. The machine counts as connected through a LAN while any network
// interface other than the loopback is up with an address; InternetGetConnectedState,
// InternetAttemptConnect and InternetAutodialHangup (platform/win32/winsock.h) answer from
// that, and nothing is ever dialled or hung up.
#pragma once

#include <optional>

namespace vell::platform::wininet_core {

// True while a non-loopback interface is up and has an IPv4 or IPv6 address.
bool LanConnected();

// Tests: answer `connected` instead of looking at the interfaces; nullopt looks again.
void SetLanConnectedForTests(std::optional<bool> connected);

}  // namespace vell::platform::wininet_core
