// The folder pane's items in the icon views: their labels and icons, where each part of an
// item lies around its stored position, and the cells drawn there.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "client/lists/mlitem.h"
#include "client/listwin/folderpane.h"
#include "client/objects/drawport.h"
#include "runtime/klstrlist.h"

namespace {

// Sent by MoveItem once the new place is stored, to name the part of the record that SendItemPart
// is given.
constexpr int32_t kPartPosition = 2;
// The item's anchor lies this far from its stored position.
constexpr int32_t kAnchorH = 16, kAnchorV = 29;
// The large icon is centred over the anchor and ends at it. The small one is centred on the
// anchor's height and starts at its column.
constexpr int32_t kIconSize = 32, kSmallIconSize = 16;
constexpr int32_t kLargeBadge = 16, kSmallBadge = 12;
// Stands in for a stored icon id of 0.
constexpr int32_t kDefaultIcon = 8;
// Cached in the record's reserved words (zero whenever the record is built from server data).
constexpr int32_t kCacheLabelWidth = 0;

// Types for which UpdateItemLabel picks the name over the subject, whatever the item's flag says.
bool IsNamedByName(int32_t type) { return IsListedContainerType(type); }

// Text styles of the drawing layer.
constexpr int32_t kFaceBold = 1, kFaceItalic = 2, kFaceUnderline = 4;
// Status flags the name and subject columns show (A the low byte, B the high).
constexpr uint8_t kStatusAItalic = 0x02, kStatusANoUnderline = 0x04, kStatusABold = 0x40;
constexpr uint8_t kStatusBLink = 0x10;
constexpr int32_t kPrefixList = 142, kPrefixTo = 4;
constexpr int32_t kPriorityList = 165, kClassList = 166;
constexpr int32_t kColOccurrence = 8200, kIconOccurrence = 2025;
// Shift of a group member's text in the tree or group sort column of the list view.
constexpr int32_t kMemberIndent = 20;

// The marks an item's options put before its subject: "Registered: ", its priority and its
// class, at most 99 characters.
void SubjectMarks(const MLItem& item, unsigned char* out) {
  out[0] = 0;
  const uint32_t options = static_cast<uint32_t>(GetMLItemLong(&item, kMLFieldOptions));
  // Bit 0x2 adds no text, so options holding nothing else are done here.
  if ((options & ~uint32_t{0x2}) == 0) return;
  std::string text;
  if (options & 0x1) text += "Registered: ";
  unsigned char part[256];
  // Each field is a string index of 1 to 7, with 0 meaning no mark. Options 0x45 give "Registered:
  // " from bit 0x1, priority string 2 from (0x45 & 0xE0) >> 5, and class string 1 from (0x45 &
  // 0x1C) >> 2.
  if (const uint32_t n = (options & 0xE0) >> 5; n != 0 && KLGetIndStringMax(part, kPriorityList, static_cast<int32_t>(n), 99))
    text.append(reinterpret_cast<char*>(part + 1), part[0]);
  if (const uint32_t n = (options & 0x1C) >> 2; n != 0 && KLGetIndStringMax(part, kClassList, static_cast<int32_t>(n), 99))
    text.append(reinterpret_cast<char*>(part + 1), part[0]);
  // The joined text can pass 99 even though each part is limited, so the cut is made once more.
  // Callers need room for 100 bytes, the length byte included.
  if (text.size() > 99) text.resize(99);
  out[0] = static_cast<unsigned char>(text.size());
  std::memcpy(out + 1, text.data(), text.size());
}

}  // namespace

