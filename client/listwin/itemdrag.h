// Item records dragged out of the list panes and calendar views: the transfer object that
// carries them through the program's drag loop (each item as data type 4, its 448-byte
// record, and as text, its display name) and the reading of them back at the drop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/graphics/transfer.h"
#include "client/lists/mlitem.h"

// One dragged item: its record (field 8010 holds its display name made safe for a file
// name), the mouse's offset from the item and the pane the drag started in.
class CServerObjHooks;

struct DragRecord {
  MLItem item;
  int32_t offsetH = 0;
  int32_t offsetV = 0;
  const void* sourcePane = nullptr;  // identity only
};

// One item dropped: its record and where its icon goes in the pane it was dropped on (the
// drop point less the grab point).
struct DroppedItem {
  MLItem item;
  int16_t h = 0;
  int16_t v = 0;
};

class CItemDragData : public CTransferData {
 public:
  explicit CItemDragData(std::vector<DragRecord> records) : records_(std::move(records)) {}
  // Type 4: the item's record; text (5): its display name. 6005 past the last item, 6004
  // another type.
  int32_t GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) override;
  int32_t GetCount() override { return static_cast<int32_t>(records_.size()); }
  int32_t HasItem(int32_t index) override { return index >= 0 && index < GetCount() ? 1 : 0; }
  // The item's offset from the grab point as its bounds, type 4.
  int32_t GetItemInfo(int32_t index, TransferItemInfo* out) override;
  const std::vector<DragRecord>& records() const { return records_; }

 private:
  std::vector<DragRecord> records_;
};

// The item records a drag carries (type 4 of each item; items that are no whole record
// are left out). The fields of a record from elsewhere are read only within its limits.
std::vector<MLItem> DraggedItems(CTransferData* data);
// The same, each with where it lands when dropped at (h, v): the point less the item's
// offset from where it was grabbed.
std::vector<DroppedItem> DroppedItemsAt(CTransferData* data, int32_t h, int32_t v);
// The files a drag carries (type 1 of each item: their paths as the program names them),
// in their order; none for a drag of items.
std::vector<std::string> DraggedFiles(CTransferData* data);
// The folder window a drag of items out of a list window came from, while its drag loop runs
// (null otherwise): the window the items are dropped on moves or copies them from there.
CServerObjHooks* ItemDragSource();
void SetItemDragSource(CServerObjHooks* source);

// Drags the records with the allowed actions (drag flags 1 move, 2 copy, 4 link) until
// they are dropped: the outcome (0 none, 1 copy, 2 move, 3 link, 5 the drag could not
// run).
int32_t DragItemRecords(std::vector<DragRecord> records, int32_t allowed);
