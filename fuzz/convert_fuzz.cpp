// Feeds arbitrary bytes through every converter pair of the runtime (table, East Asian and
// same-page converters) with every line-end mode and a destination room taken from the
// input: nothing may be read or written out of bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/klchartab.h"
#include "runtime/klcodepage.h"
#include "runtime/klconvea.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint16_t kPages[] = {932, 936, 949, 10001, 10003, 10025, 20001, 20002, 20003, 20004};
  if (size < 3) return 0;
  const uint16_t room = static_cast<uint16_t>(data[0] | (data[1] & 0x03) << 8);
  const int32_t mode = data[2] % 7;
  data += 3;
  size -= 3;
  const auto len = static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size);
  std::vector<uint8_t> out(room ? room : 1);
  for (uint16_t from : kPages) {
    for (uint16_t to : kPages) {
      CEastAsianConverter conv;
      if (conv.SetCodePages(from, to) != 0) continue;
      uint16_t n = room;
      (void)conv.Convert(data, len, out.data(), &n, mode);
    }
  }
  CTableConverter table;
  const std::vector<uint8_t> image = KLCharTableImage(129);
  (void)table.SetTable(image.data(), image.size());
  uint16_t n = room;
  (void)table.Convert(data, len, out.data(), &n, mode);
  (void)KLLineBreakListHas(data, size, mode & 1, static_cast<uint16_t>(room));
  return 0;
}
