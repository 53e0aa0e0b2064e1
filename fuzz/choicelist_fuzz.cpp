// Feeds arbitrary bytes to the choice-list reader as a field's choice list, and the first
// byte (as a label of up to 255 bytes taken from the front) to the label lookup. The walk
// ends, every label fits in 255 characters, the count matches the entries that are not
// separators, and each lookup finds what the walk saw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/forms/choicelist.h"
#include "runtime/klstring.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const uint32_t length = static_cast<uint32_t>(size);
  const unsigned char* p = data;
  const unsigned char* end = data + size;
  KLStr255 label;
  int32_t value = -1;
  int32_t entries = 0, shown = 0;
  while (NextChoiceEntry(&p, end, label, &value)) {
    Check(p <= end);
    const bool separator = KLPStrEqual(label, kChoiceSeparatorLabel);
    if (!separator) {
      int32_t at = 0;
      Check(ChoiceValueAt(shown, data, length, &at) == 1 && at == value);
      ++shown;
    }
    int32_t position = -1, found = 0;
    Check(FindChoiceByLabel(data, length, label, &position, &found) == 1 && position <= entries);
    Check(FindChoiceByValue(value, data, length, nullptr, &position) == 1 && position <= entries);
    ++entries;
  }
  Check(CountChoices(data, length) == shown);
  int32_t at = 0;
  Check(ChoiceValueAt(shown, data, length, &at) == 0);
  return 0;
}
