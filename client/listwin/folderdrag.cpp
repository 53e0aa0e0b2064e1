// The folder pane as a drag source and drop target, and the in-place rename of an item.
#include <algorithm>
#include <cstring>

#include "client/graphics/datatypes.h"
#include "client/graphics/dragdrop.h"
#include "client/lists/mlitem.h"
#include "client/listwin/folderpane.h"
#include "client/objects/editpane.h"
#include "client/objects/mouse.h"
#include "runtime/klalert.h"

namespace {

// Part codes passed to SendItemPart and SendItemPartRecord, telling which part of an item changed;
// this group and the two name codes below are not one numeric range.
constexpr int32_t kPartPosition = 2;
constexpr int32_t kPartReadState = 15;
constexpr int32_t kPartUndelete = 48;
// The session's capability flag that lets items be marked read and unread.
constexpr uint32_t kCapReadMarks = 0x200;
constexpr int32_t kPartSubject = 9;
constexpr int32_t kPartName = 8010;
// Bit of flagsB, the second status byte: 0x04 there is 0x04 << 8 = 0x400 in the whole status,
// while the flagsA bits below keep their value.
constexpr uint8_t kStatusBNoDrag = 0x04;  // status 0x400
constexpr uint8_t kStatusANoRename = 0x04;
constexpr uint8_t kStatusAHasLeave = 0x08;   // status 0x8
constexpr uint8_t kStatusALeaveGiven = 0x20;  // status 0x20

// The window a drag out of a folder pane started in, while its drag loop runs.
CWin* gDragOrigin = nullptr;

// Containers a drag can drop into or spring open.
bool IsContainerObjType(int32_t type) { return type == 0 || type == 1 || type == 2 || type == 10 || (type >= 24 && type <= 28); }

// Kinds 3, 4 and 12 go by their subject, but only when it can be read and is not empty; otherwise,
// as for other kinds, the name field is used. The result is length-prefixed.
bool DisplayNameOf(const MLItem& item, unsigned char* name) {
  const int32_t type = item.info.kind;
  if ((type == 3 || type == 4 || type == 12) && GetMLItemPString(&item, kMLFieldSubject, name) && name[0] != 0) {
    return true;
  }
  return GetMLItemPString(&item, kMLFieldName, name);
}

}  // namespace

// Turns a length-prefixed name into a NUL-terminated one. The caller's buffer must hold
// kSafeNameMax + 1 characters. A null or empty name, or one with nothing left after filtering,
// becomes "untitled".
void MakeSafeFileName(const unsigned char* name, char* out) {
  char kept[256];
  int32_t n = 0;
  const int32_t length = name != nullptr ? name[0] : 0;
  for (int32_t i = 0; i < length; ++i) {
    const unsigned char c = name[1 + i];
    // Separators go before the dots are tested, so "./.x" is first joined to "..x" and then cut to
    // "x".
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') continue;
    kept[n++] = static_cast<char>(c);
  }
  // A leading ".." (and the dots after it) would climb out of the folder the name lands in.
  int32_t start = 0;
  // One leading dot is kept, so ".cfg" stays as it is, while "...a" loses its three dots and
  // becomes "a".
  if (n >= 2 && kept[0] == '.' && kept[1] == '.') {
    while (start < n && kept[start] == '.') ++start;
  }
  // The limit applies to what follows the stripped dots; count is 0 when the name was dots alone.
  const int32_t count = std::min(n - start, kSafeNameMax);
  std::memcpy(out, kept + start, static_cast<size_t>(std::max(count, 0)));
  out[std::max(count, 0)] = 0;
  if (count <= 0) std::strcpy(out, "untitled");
}

// Rounds x to a grid line, the lines lying at offset plus multiples of grid. With grid 10 and
// offset 3, x = 17 gives (5 - 3 + 17) / 10 = 1 and so 13, while x = 18 gives 2 and so 23. A grid
// below 1 turns snapping off.
int32_t SnapToDragGrid(int32_t x, int32_t grid, int32_t offset) {
  if (grid < 1) return x;
  return ((grid / 2 - offset + x) / grid) * grid + offset;
}

