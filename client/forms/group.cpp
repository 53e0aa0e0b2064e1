/*
 * Keeps an ordered list of owned child boxes and runs drawing, streaming, point and id look-up,
 * layout and tree walks over it. List order is drawing order, so hit-testing searches it backwards
 * to meet the box drawn last first. Insertion puts a box in the list, sets its parent, grows the
 * group and then tells the form; removal makes the form let go of the box before it is disposed.
 * Child Bounds are relative to the group's left and top, so recursion into a child group shifts
 * the point. Keyboard order is separate from list order: it is sorted from positions, with
 * ancestor chains used to compare boxes in different groups.
 */
#include "client/forms/group.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "client/forms/form.h"
#include "client/objects/drawport.h"
#include "client/objects/propstream.h"
#include "runtime/klconsole.h"

namespace {

constexpr int32_t kOrderRowGap = 5;  // tops closer than this compare by their left edges

// Turns a missing list or a failed Get into null, which lets Sibling and ChildAt pass an index on
// without a range check.
CBox* ChildOf(const CFixedArray* array, int32_t index) {
  CBox* box = nullptr;
  if (array == nullptr || !array->Get(index, &box)) return nullptr;
  return box;
}

}  // namespace

int32_t IsBoxInside(const CBox* box, const CBox* ancestor) {
  for (const CBox* b = box; b != nullptr; b = b->parentBox) {
    if (b == ancestor) return 1;
  }
  return 0;
}

CGroup::CGroup() {
  int32_t err = 0;
  children_ = new (std::nothrow) CFixedArray(static_cast<int32_t>(sizeof(CBox*)), &err);
  // A list whose constructor reported an error is dropped, so later code needs to test only for a
  // null list.
  if (children_ != nullptr && err != 0) {
    CKLObject::Delete(children_);
    children_ = nullptr;
  }
}

CGroup::~CGroup() {
  if (children_ == nullptr) return;
  for (int32_t i = children_->Count() - 1; i >= 0; --i) {
    CBox* child = ChildOf(children_, i);
    if (child != nullptr) {
      // The parent link is cut first, so the child's own teardown cannot reach this half-destroyed
      // group through it.
      child->parentBox = nullptr;
      CPropertyRoot::Dispose(child);
    }
  }
  CKLObject::Delete(children_);
  children_ = nullptr;
}

const PropertyEntry* CGroup::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      MakeBoxDescriptor("CGroup", kClassIdGroup, {{"ChildType", kPropTypeShort, &ChildType, 4}});
  return d.data();
}

int32_t CGroup::IsKindOf(int32_t classId) { return classId == kClassIdGroup ? 1 : CBox::IsKindOf(classId); }

KLErr CGroup::WriteToStream(CPropStream* stream) {
  // The return comes before the child loop, so a marked box inside an unmarked group is not
  // written either.
  if (gMarkedBoxesOnly && !(Attrs & kBoxFormData)) return kNoErr;
  KLErr err = CBox::WriteToStream(stream);
  if (err != kNoErr) return err;
  err = stream->BeginList();
  if (err != kNoErr) return err;
  for (int32_t i = 0; i < CountChildren(); ++i) {
    err = ChildOf(children_, i)->WriteToStream(stream);
    if (err != kNoErr) return err;
  }
  return stream->EndList();
}

KLErr CGroup::AdoptChild(CPropertyRoot** child) {
  // The class check must come before the cast to CBox. On success the group owns the box, although
  // *child still points to it.
  if (child == nullptr || *child == nullptr || !(*child)->IsKindOf(kClassIdBox)) return kPropErrTypeNotHandled;
  if (!InsertChild(static_cast<CBox*>(*child), -1)) return kPropErrTypeNotHandled;
  return kNoErr;
}

void CGroup::DrawGroupBackground(const RECT& rect) {
  if (RectIsEmpty(&rect)) return;
  if (!Port3DLook()) {
    PortEraseRect(&rect);
    return;
  }
  RECT bounds{};
  if (PortTileProc tile = PortBackgroundTiler(&bounds)) {
    tile(PortGetDC(), &rect, &bounds);
    return;
  }
  PortSysColor(kPortColorFace, 0);
  PortPaintRect(&rect);
  // Painting left the port on the face colour; this sets window text for whatever is drawn next.
  PortSysColor(kPortColorWindowText, 0);
}

