// The folder pane's navigation: selecting an item, stepping to the next or previous item
// (or unread item) and opening it, the delayed preview of the focus row, and the rectangle
// the pane would like.
#include <algorithm>
#include <cstring>

#include "client/lists/listschema.h"
#include "client/lists/mlitem.h"
#include "client/objects/mouse.h"
#include "platform/win32/menus.h"
#include "client/listwin/folderpane.h"
#include "protocol/qvp_accessrights.h"
#include "client/listwin/listpreview.h"

namespace {

constexpr uint8_t kStatusHidden = 0x02;      // shown in italics: the rights decide
constexpr uint8_t kStatusNotFetched = 0x04;  // a file whose data is not on the server
constexpr int32_t kTypeFileLink = 5, kTypeFile = 6;

// Either callback may be null, so each is checked before it is called.
ViewPropertiesHooks gViewProperties;

}  // namespace

void SetViewPropertiesHooks(const ViewPropertiesHooks& hooks) { gViewProperties = hooks; }

// Tells the properties window that its pane is going. The pane's pointer is cleared first, so a
// callback that comes back to the pane finds no window there.
void ClosePropertiesWindow(CMessageListTable* pane) {
  CWin* window = pane->propertiesWindow;
  pane->propertiesWindow = nullptr;
  if (window != nullptr && gViewProperties.paneGone != nullptr) gViewProperties.paneGone(window);
}

// A pane has at most one properties window, and a second request selects the open one. Returns
// false when no hook is set or the hook opens nothing.
bool CMessageListTable::OpenPropertiesWindow() {
  if (propertiesWindow != nullptr) {
    propertiesWindow->Select();
    return true;
  }
  if (gViewProperties.open == nullptr) return false;
  propertiesWindow = gViewProperties.open(this);
  return propertiesWindow != nullptr;
}

void CMessageListTable::PropertiesChanged() {
  backgroundStale = true;  // its name or attributes may have changed
  SetDisplayMode(displayMode);
  ApplyFont();
  if (CanDraw()) {
    AdjustScrollBars();
    InvalidateAll();
  }
}

// DeleteColumn hands the column back and disposing of it falls to this code. Columns go from the
// last to the first, so the remaining indexes never shift. The font is applied last, once the
// default columns exist.
void CMessageListTable::ResetToDefaultView() {
  ResetViewSettings();
  while (ColumnCount() > 0) CPropertyRoot::Dispose(DeleteColumn(ColumnCount() - 1));
  const std::vector<uint8_t> defaults = BuildDefaultColumnData();
  (void)LoadColumnData(defaults.data(), defaults.size());
  ApplyFont();
}

// k is a position in the schema, not a column id. The id found there is compared with the
// dataSourceCol of each column in the table.
bool CMessageListTable::ShowsSchemaColumn(int32_t k) {
  SchemaColumn def{};
  if (schema == nullptr || schema->GetColumnAt(k, &def) != kNoErr) return false;
  for (int32_t c = 0; c < ColumnCount(); ++c) {
    if (GetColumn(c)->dataSourceCol == def.id) return true;
  }
  return false;
}

// Removes the column if the table has it, otherwise appends it at the right end. False means the
// element does not exist or no column could be made or inserted.
bool CMessageListTable::ToggleSchemaColumn(int32_t k) {
  SchemaColumn def{};
  if (schema == nullptr || schema->GetColumnAt(k, &def) != kNoErr) return false;
  bool removed = false;
  for (int32_t c = 0; c < ColumnCount(); ++c) {
    if (GetColumn(c)->dataSourceCol != def.id) continue;
    CPropertyRoot::Dispose(DeleteColumn(c));
    removed = true;
    // The loop must stop here: the deletion has shifted the indexes after c.
    break;
  }
  if (!removed) {
    CSatColumn* column = MakeColumnForField(def.id);
    if (column == nullptr) return false;
    if (InsertColumn(&column, ColumnCount()) != kNoErr) {
      // A failed insert leaves the column with this code, so it is freed here.
      CPropertyRoot::Dispose(column);
      return false;
    }
  }
  ApplyFont();
  if (CanDraw()) InvalidateAll();
  return true;
}

// Shows the schema's elements as a popup menu with the visible ones checked, and passes the choice
// to DoCommand. The point is in screen coordinates, as TrackPopupMenu expects.
bool CMessageListTable::ChooseColumns(int32_t x, int32_t y) {
  if (schema == nullptr || schema->columnCount() <= 0) return false;
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return false;
  for (int32_t k = 0; k < schema->columnCount(); ++k) {
    SchemaColumn def{};
    if (schema->GetColumnAt(k, &def) != kNoErr) continue;
    const unsigned char* title = def.longTitle[0] != 0 ? def.longTitle : def.shortTitle;
    char text[64] = {};
    // The title has a length byte and no terminator. At most 63 bytes are copied, so the zeroed
    // buffer still ends the text for AppendMenuA.
    std::memcpy(text, title + 1, std::min<size_t>(title[0], sizeof text - 1));
    if (text[0] == 0) continue;  // an element without a title cannot be chosen
    (void)AppendMenuA(menu, MF_STRING | (ShowsSchemaColumn(k) ? MF_CHECKED : 0),
                      static_cast<UINT_PTR>(kCmdColumnChooser + k), text);
  }
  // With TPM_RETURNCMD the id comes back as the result, and 0 means the menu was dismissed. Ids
  // count schema positions, so a skipped element leaves a gap and does not shift the later ones.
  const int32_t chosen = TrackPopupMenu(menu, TPM_RETURNCMD, x, y, 0, hwnd, nullptr);
  DestroyMenu(menu);
  if (chosen < kCmdColumnChooser) return false;
  return DoCommand(chosen) != 0;
}

