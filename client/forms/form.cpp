// The form pane: construction, the box access functions and rows by id, walks, drawing and
// printing.
#include "client/forms/form.h"

#include <algorithm>
#include <cstring>

#include "client/forms/boxindex.h"
#include "client/forms/fixedlist.h"
#include "client/forms/panebox.h"
#include "client/forms/templateformat.h"
#include "client/objects/drawport.h"
#include "client/objects/editpane.h"
#include "client/objects/printjob.h"
#include "client/objects/textsink.h"

// Keeps a form's tree of boxes and the pane laid over the box being edited, and lets owners read,
// change, draw, print and export the boxes. Look-ups by id go through an index made on first use,
// and the access functions accept the null a failed look-up returns. The open editor is a separate
// pane that does not move with its box, so code that changes the layout copies the current box's
// frame first and passes it to KeepEditorOnCurrent afterwards. Walks hand a small state struct to
// a callback, which answers 1 to stop.
int32_t gNoDragFlag = 0;

CForm::CForm() { autoOrder = 1; }

CForm::~CForm() { DisposeTree(); }

// The editor goes first, while the box it edits still exists. The pointers to boxes are cleared
// before the root is disposed, so that nothing running during the disposal can reach a dead box
// through them.
void CForm::DisposeTree() {
  if (editor != nullptr) {
    CPropertyRoot::Dispose(editor);
    editor = nullptr;
  }
  current = nullptr;
  previous = nullptr;
  lastClicked_ = nullptr;
  helpBox_ = nullptr;
  if (root != nullptr) {
    CPropertyRoot::Dispose(root);
    root = nullptr;
  }
}

const PropertyEntry* CForm::GetDescriptor() {
  // Built at the first call and kept for the life of the program, because callers receive a bare
  // pointer into the vector.
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CPane::GetDescriptor(), "CForm", kClassIdForm, {});
  return d.data();
}

int32_t CForm::IsKindOf(int32_t classId) { return classId == kClassIdForm ? 1 : CPane::IsKindOf(classId); }

void CForm::OnFormEvent(CBox* /*box*/, const FormEventRecord& /*record*/) {}

CBoxHostPane* CForm::EditorHost() const {
  // A choice list is no box-host pane, so it has to be ruled out before the cast below.
  if (editor == nullptr || editor->whichView == kViewChoiceList) return nullptr;
  return static_cast<CBoxHostPane*>(editor);
}

int32_t CForm::GetStateFlag() {
  if (CBoxHostPane* host = EditorHost()) return host->GetStateFlag();
  return CBoxHostPane::GetStateFlag();
}

CPaneBox* CForm::CreateRootBox() { return new CPaneBox; }

CBox* CForm::GetBoxPtr(int32_t id, int32_t subIndex, int32_t recurse) {
  if (root == nullptr) return nullptr;
  // A search that does not recurse must not see deeper boxes, so it asks the root directly and
  // leaves out the index, which serves look-ups in the whole tree.
  if (!recurse) return root->GetBoxPtr(id, subIndex, recurse);
  if (boxIndex_ == nullptr) boxIndex_ = std::make_unique<CBoxIndex>();
  return boxIndex_->GetBoxPtr(root, id, subIndex);
}

CGroup* CForm::GetBoxByID(int32_t id) {
  if (root == nullptr) return nullptr;
  if (boxIndex_ == nullptr) boxIndex_ = std::make_unique<CBoxIndex>();
  return boxIndex_->GetBoxByID(root, id);
}

void CForm::BoxEntered(CBox* box) {
  // Before the first look-up there is no index to update; GetBoxPtr and GetBoxByID make it when
  // they need it.
  if (boxIndex_ != nullptr && root != nullptr) boxIndex_->Entered(root, box);
}

// The empty rectangle for a form without a root matters: GetContentBounds takes it as the sign to
// use the pane's own bounds.
void CForm::GetRootBounds(RECT* rect) { *rect = root != nullptr ? ToRect(root->Bounds) : RECT{}; }

