#include "platform/paths.h"

#include <cctype>

#include "platform/host.h"

namespace vell::platform {

std::string HostPathFromWindows(std::string_view p) {
  std::string root = DataFolder();
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    if (std::toupper(static_cast<unsigned char>(p[0])) != 'C') return {};
    p.remove_prefix(2);
  }
  std::string out = root;
  if (p.empty() || (p[0] != '\\' && p[0] != '/')) out += '/';
  for (char c : p) out += (c == '\\') ? '/' : c;
  return out;
}

}  // namespace vell::platform
