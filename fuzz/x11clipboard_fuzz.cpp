// Feeds arbitrary bytes to the conversions at the X11 clipboard's border: UTF-8 from another
// X11 program becomes code page 1252 text with CR LF lines and one zero at its end (none
// inside), and 1252 text becomes UTF-8 that converts back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/user/x11_clipboard.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string windows = vell::user::WindowsTextFromUtf8(bytes);
  Check(!windows.empty() && windows.back() == '\0');
  Check(windows.find('\0') == windows.size() - 1);
  // 1252 text without zeros or CRs goes out as UTF-8 and comes back the same.
  std::string plain;
  for (char c : bytes)
    if (c != '\0' && c != '\r' && c != '\n') plain.push_back(c);
  const std::string utf8 = vell::user::Utf8FromWindowsText(plain);
  const std::string back = vell::user::WindowsTextFromUtf8(utf8);
  for (size_t i = 0; i < plain.size(); ++i) {
    // Bytes 1252 leaves unassigned come back as '?'.
    Check(back[i] == plain[i] || back[i] == '?');
  }
  Check(back.size() == plain.size() + 1);
  return 0;
}
