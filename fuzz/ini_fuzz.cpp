// Feeds arbitrary bytes to the INI engine as its text, then reads, sets and deletes
// keywords. Checks that the text handle and the engine agree on the length, that every
// read stays within its buffer, and that a number just set reads back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/klini.h"
#include "runtime/klmemory.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the names the operations use; the rest is the text.
  const uint8_t pick = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  KLHandle h = KLNewHandle(static_cast<uint32_t>(text.size()));
  if (h == 0) return 0;
  {
    KLHandleLock lock(h);
    if (!text.empty()) std::memcpy(lock.bytes(), text.data(), text.size());
  }

  static const char* const kSections[] = {nullptr, "", "S", "Print", "[x]", "a b", "s"};
  static const char* const kKeywords[] = {"Key", "Top", "_x1", "key", "K"};
  const char* section = kSections[pick % 7];
  const char* keyword = kKeywords[(pick / 7) % 5];

  CIniFile ini;
  Check(ini.SetText(h) == 0);
  char buffer[64];
  std::memset(buffer, 'Z', sizeof buffer);
  const KLErr found = ini.GetIniKWValue(section, keyword, buffer, 16);
  Check(std::memchr(buffer, 0, 16) != nullptr && buffer[16] == 'Z');
  Check(ini.length() == KLGetHandleSize(h));
  (void)found;

  (void)ini.GetIniKWStr(section, "Other", "default", buffer, sizeof buffer);
  if (pick & 0x80) (void)ini.SetIniKWStr(section, keyword, text.c_str());
  const int32_t value = static_cast<int32_t>(pick) * 1000 - 77;
  if (ini.SetIniKWInt(section, keyword, value) == 0 && text.find("/*") == std::string::npos) {
    Check(ini.GetIniKWLong(section, keyword, value + 1) == value);
  }
  Check(ini.length() == KLGetHandleSize(h));
  if (pick & 0x40) (void)ini.DeleteIniKW(section, keyword);
  (void)ini.DeleteIniKW(nullptr, "Top");
  Check(ini.length() == KLGetHandleSize(h));
  Check(ini.Close(1) == 0);
  KLDispose(&h);
  return 0;
}
