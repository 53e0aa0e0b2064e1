#include "client/graphics/openurl.h"

#include <cstdint>

#include "platform/win32/shell.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"

namespace {
}

int32_t KLOpenURL(const char* address) {
  if (address == nullptr || address[0] == 0) return kKLErrCannotLaunch;
  KLConsolePrintf("KLOpenURL, 32bit registry: %s\n", address);
  const auto result = reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, "open", address, nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32 ? 0 : kKLErrCannotLaunch;
}