// Works out everything the icon views cache in an item: which text is its label, the label's
// width, the icon to draw and the badges. All changes are made on a copy and reach the list only
// through StoreItem at the end, so a pointer got from ItemAt before the call must be fetched
// again. LabelWidth and DrawCell call this when kMLFlagIconResolved is clear.
void CMessageListTable::UpdateItemLabel(int32_t dsRow) {
  const MLItem* slot = items != nullptr ? items->ItemAt(dsRow) : nullptr;
  if (slot == nullptr) return;
  MLItem item = RowItem(slot);
  const int32_t type = item.info.kind;
  // Kinds 6 and 22 keep the choice their flag already holds. Containers start from the name, the
  // other kinds from the subject.
  bool subject = (item.clientFlags & kMLFlagIconTitleSubject) != 0;
  if (IsNamedByName(type)) {
    subject = false;
  } else if (type != 6 && type != 22) {
    subject = true;
  }
  unsigned char name[256] = {}, title[256] = {};
  (void)GetMLItemPString(&item, kMLFieldName, name);
  (void)GetMLItemPString(&item, kMLFieldSubject, title);
  // An empty choice gives way to the other text. If both are empty the label stays empty and its
  // width is -1.
  if ((subject ? title[0] : name[0]) == 0) subject = !subject;
  const unsigned char* label = subject ? title : name;
  int32_t width = -1;
  if (label[0] != 0) {
    // The width depends on the font in force, so it is measured with the pane's drawing set up,
    // and the setup is undone straight after.
    FocusDraw();
    width = PortStringWidth(label);
    UnfocusDraw();
  }
  // The cache word is 16 bits wide. Without the clamp a very wide label would wrap to a wrong or
  // negative width.
  item.reserved[kCacheLabelWidth] = static_cast<int16_t>(std::clamp(width, -1, 32767));
  item.clientFlags = subject ? (item.clientFlags | kMLFlagIconTitleSubject) : (item.clientFlags & ~kMLFlagIconTitleSubject);
  // The icon: the stored one (0 the default; negative ids count as positive). One the
  // client does not hold is asked for, and the type's own is shown meanwhile.
  int32_t icon = item.info.iconId;
  if (icon == 0) icon = kDefaultIcon;
  icon = icon < 0 ? -icon : icon;
  RECT bounds{};
  if (GetIconBounds(&bounds, icon) == 0 && owner != nullptr) {
    owner->hooks()->AskForIcon(icon);
    icon = owner->hooks()->TypeIconId(type);
  }
  // The id to draw is kept apart from info.iconId, which still names the wanted icon, so
  // IconArrived can find the item when that icon comes in.
  item.iconId = static_cast<int16_t>(icon);
  // Badges from the status: 0x1 a mark (deleted, else flagged without its answer, else
  // unread), 0x2 status 0x2000.
  const uint8_t a = item.info.flagsA, b = item.info.flagsB;
  bool mark = false;
  // The first matching state decides alone. A flagged item with kMLStatusA20 set gets no mark even
  // if it is also unread.
  if (a & kMLStatusADeleted) {
    mark = true;
  } else if (a & kMLStatusAFlagged) {
    mark = !(a & kMLStatusA20);
  } else {
    mark = (a & kMLStatusAUnread) != 0;
  }
  // Both badge bits are cleared before they are set again, or a badge would outlive its status.
  // The item counts as resolved even while the type's icon stands in, which keeps each redraw from
  // asking for the missing icon again.
  item.clientFlags = (item.clientFlags & ~uint32_t{kItemBadgeMark | kItemBadgeOther}) | (mark ? kItemBadgeMark : 0) |
                     ((b & 0x20) ? kItemBadgeOther : 0) | kMLFlagIconResolved;
  (void)items->StoreItem(item);
}

// Makes the shown items that name this icon resolve again: clearing kMLFlagIconResolved sends the
// next LabelWidth or DrawCell of the icon through UpdateItemLabel, which now finds the icon.
// Returns how many rows were invalidated, 0 for an id that is not positive.
int32_t CMessageListTable::IconArrived(int32_t iconId) {
  if (items == nullptr || iconId <= 0) return 0;
  int32_t redrawn = 0;
  for (int32_t row = 0; row < rowCount; ++row) {
    const MLItem* item = items->ItemAt(GetDSRow(row));
    if (item == nullptr) continue;
    // Stored ids may be negative, and UpdateItemLabel asks for them as positive, so the sign is
    // dropped before comparing.
    const int32_t named = item->info.iconId < 0 ? -item->info.iconId : item->info.iconId;
    if (named != iconId) continue;
    MLItem again = RowItem(item);  // the slot holds only the record's used bytes
    again.clientFlags &= ~kMLFlagIconResolved;
    (void)items->StoreItem(again);
    InvalidateRow(row, 0);
    ++redrawn;
  }
  return redrawn;
}

