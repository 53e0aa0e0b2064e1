// The calendar view: entries in the cells of their days (a continued segment labelled),
// to-dos in the today pane, the proposed time of a day, navigation limits, titles with week
// numbers, changes written only with the folder's leave, drops and the item boxes' clicks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/calendar/calendaritem.h"
#include "client/calendar/calendarview.h"
#include "client/calendar/register.h"
#include "client/graphics/datatypes.h"
#include "client/graphics/dragdrop.h"
#include "client/listwin/itemdrag.h"
#include "client/forms/datefields.h"
#include "client/forms/formclasses.h"
#include "client/forms/tests/formwindow.h"
#include "client/listwin/listwinclasses.h"
#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/objects/hwndtable.h"
#include "client/objects/win.h"
#include "client/objects/wind.h"
#include "platform/timezone.h"
#include "runtime/kldate.h"
#include "runtime/klres.h"
#include "testing/manual_clock.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"
#include "testing/x11_view.h"

namespace {

constexpr int64_t kUnixFrom1904 = 2082844800;

KLSeconds At(int year, int month, int day, int hour = 0, int minute = 0) {
  KLDateTimeRec rec{static_cast<int16_t>(year), static_cast<int16_t>(month), static_cast<int16_t>(day),
                    static_cast<int16_t>(hour), static_cast<int16_t>(minute), 0, 0};
  KLSeconds t = 0;
  (void)KLDateToSeconds(&rec, &t);
  return t;
}

class RecordingHooks : public CServerObjHooks {
 public:
  uint32_t DocumentFlags() override { return flags; }
  KLErr SetItemField(int32_t fieldId, int32_t index, const void* data, int32_t length, int32_t kind) override {
    const auto* b = static_cast<const uint8_t*>(data);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(kind, 14);
    sent.push_back({fieldId, index, (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]});
    return kNoErr;
  }
  KLErr OpenItem(const MLItem& item) override {
    opened.push_back(item.index);
    return kNoErr;
  }
  int32_t DropItems(const ItemDrop& drop) override {
    for (const DroppedItem& d : drop.items) dropped.push_back(d.item.index);
    dropEffect = drop.effect;
    return drop.effect;
  }
  struct Sent {
    int32_t field, index;
    uint32_t value;
  };
  uint32_t flags = kDocAllowsChanges;
  std::vector<Sent> sent;
  std::vector<int32_t> opened;
  std::vector<int32_t> dropped;
  int32_t dropEffect = 0;
};

class CalendarViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vell::platform::SetTimeZone(vell::platform::UtcZone());
    SetNow(At(2000, 1, 31, 8, 30));  // a Monday
    KLInitResourceChain(GetModuleHandleA(nullptr));
    InitHwndTable();
    (void)RegisterWindowClasses(nullptr);
    PortApplySettings(PortSettings{}, 96, 96);
    PortInitFontTable("Arial", "Arial");
    PortSet3DLook(1);
    RegisterFormClasses();
    RegisterListWindowClasses();
    RegisterCalendarClasses();
    window_ = new CWind;
    RECT outer{20, 20, 760, 600};
    ASSERT_EQ(window_->Create(kFrameCaption | kFrameBorder | kFrameSysMenu | kFrameOnDesktop, &outer, nullptr, 1300, 0), 0);
    ShowWindow(window_->hwnd, SW_SHOW);
  }
  void TearDown() override {
    if (window_ != nullptr) CPropertyRoot::Dispose(window_);
  }
  void SetNow(KLSeconds t) { clock_->SetUtcSeconds(static_cast<int64_t>(t) - kUnixFrom1904); }

  // An event (or a to-do) in row index: status A 0x08 so it may be moved.
  void AddItem(int16_t index, const std::string& name, KLSeconds start, uint32_t duration, bool toDo = false) {
    MLItem item;
    InitMLItem(&item);
    item.index = index;
    item.capacity = 400;
    item.info.flagsA = kMLStatusAFlagged;
    (void)SetMLItemPString(&item, kMLFieldSubject, name.data(), static_cast<int>(name.size()));
    (void)SetMLItemLong(&item, kMLFieldCalStart, static_cast<int32_t>(start));
    (void)SetMLItemLong(&item, kMLFieldCalDuration, static_cast<int32_t>(duration));
    (void)SetMLItemLong(&item, kMLFieldCalToDo, toDo ? 1 : 0);
    (void)SetMLItemLong(&item, kMLFieldCalStatus, 0);
    ASSERT_EQ(items_.StoreItem(item), kNoErr);
  }

  CCalendarView* MakeView(int32_t command) {
    view_ = new CCalendarView(&folder_, &items_);
    RECT client{};
    GetClientRect(window_->hwnd, &client);
    EXPECT_EQ(view_->Create(window_, client, command), kNoErr);
    ShowWindow(view_->hwnd, SW_SHOW);
    return view_;
  }

  std::vector<std::string> Names(int32_t cell) {
    std::vector<std::string> out;
    for (CCalendarItem* box : view_->ItemBoxes(cell)) {
      unsigned char name[256] = {};
      (void)GetMLItemPString(box->Item(), kMLFieldSubject, name);
      out.emplace_back(reinterpret_cast<char*>(name + 1), name[0]);
      if (box->entry().continued) out.back() += " (cont)";
    }
    return out;
  }

  std::string Text(int32_t id) {
    unsigned char s[256] = {};
    (void)view_->GetBoxPString(view_->GetBoxPtr(id, 0, 1), s, 255);
    return std::string(reinterpret_cast<char*>(s + 1), s[0]);
  }

  std::string SavePng(const std::string& name) {
    const char* base = std::getenv("VELL_TEST_TMP");
    const std::string path = std::string(base != nullptr ? base : "/tmp") + "/" + name + ".png";
    return vell::testing::SaveWindowPng(view_->hwnd, path, true) ? path : std::string();
  }

  vell::testing::UiTestEnvironment ui_;
  vell::testing::ScopedManualClock clock_;
  RecordingHooks hooks_;
  CMessageList folder_{&hooks_};
  CMessageListSource items_{400, nullptr};
  CWind* window_ = nullptr;
  CCalendarView* view_ = nullptr;  // a subview of the window
};