// Makes one record per selected item that may be dragged, with h and v the point where the drag
// began. An open or waiting rename is dropped first, without storing its text. The result is empty
// when nothing selected can be dragged, and DragObjects then starts no drag.
std::vector<DragRecord> CMessageListTable::BuildDragRecords(int32_t h, int32_t v) {
  std::vector<DragRecord> records;
  CancelRename();
  for (int32_t row = 0; row < rowCount; ++row) {
    if (!IsSelected(row)) continue;
    // Selection counts the pane's rows, the list its own: GetDSRow goes from the first to the
    // second, FindRow back.
    const MLItem* item = items != nullptr ? items->ItemAt(GetDSRow(row)) : nullptr;
    if (item == nullptr || (item->info.flagsB & kStatusBNoDrag)) continue;
    DragRecord record;
    record.item = RowItem(item);
    record.sourcePane = this;
    if (displayMode == kDisplayList) {
      RECT r{};
      (void)GetRowRect(row, kCellWholeItem, &r);
      record.offsetV = v - r.top;
    } else {
      // The grip point relative to the item's origin; DropMoveWithin subtracts it again so that
      // the item does not jump to the pointer. An item at 100 gripped at 110 has offset 10, and
      // dropped at 150 it goes to 140 before snapping.
      record.offsetH = h - item->info.posH;
      record.offsetV = v - item->info.posV;
    }
    // Starts as zeros, so an item for which no name is written travels as "untitled".
    unsigned char name[256] = {};
    (void)DisplayNameOf(*item, name);
    char safe[kSafeNameMax + 1];
    MakeSafeFileName(name, safe);
    (void)SetMLItemPString(&record.item, kMLFieldName, safe, static_cast<int>(std::strlen(safe)));
    // Only the record's item carries the cleaned display name; the list's own item keeps its
    // fields.
    records.push_back(record);
  }
  return records;
}

// Moves an item to point, or by point when delta is set, and stores it in the list without telling
// the server. Returns false when the item is gone or the list refuses it.
bool CMessageListTable::MoveItemTo(int32_t dsRow, POINT point, bool delta, bool snap) {
  const MLItem* current = items != nullptr ? items->ItemAt(dsRow) : nullptr;
  if (current == nullptr) return false;
  const int32_t row = FindRow(dsRow);
  // Invalidated before and after the store: first the place the icon leaves, then the one it
  // arrives at.
  InvalidateRow(row, 0);
  MLItem item = RowItem(current);
  int32_t h = delta ? item.info.posH + point.x : point.x;
  int32_t v = delta ? item.info.posV + point.y : point.y;
  if (snap) {
    h = SnapToDragGrid(h, kDragGridH, kDragGridOffsetH);
    v = SnapToDragGrid(v, kDragGridV, kDragGridOffsetV);
  }
  // Positions are 16-bit. Clamping turns 40000 into 32767, where a bare cast would wrap it to
  // -25536.
  item.info.posH = static_cast<int16_t>(std::clamp(h, -32768, 32767));
  item.info.posV = static_cast<int16_t>(std::clamp(v, -32768, 32767));
  if (items->StoreItem(item) != kNoErr) return false;
  InvalidateRow(row, 0);
  return true;
}

// Puts one dragged icon down at the drop point. Only the record's index and offsets are used, and
// the item is read afresh from the list, since the record's copy has a changed name.
bool CMessageListTable::DropMoveWithin(const DragRecord& record, int32_t h, int32_t v) {
  if (record.sourcePane != this) return false;
  const int32_t dsRow = record.item.index;
  if (items == nullptr || items->ItemAt(dsRow) == nullptr) return false;
  if (!MoveItemTo(dsRow, POINT{h - record.offsetH, v - record.offsetV}, false, true)) return false;
  if (CanDraw()) AdjustScrollBars();
  // After the move its position goes to the server.
  if (owner != nullptr) (void)owner->hooks()->SendItemPart(RowItem(items->ItemAt(dsRow)), kPartPosition);
  return true;
}

// Arms an in-place rename that Idle opens later. Only the name, subject and icon title columns can
// be renamed; a click elsewhere arms nothing.
void CMessageListTable::ScheduleRename(int32_t dsRow, int32_t dsCol, uint32_t now) {
  if (dsCol != kColName && dsCol != kColSubject && dsCol != kColIconTitle) return;
  renameRow = dsRow;
  renameColumn = dsCol;
  // Waiting out the double-click time lets a second click arrive first, and DblClick then cancels
  // the rename.
  renameDue = now + GetDblTime();
}

