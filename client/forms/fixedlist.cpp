/*
 * Shows a group's children as rows of equal pitch and runs a scroll bar drawn inside the right
 * edge. The state shared by nearly everything here is topIndex, the first visible row: inserting,
 * removing, resizing and scrolling adjust it, then LayoutRows gives the visible rows their places
 * and hides the rest with empty bounds and the inactive flag. Bar geometry is not stored but
 * worked out afresh by ComputeListScrollBar for both drawing and hit testing, so the two agree.
 * Code that changes topIndex must lay out the rows and then repaint.
 */
#include "client/forms/fixedlist.h"

#include <algorithm>

#include "client/forms/form.h"
#include "client/objects/drawport.h"
#include "client/objects/mouse.h"
#include "runtime/klconsole.h"
#include "runtime/klmenu.h"
#include "runtime/klsys.h"

namespace {

constexpr int32_t kSmallBarHeight = 34;
constexpr uint32_t kFirstRepeatDelay = 30;  // ticks
constexpr uint32_t kRepeatDelay = 4;
constexpr int32_t kIconUp = 15090;
constexpr int32_t kIconDown = 15091;
constexpr int32_t kIconUpPressed = 15092;
constexpr int32_t kIconDownPressed = 15093;
constexpr int32_t kCmdSelectAll = 23;

enum ScrollPart { kPartNone = 0, kPartUp = 1, kPartDown = 2, kPartAbove = 3, kPartBelow = 4, kPartThumb = 5 };

}  // namespace

// Arrows and thumb are squares of one size: 11 pixels, or a third of the height when that is below
// 34. For a height of 113 from top 0 the thumb's top travels from 11 to 91, so value 5 of 0 to 10
// puts it at 11 + 5 * 80 / 10 = 51. Equal minimum and maximum are caught first, which keeps the
// division from meeting zero.
ListScrollGeometry ComputeListScrollBar(const RECT& s, int32_t minimum, int32_t maximum, int32_t value) {
  ListScrollGeometry g{};
  const int32_t height = s.bottom - s.top;
  const int32_t a = height < kSmallBarHeight ? height / 3 : kListScrollWidth;
  g.arrow = a;
  g.up = RECT{s.right - a, s.top, s.right, s.top + a};
  g.down = RECT{s.right - a, s.bottom - a, s.right, s.bottom};
  int32_t top;
  if (value <= minimum || maximum == minimum) {
    top = s.top + a;
  } else if (value >= maximum) {
    top = s.bottom - 2 * a;
  } else {
    top = s.top + a + KLMulDiv(value - minimum, (s.bottom - 2 * a) - (s.top + a), maximum - minimum);
  }
  g.thumb = RECT{s.right - a, top, s.right, top + a};
  g.track = RECT{s.right - a, s.top + a, s.right, s.bottom - a};
  return g;
}

CFixedList::CFixedList() {
  vOffset = kListDefaultPitch;
  // An 8 x 8 checkerboard: rows 0xAA and 0x55 (monochrome rows are padded to 16 bits).
  static const uint8_t kPattern[16] = {0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0, 0xAA, 0, 0x55, 0};
  if (HBITMAP pattern = CreateBitmap(8, 8, 1, 1, kPattern)) {
    trackBrush = CreatePatternBrush(pattern);
    // The brush keeps its own copy of the pattern, so the bitmap can go at once.
    DeleteObject(pattern);
  }
}

CFixedList::~CFixedList() {
  KLDispose(&hEnums);
  if (trackBrush != nullptr) DeleteObject(trackBrush);
}

const PropertyEntry* CFixedList::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(
      CGroup::GetDescriptor(), "CFixedList", kClassIdFixedList,
      {{"Width", kPropTypeShort, &Width, 5}, {"Height", kPropTypeShort, &Height, 6},
       {"hOffset", kPropTypeShort, &hOffset, 7}, {"vOffset", kPropTypeShort, &vOffset, 8},
       {"hEnums", kPropTypeText, &hEnums, 10}});
  return d.data();
}

int32_t CFixedList::IsKindOf(int32_t classId) { return classId == kClassIdFixedList ? 1 : CGroup::IsKindOf(classId); }

