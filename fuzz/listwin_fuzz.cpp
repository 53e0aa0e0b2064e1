// Feeds arbitrary bytes to a message list as its listing (records split at length words)
// and to a folder pane as column data. Nothing may read outside a record, rows stay within
// the announced count plus the margin plus one for each row that arrived after the listing
// (never more of those than records fed), and the pane's columns stay sound.
#include <cstdint>
#include <cstdlib>

#include "client/listwin/folderpane.h"
#include "client/listwin/messagelist.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class NoHooks : public CServerObjHooks {
 public:
  uint32_t Ticks() override { return ++ticks; }
  uint32_t ticks = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  NoHooks hooks;
  CMessageList list(&hooks);
  ListOpenInfo info;
  info.objectType = data[0] & 0x1F;
  info.subtype = data[1] & 0x1F;
  info.count1 = data[2];
  if (list.OnOpenReply(7, info, nullptr) != kNoErr) return 0;
  list.ShowList();
  CMessageListTable pane(&list, list.source(), list.schema());
  pane.dataSource = list.source();
  list.AddListener(&pane);
  size_t at = 3;
  int32_t records = 0;
  // Records: a 16-bit length, then that many bytes; the rest of the input is column data.
  while (at + 2 <= size) {
    const size_t n = static_cast<size_t>(data[at] << 8 | data[at + 1]);
    at += 2;
    if (n == 0xFFFF) break;
    const size_t take = n <= size - at ? n : size - at;
    list.CopyRec(data + at, take, size - at - take);
    ++records;
    at += take;
  }
  Check(list.itemsAddedLive <= records);
  Check(list.source()->slotCount() <= info.count1 + kRowMargin + list.itemsAddedLive);
  if (at < size) (void)pane.LoadColumnData(data + at, size - at);
  for (int32_t c = 0; c < pane.ColumnCount(); ++c) Check(pane.GetColumn(c) != nullptr && pane.GetColumn(c)->colWidth >= 1);
  for (int32_t r = 0; r < pane.RowCount(); ++r) Check(pane.GetDSRow(r) >= 0);
  (void)pane.Resort();
  list.RemoveListener(&pane);
  return 0;
}
