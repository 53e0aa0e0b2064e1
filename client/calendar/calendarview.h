// CCalendarView: the view a calendar folder shows in place of its list panes. A form built
// from the month (158), week (159) or day (160) template whose day cells hold one
// CCalendarItem box per occurrence segment of the folder's items in the shown range. The
// user steps through time with buttons, keys and the date field, opens items, creates events
// and to-dos by double-clicking a day, drags items to other times, ticks to-dos off and
// applies the list commands to the selected items. Every ShowDate empties the cells and
// fills them afresh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/forms/form.h"
#include "client/lists/calendar.h"
#include "client/listwin/listdispatch.h"
#include "client/listwin/messagelist.h"
#include "client/objects/globalprefs.h"

class CCalendarItem;

inline constexpr int32_t kClassIdCalendarView = 218;

// Box ids of the view templates.
enum : int32_t {
  kCalDayLabel = 1000,
  kCalDayCell = 2000,
  kCalMonthChoice = 3000,
  kCalPrevMonth = 3001,
  kCalNextMonth = 3002,
  kCalYear = 3003,
  kCalPrevYear = 3004,
  kCalNextYear = 3005,
  kCalPrevWeek = 3006,
  kCalNextWeek = 3007,
  kCalTitle = 3008,
  kCalToday = 3010,
  kCalPrevDay = 3011,
  kCalNextDay = 3012,
  kCalDateField = 3013,
  kCalWeekdayHeading = 3016,
  kCalWeekNumber = 3500,
  kCalTodayPane = 4000,
  kCalTodayHeading = 4001,
};
inline constexpr int32_t kCalMaxDays = 42;
// The view number of the calendar view in its window.
inline constexpr int32_t kCalendarViewNumber = 13000;

// Commands of the view.
enum : int32_t {
  kCmdCalNew = 2,
  kCmdCalOpen = 3,
  kCmdCalDelete = 144,
  kCmdViewMonth = 182,
  kCmdViewWeek = 184,
  kCmdViewDay = 185,
  kCmdViewDay2 = 186,
  kCmdCommandStates = 268,
  kCmdCalPrint = 340,
  kCmdNewToDo = 358,
  kCmdNewGreeting = 375,
  kCmdNewEvent = 376,
  kCmdNextPeriod = 5000,
  kCmdPreviousPeriod = 5001,
};

// Preferences the view follows.
inline constexpr int32_t kPrefShowWeekNumbers = 10200;
inline constexpr int32_t kPrefFirstWeekday = 10201;

// The calendar folder's document flag that lets changes be written to the server.
inline constexpr uint32_t kDocAllowsChanges = 0x20;

inline constexpr KLSeconds kCalDay = 86400;
inline constexpr KLSeconds kCalWeek = 604800;
inline constexpr KLSeconds kCalNineOClock = 32400;
inline constexpr uint32_t kCalEventLength = 3600;
inline constexpr int32_t kCalFirstYear = 1904;
inline constexpr int32_t kCalLastYear = 2039;

// Forms of new items and what they are opened as.
inline constexpr int32_t kFormNewEvent = 161;
inline constexpr int32_t kFormNewToDo = 163;
inline constexpr int32_t kFormNewGreeting = 71;

// A new calendar item the view asks for: the form it is made from (type QVuf or QVft, the
// template id, the object type) and what the form starts with once it is open.
struct NewCalendarItem {
  int32_t command = 0;  // 376 event, 358 to-do, 375 greeting
  KLOSType type = 0;
  int32_t formId = 0;
  int32_t objectType = 0;
  KLSeconds start = 0;
  uint32_t duration = 0;
  bool toDo = false;
};

// Makes a new item in the folder from its form and opens the form in a window of its own
// (the client application installs it at start-up): false when it cannot (the view beeps).
typedef bool (*CalendarFormOpener)(CMessageList* folder, const NewCalendarItem& item);
void SetCalendarFormOpener(CalendarFormOpener opener);

// While an item is held over a navigation button the view steps a period this often.
inline constexpr uint32_t kCalDragStepTicks = 10;

// Where a drag over the view would drop: the target box, the marker side (1 before an
// entry, 2 after it, 3 on a day) and the drop time.
struct CalendarDropTarget {
  CBox* box = nullptr;
  int32_t side = 0;
  KLSeconds time = 0;
};