// Returns the cached width in pixels, filling the cache on first use. The result is -1 for a
// missing item or an empty label, so callers must clamp it before doing arithmetic.
int32_t CMessageListTable::LabelWidth(int32_t dsRow) {
  const MLItem* item = items != nullptr ? items->ItemAt(dsRow) : nullptr;
  if (item == nullptr) return -1;
  if (!(item->clientFlags & kMLFlagIconResolved)) {
    UpdateItemLabel(dsRow);
    // UpdateItemLabel stores the record again, so the earlier pointer may no longer be good.
    item = items->ItemAt(dsRow);
    if (item == nullptr) return -1;
  }
  return item->reserved[kCacheLabelWidth];
}

// Gives each item without a place a free grid cell, in reading order from the top left. The first
// pass notes the cells in use and the items to place, and the second hands out cells, so no new
// item lands on a cell that an item further down the list already holds.
void CMessageListTable::PlaceUnplacedItems() {
  // Cleared before any work, so a GetCellRect call made while this runs does not start it again.
  placementDue = false;
  if (items == nullptr || displayMode == kDisplayList) return;
  // Grid cells by (column, row); a placed item holds the cell its place snaps to.
  auto cellOf = [](int32_t h, int32_t v) {
    // Adding half a cell snaps to the nearest column instead of the one to the left. Places left
    // of the grid count as column 0.
    const int32_t c = std::max<int32_t>(0, (h + kDragGridH / 2 - kDragGridOffsetH) / kDragGridH);
    const int32_t r = std::max<int32_t>(0, (v + kDragGridV / 2 - kDragGridOffsetV) / kDragGridV);
    // Row in the high 32 bits, column in the low 32, the same packing as the key built below.
    return (static_cast<int64_t>(r) << 32) | static_cast<uint32_t>(c);
  };
  std::unordered_set<int64_t> taken;
  std::vector<int32_t> unplaced;
  for (int32_t row = 0; row < rowCount; ++row) {
    const int32_t ds = GetDSRow(row);
    const MLItem* item = items->ItemAt(ds);
    if (item == nullptr) continue;
    // A stored position of (0, 0) means the item was never placed.
    if (item->info.posH == 0 && item->info.posV == 0) {
      unplaced.push_back(ds);
    } else {
      taken.insert(cellOf(item->info.posH, item->info.posV));
    }
  }
  if (unplaced.empty()) return;
  // As many columns as fit beside each other: an item reaches half a cell right of its anchor.
  const int32_t width = viewRect.right - viewRect.left;
  // With 2.5 cells left after the margins, the division gives 2 and the sum 3: columns 0 to 2 fit.
  // A pane too narrow for one column still gets one, which also keeps the division by across
  // valid.
  const int32_t across = std::max<int32_t>(1, (width - kDragGridOffsetH - kAnchorH - kDragGridH / 2) / kDragGridH + 1);
  int64_t next = 0;
  for (const int32_t ds : unplaced) {
    int64_t key = 0;
    do {
      // With across at 4, a count of 5 is row 1, column 1. The count only rises, so a cell given
      // out here cannot come up again and need not be added to taken.
      key = (static_cast<int64_t>(next / across) << 32) | static_cast<uint32_t>(next % across);
      ++next;
    } while (taken.count(key) != 0);
    MLItem item = RowItem(items->ItemAt(ds));
    const int64_t h = kDragGridOffsetH + static_cast<int64_t>(key & 0xFFFFFFFF) * kDragGridH;
    const int64_t v = kDragGridOffsetV + (key >> 32) * kDragGridV;
    if (v > 32767) break;  // the record's coordinates are 16-bit: the rest stay where they are
    item.info.posH = static_cast<int16_t>(h);
    item.info.posV = static_cast<int16_t>(v);
    (void)items->StoreItem(item);
  }
  // Newly placed items can change the extent of the content.
  if (CanDraw()) AdjustScrollBars();
}