// Drops an open edit without storing it, and a rename still waiting for its time as well.
void CMessageListTable::CancelRename() {
  if (renameEditor != nullptr) {
    CPropertyRoot::Dispose(renameEditor);
    renameEditor = nullptr;
  }
  renameRow = -1;
}

// Called from Idle until the time is due. Returns true once the editor is up; each failure after
// the due time clears renameRow, so that Idle does not try again on every pass.
bool CMessageListTable::OpenRenameEditor(uint32_t now) {
  // The signed difference makes a time before the due one negative: now 100 and due 130 give -30,
  // where the unsigned result would be huge and pass as overdue.
  if (renameRow < 0 || renameEditor != nullptr || static_cast<int32_t>(now - renameDue) < 0) return false;
  const MLItem* item = items != nullptr ? items->ItemAt(renameRow) : nullptr;
  // Needs the 0x20 right in the folder and an item whose status does not forbid renaming.
  if (owner == nullptr || !(owner->rights & 0x20) || item == nullptr || (item->info.flagsA & kStatusANoRename)) {
    renameRow = -1;
    return false;
  }
  DeselectAll();
  // The icon title stands for either field. It is settled here because the cell lookup, the length
  // limit and CommitRename's choice of part code all depend on the real column.
  if (renameColumn == kColIconTitle) renameColumn = (item->clientFlags & 0x4) ? kColSubject : kColName;
  RECT cell{};
  const int32_t row = FindRow(renameRow);
  if (displayMode == kDisplayList) {
    (void)GetRowRect(row, DisplayColumnOf(renameColumn), &cell);
  } else {
    (void)GetRowRect(row, kCellWholeItem, &cell);
  }
  char text[257];
  CellValue value{kCellText, 256, 0, text};
  // When the old text can't be read, the edit starts empty.
  if (items->GetCellData(renameRow, renameColumn, &value) != kNoErr) value.length = 0;
  auto* editor = new CEditPane;
  if (editor != nullptr) editor->multiLine = 0;
  if (editor == nullptr || !CanDraw() || editor->Create(this, 0, cell, kRenameEditorId, this, -1) != 0) {
    CPropertyRoot::Dispose(editor);
    renameRow = -1;
    return false;
  }
  const int32_t limit = renameColumn == kColName ? kRenameNameMax : kRenameOtherMax;
  editor->SetLimit(limit);
  // Tab, Return and Enter end the edit: they go to the pane, which commits it; so does
  // Escape, on which the pane drops the edit.
  static const int32_t kRenameHostKeys[] = {9, 13, 145, 27, 0};
  // The array is static because it has to outlast this call: the editor goes on taking keys after
  // it returns.
  editor->hostKeys = kRenameHostKeys;
  (void)editor->SetText(text, std::clamp<int32_t>(value.length, 0, limit));
  (void)editor->DoCommand(kCmdSelectAll);
  ShowWindow(editor->hwnd, SW_SHOW);
  SetFocus(editor->hwnd);
  // Set only when the editor is ready: a non-null renameEditor is what makes Click and DoKey
  // commit, and keeps Idle from opening another.
  renameEditor = editor;
  return true;
}

// Ends the edit and returns true only if a changed text was stored. An unchanged text also gives
// false, so refused is what tells a blank name apart from it.
bool CMessageListTable::CommitRename(bool* refused) {
  if (refused != nullptr) *refused = false;
  if (renameEditor == nullptr) {
    renameRow = -1;
    return false;
  }
  const int32_t limit = renameColumn == kColName ? kRenameNameMax : kRenameOtherMax;
  char edited[256] = {};
  int32_t n = renameEditor->GetText(edited, 255);
  n = std::clamp<int32_t>(n, 0, limit);
  // An empty text passes this test too, since all_of is true for an empty range.
  if (std::all_of(edited, edited + n, [](char c) { return c == ' '; })) {
    // No name at all is never sent: the editor goes and the item keeps the name it had.
    CancelRename();
    // The editor and renameRow are already cleared when the alert goes up, so a commit attempted
    // meanwhile finds nothing to do.
    if (refused != nullptr) *refused = true;
    (void)KLAlert(kAlertEmptyName);
    return false;
  }
  char current[257];
  CellValue value{kCellText, 256, 0, current};
  if (items->GetCellData(renameRow, renameColumn, &value) != kNoErr) value.length = 0;
  bool stored = false;
  // Lengths are compared first, so memcmp only runs on texts of equal length. An unchanged name is
  // neither stored nor sent to the server.
  if (value.length != n || std::memcmp(current, edited, static_cast<size_t>(n)) != 0) {
    CellValue change{kCellText, n, 0, edited};
    if (items->SetCellData(renameRow, renameColumn, &change) == 0) {
      stored = true;
      InvalidateRow(FindRow(renameRow), 0);
      // Read again after the store, so that the server is sent the new text.
      const MLItem* item = items->ItemAt(renameRow);
      if (owner != nullptr && item != nullptr) {
        (void)owner->hooks()->SendItemPart(RowItem(item), renameColumn == kColSubject ? kPartSubject : kPartName);
      }
    }
  }
  // The editor goes even when the list refused the change; the item then shows its old text.
  CPropertyRoot::Dispose(renameEditor);
  renameEditor = nullptr;
  renameRow = -1;
  return stored;
}

