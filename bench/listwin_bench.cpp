// List panes: regrouping a row map of 50,000 rows beside a plain sort of the same keys;
// Select All over 50,000 rows of a table in a window beside one full redraw of what shows,
// with the rows each draws counted; a listing of 10,000 items through the message list
// beside building the same records alone, with the batches the panes were told; expanding
// a group of 5,000 rows beside resorting the same rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/lists/listsource.h"
#include "client/lists/tests/item_record.h"
#include "client/listwin/messagelist.h"
#include "client/listwin/listwinclasses.h"
#include "client/listwin/satpane.h"
#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/objects/hwndtable.h"
#include "client/objects/wind.h"
#include "runtime/klres.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

// Rows with a number key (column 0) and a group key (column 1): key % groups.
class KeySource : public CListDataSource {
 public:
  explicit KeySource(int32_t n, int32_t groupCount = 997) : CListDataSource(2, 4), groups(groupCount) {
    for (int32_t i = 0; i < n; ++i) keys.push_back(static_cast<int32_t>((static_cast<uint32_t>(i) * 2654435761u) % 1000003u));
  }
  int32_t GetRowCount() override { return static_cast<int32_t>(keys.size()); }
  KLErr GetCellData(int32_t row, int32_t column, CellValue* cell) override {
    const int32_t v = column == 0 ? keys[static_cast<size_t>(row)] : keys[static_cast<size_t>(row)] % groups;
    if (cell->kind == kCellText) {
      const std::string s = std::to_string(v);
      cell->length = std::min<int32_t>(cell->length, static_cast<int32_t>(s.size()));
      std::memcpy(cell->text, s.data(), static_cast<size_t>(cell->length));
      return kNoErr;
    }
    cell->kind = kCellNumber;
    cell->value = static_cast<uint32_t>(v);
    return kNoErr;
  }
  int32_t CompareRows(int32_t a, int32_t b, int32_t column, int32_t) override {
    const int32_t x = column == 0 ? keys[static_cast<size_t>(a)] : keys[static_cast<size_t>(a)] % groups;
    const int32_t y = column == 0 ? keys[static_cast<size_t>(b)] : keys[static_cast<size_t>(b)] % groups;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  std::vector<int32_t> keys;
  int32_t groups;
};

// A table pane without a window over the source, sorted by column 0 and grouped by column 1.
void SetUpGroupedPane(CSatPane* pane, KeySource* source) {
  pane->dataSource = source;
  pane->SetSort(0, 0);
  pane->groupSortKeyDSCol = 1;
  (void)pane->SetRowCount(source->GetRowCount());
}

// Regrouping the whole row map.
void BM_GroupSortRowMap(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  KeySource source(n);
  CSatPane pane;
  SetUpGroupedPane(&pane, &source);
  for (auto _ : state) {
    if (pane.GroupSortRowMap(true) != kNoErr) state.SkipWithError("regroup failed");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_GroupSortRowMap)->Arg(50000)->Unit(benchmark::kMillisecond);

// The baseline: std::sort of the same rows by group key, then sort key.
void BM_StdSortOfTheSameKeys(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  KeySource source(n);
  std::vector<int32_t> rows(static_cast<size_t>(n));
  for (auto _ : state) {
    for (int32_t i = 0; i < n; ++i) rows[static_cast<size_t>(i)] = i;
    std::sort(rows.begin(), rows.end(), [&source](int32_t a, int32_t b) {
      const int32_t c = source.CompareRows(a, b, 1, 2);
      if (c != 0) return c < 0;
      return source.CompareRows(a, b, 0, 0) < 0;
    });
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StdSortOfTheSameKeys)->Arg(50000)->Unit(benchmark::kMillisecond);

struct TableWindow {
  explicit TableWindow(int32_t n) : source(n) {
    KLInitResourceChain(GetModuleHandleA(nullptr));
    InitHwndTable();
    (void)RegisterWindowClasses(nullptr);
    PortApplySettings(PortSettings{}, 96, 96);
    PortInitFontTable("Arial", "Arial");
    RegisterListWindowClasses();
    window = new CWind;
    RECT outer{40, 60, 440, 460};
    (void)window->Create(kFrameCaption | kFrameBorder | kFrameOnDesktop, &outer, nullptr, 1200, 0);
    ShowWindow(window->hwnd, SW_SHOW);
    RECT client{};
    GetClientRect(window->hwnd, &client);
    pane = new CSatPane;
    (void)pane->Init(window, client, nullptr, &source, kTableColumnTitles);
    (void)pane->SetColumnCount(2);
    pane->SetRowCountAndRedraw(n);
    ShowWindow(pane->hwnd, SW_SHOW);
    vell::testing::PumpPending();
  }
  ~TableWindow() { CPropertyRoot::Dispose(window); }
  KeySource source;
  CWind* window = nullptr;
  CSatPane* pane = nullptr;  // a subview of the window
};

void BM_SelectAllRows(benchmark::State& state) {
  vell::testing::UiTestEnvironment env;
  TableWindow table(static_cast<int32_t>(state.range(0)));
  int64_t drawn = 0;
  for (auto _ : state) {
    const int64_t before = table.pane->rowsDrawn;
    (void)table.pane->DoCommand(kCmdListSelectAll);
    (void)table.pane->DoCommand(kCmdDeselectAll);
    drawn += table.pane->rowsDrawn - before;
  }
  state.counters["rows_drawn_per_select"] = static_cast<double>(drawn) / (2.0 * static_cast<double>(state.iterations()));
  state.counters["visible_rows"] = table.pane->VisibleRows();
}
BENCHMARK(BM_SelectAllRows)->Arg(50000)->Unit(benchmark::kMillisecond);

// The baseline: one full redraw of the visible rows.
void BM_RedrawVisibleRows(benchmark::State& state) {
  vell::testing::UiTestEnvironment env;
  TableWindow table(static_cast<int32_t>(state.range(0)));
  int64_t drawn = 0;
  for (auto _ : state) {
    const int64_t before = table.pane->rowsDrawn;
    table.pane->InvalidateAll();
    table.pane->UpdateNow();
    drawn += table.pane->rowsDrawn - before;
  }
  state.counters["rows_drawn_per_redraw"] = static_cast<double>(drawn) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RedrawVisibleRows)->Arg(50000)->Unit(benchmark::kMillisecond);

// A listing as the server streams it: n tagged item records (code 44).
std::vector<std::vector<uint8_t>> Listing(int32_t n) {
  std::vector<std::vector<uint8_t>> records;
  for (int32_t i = 0; i < n; ++i) {
    MLItemInfo info{};
    info.kind = 3;
    info.date = 3000000000u + static_cast<uint32_t>(i);
    info.flagsA = i % 3 == 0 ? 0x80 : 0;
    records.push_back(lists_test::ItemRecord()
                          .Info(info)
                          .Str(kMLFieldName, "sender " + std::to_string(i % 17))
                          .Str(kMLFieldSubject, "Subject number " + std::to_string(i))
                          .Build(static_cast<int16_t>(i)));
  }
  return records;
}

// Counts the batches the panes are told.
class BatchCounter : public CListRowsListener {
 public:
  void RowsChanged(const int32_t*, int32_t count) override {
    ++batches;
    rows += count;
  }
  void RowChanged(int32_t, int32_t, const MLItem*) override {}
  int64_t batches = 0, rows = 0;
};

void BM_CopyRecListing(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const std::vector<std::vector<uint8_t>> records = Listing(n);
  CServerObjHooks hooks;
  int64_t batches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      CMessageList list(&hooks);
      ListOpenInfo info;
      info.count1 = n;
      BatchCounter counter;
      if (list.OnOpenReply(7, info, nullptr) != kNoErr) state.SkipWithError("open failed");
      list.AddListener(&counter);
      state.ResumeTiming();
      // The clock stands still: while loading, the queue goes out only when it is full.
      for (const auto& r : records) list.CopyRec(r.data(), r.size());
      list.FlushChangedRows();
      state.PauseTiming();
      batches = counter.batches;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["pane_batches"] = static_cast<double>(batches);
  state.counters["batches_at_256"] = static_cast<double>((n + kChangedRowQueue - 1) / kChangedRowQueue);
}
BENCHMARK(BM_CopyRecListing)->Arg(10000)->Unit(benchmark::kMillisecond);

// The baseline: the same records built alone.
void BM_MakeItemsAlone(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const std::vector<std::vector<uint8_t>> records = Listing(n);
  MLItem item;
  for (auto _ : state) {
    for (const auto& r : records) {
      if (!MakeMLItemFromFormData(&item, r.data(), r.size(), 1252, kMLItemCapacity, true, true)) {
        state.SkipWithError("build failed");
      }
    }
    benchmark::DoNotOptimize(item.index);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MakeItemsAlone)->Arg(10000)->Unit(benchmark::kMillisecond);

// One group of n rows, collapsed, then expanded (one group scan per row).
void BM_ExpandGroup(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  KeySource source(n, 1);
  CSatPane pane;
  SetUpGroupedPane(&pane, &source);
  if (pane.GroupSortRowMap(false) != kNoErr) state.SkipWithError("regroup failed");
  for (auto _ : state) {
    state.PauseTiming();
    pane.CollapseGroup(0);
    state.ResumeTiming();
    pane.ExpandGroup(0);
  }
  state.counters["rows_after"] = pane.RowCount();
}
BENCHMARK(BM_ExpandGroup)->Arg(5000)->Unit(benchmark::kMillisecond);

// The baseline: resorting the same rows, expanded.
void BM_ResortGroupRows(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  KeySource source(n, 1);
  CSatPane pane;
  SetUpGroupedPane(&pane, &source);
  if (pane.GroupSortRowMap(false) != kNoErr) state.SkipWithError("regroup failed");
  pane.ExpandGroup(0);
  for (auto _ : state) {
    if (pane.Resort() != kNoErr) state.SkipWithError("resort failed");
  }
  state.counters["rows"] = pane.RowCount();
}
BENCHMARK(BM_ResortGroupRows)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
