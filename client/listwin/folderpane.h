// CMessageListTable: the pane that shows an open folder, conference, mailbox or other
// container: one row per item the message list holds, as a table or as icons. It is a table
// pane with the folder's parts: view settings saved per folder (locally or on the server)
// under numeric keys, columns from saved column data or from defaults per list kind, a
// filter of containers and other items, items appended while the listing streams in and
// sorted once at its end.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/listwin/itemdrag.h"
#include "client/listwin/listdispatch.h"
#include "client/listwin/messagelist.h"
#include "client/listwin/satpane.h"

inline constexpr int32_t kClassIdMessageListTable = 78;

// FLPaneAttrs bits.
inline constexpr int16_t kFLIconsFixed = 0x1;
inline constexpr int16_t kFLBackgroundWhole = 0x2;
inline constexpr int16_t kFLSingleClickOpens = 0x4;
inline constexpr int16_t kFLNoLabels = 0x8;
inline constexpr int16_t kFLContainers = 0x10;
inline constexpr int16_t kFLOtherItems = 0x20;
inline constexpr int16_t kFLNamedBackground = 0x40;

inline constexpr int32_t kViewKeyMain = 13000;
inline constexpr int32_t kViewKeySecond = 13100;
// Locally saved column data longer than this is ignored.
inline constexpr int32_t kMaxLocalColumnData = 512;

// The pane's saved view settings: where they go and where they come from.
class CViewSettingsSink {
 public:
  virtual ~CViewSettingsSink() = default;
  // Sends a folder field (a view setting kept on the server).
  virtual KLErr SendFolderField(int32_t fieldId, const void* data, int32_t length, int32_t kind) = 0;
  // Sends request 11 (part 20, index 0, count 65535): clears the stored view fields.
  virtual KLErr ClearServerViewFields() = 0;
};

class CEditPane;
class COffscreenPicture;


// The display name made safe for a file name: no '/', '\\', NUL or control characters, no
// leading "..", at most kSafeNameMax characters; "untitled" when nothing is left. out holds
// kSafeNameMax + 1 bytes (zero-terminated).
inline constexpr int32_t kSafeNameMax = 63;
void MakeSafeFileName(const unsigned char* name, char* out);

// Icons moved by a drag snap to this grid.
inline constexpr int32_t kDragGridH = 82, kDragGridOffsetH = 41;
inline constexpr int32_t kDragGridV = 50, kDragGridOffsetV = 15;
int32_t SnapToDragGrid(int32_t x, int32_t grid, int32_t offset);

// Longest names the in-place editor takes: the name column, and the others.
inline constexpr int32_t kRenameNameMax = 31;
inline constexpr int32_t kRenameOtherMax = 41;
inline constexpr int32_t kRenameEditorId = 1004;
// The alert that refuses an empty name in the in-place editor.
inline constexpr int32_t kAlertEmptyName = 1160;
// clientFlags of an item in the icon views: its mark badge and its other badge are shown.
inline constexpr uint32_t kItemBadgeMark = 0x1;
inline constexpr uint32_t kItemBadgeOther = 0x2;
// A container rested on this long during a drag opens (ticks).
inline constexpr uint32_t kSpringOpenTicks = 60;
inline constexpr int32_t kDropNotOnSelf = 0x1;
inline constexpr int32_t kDropAnywhere = 0x20;
// Sent to every window once a drag out of a folder pane ended.
inline constexpr int32_t kCmdDragEnded = 356;

class CMessageListTable : public CSatPane, public CListRowsListener, public CItemListener {
 public:
  CMessageListTable() = default;
  // owner, items and schema belong to the message list and outlive the pane.
  CMessageListTable(CMessageList* owner, CMessageListSource* items, CSchema* schema);
  ~CMessageListTable() override;

  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;

  // 0, or the window creation's -1.
  int32_t Init(int16_t flAttrs, int32_t whichView, CWin* parent, const RECT& rect, int32_t keyBase);
  void SetDataSource(CMessageListSource* items);

  // --- What the message list tells the pane. ---
  void RowsChanged(const int32_t* rows, int32_t count) override { AddItems(rows, count); }
  void RowChanged(int32_t row, int32_t how, const MLItem* old) override;
  void LoadingEnded() override { ListLoaded(); }
  void AddItems(const int32_t* dsRows, int32_t n);
  void ItemChanged(int32_t dsRow, int32_t redraw) override;
  void ListLoaded();

  // --- Sorting and filtering. ---
  bool RowPassesFilter(int32_t dsRow) override;
  int32_t CompareRows(int32_t dsRow1, int32_t dsRow2) override;
  KLErr Resort() override;