// Takes a data row. If the list does not show it, the selection stays as it is.
void CMessageListTable::SelectItem(int32_t dsRow) {
  const int32_t row = FindRow(dsRow);
  if (row < 0) return;
  // Saved before SelectRow, which may move the focus, so that the row losing it can be redrawn.
  const int32_t old = focusRow;
  SelectRow(row, 1, 1, 1);
  if (CanDraw()) {
    RedrawRowNow(old, 0, kRedrawNow);
    RedrawRowNow(row, 0, kRedrawNow);
  }
}

// Finds the next or previous item that passes the filters, gives it the focus and opens it. The
// search wraps around the list and tries each row at most once. False means no item qualified.
bool CMessageListTable::StepToItem(bool unreadOnly, bool forward, bool skipContainers) {
  const int32_t n = rowCount;
  if (n <= 0 || items == nullptr) return false;
  const int32_t step = forward ? 1 : -1;
  // Without a valid focus the start is chosen so that the first step lands on an end: row 0 going
  // forward, row n - 1 going back.
  const int32_t from = focusRow >= 0 && focusRow < n ? focusRow : (forward ? n - 1 : 0);
  // The focus row itself is tried first only when looking for unread items in the list.
  const bool fromItself = unreadOnly && !skipContainers && focusRow >= 0;
  int32_t row = fromItself ? from : from + step;
  for (int32_t tried = 0; tried < n; ++tried, row += step) {
    // The remainder of a negative number is negative in C++, hence the added n: with 5 rows, -1
    // becomes 4.
    row = (row % n + n) % n;
    const MLItem* item = items->ItemAt(GetDSRow(row));
    if (item == nullptr) continue;
    if (unreadOnly && !(item->info.flagsA & kMLStatusAUnread)) continue;
    // Items with this status are passed over unless the user has the right to approve items.
    if ((item->info.flagsA & kStatusHidden) && !(owner != nullptr && (owner->rights & kRightApproveItems))) continue;
    // The start row comes up again as the last try of a full round, and this keeps it from being
    // opened again.
    if (skipContainers && (row == from || IsListedContainerType(item->info.kind))) continue;
    const int32_t old = focusRow;
    focusRow = row;
    if (CanDraw()) {
      RedrawRowNow(old, 0, kRedrawNow);
      RedrawRowNow(row, 0, kRedrawNow);
    }
    SelectRow(row, 0, 0, 1);  // into view; the selection stays
    previewedRow = row;       // opened in its own window, not previewed again
    if (owner != nullptr) (void)owner->hooks()->OpenItem(RowItem(item));
    return true;
  }
  return false;
}

// Each call moves the deadline, so quick steps through the list lead to one preview after the last
// of them.
void CMessageListTable::SchedulePreview(uint32_t now) { previewDue = now + kPreviewTicks; }

// Shows the focus row in the preview pane once its delay has run out. Returns true only if a
// preview was requested.
bool CMessageListTable::PreviewDue(uint32_t now) {
  // The signed difference survives a wrap of the tick counter: with previewDue at 0xFFFFFFFB and
  // now at 5 it is 10, so the preview is due.
  if (focusRow == previewedRow || static_cast<int32_t>(now - previewDue) < 0) return false;
  // Noted before the checks below, so a row that cannot be previewed is not tried again on every
  // call.
  previewedRow = focusRow;
  previewDue = now;
  CListPreviewPane* pane = owner != nullptr ? owner->previewPane : nullptr;
  if (pane == nullptr || items == nullptr) return false;
  const MLItem* item = items->ItemAt(GetDSRow(focusRow));
  // shownRow is a data row while focusRow is a display row, hence the conversion.
  if (item == nullptr || pane->shownRow == GetDSRow(focusRow)) return false;
  const int32_t type = item->info.kind;
  // A kind 6 item counts as a file view only if its data is on the server.
  const bool fileView = type == kTypeFileLink || (type == kTypeFile && !(item->info.flagsA & kStatusNotFetched));
  pane->shownRow = GetDSRow(focusRow);
  // Keys go back to the list only if it is the current target.
  pane->keysTo = IsTarget() ? this : nullptr;
  (void)owner->hooks()->PreviewItem(RowItem(item), pane, fileView);
  return true;
}

// Keeps the frame's top left corner and sizes it to the content. In list mode two columns of 100
// and 200 need 300 plus the scroll bar. Both sides are at least 1, so an empty list still gives a
// valid rectangle.
void CMessageListTable::GetStdRect(RECT* rect) {
  RECT frame{};
  GetFrameRect(&frame);
  RECT content{};
  GetContentBounds(&content);
  // A list shows its columns side by side: all of them, beside the vertical scroll bar.
  LONG across = 0;
  if (displayMode == kDisplayList) {
    for (int32_t i = 0; i < ColumnCount(); ++i)
      if (CSatColumn* column = GetColumn(i)) across += column->colWidth;
    if (across > 0) across += GetSystemMetrics(SM_CXVSCROLL);
  }
  *rect = RECT{frame.left, frame.top, frame.left + std::max<LONG>({content.right, across, 1}),
               frame.top + std::max<LONG>(content.bottom, 1)};
}
