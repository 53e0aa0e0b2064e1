/*
 * Moves the keyboard focus through a grid whose columns are the child groups. FindNextBox passes a
 * move to Sibling, which works out the column and row of the current box, steps across and then
 * down, and asks the parent group once the grid ends. InsertChild marks the group inactive while
 * the base class adds a column.
 */
#include "client/forms/groupexpander.h"

namespace {

constexpr int32_t kKeyLeft = 37;
constexpr int32_t kKeyDown = 40;

}  // namespace

const PropertyEntry* CGroupExpander::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CGroup::GetDescriptor(), "CGroupExpander", kClassIdGroupExpander, {});
  return d.data();
}

int32_t CGroupExpander::IsKindOf(int32_t classId) {
  return classId == kClassIdGroupExpander ? 1 : CGroup::IsKindOf(classId);
}

CBox* CGroupExpander::Sibling(CBox* box, int32_t before) {
  // The column that holds the box, and the box's row in it.
  CBox* column = box;
  while (column != nullptr && column->parentBox != this) column = column->parentBox;
  const int32_t c = column != nullptr ? IndexOf(column) : -1;
  if (c < 0 || !column->IsGroup()) {
    return parentBox != nullptr && parentBox->IsGroup() ? static_cast<CGroup*>(parentBox)->Sibling(this, before) : nullptr;
  }
  const int32_t r = static_cast<CGroup*>(column)->IndexOf(box);
  const int32_t columns = CountChildren();
  auto at = [this](int32_t col, int32_t row) -> CBox* {
    CBox* g = ChildAt(col);
    return g != nullptr && g->IsGroup() ? static_cast<CGroup*>(g)->ChildAt(row) : nullptr;
  };
  if (!before) {
    if (c < columns - 1) return at(c + 1, r);
    // With three columns, the step after column 2, row 0 is column 0, row 1; if the first column
    // has no such row, the parent is asked instead.
    if (CBox* next = at(0, r + 1)) return next;
  } else {
    if (c > 0) return at(c - 1, r);
    if (r > 0) return at(columns - 1, r - 1);
  }
  return parentBox != nullptr && parentBox->IsGroup() ? static_cast<CGroup*>(parentBox)->Sibling(this, before) : nullptr;
}

CBox* CGroupExpander::FindNextBox(CBox* current, int32_t backwards, int32_t* /*wrapped*/, int32_t key) {
  // Codes 37 to 40 are the four arrow keys, which find no next box here.
  if (current == nullptr || (key >= kKeyLeft && key <= kKeyDown)) return nullptr;
  return Sibling(current, backwards);
}

int32_t CGroupExpander::InsertChild(CBox* box, int32_t index) {
  const uint32_t saved = Attrs;
  Attrs |= kBoxInactive;
  const int32_t inserted = CGroup::InsertChild(box, index);
  // Restoring the whole word also drops any other attribute change made during the insertion.
  Attrs = saved;
  return inserted;
}
