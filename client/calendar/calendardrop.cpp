// Drag and drop on the calendar view: the items a drag carries, where a drag over the view
// would drop (before or after an entry, on a day, in the today pane), the marker that shows
// it, the navigation buttons that step the view while an item is held over them, and what a
// drop changes in the item.
#include <algorithm>

#include "client/calendar/calendaritem.h"
#include "client/calendar/calendarview.h"
#include "client/forms/group.h"
#include "client/forms/panebox.h"
#include "client/graphics/dragdrop.h"
#include "client/lists/calendar.h"
#include "client/listwin/itemdrag.h"
#include "client/listwin/serverobjhooks.h"
#include "client/objects/drawport.h"
#include "runtime/kldate.h"
#include "runtime/klsys.h"

namespace {

constexpr int32_t kMarkerBand = 3;
enum : int32_t { kSideBefore = 1, kSideAfter = 2, kSideDay = 3 };

bool IsNavigationBox(int32_t id) {
  return id == kCalPrevMonth || id == kCalNextMonth || id == kCalPrevWeek || id == kCalNextWeek ||
         id == kCalPrevDay || id == kCalNextDay || id == kCmdNextPeriod || id == kCmdPreviousPeriod;
}

int32_t DropFilter(CBox* box, void*) { return (box->Attrs & kBoxInactive) ? 0 : 1; }

bool IsCell(int32_t id) { return (id >= kCalDayCell && id < kCalDayCell + kCalMaxDays) || id == kCalTodayPane; }

// The cell (2000-2041, 4000) an entry lies in, else the box's own id.
int32_t CellOf(CBox* box) {
  if (box->parentBox != nullptr && IsCell(box->parentBox->ID)) return box->parentBox->ID;
  return box->ID;
}

// A box's place among its group's children (0 outside a group).
int32_t SubIndexOf(CBox* box) {
  if (box->parentBox == nullptr || !box->parentBox->IsGroup()) return 0;
  return static_cast<CGroup*>(box->parentBox)->IndexOf(box);
}

}  // namespace

std::vector<MLItem> CCalendarView::GatherDraggedItems() {
  std::vector<MLItem> out;
  if (items_ == nullptr) return out;
  std::vector<int32_t> rows;
  for (CCalendarItem* box : SelectedItemBoxes()) {
    const int32_t row = box->entry().itemIndex;
    if (std::find(rows.begin(), rows.end(), row) != rows.end()) continue;
    rows.push_back(row);
    if (const MLItem* item = items_->ItemAt(row)) out.push_back(RowItem(item));
  }
  return out;
}

CalendarDropTarget CCalendarView::DropTargetAt(CBox* box, int32_t y, uint32_t length) {
  CalendarDropTarget target;
  if (box == nullptr) return target;
  const int32_t cell = CellOf(box);
  if (box->IsKindOf(kClassIdCalendarItem) && cell != kCalTodayPane) {
    const auto* entryBox = static_cast<CCalendarItem*>(box);
    const OccurrenceEntry& entry = entryBox->entry();
    KLSeconds reference = entry.start;
    // A completed to-do stands at its completion when it was started later.
    if (const MLItem* item = entryBox->Item(); item != nullptr && entryBox->IsToDo()) {
      CalendarRec rec{};
      (void)FillCalendarRec(item, &rec);
      if (rec.toDoStatus == 1 && rec.completedAt != 0 && entry.start > rec.completedAt) reference = rec.completedAt;
    }
    target.box = box;
    target.side = y < (box->frame.top + box->frame.bottom) / 2 ? kSideBefore : kSideAfter;
    target.time = target.side == kSideBefore ? reference - length : reference + entry.length;
    if (KLStartOfDay(target.time) != KLStartOfDay(reference)) target.time = KLStartOfDay(reference) + kCalNineOClock;
    return target;
  }
  if (cell == kCalTodayPane || cell == kCalTodayHeading) {
    target.box = GetBoxPtr(kCalTodayPane, 0, 1);
    target.side = kSideDay;
    target.time = KLStartOfDay(Now());
    return target.box != nullptr ? target : CalendarDropTarget{};
  }
  bool toDo = false;
  const int64_t proposed = ProposedTime(cell, &toDo);
  if (proposed < 0) return target;
  target.box = box->parentBox != nullptr && box->parentBox->ID == cell ? box->parentBox : box;
  target.side = kSideDay;
  target.time = static_cast<KLSeconds>(proposed);
  return target;
}