  // --- Item commands (listdispatch.cpp). ---
  // Scope 0 the selected rows, 1 all rows: the rows counted.
  int32_t ForEachItem(CItemAction* action, int32_t scope, bool reverse) override;
  void GetSelectionInfo(SelectionInfo* info) override;
  int32_t CountSelectedItems() override { return CountSelected(); }
  CMessageList* ListOwner() override { return owner; }
  // The item commands (listdispatch.h) on this pane's selection.
  bool DispatchListCommand(int32_t command, int32_t* result) { return ::DispatchListCommand(this, command, result); }
  void UpdateCommandStates(bool contextMenu, int32_t* selected) { UpdateListCommandStates(this, contextMenu, selected); }
  // The item commands first (a rename in progress committed before); then Line Up Icons
  // (not when the icons stay where they are), the three view commands (181 large icons,
  // 183 list, 188 small icons) and 289 (select the anchor row when nothing is selected).
  int32_t DoCommand(int32_t command) override;
  // The item commands' states and a check on the view command of the display mode.
  void UpdateMenus() override;

  // --- Items in the icon views (folderpanedraw.cpp). ---
  // Chooses the item's label (name or subject), measures it, resolves its icon and badges
  // and stores the record back.
  void UpdateItemLabel(int32_t dsRow);
  // The bold texts a cell of the list mode draws before its data: "To " before the name of
  // the user's own items, the marks before a subject.
  std::string CellLead(int32_t dsRow, int32_t column) override;
  // A cell of the list mode: the name with its bold "To " for the user's own items and its
  // underline and italic, the subject after its bold marks (or bold itself), the occurrence
  // icon of column 8200; the rest as every pane draws them.
  void DrawListCell(int32_t dsRow, const MLItem& item, int32_t column, const RECT& rect, int32_t selected, int32_t row,
                    int32_t displayColumn);
  // Text after a bold prefix (either may be empty) in a face, in the cell's rectangle.
  void DrawStyledText(const unsigned char* prefix, const unsigned char* text, int32_t face, const RECT& rect,
                      int32_t selected);
  // The label's width (-1 none), measured once per record.
  int32_t LabelWidth(int32_t dsRow);
  // Icon views: the anchor (-4), icon (5), label (14), badges (9, 10) and whole item (-2)
  // around the item's stored position. Nothing in list mode.
  bool GetCellRect(int32_t dsRow, int32_t column, RECT* rect) override;
  // Places the item's anchor at (h, v) and sends its position to the server.
  bool MoveItem(int32_t dsRow, int32_t h, int32_t v) override;
  // Items with no stored place (position 0, 0: new items the server placed nowhere) take the
  // free cells of the icon grid (82 x 50, as a drag snaps), row by row across the pane's
  // width, in the rows' order; cells under placed items are left to them. The places are
  // kept in the client only (nothing is sent: the user's own moves store theirs). Runs when
  // an icon view draws after items came or changed (placementDue).
  void PlaceUnplacedItems();
  bool placementDue = true;

  // --- The background picture (folderbackground.cpp). ---
  // With FLPaneAttrs 0x40, the 'PICT' named by hBackgroundName from the program's resources
  // (those fetched from the server among them); when it is missing it is asked of the server
  // once (through the owner) and looked for again on idle calls until it comes. No picture
  // for search results, nor without 0x40 (the pane is erased plainly).
  void LoadBackground();
  void ReleaseBackground();
  // The picture tiled from the content's origin (so it scrolls with the rows), or drawn
  // once there with FLPaneAttrs 0x2; without one, a plain erase.
  void EraseRect(const RECT& rect) override;
  std::unique_ptr<COffscreenPicture> background;
  bool backgroundRequested = false;
  bool backgroundStale = true;     // reloaded on the next idle call
  uint32_t backgroundRetry = 0;    // the tick after which a requested picture is looked for
  void DrawCell(int32_t dsRow, int32_t column, const RECT& rect, int32_t selected, int32_t row,
                int32_t displayColumn) override;
  // A colour icon the rows asked for came: each row that names it finds its icon again and
  // is redrawn. The rows redrawn.
  int32_t IconArrived(int32_t iconId);