TEST_F(CalendarViewTest, EntriesFillTheCellsOfTheirDays) {
  AddItem(0, "Standup", At(2000, 2, 1, 9), 900);
  AddItem(1, "Late shift", At(2000, 2, 2, 22), 4 * 3600);
  AddItem(2, "Report", At(2000, 1, 24), 0, true);  // started last week, not done
  MakeView(kCmdViewWeek);
  EXPECT_EQ(view_->rangeStart, At(2000, 1, 30));  // weeks start on Sunday
  EXPECT_EQ(Names(kCalDayCell + 2), std::vector<std::string>{"Standup"});
  EXPECT_EQ(Names(kCalDayCell + 3), std::vector<std::string>{"Late shift"});
  EXPECT_EQ(Names(kCalDayCell + 4), std::vector<std::string>{"Late shift (cont)"});
  // The open to-do shows in the today pane, and not a second time in today's cell.
  EXPECT_EQ(Names(kCalTodayPane), std::vector<std::string>{"Report"});
  EXPECT_TRUE(Names(kCalDayCell + 1).empty());
  EXPECT_FALSE(SavePng("calendar-week").empty());
}

TEST_F(CalendarViewTest, ProposedTimesFollowTheDaysLastEntry) {
  AddItem(0, "Dentist", At(2000, 2, 1, 9, 40), 40 * 60);  // Tuesday, ends 10:20
  MakeView(kCmdViewWeek);
  bool toDo = true;
  EXPECT_EQ(view_->ProposedTime(kCalDayCell + 2, &toDo), int64_t(At(2000, 2, 1, 11)));
  EXPECT_FALSE(toDo);
  EXPECT_EQ(view_->ProposedTime(kCalDayLabel + 3, &toDo), int64_t(At(2000, 2, 2, 9)));
  EXPECT_EQ(view_->ProposedTime(kCalTodayPane, &toDo), 0);
  EXPECT_TRUE(toDo);
  EXPECT_EQ(view_->ProposedTime(kCalTitle, &toDo), -1);
}