void CGroup::DrawChildren() {
  RECT clip{};
  PortGetClipBox(&clip);
  const bool all = IsFormMode2() != 0;
  for (int32_t i = 0; i < CountChildren(); ++i) {
    CBox* child = ChildOf(children_, i);
    if (!all && !child->IsActive()) continue;
    RECT meet{};
    // The test uses frame, which shares the clip box's coordinates, and not Bounds, which is
    // relative to the parent.
    if (!IntersectRect(&meet, &child->frame, &clip)) continue;
    child->DrawParts(kDrawAll);
  }
}

void CGroup::DrawContent(int32_t parts) {
  if (!(parts & kDrawContent)) return;
  if (!PortRectVisible(&frame)) return;
  if (!(Attrs & kBoxNoFrame)) DrawGroupBackground(content);
  DrawChildren();
}

void CGroup::RecomputeFrame() {
  CBox::RecomputeFrame();
  if (!IsInitialised()) return;
  for (int32_t i = 0; i < CountChildren(); ++i) ChildOf(children_, i)->RecomputeFrame();
}

// A child group that contains the point and passes the filter ends the search, even if it answers
// with itself; earlier siblings beneath it are not tried. A group the filter rejects hides its
// children too. For a child group at left 10, top 20, the point (30, 40) becomes (20, 20).
CBox* CGroup::HitTest(int32_t x, int32_t y, BoxFilter filter, void* data) {
  for (int32_t i = CountChildren() - 1; i >= 0; --i) {
    CBox* child = ChildOf(children_, i);
    const PropRect& b = child->Bounds;
    if (x < b.left || x > b.right || y < b.top || y > b.bottom) continue;
    if (filter != nullptr && !filter(child, data)) continue;
    if (child->IsGroup()) return static_cast<CGroup*>(child)->HitTest(x - b.left, y - b.top, filter, data);
    return child;
  }
  return this;
}

CBox* CGroup::FirstChild(int32_t last) {
  const int32_t n = CountChildren();
  if (n == 0) return nullptr;
  return ChildOf(children_, last ? n - 1 : 0);
}

CBox* CGroup::Sibling(CBox* box, int32_t before) {
  // Inside a group expander the neighbours are those in the expander's list, so the question is
  // handed up to it.
  if (parentBox != nullptr && parentBox->IsKindOf(kClassIdGroupExpander)) {
    return static_cast<CGroup*>(parentBox)->Sibling(box, before);
  }
  const int32_t i = IndexOf(box);
  if (i < 0) return nullptr;
  return ChildOf(children_, before ? i - 1 : i + 1);
}

CBox* CGroup::ChildAt(int32_t index) { return ChildOf(children_, index); }

void CGroup::ChildBecameCurrent(CBox* /*box*/) {}

// For another id, children are searched depth first: a plain child matches only with sub-index 0,
// and without recurse child groups are skipped, even one that has the id. For the group's own id
// the sub-index chooses: -1 the last child, kSubIndexGroup the group, another nonzero value the
// child at that index, and 0 the first child, except in tab and radio groups.
CBox* CGroup::GetBoxPtr(int32_t id, int32_t subIndex, int32_t recurse) {
  if (ID != id) {
    for (int32_t i = 0; i < CountChildren(); ++i) {
      CBox* child = ChildOf(children_, i);
      if (child->IsGroup()) {
        if (!recurse) continue;
        if (CBox* found = static_cast<CGroup*>(child)->GetBoxPtr(id, subIndex, recurse)) return found;
      } else if (child->ID == id && subIndex == 0) {
        return child;
      }
    }
    return nullptr;
  }
  if (subIndex == -1) return FirstChild(1);
  if (subIndex == kSubIndexGroup) return this;
  if (subIndex != 0) return ChildAt(subIndex);
  if (IsKindOf(kClassIdMainTabGroup) || IsKindOf(kClassIdRadioGroup)) {
    KLConsolePrintf("CALLING GETBOXPTR ON TAB OR RADIO WITH SUBINDEX=0\n");
    return this;
  }
  return FirstChild(0);
}

