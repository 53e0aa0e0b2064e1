// The text pane's drawing, caret and scrolling: lines drawn by their styles, the
// selection's two appearances, the blinking caret and the vertical scroll model whose
// scroll-bar values are scaled when the document is taller than the bar can carry.
#include <algorithm>
#include <cmath>

#include "client/objects/drawport.h"
#include "client/text/findreplace.h"
#include "client/text/region.h"
#include "client/text/textpane.h"
#include "runtime/klsys.h"

namespace {

// Converting a float beyond the int32_t range is undefined in C++, so a large value is pinned
// before the cast: 3e9 comes back as 0x7FFFFFFF.
int32_t ClampFloat(float value) {
  if (value > 2147483648.0f) return 0x7FFFFFFF;
  if (value < -2147483648.0f) return -2147483646;
  return int32_t(value);
}

}  // namespace

// Taken from the last line record, so it is as current as the last layout; a document without
// lines has height 0.
int32_t CTextPane::DocumentHeight() const {
  const std::vector<LineRecord>& lines = doc_.Lines();
  return lines.empty() ? 0 : lines.back().bottom;
}

// Scales only when the document is taller than scrollLimit_. With a limit of 1000 and a height of
// 4000, position 2000 becomes value 500; with a height of 800 it would pass through and be clamped
// to 1000.
int32_t CTextPane::ValueOfPosition(int32_t position) const {
  const int32_t height = DocumentHeight();
  int32_t value = position;
  if (height > scrollLimit_ && height > 0) value = ClampFloat(float(position) * float(scrollLimit_) / float(height));
  return std::clamp(value, -scrollLimit_, scrollLimit_);
}

// Divides by scrollLimit_ - 1, so that the value one below the limit already reaches the
// document's full height. The trip there and back is therefore not exact: with limit 1000 and
// height 4000, position 2000 gives value 500, which gives position 2002.
int32_t CTextPane::PositionOfValue(int32_t value) const {
  const int32_t height = DocumentHeight();
  value = std::clamp(value, -scrollLimit_, scrollLimit_);
  if (height > scrollLimit_ && scrollLimit_ > 1) return ClampFloat(float(value) * float(height) / float(scrollLimit_ - 1));
  return value;
}

POINT CTextPane::GetScrollPosition() const { return POINT{0, ValueOfPosition(viewRect.top)}; }

// Takes a scroll-bar value as an absolute target and does not add it to the current top; ScrollTo
// differs in that its v is already a document position.
void CTextPane::ScrollBy(int32_t /*dh*/, int32_t dv) { ScrollToDoc(PositionOfValue(dv), true); }

void CTextPane::ScrollTo(int32_t /*h*/, int32_t v) { ScrollToDoc(v, true); }

void CTextPane::ScrollToDoc(int32_t v, bool redraw) {
  // The flag is cleared before the call because AdjustScrollBars can call back into this method;
  // left set, the two would call each other without end.
  if (scrollBarsDirty_) {
    scrollBarsDirty_ = 0;
    AdjustScrollBars();
  }
  // The extra 1 lets the view go one pixel past the last line: a height of 500 in a view of 200
  // allows tops 0 to 301. A document shorter than the view allows only 0.
  const int32_t most = std::max(0, DocumentHeight() - ViewHeight() + 1);
  v = std::clamp(v, 0, most);
  if (v == viewRect.top || hwnd == nullptr) return;
  // The caret's bar is taken off the screen before the pixels move, otherwise a copy of it would
  // travel with the scrolled text.
  const bool shown = caretShown_;
  if (shown) Caret(1);
  if (redraw) {
    // Pending repaints first, then the pixels move and only the uncovered strip is drawn.
    UpdateWindow(hwnd);
    // A larger top moves the content up, hence -dv. viewRect and the window origin change after
    // the pixels have moved but before the second UpdateWindow, so that the uncovered strip is
    // drawn at its new document position.
    const int32_t dv = v - viewRect.top;
    ScrollRect(viewRect, 0, -dv);
    OffsetRect(&viewRect, 0, dv);
    if (dc != nullptr) SetWindowOrgEx(dc, viewRect.left, viewRect.top, nullptr);
    UpdateWindow(hwnd);
  } else {
    // Without redraw the old pixels are not reused. Rewrap takes this path, since after a new
    // layout they no longer match the lines.
    OffsetRect(&viewRect, 0, v - viewRect.top);
    if (dc != nullptr) SetWindowOrgEx(dc, viewRect.left, viewRect.top, nullptr);
    InvalidateAll();
  }
  SetScrollBar();
  if (shown) Caret(0);
}

