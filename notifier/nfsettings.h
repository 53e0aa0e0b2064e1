// The notifier's settings: one record in memory, kept in the user's registry under
// HKEY_CURRENT_USER "Software\Haldercove\Velloridge\Notifier".
//
// The user id stays scrambled (runtime/klscramble.h) in memory and in the registry; every use
// of the plain text works on an unscrambled copy. The authentication digest is the MD5 of the
// user id and the password (runtime/klagentauth.h); the password itself is never kept. The
// digest opens the user's registration as the password would, so it lives only in the user's
// own registry (readable by nobody else) and is never logged or shown.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/registry.h"

inline constexpr char kNotifierKey[] = "Software\\Haldercove\\Velloridge\\Notifier";

inline constexpr uint32_t kOptionSound = 1;
inline constexpr uint32_t kOptionFlashingIcon = 2;
inline constexpr uint32_t kOptionPopupWindow = 4;

inline constexpr size_t kNotifierServerMax = 31;
inline constexpr size_t kNotifierUserIdMax = 15;
inline constexpr uint32_t kNotifierDefaultPortType = 19;  // UDP
inline constexpr uint32_t kNotifierDefaultPort = 810;     // the server's agent port

struct NotifierSettings {
  char server[kNotifierServerMax + 1] = {};
  unsigned char userId[kNotifierUserIdMax + 1] = {};  // length byte, then the scrambled text
  uint8_t authDigest[16] = {};
  uint32_t portType = kNotifierDefaultPortType;
  uint32_t options = kOptionSound | kOptionFlashingIcon | kOptionPopupWindow;
  uint16_t language = 0;  // 0: from the user's locale
  uint32_t port = kNotifierDefaultPort;  // sent to the link as TCPREMPORT
};

// The defaults, as a fresh record has them.
void NotifierDefaultSettings(NotifierSettings* settings);

// Opens (or makes) the key and reads Server, UserID, AuthDigest, PortType, Options, Language
// and Port in this order. A value that is not there leaves its field as it was; a value that
// holds more than its field is cut to it. Returns ERROR_SUCCESS or the first other registry
// error (the fields read before it keep what was read).
LONG NotifierLoadSettings(NotifierSettings* settings);

// Writes every value in the same order, stopping at the first error, which it returns.
LONG NotifierSaveSettings(const NotifierSettings& settings);

// True when the server, the user id or the digest is empty (a digest of 16 zero bytes).
bool NotifierSettingsIncomplete(const NotifierSettings& settings);

// Keeps the user id (cut to 15 characters, scrambled) and the digest of the user id and the
// password (cut to 12 characters, upper-cased). The caller clears its own copy of the password.
void NotifierSetCredentials(NotifierSettings* settings, const std::string& userId, const std::string& password);

// The plain user id.
std::string NotifierPlainUserId(const NotifierSettings& settings);