// Looks only below this group, never at the group itself, and tests a child group before
// descending into it.
CGroup* CGroup::GetBoxByID(int32_t id, int32_t recurse) {
  for (int32_t i = 0; i < CountChildren(); ++i) {
    CBox* child = ChildOf(children_, i);
    if (!child->IsGroup()) continue;
    auto* group = static_cast<CGroup*>(child);
    if (group->ID == id) return group;
    if (recurse) {
      if (CGroup* found = group->GetBoxByID(id, recurse)) return found;
    }
  }
  return nullptr;
}

// The new box is not in the child list; it joins the group only through a later insertion.
CBox* CGroup::NewChild() {
  CBox* box = NewBoxByClassID(ChildType);
  if (box != nullptr) box->Init(Attrs, 0, PropRect{});
  return box;
}

CBox* CGroup::FindNextBox(CBox* /*current*/, int32_t /*backwards*/, int32_t* /*wrapped*/, int32_t /*key*/) {
  return nullptr;
}

int32_t CGroup::KeyOrderIndex(CBox* box, int32_t /*index*/, int32_t* count) {
  // CollectKeyOrder leaves out boxes whose TabPos is 0, so a nonzero placeholder makes the new box
  // take part. The box must already be in the tree to be found.
  box->TabPos = 0x7FFF;
  std::vector<CBox*> sorted;
  CollectKeyOrder(this, &sorted);
  // With fewer than two boxes there is no neighbour to number from, so the search widens one
  // ancestor at a time. The list is cleared because collecting appends.
  for (CBox* up = parentBox; sorted.size() < 2 && up != nullptr; up = up->parentBox) {
    sorted.clear();
    CollectKeyOrder(static_cast<CGroup*>(up), &sorted);
  }
  *count = static_cast<int32_t>(sorted.size());
  const auto at = std::find(sorted.begin(), sorted.end(), box);
  if (at == sorted.end()) return 1;
  // The position follows the predecessor: after a box with TabPos 3 the answer is 4. A box that
  // sorts first takes its successor's present number, and a lone box gets 1. The result is
  // returned, not stored in the box.
  if (at != sorted.begin()) return (*(at - 1))->TabPos + 1;
  if (at + 1 != sorted.end()) return (*(at + 1))->TabPos;
  return 1;
}

bool CGroup::InsertRaw(CBox* box, int32_t index) {
  if (children_ == nullptr) return false;
  const int32_t n = children_->Count();
  // With three children, -1 gives 3 (append) and -2 gives 2 (before the last). Indexes out of
  // range are clamped to the ends.
  int32_t at = index < 0 ? n + index + 1 : index;
  at = std::clamp(at, 0, n);
  return children_->InsertAt(at, &box) != 0;
}

bool CGroup::RemoveRaw(int32_t index) { return children_ != nullptr && children_->RemoveAt(index) != 0; }

int32_t CGroup::InsertChild(CBox* box, int32_t index) {
  if (!InsertRaw(box, index)) return 0;
  // The parent must be set before the form is told, since ordering and ancestor checks follow
  // parentBox.
  box->SetParent(this);
  if (!(Attrs & kBoxInactive) || IsFormMode2()) {
    const PropRect& c = box->Bounds;
    // Child edges are converted to the group's parent coordinates: with the group at left 10,
    // right 50, a child right of 60 moves the group's right to 70. Insertion only ever grows the
    // group.
    const int32_t right = std::max(Bounds.right, Bounds.left + c.right);
    const int32_t bottom = std::max(Bounds.bottom, Bounds.top + c.bottom);
    if (right != Bounds.right || bottom != Bounds.bottom) {
      Bounds.right = right;
      Bounds.bottom = bottom;
      // Only this group's frame is refreshed: its left and top, which child positions are measured
      // from, have not moved.
      if (IsInitialised()) CBox::RecomputeFrame();
    }
  }
  if (CForm* form = GetForm()) {
    form->InsertInKeyOrder(box);
    form->BoxEntered(box);
  }
  return 1;
}

