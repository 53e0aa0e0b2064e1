/*
 * Loops over getrandom because one call may return fewer bytes than asked or be interrupted by a
 * signal; any other error wipes what was already filled.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace vell::platform {

bool SecureRandomBytes(void* out, size_t length) {
  auto* p = static_cast<unsigned char*>(out);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::getrandom(p + done, length - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::memset(out, 0, length);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace vell::platform