int32_t CForm::SetBoxLong(CBox* box, int32_t value) {
  if (box == nullptr) return 0;
  (void)box->SetLong(value);
  return 1;
}

int32_t CForm::GetBoxLong(CBox* box, int32_t* value) {
  // A box whose GetLong fails is treated like a missing box: whatever it left in *value is
  // overwritten.
  if (box == nullptr || !box->GetLong(value)) {
    *value = static_cast<int32_t>(0x80000000u);
    return 0;
  }
  return 1;
}

namespace {

// A box being edited in place gets the new text in its editor too.
void ReloadEditor(CForm* form, CBox* box) {
  if (box != form->current) return;
  CBoxHostPane* host = form->EditorHost();
  if (host == nullptr) return;
  const int32_t size = box->GetDataSize();
  // The extra byte keeps the vector from being empty: a size of 0 or less still gives one byte and
  // a usable pointer, and the editor is then set to a text of length 0.
  std::vector<char> text(static_cast<size_t>(std::max(size, 0)) + 1);
  const int32_t got = size > 0 ? box->GetData(text.data(), size) : 0;
  (void)host->SetText(text.data(), got);
  (void)host->DoCommand(kCmdSelectAll);
}

}  // namespace

int32_t CForm::SetBoxData(CBox* box, const void* bytes, int32_t length) {
  if (box == nullptr) return 0;
  const int32_t taken = box->SetData(bytes, length);
  // This must follow the change, since the editor is filled from what the box now holds. If the
  // box took fewer bytes than it was given, the editor shows the shortened value.
  ReloadEditor(this, box);
  return taken == length ? 1 : 0;
}

int32_t CForm::SetBoxText(CBox* box, const void* bytes, int32_t length) {
  if (box == nullptr) return 0;
  const int32_t taken = box->SetText(bytes, length);
  ReloadEditor(this, box);
  return taken == length ? 1 : 0;
}

int32_t CForm::GetBoxData(CBox* box, void* buffer, int32_t* length) {
  if (box == nullptr) {
    *length = 0;
    return 0;
  }
  *length = box->GetData(buffer, *length);
  return 1;
}

int32_t CForm::GetBoxText(CBox* box, void* buffer, int32_t* length) {
  if (box == nullptr) {
    *length = 0;
    return 0;
  }
  *length = box->GetText(buffer, *length);
  return 1;
}

int32_t CForm::GetBoxPString(CBox* box, unsigned char* string, int32_t max) {
  string[0] = 0;
  if (box == nullptr) return 0;
  // At most 255 characters fit behind a length byte, whatever room the caller has.
  int32_t room = std::clamp(max, 0, 255);
  // The caller's max does not count the length byte: with max 300 the room is 255 and the buffer
  // must hold 256 bytes.
  room = box->GetData(string + 1, room);
  // Clamped again because a negative answer would wrap in a byte: -1 would become a length of 255.
  string[0] = static_cast<unsigned char>(std::clamp(room, 0, 255));
  return 1;
}

// Finds the group that takes a new row for the id. An id that names no group may belong to a box
// inside a duplication row; the climb then stops at the nearest duplication group that has a
// parent and answers that parent. *rowBox is set in this second case alone, which is how AddRow
// tells the two apart.
CGroup* CForm::RowGroup(int32_t id, CBox** rowBox) {
  *rowBox = nullptr;
  CGroup* group = GetBoxByID(id);
  if (group != nullptr) return group;
  // A box inside a duplication row: the rows' list takes the row.
  CBox* box = GetBoxPtr(id, 0, 1);
  if (box == nullptr) return nullptr;
  for (CBox* up = box->parentBox; up != nullptr; up = up->parentBox) {
    if (up->IsKindOf(kClassIdDuplicationGroup) && up->parentBox != nullptr) {
      *rowBox = box;
      return static_cast<CGroup*>(up->parentBox);
    }
  }
  return nullptr;
}