void CTextPane::SetScrollBar() {
  if (hwnd != nullptr) SetScrollPos(hwnd, SB_VERT, ValueOfPosition(viewRect.top), TRUE);
}

// The range's upper end is the scaled form of the furthest top. SetScrollBar is called at the end
// as well because ScrollToDoc returns early, without setting the bar, when the top does not
// change.
void CTextPane::AdjustScrollBars() {
  if (hwnd == nullptr) return;
  const int32_t most = std::max(0, DocumentHeight() - ViewHeight() + 1);
  SetScrollRange(hwnd, SB_HORZ, 0, 0, FALSE);
  SetScrollRange(hwnd, SB_VERT, 0, ValueOfPosition(most), TRUE);
  if (most == 0 || viewRect.top > most) ScrollToDoc(std::min(viewRect.top, most), true);
  SetScrollBar();
}

// TextRect is ordered top, left, bottom, right, unlike RECT. The result is the view's size with
// its origin at 0,0, not its place in the document.
void CTextPane::GetViewRect(TextRect* out) const {
  if (out == nullptr) return;
  *out = TextRect{0, 0, viewRect.bottom - viewRect.top, viewRect.right - viewRect.left};
}

void CTextPane::GetCaretRect(TextRect* out) {
  if (out == nullptr) return;
  TextPosition p = active_;
  // A negative line means the cached position is not resolved, so it is worked out from the offset
  // into a local copy; active_ itself stays as it is.
  if (p.line < 0) (void)PositionAtOffset(active_.offset, active_.endOfLine, &p);
  *out = TextRect{p.top - viewRect.top, p.h - 2, p.bottom - viewRect.top, p.h + 1};
}

void CTextPane::InvalidateDocRect(const TextRect& rect) { InvalRect(rect); }

void CTextPane::InvalidateObject(CBodyObject* object) {
  if (object == nullptr) return;
  const BodyRect& r = object->GetRect();
  // Top and bottom both -1 are taken to mean that the object has no place in the document, so
  // there is nothing to repaint.
  if (r.top == -1 && r.bottom == -1) return;
  InvalRect(TextRect{r.top, r.left, r.bottom, r.right});
}

void CTextPane::GetContentSize(int32_t* width, int32_t* height) const {
  if (width != nullptr) *width = std::max(textRect_.right - textRect_.left, layout_->WidestLine());
  if (height != nullptr) *height = std::max(100, DocumentHeight());
}

void CTextPane::Remeasure() { Relayout(); }

// Works in document coordinates. A null rect stands for the caret at the selection's active end.
void CTextPane::RevealSelection(const TextRect* rect) {
  const int32_t viewTop = viewRect.top, viewBottom = viewRect.bottom;
  TextRect target{};
  if (rect != nullptr) {
    target = *rect;
  } else {
    TextPosition p = active_;
    if (p.line < 0) (void)PositionAtOffset(active_.offset, active_.endOfLine, &p);
    target = TextRect{p.top, p.h - 2, p.bottom, p.h + 1};
  }
  // Below the view: the target's bottom comes to the view's bottom (both exclusive); taller
  // than the view or above it: its top comes to the view's top.
  int32_t d = target.top - viewTop;
  // With the view at 100 to 300, a target at 350 to 370 gives d = 70 and a new top of 170. A
  // target at 150 to 170 gives a negative d, set to 0, so nothing scrolls. A target at 50 to 70
  // skips this block and moves the top to 50.
  if (d > 0 && target.bottom - target.top < viewBottom - viewTop) {
    d = target.bottom - viewBottom;
    if (d < 0) d = 0;
  }
  if (d == 0) return;
  ScrollToDoc(viewTop + d, true);
  if (hwnd != nullptr) UpdateWindow(hwnd);
}