std::vector<NewCalendarItem> gAsked;

// New items: each command asks the application for its form with what the form starts with;
// a double click on a day asks for an event at the day's proposed time and shows that day;
// without an application that makes items nothing is asked and the view stays.
TEST_F(CalendarViewTest, NewItemsAskForTheirFormsWithTheirTimes) {
  AddItem(0, "Dentist", At(2000, 2, 1, 9, 40), 40 * 60);  // Tuesday, ends 10:20
  MakeView(kCmdViewWeek);
  gAsked.clear();
  SetCalendarFormOpener([](CMessageList*, const NewCalendarItem& item) {
    gAsked.push_back(item);
    return true;
  });
  const KLSeconds noon = At(2000, 2, 3, 12, 15);
  struct Case {
    int32_t command;
    KLOSType type;
    int32_t formId, objectType;
    KLSeconds start;
    uint32_t duration;
    bool toDo;
  } cases[] = {
      {kCmdNewEvent, KLFourCC("QVuf"), kFormNewEvent, 12, noon, 3600, false},
      {kCmdNewToDo, KLFourCC("QVuf"), kFormNewToDo, 12, At(2000, 2, 3), 0, true},  // the day's start
      {kCmdNewGreeting, KLFourCC("QVft"), kFormNewGreeting, 17, noon, 3600, false},
  };
  for (const Case& c : cases) {
    gAsked.clear();
    ASSERT_TRUE(view_->CreateItem(c.command, noon, c.toDo ? 0 : 3600)) << c.command;
    ASSERT_EQ(gAsked.size(), 1u) << c.command;
    EXPECT_EQ(gAsked[0].type, c.type) << c.command;
    EXPECT_EQ(gAsked[0].formId, c.formId) << c.command;
    EXPECT_EQ(gAsked[0].objectType, c.objectType) << c.command;
    EXPECT_EQ(gAsked[0].start, c.start) << c.command;
    EXPECT_EQ(gAsked[0].duration, c.duration) << c.command;
    EXPECT_EQ(gAsked[0].toDo, c.toDo) << c.command;
  }
  // A double click in Tuesday's cell: an hour's event at 11:00, after the dentist.
  gAsked.clear();
  view_->OnBoxDefault(0, 0, view_->GetBoxByID(kCalDayCell + 2));
  ASSERT_EQ(gAsked.size(), 1u);
  EXPECT_EQ(gAsked[0].formId, kFormNewEvent);
  EXPECT_EQ(gAsked[0].start, At(2000, 2, 1, 11));
  EXPECT_EQ(gAsked[0].duration, 3600u);
  // Refused: the view beeps and stays where it was.
  SetCalendarFormOpener([](CMessageList*, const NewCalendarItem&) { return false; });
  view_->ShowDate(At(2000, 3, 1));
  EXPECT_FALSE(view_->CreateItem(kCmdNewEvent, At(2000, 2, 1, 9), 3600));
  EXPECT_EQ(view_->currentDate, At(2000, 3, 1));
  SetCalendarFormOpener(nullptr);
}

TEST_F(CalendarViewTest, NavigationStaysWithinTheCalendarsYears) {
  MakeView(kCmdViewMonth);
  view_->Navigate(kCalYear, 1850);
  EXPECT_EQ(view_->currentRec.year, 1904);
  view_->Navigate(kCalMonthChoice, 1);
  view_->Navigate(kCalPrevMonth, 0);
  EXPECT_EQ(view_->currentRec.year, 1904);
  EXPECT_EQ(view_->currentRec.month, 1);
  view_->Navigate(kCalYear, 2100);
  EXPECT_EQ(view_->currentRec.year, 2039);
  view_->Navigate(kCalNextYear, 0);
  EXPECT_EQ(view_->currentRec.year, 2039);
  view_->Navigate(kCmdNextPeriod, 0);
  EXPECT_EQ(view_->currentRec.month, 2);
  view_->Navigate(kCalToday, 0);
  EXPECT_EQ(view_->currentRec.year, 2000);
  EXPECT_EQ(Text(kCalTitle), "January 2000");
}