// Gives the rectangle of one part of an item in the icon views, in the coordinates of its stored
// position. False means there is nothing to draw or hit: list mode, a column out of range, no such
// item, or a label or badge the item does not show.
bool CMessageListTable::GetCellRect(int32_t dsRow, int32_t column, RECT* rect) {
  if (displayMode == kDisplayList || column < kCellPosition || column > kColIconTitle) return false;
  // Positions are read just below, so items still waiting for a place must get one first.
  if (placementDue) PlaceUnplacedItems();
  const MLItem* item = items != nullptr ? items->ItemAt(dsRow) : nullptr;
  if (item == nullptr) return false;
  const int32_t h = item->info.posH, v = item->info.posV;
  const int32_t label = std::max<int32_t>(LabelWidth(dsRow), 0);
  item = items->ItemAt(dsRow);  // the label's update may have stored the record again
  // Read only after LabelWidth, because resolving the item is what sets the badge bits.
  const bool showMark = (item->clientFlags & kItemBadgeMark) != 0, showOther = (item->clientFlags & kItemBadgeOther) != 0;
  const int32_t lineHeight = std::max<int32_t>(fontInfo.ascent + fontInfo.descent + fontInfo.leading, 1);
  const bool labels = !(flPaneAttrs & kFLNoLabels);
  // An item stored at (100, 50) has its anchor at (116, 79). Its large icon then covers (100, 47)
  // to (132, 79).
  const int32_t ax = h + kAnchorH, ay = v + kAnchorV;
  RECT icon{}, title{}, mark{}, other{};
  if (displayMode == kDisplayLargeIcons) {
    icon = RECT{ax - kIconSize / 2, ay - kIconSize, ax + kIconSize / 2, ay};
    // The right edge is counted from the left one, so an odd width loses no pixel: with the anchor
    // at 116, a label of 41 runs from 95 to 138, its width plus one pixel on either side.
    title = RECT{ax - label / 2 - 1, ay, ax - label / 2 + label + 1, ay + lineHeight};
    // Starts at the icon's right edge and 4 pixels above its top, so the badge lies beside the
    // picture and not over it.
    mark = RECT{ax + kIconSize / 2, ay - kIconSize - 4, ax + kIconSize / 2 + kLargeBadge, ay - kIconSize - 4 + kLargeBadge};
    other = RECT{ax + kIconSize / 2, v + 17, ax + kIconSize / 2 + kLargeBadge, v + 17 + kLargeBadge};
  } else {
    // Covers v + 21 to v + 37, which is 8 pixels on either side of the anchor's height.
    icon = RECT{h + 16, v + 21, h + 32, v + 37};
    const int32_t top = ay - lineHeight / 2;
    // Starts 3 pixels right of the small icon and is centred on the anchor's height.
    title = RECT{h + 35, top, h + 35 + label + 2, top + lineHeight};
    mark = RECT{h + 16 + kSmallIconSize + 1, ay - 8 - 4, h + 16 + kSmallIconSize + 1 + kSmallBadge, ay - 8 - 4 + kSmallBadge};
    other = RECT{h + 32, v + 37, h + 32 + kSmallBadge, v + 37 + kSmallBadge};
  }
  switch (column) {
    // An empty rectangle at the anchor, the same point MoveItem takes as its target.
    case kCellPosition:
      *rect = RECT{ax, ay, ax, ay};
      return true;
    case kColIcon:
      *rect = icon;
      return true;
    case kColIconTitle:
      if (!labels || label <= 0) return false;
      *rect = title;
      return true;
    case kColFlag:
      if (!showMark) return false;
      *rect = mark;
      return true;
    case kColAttachments:
      if (!showOther) return false;
      *rect = other;
      return true;
    // The icon joined with whatever else the item shows. The badges are added last because they
    // stick out past the icon.
    case kCellWholeItem: {
      RECT whole = icon;
      if (labels && label > 0) UnionRect(&whole, &whole, &title);
      if (displayMode == kDisplaySmallIcons) {
        whole.left = h + 16;
        // The right edge is h + 37 + label, the same as the title's, and it applies even when
        // labels are switched off.
        whole.right = std::max<int32_t>(whole.right, h + 16 + label + 21);
        // At least 16 pixels or one text line, counted from the higher of the icon and the title.
        // A line height of 20 puts the title at v + 19 and the bottom at v + 39.
        whole.bottom = std::max<int32_t>(whole.bottom, std::min<int32_t>(v + 21, title.top) + std::max<int32_t>(16, lineHeight));
      }
      if (showMark) UnionRect(&whole, &whole, &mark);
      if (showOther) UnionRect(&whole, &whole, &other);
      *rect = whole;
      return true;
    }
    default:
      return false;
  }
}

