/*
 * Implements the bar between two panes and the rectangle arithmetic for placing such a bar. A
 * split is an offset along the bar's axis, counted from the first pane's near edge. Dragging,
 * Control-clicking and resizing the parent all end in SetSplit, which shifts the bar and the two
 * pane edges beside it by one common distance. Track turns mouse travel into an offset, MoveSplit
 * works one out from contents or the present position, and a parent resize reaches MoveSplit
 * through a posted command.
 */
#include "client/objects/splitbar.h"

#include <algorithm>
#include <vector>

#include "client/objects/drawport.h"
#include "platform/win32/kernel.h"
#include "platform/win32/user_input.h"

namespace {
// A pane smaller than this along the axis counts as collapsed in MoveSplit.
constexpr int32_t kCollapsed = 5;
constexpr int32_t kClassIdTopWindow = 77;

// A vertical bar divides left from right, so its axis is horizontal: `start` picks left over
// right, or top over bottom for a horizontal bar.
int32_t Along(const RECT& r, bool vertical, bool start) {
  return vertical ? (start ? r.left : r.right) : (start ? r.top : r.bottom);
}

RECT FrameOf(CView* v) {
  RECT r{};
  v->GetFrameRect(&r);
  return r;
}

// How much a pane holds along the bar's axis (its content, not its window).
int32_t ContentAlong(CPane* pane, bool vertical) {
  RECT c{};
  pane->GetContentBounds(&c);
  return std::max<int32_t>(0, Along(c, vertical, false) - Along(c, vertical, true));
}
}  // namespace

// `offset` is relative to the rectangle and is not clamped here. For a vertical split with
// rect.left 10 and offset 30, the first part ends at 40 and the second begins kSplitBarWidth after
// that. `bar` may be null.
void SplitRectAt(const RECT& rect, int32_t offset, RECT* first, RECT* second, RECT* bar, int32_t vertical) {
  if (vertical) {
    *first = RECT{rect.left, rect.top, rect.left + offset, rect.bottom};
    *second = RECT{rect.left + offset + kSplitBarWidth, rect.top, rect.right, rect.bottom};
    if (bar != nullptr) *bar = RECT{rect.left + offset, rect.top, rect.left + offset + kSplitBarWidth, rect.bottom};
  } else {
    *first = RECT{rect.left, rect.top, rect.right, rect.top + offset};
    *second = RECT{rect.left, rect.top + offset + kSplitBarWidth, rect.right, rect.bottom};
    if (bar != nullptr) *bar = RECT{rect.left, rect.top + offset, rect.right, rect.top + offset + kSplitBarWidth};
  }
}

// MulDiv rounds to the nearest integer and keeps a 64-bit product. From 10 to 110, 25 percent
// gives 35; 150 percent is clamped to 100 and gives 110.
int32_t InterpolatePercent(int32_t a, int32_t b, int32_t percent) {
  return a + MulDiv(b - a, std::clamp(percent, 0, 100), 100);
}

void SetSplitFromPoint(const RECT& rect, int32_t percent, RECT* first, RECT* second, RECT* bar, int32_t vertical) {
  const int32_t start = vertical ? rect.left : rect.top;
  // The bar's width comes off the range first, so at 100 percent the bar still fits inside the
  // rectangle and the second part is empty.
  const int32_t end = (vertical ? rect.right : rect.bottom) - kSplitBarWidth;
  SplitRectAt(rect, InterpolatePercent(start, end, percent) - start, first, second, bar, vertical);
}

// Unlike SplitRectAt this leaves no gap for a bar: the two parts share the dividing edge.
void DivideRect(const RECT& rect, int32_t offset, RECT* first, RECT* second, int32_t vertical) {
  *first = rect;
  *second = rect;
  if (vertical) {
    first->right = second->left = rect.left + offset;
  } else {
    first->bottom = second->top = rect.top + offset;
  }
}

void OffsetRectTo(RECT* rect, int32_t h, int32_t v) { OffsetRect(rect, h - rect->left, v - rect->top); }

const PropertyEntry* CSplitBar::GetDescriptor() {
  static const std::vector<PropertyEntry> d = MakeDescriptor(
      "CSplitBar", kClassIdSplitBar,
      {{"SplitKind", kPropTypeShort, &splitKind, 19}, {"Resizable", kPropTypeShort, &resizable, 77},
       {"WindPaneRect", kPropTypeRect, &windPaneRect, 2}, {"hSizing", kPropTypeShort, &hSizing, 78},
       {"vSizing", kPropTypeShort, &vSizing, 79}, {"WhichView", kPropTypeShort, &whichView, 1}});
  return d.data();
}