// The go-to-date field is a date field that shows the date on view, not a time of day that
// would read as a clock stopped when the window opened; a date chosen in it is shown.
TEST_F(CalendarViewTest, TheGoToDateFieldShowsTheDateOnView) {
  MakeView(kCmdViewMonth);
  CBox* field = view_->GetBoxPtr(kCalDateField, 0, 1);
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->IsKindOf(kClassIdDateField));
  EXPECT_EQ(Text(kCalDateField), "1/31/2000");
  view_->Navigate(kCalDateField, static_cast<int32_t>(At(2000, 3, 14, 17, 45)));
  EXPECT_EQ(Text(kCalDateField), "3/14/2000");
  EXPECT_EQ(view_->currentRec.month, 3);
  ASSERT_EQ(view_->SwitchView(kCalendarDayView, At(2000, 1, 31, 8, 30)), kNoErr);
  EXPECT_EQ(Text(kCalDateField), "1/31/2000");
}

TEST_F(CalendarViewTest, TitlesCarryWeekNumbersWhenAsked) {
  CGlobalPrefs prefs;
  SetGlobalPrefs(&prefs);
  MakeView(kCmdViewWeek);
  // The program's preferences say so: Monday first, week numbers on.
  CGlobalPrefs* global = GetGlobalPrefs();
  (void)global->SetLong(kPrefFirstWeekday, 0, 2);
  (void)global->SetLong(kPrefShowWeekNumbers, 0, 1);
  EXPECT_EQ(view_->firstWeekday, 2);
  EXPECT_EQ(view_->showWeekNumbers, 1);
  ASSERT_TRUE(view_->ShowDate(At(2000, 1, 31)));
  const std::string title = Text(kCalTitle);
  ASSERT_GE(title.size(), 5u);
  EXPECT_EQ(title.substr(title.size() - 5), "  W05");
  // A Sunday week shows no week numbers in the month view.
  view_->firstWeekday = 1;
  ASSERT_EQ(view_->SwitchView(kCalendarMonthView, At(2000, 1, 31)), kNoErr);
  EXPECT_EQ(Text(kCalWeekNumber), "");
  view_->firstWeekday = 2;
  ASSERT_TRUE(view_->ShowDate(At(2000, 1, 31)));
  EXPECT_EQ(Text(kCalWeekNumber), "52");  // the row of 27 December 1999
  EXPECT_EQ(Text(kCalWeekdayHeading), "Monday");
  // The view leaves the preferences with the window.
  CPropertyRoot::Dispose(window_);
  window_ = nullptr;
  SetGlobalPrefs(nullptr);
}

TEST_F(CalendarViewTest, ChangesAreWrittenOnlyWithTheFoldersLeave) {
  AddItem(0, "Report", At(2000, 1, 31), 0, true);
  MakeView(kCmdViewWeek);
  std::vector<CCalendarItem*> boxes = view_->ItemBoxes(kCalTodayPane);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0]->ToggleToDo());
  ASSERT_EQ(hooks_.sent.size(), 1u);
  EXPECT_EQ(hooks_.sent[0].field, kMLFieldCalStatus);
  EXPECT_EQ(hooks_.sent[0].value, 1u);
  EXPECT_EQ(GetMLItemLong(items_.ItemAt(0), kMLFieldCalStatus), 1);
  // Without the folder's flag the tick is refused, not shown as made.
  hooks_.flags = 0;
  EXPECT_FALSE(boxes[0]->ToggleToDo());
  EXPECT_EQ(hooks_.sent.size(), 1u);
  EXPECT_EQ(GetMLItemLong(items_.ItemAt(0), kMLFieldCalStatus), 1);
}

