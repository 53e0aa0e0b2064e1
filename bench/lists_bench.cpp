// List models: appending rows to a list source, sorting a listing by subject in thread
// order, and expanding a month view of daily calendar items.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/lists/calendar.h"
#include "client/lists/listsource.h"
#include "client/lists/mlitem.h"

namespace {

// Times three list operations on generated data: filling a CSlotArray, sorting a
// CMessageListSource by subject, and expanding daily calendar records into one month's
// occurrences. Message makes the rows for the first two, which are built before the timing loop so
// that only the list work is measured.
MLItem Message(int16_t index, uint32_t thread, uint32_t reply) {
  MLItem item;
  InitMLItem(&item);
  item.index = index;
  item.capacity = 160;
  char subject[64];
  // The subject depends on the thread alone, so replies share their topic: thread 5 gives "Topic
  // 595", and its replies "Re: Topic 595".
  const int n = std::snprintf(subject, sizeof subject, "%sTopic %u", reply ? "Re: " : "", (thread * 7919u) % 1000u);
  (void)SetMLItemPString(&item, kMLFieldName, "sender", 6);
  (void)SetMLItemPString(&item, kMLFieldSubject, subject, n);
  (void)SetMLItemHalf(&item, kMLFieldThread, 0, thread % 3 == 0 ? 0 : thread);
  (void)SetMLItemHalf(&item, kMLFieldThread, 1, reply);
  return item;
}

void BM_AppendSlots(benchmark::State& state) {
  const int32_t rows = static_cast<int32_t>(state.range(0));
  std::vector<MLItem> items;
  // Four rows share a thread: row 5 is reply 1 of thread 1. The mask keeps the index within
  // int16_t, so row 32768 gets index 0 again.
  for (int32_t i = 0; i < rows; ++i) items.push_back(Message(static_cast<int16_t>(i & 0x7FFF), i / 4, i % 4));
  for (auto _ : state) {
    // A new array each round, so growth from empty is part of the time. The slot size matches the
    // capacity of 160 set in Message.
    CSlotArray slots(32, static_cast<int32_t>(MLItemRecordSize(160)));
    for (int32_t i = 0; i < rows; ++i) {
      if (slots.SetSlot(i, &items[static_cast<size_t>(i)]) != 0) state.SkipWithError("store failed");
    }
    benchmark::DoNotOptimize(slots.slotCount());
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_AppendSlots)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_SortBySubjectInThreadOrder(benchmark::State& state) {
  const int32_t rows = static_cast<int32_t>(state.range(0));
  std::vector<MLItem> items;
  for (int32_t i = 0; i < rows; ++i) {
    // Shuffled: row i holds thread (i * 37) % (rows / 4).
    const uint32_t k = static_cast<uint32_t>((i * 7919) % rows);
    // With 10000 rows, row 3 gets k = 3757, hence thread 940, reply 1. Since 7919 shares no factor
    // with 10000, each k occurs once; another row count needs the same property.
    items.push_back(Message(static_cast<int16_t>(i), k / 4 + 1, k % 4));
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Sorting reorders the source, so each round needs a fresh one; filling it stays outside the
    // timing.
    CMessageListSource source(160, nullptr);
    for (const MLItem& item : items) (void)source.StoreItem(item);
    state.ResumeTiming();
    if (source.SortSlotsMode(kColSubject, -1, -1, 2) != 0) state.SkipWithError("sort failed");
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_SortBySubjectInThreadOrder)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_MonthViewOfDailyItems(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  KLDateTimeRec march{2026, 3, 17, 12, 0, 0, 0};
  KLSeconds t = 0;
  (void)KLDateToSeconds(&march, &t);
  KLSeconds start = 0, end = 0;
  (void)CalendarViewRange(t, kCalendarMonthView, &start, &end, 1);
  std::vector<CalendarRec> recs(static_cast<size_t>(items));
  for (int i = 0; i < items; ++i) {
    CalendarRec& r = recs[static_cast<size_t>(i)];
    r = CalendarRec{};
    // Starts 40 days before the view, at 15-minute steps through the day; item 96 wraps round to
    // item 0's time.
    r.start = start - 40u * 86400u + static_cast<KLSeconds>((i * 900) % 86400);
    r.duration = 3600;
    r.repeatKind = kRepeatDaily;
  }
  size_t entries = 0;
  for (auto _ : state) {
    // Occurrences pile up in the list, so each round starts with an empty one.
    OccurrenceList list(start, end, t);
    for (int i = 0; i < items; ++i) (void)AddItemOccurrences(&list, recs[static_cast<size_t>(i)], static_cast<uint16_t>(i));
    SortAndMarkOccurrences(&list);
    entries = list.count();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_MonthViewOfDailyItems)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
