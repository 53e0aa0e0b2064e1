// The Info form's forms data read back into its record, the record written as forms data
// and read again (it must come back the same), and item records' forms areas edited with a
// field of the input (the areas never pass 328 bytes or the item extra, and a refused edit
// leaves the record as it was).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "server/service/contforms.h"
#include "server/service/iteminfo.h"
#include "server/store/format/objformat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InfoRecord record;
  if (InfoRecordFromForm(data, size, &record)) {
    const std::vector<uint8_t> again = InfoFormData(record);
    InfoRecord back;
    if (!InfoRecordFromForm(again.data(), again.size(), &back)) __builtin_trap();
    if (InfoFormData(back) != again) __builtin_trap();
  }
  if (size < 8) return 0;
  ItemRec item;
  const size_t body = size - 8 < kItemRecMax ? size - 8 : kItemRecMax;
  std::memcpy(item.bytes(), data + 8, body);
  const ItemRec before = item;
  const uint32_t extra = data[0] & 1 ? kItemExtraLarge : data[1];
  const uint16_t field = static_cast<uint16_t>(1000 + data[2]);
  const uint32_t count = data[3];
  uint8_t value[256] = {};
  std::memcpy(value, data + 4, 4);
  const int32_t e = PutItemFormField(&item, extra, (data[0] & 2) != 0, field, data[4] & 3, count, value);
  if (e != 0) {
    if (std::memcmp(item.bytes(), before.bytes(), kItemRecMax) != 0) __builtin_trap();
  } else if (uint64_t{item.U32(ItemRec::kVar1Length)} + item.U32(ItemRec::kVar2Length) > kItemFormsMax) {
    __builtin_trap();
  }
  return 0;
}
