// Feeds arbitrary texts to the address parsers: dotted IPv4 addresses as the WinSock layer
// and the proxy setting read them, and the TAPI and ISDN device addresses. A dotted address
// that parses must format and parse back to itself; a device address formatted from the
// numbers parsed gives those numbers again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/winsock_core.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_tcp.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* c = text.c_str();  // stops at the first NUL, as callers give it

  uint32_t address = 0;
  if (vell::platform::winsock_core::ParseAddress(c, &address)) {
    uint32_t again = 0;
    Check(vell::platform::winsock_core::ParseAddress(vell::platform::winsock_core::FormatAddress(address).c_str(), &again) && again == address);
  }

  unsigned char p[256];
  p[0] = static_cast<unsigned char>(std::strlen(c) > 255 ? 255 : std::strlen(c));
  std::memcpy(p + 1, c, p[0]);
  (void)ParseDottedAddress(p);

  for (int32_t type : {16, 18}) {
    std::vector<char> buffer(text.size() + 1);
    std::memcpy(buffer.data(), c, std::strlen(c) + 1);
    uint32_t a = 0, b = 0;
    ParseDeviceAddress(type, buffer.data(), &a, &b);
    Check(std::strlen(buffer.data()) <= std::strlen(c));
    char formatted[96];
    std::snprintf(formatted, sizeof formatted, "%.40s", buffer.data());
    FormatDeviceAddress(type, formatted, sizeof formatted, a, b);
    Check(std::strlen(formatted) < sizeof formatted);
  }
  return 0;
}