int32_t CSplitBar::IsKindOf(int32_t classId) { return classId == kClassIdSplitBar ? 1 : CPane::IsKindOf(classId); }

void RegisterSplitBarClass() {
  (void)RegClassProc(kClassIdSplitBar, []() -> CPropertyRoot* { return new CSplitBar; });
}

int32_t CSplitBar::Init(CWin* parentWin, int32_t id, const RECT& rect, CPane* first, CPane* second, int32_t vertical) {
  mdiChild = 0;
  // A creation error does not return at once: the panes and the direction are recorded either way,
  // and any error is reported as -1.
  const int32_t result = CreateWithAttrs(&rect, id, kFrameChild, parentWin, parentWin, 0);
  firstPane = first;
  secondPane = second;
  windowFrameAttrs = 0;
  SetVertical(vertical);
  laidOut = 1;
  return result == 0 ? 0 : -1;
}

void CSplitBar::SetVertical(int32_t vertical) {
  splitKind = vertical ? 1 : 0;
  if (vertical) {
    SetSizing(1, 0);
  } else {
    SetSizing(0, 3);
  }
  InvalidateAll();
}

void CSplitBar::Draw(const RECT& /*area*/) {
  RECT f = viewRect;
  HDC port = PortGetDC();
  auto fill = [&](int32_t colour, int x, int y, int w, int h) {
    HBRUSH b = CreateSolidBrush(PortGetSysColor(colour));
    RECT r{x, y, x + w, y + h};
    FillRect(port, &r, b);
    DeleteObject(b);
  };
  // Before the first layout only an outlined box, 16 wide at the right end, is drawn in place of
  // the bar.
  if (!laidOut) {
    RECT end{f.right - 16, f.top, f.right, f.bottom};
    HBRUSH b = CreateSolidBrush(PortGetSysColor(kPortColorWindowText));
    FrameRect(port, &end, b);
    DeleteObject(b);
    return;
  }
  // One pixel of highlight, the face, then one pixel of shadow across the thickness: a bar 6 thick
  // has 4 of face.
  const int w = f.right - f.left, h = f.bottom - f.top;
  if (Vertical()) {
    fill(kPortColorHighlight, f.left, f.top, 1, h);
    fill(kPortColorShadow, f.right - 1, f.top, 1, h);
    fill(kPortColorFace, f.left + 1, f.top, w - 2, h);
  } else {
    fill(kPortColorHighlight, f.left, f.top, w, 1);
    fill(kPortColorShadow, f.left, f.bottom - 1, w, 1);
    fill(kPortColorFace, f.left, f.top + 1, w, h - 2);
  }
}

void CSplitBar::AdjustCursor(POINT /*local*/) {
  HCURSOR cursor = LoadCursorA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(Vertical() ? 136 : 135));
  SetCursor(cursor != nullptr ? cursor : LoadCursorA(nullptr, IDC_ARROW));
}

void CSplitBar::Click(POINT local) { Track(local.x, local.y); }

void CSplitBar::Track(int32_t h, int32_t v) {
  if (GetKeyState(VK_CONTROL) & 0x8000) {
    MoveSplit(0);
    return;
  }
  // Follow the mouse in screen coordinates until the button comes up; the outline is the
  // bar's frame moved along its axis.
  POINT start{h - viewRect.left, v - viewRect.top};
  ClientToScreen(hwnd, &start);
  POINT last = start;
  SetCapture(hwnd);
  MSG msg{};
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONUP) {
      // Mouse moves and the button release are consumed here, while other messages are still
      // dispatched. msg.pt is already in screen coordinates, like `start`.
      last = msg.pt;
      if (msg.message == WM_LBUTTONUP) break;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  ReleaseCapture();
  // The frames are read after the loop, since messages dispatched during the drag may have changed
  // the layout. With the bar at 100, the first pane at 20 and a move of 30, the new split is 110.
  const RECT bar = FrameOf(this);
  const RECT first = firstPane != nullptr ? FrameOf(firstPane) : bar;
  const int32_t moved = Vertical() ? last.x - start.x : last.y - start.y;
  SetSplit(Along(bar, Vertical(), true) + moved - Along(first, Vertical(), true));
}

int32_t CSplitBar::GetSplit() {
  if (firstPane == nullptr) return 0;
  return Along(FrameOf(this), Vertical(), true) - Along(FrameOf(firstPane), Vertical(), true);
}

