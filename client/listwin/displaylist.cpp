// The display list's class, its row map and what works on the map: sorting, grouping and
// selection. Input and drawing are in displaylistinput.cpp and displaylistdraw.cpp.
#include "client/listwin/displaylist.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/lists/listsource.h"
#include "runtime/klconsole.h"
#include "runtime/klmemory.h"

namespace {

// A block of n rows from the program's allocator (so a failed allocation is seen), or null.
DisplayRow* NewRows(int32_t n) {
  // A size of zero still asks for one row, so null from here means a failed allocation and an
  // empty list has a real block to own.
  return static_cast<DisplayRow*>(KLNewPtr(static_cast<uint32_t>(std::max<int32_t>(n, 1)) * sizeof(DisplayRow)));
}

// A scratch array from the program's allocator, freed on scope exit.
template <typename T>
class Scratch {
 public:
  // The memory comes back uncleared and no constructor runs, so test the object for null and fill
  // the elements before reading them.
  explicit Scratch(int32_t n) : p_(static_cast<T*>(KLNewPtr(static_cast<uint32_t>(std::max<int32_t>(n, 1)) * sizeof(T)))) {}
  ~Scratch() { KLDisposePtr(p_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  T* get() const { return p_; }
  T& operator[](int32_t i) const { return p_[i]; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_;
};

}  // namespace

// Counts the entries before the end mark. A value below kCellPosition also ends the list, and a
// null list has length 0.
int32_t ColumnListLength(const int32_t* columns) {
  int32_t n = 0;
  if (columns == nullptr) return 0;
  while (columns[n] != kColumnListEnd && columns[n] >= kCellPosition) ++n;
  return n;
}

CDisplayList::CDisplayList() = default;

// Frees what the list owns: the map and the font name. The data source and the column list are
// borrowed and stay with whoever passed them to Init.
CDisplayList::~CDisplayList() {
  KLDisposePtr(rowMap);
  rowMap = nullptr;
  KLDispose(&fontName);
}

const PropertyEntry* CDisplayList::GetDescriptor() {
  static const std::vector<PropertyEntry> d = MakeDescriptor(
      "CDisplayList", kClassIdDisplayList,
      {{"DisplayMode", kPropTypeShort, &displayMode, 74},
       {"DisplayListAttrs", kPropTypeShort, &displayListAttrs, 84},
       {"GroupSortKeyDSCol", kPropTypeLong, &groupSortKeyDSCol, 75},
       {"FontName", kPropTypeText, &fontName, 15},
       {"FontSize", kPropTypeShort, &fontSize, 16},
       {"FontColour", kPropTypeLong, &fontColour, 53},
       {"Resizable", kPropTypeShort, &resizable, 77},
       {"WindPaneRect", kPropTypeRect, &windPaneRect, 2},
       {"WindowFrameAttrs", kPropTypeShort, &windowFrameAttrs, 77},
       {"hSizing", kPropTypeShort, &hSizing, 78},
       {"vSizing", kPropTypeShort, &vSizing, 79},
       {"WhichView", kPropTypeLong, &whichView, 1}});
  return d.data();
}

int32_t CDisplayList::IsKindOf(int32_t classId) {
  return classId == kClassIdDisplayList ? 1 : CPane::IsKindOf(classId);
}

void RegisterDisplayListClass() {
  (void)RegClassProc(kClassIdDisplayList, []() -> CPropertyRoot* { return new CDisplayList; });
}

// Keeps the source and column pointers as given, so both must outlive their use here. No rows are
// mapped yet: that takes SetRowCount, Resort or an insertion.
int32_t CDisplayList::Init(CWin* parentWin, const RECT& rect, CListDataSource* source, const int32_t* columns) {
  const int32_t result = CreatePane(kDisplayListWindowId, rect, parentWin, parentWin);
  dataSource = source;
  columnList = columns;
  ApplyFont();
  return result;
}

// Takes ownership of map and frees the old block, so a caller must finish copying from rowMap
// first. Row indexes held elsewhere, such as the anchor and focus, are not adjusted here.
void CDisplayList::AdoptMap(DisplayRow* map, int32_t count) {
  KLDisposePtr(rowMap);
  rowMap = map;
  rowCount = count;
}

// --- The row map ---

KLErr CDisplayList::SetRowCount(int32_t n) {
  if (n < 0) n = 0;
  // An equal count is a shortcut only once a map exists; on a new list a count of 0 still
  // allocates its block.
  if (rowMap != nullptr && n == rowCount) return kNoErr;
  DisplayRow* map = NewRows(n);
  // Nothing has changed at this point, so a failed allocation leaves the old rows and count in
  // force.
  if (map == nullptr) return KLErr(kClassLibErrMemory);
  const int32_t keep = std::min(n, rowCount);
  if (keep > 0) std::memcpy(map, rowMap, static_cast<size_t>(keep) * sizeof(DisplayRow));
  // Each added row shows the data-source row of its own index, whatever the kept rows map to:
  // growing from 3 to 5 adds rows for 3 and 4, unselected and ungrouped.
  for (int32_t i = keep; i < n; ++i) map[i] = DisplayRow{i, 0, 0, 0, 0};
  AdoptMap(map, n);
  return kNoErr;
}

void CDisplayList::SetRowCountAndRedraw(int32_t n) {
  if (n == rowCount) return;
  // The old count is kept because SetRowCount overwrites it, and the area to repaint depends on
  // whether the list grew or shrank.
  const int32_t old = rowCount;
  if (SetRowCount(n) != kNoErr) return;
  if (CanDraw()) {
    RECT r{};
    RECT area{viewRect.left, 0, viewRect.right, viewRect.bottom};
    if (n < old) {
      if (GetRowRect(n, kCellWholeItem, &r)) area.top = r.top;
    } else if (old > 0 && GetRowRect(old - 1, kCellWholeItem, &r)) {
      // When growing, rows already drawn stay where they are, so repainting starts just under the
      // last old one: from 3 rows to 5, below row 2.
      area.top = r.bottom + 1;
    } else {
      area.top = viewRect.top;
    }
    if (area.top < area.bottom) InvalRect(area);
    AdjustScrollBars();
  }
}

int32_t CDisplayList::GetDSRow(int32_t row) const {
  if (row < 0 || row >= rowCount || rowMap == nullptr) return -1;
  return rowMap[row].dsRow;
}

// Scans the map from the top, so the cost grows with the row count. The result is -1 for a
// data-source row that is not mapped, such as one filtered out or hidden in a collapsed group.
int32_t CDisplayList::FindRow(int32_t dsRow) const {
  for (int32_t i = 0; i < rowCount; ++i) {
    if (rowMap[i].dsRow == dsRow) return i;
  }
  return -1;
}

// Row may equal rowCount, which appends. The new row starts unselected and as a row of its own; a
// caller placing it in a group must set the member and group flags afterwards. The map block is
// replaced, so pointers into it do not survive the call, and each insertion copies the whole map.
KLErr CDisplayList::InsertRow(int32_t row, int32_t dsRow, int32_t updateMethod) {
  if (row < 0 || row > rowCount) return KLErr(-1);
  DisplayRow* map = NewRows(rowCount + 1);
  if (map == nullptr) return KLErr(kClassLibErrMemory);
  if (row > 0) std::memcpy(map, rowMap, static_cast<size_t>(row) * sizeof(DisplayRow));
  map[row] = DisplayRow{dsRow, 0, 0, 0, 0};
  if (row < rowCount) std::memcpy(map + row + 1, rowMap + row, static_cast<size_t>(rowCount - row) * sizeof(DisplayRow));
  AdoptMap(map, rowCount + 1);
  RedrawRowNow(row, 1, updateMethod);
  if (updateMethod != kRedrawNone && CanDraw()) AdjustScrollBars();
  // The first row of an empty list becomes the anchor but does not take the focus.
  if (rowCount == 1) {
    anchorRow = 0;
    focusRow = -1;
  } else {
    // Rows from the insertion point on have moved down one, so the anchor and focus move with
    // them. A value of -1 is below any valid row and stays as it is.
    if (anchorRow >= row) ++anchorRow;
    if (focusRow >= row) ++focusRow;
  }
  return kNoErr;
}

KLErr CDisplayList::AddRowToGroup(int32_t dsRow, int32_t updateMethod) {
  if (dataSource == nullptr) return KLErr(-1);
  if (groupSortKeyDSCol < 0) {
    // Nothing is grouped: the row takes its place in the order, as a row of its own.
    if (FindRow(dsRow) >= 0) return KLErr(-1);
    // Rows that compare equal stay ahead of the new one. With data-source rows 1, 4, 7 in the
    // default order, adding 5 stops at index 2, before 7.
    int32_t at = 0;
    while (at < rowCount && CompareRows(rowMap[at].dsRow, dsRow) <= 0) ++at;
    return InsertRow(at, dsRow, updateMethod);
  }
  int32_t head = -1;
  for (int32_t i = 0; i < rowCount; ++i) {
    // Members share their head's key, so comparing heads and single rows is enough to find the
    // group.
    if (rowMap[i].member != 0) continue;
    if (rowMap[i].dsRow == dsRow) return KLErr(-1);
    if (head < 0 && dataSource->CompareRows(dsRow, rowMap[i].dsRow, groupSortKeyDSCol, 1) == 0) head = i;
  }
  if (head < 0) {
    // A group of its own: before the first group whose head comes after it in the order.
    int32_t at = 0;
    while (at < rowCount && (rowMap[at].member != 0 || CompareRows(rowMap[at].dsRow, dsRow) <= 0)) ++at;
    return InsertRow(at, dsRow, updateMethod);
  }
  // Walks the group to the first row that sorts after the new one, or to just past the last
  // member. For a group at rows 2 to 4 holding data-source rows 3, 6, 9, adding 7 in the default
  // order passes 3 and 6 and stops at row 4, before 9.
  int32_t stop = head;
  while (stop < rowCount && CompareRows(rowMap[stop].dsRow, dsRow) <= 0) {
    if (stop + 1 < rowCount && rowMap[stop + 1].member != 0) {
      ++stop;
    } else {
      ++stop;  // past the last member
      break;
    }
  }
  // The new row sorts before the head, so it takes the head's place, and the old head, pushed down
  // one, becomes a plain member. Two rows without the member flag would read as two groups.
  if (stop == head) {
    KL_TRY(InsertRow(head, dsRow, updateMethod));
    rowMap[head].groupState = kGroupExpanded;
    rowMap[head + 1].member = 1;
    rowMap[head + 1].groupState = kGroupNone;
    return kNoErr;
  }
  KL_TRY(InsertRow(stop, dsRow, updateMethod));
  rowMap[head].groupState = kGroupExpanded;
  // The flag goes on after the insertion, because InsertRow builds the row without it. The head
  // lies above stop, so its index has not shifted.
  rowMap[stop].member = 1;
  return kNoErr;
}

KLErr CDisplayList::DeleteRow(int32_t row, int32_t updateMethod) {
  if (row < 0 || row >= rowCount) return KLErr(-1);
  // Members of a collapsed group have no rows in the map, so the group is opened first; otherwise
  // they would leave the list along with their head.
  if (rowMap[row].groupState == kGroupCollapsed) ToggleGroup(row);
  // Deleting a head promotes the next member. From A with B and C, B becomes an expanded head;
  // from A with B alone, B becomes a single row with no group state.
  if (rowMap[row].member == 0 && row + 1 < rowCount && rowMap[row + 1].member != 0) {
    rowMap[row + 1].member = 0;
    rowMap[row + 1].groupState =
        (row + 2 < rowCount && rowMap[row + 2].member != 0) ? kGroupExpanded : kGroupNone;
  }
  // Outside list mode the row's area is invalidated while the row is still in the map; list mode
  // redraws after the later rows have moved up.
  if (displayMode != kDisplayList && CanDraw()) InvalidateRow(row, 0);
  std::memmove(rowMap + row, rowMap + row + 1, static_cast<size_t>(rowCount - row - 1) * sizeof(DisplayRow));
  --rowCount;  // the block keeps its size: shrinking cannot fail
  if (displayMode == kDisplayList) RedrawRowNow(row, 1, updateMethod);
  if (CanDraw()) AdjustScrollBars();
  // An index past the deleted row steps back to stay on its own row. One equal to it is left alone
  // and so names the row that followed, if there was one.
  if (anchorRow >= 1 && anchorRow > row) --anchorRow;
  if (focusRow >= 1 && focusRow > row) --focusRow;
  CountStatusChange();
  return kNoErr;
}

int32_t CDisplayList::IsSelected(int32_t row) const { return row >= 0 && row < rowCount ? rowMap[row].selected : 0; }

// Returns the previous flag, or 0 for a row out of range. It neither redraws nor reports a status
// change; SetSelection does both.
int32_t CDisplayList::SetSelected(int32_t row, int32_t flag) {
  if (row < 0 || row >= rowCount) return 0;
  const int32_t old = rowMap[row].selected;
  rowMap[row].selected = flag ? 1 : 0;
  return old;
}

int32_t CDisplayList::IsMember(int32_t row) const { return row >= 0 && row < rowCount ? rowMap[row].member : 0; }

int32_t CDisplayList::SetMember(int32_t row, int32_t flag) {
  if (row < 0 || row >= rowCount) return 0;
  const int32_t old = rowMap[row].member;
  rowMap[row].member = flag ? 1 : 0;
  return old;
}

int32_t CDisplayList::GroupState(int32_t row) const {
  return row >= 0 && row < rowCount ? rowMap[row].groupState : 0;
}

// Changes the mark alone: no rows are added or removed. ToggleGroup is what opens or closes a
// group.
int32_t CDisplayList::SetGroupState(int32_t row, int32_t state) {
  if (row < 0 || row >= rowCount) return 0;
  const int32_t old = rowMap[row].groupState;
  rowMap[row].groupState = static_cast<uint8_t>(state);
  return old;
}

// Row is both cursor and result: the search resumes after it, unless fromStart is set. When
// nothing more is selected it keeps its value, so callers must rely on the returned bool.
bool CDisplayList::NextSelectedRow(int32_t* row, bool fromStart) const {
  for (int32_t i = fromStart ? 0 : *row + 1; i < rowCount; ++i) {
    if (i >= 0 && rowMap[i].selected) {
      *row = i;
      return true;
    }
  }
  return false;
}

int32_t CDisplayList::CountSelected() const {
  int32_t n = 0;
  // Adding the flags gives a count because the code here stores only 0 or 1 in them.
  for (int32_t i = 0; i < rowCount; ++i) n += rowMap[i].selected;
  return n;
}

// Moves the row with its selection and group flags and shifts the rows above it down one. Moving
// row 3 up turns a focus of 1 into 2, while a focus of 5 stays. Nothing is redrawn here.
void CDisplayList::MoveRowToTop(int32_t row) {
  if (row <= 0 || row >= rowCount) return;
  const DisplayRow moved = rowMap[row];
  std::memmove(rowMap + 1, rowMap, static_cast<size_t>(row) * sizeof(DisplayRow));
  rowMap[0] = moved;
  if (focusRow == row) {
    focusRow = 0;
  } else if (focusRow >= 0 && focusRow < row) {
    ++focusRow;
  }
  if (anchorRow == row) {
    anchorRow = 0;
  } else if (anchorRow >= 0 && anchorRow < row) {
    ++anchorRow;
  }
}

// --- Selection ---

void CDisplayList::SetSelection(int32_t from, int32_t to, int32_t mode, const RECT* rect) {
  if (rowCount <= 0) return;
  if (from > to) std::swap(from, to);
  from = std::max<int32_t>(from, 0);
  int32_t first = from, last = std::min(to, rowCount - 1);
  // These modes decide the state of every row, not just those between from and to. With 10 rows,
  // selecting exactly 2 to 4 also clears 0, 1 and 5 to 9, while kSelectRange would leave those
  // alone.
  if (mode == kSelectExactly || mode == kSelectInRect || mode == kToggleInRect || mode == kSelectSameValue) {
    first = 0;
    last = rowCount - 1;
  }
  if (mode == kSelectSameValue && dataSource == nullptr) return;
  const int32_t clickedDsRow = GetDSRow(lastClickRow);
  const int32_t clickedCol = MapColumn(lastClickCol);
  const bool drawing = CanDraw();
  if (drawing) FocusDraw();
  for (int32_t row = first; row <= last; ++row) {
    const int32_t old = rowMap[row].selected;
    int32_t now = old;
    switch (mode) {
      case kSelectRange: now = 1; break;
      case kDeselectRange: now = 0; break;
      case kToggleRange: now = !old; break;
      case kSelectExactly: now = (row >= from && row <= to) ? 1 : 0; break;
      case kSelectInRect:
      case kToggleInRect: {
        RECT item{}, meet{};
        const bool meets = rect != nullptr && GetRowRect(row, kCellWholeItem, &item) && IntersectRect(&meet, &item, rect);
        // Selecting by rectangle clears the rows it misses; toggling leaves them as they were. A
        // null rectangle meets nothing, so kSelectInRect then deselects the whole list.
        now = mode == kSelectInRect ? (meets ? 1 : 0) : (meets ? !old : old);
        break;
      }
      case kSelectSameValue:
        now = dataSource->CompareRows(clickedDsRow, rowMap[row].dsRow, clickedCol, 1) == 0 ? 1 : 0;
        break;
      default: break;
    }
    // Rows whose state does not change are not redrawn, so dragging over a long list repaints just
    // the differences.
    if (now != old) {
      rowMap[row].selected = static_cast<uint8_t>(now);
      RedrawRowNow(row, 0, kRedrawNow);
    }
  }
  if (drawing) {
    UnfocusDraw();
    UpdateNow();
  }
  CountStatusChange();
}

void CDisplayList::SelectRow(int32_t row, int32_t select, int32_t setFocus, int32_t reveal) {
  if (row < 0 || row >= rowCount) {
    // An invalid row clears the focus and anchor when setFocus is given. Resort relies on this
    // when the focused row is no longer in the map.
    if (setFocus) focusRow = anchorRow = -1;
    return;
  }
  if (select) SelectOnly(row, row);
  if (setFocus) focusRow = anchorRow = row;
  if (reveal && CanDraw()) {
    RECT r{};
    if (GetRowRect(row, kCellWholeItem, &r)) {
      const int32_t width = viewRect.right - viewRect.left, height = viewRect.bottom - viewRect.top;
      int32_t h = viewRect.left, v = viewRect.top;
      // Scrolls by the least amount that shows the row. In a view 100 high at 0, a row at 120 to
      // 140 gives a top of 40. The top edge is tested after the bottom, so a row taller than the
      // view shows its beginning.
      if (r.bottom > v + height) v = r.bottom - height;
      if (r.top < v) v = r.top;
      if (r.right > h + width) h = r.right - width;
      if (r.left < h) h = r.left;
      if (h != viewRect.left || v != viewRect.top) ScrollTo(h, v);
    }
  }
}

// --- Grouping and sorting ---

int32_t CDisplayList::CompareRows(int32_t dsRow1, int32_t dsRow2) {
  if (dataSource == nullptr) return 0;
  // Default order is that of the data source, so 0 means the same row. Insertion, merging and
  // sorting all place rows by this comparison and need it to be a consistent ordering.
  return dsRow1 < dsRow2 ? -1 : (dsRow1 > dsRow2 ? 1 : 0);
}

// Rebuilds the map from the data source rather than from the old map, so rows added since and
// changes in the filter take effect. The new map is adopted at the very end, which keeps the old
// one intact if memory runs out on the way. The focus and anchor are left to the caller.
KLErr CDisplayList::GroupSortRowMap(bool keepMembers) {
  if (dataSource == nullptr) return kNoErr;
  const int32_t n = std::max<int32_t>(dataSource->GetRowCount(), 0);
  Scratch<uint8_t> wasSelected(n);
  if (!wasSelected) return kNoErr;
  std::memset(wasSelected.get(), 0, static_cast<size_t>(std::max(n, 1)));
  // Selection is remembered by data-source row because map positions are about to change. Rows
  // hidden in a collapsed group have no map entry, so they come back unselected.
  for (int32_t i = 0; i < rowCount; ++i) {
    const int32_t ds = rowMap[i].dsRow;
    if (rowMap[i].selected && ds >= 0 && ds < n) wasSelected[ds] = 1;
  }
  Scratch<DisplayRow> work(n);
  if (!work) return KLErr(kClassLibErrMemory);
  int32_t kept = 0;
  for (int32_t ds = 0; ds < n; ++ds) {
    if (RowPassesFilter(ds)) work[kept++] = DisplayRow{ds, 0, 0, 0, 0};
  }
  const int32_t key = groupSortKeyDSCol;
  CListDataSource* source = dataSource;
  // Sorting by the key column first brings equal keys together, which the grouping pass below
  // needs since it compares neighbours only. Ties fall back to the list's own order.
  std::sort(work.get(), work.get() + kept, [this, source, key](const DisplayRow& a, const DisplayRow& b) {
    int32_t c = source->CompareRows(a.dsRow, b.dsRow, key, 2);
    if (c == 0) c = CompareRows(a.dsRow, b.dsRow);
    return c < 0;
  });
  Scratch<int32_t> heads(kept);
  if (!heads) return KLErr(kClassLibErrMemory);
  // Finds runs of equal keys and notes where each starts. Keys A A B C C give a head and a member,
  // a single row, then a head and a member, with heads at 0, 2 and 3.
  int32_t groups = 0, run = 0;
  for (int32_t i = 0; i < kept; ++i) {
    DisplayRow& e = work[i];
    e.selected = 0;
    if (i + 1 < kept && source->CompareRows(e.dsRow, work[i + 1].dsRow, key, 1) == 0) {
      if (run == 0) {
        e.member = 0;
        e.groupState = keepMembers ? kGroupExpanded : kGroupCollapsed;
        heads[groups++] = i;
      } else {
        e.member = 1;
        e.groupState = kGroupNone;
      }
      ++run;
    } else {
      e.member = run != 0 ? 1 : 0;
      e.groupState = kGroupNone;
      if (run == 0) heads[groups++] = i;
      run = 0;
    }
  }
  // The first sort ordered the groups by key; this one puts them in the list's own order, judged
  // by their heads. Only the start indexes move, and each run stays contiguous in work.
  std::sort(heads.get(), heads.get() + groups,
            [this, &work](int32_t a, int32_t b) { return CompareRows(work[a].dsRow, work[b].dsRow) < 0; });
  // A collapsed map holds one row for each group: for keys A A B C C that is 3 rows instead of 5.
  const int32_t size = keepMembers ? kept : groups;
  DisplayRow* map = NewRows(size);
  if (map == nullptr) return KLErr(kClassLibErrMemory);
  int32_t copied = 0;
  for (int32_t g = 0; g < groups; ++g) {
    for (int32_t i = heads[g]; i < kept; ++i) {
      // Reaching a row without the member flag means the next group has begun.
      if (i != heads[g] && (!keepMembers || work[i].member == 0)) break;
      if (copied >= size) {
        KLConsolePrintf("GroupSortRowMap: RowsCopied>=nGroupSortedRowMap\n");
        g = groups;
        break;
      }
      DisplayRow e = work[i];
      const int32_t ds = e.dsRow;
      e.selected = wasSelected[ds];
      map[copied++] = e;
      if (!keepMembers) break;
    }
  }
  if (keepMembers && copied != kept) KLConsolePrintf("GroupSortRowMap: RowsCopied!=nGroupSortedRowMap\n");
  AdoptMap(map, copied);
  return kNoErr;
}

KLErr CDisplayList::Resort() {
  // The focus is carried across the sort as a data-source row, since its map index will change.
  const int32_t focusDsRow = GetDSRow(focusRow);
  KLErr result = kNoErr;
  if (groupSortKeyDSCol >= 0) {
    result = GroupSortRowMap((displayListAttrs & kListAttrCollapsed) == 0);
  } else if (rowCount > 1) {
    std::sort(rowMap, rowMap + rowCount,
              [this](const DisplayRow& a, const DisplayRow& b) { return CompareRows(a.dsRow, b.dsRow) < 0; });
  }
  // Moves the focus and the anchor to the row's new place and scrolls it into view, without
  // touching the selection.
  SelectRow(FindRow(focusDsRow), 0, 1, 1);
  CountStatusChange();
  return result;
}

void CDisplayList::ToggleGroup(int32_t row) {
  const int32_t state = GroupState(row);
  // Single rows and members have nothing to toggle. A group already marked kGroupChanging is
  // refused too, so a nested call cannot start a second change on it.
  if (state != kGroupCollapsed && state != kGroupExpanded) return;
  const bool drawing = CanDraw();
  if (drawing) FocusDraw();
  const int32_t headDs = rowMap[row].dsRow;
  // The interim mark is drawn at once, before the work that may take a while on a large source.
  rowMap[row].groupState = kGroupChanging;
  RedrawRowNow(row, 0, kRedrawNow);
  if (state == kGroupCollapsed) {
    ExpandGroup(row);
  } else {
    CollapseGroup(row);
  }
  // A row that sorted before the head while the group opened heads it now.
  int32_t head = FindRow(headDs);
  while (head > 0 && rowMap[head].member != 0) --head;
  if (head >= 0) {
    rowMap[head].groupState = state == kGroupCollapsed ? kGroupExpanded : kGroupCollapsed;
    RedrawRowNow(head, 0, kRedrawNow);
  }
  if (drawing) UnfocusDraw();
}

void CDisplayList::ExpandGroup(int32_t row) {
  if (dataSource == nullptr || row < 0 || row >= rowCount) return;
  const int32_t head = rowMap[row].dsRow;
  const int32_t n = dataSource->GetRowCount();
  // Which data-source rows are mapped already, so each candidate costs one look-up rather
  // than a scan of the map.
  std::vector<uint8_t> mapped(static_cast<size_t>(std::max(n, 0)), 0);
  // Rows already in the map must be skipped, or the head itself and members already shown would be
  // added twice.
  for (int32_t i = 0; i < rowCount; ++i) {
    if (rowMap[i].dsRow >= 0 && rowMap[i].dsRow < n) mapped[static_cast<size_t>(rowMap[i].dsRow)] = 1;
  }
  std::vector<int32_t> adding;
  for (int32_t ds = 0; ds < n; ++ds) {
    if (mapped[static_cast<size_t>(ds)] || !RowPassesFilter(ds)) continue;
    if (dataSource->CompareRows(head, ds, groupSortKeyDSCol, 1) != 0) continue;
    adding.push_back(ds);
  }
  // MergeIntoGroup adopts its new map as its last step, so after an error the old map is whole and
  // the fallback can start from it.
  if (!adding.empty() && MergeIntoGroup(adding.data(), static_cast<int32_t>(adding.size())) != kNoErr) {
    // Without room for the whole group at once, the rows go in one at a time as far as
    // memory lasts.
    for (int32_t ds : adding) {
      if (AddRowToGroup(ds, kRedrawNone) != kNoErr) break;
    }
  }
  // The head is looked up again because merged rows may have landed above it.
  RedrawRowNow(FindRow(head), 1, kRedrawNow);
  if (CanDraw()) AdjustScrollBars();
  CountStatusChange();
}

// Adds count rows to one group with a single allocation. The array must hold at least one row, all
// with the same group key, since only the first is compared; it is sorted in place. The data
// source must be set.
KLErr CDisplayList::MergeIntoGroup(int32_t* adding, int32_t count) {
  if (groupSortKeyDSCol < 0) return KLErr(-1);
  // The group's head: the first head or single row with the rows' key, as AddRowToGroup
  // finds it.
  int32_t first = -1;
  for (int32_t i = 0; i < rowCount && first < 0; ++i) {
    if (rowMap[i].member == 0 && dataSource->CompareRows(adding[0], rowMap[i].dsRow, groupSortKeyDSCol, 1) == 0) {
      first = i;
    }
  }
  if (first < 0) return KLErr(-1);
  int32_t end = first + 1;
  while (end < rowCount && rowMap[end].member != 0) ++end;
  // Each new row goes after every row of the group that does not sort after it, as one
  // insertion after another would place it: the new rows in order, merged with the group.
  std::stable_sort(adding, adding + count, [this](int32_t a, int32_t b) { return CompareRows(a, b) < 0; });
  const int32_t added = count;
  DisplayRow* map = NewRows(rowCount + added);
  if (map == nullptr) return KLErr(kClassLibErrMemory);
  std::memcpy(map, rowMap, static_cast<size_t>(first) * sizeof(DisplayRow));
  // Where each old row of the group lands, for the anchor and the focus.
  std::vector<int32_t> movedTo(static_cast<size_t>(end - first));
  int32_t out = first, old = first;
  int32_t next = 0;
  // With a group at rows 2 to 4 holding 3, 6, 9 and new rows 5 and 10, the default order gives 3,
  // 5, 6, 9, 10 at rows 2 to 6, and movedTo becomes 2, 4, 5.
  while (old < end || next < count) {
    const bool takeOld =
        old < end && (next == count || CompareRows(rowMap[old].dsRow, adding[next]) <= 0);
    if (takeOld) {
      movedTo[static_cast<size_t>(old - first)] = out;
      map[out] = rowMap[old++];
    } else {
      map[out] = DisplayRow{adding[next++], 0, 0, 0, 0};
    }
    // Flags follow from position, so whichever row lands first heads the group, even when the old
    // head is pushed down. Old rows keep their selection.
    map[out].member = out == first ? 0 : 1;
    map[out].groupState = out == first ? kGroupExpanded : kGroupNone;
    ++out;
  }
  std::memcpy(map + out, rowMap + end, static_cast<size_t>(rowCount - end) * sizeof(DisplayRow));
  // Maps an old row index to its new one: unchanged above the group, looked up inside it, shifted
  // by the number added below it. An index of -1 falls in the first case.
  auto follow = [&](int32_t r) {
    if (r < first) return r;
    if (r >= end) return r + added;
    return movedTo[static_cast<size_t>(r - first)];
  };
  anchorRow = follow(anchorRow);
  focusRow = follow(focusRow);
  AdoptMap(map, rowCount + added);
  return kNoErr;
}

// Removes the members from the map, and their selection goes with them. Called on a member row, it
// deletes nothing.
void CDisplayList::CollapseGroup(int32_t row) {
  if (row < 0 || row >= rowCount) return;
  if (rowMap[row].member == 0) {
    while (row + 1 < rowCount && rowMap[row + 1].member != 0) {
      // The same index is deleted each time, because the next member moves up into it.
      if (DeleteRow(row + 1, kRedrawNone) != kNoErr) break;
    }
  }
  RedrawRowNow(row, 1, kRedrawNow);
  if (CanDraw()) AdjustScrollBars();
  CountStatusChange();
}