void CTextPane::Rewrap() {
  if (hwnd == nullptr) return;
  TextPosition top{};
  InitPosition(&top);
  (void)PositionAtPoint(POINT{textRect_.left + 2, viewRect.top}, &top);
  // The first visible text is remembered by character offset, because line tops and scroll
  // positions lose their meaning once the lines are broken anew.
  const int32_t keep = top.offset;
  ComputeTextRect();
  layout_->ReflowAll();
  // Holds back the blinking in Idle until Draw has run and cleared it.
  wrappedSincePaint_ = 1;
  // Must come before the anchor and the active end are resolved again, so that they are not
  // answered from positions of the old lines.
  ResetPositionCaches();
  (void)PositionAtOffset(anchor_.offset, anchor_.endOfLine, &anchor_);
  (void)PositionAtOffset(active_.offset, active_.endOfLine, &active_);
  TextPosition now{};
  InitPosition(&now);
  if (PositionAtOffset(keep, 0, &now) != 0) ScrollToDoc(now.top, false);
  AdjustScrollBars();
  InvalidateAll();
}

// Line breaks depend on the width, so a change of height alone skips the rewrap and just updates
// the scroll range.
void CTextPane::ParentResized(int32_t dh, int32_t dv) {
  const int32_t oldWidth = viewRect.right - viewRect.left;
  CPane::ParentResized(dh, dv);
  if (viewRect.right - viewRect.left != oldWidth) Rewrap();
  AdjustScrollBars();
}

// ---- Drawing ----

bool CTextPane::ShowActiveSelection() {
  // With tool windows the selection keeps its normal look even while selectionOutlined_ is set;
  // Draw repeats this test so that the outline is not added on top.
  if (HasToolWindows()) return true;
  if (selectionOutlined_) return false;
  return true;
}

void CTextPane::Draw(const RECT& area) {
  wrappedSincePaint_ = 0;
  // drawingLines_ stops a nested paint while lines are being drawn. During printing, a paint that
  // is not going to the printer is dropped.
  if (drawingLines_ || (printing_ && !PortIsPrinting())) return;
  TextRect clip{std::max<int32_t>(area.top, viewRect.top), std::max<int32_t>(area.left, viewRect.left),
                std::min<int32_t>(area.bottom, viewRect.bottom), std::min<int32_t>(area.right, viewRect.right)};
  if (clip.bottom <= clip.top || clip.right <= clip.left) return;
  // The background below and beside the lines.
  const COLORREF back = PortSetForeColor(RGB(255, 255, 255));
  const RECT fill{clip.left, clip.top, clip.right, clip.bottom};
  PortPaintRect(&fill);
  (void)PortSetForeColor(back);
  int32_t start = 0, end = 0;
  GetSelection(&start, &end);
  LineDrawOptions options;
  options.clip = clip;
  if (ShowActiveSelection()) {
    options.selStart = start;
    options.selEnd = end;
  }
  // While this is set, DrawCaretBar returns at once, so the caret can be drawn only after the flag
  // is cleared below.
  drawingLines_ = 1;
  (void)layout_->DrawLines(options);
  drawingLines_ = 0;
  if (start != end && selectionOutlined_ && !HasToolWindows()) OutlineSelection(true);
  if (caretShown_ && start == end) DrawCaretBar(true);
}

// The union of the selection's line rectangles, framed one pixel wide.
void CTextPane::OutlineSelection(bool on) {
  int32_t start = 0, end = 0;
  GetSelection(&start, &end);
  if (start == end || hwnd == nullptr) return;
  CRegion region;
  const std::vector<LineRecord>& lines = doc_.Lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    const int32_t lineEnd = i + 1 < lines.size() ? lines[i + 1].Of : doc_.TextLength();
    // Lines that end at or before the start are skipped, except an empty line sitting exactly on
    // it, whose start and end are both equal to start.
    if (lineEnd <= start && !(lineEnd == start && lineEnd == lines[i].Of)) continue;
    if (lines[i].Of >= end) break;
    const int32_t from = std::max(start, lines[i].Of), to = std::min(end, lineEnd);
    const int32_t left = layout_->XOfOffset(i, from), right = to < lineEnd ? layout_->XOfOffset(i, to) : lines[i].right;
    (void)region.UnionRect(RECT{left, lines[i].top, std::max(right, left + 1), lines[i].bottom});
  }
  if (region.empty()) return;
  if (on) {
    FocusDraw();
    (void)region.Frame(PortGetDC());
    UnfocusDraw();
  } else {
    // The region is in document coordinates; the window's invalidation takes client ones.
    RECT box{};
    // Removing the outline repaints the region's whole bounding box; Draw then decides by
    // selectionOutlined_ what appears, so callers clear that flag first.
    GetRgnBox(region.handle(), &box);
    CWin::InvalRect(box);
  }
}