  // --- Drag and drop, rename (folderdrag.cpp). ---
  // The drag records of the selected rows (items with status B 0x04 are left out).
  std::vector<DragRecord> BuildDragRecords(int32_t h, int32_t v);
  // Moves an item's stored position to the point (or by it, as a delta); snapped to the drag
  // grid while a drag is in progress. False when the item is gone.
  bool MoveItemTo(int32_t dsRow, POINT point, bool delta, bool snap);
  // A record dragged out of this pane dropped at (h, v): the item moves by the offset and
  // its position goes to the server. False for records of another pane or gone items.
  bool DropMoveWithin(const DragRecord& record, int32_t h, int32_t v);
  // A click that may schedule a rename (a selected row's name, subject or icon title).
  void ScheduleRename(int32_t dsRow, int32_t dsCol, uint32_t now);
  // Opens the editor once the rename is due: true when it opened.
  bool OpenRenameEditor(uint32_t now);
  // Stores and sends the edited text when it changed: true when a new name was stored. An
  // empty (or blank) name is refused with alert kAlertEmptyName and the item keeps its name;
  // *refused (when given) says so.
  bool CommitRename(bool* refused = nullptr);
  void CancelRename();
  // Ctrl and a click on an item's flag mark: an item marked deleted is undeleted (request
  // 9, part 48), else, unless it carries a flag or the session cannot mark items, its unread
  // mark flips (request 9, part 15, 1 unread, 0 read); the row shows the change at once.
  // False when nothing was done.
  bool ClickFlagMark(int32_t dsRow);
  CEditPane* renameEditor = nullptr;  // a subview while open
  // Clicks commit a rename in progress first; a click on the name of a row that was
  // selected already schedules one; a double click opens the item instead.
  void Click(int32_t h, int32_t v, int32_t hit, int32_t row, int32_t col, int32_t dsRow, int32_t dsCol) override;
  bool DblClick(int32_t h, int32_t v, int32_t row, int32_t col, int32_t dsRow, int32_t dsCol) override;
  // Drags the selected items (records as BuildDragRecords makes them) through the
  // program's drag loop; afterwards every window gets command 356.
  void DragObjects(int32_t h, int32_t v) override;
  // The pane as a drop target: highlights the container under the mouse, opens it after a
  // rest, moves icons dropped back on their own pane and hands other drops to the window.
  int32_t DragAction(int32_t phase, int32_t flags, int32_t x, int32_t y, CTransferData* data) override;
  // The effect of a drag over a row (-1: the background) with the drag flags; highlights
  // the container it would drop into.
  int32_t DragOverItem(int32_t dsRow, int32_t flags, bool mayOpen);
  // A drag of files or of a web address (from another program): files are copied, uploaded
  // into the container under the pointer or the folder itself (the application's DropFiles);
  // an address becomes a URL item placed at the drop point (DropAddress).
  int32_t DragFilesAction(int32_t phase, int32_t flags, int32_t x, int32_t y, CTransferData* data);
  // The item under a point: its data-source row (-1 none), object type and no-drag status.
  int32_t ItemAtPoint(int32_t h, int32_t v, int32_t* objectType, bool* locked);
  void HighlightItem(int32_t dsRow, bool on);
  // Opens a container rested on during a drag (a negative row brings the window forward).
  void SpringOpen(int32_t dsRow);
  bool IsDragged(int32_t dsRow) const;
  // Enter (13, or key code 145) opens the selection (command 3), Backspace and Delete
  // delete it (144); a pending rename is committed first and then takes the key.
  int32_t DoKey(int32_t character, int32_t key) override;
  // A rename that is due opens its editor; a focus row that rested kPreviewTicks is shown
  // in the window's preview pane.
  int32_t Idle() override;
  using CSatPane::Click;

  // --- Navigation and preview (folderpanenav.cpp). ---
  // Selects the row of the item alone, makes it the focus and scrolls it into view.
  void SelectItem(int32_t dsRow);
  // Next and previous item: from the focus row (the focus row itself first when unreadOnly
  // is set), at most every row once, wrapping at both ends, the first row whose item exists,
  // is unread when unreadOnly asks it, and lacks status 0x2 unless the folder's rights have
  // 0x80, becomes the focus (the selection stays) and its item opens. With skipContainers
  // containers are passed over and the focus row itself is never taken (a document steps to
  // its neighbour in its own frame). False when no row qualifies or there are no rows.
  bool StepToItem(bool unreadOnly, bool forward, bool skipContainers = false);
  // The preview follows the focus row kPreviewTicks after it moved.
  void SchedulePreview(uint32_t now);
  // Shows the focus row's item in the preview pane when its time has come: true when asked.
  bool PreviewDue(uint32_t now);
  // The rectangle the pane would like (its frame's corner and its content's extent).
  void GetStdRect(RECT* rect);

