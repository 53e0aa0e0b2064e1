/*
 * Shows a string field on top of a fixed list that stays open, and copies the clicked row's data
 * into the field. Bounds and frame cover both parts, while the inherited CFixedList code expects
 * the list alone. ListArea therefore lowers Bounds.top for the length of a call, and drawing and
 * clicking also swap frame for listRect. RecomputeFrame sets these rectangles and creates the
 * field, so it has to run before drawing or clicks.
 */
#include "client/forms/alwaysopencombo.h"

#include <algorithm>

#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/forms/stringfields.h"

// Only the outermost guard moves the top. SetBounds, for example, calls LayoutRows, which makes a
// second guard; without the count the strip would be taken off twice.
CAlwaysOpenCombo::ListArea::ListArea(CAlwaysOpenCombo* c) : combo_(c) {
  if (combo_->listDepth_++ == 0) combo_->Bounds.top += kComboFieldStrip;
}

CAlwaysOpenCombo::ListArea::~ListArea() {
  if (--combo_->listDepth_ == 0) combo_->Bounds.top -= kComboFieldStrip;
}

// The field names the combo's parent as its parentBox, but the combo made it and disposes of it
// here.
CAlwaysOpenCombo::~CAlwaysOpenCombo() {
  if (field != nullptr) CPropertyRoot::Dispose(field);
  field = nullptr;
}

const PropertyEntry* CAlwaysOpenCombo::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CFixedList::GetDescriptor(), "CAlwaysOpenCombo", kClassIdAlwaysOpenCombo, {});
  return d.data();
}

int32_t CAlwaysOpenCombo::IsKindOf(int32_t classId) {
  return classId == kClassIdAlwaysOpenCombo ? 1 : CFixedList::IsKindOf(classId);
}

void CAlwaysOpenCombo::RecomputeFrame() {
  {
    // The block ends the guard before Bounds is read for the field below, which needs the full
    // top.
    ListArea area(this);
    CFixedList::RecomputeFrame();
  }
  // The list's frame ends where the field strip does; the box's frame covers both.
  listRect = frame;
  // With a strip of 20 and a list frame starting at 120, the field would take 100 to 120 and the
  // whole frame would start at 100.
  fieldRect = RECT{frame.left, frame.top - kComboFieldStrip, frame.right, frame.top};
  frame.top = fieldRect.top;
  wholeFrame_ = frame;
  // The field lies in the combo's parent: its Bounds are in the parent's coordinates.
  const PropRect fieldBounds{Bounds.left - 2, Bounds.top - 2, Bounds.right + 2, Bounds.top - 2 + kComboFieldStrip};
  // Made once, then only moved. If creation fails, field stays null, the other methods skip it,
  // and the next call tries again.
  if (field == nullptr) {
    CBox* made = NewBoxByClassID(kClassIdStringField);
    if (made == nullptr) return;
    field = static_cast<CStringField*>(made);
    field->parentBox = parentBox;
    field->Init(kBoxEditable, ID, fieldBounds);
  } else {
    field->parentBox = parentBox;
    field->SetBounds(fieldBounds);
  }
}

void CAlwaysOpenCombo::SetBounds(const PropRect& rect) {
  CBox::SetBounds(rect);
  // The guard comes after the base call has stored the new rectangle; made earlier, its shift
  // would be overwritten and then wrongly undone.
  ListArea area(this);
  const int32_t fit = RowsThatFit();
  // Scrolls back when growth leaves empty space under the last row: 10 rows, 4 fitting and
  // topIndex 8 give 10 < 12, so topIndex becomes 6. It stops at 0 when all rows fit.
  if (CountChildren() < topIndex + fit) topIndex = std::max(0, CountChildren() - fit);
  LayoutRows(0);
}

int32_t CAlwaysOpenCombo::InsertChild(CBox* box, int32_t index) {
  ListArea area(this);
  return CFixedList::InsertChild(box, index);
}

void CAlwaysOpenCombo::RemoveChild(CBox* box) {
  ListArea area(this);
  CFixedList::RemoveChild(box);
}

void CAlwaysOpenCombo::SetRowCount(int32_t n) {
  ListArea area(this);
  CFixedList::SetRowCount(n);
}

void CAlwaysOpenCombo::LayoutRows(int32_t from) {
  ListArea area(this);
  CFixedList::LayoutRows(from);
}

CBox* CAlwaysOpenCombo::HitTest(int32_t x, int32_t y, BoxFilter filter, void* data) {
  // The rows' coordinates start below the field strip.
  CBox* hit = CFixedList::HitTest(x, y - kComboFieldStrip, filter, data);
  return hit;
}

CBox* CAlwaysOpenCombo::FindNextBox(CBox* current, int32_t backwards, int32_t* wrapped, int32_t key) {
  ListArea area(this);
  return CFixedList::FindNextBox(current, backwards, wrapped, key);
}

// The field is drawn in full whatever parts are asked for. The frame must be put back afterwards,
// or the strip would drop out of the box's frame.
void CAlwaysOpenCombo::DrawContent(int32_t parts) {
  if (field != nullptr) {
    field->parentBox = parentBox;
    field->DrawParts(kDrawAll);
  }
  ListArea area(this);
  frame = listRect;
  CFixedList::DrawContent(parts);
  frame = wholeFrame_;
}

void CAlwaysOpenCombo::Click(int32_t x, int32_t y) {
  // A press on the field strip lies above listRect.top and is ignored here; the edges themselves
  // count as inside.
  if (x < listRect.left || x > listRect.right || y < listRect.top || y > listRect.bottom) return;
  {
    ListArea area(this);
    frame = listRect;
    CFixedList::Click(x, y);
    frame = wholeFrame_;
  }
  if (field == nullptr) return;
  char data[256];
  // A negative answer from GetData is passed on as length 0, so no stale bytes of the buffer reach
  // the field.
  const int32_t n = std::max(0, GetData(data, static_cast<int32_t>(sizeof data)));
  (void)field->SetData(data, n);
  if (GetPane() != nullptr) field->Redraw(kDrawAll);
}

// Only the right edge is tested here; Click checks the other sides itself, and the answer is 1
// even when it ignores the point.
int32_t CAlwaysOpenCombo::DoubleClick(int32_t x, int32_t y) {
  if (x > listRect.right) return 0;
  Click(x, y);
  return 1;
}

void RegisterAlwaysOpenComboClasses() { RegisterBoxClass<CAlwaysOpenCombo>(kClassIdAlwaysOpenCombo); }