void CSplitBar::SetSplit(int32_t offset) {
  if (firstPane == nullptr || secondPane == nullptr) return;
  RECT bar = FrameOf(this), a = FrameOf(firstPane), b = FrameOf(secondPane);
  const bool vertical = Vertical();
  const int32_t firstStart = Along(a, vertical, true);
  // Keeps the bar's near edge between the first pane's start and the second pane's far edge.
  offset = std::clamp(offset, 0, Along(b, vertical, false) - firstStart);
  // The distance the bar has to travel: with the first pane at 20, offset 80 and the bar at 90, it
  // is 10. Applying it to the adjoining edges too keeps the gaps between bar and panes as they
  // were.
  const int32_t delta = firstStart + offset - Along(bar, vertical, true);
  laidOut = 1;
  if (delta == 0) return;
  if (vertical) {
    OffsetRect(&bar, delta, 0);
    a.right += delta;
    b.left += delta;
  } else {
    OffsetRect(&bar, 0, delta);
    a.bottom += delta;
    b.top += delta;
  }
  // A pane pushed beyond its own far edge becomes zero-sized instead of inverted.
  if (b.right < b.left) b.right = b.left;
  if (b.bottom < b.top) b.bottom = b.top;
  // The pane that shrinks moves first, so that nothing overlaps on the way.
  if (delta > 0) {
    secondPane->SetFrameRect(b);
    SetFrameRect(bar);
    firstPane->SetFrameRect(a);
  } else {
    firstPane->SetFrameRect(a);
    SetFrameRect(bar);
    secondPane->SetFrameRect(b);
  }
}

// Mode 0 places the split by contents; other modes start from the present split. Mode 2 also skips
// the snapping of collapsed panes, so it moves the bar only where a limit here or in SetSplit
// requires it.
void CSplitBar::MoveSplit(int32_t mode) {
  if (firstPane == nullptr || secondPane == nullptr) return;
  const bool vertical = Vertical();
  const RECT a = FrameOf(firstPane), b = FrameOf(secondPane);
  const int32_t sizeA = Along(a, vertical, false) - Along(a, vertical, true);
  const int32_t sizeB = Along(b, vertical, false) - Along(b, vertical, true);
  const int32_t outerStart = Along(a, vertical, true);
  const int32_t outerEnd = Along(b, vertical, false);
  const int32_t available = outerEnd - outerStart - kSplitBarWidth;
  int32_t position;
  if (mode == 0) {
    // The room is shared by what the panes hold, so the split goes back to where their
    // contents put it (sharing by the panes' own sizes would leave it where it is).
    int32_t holdsA = ContentAlong(firstPane, vertical);
    const int32_t holdsB = ContentAlong(secondPane, vertical);
    // Two empty panes would make the divisor below zero; counting the first as 1 gives it all the
    // room.
    if (holdsA == 0 && holdsB == 0) holdsA = 1;
    // Contents of 300 and 100 sharing 200 put the split 150 from the start.
    position = outerStart + MulDiv(holdsA, available, holdsA + holdsB);
  } else {
    position = outerStart + GetSplit();
  }
  if (mode != 2) {
    // Only the smaller pane snaps shut: sizes 3 and 200 put the bar at the very start, while two
    // equal sizes leave the position alone. In mode 0 this overrides the share by contents.
    if (sizeA < kCollapsed && sizeA < sizeB) position = outerStart;
    if (sizeB < kCollapsed && sizeB < sizeA) position = outerStart + available;
  }
  if (parent != nullptr && parent->IsKindOf(kClassIdTopWindow)) {
    RECT content{};
    GetClientRect(static_cast<CWin*>(parent)->hwnd, &content);
    // Keeps the bar's whole thickness within the parent's client area after the window has shrunk.
    position = std::min<int32_t>(position, (vertical ? content.right : content.bottom) - kSplitBarWidth);
  }
  SetSplit(position - outerStart);
}

void CSplitBar::ParentResized(int32_t dh, int32_t dv) {
  CPane::ParentResized(dh, dv);
  if (!resizePending) {
    // One command covers a burst of resizes. The flag is set only when posting succeeds, so after
    // a failure the next resize tries again.
    if (PostObjectCommand(this, kCmdMoveSplit, 0) == 0) resizePending = 1;
  }
}

int32_t CSplitBar::DoCommand(int32_t command) {
  if (command == kCmdMoveSplit) {
    // Cleared before the move, so a resize arriving during it can post a new command.
    resizePending = 0;
    MoveSplit(2);
    return 1;
  }
  return CPane::DoCommand(command);
}