TEST_F(CalendarViewTest, AStartDragMovesInQuarterHours) {
  EXPECT_EQ(CCalendarItem::DragSteps(0, 7), 2);
  EXPECT_EQ(CCalendarItem::DragSteps(31, -6), -2);
  EXPECT_EQ(CCalendarItem::DragSteps(32, 30), 0);
  AddItem(0, "Standup", At(2000, 2, 1, 9), 900);
  MakeView(kCmdViewWeek);
  std::vector<CCalendarItem*> boxes = view_->ItemBoxes(kCalDayCell + 2);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0]->MoveStartBy(2));
  ASSERT_EQ(hooks_.sent.size(), 1u);
  EXPECT_EQ(hooks_.sent[0].field, kMLFieldCalStart);
  EXPECT_EQ(hooks_.sent[0].value, At(2000, 2, 1, 9, 30));
}

TEST_F(CalendarViewTest, MonthAndDayViewsDraw) {
  AddItem(0, "Standup", At(2000, 2, 1, 9), 900);
  AddItem(1, "Offsite", At(2000, 1, 12, 9), 3 * 86400);
  AddItem(2, "Report", At(2000, 1, 31), 0, true);
  MakeView(kCmdViewMonth);
  EXPECT_EQ(Text(kCalTitle), "January 2000");
  EXPECT_EQ(Text(kCalDayLabel), "26");  // the six weeks start on Sunday 26 December
  EXPECT_FALSE(SavePng("calendar-month").empty());
  ASSERT_EQ(view_->SwitchView(kCalendarDayView, At(2000, 1, 31)), kNoErr);
  EXPECT_EQ(Text(kCalTitle).rfind("Today, ", 0), 0u);
  EXPECT_FALSE(SavePng("calendar-day").empty());
}

// The month, week and day views show on an X display as they were drawn headless.
TEST_F(CalendarViewTest, MonthWeekAndDayViewsShowInX11AsDrawn) {
  vell::testing::X11View x11;
  if (!x11.running()) GTEST_SKIP() << "no X display (Xvfb)";
  AddItem(0, "Standup", At(2000, 2, 1, 9), 900);
  AddItem(1, "Offsite", At(2000, 1, 12, 9), 3 * 86400);
  AddItem(2, "Report", At(2000, 1, 31), 0, true);
  AddItem(3, "Late shift", At(2000, 2, 2, 22), 4 * 3600);
  MakeView(kCmdViewMonth);
  const struct {
    int32_t view;
    const char* name;
  } kViews[] = {{kCalendarMonthView, "month"}, {kCalendarWeekView, "week"}, {kCalendarDayView, "day"}};
  for (const auto& v : kViews) {
    ASSERT_EQ(view_->SwitchView(v.view, At(2000, 2, 1)), kNoErr) << v.name;
    const std::string png = SavePng(std::string("calendar-walk-") + v.name);
    ASSERT_FALSE(png.empty()) << v.name;
    const std::string x11png = png.substr(0, png.rfind('/') + 1) + "x11-calendar-" + v.name + ".png";
    EXPECT_TRUE(x11.Shows(window_->hwnd, x11png)) << v.name;
  }
}

// The week of Sunday 30 January 2000: cell 2000 + i is day i.
class CalendarDropTest : public CalendarViewTest {
 protected:
  void SetUp() override {
    CalendarViewTest::SetUp();
    AddItem(0, "Standup", At(2000, 2, 1, 9), 900);          // Tuesday
    AddItem(1, "Review", At(2000, 2, 2, 14), 3600);         // Wednesday
    AddItem(2, "Report", At(2000, 1, 31), 0, true);         // a to-do from Monday
    AddItem(3, "Offsite", At(2000, 2, 3, 9), 2 * 86400);    // Thursday to Saturday
    MakeView(kCmdViewWeek);
  }
  CCalendarItem* Entry(int32_t day, size_t n = 0) {
    std::vector<CCalendarItem*> boxes = view_->ItemBoxes(kCalDayCell + day);
    return n < boxes.size() ? boxes[n] : nullptr;
  }
  int32_t Upper(CBox* box) { return box->frame.top + 1; }
  int32_t Lower(CBox* box) { return box->frame.bottom - 1; }
  // Drops row `row` dragged from its entry (display time, segment length) onto the target
  // and answers the value sent, 0 when none was.
  uint32_t Drop(int16_t row, KLSeconds origin, uint32_t length, const CalendarDropTarget& target) {
    hooks_.sent.clear();
    const MLItem item = RowItem(items_.ItemAt(row));
    if (!view_->DropItem(item, origin, length, target)) return 0;
    return hooks_.sent.empty() ? 0 : hooks_.sent.back().value;
  }
};