// Invalidates the document area that holds [from, to): whole lines, or the part of a line
// between the two offsets.
void CTextPane::InvalidateRange(int32_t from, int32_t to) {
  if (from >= to || hwnd == nullptr) return;
  const std::vector<LineRecord>& lines = doc_.Lines();
  const int32_t first = LineIndexAt(from);
  for (int32_t i = std::max(first, 0); i < int32_t(lines.size()); ++i) {
    const LineRecord& line = lines[size_t(i)];
    if (line.Of >= to && i != first) break;
    const int32_t lineEnd = size_t(i) + 1 < lines.size() ? lines[size_t(i) + 1].Of : doc_.TextLength();
    const bool wholeStart = from <= line.Of;
    const bool wholeEnd = to >= lineEnd;
    int32_t left = wholeStart ? std::min(line.left, textRect_.left) : layout_->XOfOffset(size_t(i), from);
    int32_t right = wholeEnd ? textRect_.right : layout_->XOfOffset(size_t(i), to);
    // Pictures and other objects may reach beyond their text.
    if ((line.Fg & kLinePicture) != 0) left = textRect_.left, right = textRect_.right;
    if (right <= left) right = left + 1;
    CWin::InvalRect(RECT{left - 1, line.top, right + 1, line.bottom});
  }
}

// Paints the change at once, where InvalidateSelectionChange leaves it for the next paint.
void CTextPane::DrawSelectionChange(int32_t oldA, int32_t oldB, int32_t newA, int32_t newB) {
  if (hwnd == nullptr || printing_) return;
  InvalidateSelectionChange(oldA, oldB, newA, newB);
  UpdateWindow(hwnd);
}

void CTextPane::InvalidateSelectionChange(int32_t oldA, int32_t oldB, int32_t newA, int32_t newB) {
  if (hwnd == nullptr || printing_) return;
  if (oldA > oldB) std::swap(oldA, oldB);
  if (newA > newB) std::swap(newA, newB);
  if (oldA == newA && oldB == newB) return;
  // Only the ranges that changed state: [min starts, max starts) and [min ends, max ends).
  if (oldA == oldB) {
    InvalidateRange(newA, newB);
  } else if (newA == newB) {
    InvalidateRange(oldA, oldB);
  } else if (newB <= oldA || oldB <= newA) {
    InvalidateRange(oldA, oldB);
    InvalidateRange(newA, newB);
  } else {
    // For overlapping ranges only the moved ends need repainting: going from 5..10 to 5..15 makes
    // the first call empty and repaints 10..15 with the second.
    InvalidateRange(std::min(oldA, newA), std::max(oldA, newA));
    InvalidateRange(std::min(oldB, newB), std::max(oldB, newB));
  }
}

// ---- Caret ----

void CTextPane::DrawCaretBar(bool on) {
  if (hwnd == nullptr || printing_ || drawingLines_) return;
  TextPosition p = active_;
  if (p.line < 0) (void)PositionAtOffset(active_.offset, active_.endOfLine, &p);
  // Lowers the bar so that it follows the baseline when its style is smaller than the line's
  // tallest: a line ascent of 20 and a style ascent of 12 start it 8 pixels down.
  const int32_t top = p.top + std::max(0, p.lineAscent - p.styleAscent);
  const RECT bar{p.h - 1, top, p.h, top + std::max(p.caretHeight, 1)};
  if (on) {
    FocusDraw();
    const COLORREF old = PortSetForeColor(RGB(0, 0, 0));
    PortPaintRect(&bar);
    (void)PortSetForeColor(old);
    UnfocusDraw();
  } else {
    // The bar is erased by repainting what lies under it. Draw puts the bar back if caretShown_ is
    // still set, so Caret clears that before calling here.
    CWin::InvalRect(bar);
    UpdateWindow(hwnd);
  }
}

