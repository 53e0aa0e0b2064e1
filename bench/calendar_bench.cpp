// The calendar view: a month view of 1,000 daily items refilled after one item changed
// (every refill rebuilds all the item boxes) beside the recurrence expansion of the same
// items alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "client/calendar/calendaritem.h"
#include "client/calendar/calendarview.h"
#include "client/calendar/register.h"
#include "client/forms/formclasses.h"
#include "client/listwin/listwinclasses.h"
#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/objects/hwndtable.h"
#include "client/objects/wind.h"
#include "platform/timezone.h"
#include "runtime/klres.h"
#include "testing/ui_env.h"

namespace {

// Both benchmarks take their month from this fixed moment, noon on 17 March 2026, so the work does
// not change with the day of the run.
KLSeconds March17() {
  KLDateTimeRec march{2026, 3, 17, 12, 0, 0, 0};
  KLSeconds t = 0;
  (void)KLDateToSeconds(&march, &t);
  return t;
}

// n daily items that began 40 days before the month view, at quarter-hour starts.
void FillDailyItems(CMessageListSource* items, int32_t n) {
  KLSeconds start = 0, end = 0;
  (void)CalendarViewRange(March17(), kCalendarMonthView, &start, &end, 1);
  // Starts step by 900 seconds and wrap at 86400, giving 96 different times of day: item 95 starts
  // at 23:45 and item 96 is back at item 0's time. With 1,000 items each time is shared by 10 or
  // 11 of them.
  for (int32_t i = 0; i < n; ++i) {
    MLItem item;
    InitMLItem(&item);
    // The index is narrowed to 16 bits, so n can be at most 32,768 before indexes turn negative.
    item.index = static_cast<int16_t>(i);
    // The same 400 that both benchmarks pass to the CMessageListSource constructor.
    item.capacity = 400;
    item.info.flagsA = kMLStatusAFlagged;
    (void)SetMLItemPString(&item, kMLFieldSubject, "Daily", 5);
    (void)SetMLItemLong(&item, kMLFieldCalStart, static_cast<int32_t>(start - 40u * 86400u + (i * 900) % 86400));
    (void)SetMLItemLong(&item, kMLFieldCalDuration, 600);
    (void)SetMLItemHalf(&item, kMLFieldCalRepeat, 0, kRepeatDaily);
    (void)items->StoreItem(item);
  }
}

void BM_MonthViewRefillAfterOneChange(benchmark::State& state) {
  vell::testing::UiTestEnvironment env;
  // A fixed zone keeps day boundaries independent of the machine's own setting.
  vell::platform::SetTimeZone(vell::platform::UtcZone());
  KLInitResourceChain(GetModuleHandleA(nullptr));
  InitHwndTable();
  (void)RegisterWindowClasses(nullptr);
  PortApplySettings(PortSettings{}, 96, 96);
  PortInitFontTable("Arial", "Arial");
  RegisterFormClasses();
  RegisterListWindowClasses();
  RegisterCalendarClasses();
  const int32_t n = static_cast<int32_t>(state.range(0));
  // The folder holds a pointer to the hooks, so they are declared first and destroyed last.
  CServerObjHooks hooks;
  CMessageList folder(&hooks);
  CMessageListSource items(400, nullptr);
  FillDailyItems(&items, n);
  auto* window = new CWind;
  RECT outer{20, 20, 760, 600};
  (void)window->Create(kFrameCaption | kFrameBorder | kFrameOnDesktop, &outer, nullptr, 1300, 0);
  auto* view = new CCalendarView(&folder, &items);
  // The view is sized from the client area, which is known only once the framed window exists.
  RECT client{};
  GetClientRect(window->hwnd, &client);
  if (view->Create(window, client, kCmdViewMonth) != kNoErr) state.SkipWithError("no month view");
  (void)view->ShowDate(March17());
  // Odd steps add 60 seconds and even steps take them off again, so the first item alternates
  // between two starts and does not drift however many iterations run.
  int32_t step = 0;
  for (auto _ : state) {
    // One item moves by a minute, then the view shows its date again.
    MLItem changed = RowItem(items.ItemAt(0));
    (void)SetMLItemLong(&changed, kMLFieldCalStart, GetMLItemLong(&changed, kMLFieldCalStart) + (++step % 2 ? 60 : -60));
    (void)items.StoreItem(changed);
    view->Refresh();
  }
  // Counted after timing ends, from what the last refill left in the day cells, so the figure is
  // for one refill and not a running total.
  int64_t boxes = 0;
  for (int32_t i = 0; i < kCalMaxDays; ++i) boxes += static_cast<int64_t>(view->ItemBoxes(kCalDayCell + i).size());
  state.counters["boxes_rebuilt_per_refill"] = static_cast<double>(boxes);
  // Runs while the folder and items, which the view was given by pointer, are still alive.
  CPropertyRoot::Dispose(window);
}
BENCHMARK(BM_MonthViewRefillAfterOneChange)->Arg(1000)->Unit(benchmark::kMillisecond);

// The baseline: the same items expanded over the month alone.
void BM_MonthExpansionAlone(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  CMessageListSource items(400, nullptr);
  FillDailyItems(&items, n);
  KLSeconds start = 0, end = 0;
  (void)CalendarViewRange(March17(), kCalendarMonthView, &start, &end, 1);
  size_t entries = 0;
  for (auto _ : state) {
    // A new list for each iteration, so entries do not pile up and its construction is part of the
    // measured time.
    OccurrenceList list(start, end, March17());
    for (int32_t row = 0; row < items.slotCount(); ++row) {
      // Zeroed for each row, so nothing carries over from the row before.
      CalendarRec rec{};
      (void)FillCalendarRec(items.ItemAt(row), &rec);
      (void)AddItemOccurrences(&list, rec, static_cast<uint16_t>(row));
    }
    SortAndMarkOccurrences(&list);
    entries = list.count();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_MonthExpansionAlone)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
