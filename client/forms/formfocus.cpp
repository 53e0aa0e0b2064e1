// The form's current box, its default button, the keyboard order and the in-place editor.
#include <algorithm>

#include "client/forms/form.h"
#include "client/forms/panebox.h"
#include "client/objects/editpane.h"

namespace {

constexpr int32_t kKeyTab = 9;

// Classes whose editor EditCurrentBox opens only when asked to (how 1): the numeric,
// choice, icon, picture, button and picker fields.
constexpr int32_t kEditOnRequest[] = {21, 28, 32, 34, 35, 44, 46, 58, 59, 60, 61, 62, 81};

// SetCurrentBox asks this to keep a tab group itself from becoming the current box.
bool IsTabGroup(CBox* box) {
  return box->IsKindOf(kClassIdMainTabGroup) || box->IsKindOf(kClassIdSingleTabGroup);
}

// The state of one search for the box that gets the focus first. FocusFirstBox takes choice before
// fallback and fallback before button; done ends the search at each level of the recursion.
struct FirstFocus {
  int32_t emptyOnly;
  CBox* button = nullptr;
  CBox* fallback = nullptr;
  CBox* choice = nullptr;
  bool done = false;
};

// Searches depth first in child order, so boxes in a nested group are weighed before the siblings
// that follow the group.
void FindFirstFocus(FirstFocus& f, CGroup* group) {
  for (int32_t i = 0; i < group->CountChildren() && !f.done; ++i) {
    CBox* box = group->ChildAt(i);
    if (box->IsGroup()) {
      if (box->Attrs & kBoxInactive) continue;
      // A single-tab group marked no-focus is skipped with its whole content; other groups with
      // that mark are still searched.
      if (box->IsKindOf(kClassIdSingleTabGroup) && (box->Attrs & kBoxNoFocus)) continue;
      FindFirstFocus(f, static_cast<CGroup*>(box));
      continue;
    }
    if (box->Attrs & (kBoxInactive | kBoxNoFocus)) continue;
    if (box->IsKindOf(kClassIdButton)) {
      // The first button is kept unless a later one has the default look and the kept one has not.
      if (f.button == nullptr || (!(f.button->Attrs & kBoxDefaultLook) && (box->Attrs & kBoxDefaultLook))) {
        f.button = box;
      }
      continue;
    }
    if (!box->IsEditable()) continue;
    // Taken before the emptiness test, so that a form whose fields are all filled still has a
    // field to go to.
    if (f.fallback == nullptr) f.fallback = box;
    if (f.emptyOnly && box->GetDataSize() != 0) continue;
    // A string field ends the search. Another editable box only holds the place: with a number
    // field first and a string field after it, the string field wins.
    if (box->IsKindOf(kClassIdStringField)) {
      f.choice = box;
      f.done = true;
    } else if (f.choice == nullptr) {
      f.choice = box;
    }
  }
}

// Numbers depth first. A plain group takes no number but its children do; a fixed list takes one
// and its children the next ones. A field, a group of two fields and a fixed list with one child
// get 1, then 2 and 3, then 4 and 5.
void NumberBoxes(CGroup* group, int32_t* next) {
  for (int32_t i = 0; i < group->CountChildren(); ++i) {
    CBox* box = group->ChildAt(i);
    if (!box->IsGroup() || box->IsKindOf(kClassIdFixedList)) box->TabPos = static_cast<int16_t>((*next)++);
    if (box->IsGroup()) NumberBoxes(static_cast<CGroup*>(box), next);
  }
}

// Opens a gap at a position: with from 2, the orders 1, 2, 3 become 1, 3, 4. The excepted box is
// left alone because its caller gives it the free position afterwards.
void ShiftOrder(CGroup* group, CBox* except, int32_t from) {
  for (int32_t i = 0; i < group->CountChildren(); ++i) {
    CBox* box = group->ChildAt(i);
    if (box != except && box->TabPos >= from) ++box->TabPos;
    if (box->IsGroup()) ShiftOrder(static_cast<CGroup*>(box), except, from);
  }
}

}  // namespace

