// The login's server switches from the [ZUDarid] section of the program's INI file.
#include <algorithm>
#include <cstring>

#include "runtime/klsys.h"
#include "server/service/login.h"

namespace {

constexpr const char* kSection = "ZUDarid";

// A count or a size in bytes: what is missing, zero, negative or not a number means none.
int32_t NonNegative(const char* key) {
  const int32_t value = KLGetProfileInt(kSection, key, 0);
  return value > 0 ? value : 0;
}

}  // namespace

void ReadLoginSettings() {
  LoginSettings& s = ServerLoginSettings();
  s.selfRegistration = KLGetProfileInt(kSection, "SELFREGISTER", 0) != 0;
  s.guestLogins = KLGetProfileInt(kSection, "GUESTLOGINS", 0) != 0;
  char guest[64] = {};
  (void)KLGetProfileString(kSection, "GUESTUSER", "", guest, sizeof guest);
  const size_t n = std::min<size_t>(std::strlen(guest), sizeof s.guestUser - 1);
  std::memset(s.guestUser, 0, sizeof s.guestUser);
  s.guestUser[0] = static_cast<unsigned char>(n);
  std::memcpy(s.guestUser + 1, guest, n);
  s.userSessionLimit = static_cast<uint32_t>(NonNegative("USERSESSIONS"));
  s.adminMemory = NonNegative("ADMINMEMORY");
  s.gatewayMemory = NonNegative("GATEWAYMEMORY");
  s.logLimits = KLGetProfileInt(kSection, "LOGLIMITS", 0) != 0;
  s.hotIO = KLGetProfileInt(kSection, "HOTIO", 0) != 0;
  s.deskRegistration = KLGetProfileInt(kSection, "DESKREGISTER", 0) != 0;
}
