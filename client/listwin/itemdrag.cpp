/*
 * Wraps item records in a transfer object for the drag loop and unpacks them again at the drop.
 * DragItemRecords moves the records into a CItemDragData and starts the drag; a receiver then asks
 * for each item's bytes and offset through the transfer interface. The readers pass over an item
 * that lacks the wanted type, so their result can be shorter than the transfer's count. One
 * pointer shared by the program names the folder window a drag came from.
 */
#include "client/listwin/itemdrag.h"

#include <algorithm>
#include <cstring>

#include "client/graphics/datatypes.h"
#include "client/graphics/dragdrop.h"

namespace {

// The text a dragged item shows: the name a list pane gave it, else its subject.
bool DisplayName(const MLItem& item, unsigned char* name) {
  if (GetMLItemPString(&item, kMLFieldName, name) && name[0] != 0) return true;
  return GetMLItemPString(&item, kMLFieldSubject, name);
}

}  // namespace

int32_t CItemDragData::GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) {
  if (index < 0 || index >= GetCount()) return kTransferNoItem;
  const MLItem& item = records_[static_cast<size_t>(index)].item;
  if (type == dtQVObject) {
    // The record goes out as raw bytes, which DroppedItemsAt copies back with memcpy, so MLItem
    // has to stay trivially copyable. A null out only asks whether the type is available.
    if (out != nullptr) out->assign(reinterpret_cast<const uint8_t*>(&item), reinterpret_cast<const uint8_t*>(&item) + sizeof item);
    return 0;
  }
  if (type == dtText) {
    unsigned char name[256] = {};
    if (!DisplayName(item, name) || name[0] == 0) return kTransferWrongType;
    if (out != nullptr) out->assign(name + 1, name + 1 + name[0]);
    return 0;
  }
  return kTransferWrongType;
}

int32_t CItemDragData::GetItemInfo(int32_t index, TransferItemInfo* out) {
  if (index < 0 || index >= GetCount()) return kTransferNoItem;
  const DragRecord& r = records_[static_cast<size_t>(index)];
  // The rectangle has no size: it is just the corner relative to the grab point. An item grabbed
  // at (10, 4) gives (-10, -4), so a drop at (100, 50) lands it at (90, 46).
  if (out != nullptr) *out = TransferItemInfo{-r.offsetH, -r.offsetV, -r.offsetH, -r.offsetV, dtQVObject};
  return 0;
}

namespace {
CServerObjHooks* gItemDragSource = nullptr;
}  // namespace

CServerObjHooks* ItemDragSource() { return gItemDragSource; }
void SetItemDragSource(CServerObjHooks* source) { gItemDragSource = source; }

std::vector<DroppedItem> DroppedItemsAt(CTransferData* data, int32_t h, int32_t v) {
  std::vector<DroppedItem> items;
  if (data == nullptr) return items;
  const int32_t count = data->GetCount();
  std::vector<uint8_t> bytes;
  for (int32_t i = 0; i < count; ++i) {
    if (data->GetData(i, &bytes, dtQVObject) != 0 || bytes.size() != sizeof(MLItem)) continue;
    DroppedItem d;
    std::memcpy(&d.item, bytes.data(), sizeof d.item);
    // The bounds of an item are its corner's offset from the grab point.
    TransferItemInfo info{};
    if (data->GetItemInfo(i, &info) != 0) info = TransferItemInfo{};
    // Clamped before the cast to 16 bits, so 40000 is stored as 32767 instead of wrapping to a
    // negative position.
    d.h = static_cast<int16_t>(std::clamp(h + info.left, -32768, 32767));
    d.v = static_cast<int16_t>(std::clamp(v + info.top, -32768, 32767));
    items.push_back(d);
  }
  return items;
}

std::vector<std::string> DraggedFiles(CTransferData* data) {
  std::vector<std::string> files;
  if (data == nullptr) return files;
  std::vector<uint8_t> bytes;
  const int32_t count = data->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    if (data->GetData(i, &bytes, dtCFile) != 0 || bytes.empty()) continue;
    files.emplace_back(bytes.begin(), bytes.end());
  }
  return files;
}

std::vector<MLItem> DraggedItems(CTransferData* data) {
  std::vector<MLItem> items;
  for (const DroppedItem& d : DroppedItemsAt(data, 0, 0)) items.push_back(d.item);
  return items;
}

int32_t DragItemRecords(std::vector<DragRecord> records, int32_t allowed) {
  if (records.empty()) return kDragNone;
  // Passed by the address of the owning pointer, so the callee can take the object over; if it
  // does not, the object is destroyed on return.
  std::unique_ptr<CTransferData> object = std::make_unique<CItemDragData>(std::move(records));
  return DoDragTransfer(&object, allowed);
}