KLErr CFixedList::SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) {
  const KLErr err = CGroup::SetProperty(id, source, sourceLength, sourceType);
  // The colours are handed on whatever the group answered; the result returned is the group's, not
  // the rows'.
  if (id == 40 || id == 41) {
    for (int32_t i = CountChildren() - 1; i >= 0; --i) (void)ChildAt(i)->SetProperty(id, source, sourceLength, sourceType);
  }
  return err;
}

KLErr CFixedList::Attach(CPropertyRoot* parent, int32_t source) {
  const KLErr err = CGroup::Attach(parent, source);
  if (source == 0) {
    // Rows carry no ID of their own, since GetIDAndSubIndex names them by the list's ID and their
    // index.
    for (int32_t i = 0; i < CountChildren(); ++i) ChildAt(i)->ID = 0;
    NoteBoxTreeChange();
    LayoutRows(0);
  }
  return err;
}

void CFixedList::SetBounds(const PropRect& rect) {
  CBox::SetBounds(rect);
  const int32_t fit = RowsThatFit();
  // A taller list may leave blank space after the last row, so the top moves back. With 20 rows
  // and topIndex 15, growing from 5 to 8 visible rows gives 20 < 23 and a new top of 12.
  if (CountChildren() < topIndex + fit) topIndex = std::max(0, CountChildren() - fit);
  LayoutRows(0);
}

void CFixedList::RecomputeFrame() {
  CGroup::RecomputeFrame();
  InflateRect(&frame, 2, 2);
}

CBox* CFixedList::NewChild() {
  CBox* box = CGroup::NewChild();
  if (box != nullptr && (Attrs & kBoxOwnColours)) {
    box->ForeClr = ForeClr;
    box->BackClr = BackClr;
  }
  return box;
}

// Counts whole rows only: a height of 100 at pitch 14 holds 7, and the last 2 pixels stay empty.
// Without a pitch the answer is 0, which also avoids dividing by zero.
int32_t CFixedList::RowsThatFit() const {
  if (vOffset <= 0) return 0;
  return (Bounds.bottom - Bounds.top) / vOffset;
}

int32_t CFixedList::HighestTopIndex() const { return std::max(0, CountChildren() - RowsThatFit()); }

int32_t CFixedList::InsertChild(CBox* box, int32_t index) {
  const int32_t n = CountChildren();
  // Negative positions count from the end: with 5 rows, -1 becomes 5 (append) and -2 becomes 4
  // (before the last row).
  const int32_t at = index < 0 ? n + index + 1 : index;
  if (at > kListMaxIndex || at < 0) return 0;
  if (vOffset <= 0) vOffset = kListDefaultPitch;
  if (!CGroup::InsertChild(box, at)) return 0;
  // While a template is being read, rows are only collected; Attach lays them out once at the end.
  if (gReadingTemplate) return 1;
  const int32_t fit = RowsThatFit();
  bool hidden = false;
  if (at > topIndex + fit || (at <= topIndex && n >= fit)) {
    box->SetBounds(PropRect{});
    box->Attrs |= kBoxInactive;
    hidden = true;
  }
  // n is the count before the insertion, so this is the moment the rows outgrow the list. The
  // scroll bar appears and the visible rows must all become 11 pixels narrower, not just those
  // after the new one.
  if (n == fit) {
    LayoutRows(topIndex);
    Invalidate(kInvalFrame);
  } else if (hidden) {
    CBoxHostPane* pane = GetPane();
    if (pane != nullptr && pane->hwnd != nullptr) {
      pane->InvalRect(RECT{content.right - kListScrollWidth, content.top, content.right, content.bottom});
    }
  } else {
    LayoutRows(at);
    Invalidate(kInvalFrame);
  }
  return 1;
}

void CFixedList::RemoveChild(CBox* box) {
  // The index is looked up before the removal, as the box cannot be found afterwards.
  const int32_t i = IndexOf(box);
  if (i < 0) return;
  CGroup::RemoveChild(box);
  const int32_t fit = RowsThatFit();
  const int32_t n = CountChildren();
  if (topIndex > 0 && n <= fit - 1 + topIndex) --topIndex;
  // The remaining rows now just fit, so the scroll bar has gone and they are all laid out again to
  // regain its width.
  if (n == fit) {
    LayoutRows(0);
    Invalidate(kInvalFrame);
  } else if (i < topIndex + fit) {
    LayoutRows(i);
    Invalidate(kInvalFrame);
  }
}