void CForm::KeepEditorOnCurrent(const RECT& before) {
  if (editor == nullptr || current == nullptr) return;
  const RECT& after = current->frame;
  if (std::memcmp(&before, &after, sizeof before) == 0) return;
  RECT r{};
  editor->GetFrameRect(&r);
  r.left += after.left - before.left;
  r.top += after.top - before.top;
  r.right += after.right - before.right;
  r.bottom += after.bottom - before.bottom;
  editor->SetFrameRect(r);
}

void CForm::LayoutBoxes() {
  if (root == nullptr) return;
  // A copy, not a reference: Layout may rewrite the frame, and the old one is needed for the
  // difference.
  const RECT before = current != nullptr ? current->frame : RECT{};
  root->Layout(0, 0, 0, 0);
  KeepEditorOnCurrent(before);
}

CBox* CForm::AddRow(int32_t id, int32_t index, CBox* box) {
  CBox* field = nullptr;
  CGroup* group = RowGroup(id, &field);
  if (group == nullptr || group->CountChildren() > kMaxFormRows) return nullptr;
  const RECT before = current != nullptr ? current->frame : RECT{};
  CBox* row = box != nullptr ? box : group->NewChild();
  if (row == nullptr) return nullptr;
  if (!group->InsertChild(row, index)) {
    // A row made here is disposed when the insertion fails; a box the caller passed in is left to
    // the caller.
    if (box == nullptr) CPropertyRoot::Dispose(row);
    return nullptr;
  }
  // The new row can move the row being edited, so a fixed list is scrolled to it: the climb from
  // the current box ends at the group's direct child, which is the row.
  if (editor != nullptr && current != nullptr) {
    if (group->IsKindOf(kClassIdFixedList) && IsBoxInside(current, group)) {
      CBox* currentRow = current;
      while (currentRow->parentBox != group) currentRow = currentRow->parentBox;
      static_cast<CFixedList*>(group)->ScrollToRow(currentRow);
    }
  }
  // Comes after the scroll, so that the editor moves by the insertion and the scroll together.
  KeepEditorOnCurrent(before);
  if (field != nullptr && row->IsGroup()) {
    // In a duplication group the answer is the new row's box with the id.
    CBox* inRow = static_cast<CGroup*>(row)->GetBoxPtr(id, 0, 1);
    return inRow != nullptr ? inRow : row;
  }
  return row;
}

// The value is set once the row is in its group. The result of setting it is dropped, here and in
// the next two functions, so a returned row does not prove that its value was accepted.
CBox* CForm::AddRowLong(int32_t id, int32_t index, int32_t value) {
  CBox* row = AddRow(id, index, nullptr);
  if (row != nullptr) (void)row->SetLong(value);
  return row;
}

CBox* CForm::AddRowPString(int32_t id, int32_t index, const unsigned char* string) {
  CBox* row = AddRow(id, index, nullptr);
  // The first byte is the length and the text starts behind it: the bytes 3, a, b, c set the three
  // characters abc.
  if (row != nullptr) (void)row->SetData(string + 1, string[0]);
  return row;
}

CBox* CForm::AddRowData(int32_t id, int32_t index, const void* bytes, int32_t length) {
  CBox* row = AddRow(id, index, nullptr);
  if (row != nullptr) (void)row->SetData(bytes, length);
  return row;
}

// Works on an id that names the group itself. Unlike AddRow it does not climb from a box inside a
// duplication row, so such an id gives -1.
int32_t CForm::RemoveRow(int32_t id, int32_t index) {
  CGroup* group = GetBoxByID(id);
  if (group == nullptr) return -1;
  CBox* row = group->ChildAt(index);
  if (row == nullptr) return -1;
  // The focus has to leave the row before it is removed, or current and the editor would refer to
  // a box that is gone. The search for the next box starts from current and therefore also runs
  // while the row is still in the tree.
  if (current != nullptr && IsBoxInside(current, row)) {
    current->SetSelected(0, 0);
    CloseEditPane();
    previous = nullptr;
    int32_t wrapped = 0;
    CBox* next = FindNextBox(current, 0, &wrapped, 9);
    // The search can come back to a box of the same row, for instance when no other box can take
    // the focus. The form is then left without a current box.
    if (next != nullptr && IsBoxInside(next, row)) next = nullptr;
    current = next;
    if (current != nullptr) current->SetSelected(1, 0);
  }
  group->RemoveChild(row);
  return 0;
}