CalendarDropTarget CCalendarView::DragOver(CBox* box, int32_t y, uint32_t length, uint32_t now) {
  if (box != nullptr && IsNavigationBox(box->ID)) {
    ShowDropMarker(nullptr);
    // One period a step, each shown at once, the next no sooner than 10 ticks later.
    if (dragStepDue == 0 || static_cast<int32_t>(now - dragStepDue) >= 0) {
      Navigate(box->ID, 0);
      UpdateNow();
      dragStepDue = now + kCalDragStepTicks;
    }
    return CalendarDropTarget{};
  }
  dragStepDue = 0;
  CalendarDropTarget target = DropTargetAt(box, y, length);
  ShowDropMarker(target.box != nullptr ? &target : nullptr);
  return target;
}

bool CCalendarView::DropItem(const MLItem& item, KLSeconds origin, uint32_t length, const CalendarDropTarget& target) {
  (void)length;
  if (items_ == nullptr || target.box == nullptr || (item.info.flagsA & kMLStatusAFlagged) == 0) return false;
  CalendarRec rec{};
  (void)FillCalendarRec(&item, &rec);
  if (origin == 0) origin = KLStartOfDay(Now());
  const KLSeconds originDay = KLStartOfDay(origin);
  const KLSeconds dropDay = KLStartOfDay(target.time);
  uint16_t field = kMLFieldCalStart;
  KLSeconds value = 0;
  KLSeconds old = rec.start;
  if (rec.isToDo && rec.toDoStatus == 1) {
    field = kMLFieldCalCompleted;
    old = static_cast<KLSeconds>(GetMLItemLong(&item, kMLFieldCalCompleted));
    value = target.time;
  } else if (rec.isToDo) {
    value = dropDay + (rec.start - KLStartOfDay(rec.start));
  } else {
    const bool longEvent = rec.duration > kCalDay;
    const bool staysOnOriginDay = KLStartOfDay(rec.start) == originDay && dropDay == originDay;
    if ((longEvent && !staysOnOriginDay) || target.side == kSideDay) {
      value = dropDay + (rec.start - originDay);
    } else {
      value = rec.start + (target.time - origin);
    }
    if (longEvent) value = KLStartOfDay(value);
  }
  if (value == old) return false;
  // Without the folder's leave the move is refused (a beep), not shown as made.
  if (!ChangesAllowed()) {
    KLSysBeep();
    return false;
  }
  MLItem copy = item;
  if (!SetMLItemLong(&copy, field, static_cast<int32_t>(value))) return false;
  (void)items_->StoreItem(copy);
  redisplayPending = 1;
  return SendItemField(field, item.index, static_cast<uint32_t>(value)) == kNoErr;
}

int32_t CCalendarView::DropItems(const std::vector<MLItem>& dropped, KLSeconds origin, uint32_t length,
                                 const CalendarDropTarget& target, int32_t effect) {
  ShowDropMarker(nullptr);
  int32_t changed = 0;
  std::vector<MLItem> others;
  for (const MLItem& item : dropped) {
    // An item of this folder's list is moved; anything else goes to the folder's drop.
    const MLItem* own = items_ != nullptr ? items_->ItemAt(item.index) : nullptr;
    if (own != nullptr && own->containerRef == item.containerRef) {
      if (DropItem(item, origin, length, target)) ++changed;
    } else {
      others.push_back(item);
    }
  }
  if (!others.empty() && folder_ != nullptr && folder_->hooks() != nullptr) {
    // Into this folder as a drop on the folder window's own background would put them.
    ItemDrop drop;
    drop.source = ItemDragSource();
    drop.effect = effect;
    for (const MLItem& item : others) drop.items.push_back(DroppedItem{item, 0, 0});
    (void)folder_->hooks()->DropItems(drop);
  }
  return changed;
}

