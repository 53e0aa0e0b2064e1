// The window side of a message list: one or two folder list panes in a window (split one
// above the other or side by side), the split kept on the server as field 1101, the window
// state sent as an update record, the panes' sort orders from the open reply's view word,
// stepping to the next item or unread entry, and showing or hiding deleted entries.
#pragma once

#include <cstdint>

#include "client/listwin/flsummary.h"
#include "client/listwin/folderpane.h"
#include "client/listwin/listpreview.h"
#include "client/objects/splitbar.h"
#include "client/objects/wind.h"

// Commands of the list window.
enum : int32_t {
  kCmdNextItem = 141,
  kCmdPreviousItem = 641,
  kCmdNextUnread = 169,
  kCmdPreviousUnread = 669,
  kCmdNoSplit = 177,
  kCmdSplitHorizontal = 178,
  kCmdSplitVertical = 179,
  kCmdShowDeleted = 357,
  kCmdPreviewPane = 361,
  kCmdNewDocument = 128,
  kCmdNewFolder = 140,
  kCmdNewConference = 171,
  kCmdChatFile = 233,
  kCmdNewGroupCalendar = 383,  // 384 resource, 385 location calendars
  kCmdGatewaySettings = 234,   // to 238: new administration form documents
  kCmdFind = 145,
  kCmdHomeLocation = 373,
  // Internal: a schedule list marks the entries in progress now.
  kCmdRefreshInProgress = 337,
};
// The object type of a search's results (no home location, no background picture).
inline constexpr int32_t kObjTypeSearchResults = 19;
inline constexpr int32_t kSplitterId = 2001;
// The summary pane along the bottom of the window: its view number and its height in points
// (at 72 dots per inch, scaled to the screen).
inline constexpr int32_t kSummaryPaneId = 2002;
inline constexpr int32_t kSummaryPanePoints = 18;
// Record kind of the window state in an update request.
inline constexpr int32_t kWindowStateKind = 17;

class CMessageListWindow;

// Tells the summary pane that the list's rows changed (in the batches the panes get).
class CSummaryRows : public CListRowsListener {
 public:
  void RowsChanged(const int32_t*, int32_t) override { Recount(); }
  void RowChanged(int32_t, int32_t, const MLItem*) override { Recount(); }
  void LoadingEnded() override { Recount(); }
  CFLSummary* pane = nullptr;  // not owned: a subview of the window

 private:
  void Recount() {
    if (pane != nullptr) pane->ListChanged();
  }
};

// The calendar view that replaces the list panes of a calendar folder lives in a library
// above this one, which installs its maker at start: the view made in the area for a view
// command (182 month, 184 week, 185 day, 0 the default), told of the list's rows through
// *listener; null when it cannot be made (or no maker is installed).
typedef CPane* (*CalendarViewMaker)(CMessageListWindow* window, CMessageList* list, const RECT& area,
                                    int32_t viewCommand, CListRowsListener** listener);
void SetCalendarViewMaker(CalendarViewMaker maker);

// The panes' saved view settings go to the server as fields of the window's object.
class CListSettingsSink : public CViewSettingsSink {
 public:
  KLErr SendFolderField(int32_t fieldId, const void* data, int32_t length, int32_t kind) override;
  // Request 11 with the folder's reference, part 20, index 0 and count 65535.
  KLErr ClearServerViewFields() override;
  CMessageList* list = nullptr;  // not owned
};

class CMessageListWindow : public CWind {
 public:
  // The list belongs to the window's owner and outlives it.
  explicit CMessageListWindow(CMessageList* list);
  ~CMessageListWindow() override;