KLErr CForm::SetBoxExtraData(int32_t id, const void* bytes, int32_t length) {
  CBox* box = GetBoxPtr(id, 0, 1);
  if (box == nullptr) return -1;
  const KLErr err = box->SetExtraData(kV2ExtraKeyBase, bytes, length);
  box->Redraw(kDrawAll);
  return err;
}

KLErr CForm::SetBoxExtraDataFromHandle(int32_t id, KLHandle handle) {
  // The lock must last through the nested call, which reads straight from the handle's bytes.
  KLHandleLock lock(handle);
  if (!lock) return kKLErrNilHandle;
  return SetBoxExtraData(id, lock.bytes(), static_cast<int32_t>(lock.size()));
}

int32_t CForm::GetBoxFrameRect(int32_t id, int32_t subIndex, RECT* rect) {
  CBox* box = GetBoxPtr(id, subIndex < 0 ? 0 : subIndex, 1);
  if (box == nullptr) return 0;
  // A negative sub-index was looked up as 0 and now steps up to the parent. A box without a parent
  // answers with its own frame.
  if (subIndex < 0 && box->parentBox != nullptr) box = box->parentBox;
  *rect = box->frame;
  return 1;
}

void CForm::SetBoxActive(int32_t id, int32_t on) {
  // A group with the id is preferred, so that a whole section can be switched at once; otherwise
  // the first box with the id is taken.
  CBox* box = GetBoxByID(id);
  if (box == nullptr) box = GetBoxPtr(id, 0, 1);
  if (box == nullptr) return;
  (void)box->SetActive(on);
  // The editor is closed before the layout below, so that it does not stay open over a box that
  // was just switched off, and the focus then looks for another box.
  if (!on && editor != nullptr && current != nullptr && IsBoxInside(current, box)) {
    CloseEditPane();
    (void)FocusFirstBox(1, nullptr);
  }
  if (box->parentBox != nullptr && box->parentBox->IsGroup()) {
    // Boxes shown or hidden move the others: an open editor goes with its box.
    const RECT before = current != nullptr ? current->frame : RECT{};
    static_cast<CGroup*>(box->parentBox)->Layout(0, 0, 0, 0);
    KeepEditorOnCurrent(before);
  }
}

// Mode 1 alone makes the boxes read-only; 0 and other values make them editable. The mode is kept
// even when there is no root yet.
void CForm::SetMode(int32_t newMode) {
  mode = newMode;
  SetRefCon(newMode != 1 ? 1 : 0);
  if (root != nullptr) root->SetEditable(newMode != 1);
}

int32_t CForm::ForEachBox(int32_t id, int32_t walkMode, BoxCallback callback, void* data) {
  if (root == nullptr) return 0;
  // A negative id walks the whole tree, otherwise the walk covers what lies under the group with
  // that id. The -1 passed on means that boxes are not filtered by id.
  if (id < 0) return root->ForEachBox(-1, walkMode, callback, data);
  CGroup* group = GetBoxByID(id);
  return group != nullptr ? group->ForEachBox(-1, walkMode, callback, data) : 0;
}

namespace {

// The state of one walk: number counts the boxes visited, found the highlighted ones, and written
// those that fitted in the list.
struct Highlights {
  int16_t* list;
  int32_t room;
  int32_t written = 0;
  int32_t found = 0;
  int32_t number = 0;
};

}  // namespace