// Only the first button with the default look counts. When it is inactive, or sits under something
// inactive, the answer is 0 and no other button is looked for.
int32_t FindDefaultButtonID(CGroup* root) {
  struct Find {
    CBox* found = nullptr;
  } find;
  root->ForEachBox(-1, kWalkAll, [](CBox* box, void* data) -> int32_t {
    if (box->IsKindOf(kClassIdButton) && (box->Attrs & kBoxDefaultLook)) {
      static_cast<Find*>(data)->found = box;
      return 1;
    }
    return 0;
  }, &find);
  if (find.found == nullptr || find.found->IsInactiveInChain()) return 0;
  return find.found->ID;
}

// Declares the key order usable, which also switches InsertInKeyOrder on, and renumbers the tree
// when the order is automatic. A hand-made order keeps its numbers.
void CForm::SetDirty() {
  orderReady = 1;
  if (!autoOrder || root == nullptr) return;
  int32_t next = 1;
  NumberBoxes(root, &next);
}

void CForm::InsertInKeyOrder(CBox* box) {
  if (!orderReady || root == nullptr) return;
  // In a batch the insertion only marks the order stale; EndKeyOrderBatch then numbers the tree
  // once instead of shifting it for each box.
  if (keyOrderBatch_ > 0 && autoOrder) {
    keyOrderStale_ = 1;
    return;
  }
  if (box->IsGroup() && !box->IsKindOf(kClassIdFixedList)) return;
  if (box->parentBox == nullptr || !box->parentBox->IsGroup()) return;
  auto* group = static_cast<CGroup*>(box->parentBox);
  int32_t count = 0;
  const int32_t position = group->KeyOrderIndex(box, group->IndexOf(box), &count);
  if (count >= 2) ShiftOrder(root, box, position);
  box->TabPos = static_cast<int16_t>(position);
}

void CForm::EndKeyOrderBatch() {
  // Batches nest: going from 2 to 1 does nothing, and only the outermost end renumbers.
  if (keyOrderBatch_ > 0 && --keyOrderBatch_ > 0) return;
  if (!keyOrderStale_) return;
  keyOrderStale_ = 0;
  if (!autoOrder || root == nullptr) return;
  int32_t next = 1;
  NumberBoxes(root, &next);
}

void CForm::ClearHighlights() {
  if (root == nullptr) return;
  root->ForEachBox(-1, kWalkHighlighted, [](CBox* box, void*) -> int32_t {
    box->SetHilite(0);
    return 0;
  }, nullptr);
}

// shownDefault is the button that has the look now; defaultButton is the one SetCurrentBox goes
// back to when the focus is not on a button. A permanent call changes both, and id 0 means no
// default button.
void CForm::SetDefaultButton(int32_t id, int32_t permanent) {
  if (id != shownDefault) {
    if (CBox* old = shownDefault != 0 ? GetBoxPtr(shownDefault, 0, 1) : nullptr) {
      old->Attrs &= ~kBoxDefaultLook;
      old->Redraw(kDrawAll);
    }
    if (CBox* now = id != 0 ? GetBoxPtr(id, 0, 1) : nullptr) {
      now->Attrs |= kBoxDefaultLook;
      now->Redraw(kDrawAll);
    }
    shownDefault = static_cast<int16_t>(id);
  }
  if (permanent) defaultButton = static_cast<int16_t>(id);
}

// Presses the button by sending it a Return character. The answer 0 tells HandleKey that nothing
// was pressed, so Return moves the focus instead.
int32_t CForm::PressDefaultButton() {
  CBox* button = shownDefault != 0 ? GetBoxPtr(shownDefault, 0, 1) : nullptr;
  if (button == nullptr || !button->IsKindOf(kClassIdButton) || !(button->Attrs & kBoxDefaultLook)) return 0;
  if (button->IsInactiveInChain()) return 0;
  (void)button->KeyChar(13, 0);
  return 1;
}