  // Makes the native window: 0 or -1.
  int32_t Open(const RECT& frame);
  // Lays out the panes (see the .cpp). 0, or 6001 when a pane cannot be made (the others
  // stay as they were).
  KLErr SetLayout(int32_t splitMode, int32_t splitPos, bool store, bool calendar);
  // Sends field 1101 when the stored list state differs from the splitter's.
  void SaveLayout();
  // The list panes save their view settings: to the server when the folder's rights have
  // 0x40 (fields it holds already are not sent again), else locally. Nothing when the open
  // asked for no saving (open flag 0x2) and the rights lack 0x40. Forced with a save
  // pending, the window state goes first; unforced, a save becomes pending and settings kept
  // on the server wait for the forced one. The window's going forces it, pending when the
  // view word changed.
  void SaveSettings(bool force);
  // The 412-byte update record of the window state (record kind 17), sent as request 9 when
  // the folder's rights let the window keep its settings on the server (0x40).
  void SaveWindowState();
  KLErr CreateListPane(int32_t paneNo, int16_t flags, const RECT& rect, int32_t sortCode, int32_t descending);
  // Makes the summary pane along the bottom of the window, counting the list's rows (the
  // list panes then take the area above it). 0, or 6001 when it cannot be made.
  KLErr CreateSummaryPane();
  static void SetPaneSortOrder(CMessageListTable* pane, int32_t sortCode, int32_t descending, int32_t defaultCode);
  // The order a pane shows, as a sort code.
  static int32_t PaneSortCode(CMessageListTable* pane);
  void StepItem(bool backwards);
  // A document opened from this list steps to its neighbour: the row of item `index`
  // becomes the focus of the lower pane (else the upper one), which steps from it (see
  // CMessageListTable::StepToItem, passing containers over). False when no row qualifies.
  bool StepFromDocument(int32_t index, bool unreadOnly, bool forward);
  // Shows or removes the preview pane: shown, the window has one list pane with the
  // preview under it, a splitter between them. 0, or 6001 when the pane cannot be made.
  KLErr ShowPreviewPane(bool on);
  // The window's standard (zoomed) rectangle from its panes' preferred ones: false without a
  // list pane, or for a split mode it does not know (logged).
  bool GetStdRect(RECT* rect);
  // Makes a new item through the window's object: the create request with the kind,
  // subtype, name and form, placed where the mouse is in the upper list pane (else in the
  // middle of its visible area), less 16 points each way, unless `placed` is false.
  KLErr NewItem(int32_t kind, int32_t subtype, const unsigned char* name, int32_t formId, bool placed);
  // The commands the list window answers before its object's own (new items in this
  // container, the preview pane).
  static bool TakesCommandFirst(int32_t command);
  void NextUnread(bool backwards);
  void ToggleShowDeleted();
  // In a schedule list (subtype 20): marks the entries in progress now; the panes resort and
  // redraw when any mark changed.
  void RefreshInProgress();
  int32_t DoCommand(int32_t command) override;
  // The window's status message (field 0, as the calendar's clock writes it) is the summary
  // strip's status text; 0 without a strip or for other fields.
  int32_t SetStatusText(int32_t field, const char* text) override;
  void UpdateMenus() override;
  void Resized(int32_t width, int32_t height) override;

  CMessageList* list;                         // not owned
  CMessageListTable* listPane1 = nullptr;     // subviews: owned through the view tree
  CMessageListTable* listPane2 = nullptr;
  CSplitBar* splitter = nullptr;
  CPane* calendarView = nullptr;              // a subview while shown
  CListRowsListener* calendarRows = nullptr;  // the same view as the list's listener
  CFLSummary* summaryPane = nullptr;          // a subview while shown
  CSummaryRows summaryRows;
  CListSettingsSink settingsSink;
  // The view command the next calendar layout opens with.
  int32_t calendarCommand = 0;

 private:
  RECT ListArea();
  // Lays the upper list pane, the splitter and the preview pane out in the list area,
  // the preview taking what lies below `split` (a pixel offset; -1 keeps the splitter's).
  void LayoutPreview(int32_t split);
  void RemovePane(CMessageListTable** pane);
  void RemoveCalendarView();
  uint16_t ViewWordNow();
};

// The message list's pane builder that places its panes in a CMessageListWindow (the
// context).
void BuildListWindowPanes(CMessageList* list, int32_t splitMode, int32_t splitPercent, void* window);
