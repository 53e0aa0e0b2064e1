// Feeds arbitrary bytes to the list item builder as a tagged item record from a server,
// then reads the item every way the lists do. Nothing may read outside the record or the
// item, the field walk must stay inside the bytes in use, and a stored item must read back
// the same through the message list's source. Seeds: fuzz/make_mlitem_seeds.py.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/lists/listsource.h"
#include "client/lists/mlitem.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int capacity = data[0] & 1 ? 160 : 400;
  const bool init = (data[0] & 2) == 0;
  ++data;
  --size;

  MLItem item;
  std::memset(&item, 0xA5, sizeof item);
  InitMLItem(&item);
  if (!init) item.capacity = static_cast<int16_t>(capacity);
  if (!MakeMLItemFromFormData(&item, data, size, 10000, capacity, init, true)) return 0;
  Check(item.used >= 0 && item.used <= item.capacity && item.capacity <= kMLItemCapacity);

  size_t pos = 0, fields = 0;
  MLFieldView f;
  unsigned char text[256];
  while (NextMLItemField(&item, &pos, &f)) {
    Check(f.offset + 4 + f.length <= static_cast<size_t>(item.used));
    Check(f.data + f.dataLength <= item.fields + item.used || f.dataLength == 0);
    (void)GetMLItemPString(&item, f.id, text);
    (void)GetMLItemLong(&item, f.id);
    ++fields;
  }
  Check(fields <= static_cast<size_t>(item.used) / 4);
  (void)GetMLItemPath(&item, text, 255);
  (void)MLItemStatusKey(&item);
  MLItemCounts counts{};
  CountMLItem(&item, &counts, true, true);

  MLItem copy;
  std::memset(&copy, 0, sizeof copy);
  CopyMLItem(&copy, &item);
  Check(CompareMLItem(&copy, &item) == 0);
  (void)SetMLItemPString(&copy, kMLFieldSubject, "fuzz", 4);
  (void)SetMLItemHalf(&copy, kMLFieldThread, 1, 3);

  item.index = static_cast<int16_t>(item.index & 63);
  CMessageListSource source(capacity, nullptr);
  if (source.StoreItem(item) != 0) return 0;
  Check(source.IsRowUnchanged(item.index, &item));
  char buffer[256];
  for (int32_t column = 0; column < 19; ++column) {
    for (int32_t kind : {kCellAny, kCellText}) {
      CellValue cell{kind, sizeof buffer, 0, buffer};
      (void)source.GetCellData(item.index, column, &cell);
      Check(cell.kind != kCellText || (cell.length >= 0 && cell.length <= 255));
    }
  }
  (void)source.MarkInProgress(3900000000u);
  return 0;
}