// Acts on the first case that fits: a deleted item is undeleted, a flagged one is left alone, any
// other has its unread mark flipped. The list is updated before the server is told. Returns
// whether anything changed.
bool CMessageListTable::ClickFlagMark(int32_t dsRow) {
  const MLItem* slot = items != nullptr ? items->ItemAt(dsRow) : nullptr;
  if (slot == nullptr || owner == nullptr) return false;
  MLItem item = RowItem(slot);
  if (item.info.flagsA & kMLStatusADeleted) {
    // Marked deleted: the mark goes at once and the server is asked to undelete.
    item.info.flagsA = static_cast<uint8_t>(item.info.flagsA & ~kMLStatusADeleted);
    owner->AddOrUpdateItem(item);
    (void)owner->hooks()->SendItemPartRecord(kPartUndelete, dsRow, 0);
    return true;
  }
  // Without the session's read-mark capability nothing is flipped locally either, so the pane and
  // the server can't drift apart here.
  if ((item.info.flagsA & kMLStatusAFlagged) || !(owner->hooks()->SessionCapabilities() & kCapReadMarks)) return false;
  // The unread mark flips: 1 marks the item unread, 0 read.
  const bool unread = !(item.info.flagsA & kMLStatusAUnread);
  item.info.flagsA = static_cast<uint8_t>(unread ? (item.info.flagsA | kMLStatusAUnread) : (item.info.flagsA & ~kMLStatusAUnread));
  owner->AddOrUpdateItem(item);
  (void)owner->hooks()->SendItemPartRecord(kPartReadState, dsRow, unread ? 1 : 0);
  return true;
}

// Commits an open rename, handles the title and flag column shortcuts, then leaves selection to
// CSatPane. Afterwards it decides whether the click arms a preview or a rename.
void CMessageListTable::Click(int32_t h, int32_t v, int32_t hit, int32_t row, int32_t col, int32_t dsRow,
                              int32_t dsCol) {
  if (renameEditor != nullptr) (void)CommitRename();
  // A rename still waiting from an earlier click is dropped; this click may arm a new one below.
  renameRow = -1;
  if (displayMode == kDisplayList && hit == kHitCell && row == -1 && gEventState.rightButton) {
    // Over the titles the right button offers the column chooser.
    POINT at{};
    (void)GetCursorPos(&at);
    (void)ChooseColumns(at.x, at.y);
    return;
  }
  if (hit == kHitCell && dsCol == kColFlag && gEventState.control && !gEventState.shift) (void)ClickFlagMark(dsRow);
  // This and the next values are taken before CSatPane::Click, because that call can change the
  // selection, the focus and the last click.
  const bool wasSelected = hit == kHitCell && row >= 0 && IsSelected(row);
  const uint32_t previous = lastClickTime;
  const bool sameCell = row == lastClickRow && col == lastClickCol;
  const int32_t focusBefore = focusRow;
  inClick = 1;
  CSatPane::Click(h, v, hit, row, col, dsRow, dsCol);
  inClick = 0;
  if (focusRow != focusBefore && owner != nullptr) SchedulePreview(owner->hooks()->Ticks());
  // With a double-click time of 30, a click in the same cell at 1020 after one at 1000 counts as
  // double. One at 1050 does not, and on a selected row it arms a rename due at 1080.
  const bool doubleClick = sameCell && gEventState.time - previous < GetDblTime();
  // Only a plain left click on a row that was already selected arms a rename; the click that
  // selects a row never does.
  if (wasSelected && !doubleClick && !gEventState.control && !gEventState.shift && !gEventState.rightButton) {
    ScheduleRename(dsRow, dsCol, gEventState.time);
  }
}

