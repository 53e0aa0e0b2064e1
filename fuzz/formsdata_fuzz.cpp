// Feeds arbitrary forms data (a document's part 20) to the field scan and the field edits.
// The first four bytes choose a field id, an index, an operation and a value length; the
// rest is the part. Nothing may be read or written outside the part; an edit either fails
// with the part unchanged, or leaves a part that scans whole and holds the value written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/store/objects/objdata.h"
#include "server/store/sessions/objmem.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::vector<uint8_t> Contents(const SM& sm) {
  std::vector<uint8_t> out(sm.length);
  if (!out.empty()) Check(smRead(&sm, 0, static_cast<int32_t>(out.size()), out.data()) == 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 200000) return 0;
  const uint16_t fieldId = static_cast<uint16_t>(1 + data[0] % 8);
  const uint32_t index = data[1] % 4;
  const int operation = data[2] % 4;  // 3: renumber
  const uint32_t count = data[3];
  SM sm{};
  if (smNew(0, static_cast<int32_t>(size), &sm, false) != 0) return 0;
  Check(smWrite(&sm, 0, static_cast<int32_t>(size - 4), 0, data + 4) == 0);
  uint32_t length = sm.length;

  FormField f{};
  const int32_t found = FindField(&sm, 0, length, fieldId, index, &f);
  if (found == 0) Check(f.at + f.headerSize + f.valueLength <= length);
  uint8_t out[300];
  uint32_t copied = 0;
  if (smGetField(&sm, 0, length, fieldId, index, 256, 0, out, sizeof out, true, &copied) == 0) {
    Check(copied <= sizeof out);
  }

  const std::vector<uint8_t> before = Contents(sm);
  std::vector<uint8_t> value(count, 0x5A);
  int32_t rc;
  if (operation == 3) {
    rc = RenumberFields(&sm, fieldId, index, 1, 0, &length);
  } else {
    rc = smPutField(&sm, 0, &length, fieldId, index, count, operation == 0 ? -1 : 0, operation, value.data());
  }
  if (rc != 0) {
    Check(Contents(sm) == before);
  } else {
    Check(length == sm.length);
    FormField again{};
    const int32_t scan = FindField(&sm, 0, length, fieldId, index, &again);
    Check(scan == 0 || scan == 1081);
    if (operation == 1) {
      Check(scan == 0 && again.valueLength == count);
    }
  }
  (void)smDispose(&sm);
  return 0;
}