// Rows are added and removed through CGroup's own methods, bypassing this class's overrides, so
// that layout and repainting happen once at the end instead of per row. If a row cannot be made or
// inserted, the list stays with those it has.
void CFixedList::SetRowCount(int32_t n) {
  // A list indexes its rows up to 16000: a count beyond that (a server's row count, say)
  // stops there rather than making rows nothing can address.
  if (n > kListMaxIndex + 1) {
    KLConsolePrintf("List %d cannot hold %d rows: %d made\n", static_cast<int>(ID), static_cast<int>(n),
                    static_cast<int>(kListMaxIndex + 1));
    n = kListMaxIndex + 1;
  }
  const int32_t count = CountChildren();
  if (count == n) return;
  if (count > n) {
    while (CountChildren() > n && CountChildren() > 0) CGroup::RemoveChild(ChildAt(CountChildren() - 1));
    const int32_t fit = RowsThatFit();
    if (n < fit + topIndex) topIndex = std::max(0, n - fit);
  } else {
    // The new rows take their places in the keyboard order together, once they are all in.
    CForm* form = GetForm();
    if (form != nullptr) form->BeginKeyOrderBatch();
    while (CountChildren() < n) {
      CBox* row = NewChild();
      if (row == nullptr) break;
      if (!CGroup::InsertChild(row, -1)) {
        // The group did not take the row, so it is still ours to dispose of.
        CPropertyRoot::Dispose(row);
        break;
      }
    }
    if (form != nullptr) form->EndKeyOrderBatch();
  }
  LayoutRows(0);
  Invalidate(kInvalFrame);
}

// Places rows from the given index on, in coordinates relative to the list; earlier rows keep what
// they have, so a caller that moved topIndex must start at the lower of the old and new tops. With
// topIndex 3 and pitch 14, starting at row 5 gives y = 28.
void CFixedList::LayoutRows(int32_t from) {
  const int32_t n = CountChildren();
  if (n == 0 || vOffset <= 0) return;
  const int32_t height = Bounds.bottom - Bounds.top;
  const int32_t width = (Bounds.right - Bounds.left) - (ScrollBarShown() ? kListScrollWidth : 0);
  const int32_t y = from > topIndex ? (from - topIndex) * vOffset : 0;
  PropRect r{0, y, width, y + vOffset};
  for (int32_t i = std::max(from, 0); i < n; ++i) {
    CBox* row = ChildAt(i);
    // A row that would be cut off at the bottom is hidden like one scrolled away. The rectangle
    // does not advance here, so once one row falls below the edge the later ones do too.
    if (i < topIndex || r.bottom > height) {
      row->SetBounds(PropRect{});
      row->Attrs |= kBoxInactive;
      continue;
    }
    row->Attrs &= ~kBoxInactive;
    row->SetBounds(r);
    r.left += hOffset;
    r.right += hOffset;
    r.top += vOffset;
    r.bottom += vOffset;
  }
}

void CFixedList::GetIDAndSubIndex(CBox* box, int32_t* id, int32_t* subIndex) {
  *id = ID;
  *subIndex = IndexOf(box);
}

// Rows follow the list directly in keyboard order: with TabPos 10, row 2 gets 13. Index -1 means
// the place after the last row, so 5 rows give 16.
int32_t CFixedList::KeyOrderIndex(CBox* /*box*/, int32_t index, int32_t* count) {
  *count = CountChildren();
  if (index == -1) index = CountChildren();
  return TabPos + 1 + index;
}

CBox* CFixedList::FindNextBox(CBox* current, int32_t backwards, int32_t* /*wrapped*/, int32_t /*key*/) {
  CBox* next = Sibling(current, backwards);
  // A row out of view is inactive, so it is scrolled in before being handed over.
  if (next != nullptr) ScrollToRow(next);
  return next;
}

int32_t CFixedList::ScrollToIndex(int32_t index) {
  const int32_t n = CountChildren();
  if (n == 0 || vOffset <= 0) return 0;
  const int32_t fit = RowsThatFit();
  // Negative indexes count from the end: with 20 rows, -1 is row 19.
  if (index < 0) index = std::max(0, n + index);
  if (index > n - 1) index = n - fit;
  if (index >= topIndex && index <= topIndex + fit - 1) return 0;
  const int32_t old = topIndex;
  // Scrolls by the least that shows the row. With 5 visible rows and top 0, row 9 becomes the
  // bottom one (top 5); going back to row 2 makes it the top one.
  topIndex = index < topIndex ? index : index - fit + 1;
  if (topIndex < 0) topIndex = 0;
  LayoutRows(std::min(old, topIndex));
  Invalidate(kInvalFrame);
  return 1;
}

