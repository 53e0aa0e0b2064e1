/*
 * Keeps the tree of views. A parent holds the head of a doubly linked list of its children, and
 * the activeSubview links record the path from a window down to the targeted view. Attaching
 * appends to the list; destruction disposes of the children and then unlinks the view. Activation
 * spreads down the subtree, while commands not handled here go on to CCommander.
 */
#include "client/objects/view.h"

#include <vector>

#include "client/objects/propstream.h"

CView* gClickView = nullptr;

CView::CView() = default;

CView::~CView() {
  Remove();
  if (gClickView == this) gClickView = nullptr;
}

const PropertyEntry* CView::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      MakeDescriptor("CView", kClassIdView, {{"WhichView", kPropTypeLong, &whichView, 1}});
  return d.data();
}

int32_t CView::IsKindOf(int32_t classId) { return classId == kClassIdView ? 1 : CPropertyRoot::IsKindOf(classId); }

KLErr CView::AdoptChild(CPropertyRoot** child) {
  if (child == nullptr || *child == nullptr || !(*child)->IsKindOf(kClassIdView)) return kPropErrWrongKind;
  return kNoErr;
}

KLErr CView::WriteToStream(CPropStream* stream) {
  KL_TRY(CPropertyRoot::WriteToStream(stream));
  if (firstSubview == nullptr) return kNoErr;
  KL_TRY(stream->BeginList());
  for (CView* v = firstSubview; v != nullptr; v = v->nextSibling) KL_TRY(v->WriteToStream(stream));
  return stream->EndList();
}

// The view must not be in another parent's list at this point, since old links are not undone
// here.
void CView::AttachToParent(int32_t number, CView* newParent, CCommander* nextHandler) {
  whichView = number;
  parent = newParent;
  if (newParent != nullptr) {
    if (newParent->firstSubview == nullptr) {
      newParent->firstSubview = this;
    } else {
      CView* last = newParent->firstSubview;
      while (last->nextSibling != nullptr) last = last->nextSibling;
      last->nextSibling = this;
      prevSibling = last;
    }
  }
  SetNextHandler(nextHandler);
}

void CView::Remove() {
  // The head is read afresh in each round, because disposing of a child changes the list and a
  // remembered sibling could be gone.
  while (firstSubview != nullptr) {
    CView* child = firstSubview;
    CPropertyRoot::Dispose(child);  // its destruction unlinks it from this list
  }
  if (parent != nullptr) {
    if (prevSibling != nullptr) {
      prevSibling->nextSibling = nextSibling;
    } else if (parent->firstSubview == this) {
      parent->firstSubview = nextSibling;
    }
    if (nextSibling != nullptr) nextSibling->prevSibling = prevSibling;
    if (parent->activeSubview == this) parent->activeSubview = nullptr;
  }
  parent = nullptr;
  nextSibling = nullptr;
  prevSibling = nullptr;
}

int32_t CView::DoCommand(int32_t command) {
  if (command == kCmdNextView && IsPane() && parent != nullptr) {
    CView* v = nextSibling != nullptr ? nextSibling : parent->firstSubview;
    // Walks the siblings as a ring. With panes A, B and C and this view being B, it tries C, then
    // A, and stops on coming back to B; a sibling that is no pane ends the search with 0.
    while (v != nullptr && v != this) {
      if (!v->IsPane()) return 0;
      if (v->acceptFocus) {
        v->CanBeTarget();
        return 1;
      }
      v = v->nextSibling != nullptr ? v->nextSibling : parent->firstSubview;
    }
    return CCommander::DoCommand(command);
  }
  if (command == kCmdViewNoop) return 1;
  return CCommander::DoCommand(command);
}

int32_t CView::CanBeTarget() {
  if (!CCommander::CanBeTarget()) return 0;
  // Marks the whole path up to the root, so that following activeSubview down from the window
  // finds this view again.
  for (CView* v = this; v->parent != nullptr; v = v->parent) v->parent->activeSubview = v;
  return 1;
}

void CView::Activate() {
  active = 1;
  for (CView* v = firstSubview; v != nullptr; v = v->nextSibling) v->Activate();
}

void CView::Deactivate() {
  active = 0;
  for (CView* v = firstSubview; v != nullptr; v = v->nextSibling) v->Deactivate();
}