TEST_F(CalendarDropTest, ADropMovesAnItemByWhereItLands) {
  CCalendarItem* review = Entry(3);
  ASSERT_NE(review, nullptr);
  ASSERT_NE(Entry(5), nullptr);  // the offsite's Friday segment
  const KLSeconds standup = At(2000, 2, 1, 9);
  struct Case {
    const char* what;
    int16_t row;
    KLSeconds origin;
    uint32_t length;
    CBox* box;
    int32_t y;
    uint16_t field;
    KLSeconds value;
  } cases[] = {
      {"before an entry: ends as it starts", 0, standup, 900, review, Upper(review), kMLFieldCalStart,
       At(2000, 2, 2, 13, 45)},
      {"after an entry: starts as it ends", 0, standup, 900, review, Lower(review), kMLFieldCalStart,
       At(2000, 2, 2, 15)},
      {"on an empty day: the date moves, the time stays", 0, standup, 900, view_->GetBoxByID(kCalDayCell + 6), 5,
       kMLFieldCalStart, At(2000, 2, 5, 9)},
      {"on a day label", 0, standup, 900, view_->GetBoxPtr(kCalDayLabel + 3, 0, 1), 5, kMLFieldCalStart,
       At(2000, 2, 2, 9)},
      {"a to-do keeps its time of day", 2, At(2000, 1, 31), 0, view_->GetBoxByID(kCalDayCell + 4), 5,
       kMLFieldCalStart, At(2000, 2, 3)},
      {"a long event moves by days to the start of its day", 3, At(2000, 2, 4), 86400, review, Upper(review),
       kMLFieldCalStart, At(2000, 2, 1)},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.box, nullptr) << c.what;
    const CalendarDropTarget target = view_->DropTargetAt(c.box, c.y, c.length);
    ASSERT_NE(target.box, nullptr) << c.what;
    EXPECT_EQ(Drop(c.row, c.origin, c.length, target), c.value) << c.what;
    ASSERT_EQ(hooks_.sent.size(), 1u) << c.what;
    EXPECT_EQ(hooks_.sent[0].field, c.field) << c.what;
    EXPECT_EQ(hooks_.sent[0].index, c.row) << c.what;
    EXPECT_EQ(GetMLItemLong(items_.ItemAt(c.row), c.field), static_cast<int32_t>(c.value)) << c.what;
    AddItem(0, "Standup", standup, 900);
    AddItem(2, "Report", At(2000, 1, 31), 0, true);
    AddItem(3, "Offsite", At(2000, 2, 3, 9), 2 * 86400);
  }
  // The today pane takes today's start; a completed to-do moves its completion.
  MLItem done = RowItem(items_.ItemAt(2));
  (void)SetMLItemLong(&done, kMLFieldCalStatus, 1);
  (void)SetMLItemLong(&done, kMLFieldCalCompleted, static_cast<int32_t>(At(2000, 1, 31, 12)));
  ASSERT_EQ(items_.StoreItem(done), kNoErr);
  const CalendarDropTarget today = view_->DropTargetAt(view_->GetBoxByID(kCalTodayPane), 5, 0);
  EXPECT_EQ(today.time, At(2000, 1, 31));
  EXPECT_EQ(Drop(2, At(2000, 1, 31), 0, view_->DropTargetAt(review, Lower(review), 0)), At(2000, 2, 2, 15));
  EXPECT_EQ(hooks_.sent.back().field, kMLFieldCalCompleted);
}