int32_t CFixedList::ScrollToRow(CBox* row) {
  const int32_t i = IndexOf(row);
  return i < 0 ? 0 : ScrollToIndex(i);
}

// Both commands act on rows out of view as well, so the highlights are already right when these
// scroll in.
int32_t CFixedList::DoCommand(int32_t command) {
  if (command != kCmdSelectAll && command != kCmdClearHighlights) return CGroup::DoCommand(command);
  for (int32_t i = 0; i < CountChildren(); ++i) {
    CBox* row = ChildAt(i);
    if (command == kCmdSelectAll) row->Attrs |= kBoxHighlighted; else row->Attrs &= ~kBoxHighlighted;
  }
  Invalidate(kInvalFrame);
  return 1;
}

void CFixedList::UpdateMenus() {
  if (CountChildren() > 0 && gMenuBar != nullptr) (void)gMenuBar->EnableItem(kCmdSelectAll);
  CGroup::UpdateMenus();
}

void CFixedList::FormEvent(const FormEventRecord& record) {
  // Events over the bar's strip stop here instead of reaching the group; Click does the scrolling.
  if (ScrollBarShown() && record.point.x >= frame.right - kListScrollWidth && record.point.x <= frame.right) return;
  CGroup::FormEvent(record);
}

// A double click counts as another click, so fast clicking on an arrow keeps scrolling.
int32_t CFixedList::DoubleClick(int32_t x, int32_t y) {
  if (x > content.right) return 0;
  Click(x, y);
  return 1;
}

// The tests run from the arrows inwards and rely on that order. For a height of 113 with its thumb
// at 51, y 0 to 10 is the up arrow, 11 to 50 above the thumb, 51 to 61 the thumb, 62 to 101 below
// it, and the rest the down arrow.
int32_t CFixedList::ScrollPartAt(const RECT& list, int32_t x, int32_t y) {
  const ListScrollGeometry g = ComputeListScrollBar(list, 0, HighestTopIndex(), topIndex);
  if (x < list.right - g.arrow || x > list.right || y < g.up.top || y > g.down.bottom) return kPartNone;
  if (y < g.up.bottom) return kPartUp;
  if (y >= g.down.top) return kPartDown;
  if (y >= g.thumb.bottom) return kPartBelow;
  if (y >= g.thumb.top) return kPartThumb;
  return kPartAbove;
}

