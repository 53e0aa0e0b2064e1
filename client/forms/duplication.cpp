/*
 * Keeps a list of identical rows that the user can add, insert and delete, each row a group of
 * boxes read from one stored template. A row that gets highlighted reports itself to its list,
 * which takes the highlight off the previous row and remembers the new one as selected. Insert and
 * delete commands from the form then work on that selected row. Removal refuses to take the last
 * row, so a list that has rows keeps at least one.
 */
#include "client/forms/duplication.h"

#include <algorithm>

#include "client/forms/form.h"
#include "client/objects/boxhostpane.h"
#include "client/objects/drawport.h"
#include "client/objects/propstream.h"

namespace {

constexpr uint32_t kRowAttrs = kBoxEditable | kBoxToggle;

}  // namespace

// ---------------------------------------------------------------------------------------
// CDuplicationGroup

const PropertyEntry* CDuplicationGroup::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CGroup::GetDescriptor(), "CDuplicationGroup", kClassIdDuplicationGroup, {});
  return d.data();
}

int32_t CDuplicationGroup::IsKindOf(int32_t classId) {
  return classId == kClassIdDuplicationGroup ? 1 : CGroup::IsKindOf(classId);
}

// The list is told first, so the old row loses its frame before this one is marked. Switching the
// highlight off leaves the list's selection as it was.
void CDuplicationGroup::SetHilite(int32_t on) {
  if (on && parentBox != nullptr && parentBox->IsKindOf(kClassIdDuplicationList)) {
    static_cast<CDuplicationList*>(parentBox)->SelectRow(this);
  }
  CGroup::SetHilite(on);
}

void CDuplicationGroup::ChildBecameCurrent(CBox* /*box*/) { SetHilite(1); }

void CDuplicationGroup::DrawContent(int32_t parts) {
  CGroup::DrawContent(parts);
  if (IsHilited()) PortFrameRect(&content);
}

// The sub-index is the row's position in the list, the same number GetBoxPtr takes to find the box
// again.
void CDuplicationGroup::GetIDAndSubIndex(CBox* box, int32_t* id, int32_t* subIndex) {
  *id = box->ID;
  *subIndex = parentBox != nullptr && parentBox->IsGroup() ? static_cast<CGroup*>(parentBox)->IndexOf(this) : 0;
}

// ---------------------------------------------------------------------------------------
// CDuplicationList

CDuplicationList::~CDuplicationList() { KLDispose(&hDuplicationHandle); }

const PropertyEntry* CDuplicationList::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(
      CFixedList::GetDescriptor(), "CDuplicationList", kClassIdDuplicationList,
      {{"hDuplicationHandle", kPropTypeData, &hDuplicationHandle, 93}});
  return d.data();
}

int32_t CDuplicationList::IsKindOf(int32_t classId) {
  return classId == kClassIdDuplicationList ? 1 : CFixedList::IsKindOf(classId);
}

// Gives null without a template handle; otherwise the caller owns the row until it is inserted.
CBox* CDuplicationList::NewChild() {
  if (hDuplicationHandle == 0) return nullptr;
  auto* row = new CDuplicationGroup;
  if (row == nullptr) return nullptr;
  CPropStream stream;
  if (stream.SetHandle(hDuplicationHandle) != kNoErr) {
    CPropertyRoot::Dispose(row);
    return nullptr;
  }
  row->Init(kRowAttrs, 0, PropRect{});
  const int32_t reading = gReadingTemplate;
  // Set only while the template is read, then put back to its earlier value rather than to 0, so
  // an enclosing template read is not cut short.
  gReadingTemplate = 1;
  (void)stream.ReadObject(row, 1);
  gReadingTemplate = reading;
  row->Layout(0, 0, 0, 0);
  return row;
}

int32_t CDuplicationList::InsertChild(CBox* box, int32_t index) {
  // Fills the gap with template rows: index 3 in a list of one row adds two, then inserts at 3.
  // AddRow comes back here with -1, which skips the loop, so the recursion ends.
  while (index >= 0 && CountChildren() < index) {
    if (!AddRow(-1)) break;
  }
  return CFixedList::InsertChild(box, index);
}

int32_t CDuplicationList::AddRow(int32_t index) {
  CBox* row = NewChild();
  if (row == nullptr) return 0;
  if (!InsertChild(row, index)) {
    CPropertyRoot::Dispose(row);
    return 0;
  }
  return 1;
}