TEST_F(CalendarDropTest, DropsThatChangeNothingOrMayNotAreNotWritten) {
  CCalendarItem* standup = Entry(2);
  ASSERT_NE(standup, nullptr);
  // Before itself, carrying no length: the same start.
  EXPECT_EQ(Drop(0, At(2000, 2, 1, 9), 0, view_->DropTargetAt(standup, Upper(standup), 0)), 0u);
  // Without the folder's leave a move is refused, not shown as made.
  hooks_.flags = 0;
  CBox* friday = view_->GetBoxByID(kCalDayCell + 5);
  EXPECT_EQ(Drop(0, At(2000, 2, 1, 9), 900, view_->DropTargetAt(friday, 5, 900)), 0u);
  EXPECT_EQ(GetMLItemLong(items_.ItemAt(0), kMLFieldCalStart), static_cast<int32_t>(At(2000, 2, 1, 9)));
  hooks_.flags = kDocAllowsChanges;
  // An item without status A 0x08 stays.
  MLItem fixed = RowItem(items_.ItemAt(1));
  fixed.info.flagsA = 0;
  ASSERT_EQ(items_.StoreItem(fixed), kNoErr);
  EXPECT_EQ(Drop(1, At(2000, 2, 2, 14), 3600, view_->DropTargetAt(friday, 5, 3600)), 0u);
  EXPECT_TRUE(hooks_.sent.empty());
}

// The screen point of a box's pane point.
POINT ScreenOf(CCalendarView* view, int32_t x, int32_t y) { return formtest::PanePointOf(view, x, y); }

TEST_F(CalendarDropTest, AnEntryDraggedWithTheMouseMovesWhereItIsDropped) {
  CCalendarItem* standup = Entry(2);
  ASSERT_NE(standup, nullptr);
  ASSERT_TRUE(standup->Attrs & kBoxEditable) << "a folder that takes changes lets its entries be pressed";
  // Pressed right of the start-drag strip, moved past the drag distance, dropped on Friday.
  const POINT from = ScreenOf(view_, standup->frame.left + kCalClickStrip + 20, (standup->frame.top + standup->frame.bottom) / 2);
  CBox* friday = view_->GetBoxByID(kCalDayCell + 5);
  const POINT to = ScreenOf(view_, (friday->frame.left + friday->frame.right) / 2, friday->frame.bottom - 4);
  hooks_.sent.clear();
  SetActiveWindow(window_->hwnd);  // as the user's click would
  ASSERT_TRUE(vell::testing::InputScript()
                  .Press(from)
                  .Wait(50)
                  .MoveTo(POINT{from.x, from.y + 12})
                  .Wait(50)
                  .MoveTo(to)
                  .Wait(50)
                  .Release()
                  .Play());
  ASSERT_EQ(hooks_.sent.size(), 1u);
  EXPECT_EQ(hooks_.sent[0].field, kMLFieldCalStart);
  EXPECT_EQ(hooks_.sent[0].index, 0);
  EXPECT_EQ(hooks_.sent[0].value, At(2000, 2, 4, 9)) << "the day changes, the time of day stays";
  EXPECT_EQ(view_->markerSide, 0) << "the marker went with the drop";
  EXPECT_FALSE(view_->dragging);

  // Dropped before the review, it ends where the review starts: its length came with it.
  hooks_.sent.clear();
  view_->ShowNow();
  standup = nullptr;  // now on Friday, beside the offsite
  for (CCalendarItem* box : view_->ItemBoxes(kCalDayCell + 5))
    if (box->entry().itemIndex == 0) standup = box;
  CCalendarItem* review = Entry(3);
  ASSERT_NE(standup, nullptr);
  ASSERT_NE(review, nullptr);
  const POINT again = ScreenOf(view_, standup->frame.left + kCalClickStrip + 20, (standup->frame.top + standup->frame.bottom) / 2);
  const POINT onReview = ScreenOf(view_, review->frame.left + kCalClickStrip + 20, review->frame.top + 1);
  ASSERT_TRUE(vell::testing::InputScript()
                  .Press(again)
                  .Wait(50)
                  .MoveTo(POINT{again.x, again.y - 12})
                  .Wait(50)
                  .MoveTo(onReview)
                  .Wait(50)
                  .Release()
                  .Play());
  ASSERT_EQ(hooks_.sent.size(), 1u);
  EXPECT_EQ(hooks_.sent[0].index, 0);
  EXPECT_EQ(hooks_.sent[0].value, At(2000, 2, 2, 13, 45));
}

