// qvp addresses: parsing, making and the address of an item of a folder.
#include "client/app/qvpurl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "client/app/appsession.h"
#include "client/app/objfactory.h"
#include "client/lists/mlitem.h"
#include "protocol/qvp_records.h"
#include "protocol/qvp_settings.h"
#include "runtime/klcodepage.h"
#include "runtime/klurlesc.h"

namespace {

constexpr std::string_view kScheme = "qvp://";
SessionSettingsNameHook gSettingsNameHook = nullptr;

// The unescaped text of one raw part; false when it is longer than `limit`. An escaped
// slash ("%2F" or "%2f") stays as written in the path, where it keeps a name whole; in any
// other part it is the slash.
bool Unescape(std::string_view raw, size_t limit, std::string* out, bool path = false) {
  std::string source(raw);
  if (!path) {
    for (size_t at = source.find("%2"); at != std::string::npos; at = source.find("%2", at + 1)) {
      if (at + 2 < source.size() && (source[at + 2] == 'F' || source[at + 2] == 'f')) source.replace(at, 3, "/");
    }
  }
  std::vector<char> buffer(source.size() + 1, '\0');
  const uint32_t n = KLUrlUnescape(source.c_str(), buffer.data(), static_cast<uint32_t>(source.size()));
  if (n > limit) return false;
  out->assign(buffer.data(), n);
  return true;
}

// Escaped text with the separators of the address's head escaped as well.
std::string EscapeSeparators(const std::string& text) {
  std::vector<char> escaped(text.size() * 3 + 1, '\0');
  (void)KLUrlEscape(text.c_str(), escaped.data(), static_cast<uint32_t>(escaped.size()));
  std::string out;
  for (const char* s = escaped.data(); *s != 0; ++s) {
    switch (*s) {
      case '@': out += "%40"; break;
      case ':': out += "%3A"; break;
      case ';': out += "%3B"; break;
      case ',': out += "%2C"; break;
      default: out += *s; break;
    }
  }
  return out;
}

// A part escaped so that none of its bytes reads as a separator. The path (`path`) keeps its
// "/" between elements and an escaped slash inside a name as it is; any other part writes
// "/" as "%2F", which the parser reads back as "/", and escapes every "%" of its text.
std::string EscapePart(const std::string& part, bool path) {
  if (path) return EscapeSeparators(part);
  std::string out;
  for (char c : part) out += c == '/' ? std::string("%2F") : EscapeSeparators(std::string(1, c));
  return out;
}

size_t FirstOf(std::string_view text, std::string_view set, size_t from = 0) {
  const size_t at = text.find_first_of(set, from);
  return at == std::string_view::npos ? text.size() : at;
}

}  // namespace

bool IsQVPURL(std::string_view text) {
  return text.size() >= kScheme.size() && strncasecmp(text.data(), kScheme.data(), kScheme.size()) == 0;
}

QVPURLResult ParseQVPURL(std::string_view url, QVPURLParts* parts, const QVPURLLimits& limits) {
  if (parts == nullptr) return QVPURLResult::kNotQVP;
  *parts = QVPURLParts{};
  // The address ends at a zero byte, as it does for every reader of its parts: a part read
  // past it would hold what nobody else sees.
  url = url.substr(0, url.find('\0'));
  if (!IsQVPURL(url)) return QVPURLResult::kNotQVP;
  if (url.size() > kQVPURLMax) return QVPURLResult::kTooLong;
  const std::string_view text = url.substr(kScheme.size());
  // The raw text is split first; each part is unescaped on its own.
  const size_t slash = FirstOf(text, "/");
  const std::string_view head = text.substr(0, slash);
  const std::string_view rawPath = slash < text.size() ? text.substr(slash + 1) : std::string_view();
  const size_t semicolon = FirstOf(head, ";");
  const std::string_view rawSettings = semicolon < head.size() ? head.substr(semicolon + 1) : std::string_view();
  std::string_view host = head.substr(0, semicolon);
  std::string_view rawUser, rawPassword;
  const size_t at = host.find('@');
  if (at != std::string_view::npos) {
    parts->noUser = false;
    const std::string_view userPart = host.substr(0, at);
    const size_t colon = userPart.find(':');
    if (colon != std::string_view::npos) {
      rawPassword = userPart.substr(colon + 1);
      parts->emptyUser = colon == 0;
    }
    rawUser = userPart.substr(0, colon);
    host = host.substr(at + 1);
  }
  const size_t comma = FirstOf(host, ",");
  const std::string_view rawSite = host.substr(0, comma);
  std::string_view rawAddress, rawPort;
  for (size_t p = comma; p < host.size();) {
    const std::string_view element = host.substr(p + 1, FirstOf(host, ",", p + 1) - (p + 1));
    if (!element.empty() && element[0] == '#') {
      parts->number = static_cast<int32_t>(std::strtol(std::string(element.substr(1)).c_str(), nullptr, 10));
      break;
    }
    const size_t colon = element.find(':');
    rawAddress = element.substr(0, colon);
    rawPort = colon != std::string_view::npos ? element.substr(colon + 1) : std::string_view();
    p += 1 + element.size();
  }
  const bool fits = Unescape(rawSite, limits.site, &parts->site) &&
                    Unescape(rawAddress, limits.address, &parts->address) &&
                    Unescape(rawPort, limits.port, &parts->port) && Unescape(rawUser, limits.user, &parts->user) &&
                    Unescape(rawPassword, limits.password, &parts->password) &&
                    Unescape(rawSettings, limits.settings, &parts->settings) &&
                    Unescape(rawPath, limits.path, &parts->path, true);
  if (!fits) {
    *parts = QVPURLParts{};
    return QVPURLResult::kTooLong;
  }
  return QVPURLResult::kParsed;
}

