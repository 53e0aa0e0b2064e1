// Feeds arbitrary bytes to the private-profile functions as an INI file on disk: section
// and key lists, strings, numbers, then a write and a read back. The first byte picks the
// names used; the rest is the file. Every answer stays within its buffer, and a value just
// written reads back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/host.h"
#include "platform/win32/kernel.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::string& IniPath() {
  static const std::string path = [] {
    char templ[] = "/tmp/vell-profile-XXXXXX";
    const char* made = ::mkdtemp(templ);
    if (!made) std::abort();
    vell::platform::SetDataFolder(made);
    return std::string(made) + "/fuzz.ini";
  }();
  return path;
}

// A buffer with guard bytes after `size` usable bytes.
struct Guarded {
  explicit Guarded(DWORD n) : size(n) { std::memset(bytes, 'Z', sizeof bytes); }
  bool Intact() const {
    for (size_t i = size; i < sizeof bytes; ++i)
      if (bytes[i] != 'Z') return false;
    return true;
  }
  DWORD size;
  char bytes[80];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  {
    std::ofstream out(IniPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  static const char* const kSections[] = {"S", "ZUDarid", "a b", "[x]", ""};
  static const char* const kKeys[] = {"Key", "DEBUG", "k", "=", " x "};
  const char* section = kSections[pick % 5];
  const char* key = kKeys[(pick / 5) % 5];
  const DWORD room = 1 + (pick >> 3) % 64;

  Guarded sections(room), keys(room), value(room);
  const DWORD n1 = GetPrivateProfileStringA(nullptr, nullptr, "", sections.bytes, room, "fuzz.ini");
  Check(n1 < room && sections.Intact());
  const DWORD n2 = GetPrivateProfileStringA(section, nullptr, "", keys.bytes, room, "fuzz.ini");
  Check(n2 < room && keys.Intact());
  const DWORD n3 = GetPrivateProfileStringA(section, key, "default", value.bytes, room, "fuzz.ini");
  Check(n3 < room && value.Intact() && std::strlen(value.bytes) == n3);
  (void)GetPrivateProfileIntA(section, key, -1, "fuzz.ini");

  if (pick & 0x80) {
    const int32_t number = static_cast<int32_t>(pick) * 977 - 50000;
    const std::string text = std::to_string(number);
    if (WritePrivateProfileStringA(section, key, text.c_str(), "fuzz.ini")) {
      char back[32];
      (void)GetPrivateProfileStringA(section, key, "", back, sizeof back, "fuzz.ini");
      Check(section[0] == 0 || std::strchr(section, ']') != nullptr || std::strchr(key, '=') != nullptr ||
            key[0] == ' ' || text == back);
    }
  }
  return 0;
}