// Takes the new anchor point, not the stored position: (116, 79) is stored as (100, 50). The
// server side is told only after MoveItemTo has succeeded.
bool CMessageListTable::MoveItem(int32_t dsRow, int32_t h, int32_t v) {
  const MLItem* slot = items != nullptr ? items->ItemAt(dsRow) : nullptr;
  if (slot == nullptr) return false;
  if (!MoveItemTo(dsRow, POINT{h - kAnchorH, v - kAnchorV}, false, false)) return false;
  // The item is fetched again so that the record sent carries the new position.
  if (owner != nullptr) (void)owner->hooks()->SendItemPart(RowItem(items->ItemAt(dsRow)), kPartPosition);
  return true;
}

// Draws one cell. A missing record goes to the base class and list mode to DrawListCell; the icon
// views are drawn here, using what UpdateItemLabel cached.
void CMessageListTable::DrawCell(int32_t dsRow, int32_t column, const RECT& rect, int32_t selected, int32_t row,
                                 int32_t displayColumn) {
  const MLItem* item = items != nullptr ? items->ItemAt(dsRow) : nullptr;
  // An item may be drawn before anyone asked for its width, so the icon cell resolves it here.
  if (item != nullptr && column == kColIcon && !(item->clientFlags & kMLFlagIconResolved)) {
    UpdateItemLabel(dsRow);
    item = items->ItemAt(dsRow);
  }
  if (item == nullptr) {
    CSatPane::DrawCell(dsRow, column, rect, selected, row, displayColumn);
    return;
  }
  if (displayMode == kDisplayList) {
    DrawListCell(dsRow, *item, column, rect, selected, row, displayColumn);
    return;
  }
  switch (column) {
    case kColIcon: {
      if (item->iconId == 0) return;
      // The three states combine freely: a selected, pressed item from the default source gives
      // 0x480.
      const int32_t flags = (item->iconSource != 0 ? 3 : 0) | (selected ? 0x80 : 0) | (cellPressed ? 0x400 : 0);
      RECT r = rect;
      (void)PortPlotIconID(&r, item->iconId, flags);
      return;
    }
    case kColIconTitle: {
      if (flPaneAttrs & kFLNoLabels) return;
      unsigned char text[256] = {};
      (void)GetMLItemPString(item, (item->clientFlags & kMLFlagIconTitleSubject) ? kMLFieldSubject : kMLFieldName, text);
      // A selected label is not erased first; DrawCellText is told of the selection instead.
      if (!(displayListAttrs & 0x1) && !selected) EraseRect(rect);
      DrawCellText(reinterpret_cast<const char*>(text + 1), text[0], rect, selected, 0);
      return;
    }
    case kColFlag:
    case kColAttachments: {
      // The badges: the flag, and the attachment column's icon.
      CellValue cell{kCellNumber, 0, 0, nullptr};
      if (items->GetCellData(dsRow, column, &cell) != kNoErr || cell.kind != kCellNumber || cell.value == 0) return;
      // The flag column has one fixed icon, while the attachment cell's value is itself the icon
      // id.
      PlotTableIcon(rect, column == kColFlag ? int32_t{kIconFlag} : static_cast<int32_t>(cell.value), 0);
      return;
    }
    default:
      return;
  }
}