// *count is the room in the list on entry and the number of indexes written on return; the result
// counts all highlighted boxes. With room for 2 and boxes 1, 4 and 6 highlighted, the list gets 1
// and 4, *count is 2 and the result 3. A room of 0 just counts.
int32_t CForm::GetHilitedIndexes(int32_t id, int16_t* list, int32_t* count) {
  Highlights h{list, *count};
  CGroup* under = id < 0 ? static_cast<CGroup*>(root) : GetBoxByID(id);
  if (under != nullptr) {
    under->ForEachBox(-1, kWalkAll, [](CBox* box, void* data) -> int32_t {
      auto& hl = *static_cast<Highlights*>(data);
      if (box->IsHilited()) {
        ++hl.found;
        if (hl.written < hl.room) hl.list[hl.written++] = static_cast<int16_t>(hl.number);
      }
      ++hl.number;
      return 0;
    }, &h);
  }
  *count = h.written;
  return h.found;
}

CBox* CForm::FindNthBox(int32_t id, int32_t n) {
  struct Nth {
    int32_t n;
    CBox* found = nullptr;
  } nth{n};
  if (root == nullptr) return nullptr;
  root->ForEachBox(id, kWalkAll, [](CBox* box, void* data) -> int32_t {
    auto& s = *static_cast<Nth*>(data);
    // The test uses the value before the decrement: for n = 2 the matching boxes see 2, 1 and 0,
    // so the third is taken and the walk ends.
    if (s.n-- == 0) {
      s.found = box;
      return 1;
    }
    return 0;
  }, &nth);
  return nth.found;
}

int32_t CForm::SetBoxDataByID(int32_t id, int32_t subIndex, const void* bytes, int32_t length) {
  return SetBoxData(GetBoxPtr(id, subIndex, 1), bytes, length);
}

void CForm::FocusBox(int32_t id, int32_t subIndex) {
  CBox* box = GetBoxPtr(id, subIndex, 1);
  if (box != nullptr) RevealBox(box);
}

int32_t CForm::AddBoxToGroup(int32_t groupId, int32_t index, CBox* box) {
  return AddBoxToGroup(GetBoxByID(groupId), index, box);
}

int32_t CForm::AddBoxToGroup(CGroup* group, int32_t index, CBox* box) {
  // On this refusal the box has not been touched and still belongs to the caller.
  if (group == nullptr || group->CountChildren() > kMaxFormRows) return 0;
  return group->InsertChild(box, index);
}

void CForm::Draw(const RECT& area) {
  (void)area;
  // The area does not limit which boxes are drawn, so a caller that wants part of the form has to
  // set a clip, as PrintPage does.
  if (root != nullptr) root->DrawParts(kDrawAll);
  CPane::Draw(area);
}

void CForm::GetContentBounds(RECT* rect) {
  GetRootBounds(rect);
  if (RectIsEmpty(rect)) CPane::GetContentBounds(rect);
}

void CForm::SetFormBounds(const PropRect& rect) {
  if (root != nullptr) root->SetBounds(rect);
}

void CForm::GetSelectionRect(RECT* rect) {
  *rect = RECT{};
  if (current == nullptr || root == nullptr) return;
  *rect = current->frame;
  // The margin of 2 pixels is cut off again at the bottom and right: a box ending at 100 in a root
  // ending at 101 gives 101, not 102.
  InflateRect(rect, 2, 2);
  rect->bottom = std::min(rect->bottom, static_cast<LONG>(root->frame.bottom));
  rect->right = std::min(rect->right, viewRect.right - viewRect.left + viewRect.left);
}

void CForm::DrawOwnerDrawBox(CBox* /*box*/, int32_t /*parts*/, const RECT& rect) {
  PortMoveTo(rect.left, rect.top + 10);
  static const char kText[] = "\tOwnerDraw";
  // The size without the terminating zero: the tab and nine letters make 10 characters.
  PortDrawText(kText, static_cast<int32_t>(sizeof kText - 1));
}