  // --- Properties window and column chooser (folderpanenav.cpp). ---
  // "Change View Properties...": opens the properties window on the pane, or brings the
  // open one to the front. False when no window can be made.
  bool OpenPropertiesWindow();
  // After the properties window stored its fields: the display mode, the font and the rows
  // are applied again and the pane redrawn.
  void PropertiesChanged();
  // A reset in the properties window, taken when it closes: the stored settings are
  // cleared and the columns removed and built again from the defaults (the window then
  // stores its default values and the pane shows them: PropertiesChanged).
  void ResetToDefaultView();
  // The column of the k-th schema element: removed when a column shows it, else appended;
  // then the font applied and the pane redrawn. False when there is no such element.
  bool ToggleSchemaColumn(int32_t k);
  // Whether a column shows the k-th schema element's data (false without such an element).
  bool ShowsSchemaColumn(int32_t k);
  // The column chooser raised over the titles at a screen point: each schema element by its
  // title, checked when shown; the choice toggles its column. False when nothing was chosen.
  bool ChooseColumns(int32_t x, int32_t y);
  // The properties window while it is open (owned by the window layer).
  CWin* propertiesWindow = nullptr;
  // The records of the drag that started here (kept after it for the drop back on the
  // pane and for tests).
  std::vector<DragRecord> lastDrag;
  // The drop target's state: the highlighted row (-1 none) and when it lit up, whether
  // items may land on the background and whether moves are taken.
  int32_t dropHighlight = -1;
  uint32_t dropHighlightTime = 0;
  bool dropSprung = false;
  bool dropOnBackground = true;
  bool dropMoves = true;
  // The drop target's flags: kDropNotOnSelf refuses drags that started in this window,
  // kDropAnywhere takes drops where no container is.
  int32_t dropFlags = 0;

  // --- View settings. ---
  // Column data: 16-bit count n, then n pairs of data-source column and width (4n + 2
  // bytes, big-endian).
  std::vector<uint8_t> BuildColumnData();
  std::vector<uint8_t> BuildDefaultColumnData();
  // 0; 4702 (columns unchanged, "LoadColumnData Discarding Corrupt Column Data") when the
  // data is shorter than its count says. Fewer than 2 bytes change nothing.
  KLErr LoadColumnData(const uint8_t* data, size_t size);
  // A column for a data-source column from the schema or the built-in definitions; null
  // when there is none.
  CSatColumn* MakeColumnForField(int32_t dsCol);
  // source: the folder's stored fields (the message list's list attributes) or null.
  KLErr LoadViewSettings(CPropertyRoot* source);
  // To the server (fields the folder does not hold already in lastFields) or to the local
  // settings store. 0, or 6001 when no buffer can be had.
  KLErr SaveViewSettings(bool toServer, CPropertyRoot* lastFields);
  void ResetViewSettings();
  // Whether the settings live on the server (the folder's rights had 0x40).
  bool SettingsOnServer() const;

  int16_t flPaneAttrs = kFLContainers | kFLOtherItems;
  KLHandle hBackgroundName = 0;  // owned

  CMessageList* owner = nullptr;      // not owned
  CMessageListSource* items = nullptr;  // not owned (also the data source)
  CSchema* schema = nullptr;            // not owned
  CViewSettingsSink* settingsSink = nullptr;  // not owned
  int32_t previewedRow = -1;
  uint32_t previewDue = 0;
  uint32_t renameDue = 0;
  int32_t attrKeyBase = kViewKeyMain;
  int32_t renameRow = -1;
  int32_t renameColumn = 0;
  int32_t sortedOnce = 0;
  int32_t deletedFirst = 0;
  int32_t inClick = 0;

 private:
  KLErr StorePaneAttr(int32_t id, bool toServer, CPropertyRoot* lastFields);
};

// The properties window of a pane: made by a layer above this one, which installs its maker
// at start (`open` answers the window, null when it cannot be made; `paneGone` tells an open
// window its pane has gone). Without a maker the command does nothing.
struct ViewPropertiesHooks {
  CWin* (*open)(CMessageListTable* pane) = nullptr;
  void (*paneGone)(CWin* window) = nullptr;
};
void SetViewPropertiesHooks(const ViewPropertiesHooks& hooks);
// Tells the pane's open properties window that the pane goes.
void ClosePropertiesWindow(CMessageListTable* pane);
inline constexpr int32_t kCmdViewProperties = 197;
inline constexpr int32_t kCmdColumnChooser = 7100;

// The pause before the focus row's item is shown in the preview pane (ticks).
inline constexpr uint32_t kPreviewTicks = 30;

void RegisterMessageListTableClass();
// Whether an object type is a container the folder filter counts as one.
bool IsListedContainerType(int32_t objectType);
