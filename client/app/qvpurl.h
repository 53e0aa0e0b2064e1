// qvp addresses: "qvp://" [user [":" password] "@"] site ["," address [":" port]]
// ["," "#" number] [";" settings] ["/" path].
//
// The parser splits the raw text at its separators first and unescapes each part after, so
// an escaped "@", ":", ";", "," or "/" ("%40", "%3A", "%3B", "%2C", "%2F") stays inside
// its part and never starts another. A "/" inside a path element stays "%2F" after
// unescaping, so the element survives splitting the path. The builder escapes each part so
// that the parser gives it back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CAppSession;
struct MLItem;

// The longest qvp address taken or made (without the terminator).
inline constexpr size_t kQVPURLMax = 1023;

// The parts of a qvp address.
struct QVPURLParts {
  std::string site, address, port, user, password, settings, path;
  int32_t number = 0;      // the server's serial number, 0 when absent
  bool noUser = true;      // no "@"
  bool emptyUser = false;  // ":" first before the "@": no user id but a password
};

// The most each part may hold; a longer part is refused, never cut.
struct QVPURLLimits {
  size_t site = 255, address = 255, port = 255, user = 255, password = 255, settings = 255, path = kQVPURLMax;
};

enum class QVPURLResult {
  kNotQVP,   // the text does not begin with "qvp://" (any case)
  kParsed,
  kTooLong,  // the text, or one of its parts, is longer than its limit: the parts are empty
};

// Splits `url` into *parts (emptied first).
QVPURLResult ParseQVPURL(std::string_view url, QVPURLParts* parts, const QVPURLLimits& limits = {});
// The escaped address of the parts: the user (with ":" and the password) and "@" (also
// without a user unless noUser), the site, "," and the second address with ":" and its
// port (written also for a port without an address), ",#" and the number when not 0, ";" and the settings name, "/" and the path. Empty when
// the result would be longer than kQVPURLMax.
std::string MakeQVPURL(const QVPURLParts& parts);
// Whether `text` begins with "qvp://" (any case).
bool IsQVPURL(std::string_view text);

// A name with every "/" written "%2F" (and back), for a path element.
std::string EscapeSlashes(std::string_view name);
std::string UnescapeSlashes(std::string_view name);

// What BuildQVPURL adds.
enum : uint32_t {
  kQVPURLWithSettings = 1,  // ";" and the session's settings document, when it is in "Settings"
  kQVPURLWithUser = 2,      // the session's user id
};
// The address of an item of a folder of the session: its server name, serial number,
// optionally the folder path `folderPath` and the item's own path, then the item's name for
// containers, documents (22) and kind 14, else "#" and its index. Converted to the
// session's code page. Empty when it would be longer than kQVPURLMax.
std::string BuildQVPURL(const char* folderPath, const MLItem& item, CAppSession* session, uint32_t flags);

// The settings document name a session's address carries (BuildQVPURL's flag 1): the hook
// the settings layer installs; without it no name is added.
typedef std::string (*SessionSettingsNameHook)(CAppSession* session);
void SetSessionSettingsNameHook(SessionSettingsNameHook hook);