void CForm::SetCurrentBox(CBox* box, int32_t action) {
  if (box == current) return;
  // While a button has the focus it is the default one, so Return presses it; on a change to
  // another kind of box the permanent default gets the look back.
  if (acceptFocus) {
    if (box != nullptr && box->IsKindOf(kClassIdButton)) {
      SetDefaultButton(box->ID, 0);
    } else {
      SetDefaultButton(defaultButton, 0);
    }
  }
  CBox* old = current;
  // The editor closes first: closing it gives the form the keyboard back, and the form marks
  // its current box, which must be the old one's last mark, not one left behind.
  CloseEditPane();
  if (old != nullptr) old->SetSelected(0, 1);
  previous = old;
  // Choosing a tab group leaves the form without a current box, and the event below then goes to
  // the form itself.
  current = box != nullptr && IsTabGroup(box) ? nullptr : box;
  // A form that is not the target marks nothing here; BecomeTarget marks the current box later.
  if (current != nullptr && IsTarget()) {
    current->SetSelected(1, 1);
    if (current->parentBox != nullptr && current->parentBox->IsGroup()) {
      static_cast<CGroup*>(current->parentBox)->ChildBecameCurrent(current);
    }
  }
  // Sent last, so a handler already finds the new current and previous boxes.
  SendFormEvent(current, action);
}

void CForm::GetFocusBoxID(int32_t* id, int32_t* subIndex) {
  *id = -1;
  *subIndex = 0;
  if (current == nullptr) return;
  if (current->parentBox == nullptr || current->parentBox == root || !current->parentBox->IsGroup()) {
    *id = current->ID;
    return;
  }
  // Inside a group other than the root, the group answers with an id and an index, since the box's
  // own id is not used there.
  static_cast<CGroup*>(current->parentBox)->GetIDAndSubIndex(current, id, subIndex);
}

void CForm::RevealPages(CBox* box) {
  // Climbs to the root so that nested tab groups are revealed too, not only the innermost.
  for (CBox* up = box->parentBox; up != nullptr; up = up->parentBox) {
    if (up->IsKindOf(kClassIdSingleTabGroup)) RevealTabPage(up);
  }
}

// The order matters: the page is brought up before the box on it gets the focus and its editor.
void CForm::RevealBox(CBox* box) {
  if (box == nullptr) return;
  RevealPages(box);
  SetCurrentBox(box, kFormEventCodeGotFocus);
  EditCurrentBox(3);
}

int32_t CForm::FocusFirstBox(int32_t emptyOnly, CBox* under) {
  CGroup* start = under != nullptr && under->IsGroup() ? static_cast<CGroup*>(under) : root;
  if (start == nullptr) return 0;
  FirstFocus f{emptyOnly};
  FindFirstFocus(f, start);
  // With emptyOnly set, a filled field is used only when no empty one was found, and a button only
  // when there is no editable box.
  CBox* chosen = f.choice != nullptr ? f.choice : (f.fallback != nullptr ? f.fallback : f.button);
  if (chosen == nullptr) return 0;
  RevealBox(chosen);
  return 1;
}

CBox* CForm::FindNextBox(CBox* from, int32_t backwards, int32_t* wrapped, int32_t key) {
  *wrapped = 0;
  CBox* start = from != nullptr && from->parentBox != nullptr ? from->parentBox : root;
  // The innermost group is asked first, and each enclosing group only when the one inside it has
  // no next box.
  for (CBox* g = start; g != nullptr; g = g->parentBox) {
    if (!g->IsGroup()) continue;
    if (CBox* next = static_cast<CGroup*>(g)->FindNextBox(from, backwards, wrapped, key)) return next;
  }
  return nullptr;
}