bool CMessageListTable::DblClick(int32_t /*h*/, int32_t /*v*/, int32_t /*row*/, int32_t /*col*/, int32_t /*dsRow*/,
                                 int32_t /*dsCol*/) {
  // The first click of the pair may have armed a rename, which would otherwise open over the item
  // being opened.
  CancelRename();
  int32_t result = 0;
  (void)DispatchListCommand(3, &result);  // open the selection
  return true;
}

// Returns 1 when the key is used up here, else whatever CSatPane says. An open rename is settled
// before the key gets any other meaning.
int32_t CMessageListTable::DoKey(int32_t character, int32_t key) {
  constexpr int32_t kEnter = 13, kEnterKey = 145, kBackspace = 8, kDelete = 46, kEscape = 27;
  if (renameEditor != nullptr) {
    // Escape drops the edit; a name refused takes the key with it.
    if (key == kEscape || character == kEscape) {
      CancelRename();
      return 1;
    }
    bool refused = false;
    // A stored or refused name uses up the key; an unchanged one lets it go on to the handling
    // below.
    if (CommitRename(&refused) || refused) return 1;
  }
  int32_t result = 0;
  if (character == kEnter || key == kEnterKey) {
    (void)DispatchListCommand(3, &result);
    return 1;
  }
  if (key == kBackspace || key == kDelete) {
    (void)DispatchListCommand(144, &result);
    return 1;
  }
  // Ctrl and an arrow nudges the selected icons, unless the folder keeps its icons in place.
  constexpr int32_t kFirstNavigationKey = 35, kLastNavigationKey = 40;
  // The range 35 to 40 holds End and Home besides the four arrows. The key is reported as taken
  // without reaching CSatPane, so nothing moves.
  if (displayMode != kDisplayList && gEventState.control && key >= kFirstNavigationKey && key <= kLastNavigationKey &&
      (flPaneAttrs & kFLIconsFixed)) {
    return 1;
  }
  // Compared after the call, so a key that moves the focus schedules a preview just as a click
  // does.
  const int32_t focusBefore = focusRow;
  const int32_t taken = CSatPane::DoKey(character, key);
  if (focusRow != focusBefore && owner != nullptr) SchedulePreview(owner->hooks()->Ticks());
  return taken;
}

// Runs a whole drag: gDragOrigin and the drag source are set only around DragItemRecords, and
// during it this same pane may get DragAction calls as a target.
void CMessageListTable::DragObjects(int32_t h, int32_t v) {
  lastDrag = BuildDragRecords(h, v);
  if (lastDrag.empty()) return;
  gDragOrigin = TopWindowOf(this);
  SetItemDragSource(owner != nullptr ? owner->hooks() : nullptr);
  (void)DragItemRecords(lastDrag, kDragAllowMove | kDragAllowCopy | kDragAllowLink);
  // Cleared before the windows are told that the drag ended, so IsDragged already answers false
  // while they handle it.
  gDragOrigin = nullptr;
  SetItemDragSource(nullptr);
  (void)ForEachWindow(
      [](CWin* window, void*) -> int32_t {
        (void)window->DoCommand(kCmdDragEnded);
        return 0;
      },
      nullptr);
}

bool CMessageListTable::IsDragged(int32_t dsRow) const {
  // lastDrag keeps its records after a drag is over, so the origin window is what tells that one
  // is still running.
  if (gDragOrigin == nullptr) return false;
  for (const DragRecord& r : lastDrag) {
    if (r.sourcePane == this && r.item.index == dsRow) return true;
  }
  return false;
}

// Returns the list row under the point, or -1 over titles, empty space or a missing item. The out
// values are written only on success, and either pointer may be null.
int32_t CMessageListTable::ItemAtPoint(int32_t h, int32_t v, int32_t* objectType, bool* locked) {
  int32_t row = -1, col = 0, dsRow = -1, dsCol = 0;
  RECT cell{};
  if (HitTest(h, v, &row, &col, &cell, &dsRow, &dsCol) != kHitCell || dsRow < 0) return -1;
  const MLItem* item = items != nullptr ? items->ItemAt(dsRow) : nullptr;
  if (item == nullptr) return -1;
  if (objectType != nullptr) *objectType = item->info.kind;
  if (locked != nullptr) *locked = (item->info.flagsB & kStatusBNoDrag) != 0;
  return dsRow;
}

