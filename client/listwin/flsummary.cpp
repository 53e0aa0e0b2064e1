/*
 * Draws a summary strip with an icon, labelled counts, a status text and small option icons, and
 * shows a tip for the option icon under the pointer. The counts come from the setters or, through
 * UpdateListCounts, from the attached list's statistics; ListChanged refreshes them once
 * EnableAutoUpdate has been called. Most setters store a value and invalidate, and Draw rebuilds
 * the picture from that state. Layout runs leftwards from the right edge: ShownOptionRows decides
 * which option icons there are, OptionCell places them and LayoutTextArea sets the status text
 * beside them, using a textWidth that has to be measured first.
 */
#include "client/listwin/flsummary.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/lists/listsource.h"
#include "client/objects/drawport.h"
#include "client/objects/helptip.h"
#include "runtime/klstrlist.h"

namespace {
// Option rows in drawing order from the right edge: flag and icon.
struct OptionIcon {
  uint32_t flag;
  int32_t icon;
};
// An entry's place here plus 1 is its row number, which is also its item number in the
// kFLSummaryTips strings. Reordering the table therefore means reordering the tips.
constexpr OptionIcon kOptionIcons[4] = {
    {kFLOptionPermissions, 9354},
    {kFLOptionSentEditable, 9355},
    {kFLOptionDocumentsEditable, 9356},
    {kFLOptionAppearanceSaved, 9351},
};
constexpr int32_t kTextStart = 26;
constexpr int32_t kBaselineLift = 5;
constexpr int32_t kCountsGap = 10;
constexpr int32_t kItemGap = 5;

// Count label items of list 145.
enum : int32_t {
  // The values are item numbers in the string list. Calendar containers use 9 to 12 in place of 1
  // to 4, and one deleted label serves for singular and plural.
  kLabelFile = 1, kLabelFiles, kLabelFolder, kLabelFolders, kLabelHidden, kLabelHiddenPlural, kLabelDeleted,
  kLabelEvent = 9, kLabelEvents, kLabelTask, kLabelTasks,
};

// Copies a length-prefixed string, cut to maximum characters; null gives an empty one. The target
// needs maximum + 1 bytes, and maximum may not exceed 255, as the length is a single byte.
void CopyCut(unsigned char* to, const unsigned char* from, int32_t maximum) {
  const int32_t n = from != nullptr ? std::min<int32_t>(from[0], maximum) : 0;
  to[0] = static_cast<unsigned char>(n);
  if (n > 0) std::memcpy(to + 1, from + 1, static_cast<size_t>(n));
}

void HorizontalLine(int32_t left, int32_t right, int32_t v, int32_t colour) {
  PortSysColor(colour, 0);
  PortMoveTo(left, v);
  PortLineTo(right - 1, v);
}

}  // namespace

bool IsCalendarContainerType(int32_t objectType) { return objectType >= 21 && objectType <= 23; }

CFLSummary::CFLSummary() { acceptFocus = 0; }

const PropertyEntry* CFLSummary::GetDescriptor() {
  static const std::vector<PropertyEntry> d = MakeDescriptor(
      "CFLSummary", kClassIdFLSummary,
      {{"Resizable", kPropTypeShort, &resizable, 77}, {"WindPaneRect", kPropTypeRect, &windPaneRect, 2},
       {"WindowFrameAttrs", kPropTypeShort, &windowFrameAttrs, 77}, {"hSizing", kPropTypeShort, &hSizing, 78},
       {"vSizing", kPropTypeShort, &vSizing, 79}, {"WhichView", kPropTypeLong, &whichView, 1}});
  return d.data();
}

int32_t CFLSummary::IsKindOf(int32_t classId) {
  return classId == kClassIdFLSummary ? 1 : CPane::IsKindOf(classId);
}

void RegisterFLSummaryClass() {
  (void)RegClassProc(kClassIdFLSummary, []() -> CPropertyRoot* { return new CFLSummary; });
}

int32_t CFLSummary::Init(CWin* parentWin, int32_t id, const RECT& rect) {
  mdiChild = 0;
  if (CreateWithAttrs(&rect, id, kFrameChild, parentWin, parentWin, 0) != 0) return -1;
  windowFrameAttrs = 0;
  SetSizing(0, 4);
  LayoutTextArea();
  return 0;
}

// Fills rows with the 1-based numbers of the set flags and returns how many there are; entries
// past that count are left unset. With the first and third flags set, rows starts 1, 3 and the
// result is 2.
int32_t CFLSummary::ShownOptionRows(int32_t rows[4]) const {
  int32_t n = 0;
  for (int32_t i = 0; i < 4; ++i) {
    if (optionFlags & kOptionIcons[i].flag) rows[n++] = i + 1;
  }
  return n;
}