int32_t CForm::CaptureText(CTextSink* sink) {
  if (root == nullptr) return 0;
  struct Capture {
    CTextSink* sink;
    int32_t result = 0;
    bool first = true;
    int32_t lastTop = 0;
  } c{sink};
  root->ForEachBox(-1, kWalkAll, [](CBox* box, void* data) -> int32_t {
    auto& cap = *static_cast<Capture*>(data);
    // Left before lastTop is changed, so an inactive box causes no break in the text.
    if (box->Attrs & kBoxInactive) return 0;
    // Before the first box nothing is written: there is no line to end yet.
    if (!cap.first) {
      // Tops less than 4 pixels apart count as one line: 100 and 103 share a line, 100 and 104 do
      // not. The comparison is with the box before, not with the start of the line, so 100, 103
      // and 106 stay together.
      if (std::abs(box->frame.top - cap.lastTop) < 4) cap.sink->WordBreak(); else cap.sink->EndLine();
    }
    cap.first = false;
    cap.lastTop = box->frame.top;
    cap.result = box->ExportValue(cap.sink);
    return cap.result != 0 ? 1 : 0;
  }, &c);
  return c.result;
}

int32_t CForm::PrintPage(const RECT& page, int32_t draw, int32_t* state) {
  int32_t bottom = page.bottom;
  if (root != nullptr) {
    struct Cut {
      const RECT& page;
      int32_t lowest;
      bool any = false;
    } cut{page, page.top};
    root->ForEachBox(-1, kWalkAll, [](CBox* box, void* data) -> int32_t {
      auto& c = *static_cast<Cut*>(data);
      if (box->Attrs & kBoxInactive) return 0;
      // Only boxes wholly within the page decide where it ends. On a page from 0 to 1000 with
      // boxes at 900..950 and 980..1020, the page ends at 950 and the second box falls to the next
      // page. When no box fits, the full page height is used.
      if (box->frame.top >= c.page.top && box->frame.bottom < c.page.bottom) {
        c.lowest = c.any ? std::max(c.lowest, static_cast<int32_t>(box->frame.bottom)) : box->frame.bottom;
        c.any = true;
      }
      return 0;
    }, &cut);
    if (cut.any) bottom = cut.lowest;
  }
  if (draw) {
    const int32_t threeD = Port3DLook();
    PortSetPrinting(true);
    PortSet3DLook(0);
    HDC portDC = PortGetDC();
    const RECT slice{page.left, page.top, page.right, bottom};
    const int saved = portDC != nullptr ? SaveDC(portDC) : 0;
    // Without this clip a box that crosses the cut would show its upper part here and be printed
    // again on the next page.
    if (portDC != nullptr) IntersectClipRect(portDC, slice.left, slice.top, slice.right, slice.bottom);
    Draw(slice);
    if (portDC != nullptr) RestoreDC(portDC, saved);
    PortSet3DLook(threeD);
    PortSetPrinting(false);
  }
  RECT content{};
  GetContentBounds(&content);
  // *state is written in this case alone, so the caller must set it to 0 before the call.
  if (bottom >= content.bottom) *state = -1;
  return bottom;
}

void CForm::PrintView(CPrintJob* job) {
  RECT content{};
  GetContentBounds(&content);
  // A form wider than the page prints smaller, whole across it.
  const PrintFit fit = job->FitWidth(content.right - content.left);
  int32_t y = content.top;
  for (;;) {
    RECT page{};
    job->GetPageRect(&page);
    // The page height in the form's own units, because y and the slices are measured in the form
    // while the page rectangle is measured on paper.
    const int32_t room = fit.ToView(page.bottom - page.top);
    const RECT slice{content.left, y, content.right, y + room};
    const bool draw = job->Printing() && job->InRange();
    if (draw) job->PlaceView(fit, slice);
    int32_t state = 0;
    // Called for pages that are not drawn as well: where a page starts depends on where the one
    // before it ended.
    int32_t bottom = PrintPage(slice, draw ? 1 : 0, &state);
    if (draw) job->SetupPageMapping();
    // A page without room would leave y where it is and the loop would not end, so it stops here
    // too.
    if (state == -1 || room <= 0) {
      // Moves the top of the free space below what was printed, with a gap of 4, so that later
      // output on the same page can start there.
      page.top += fit.ToPage(bottom - y) + 4;
      job->SetPageRect(page);
      return;
    }
    // A box taller than a page is cut after all.
    if (bottom <= y) bottom = slice.bottom;
    y = bottom;
    if (!job->BeginPage(1) && job->Aborted()) return;
  }
}