// The drop highlight is the row's selection itself. Dragged rows are skipped because switching it
// off would deselect them in mid-drag.
void CMessageListTable::HighlightItem(int32_t dsRow, bool on) {
  if (dsRow < 0 || IsDragged(dsRow)) return;
  const int32_t row = FindRow(dsRow);
  if (row < 0) return;
  // The row alone changes: the dragged rows keep their selection.
  SetSelection(row, row, on ? kSelectRange : kDeselectRange);
}

// Works out the effect for the item under the pointer and moves the highlight to it if it can take
// the drop. A dsRow of -1 means the background. The highlighted row is left in dropHighlight,
// where the callers read the target.
int32_t CMessageListTable::DragOverItem(int32_t dsRow, int32_t flags, bool mayOpen) {
  int32_t effect = FlagsToViewKind(flags);
  const bool fromHere = gDragOrigin != nullptr && gDragOrigin == TopWindowOf(this);
  if (fromHere && (dropFlags & kDropNotOnSelf)) effect = kDragNone;
  // A pane that does not take moves offers a link in place of a copy or a move.
  if (!dropMoves && (effect == kDragCopy || effect == kDragMove)) effect = kDragLink;
  // Staying on the same item leaves dropHighlightTime alone; restarting it on each mouse move
  // would keep the container from ever springing open.
  if (dsRow == dropHighlight && dsRow >= 0) return effect;
  int32_t target = -1;
  const MLItem* item = dsRow >= 0 && items != nullptr ? items->ItemAt(dsRow) : nullptr;
  // An item that can't be a target counts as background, and the next test then decides whether
  // the drop is possible at all.
  if (item != nullptr && IsContainerObjType(item->info.kind) && mayOpen && !IsDragged(dsRow) &&
      effect >= kDragCopy && effect <= kDragLink) {
    target = dsRow;
  }
  if (target < 0 && !dropOnBackground && !(dropFlags & kDropAnywhere)) effect = kDragNone;
  if (target != dropHighlight) {
    // The old highlight goes off before the new one goes on, and the spring-open wait starts
    // afresh. HighlightItem ignores -1, so moving to or from the background needs no special case.
    HighlightItem(dropHighlight, false);
    HighlightItem(target, true);
    dropHighlight = target;
    dropHighlightTime = owner != nullptr ? owner->hooks()->Ticks() : 0;
    dropSprung = false;
  }
  return effect;
}

// A negative row brings the pane's own window to the front; otherwise the item is opened, unless
// it is itself being dragged.
void CMessageListTable::SpringOpen(int32_t dsRow) {
  if (dsRow < 0) {
    if (CWin* window = TopWindowOf(this); window != nullptr) window->Select();
    return;
  }
  if (IsDragged(dsRow) || owner == nullptr) return;
  const MLItem* item = items != nullptr ? items->ItemAt(dsRow) : nullptr;
  if (item == nullptr) return;
  const bool leave = (item->info.flagsA & kStatusAHasLeave) && !(item->info.flagsA & kStatusALeaveGiven);
  if (IsContainerObjType(item->info.kind) || leave) (void)owner->hooks()->OpenItem(RowItem(item));
}