// Keeps control until PollMouseInPane answers 0, and the part first hit decides what the whole
// press does. A click off the bar, or in a list without one, gives the focus to the last row in
// view.
void CFixedList::Click(int32_t x, int32_t y) {
  CBoxHostPane* pane = GetPane();
  if (pane == nullptr || vOffset <= 0) return;
  const RECT list = content;
  const int32_t fit = RowsThatFit();
  CForm* form = GetForm();
  const int32_t n = CountChildren();
  if (n <= fit) {
    if (n > 0 && form != nullptr) form->SetCurrentBox(ChildAt(n - 1), kFormEventCodeGotFocus);
    return;
  }
  const int32_t first = ScrollPartAt(list, x, y);
  if (first == kPartNone) {
    if (form != nullptr) form->SetCurrentBox(ChildAt(std::min(n - 1, topIndex + fit - 1)), kFormEventCodeGotFocus);
    return;
  }
  uint32_t repeatAt = KLTickCount();
  uint32_t delay = kFirstRepeatDelay;
  POINT p{x, y};
  for (;;) {
    const ListScrollGeometry g = ComputeListScrollBar(list, 0, HighestTopIndex(), topIndex);
    const int32_t highest = HighestTopIndex();
    int32_t top = topIndex;
    const int32_t wasUp = upPressed, wasDown = downPressed;
    if (first == kPartThumb) {
      int32_t track = g.down.top - g.up.bottom;
      if (track < 1) track = 0;
      // The reverse of ComputeListScrollBar, with the thumb's middle held under the mouse: in a
      // list 113 high with highest top 10, y = 56 gives (56 - 5 - 11) * 10 / 80 = 5. With no room
      // to travel the top stays put.
      top = track - g.arrow != 0 ? KLMulDiv(p.y - g.arrow / 2 - (list.top + g.arrow), highest, track - g.arrow) : top;
    } else {
      const bool over = ScrollPartAt(list, p.x, p.y) == first;
      const uint32_t now = KLTickCount();
      // The signed difference stays right when the tick counter wraps. The first step comes at
      // once, the second after 30 ticks and later ones every 4.
      if (over && static_cast<int32_t>(now - repeatAt) >= 0) {
        // Paging keeps one row of the old page in sight: 5 visible rows move by 4.
        const int32_t page = fit > 1 ? fit - 1 : 1;
        switch (first) {
          case kPartUp: --top; upPressed = 1; break;
          case kPartDown: ++top; downPressed = 1; break;
          case kPartAbove: top -= page; break;
          default: top += page; break;
        }
        repeatAt = now + delay;
        delay = kRepeatDelay;
      }
      // Leaving the part releases the arrow and pauses the stepping; coming back with the mouse
      // still down resumes it.
      if (!over) {
        upPressed = 0;
        downPressed = 0;
      }
    }
    top = std::clamp(top, 0, highest);
    if (top != topIndex || wasUp != upPressed || wasDown != downPressed) {
      const int32_t old = topIndex;
      topIndex = top;
      KLConsolePrintf("IndexOrigin: %d\n", static_cast<int>(topIndex));
      LayoutRows(std::min(old, topIndex));
      // Drawn immediately, since this loop does not return between steps.
      Redraw(kDrawAll);
    }
    if (!PollMouseInPane(&p)) break;
  }
  upPressed = 0;
  downPressed = 0;
  Redraw(kDrawAll);
}

void CFixedList::DrawScrollBar() {
  const ListScrollGeometry g = ComputeListScrollBar(content, 0, HighestTopIndex(), topIndex);
  const int32_t threeD = Port3DLook();
  HDC dc = PortGetDC();
  if (trackBrush != nullptr && dc != nullptr) {
    // A monochrome pattern brush paints its 0 bits in the text colour and its 1 bits in the
    // background colour, so both are set for the fill and put back after it.
    const COLORREF text = SetTextColor(dc, PortGetSysColor(kPortColorFace));
    const COLORREF back = SetBkColor(dc, PortGetSysColor(kPortColorWindow));
    FillRect(dc, &g.track, trackBrush);
    SetTextColor(dc, text);
    SetBkColor(dc, back);
  }
  DrawBevelFrame(&g.up, upPressed ? 9 : 8, 0, threeD, 0);
  DrawBevelFrame(&g.down, downPressed ? 9 : 8, 0, threeD, 0);
  DrawBevelFrame(&g.thumb, 8, 0, threeD, 0);
  PortSysColor(kPortColorWindowText, 0);
  PortPlotIconID(&g.up, upPressed ? kIconUpPressed : kIconUp, 0);
  PortPlotIconID(&g.down, downPressed ? kIconDownPressed : kIconDown, 0);
}

void CFixedList::DrawContent(int32_t parts) {
  if (!PortRectVisible(&frame)) return;
  if (parts & kDrawFrame) DrawBevel(nullptr);
  if (!(parts & kDrawContent)) return;
  PortEraseRect(&content);
  // Without a form, or in form mode 2, inactive rows are not skipped and the rows drawn get an
  // outline.
  const bool design = GetForm() == nullptr || IsFormMode2();
  RECT clip{};
  PortGetClipBox(&clip);
  for (int32_t i = topIndex; i < CountChildren(); ++i) {
    CBox* row = ChildAt(i);
    if (!design && !row->IsActive()) continue;
    if (row->frame.bottom < clip.top) continue;
    // Rows run downwards, so the first one past the clip or the content's bottom ends the loop.
    if (row->frame.top > clip.bottom || row->frame.left > clip.right || row->frame.bottom > content.bottom) break;
    row->DrawParts(parts);
    if (design) {
      PortSysColor(kPortColorFace, 0);
      PortFrameRect(&row->frame);
      PortSysColor(kPortColorWindowText, 0);
    }
  }
  if (ScrollBarShown()) DrawScrollBar();
}