class CCalendarView : public CForm, public CListRowsListener, public CItemListener, public CPrefsListener {
 public:
  CCalendarView() = default;
  // folder and items belong to the message list and outlive the view.
  CCalendarView(CMessageList* folder, CMessageListSource* items);
  ~CCalendarView() override;

  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;

  // The template of a view command (182 month, 184 week, 185 and 186 day, 0 the week), -1
  // for any other command.
  static int32_t FormForCommand(int32_t command);
  // Makes the pane in the parent, opens the template of the view command, reads the label
  // colours, fits the layout and shows now: 0, -1 for an unknown view command, or the
  // window's or the template's error.
  KLErr Create(CWin* parent, const RECT& rect, int32_t viewCommand);
  // Opens another view's template into the pane and shows the date: 0 or the template's
  // error (the view stays as it was).
  KLErr SwitchView(int32_t formId, KLSeconds date);

  // The view's now: the local clock plus the server's offset.
  KLSeconds Now() const;
  void ShowNow();
  // Shows the current date again (after the folder's items changed), once shown.
  void Refresh();
  // Computes the range of t; when it can, shows it: headings, then the entries. False when
  // the range could not be had (nothing changed).
  bool ShowDate(KLSeconds t);
  // A navigation box's value or button (3000-3013, 5000, 5001).
  void Navigate(int32_t id, int32_t value);
  // The time proposed for a new item or a drop on the day of a box (labels, headings,
  // cells; 4000 and 4001 the today pane: 0 with *toDo set). -1 for other boxes.
  int64_t ProposedTime(int32_t boxId, bool* toDo);
  // What a new item of the command (376 event, 358 to-do, 375 greeting) at start starts with.
  static NewCalendarItem NewItemFor(int32_t command, KLSeconds start, uint32_t duration);
  // Opens the form of a new item at start (376 event, 358 to-do, 375 greeting) and shows its
  // day: false (a beep) when no form could be asked for.
  bool CreateItem(int32_t command, KLSeconds start, uint32_t duration);
  // Sends field 1001, 1012 or 1018 of an item (kind 14) when the folder allows changes;
  // otherwise beeps and answers 4 (the change is not kept).
  KLErr SendItemField(uint16_t field, int32_t index, uint32_t value);
  bool ChangesAllowed() const;

  // --- Drag and drop. ---
  // The item records of the selected item boxes, each item once.
  std::vector<MLItem> GatherDraggedItems();
  // Where a drag of an entry of `length` seconds over a box at pane point y would drop.
  CalendarDropTarget DropTargetAt(CBox* box, int32_t y, uint32_t length);
  // Drops an item dragged from `origin` (its display time) onto the target: writes the
  // changed field (1018 or 1001) through SendItemField. False when nothing changed or the
  // item cannot be moved (status A 0x08 missing).
  bool DropItem(const MLItem& item, KLSeconds origin, uint32_t length, const CalendarDropTarget& target);
  // Draws (or moves) the drop marker for the target; none removes it.
  void ShowDropMarker(const CalendarDropTarget* target);
  // A drag of an entry of `length` seconds over a box at pane point y, at tick `now`: over
  // a navigation button the view steps one period (at most every kCalDragStepTicks) and
  // there is no target; elsewhere the marker shows the target, which is returned.
  CalendarDropTarget DragOver(CBox* box, int32_t y, uint32_t length, uint32_t now);
  // Drops dragged items on the target: this view's entries through DropItem, the others
  // (items of other folders) to the folder window's drop handling with the drag's effect
  // (1 copy, 2 move, 3 link). The entries changed.
  int32_t DropItems(const std::vector<MLItem>& items, KLSeconds origin, uint32_t length,
                    const CalendarDropTarget& target, int32_t effect = 2);
  // A press on an item box that moved: the selected items go into the program's drag loop,
  // the pressed entry's display time and length kept as the drag's origin.
  void BeginDrag(CBox* box) override;
  // The drag loop's phases over the view (0 enter, 1 over, 2 leave, 3 drop) with item
  // records: the marker follows, a drop moves the items (see DropItems). The action taken
  // (FlagsToViewKind), 0 where nothing can drop or for other data.
  int32_t DragAction(int32_t phase, int32_t flags, int32_t x, int32_t y, CTransferData* data) override;
  // The window went to the back: the drop marker goes.
  void Deactivate() override;

