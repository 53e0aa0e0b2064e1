// Feeds qvp addresses to the parser. The first byte picks the limits of the user, password
// and site (the login's 15/12, the URL form's 15/12 with a site of 31, or none); the rest is
// the address. A parsed address keeps every part within its limit, and the address made
// of its parts parses to the same parts; the address without its password carries none.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/app/qvpurl.h"
#include "client/graphics/openurl.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool SameParts(const QVPURLParts& a, const QVPURLParts& b) {
  return a.site == b.site && a.address == b.address && a.port == b.port && a.user == b.user &&
         a.password == b.password && a.settings == b.settings && a.path == b.path && a.number == b.number &&
         a.noUser == b.noUser;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  QVPURLLimits limits;
  switch (data[0] % 3) {
    case 0:
      limits.user = 15;
      limits.password = 12;
      break;
    case 1:
      limits = QVPURLLimits{31, 255, 255, 15, 12, 255, kQVPURLMax};
      break;
    default:
      break;
  }
  std::string url(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 0x80) url.insert(0, "qvp://");  // most inputs reach the parts
  QVPURLParts parts;
  const QVPURLResult result = ParseQVPURL(url, &parts, limits);
  if (result != QVPURLResult::kParsed) {
    Check(parts.site.empty() && parts.user.empty() && parts.password.empty() && parts.path.empty());
    return 0;
  }
  Check(parts.site.size() <= limits.site && parts.address.size() <= limits.address &&
        parts.port.size() <= limits.port && parts.user.size() <= limits.user &&
        parts.password.size() <= limits.password && parts.settings.size() <= limits.settings &&
        parts.path.size() <= limits.path);
  const std::string made = MakeQVPURL(parts);
  if (!made.empty()) {
    QVPURLParts again;
    Check(ParseQVPURL(made, &again) == QVPURLResult::kParsed);
    Check(SameParts(parts, again));
  }
  QVPURLParts clean;
  if (ParseQVPURL(URLWithoutPassword(url), &clean) == QVPURLResult::kParsed) Check(clean.password.empty());
  return 0;
}
