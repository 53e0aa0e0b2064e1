#include "client/graphics/openurl.h"

#include <cstdint>
#include <string>

#include "platform/win32/shell.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"

int32_t KLOpenURL(const char* address) {
  if (address == nullptr || address[0] == 0) return kKLErrCannotLaunch;
  KLConsolePrintf("KLOpenURL, 32bit registry: %s\n", URLWithoutPassword(address).c_str());
  const auto result = reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, "open", address, nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32 ? 0 : kKLErrCannotLaunch;
}

std::string URLWithoutPassword(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t start = scheme + 3;
  const size_t end = url.find('/', start);
  const std::string_view authority = url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out += authority.substr(0, colon);
  out += authority.substr(at);
  if (end != std::string_view::npos) out += url.substr(end);
  return out;
}
