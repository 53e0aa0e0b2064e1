/*
 * Creates an account for a client that has none, through a registration hook the login layer
 * supplies. SelfRegister first checks that the feature is on, then uses Text to copy each field
 * out of the request with its bounds checked, refuses the administrator's name, and calls the
 * hook. The reply is filled only when the hook succeeds, and the local password is wiped before
 * the function returns.
 */
#include "server/service/selfregister.h"

#include <algorithm>
#include <cstring>

#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "runtime/klsys.h"
#include "server/log/srvlog.h"
#include "server/service/login.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "server/store/format/srverrors.h"

namespace {

// A length-prefixed text of the request, at most `maximum` characters and never past the
// bytes received. False when it is empty, too long or holds a NUL.
bool Text(const uint8_t* request, size_t length, int32_t at, size_t maximum, unsigned char* out, bool required) {
  // Emptied first, so a refused field reads as an empty text; the optional names rely on this
  // because their results are ignored.
  out[0] = 0;
  if (static_cast<size_t>(at) >= length) return !required;
  // Only a text that is whole is taken.
  const size_t n = request[at];
  // The length byte and the whole text must lie inside the request: at offset 20 a text of 5 needs
  // at least 26 bytes.
  if (n > maximum || static_cast<size_t>(at) + 1 + n > length) return false;
  if (required && n == 0) return false;
  if (std::memchr(request + at + 1, 0, n) != nullptr) return false;
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, request + at + 1, n);
  return true;
}

}  // namespace

KLErr SelfRegister(Session* session, const uint8_t* request, int32_t length, uint8_t* reply) {
  (void)session;
  const LoginSettings& settings = ServerLoginSettings();
  const LoginAccountHooks& hooks = LoginAccountHooksInUse();
  if (!settings.selfRegistration || hooks.registerUser == nullptr) {
    LogError("Self-registration refused: it is not enabled", kSrvErrAccessDenied);
    return kSrvErrAccessDenied;
  }
  // A negative length counts as 0, so the required user id is refused; cast directly it would
  // become a huge size.
  const size_t size = length < 0 ? 0 : static_cast<size_t>(length);
  unsigned char userId[16], password[13], lastName[24], firstName[24], initials[4];
  using L = QVPSelfRegisterRequest;
  if (!Text(request, size, L::kUserId, 15, userId, true) || !Text(request, size, L::kPassword, 12, password, true))
    return kSrvErrDirectoryInconsistent;
  if (HoldsControlCharacter(userId)) {
    // This early return bypasses the wipe at the end of the function.
    std::memset(password, 0, sizeof password);
    LogErrorF("Self-registration of %s refused: a control character in the user id", LogSafePStr(userId).c_str(),
              kSrvErrDirectoryInconsistent);
    return kSrvErrDirectoryInconsistent;
  }
  // Names are optional: one that does not fit is left empty.
  (void)Text(request, size, L::kLastName, 23, lastName, false);
  (void)Text(request, size, L::kFirstName, 23, firstName, false);
  (void)Text(request, size, L::kInitials, 3, initials, false);
  // The user id has at most 15 characters, so it fits the 24 bytes of lastName.
  if (lastName[0] == 0) std::memcpy(lastName, userId, userId[0] + 1u);
  int32_t e = 0;
  // With no administrator name set the comparison is skipped. A match never reaches the hook.
  if (AdminName()[0] != 0 && KLPStrCompare(userId, AdminName()) == 0) {
    LogErrorF("Self-registration as %#s refused", userId, kSrvErrAccessDenied);
    e = kSrvErrAccessDenied;
  } else {
    e = hooks.registerUser(userId, password, lastName, firstName, initials);
    // Translated before logging, so the log shows the code the client receives.
    if (e == kSrvErrNameInUse) e = kSrvErrAlreadyRegistered;
    if (e != 0) LogErrorF("Self-registration of %#s", userId, e);
  }
  // Both copies must come before the wipe below, which clears the password they read.
  if (e == 0) {
    std::memcpy(reply + QVPSelfRegisterReply::kUserId, userId, userId[0] + 1u);
    std::memcpy(reply + QVPSelfRegisterReply::kPassword, password, password[0] + 1u);
  }
  std::memset(password, 0, sizeof password);
  return e;
}