// Draws a bold prefix and then the text in its own face within one rectangle. Both are
// length-prefixed strings, and the prefix may be null or empty.
void CMessageListTable::DrawStyledText(const unsigned char* prefix, const unsigned char* text, int32_t face,
                                       const RECT& rect, int32_t selected) {
  RECT r = rect;
  if (prefix != nullptr && prefix[0] != 0) {
    PortTextFace(kFaceBold);
    // Measured after bold is set, or the text would start inside the wider bold prefix.
    const int32_t width = PortStringWidth(prefix);
    DrawCellText(reinterpret_cast<const char*>(prefix + 1), prefix[0], r, selected, 0);
    // A prefix wider than the cell leaves an empty rectangle, not an inverted one, and the text is
    // then skipped.
    r.left = std::min<int32_t>(r.right, r.left + width);
  }
  PortTextFace(face);
  if (r.left < r.right) DrawCellText(reinterpret_cast<const char*>(text + 1), text[0], r, selected, 0);
  // Back to plain, so the style does not carry over into the next cell.
  PortTextFace(0);
}

// Returns the text DrawListCell puts before a name or subject, without drawing it. The two must
// stay in step: the same string, the same limit of 9 and the same SubjectMarks.
std::string CMessageListTable::CellLead(int32_t dsRow, int32_t column) {
  const MLItem* item = items != nullptr ? items->ItemAt(dsRow) : nullptr;
  if (item == nullptr) return {};
  unsigned char lead[256] = {};
  if (column == kColName && (item->info.flagsA & kMLStatusAFlagged)) (void)KLGetIndStringMax(lead, kPrefixList, kPrefixTo, 9);
  if (column == kColSubject) SubjectMarks(*item, lead);
  return std::string(reinterpret_cast<const char*>(lead + 1), lead[0]);
}

// Draws the name, subject and occurrence columns of the list view, which need styles, prefixes or
// computed icons, and leaves other columns to the base class.
void CMessageListTable::DrawListCell(int32_t dsRow, const MLItem& item, int32_t column, const RECT& rect, int32_t selected, int32_t row,
                                     int32_t displayColumn) {
  RECT r = rect;
  // Members are indented only in the column that carries the tree or the group key, so the other
  // columns stay aligned.
  const bool indented = IsMember(row) && (column == treeColumn || column == groupSortKeyDSCol);
  switch (column) {
    case kColName: {
      unsigned char name[256] = {}, to[256] = {};
      (void)GetMLItemPString(&item, kMLFieldName, name);
      int32_t face = 0;
      const uint32_t rightsWord = owner != nullptr ? owner->rights : 0;
      // Underlined only when all four conditions hold: kind 1, neither status bit set, and right
      // 0x4 present in the owner's rights.
      if (item.info.kind == 1 && !(item.info.flagsB & kStatusBLink) && !(item.info.flagsA & kStatusANoUnderline) &&
          (rightsWord & 0x4)) {
        face |= kFaceUnderline;
      }
      if (item.info.flagsA & kStatusAItalic) face |= kFaceItalic;
      if (item.info.flagsA & kMLStatusAFlagged) (void)KLGetIndStringMax(to, kPrefixList, kPrefixTo, 9);
      if (indented) r.left += kMemberIndent;
      // The empty text covers the whole cell, while the name below gets only the part right of the
      // indent.
      if (selected) DrawCellText("", 0, rect, selected, 0);
      DrawStyledText(to, name, face, r, selected);
      return;
    }
    case kColSubject: {
      unsigned char subject[256] = {}, marks[256] = {};
      (void)GetMLItemPString(&item, kMLFieldSubject, subject);
      SubjectMarks(item, marks);
      // The bold status shows only when no marks precede the subject, since those are drawn bold
      // themselves.
      const int32_t face = marks[0] == 0 && (item.info.flagsA & kStatusABold) ? kFaceBold : 0;
      if (indented) r.left += kMemberIndent;
      if (selected) DrawCellText("", 0, rect, selected, 0);
      DrawStyledText(marks, subject, face, r, selected);
      return;
    }
    case kColOccurrence: {
      if (selected) DrawCellText("", 0, rect, selected, 0);
      int32_t id = kIconOccurrence;
      // While an item is in progress its value picks a later icon: a value of 3 draws 2028.
      // Otherwise 2025 is drawn.
      if (item.clientFlags & kMLFlagInProgress) id += GetMLItemLong(&item, kColOccurrence);
      RECT icon = rect;
      (void)PortPlotIconID(&icon, id, selected ? 0x80 : 0);
      return;
    }
    default:
      CSatPane::DrawCell(dsRow, column, rect, selected, row, displayColumn);
      return;
  }
}