TEST_F(CalendarDropTest, ItemsOfOtherWindowsDroppedOnTheViewGoToTheFoldersDrop) {
  MLItem stranger = RowItem(items_.ItemAt(1));
  stranger.containerRef = 77;
  stranger.index = 9;
  CItemDragData data({DragRecord{stranger, 0, 0, nullptr}});
  CBox* friday = view_->GetBoxByID(kCalDayCell + 5);
  const int32_t x = (friday->frame.left + friday->frame.right) / 2, y = friday->frame.bottom - 4;
  EXPECT_EQ(view_->DragAction(0, kDragAllowMove | kDragAllowCopy, x, y, &data), kDragMove);
  EXPECT_EQ(view_->markerSide, 3);
  EXPECT_EQ(view_->DragAction(3, kDragAllowMove | kDragAllowCopy | kDragCtrl, x, y, &data), kDragCopy);
  EXPECT_EQ(hooks_.dropped, std::vector<int32_t>{9});
  EXPECT_EQ(hooks_.dropEffect, kDragCopy) << "Ctrl held: a copy into the folder";
  EXPECT_EQ(view_->markerSide, 0);
  // Data that holds no item record is not taken.
  std::vector<uint8_t> text = {'h', 'i'};
  CClipData plain(&text, dtText);
  EXPECT_EQ(view_->DragAction(1, kDragAllowCopy, x, y, &plain), 0);
}

TEST_F(CalendarDropTest, OtherFoldersItemsGoToTheFoldersDropAndTheMarkerFollowsTheDrag) {
  MLItem stranger = RowItem(items_.ItemAt(1));
  stranger.containerRef = 77;
  CBox* friday = view_->GetBoxByID(kCalDayCell + 5);
  const CalendarDropTarget target = view_->DropTargetAt(friday, 5, 900);
  const std::vector<MLItem> dropped = {RowItem(items_.ItemAt(0)), stranger};
  EXPECT_EQ(view_->DropItems(dropped, At(2000, 2, 1, 9), 900, target), 1);
  EXPECT_EQ(hooks_.dropped, std::vector<int32_t>{1});
  EXPECT_EQ(hooks_.dropEffect, kDragMove);

  // The marker: a band at the top of an entry, then at the end of a day, then gone.
  CCalendarItem* review = Entry(3);
  ASSERT_NE(review, nullptr);
  (void)view_->DragOver(review, Upper(review), 900, 100);
  EXPECT_EQ(view_->markerSide, 1);
  EXPECT_EQ(view_->markerRect.top, review->frame.top);
  EXPECT_EQ(view_->markerRect.bottom - view_->markerRect.top, 3);
  const CalendarDropTarget onDay = view_->DragOver(view_->GetBoxByID(kCalDayCell + 4), 5, 900, 101);
  EXPECT_EQ(view_->markerSide, 3);
  bool toDo = false;
  EXPECT_EQ(onDay.time, static_cast<KLSeconds>(view_->ProposedTime(kCalDayCell + 4, &toDo)));
  EXPECT_FALSE(SavePng("calendar-drop-marker").empty());
  view_->EndDrag();
  EXPECT_EQ(view_->markerSide, 0);

  // Held over the next-week button the view steps a week, again only 10 ticks later.
  const KLSeconds week = view_->rangeStart;
  CBox* next = view_->GetBoxPtr(kCalNextWeek, 0, 1);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(view_->DragOver(next, 5, 900, 200).box, nullptr);
  EXPECT_EQ(view_->rangeStart, week + kCalWeek);
  (void)view_->DragOver(next, 5, 900, 209);
  EXPECT_EQ(view_->rangeStart, week + kCalWeek);
  (void)view_->DragOver(next, 5, 900, 210);
  EXPECT_EQ(view_->rangeStart, week + 2 * kCalWeek);
}

}  // namespace