// Cell 0 is the rightmost and higher numbers go left. The cells end one pixel above the bottom,
// where Draw puts its lower line.
RECT CFLSummary::OptionCell(int32_t nth) const {
  const int32_t right = viewRect.right - kFLSummaryEdge - kFLSummaryIconSize * nth;
  const int32_t bottom = viewRect.bottom - 1;
  return RECT{right - kFLSummaryIconSize, bottom - kFLSummaryIconSize, right, bottom};
}

int32_t CFLSummary::OptionRowAt(POINT local) const {
  int32_t rows[4];
  const int32_t n = ShownOptionRows(rows);
  for (int32_t i = 0; i < n; ++i) {
    const RECT cell = OptionCell(i);
    if (local.x >= cell.left && local.x < cell.right && local.y >= cell.top && local.y < cell.bottom) return rows[i];
  }
  return 0;
}

void CFLSummary::LayoutTextArea() {
  int32_t rows[4];
  const int32_t end = viewRect.right - kFLSummaryEdge - kFLSummaryIconSize * ShownOptionRows(rows);
  textArea = RECT{end - textWidth, viewRect.top, end, viewRect.bottom};
}

void CFLSummary::SetStatusText(const unsigned char* text) {
  CopyCut(statusText, text, kFLSummaryTextMax);
  FocusDraw();
  textWidth = PortStringWidth(statusText);
  UnfocusDraw();
  // The old area is kept before the layout replaces it. Both are invalidated, so a shorter text
  // does not leave the end of a longer one on screen.
  const RECT old = textArea;
  LayoutTextArea();
  if (hwnd == nullptr) return;
  InvalRect(old);
  InvalRect(textArea);
}

void CFLSummary::SetLeadingText(const unsigned char* text) {
  CopyCut(leadingText, text, kFLSummaryTextMax);
  InvalidateAll();
}

void CFLSummary::SetTrailingText(const unsigned char* text) {
  CopyCut(trailingText, text, 255);
  InvalidateAll();
}

void CFLSummary::SetCounts(int32_t add, int32_t c1, int32_t c2, int32_t del) {
  if (add == 0) {
    count1 = c1;
    count2 = c2;
    deleted = del;
  } else {
    // Here the arguments are changes and may be negative: a count1 of 5 with c1 -2 becomes 3.
    count1 += c1;
    count2 += c2;
    deleted += del;
  }
  InvalidateAll();
}

void CFLSummary::SetHidden(int32_t count) {
  hidden = count;
  InvalidateAll();
}

void CFLSummary::UpdateListCounts() {
  if (list == nullptr) return;
  const bool calendar = IsCalendarContainerType(objectType);
  ListStatistics stats;
  list->GetStatistics(&stats, calendar);
  if (calendar) {
    SetCounts(0, stats.events, stats.tasks, stats.deleted);
  } else {
    // Folder-like items are taken out of the total, so 12 items with 3 folder-like ones show as 9
    // and 3.
    SetCounts(0, stats.total - stats.folderLike, stats.folderLike, stats.deleted);
  }
}

void CFLSummary::EnableAutoUpdate() {
  autoUpdate = 1;
  // ListChanged did nothing while autoUpdate was off, so the counts are brought up to date at
  // once.
  UpdateListCounts();
}

void CFLSummary::ListChanged() {
  if (autoUpdate) UpdateListCounts();
}

void CFLSummary::ParentResized(int32_t dh, int32_t dv) {
  CPane::ParentResized(dh, dv);
  // LayoutTextArea reads viewRect, so it has to follow the base class's resize.
  LayoutTextArea();
  InvalRect(textArea);
}

void CFLSummary::Click(POINT /*local*/) {
  UpdateListCounts();
  CWin* window = TopWindowOf(this);
  if (window != nullptr && !window->active) window->Select();
}

void CFLSummary::AdjustCursor(POINT local) {
  const int32_t row = OptionRowAt(local);
  if (row == 0) {
    UpdateHelpTip(this, nullptr, nullptr, 0, local.x, local.y, 1);
    return;
  }
  int32_t rows[4];
  const int32_t n = ShownOptionRows(rows);
  RECT cell{};
  for (int32_t i = 0; i < n; ++i) {
    if (rows[i] == row) cell = OptionCell(i);
  }
  unsigned char tip[256] = {};
  (void)KLGetIndString(tip, kFLSummaryTips, row);
  UpdateHelpTip(this, &cell, reinterpret_cast<const char*>(tip + 1), tip[0], local.x, local.y, 1);
}