// Phase 2 ends the hover and only clears the highlight, phase 3 is the drop, and other phases
// track the pointer. Data without items is passed on to DragFilesAction.
int32_t CMessageListTable::DragAction(int32_t phase, int32_t flags, int32_t x, int32_t y, CTransferData* data) {
  if (phase == 2) {
    HighlightItem(dropHighlight, false);
    dropHighlight = -1;
    return kDragNone;
  }
  const std::vector<MLItem> dropped = DraggedItems(data);
  if (dropped.empty()) return DragFilesAction(phase, flags, x, y, data);
  const int32_t dsRow = ItemAtPoint(x, y, nullptr, nullptr);
  // Testing the first record is enough, since BuildDragRecords fills lastDrag from one pane only.
  const bool fromHere = gDragOrigin != nullptr && !lastDrag.empty() && IsDragged(lastDrag.front().item.index);
  // Rows dragged out of a list shown as a list have no place of their own to move to.
  const bool backgroundTakes = !(fromHere && displayMode == kDisplayList);
  // DragOverItem reads dropOnBackground from the pane, so it is masked for that one call and then
  // put back.
  const bool keep = dropOnBackground;
  dropOnBackground = dropOnBackground && backgroundTakes;
  const int32_t effect = DragOverItem(dsRow, flags, true);
  dropOnBackground = keep;
  if (phase != 3) {
    const uint32_t now = owner != nullptr ? owner->hooks()->Ticks() : 0;
    if (dropHighlight >= 0 && !dropSprung && now - dropHighlightTime >= kSpringOpenTicks) {
      // Set before opening, so that a container springs open once per highlight, however long the
      // pointer rests on it.
      dropSprung = true;
      SpringOpen(dropHighlight);
    }
    return effect;
  }
  // Saved first, because clearing the highlight also resets dropHighlight.
  const int32_t target = dropHighlight;
  HighlightItem(dropHighlight, false);
  dropHighlight = -1;
  if (effect == kDragNone) return kDragNone;
  if (target < 0 && fromHere) {
    // Icons dropped back on their own pane move there.
    for (const DragRecord& r : lastDrag) (void)DropMoveWithin(r, x, y);
    return kDragMove;
  }
  if (owner == nullptr) return kDragNone;
  ItemDrop drop;
  drop.source = ItemDragSource();
  drop.effect = effect;
  // Declared outside the if because drop.target points at it until DropItems returns.
  MLItem container;
  if (target >= 0) {
    container = RowItem(items->ItemAt(target));
    drop.target = &container;
  }
  drop.items = DroppedItemsAt(data, x, y);
  // Only icon displays use positions, so a list display passes them on unsnapped.
  if (displayMode != kDisplayList) {
    for (DroppedItem& d : drop.items) {
      d.h = static_cast<int16_t>(SnapToDragGrid(d.h, kDragGridH, kDragGridOffsetH));
      d.v = static_cast<int16_t>(SnapToDragGrid(d.v, kDragGridV, kDragGridOffsetV));
    }
  }
  return owner->hooks()->DropItems(drop);
}

// The counterpart of DragAction for files and web addresses; it gets phases other than 2 and
// shares the same highlight.
int32_t CMessageListTable::DragFilesAction(int32_t phase, int32_t flags, int32_t x, int32_t y, CTransferData* data) {
  if (owner == nullptr || data == nullptr) return kDragNone;
  const std::vector<std::string> files = DraggedFiles(data);
  std::vector<uint8_t> address;
  // An address is looked for only when there are no files, so files win when the data offers both.
  if (files.empty() && (data->GetData(0, &address, dtURL) != 0 || address.empty())) return kDragNone;
  // Files are always copied in: into the container under the pointer, else the folder. An
  // address becomes a URL item of the folder itself.
  const int32_t dsRow = files.empty() ? -1 : ItemAtPoint(x, y, nullptr, nullptr);
  // The move flag is removed before the effect is chosen, and whatever DragOverItem then accepts
  // is reported as a copy. An address passes -1, so it depends on the background taking drops.
  const int32_t over = DragOverItem(dsRow, flags & ~kDragAllowMove, true);
  const int32_t effect = over != kDragNone ? kDragCopy : kDragNone;
  if (phase != 3) return effect;
  const int32_t target = dropHighlight;
  HighlightItem(dropHighlight, false);
  dropHighlight = -1;
  if (effect == kDragNone) return kDragNone;
  if (files.empty()) return owner->hooks()->DropAddress(std::string(address.begin(), address.end()), x, y);
  MLItem container;
  if (target >= 0) container = RowItem(items->ItemAt(target));
  // A null container stands for the folder itself.
  return owner->hooks()->DropFiles(files, target >= 0 ? &container : nullptr);
}

int32_t CMessageListTable::Idle() {
  // A failed load sets a new backgroundRetry, so a requested picture is tried again only every 60
  // ticks of 16 ms, about once a second, rather than on each idle pass.
  if (backgroundStale || (backgroundRequested && background == nullptr && GetTickCount() / 16 >= backgroundRetry)) {
    // Remembered so that the pane is also redrawn when the old picture went away and none replaced
    // it.
    const bool had = background != nullptr;
    LoadBackground();
    if ((had || background != nullptr) && CanDraw()) InvalidateAll();
  }
  // Opens the rename armed by Click once its time is due; until then the call returns without
  // effect.
  if (renameRow >= 0 && renameEditor == nullptr) (void)OpenRenameEditor(GetTickCount() / 16);
  if (owner != nullptr) (void)PreviewDue(owner->hooks()->Ticks());
  return CSatPane::Idle();
}