std::string MakeQVPURL(const QVPURLParts& parts) {
  std::string out(kScheme);
  out += EscapePart(parts.user, false);
  if (!parts.password.empty()) out += ":" + EscapePart(parts.password, false);
  if (!parts.user.empty() || !parts.password.empty() || !parts.noUser) out += "@";
  // The second address follows the site, where the parser reads it.
  out += EscapePart(parts.site, false);
  if (!parts.address.empty() || !parts.port.empty()) {
    out += "," + EscapePart(parts.address, false);
    if (!parts.port.empty()) out += ":" + EscapePart(parts.port, false);
  }
  if (parts.number != 0) out += ",#" + std::to_string(parts.number);
  if (!parts.settings.empty()) out += ";" + EscapePart(parts.settings, false);
  if (!parts.path.empty()) out += "/" + EscapePart(parts.path, true);
  return out.size() <= kQVPURLMax ? out : std::string();
}

std::string EscapeSlashes(std::string_view name) {
  std::string out;
  for (char c : name) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

std::string UnescapeSlashes(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name.compare(i, 3, "%2F") == 0 || name.compare(i, 3, "%2f") == 0) {
      out += '/';
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

void SetSessionSettingsNameHook(SessionSettingsNameHook hook) { gSettingsNameHook = hook; }

std::string BuildQVPURL(const char* folderPath, const MLItem& item, CAppSession* session, uint32_t flags) {
  if (session == nullptr) return {};
  QVPURLParts parts;
  parts.noUser = false;
  if ((flags & kQVPURLWithUser) != 0) {
    const unsigned char* user = session->UserId();
    parts.user.assign(reinterpret_cast<const char*>(user + 1), user[0]);
  }
  unsigned char server[256] = {};
  GetConnDocString("SERVER", session->ConnectionDocument().c_str(), server, 255);
  parts.site.assign(reinterpret_cast<const char*>(server + 1), server[0]);
  parts.number = static_cast<int32_t>(QVPRec32(session->LoginRecord(), kLoginServerIdentity));
  if ((flags & kQVPURLWithSettings) != 0 && gSettingsNameHook != nullptr) parts.settings = gSettingsNameHook(session);
  std::string path;
  auto element = [&](std::string_view e) {
    if (e.empty()) return;
    if (!path.empty()) path += "/";
    path += e;
  };
  if (folderPath != nullptr) element(folderPath);
  unsigned char text[256] = {};
  if (GetMLItemPString(&item, kMLFieldPath, text)) element(std::string(reinterpret_cast<char*>(text + 1), text[0]));
  // Containers, and items of types 22 and 14, are named in the path; anything else by its index.
  const uint8_t kind = item.info.kind;
  if (IsContainerObjType(kind) || kind == 22 || kind == 14) {
    text[0] = 0;
    (void)GetMLItemPString(&item, kMLFieldName, text);
    element(EscapeSlashes(std::string(reinterpret_cast<char*>(text + 1), text[0])));
  } else {
    element("#" + std::to_string(item.index));
  }
  parts.path = path;
  // The address is written in the session's code page.
  const uint16_t to = session->ServerCodePage();
  for (std::string* p : {&parts.user, &parts.site, &parts.settings, &parts.path}) {
    if (p->empty()) continue;
    std::vector<char> converted(p->size() * 2 + 2, '\0');
    auto room = static_cast<uint16_t>(std::min<size_t>(converted.size(), 0xFFFF));
    const auto n = static_cast<uint16_t>(std::min<size_t>(p->size(), 0xFFFF));
    if (KLConvertText(p->data(), n, KLGetCodePage(), converted.data(), &room, to, kConvertBytes) == n && room > 0)
      p->assign(converted.data(), room);
  }
  return MakeQVPURL(parts);
}
