/*
 * Places the children of a group on a grid, child i lying i steps of (hOffset, vOffset) from the
 * array's corner. Inserting, removing, resizing and changing the step all call Reflow, which
 * derives child rectangles from the index alone. The array's bottom edge follows from the row
 * count and the vertical step. Adding or removing a row can also repaint from that row down and
 * have the parent group shift its other boxes.
 */
#include "client/forms/boxarray.h"

#include <algorithm>

#include "client/objects/boxhostpane.h"
#include "client/objects/drawport.h"

namespace {

constexpr int32_t kMaxArrayIndex = 1024;

}  // namespace

const PropertyEntry* CBoxArray::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(
      CGroup::GetDescriptor(), "CBoxArray", kClassIdBoxArray,
      {{"Width", kPropTypeShort, &Width, 5}, {"Height", kPropTypeShort, &Height, 6},
       {"hOffset", kPropTypeShort, &hOffset, 7}, {"vOffset", kPropTypeShort, &vOffset, 8},
       {"hEnums", kPropTypeText, &hEnums, 10}});
  return d.data();
}

int32_t CBoxArray::IsKindOf(int32_t classId) { return classId == kClassIdBoxArray ? 1 : CFixedList::IsKindOf(classId); }

void CBoxArray::Reflow(int32_t from) {
  // A zero step means the cells do not advance that way, so they take the array's full extent
  // there. With hOffset 0, vOffset 20 and an array 100 wide, child 3 gets (0, 60, 100, 80).
  const int32_t width = hOffset != 0 ? hOffset : Bounds.right - Bounds.left;
  const int32_t height = vOffset != 0 ? vOffset : Bounds.bottom - Bounds.top;
  for (int32_t i = std::max(from, 0); i < CountChildren(); ++i) {
    ChildAt(i)->SetBounds(PropRect{i * hOffset, i * vOffset, i * hOffset + width, i * vOffset + height});
  }
}

void CBoxArray::SetSpacing(int32_t h, int32_t v) {
  hOffset = static_cast<int16_t>(h);
  vOffset = static_cast<int16_t>(v);
  if (v != 0) {
    Width = static_cast<int16_t>(Bounds.right - Bounds.left);
    Height = static_cast<int16_t>(v);
  } else {
    Width = static_cast<int16_t>(h);
    Height = static_cast<int16_t>(Bounds.bottom - Bounds.top);
  }
  Reflow(0);
}

void CBoxArray::SetBounds(const PropRect& rect) {
  CBox::SetBounds(rect);
  const int32_t n = CountChildren();
  if (n > 0 && IsFormMode2() && !gReadingTemplate) {
    // Integer division leaves the remainder unused at the bottom: 100 high with 3 rows gives cells
    // of 33, ending at 99.
    const int32_t cell = (rect.bottom - rect.top) / n;
    Height = static_cast<int16_t>(cell);
    hOffset = 0;
    vOffset = static_cast<int16_t>(cell);
  }
  Reflow(0);
}

void CBoxArray::InvalidateFrom(int32_t top) {
  CBoxHostPane* pane = GetPane();
  if (pane == nullptr || pane->hwnd == nullptr) return;
  RECT r = frame;
  // Growing comes before the top is clipped, so the extra 2 pixels do not reach above the
  // requested row.
  if ((Attrs & kBoxEditable) && Port3DLook()) InflateRect(&r, 2, 2);
  r.top = std::max(r.top, top);
  if (r.top < r.bottom) pane->InvalRect(r);
}

void CBoxArray::SetRowsBottom(int32_t rows) {
  Bounds.bottom = Bounds.top + rows * vOffset;
  if (IsInitialised()) CBox::RecomputeFrame();
  if (IsInitialised()) InflateRect(&frame, 2, 2);
}