// Mode 0 shows the caret, 1 hides it and 2 switches between the two. Showing is refused while text
// is selected, during printing or line drawing, and when the pane is not the target.
void CTextPane::Caret(int32_t mode) {
  if (mode == 2) mode = caretShown_ ? 1 : 0;
  if (mode == 1) {
    if (!caretShown_) return;
    caretShown_ = false;
    DrawCaretBar(false);
    return;
  }
  if (caretShown_ || HasSelection() || printing_ || drawingLines_ || hwnd == nullptr) return;
  if (gTarget != this) return;
  HWND top = hwnd;
  while (GetParent(top) != nullptr) top = GetParent(top);
  if (!IsWindowVisible(hwnd)) return;
  nextBlink_ = KLTickCount() + GetCaretBlinkTime() / 16;
  caretShown_ = true;
  DrawCaretBar(true);
}

int32_t CTextPane::Idle() {
  const uint32_t now = KLTickCount();
  // The signed difference keeps working when the tick counter wraps: now = 5 against a due time of
  // 0xFFFFFFFB gives 10, which counts as due.
  if (int32_t(now - nextBlink_) >= 0 && !wrappedSincePaint_) {
    if (caretShown_) {
      Caret(1);
    } else if (!HasSelection()) {
      Caret(0);
    }
    nextBlink_ = now + GetCaretBlinkTime() / 16;
  }
  if (scrollBarsDirty_) {
    scrollBarsDirty_ = 0;
    AdjustScrollBars();
  }
  if (!pendingLink_.empty() && int32_t(now - pendingLinkDue_) >= 0) {
    std::string address = pendingLink_;
    // Cleared before OpenLink runs, so that an Idle call arriving meanwhile does not open the same
    // link again.
    pendingLink_.clear();
    char buffer[1024] = {};
    // string::copy writes no terminator; the zeroed buffer and the limit of 1023 bytes provide it,
    // and a longer address is cut.
    address.copy(buffer, std::min<size_t>(address.size(), sizeof buffer - 1));
    (void)OpenLink(buffer, pendingLinkKind_);
  }
  return 10;
}

// ---- Target and activation ----

void CTextPane::BecomeTarget() {
  CBoxHostPane::BecomeTarget();
  if (!HasSelection()) {
    // The target is set after this returns; the caret shows at the next blink.
    nextBlink_ = KLTickCount() + 30;
  }
  if (selectionOutlined_ && hwnd != nullptr && IsWindowVisible(hwnd)) {
    // The flag goes first, so that the repaint asked for by OutlineSelection draws the normal
    // selection instead of the frame.
    selectionOutlined_ = 0;
    OutlineSelection(false);
  }
  if (FindTarget() != this) {
    SetFindTarget(this);
    replaceEnabled_ = 0;
  }
}

void CTextPane::ResignTarget() {
  if (compositionStart_ >= 0) EndComposition();
  CBoxHostPane::ResignTarget();
  if (!HasSelection()) Caret(1);
  // The highlighted range is repainted because Draw now leaves the highlight out and frames the
  // selection instead.
  if (!selectionOutlined_ && !HasToolWindows() && HasSelection()) {
    selectionOutlined_ = 1;
    int32_t s = 0, e = 0;
    GetSelection(&s, &e);
    InvalidateRange(s, e);
    if (hwnd != nullptr) UpdateWindow(hwnd);
  }
}

void CTextPane::Activate() {
  CBoxHostPane::Activate();
  // Activation alone does not make this pane the target, so caret and selection change only if it
  // already is.
  if (!HasSelection() && gTarget == this) Caret(0);
  if (selectionOutlined_ && gTarget == this) {
    selectionOutlined_ = 0;
    OutlineSelection(false);
  }
  if (FindTarget() != this) {
    SetFindTarget(this);
    replaceEnabled_ = 0;
  }
}

void CTextPane::Deactivate() {
  CBoxHostPane::Deactivate();
  if (!HasSelection()) Caret(1);
  // Losing the target and being deactivated can both happen; the flag makes the second one do
  // nothing here. Unlike ResignTarget, this does not force the paint.
  if (!selectionOutlined_ && !HasToolWindows() && HasSelection()) {
    selectionOutlined_ = 1;
    int32_t s = 0, e = 0;
    GetSelection(&s, &e);
    InvalidateRange(s, e);
  }
}
