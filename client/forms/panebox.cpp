/*
 * Finds the box that gets the focus next and acts as the root group of a host pane. FindNextBox
 * prepares a NextBoxSearch, Search walks the tree and drops boxes that cannot take part, and
 * Consider keeps the best candidate in that shared state. Arrow keys compare positions; other keys
 * compare TabPos and may wrap. Bind stores the pane that Layout later needs for its scroll bars.
 */
#include "client/forms/panebox.h"

#include <cstdlib>

#include "client/objects/boxhostpane.h"
#include "client/objects/drawport.h"

namespace {

constexpr int32_t kKeyLeft = 37;
constexpr int32_t kKeyUp = 38;
constexpr int32_t kKeyRight = 39;
constexpr int32_t kKeyDown = 40;
constexpr int32_t kFarAway = 0x7FFFFFF;

struct NextBoxSearch {
  CBox* current;
  int32_t backwards;
  int32_t key;
  bool arrow;
  POINT from;
  CBox* best = nullptr;
  int32_t bestValue = 0;
  CBox* extreme = nullptr;  // the wrap candidate: smallest (largest backwards) TabPos of all
};

void Consider(NextBoxSearch& s, CBox* box) {
  if (s.arrow) {
    const int32_t dx = box->frame.left - s.from.x;
    const int32_t dy = box->frame.top - s.from.y;
    // The sideways offset counts four times, so boxes in line win: going right, one 100 away in
    // the same row scores 100, and one 20 right and 30 down scores 140. The current box has offset
    // 0 and never qualifies.
    int32_t distance;
    switch (s.key) {
      case kKeyLeft:
        if (dx >= 0) return;
        distance = -dx + 4 * std::abs(dy);
        break;
      case kKeyRight:
        if (dx <= 0) return;
        distance = dx + 4 * std::abs(dy);
        break;
      case kKeyUp:
        if (dy >= 0) return;
        distance = -dy + 4 * std::abs(dx);
        break;
      default:
        if (dy <= 0) return;
        distance = dy + 4 * std::abs(dx);
        break;
    }
    if (distance < s.bestValue) {
      s.bestValue = distance;
      s.best = box;
    }
    return;
  }
  const int32_t tab = box->TabPos;
  if (tab == 0) return;
  const int32_t here = s.current != nullptr ? s.current->TabPos : 0;
  if (!s.backwards) {
    // With TabPos 1, 3 and 5, going on from 3 finds 5; from 5 nothing is greater, and extreme
    // holds 1 for the wrap. Among equal positions the first in tree order wins.
    if (s.current != nullptr && tab > here && (s.best == nullptr || tab < s.bestValue)) {
      s.best = box;
      s.bestValue = tab;
    }
    if (s.extreme == nullptr || tab < s.extreme->TabPos) s.extreme = box;
  } else {
    if (s.current != nullptr && tab < here && (s.best == nullptr || tab > s.bestValue)) {
      s.best = box;
      s.bestValue = tab;
    }
    if (s.extreme == nullptr || tab > s.extreme->TabPos) s.extreme = box;
  }
}

// Walks the boxes below the group in tree order; noFocus carries 0x80 of the ancestors
// below the root.
void Search(NextBoxSearch& s, CGroup* group, bool noFocus) {
  for (int32_t i = 0; i < group->CountChildren(); ++i) {
    CBox* child = group->ChildAt(i);
    if (!child->IsActive()) continue;
    const bool own = (child->Attrs & kBoxNoFocus) != 0;
    if (child->IsGroup()) {
      Search(s, static_cast<CGroup*>(child), noFocus || own);
      continue;
    }
    // A group's flag keeps the boxes below it out of the tab order but not from the arrow keys,
    // which heed only the box's own flag.
    if (s.arrow ? own : (own || noFocus)) continue;
    Consider(s, child);
  }
}

}  // namespace

const PropertyEntry* CPaneBox::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(
      CGroup::GetDescriptor(), "CPaneBox", kClassIdPaneBox, {{"FormVersion", kPropTypeShort, &FormVersion, 89}});
  return d.data();
}

int32_t CPaneBox::IsKindOf(int32_t classId) { return classId == kClassIdPaneBox ? 1 : CGroup::IsKindOf(classId); }

KLErr CPaneBox::WriteToStream(CPropStream* stream) {
  FormVersion = 2;
  return CGroup::WriteToStream(stream);
}

KLErr CPaneBox::Attach(CPropertyRoot* parent, int32_t source) {
  Attrs = kBoxNoFocus | kBoxEditable;
  return CGroup::Attach(parent, source);
}

void CPaneBox::DrawContent(int32_t parts) {
  RECT clip{};
  PortGetClipBox(&clip);
  const RECT right{frame.right, clip.top, clip.right, clip.bottom};
  // Ends at frame.right, so the corner belongs to the right strip alone.
  const RECT below{clip.left, frame.bottom, frame.right, clip.bottom};
  DrawGroupBackground(right);
  DrawGroupBackground(below);
  CGroup::DrawContent(parts);
}

CBox* CPaneBox::FindNextBox(CBox* current, int32_t backwards, int32_t* wrapped, int32_t key) {
  NextBoxSearch s{current, backwards, key, key >= kKeyLeft && key <= kKeyDown, {}};
  if (s.arrow) {
    s.bestValue = kFarAway;
    if (current != nullptr) s.from = POINT{current->frame.left, current->frame.top};
  }
  // Starts with false because Attach sets kBoxNoFocus on this group itself; counting that would
  // bar every box from the tab order.
  Search(s, this, false);
  if (s.arrow || s.best != nullptr) return s.best;
  // *wrapped is written only on a wrap, so the caller must clear it first. Without a current box
  // the extreme is the plain answer and no wrap is reported.
  if (current != nullptr && s.extreme != nullptr) *wrapped = 1;
  return s.extreme;
}

void CPaneBox::Layout(int32_t x, int32_t dx, int32_t y, int32_t dy) {
  CGroup::Layout(x, dx, y, dy);
  if ((dx != 0 || dy != 0) && pane != nullptr) pane->AdjustScrollBars();
}

void CPaneBox::Bind(CBoxHostPane* host, int32_t editable) {
  pane = host;
  Init(kBoxNoFocus, 0, PropRect{});
  SetEditable(editable);
}
