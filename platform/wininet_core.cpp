// Whether this machine is on a network, from the host's interface list.
#include "platform/wininet.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <mutex>

namespace vell::platform::wininet_core {
namespace {
// Guards gOverride, which tests may set while another thread asks LanConnected.
std::mutex gMutex;
std::optional<bool> gOverride;
}  // namespace

bool LanConnected() {
  {
    // The lock ends with this block, so the interface list is fetched without holding it.
    std::lock_guard lock(gMutex);
    if (gOverride) return *gOverride;
  }
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool connected = false;
  for (ifaddrs* p = list; p && !connected; p = p->ifa_next) {
    // getifaddrs may list an interface without an address, so the null test must come before
    // sa_family is read.
    if (!p->ifa_addr || (p->ifa_flags & IFF_LOOPBACK) || !(p->ifa_flags & IFF_UP)) continue;
    int family = p->ifa_addr->sa_family;
    connected = family == AF_INET || family == AF_INET6;
  }
  ::freeifaddrs(list);
  return connected;
}

void SetLanConnectedForTests(std::optional<bool> connected) {
  std::lock_guard lock(gMutex);
  gOverride = connected;
}

}  // namespace vell::platform::wininet_core
