/*
 * Moves the settings record between memory and the registry and builds its credential fields.
 * Loading and saving go value by value and stop at the first real error, so a failure can leave a
 * record partly updated. The user id is stored scrambled behind a length byte;
 * NotifierSetCredentials scrambles it and NotifierPlainUserId undoes that on a copy.
 */
#include "notifier/nfsettings.h"

#include <algorithm>
#include <cstring>

#include "runtime/klagentauth.h"
#include "runtime/klscramble.h"

namespace {

// Reads a value into `data` (room `size`): ERROR_SUCCESS with *got the bytes read, the
// registry's error otherwise. A value larger than the room is read whole and cut to it.
LONG ReadValue(HKEY key, const char* name, void* data, DWORD size, DWORD* got) {
  DWORD length = size;
  LONG e = RegQueryValueExA(key, name, nullptr, nullptr, static_cast<LPBYTE>(data), &length);
  if (e == ERROR_MORE_DATA) {
    std::string all(length, '\0');
    // `length` now holds the full size the registry reported. If the value has grown again since,
    // this second read fails and its error is returned.
    e = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(all.data()), &length);
    if (e == ERROR_SUCCESS) {
      length = std::min<DWORD>(length, size);
      std::memcpy(data, all.data(), length);
    }
  }
  *got = e == ERROR_SUCCESS ? length : 0;
  return e;
}

LONG ReadNumber(HKEY key, const char* name, uint32_t* value) {
  uint32_t v = 0;
  DWORD got = 0;
  const LONG e = ReadValue(key, name, &v, sizeof v, &got);
  // A value of another size is ignored without an error: a 2-byte "Port" leaves the port as it
  // was.
  if (e == ERROR_SUCCESS && got == sizeof v) *value = v;
  return e;
}

}  // namespace

void NotifierDefaultSettings(NotifierSettings* settings) { *settings = NotifierSettings{}; }

LONG NotifierLoadSettings(NotifierSettings* s) {
  HKEY key = nullptr;
  LONG e = RegCreateKeyExA(HKEY_CURRENT_USER, kNotifierKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, &key, nullptr);
  if (e != ERROR_SUCCESS) return e;
  // A missing value counts as success and leaves `e` alone; other results go into `e`. Once a step
  // fails, `ok` turns false and the later reads are skipped, so `e` still holds that first error
  // at the end.
  auto step = [&](LONG r) {
    if (r == ERROR_FILE_NOT_FOUND) return true;
    e = r;
    return r == ERROR_SUCCESS;
  };
  e = ERROR_SUCCESS;
  DWORD got = 0;
  char server[kNotifierServerMax + 1] = {};
  unsigned char user[kNotifierUserIdMax + 1] = {};
  uint8_t digest[16] = {};
  uint32_t language = s->language;
  bool ok = step(ReadValue(key, "Server", server, sizeof server, &got));
  if (ok && got > 0) {
    // Stored text need not end in a zero, so one is set here: 5 bytes read put it at index 5, a
    // full 32 at index 31.
    server[std::min<size_t>(got, kNotifierServerMax)] = '\0';
    std::memcpy(s->server, server, sizeof server);
  }
  got = 0;
  ok = ok && step(ReadValue(key, "UserID", user, sizeof user, &got));
  // `got - 1` leaves out the length byte, and the test for `got > 0` keeps it from wrapping. A
  // 6-byte value whose prefix says 9 is cut to 5.
  if (ok && got > 0) {
    // A length past the field is cut to it.
    user[0] = static_cast<unsigned char>(std::min<size_t>(user[0], std::min<size_t>(got - 1, kNotifierUserIdMax)));
    std::memcpy(s->userId, user, sizeof user);
  }
  got = 0;
  ok = ok && step(ReadValue(key, "AuthDigest", digest, sizeof digest, &got));
  if (ok && got > 0) std::memcpy(s->authDigest, digest, sizeof digest);
  std::memset(digest, 0, sizeof digest);
  ok = ok && step(ReadNumber(key, "PortType", &s->portType));
  ok = ok && step(ReadNumber(key, "Options", &s->options));
  ok = ok && step(ReadNumber(key, "Language", &language));
  // The registry holds 32 bits and the field 16, so the upper half is dropped: 65538 becomes 2.
  if (ok) s->language = static_cast<uint16_t>(language);
  ok = ok && step(ReadNumber(key, "Port", &s->port));
  (void)RegCloseKey(key);
  return e;
}

LONG NotifierSaveSettings(const NotifierSettings& s) {
  HKEY key = nullptr;
  LONG e = RegCreateKeyExA(HKEY_CURRENT_USER, kNotifierKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, &key, nullptr);
  if (e != ERROR_SUCCESS) return e;
  // Four bytes are written for this value, so the 16-bit field is widened first; its own address
  // would expose the neighbouring bytes.
  const uint32_t language = s.language;
  // REG_SZ data include the closing zero: a name of 4 characters is written as 5 bytes.
  const DWORD serverBytes = static_cast<DWORD>(strnlen(s.server, kNotifierServerMax) + 1);
  if (e == ERROR_SUCCESS) e = RegSetValueExA(key, "Server", 0, REG_SZ, reinterpret_cast<const BYTE*>(s.server), serverBytes);
  if (e == ERROR_SUCCESS) e = RegSetValueExA(key, "UserID", 0, REG_BINARY, s.userId, sizeof s.userId);
  if (e == ERROR_SUCCESS) e = RegSetValueExA(key, "AuthDigest", 0, REG_BINARY, s.authDigest, sizeof s.authDigest);
  if (e == ERROR_SUCCESS) e = RegSetValueExA(key, "PortType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&s.portType), 4);
  if (e == ERROR_SUCCESS) e = RegSetValueExA(key, "Options", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&s.options), 4);
  if (e == ERROR_SUCCESS) e = RegSetValueExA(key, "Language", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&language), 4);
  if (e == ERROR_SUCCESS) e = RegSetValueExA(key, "Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&s.port), 4);
  (void)RegCloseKey(key);
  return e;
}

bool NotifierSettingsIncomplete(const NotifierSettings& s) {
  static const uint8_t kNone[16] = {};
  // A digest is empty only when all of it is zero: a real one may begin with a zero byte.
  return s.server[0] == '\0' || s.userId[0] == 0 || std::memcmp(s.authDigest, kNone, 16) == 0;
}

void NotifierSetCredentials(NotifierSettings* s, const std::string& userId, const std::string& password) {
  const size_t n = std::min(userId.size(), kNotifierUserIdMax);
  // The whole field is saved to the registry, so the tail of a longer earlier id must not remain
  // behind a shorter new one.
  std::memset(s->userId, 0, sizeof s->userId);
  s->userId[0] = static_cast<unsigned char>(n);
  std::memcpy(s->userId + 1, userId.data(), n);
  // The digest is taken over the plain id, so this has to come before the scrambling below.
  KLAgentPasswordDigest(s->userId + 1, n, reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                        s->authDigest);
  KLScramblePStr(s->userId);
}

std::string NotifierPlainUserId(const NotifierSettings& s) {
  unsigned char copy[kNotifierUserIdMax + 1];
  std::memcpy(copy, s.userId, sizeof copy);
  // The length is cut before unscrambling, because the routine gets no other bound than this byte.
  // The same call serves for scrambling and unscrambling.
  copy[0] = static_cast<unsigned char>(std::min<size_t>(copy[0], kNotifierUserIdMax));
  KLScramblePStr(copy);
  return std::string(reinterpret_cast<const char*>(copy + 1), copy[0]);
}