int32_t CDuplicationList::InsertRow() {
  if (selectedRow != nullptr) {
    const int32_t at = IndexOf(selectedRow);
    (void)AddRow(at);
    return at;
  }
  (void)AddRow(-1);
  return CountChildren() - 1;
}

// An index of -1 means the selected row. A nonzero result from the visitor ends the visiting, not
// the deletion. Returns the deleted index, or -1 when nothing was deleted.
int32_t CDuplicationList::DeleteRow(int32_t index, RowFieldVisitor visitor, void* data) {
  if (CountChildren() <= 1) return -1;
  if (index == -1) {
    if (selectedRow == nullptr) return -1;
    index = IndexOf(selectedRow);
  }
  CBox* row = ChildAt(index);
  if (row == nullptr) return -1;
  if (visitor != nullptr && row->IsGroup()) {
    auto* group = static_cast<CGroup*>(row);
    for (int32_t i = 0; i < group->CountChildren(); ++i) {
      CBox* field = group->ChildAt(i);
      if (visitor(field, field->ID, index, data) != 0) break;
    }
  }
  // Read before the removal, as row is not used after it.
  const int32_t top = row->frame.top;
  RemoveChild(row);
  CBoxHostPane* pane = GetPane();
  // Rows below the visible part need no repaint: with topIndex 2 and 5 rows fitting, index 6
  // repaints and 7 does not.
  if (pane != nullptr && pane->hwnd != nullptr && index < topIndex + RowsThatFit()) {
    const RECT area{frame.left, std::max(top, static_cast<int32_t>(frame.top)), frame.right, frame.bottom};
    if (area.top < area.bottom) pane->InvalRect(area);
  }
  return index;
}

void CDuplicationList::RemoveChild(CBox* box) {
  if (CountChildren() <= 1) return;
  const int32_t at = IndexOf(box);
  if (at < 0) return;
  if (box == selectedRow) {
    // Chosen while the indexes still hold: the next row, or the previous one when the last goes.
    // With three rows, removing index 2 selects index 1.
    selectedRow = at + 1 < CountChildren() ? ChildAt(at + 1) : ChildAt(at - 1);
  }
  CFixedList::RemoveChild(box);
  LayoutRows(topIndex);
  if (selectedRow != nullptr) selectedRow->SetHilite(1);
}

CBox* CDuplicationList::GetBoxPtr(int32_t id, int32_t subIndex, int32_t recurse) {
  if (id == ID) return CFixedList::GetBoxPtr(id, subIndex, recurse);
  CBox* row = subIndex >= 0 ? ChildAt(subIndex) : nullptr;
  if (row == nullptr) return nullptr;
  if (!row->IsGroup()) return row->ID == id ? row : nullptr;
  return static_cast<CGroup*>(row)->GetBoxPtr(id, 0, 0);
}

void CDuplicationList::SelectRow(CBox* row) {
  if (row == selectedRow) return;
  if (selectedRow != nullptr) {
    CBox* old = selectedRow;
    // Cleared directly and the frame painted over in the face colour, so only the outline is
    // redrawn. The new row's own highlight is left to SetHilite.
    old->Attrs &= ~kBoxHighlighted;
    CBoxHostPane* pane = GetPane();
    if (pane != nullptr && pane->hwnd != nullptr) {
      pane->FocusDraw();
      PortSysColor(kPortColorFace, 0);
      PortFrameRect(&old->content);
      PortSysColor(kPortColorWindowText, 0);
      pane->UnfocusDraw();
    }
  }
  selectedRow = row;
}

void CForm::DuplicationCommand(int32_t command, int32_t listId) {
  CGroup* group = GetBoxByID(listId);
  if (group == nullptr || !group->IsKindOf(kClassIdDuplicationList)) return;
  auto* list = static_cast<CDuplicationList*>(group);
  switch (command) {
    case kCmdDuplicationAdd:
      (void)list->AddRow(-1);
      break;
    case kCmdDuplicationDelete:
      (void)list->DeleteRow(-1, nullptr, nullptr);
      break;
    case kCmdDuplicationInsert:
      (void)list->InsertRow();
      break;
    default:
      break;
  }
}
