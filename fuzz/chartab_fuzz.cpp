// Feeds arbitrary bytes to the code-page machinery as conversion tables. The first byte
// picks the mode and how many (0-3) 260-byte pieces follow, each a 'CHST' resource (source
// and destination code page, then 256 bytes); the converter list is rebuilt from them and
// the rest of the input is converted between every page a table names. Nothing may be read
// or written out of bounds, and the list must rebuild afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/memory_source.h"
#include "runtime/klchartab.h"
#include "runtime/klcodepage.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    KLInitTextConverter();
    return true;
  }();
  (void)started;
  if (size < 1) return 0;
  const int32_t mode = data[0] % 7;
  const int16_t tables = static_cast<int16_t>(data[0] / 7 % 4);
  data += 1;
  size -= 1;
  std::vector<uint16_t> pages = {1252, 10000, 437};
  {
    fuzz_support::MemorySource source;
    size_t at = 0;
    for (int16_t id = 300; id < 300 + tables && at < size; ++id) {
      // The last piece may be short: a table that does not load is skipped.
      const size_t n = size - at < kCharTableSize ? size - at : kCharTableSize;
      if (!source.Add(kCharTableResType, id, data + at, n)) return 0;
      if (n >= 4) {
        pages.push_back(static_cast<uint16_t>(data[at] << 8 | data[at + 1]));
        pages.push_back(static_cast<uint16_t>(data[at + 2] << 8 | data[at + 3]));
      }
      at += n;
    }
    KLReloadConverters();
    const uint8_t* text = data + at;
    const auto length = static_cast<uint16_t>(size - at > 0xFFFF ? 0xFFFF : size - at);
    std::vector<uint8_t> out(2 * length + 8);
    for (uint16_t from : pages) {
      for (uint16_t to : pages) {
        uint16_t room = static_cast<uint16_t>(out.size() - 4);
        (void)KLConvertText(text, length, from, out.data(), &room, to, mode);
        Check(room <= out.size() - 4);
      }
    }
  }
  KLReloadConverters();
  return 0;
}
