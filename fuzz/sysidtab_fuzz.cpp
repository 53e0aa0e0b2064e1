// Feeds arbitrary bytes to the conference table's reader as a "SysIDTab" file. The table read
// holds the whole lines of the file (never more than its count) and 50 free ones; written
// again and read back, it gives the same lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "server/store/trash/conftable.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<ConfTableEntry> lines;
  if (DecodeSysIDTable(data, size, &lines) != 0) return 0;
  Check(lines.size() >= 50);
  const size_t whole = size < 2 ? 0 : (size - 2) / kConfEntrySize;
  Check(lines.size() - 50 <= whole);
  std::vector<uint8_t> bytes;
  Check(EncodeSysIDTable(lines, &bytes) == 0);
  std::vector<ConfTableEntry> back;
  Check(DecodeSysIDTable(bytes.data(), bytes.size(), &back) == 0);
  // The written file ends at the last line in use; what follows it was free.
  for (size_t i = 0; i < lines.size(); ++i) {
    const ConfTableEntry& a = lines[i];
    const ConfTableEntry b = i < back.size() ? back[i] : ConfTableEntry{};
    Check(a.volume == b.volume && a.dirId == b.dirId && a.value == b.value && a.flags == b.flags);
  }
  return 0;
}