int32_t CBoxArray::InsertChild(CBox* box, int32_t index) {
  const int32_t n = CountChildren();
  // A negative index counts back from the end: with 3 rows, -1 becomes 3 and appends, -2 becomes 2
  // and goes before the last row.
  const int32_t at = index < 0 ? n + index + 1 : index;
  if (at > kMaxArrayIndex || at < 0) return 0;
  if (Width == 0) Width = static_cast<int16_t>(Bounds.right - Bounds.left);
  if (Height == 0) Height = static_cast<int16_t>(Bounds.bottom - Bounds.top);
  if (vOffset == 0) vOffset = Height;
  box->SetBounds(PropRect{at * hOffset, at * vOffset, at * hOffset + Width, at * vOffset + Height});
  if (!CGroup::InsertChild(box, at)) return 0;
  Reflow(at);
  SetRowsBottom(n + 1);
  if (gReadingTemplate) return 1;
  if (GetPane() != nullptr) {
    CBox* row = ChildAt(at);
    InvalidateFrom(row->frame.top);
  }
  if (parentBox != nullptr && parentBox->IsGroup()) {
    auto* parent = static_cast<CGroup*>(parentBox);
    if (Attrs & kBoxNoShift) {
      parent->Layout(Bounds.left, 0, Bounds.top, 0);
      if (CBoxHostPane* pane = GetPane()) pane->AdjustScrollBars();
    } else {
      parent->Layout(Bounds.left, hOffset, Bounds.top, vOffset);
    }
  }
  return 1;
}

void CBoxArray::RemoveChild(CBox* box) {
  const int32_t at = IndexOf(box);
  if (at < 0) return;
  // The count and the row's top are taken before the removal, since the steps below need the old
  // values.
  const int32_t n = CountChildren();
  const int32_t rowTop = box->frame.top;
  CGroup::RemoveChild(box);
  Reflow(at);
  // Runs before SetRowsBottom shrinks the frame, so the strip left by the last row is repainted
  // too.
  InvalidateFrom(rowTop);
  if (parentBox != nullptr && parentBox->IsGroup() && !(Attrs & kBoxNoShift)) {
    static_cast<CGroup*>(parentBox)->Layout(Bounds.left, -hOffset, Bounds.top, -vOffset);
  }
  SetRowsBottom(n - 1);
}

void CBoxArray::SetCount(int32_t n) {
  const int32_t delta = n - CountChildren();
  if (delta == 0) return;
  auto* parent = parentBox != nullptr && parentBox->IsGroup() ? static_cast<CGroup*>(parentBox) : nullptr;
  // Bounds.bottom is still the old edge here; going from 3 to 5 rows of 20 passes a vertical shift
  // of 40.
  if (parent != nullptr) parent->Layout(Bounds.left, -hOffset, Bounds.bottom, delta * vOffset);
  // Growing makes room before the rows are added, and shrinking drops rows before the bottom moves
  // up, so the bounds cover the rows throughout.
  if (delta > 0) {
    SetRowsBottom(n);
    SetRowCount(n);
  } else {
    SetRowCount(n);
    SetRowsBottom(n);
  }
}

void CBoxArray::DrawContent(int32_t parts) {
  if (!PortRectVisible(&frame)) return;
  if (parts & kDrawFrame) DrawBevel(nullptr);
  if (!(parts & kDrawContent)) return;
  const bool design = IsFormMode2() != 0;
  if (IsEditable() && Port3DLook()) {
    PortEraseRect(&content);
  } else if (!(Attrs & kBoxNoFrame)) {
    DrawGroupBackground(content);
  }
  RECT clip{};
  PortGetClipBox(&clip);
  for (int32_t i = 0; i < CountChildren(); ++i) {
    CBox* child = ChildAt(i);
    if (!design && !child->IsActive()) continue;
    if (child->frame.bottom < clip.top) continue;
    // While the steps are not negative, later children lie further down or right, so the first one
    // past the clip ends the loop.
    if (child->frame.top > clip.bottom || child->frame.left > clip.right) break;
    if (!PortRectVisible(&child->frame)) continue;
    child->DrawParts(kDrawAll);
    if (design) {
      PortSysColor(kPortColorFace, 0);
      PortFrameRect(&child->frame);
      PortSysColor(kPortColorWindowText, 0);
    }
  }
}

CBox* CBoxArray::FindNextBox(CBox* current, int32_t backwards, int32_t* /*wrapped*/, int32_t /*key*/) {
  return Sibling(current, backwards);
}