  // --- The form. ---
  int32_t DoCommand(int32_t command) override;
  int32_t DoKey(int32_t character, int32_t key) override;
  int32_t OnBoxAction(CBox* box) override;
  void OnBoxDefault(int32_t x, int32_t y, CBox* box) override;
  // A double click on an event opens it in a read-only view as well, where the event boxes
  // take no focus of their own (their day's list makes the one clicked current).
  void Click(POINT local) override;
  void UpdateMenus() override;
  // The pane stopped being the active frame (or a drag left it): the drop marker goes.
  void EndDrag() { ShowDropMarker(nullptr); }
  // The idle turn: the clock's status text each new minute, then a pending redisplay.
  int32_t Idle() override;
  // The pane's size changed: the grid follows (LayoutBy).
  void Resized(int32_t width, int32_t height) override;
  // Spreads a size change over the grid: the month view's 7 columns and 6 rows (remainders
  // carried to the next change), the week view's 7 rows with half the width to the days and
  // half to the today pane, the day view's day column and today pane.
  void LayoutBy(int32_t dh, int32_t dv);
  // A preference changed (10200, 10201).
  void PreferenceChanged(int32_t id, int32_t value);
  // The program's preferences told of a change in 10200-10201 (numbers, type 3).
  void PrefsChanged(int32_t id, int32_t value, int32_t type, const void* data, int32_t length) override;

  // --- What the message list tells the view. ---
  void RowsChanged(const int32_t* rows, int32_t count) override;
  void RowChanged(int32_t row, int32_t how, const MLItem* old) override;
  void LoadingEnded() override;

  // --- Item commands. ---
  void ItemChanged(int32_t dsRow, int32_t redraw) override;
  int32_t ForEachItem(CItemAction* action, int32_t scope, bool reverse) override;
  void GetSelectionInfo(SelectionInfo* info) override;
  int32_t CountSelectedItems() override;
  CMessageList* ListOwner() override { return folder_; }

  // The item boxes of a cell (2000-2041, 4000) in order.
  std::vector<CCalendarItem*> ItemBoxes(int32_t cellId);
  std::vector<CCalendarItem*> SelectedItemBoxes();
  CMessageListSource* items() const { return items_; }

  int32_t viewFormId = 159;
  KLSeconds rangeStart = 0;
  KLSeconds rangeEnd = 0;
  KLSeconds currentDate = 0;
  KLDateTimeRec currentRec{};
  int32_t showWeekNumbers = 0;
  int32_t firstWeekday = 1;
  int32_t clockOffset = 0;
  uint32_t labelFore = 0, labelBack = 0;
  int32_t todayLabel = -1;
  int32_t lastMinute = -1;
  int32_t redisplayPending = 0;
  int32_t shown = 0;
  int32_t widthCarry = 0, heightCarry = 0;
  // The size the grid is laid out for (the template's, then each size the pane took).
  int32_t laidWidth = 0, laidHeight = 0;
  // The template's own size: what the view shows whole.
  int32_t templateWidth = 0, templateHeight = 0;
  // The drop marker now drawn: box id, sub-index and side (0 none).
  int32_t markerId = 0, markerSub = 0, markerSide = 0;
  RECT markerRect{};
  // When a held drag may step the view again (0: not over a navigation button).
  uint32_t dragStepDue = 0;
  // While a drag that started here runs: its origin (the pressed entry's display time) and
  // the entry's length (0 for a to-do).
  bool dragging = false;
  KLSeconds dragOrigin = 0;
  uint32_t dragLength = 0;
  // What the status line was last given (the window's status message).
  std::string statusText;

 private:
  KLErr OpenTemplate(int32_t formId);
  void ReadLabelColours();
  void BuildHeadings();
  void ShowWeekNumbers();
  void MoveBox(int32_t id, int32_t dx, int32_t dy, int32_t dw, int32_t dh);
  void Fill(KLSeconds start, KLSeconds end, bool todayPane);
  void EmptyCell(int32_t id);
  void MarkToday();
  int32_t DayIndexOf(int32_t boxId) const;
  bool FormEditable();
  void NewItemCommand(int32_t command);
  void OpenSelected();
  void SetStatus(const std::string& text);
  // Writes the subjects the cells list to the console when they changed.
  void LogEntries();

  CMessageList* folder_ = nullptr;        // not owned
  CMessageListSource* items_ = nullptr;   // not owned
  std::string lastListed_;
};

void RegisterCalendarViewClass();