void CGroup::RemoveChild(CBox* box) {
  const int32_t i = IndexOf(box);
  if (i < 0) return;
  if (CForm* form = GetForm()) {
    // Must run before the disposal below, or the form would keep pointers to a freed box. The test
    // covers boxes nested inside the removed one as well as the box itself.
    if (form->current != nullptr && IsBoxInside(form->current, box)) form->SetCurrentBox(nullptr, kFormEventCodeGotFocus);
    if (form->previous != nullptr && IsBoxInside(form->previous, box)) form->previous = nullptr;
  }
  RemoveRaw(i);
  box->parentBox = nullptr;
  NoteBoxTreeChange();
  CPropertyRoot::Dispose(box);
}

// Unlike RemoveChild this does not dispose the box, so ownership passes to the caller.
void CGroup::DetachChild(CBox* box) {
  const int32_t i = IndexOf(box);
  if (i < 0) return;
  RemoveRaw(i);
  box->parentBox = nullptr;
  NoteBoxTreeChange();  // out of the tree, still alive: no index may keep it
}

// Shifts the children, refits the right and bottom edges to those that count, then repeats in the
// parent, so a change travels up through the enclosing groups. Unlike insertion this can shrink
// the group; with no counted child it collapses to zero width and height.
void CGroup::Layout(int32_t x, int32_t dx, int32_t y, int32_t dy) {
  const int32_t n = CountChildren();
  for (int32_t i = 0; i < n; ++i) ChildOf(children_, i)->ShiftIfBeyond(x, dx, y, dy);
  const int32_t oldRight = Bounds.right;
  const bool all = IsFormMode2() != 0;
  bool any = false;
  int32_t right = 0, bottom = 0;
  for (int32_t i = 0; i < n; ++i) {
    CBox* child = ChildOf(children_, i);
    if (!all && !child->IsActive()) continue;
    const PropRect& b = child->Bounds;
    if (b.right <= b.left || b.bottom <= b.top) continue;
    // The first counted child sets the extent outright, so a negative edge is kept and not raised
    // to the initial 0.
    right = any ? std::max(right, b.right) : b.right;
    bottom = any ? std::max(bottom, b.bottom) : b.bottom;
    any = true;
  }
  Bounds.right = Bounds.left + (any ? right : 0);
  Bounds.bottom = Bounds.top + (any ? bottom : 0);
  if (IsInitialised()) CBox::RecomputeFrame();
  // The parent needs the right edge from before the refit, as Bounds.right has already been
  // overwritten.
  if (parentBox != nullptr && parentBox->IsGroup()) {
    static_cast<CGroup*>(parentBox)->Layout(oldRight, dx, Bounds.top + 1, dy);
  }
}

// The pair matches what GetBoxPtr accepts for a plain child: its own id with sub-index 0.
void CGroup::GetIDAndSubIndex(CBox* box, int32_t* id, int32_t* subIndex) {
  *id = box->ID;
  *subIndex = 0;
}

int32_t CGroup::IndexOf(const CBox* box) const {
  if (children_ == nullptr) return -1;
  // Groups are emptied from their last child on: that one is looked at first, so emptying
  // a group of n boxes costs n look-ups rather than n searches.
  const int32_t last = children_->Count() - 1;
  if (last >= 0 && ChildOf(children_, last) == box) return last;
  return children_->Find(&box);
}