std::vector<CFLSummary::TextPiece> CFLSummary::TextPieces() const {
  auto text = [](const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); };
  auto count = [&](int32_t n, int32_t singular, int32_t plural) {
    unsigned char label[256] = {};
    (void)KLGetIndString(label, kFLSummaryLabels, n == 1 ? singular : plural);
    // The label follows the number directly, so any space between them has to be in the label
    // string. A count of 0 takes the plural.
    return std::to_string(n) + text(label);
  };
  const bool calendar = IsCalendarContainerType(objectType);
  std::vector<TextPiece> pieces;
  pieces.push_back({0, text(leadingText)});
  pieces.push_back({kCountsGap, count(count1, calendar ? kLabelEvent : kLabelFile, calendar ? kLabelEvents : kLabelFiles)});
  pieces.push_back({kItemGap, count(count2, calendar ? kLabelTask : kLabelFolder, calendar ? kLabelTasks : kLabelFolders)});
  // The first two counts are shown even at 0, while hidden and deleted items appear only when
  // there are some.
  if (hidden > 0) pieces.push_back({kItemGap, count(hidden, kLabelHidden, kLabelHiddenPlural)});
  if (deleted > 0) pieces.push_back({kItemGap, count(deleted, kLabelDeleted, kLabelDeleted)});
  pieces.push_back({kCountsGap, text(trailingText)});
  return pieces;
}

void CFLSummary::Draw(const RECT& /*area*/) {
  const RECT f = viewRect;
  const bool threeD = Port3DLook() != 0;
  if (threeD) {
    RECT band{f.left, f.top + 1, f.right, f.bottom - 1};
    RECT bounds{};
    if (PortTileProc tile = PortBackgroundTiler(&bounds); tile != nullptr) {
      tile(PortGetDC(), &band, &bounds);
    } else {
      HBRUSH face = CreateSolidBrush(PortGetSysColor(kPortColorFace));
      FillRect(PortGetDC(), &band, face);
      DeleteObject(face);
    }
    HorizontalLine(f.left, f.right, f.top, kPortColorShadow);
    HorizontalLine(f.left, f.right, f.top + 1, kPortColorHighlight);
  } else {
    PortEraseRect(&f);
  }

  const bool calendar = IsCalendarContainerType(objectType);
  const RECT icon{f.left + kFLSummaryEdge, f.bottom - 1 - kFLSummaryIconSize, f.left + kFLSummaryEdge + kFLSummaryIconSize,
                  f.bottom - 1};
  (void)PortPlotIconID(&icon, calendar ? kFLSummaryCalendarIcon : kFLSummaryKindIcons + kind, 0);

  HorizontalLine(f.left, f.right, f.bottom - 1, threeD ? kPortColorShadow : kPortColorWindowText);
  if (!threeD) HorizontalLine(f.left, f.right, f.bottom - 3, kPortColorWindowText);

  // The counts: the pen advances as each piece is drawn.
  PortSysColor(kPortColorWindowText, 0);
  const int32_t baseline = f.bottom - kBaselineLift;
  PortMoveTo(f.left + kTextStart, baseline);
  for (const TextPiece& piece : TextPieces()) {
    PortMove(piece.gap, 0);
    PortDrawText(piece.text.data(), static_cast<int32_t>(piece.text.size()));
  }
  POINT pen{};
  PortGetPen(&pen);

  // Option icons from the right, while they stay clear of the text.
  int32_t rows[4];
  const int32_t shown = ShownOptionRows(rows);
  int32_t leftmost = f.right - kFLSummaryEdge;
  for (int32_t i = 0; i < shown; ++i) {
    const RECT cell = OptionCell(i);
    // The pen stands at the end of the counts. Cells go steadily left, so once one would overlap
    // the text the remaining ones would too.
    if (cell.left < pen.x) break;
    (void)PortPlotIconID(&cell, kOptionIcons[rows[i] - 1].icon, 0);
    leftmost = cell.left;
  }

  textWidth = PortStringWidth(statusText);
  // The status text ends at the leftmost drawn icon if it fits. With the pen at 300 and leftmost
  // 380, a width of 60 starts at 320; a width of 100 would need 400, so the text carries on from
  // the pen at 300.
  if (pen.x + textWidth <= leftmost) PortMoveTo(leftmost - textWidth, baseline);
  PortSysColor(kPortColorWindowText, 0);
  PortDrawString(statusText);
}