void CForm::EditCurrentBox(int32_t how) {
  if (current == nullptr) return;
  // Moving the focus by key does not open these classes' editors; a click on the box does, by
  // passing 1.
  if (how != 1) {
    for (int32_t c : kEditOnRequest) {
      if (current->IsKindOf(c)) return;
    }
  }
  OpenEditor();
  if (current != nullptr && !(current->Attrs & kBoxWrapped)) SelectEditorText();
}

void CForm::SelectEditorText() {
  // Only a text editor: a choice list takes no Select All, and the command would travel on
  // through the window to whatever it serves (a tool window's document).
  if (CBoxHostPane* host = EditorHost()) (void)host->DoCommand(kCmdSelectAll);
}

void CForm::OpenEditor() {
  // An empty box, with size 0, can be edited; a negative size rules an editor out.
  if (editor != nullptr || current == nullptr || current->GetDataSize() < 0) return;
  const bool editable = current->IsEditable() != 0;
  // A wrapped string field gets an editor even when it is read-only.
  const bool wrappedString = current->IsKindOf(kClassIdStringField) && (current->Attrs & kBoxWrapped);
  if (!editable && mode != 2 && !wrappedString) return;
  // The editor is placed by the box's text band, which the port's font measures: outside a
  // paint (a key or a command opened it) the pane's own drawing context stands in, or the
  // band would have no height and the editor would show nothing of what is typed.
  FocusDraw();
  CPane* made = current->CreateEditor();
  UnfocusDraw();
  if (made == nullptr) return;
  editor = made;
  // A choice list is left as CreateEditor made it; the cast and the settings below are for host
  // panes only.
  if (made->whichView == kViewChoiceList) return;
  auto* host = static_cast<CBoxHostPane*>(made);
  // For a read-only wrapped string this is 0 unless the form is in mode 2.
  host->SetRefCon(((refCon != 0) && editable) || mode == 2 ? 1 : 0);
  host->SetOwnerWord((current->Attrs & kBoxOpens) != 0 ? 1 : 0);
  made->Activate();
  (void)made->CanBeTarget();
  made->InvalidateAll();
}

// Clears the last keys first, so that a commit made by a command is not taken for one made by
// Return.
int32_t CForm::CommitEdit() {
  lastKey = 0;
  lastVirtualKey = 0;
  return CommitEditPane();
}

// The answer is nonzero when the caller may go on, also when there was no editor to commit. On 0
// the editor stays open and the caller must leave the focus where it is.
int32_t CForm::CommitEditPane() {
  if (editor == nullptr) return 1;
  if (current == nullptr) {
    CloseEditPane();
    return 1;
  }
  if (!editor->CanClose()) return 0;
  CBox* box = current;
  if (refCon != 0 || mode == 2) (void)box->EndEdit(editor);
  const int32_t answer = OnBoxAction(box);
  // OnBoxAction may have moved the focus or closed the editor itself; then there is nothing left
  // to close here.
  if (answer != 0 && box == current && editor != nullptr) {
    CBoxHostPane* host = EditorHost();
    if (host != nullptr && host->GetStateFlag()) CBoxHostPane::SetStateFlag();
    CloseEditPane();
    box->Redraw(kDrawAll);
  }
  return answer;
}

void CForm::CloseEditPane() {
  if (editor == nullptr) return;
  CPane* closing = editor;
  // Cleared before the pane is disposed: the form may become the target again below, and
  // BecomeTarget would otherwise pass the keys to the dead pane.
  editor = nullptr;
  // The keys go back to the form when the editor had them: as the target, or as the window
  // with the keyboard focus (a choice list popped up in a window of its own).
  const HWND focus = GetFocus();
  // Must be found out before Dispose, while the pane and its window still exist.
  const bool hadKeys = closing->IsTarget() ||
                       (focus != nullptr && closing->hwnd != nullptr && (focus == closing->hwnd || IsChild(closing->hwnd, focus)));
  CPropertyRoot::Dispose(closing);
  if (hadKeys && hwnd != nullptr && IsWindow(hwnd)) (void)CanBeTarget();
}