namespace {

bool PassesWalk(CBox* box, int32_t mode) {
  switch (mode) {
    case kWalkHighlighted: return box->IsHilited() != 0;
    case kWalkWithData: return box->GetDataSize() != 0 || box->GetTextSize() != 0;
    case kWalkMarked:
    case kWalkMarkedTopLevel: return (box->Attrs & kBoxFormData) != 0;
    case kWalkActive: return box->IsActive() != 0;
    // Takes in the top-level mode too, which differs from the walk-all modes only in that
    // WalkGroup does not descend.
    default: return true;
  }
}

struct Walk {
  int32_t id;
  int32_t mode;
  BoxCallback callback;
  void* data;
  int32_t count = 0;
  bool stopped = false;
};

// Visits a box before its children. A box that fails the id or mode test is not counted, but its
// children are still walked unless the mode forbids it. The box whose callback answers 1 is
// counted, and the shared stopped flag then ends every outer loop.
void WalkGroup(CGroup* group, Walk& w) {
  for (int32_t i = 0; i < group->CountChildren() && !w.stopped; ++i) {
    CBox* child = group->ChildAt(i);
    int32_t answer = 0;
    if ((w.id < 0 || child->ID == w.id) && PassesWalk(child, w.mode)) {
      ++w.count;
      answer = w.callback != nullptr ? w.callback(child, w.data) : 0;
      if (answer == 1) {
        w.stopped = true;
        return;
      }
    }
    if (!child->IsGroup() || answer == 2) continue;
    if (w.mode == kWalkTopLevel || w.mode == kWalkMarkedTopLevel) continue;
    if (w.mode == kWalkActive && !child->IsActive()) continue;
    WalkGroup(static_cast<CGroup*>(child), w);
  }
}

// The chain from the root down to the box.
void AncestorChain(CBox* box, std::vector<CBox*>* out) {
  out->clear();
  for (CBox* b = box; b != nullptr; b = b->parentBox) out->push_back(b);
  std::reverse(out->begin(), out->end());
}

int32_t CompareSiblings(CBox* parent, CBox* a, CBox* b) {
  // In a main tab group list order decides, not position.
  if (parent != nullptr && parent->IsKindOf(kClassIdMainTabGroup)) {
    auto* group = static_cast<CGroup*>(parent);
    return group->IndexOf(a) - group->IndexOf(b);
  }
  const int32_t dTop = a->Bounds.top - b->Bounds.top;
  // Tops 10 and 13 differ by less than 5, so they count as one row and the left edges decide; tops
  // 10 and 15 are compared by top.
  if (std::abs(dTop) < kOrderRowGap) return a->Bounds.left - b->Bounds.left;
  return dTop;
}

// TabPos 0 leaves out the box alone; a group without a position still has its children collected.
void Collect(CGroup* group, std::vector<CBox*>* out) {
  for (int32_t i = 0; i < group->CountChildren(); ++i) {
    CBox* child = group->ChildAt(i);
    if (child->TabPos != 0) out->push_back(child);
    if (child->IsGroup()) Collect(static_cast<CGroup*>(child), out);
  }
}

}  // namespace

int32_t CGroup::ForEachBox(int32_t id, int32_t mode, BoxCallback callback, void* data) {
  Walk w{id, mode, callback, data};
  WalkGroup(this, w);
  return w.count;
}

int32_t CompareKeyOrder(CBox* a, CBox* b) {
  if (a == b) return 0;
  if (a->parentBox == b->parentBox) return CompareSiblings(a->parentBox, a, b);
  // The buffers are kept between calls, which spares the sort an allocation for each comparison.
  static thread_local std::vector<CBox*> chainA, chainB;
  AncestorChain(a, &chainA);
  AncestorChain(b, &chainB);
  size_t level = 0;
  while (level < chainA.size() && level < chainB.size() && chainA[level] == chainB[level]) ++level;
  // A group sorts before the boxes inside it.
  if (level == chainA.size()) return -1;
  if (level == chainB.size()) return 1;
  // Bounds compare only within one parent, so the two ancestors just below the last shared one
  // stand in for a and b. Boxes in separate trees share none and compare by their roots.
  CBox* parent = level > 0 ? chainA[level - 1] : nullptr;
  return CompareSiblings(parent, chainA[level], chainB[level]);
}

void CollectKeyOrder(CGroup* root, std::vector<CBox*>* out) {
  Collect(root, out);
  // The sort is stable, so boxes that compare equal keep the order in which the walk met them.
  std::stable_sort(out->begin(), out->end(), [](CBox* a, CBox* b) { return CompareKeyOrder(a, b) < 0; });
}