void CCalendarView::ShowDropMarker(const CalendarDropTarget* target) {
  const int32_t id = target != nullptr && target->box != nullptr ? target->box->ID : 0;
  const int32_t side = target != nullptr && target->box != nullptr ? target->side : 0;
  const int32_t sub = target != nullptr && target->box != nullptr ? SubIndexOf(target->box) : 0;
  if (id == markerId && side == markerSide && sub == markerSub) return;
  FocusDraw();
  // Inverting twice puts the pixels back.
  if (markerSide != 0) PortInvertRect(&markerRect);
  markerId = id;
  markerSub = sub;
  markerSide = side;
  markerRect = RECT{};
  if (side != 0) {
    const RECT& f = target->box->frame;
    if (side == kSideBefore) {
      markerRect = RECT{f.left, f.top, f.right, std::min(f.top + kMarkerBand, f.bottom)};
    } else if (side == kSideAfter) {
      markerRect = RECT{f.left, std::max(f.bottom - kMarkerBand, f.top), f.right, f.bottom};
    } else {
      // The end of the cell: under its last entry, else its foot.
      int32_t top = f.bottom - kMarkerBand;
      const std::vector<CCalendarItem*> entries = ItemBoxes(target->box->ID);
      if (!entries.empty()) top = std::min(entries.back()->frame.bottom, f.bottom - kMarkerBand);
      markerRect = RECT{f.left, top, f.right, top + kMarkerBand};
    }
    PortInvertRect(&markerRect);
  }
  UnfocusDraw();
}

void CCalendarView::BeginDrag(CBox* box) {
  if (box == nullptr || !box->IsKindOf(kClassIdCalendarItem) || dragging) return;
  const auto* pressed = static_cast<CCalendarItem*>(box);
  std::vector<DragRecord> records;
  for (const MLItem& item : GatherDraggedItems()) {
    DragRecord record;
    record.item = item;
    record.sourcePane = this;
    records.push_back(record);
  }
  if (records.empty()) return;
  const OccurrenceEntry& entry = pressed->entry();
  dragOrigin = entry.displayTime;
  dragLength = pressed->IsToDo() ? 0 : entry.length;
  dragging = true;
  // Dropped on another folder window, the items move or copy from this folder.
  SetItemDragSource(folder_ != nullptr ? folder_->hooks() : nullptr);
  (void)DragItemRecords(std::move(records), kDragAllowMove | kDragAllowCopy);
  SetItemDragSource(nullptr);
  dragging = false;
  dragOrigin = 0;
  dragLength = 0;
  dragStepDue = 0;
  EndDrag();
}

int32_t CCalendarView::DragAction(int32_t phase, int32_t flags, int32_t x, int32_t y, CTransferData* data) {
  if (phase == 2) {
    EndDrag();
    return 0;
  }
  const std::vector<MLItem> dropped = DraggedItems(data);
  if (dropped.empty() || root == nullptr) return 0;
  // Entries from elsewhere are taken as dragged from today, with no length.
  const KLSeconds origin = dragging ? dragOrigin : 0;
  const uint32_t length = dragging ? dragLength : 0;
  CBox* box = root->HitTest(x - root->Bounds.left, y - root->Bounds.top, DropFilter, nullptr);
  if (phase == 3) {
    const CalendarDropTarget target = DropTargetAt(box, y, length);
    EndDrag();
    if (target.box == nullptr) return 0;
    (void)DropItems(dropped, origin, length, target, FlagsToViewKind(flags));
    return FlagsToViewKind(flags);
  }
  const CalendarDropTarget target = DragOver(box, y, length, KLTickCount());
  return target.box != nullptr ? FlagsToViewKind(flags) : 0;
}

void CCalendarView::Deactivate() {
  EndDrag();
  CForm::Deactivate();
}
