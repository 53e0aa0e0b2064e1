// Names and attachments dragged out of a form document's pane: the highlighted names of the
// name lists (9, 11, 30) and of the From box go as directory entries (object type 7), the
// highlighted attachments of list 13 that are the document's own (not linked entries) as
// file items (object type 6), each an item record of the document's object through the
// program's item drag.
#include <vector>

#include "client/app/formdoc.h"
#include "client/app/objectsregister.h"
#include "client/forms/group.h"
#include "client/listwin/itemdrag.h"
#include "client/lists/mlitem.h"
#include "runtime/klcodepage.h"

namespace {

constexpr int32_t kBoxFrom = 5;
constexpr int32_t kBoxAttachments = 13;
constexpr int32_t kNameLists[] = {9, 11, 30};
constexpr uint8_t kKindDirectoryEntry = 7;
constexpr uint8_t kKindFile = 6;

struct Walk {
  CDirectoryForm* pane;
  std::vector<CBox*> boxes;
};

std::vector<CBox*> Highlighted(CDirectoryForm* pane, int32_t id) {
  Walk walk{pane, {}};
  (void)pane->ForEachBox(
      id, kWalkHighlighted,
      [](CBox* box, void* data) -> int32_t {
        static_cast<Walk*>(data)->boxes.push_back(box);
        return 0;
      },
      &walk);
  return walk.boxes;
}

DragRecord Record(int16_t objectId, int16_t index, uint8_t kind, const unsigned char* name) {
  DragRecord record;
  InitMLItem(&record.item);
  record.item.info.kind = kind;
  record.item.containerRef = objectId;
  record.item.index = index;
  record.item.codePage = KLCurrentCodePage();
  (void)SetMLItemPString(&record.item, kMLFieldName, name + 1, name[0]);
  return record;
}

int32_t DragFormItems(CDirectoryForm* pane, int32_t boxId, int32_t allowed) {
  std::vector<DragRecord> records = FormDragRecords(pane, boxId);
  if (records.empty()) return 0;
  return DragItemRecords(std::move(records), allowed);
}

}  // namespace

std::vector<DragRecord> FormDragRecords(CDirectoryForm* pane, int32_t boxId) {
  std::vector<DragRecord> records;
  if (pane == nullptr || pane->document == nullptr) return records;
  CFormDoc* doc = pane->document;
  const auto objectId = static_cast<int16_t>(doc->objectId);
  if (boxId == kBoxAttachments) {
    for (CBox* row : Highlighted(pane, kBoxAttachments)) {
      int32_t item = -1;
      CServerObjWindow::ItemEntry entry;
      if (row->GetLong(&item) == 0 || !doc->ReadItemEntry(item, &entry)) continue;
      if ((entry.flags & kItemFlagLinked) != 0 || entry.name[0] == 0) continue;
      records.push_back(Record(objectId, static_cast<int16_t>(item), kKindFile, entry.name));
    }
    return records;
  }
  std::vector<CBox*> names;
  for (int32_t list : kNameLists)
    for (CBox* box : Highlighted(pane, list)) names.push_back(box);
  if (CBox* from = pane->GetBoxPtr(kBoxFrom, 0); from != nullptr && from->IsHilited()) names.push_back(from);
  for (CBox* box : names) {
    unsigned char name[256] = {};
    if (pane->GetBoxPString(box, name, 255) == 0 || name[0] == 0) continue;
    records.push_back(Record(objectId, 0, kKindDirectoryEntry, name));
  }
  return records;
}

void InstallFormItemDrag() { SetFormItemDragHook(&DragFormItems); }
