// Listing a 30,000-item folder through a search filter: one session streams the folder with
// a filter attached (a name test that passes about a third of the items, and one that
// passes a single item). Reported: item records examined per second, records sent per second, and the
// longest single retrieval step (the time the session holds the task loop) while it streams.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/listing_office.h"
#include "server/service/driveret.h"
#include "server/service/itemscan.h"
#include "server/service/retrieval.h"

namespace {

using namespace vell::bench;

constexpr int kItems = 30000;

uint64_t gRecords = 0;
KLErr Count(Session*, int32_t code, uint8_t*, int32_t) {
  if (code == 8) ++gRecords;
  return 0;
}

// Name contains `text`, as a client sends it.
std::vector<uint8_t> NameFilter(const std::string& text) {
  const uint16_t n = static_cast<uint16_t>(3 + text.size());
  std::vector<uint8_t> f{0x04, 0x09, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0, 0,
                         static_cast<uint8_t>(text.size())};
  f.insert(f.end(), text.begin(), text.end());
  return f;
}

void ListThroughFilter(benchmark::State& state, const std::string& text) {
  Office& o = ListingOffice(1, kItems);
  if (!o.ok) return state.SkipWithError("no post office");
  ObjSvcSetSender(Count);
  const std::vector<uint8_t> filter = NameFilter(text);
  uint64_t records = 0;
  double seconds = 0;
  double longest = 0;
  int64_t passes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)InitOFT(1);
    auto s = ListingSession(o, 0);
    CurrentSession = s.get();
    bool idle = false;
    (void)Open(s.get(), 0, 0);
    while (s->retrievalQueue != nullptr) (void)DriveRet(s.get(), &idle);
    (void)Open(s.get(), 10, 0);
    if (s->retrievalQueue == nullptr ||
        SetSearchFilter(s->retrievalQueue, filter.data(), static_cast<uint32_t>(filter.size())) != 0) {
      state.SkipWithError("no filtered listing");
      break;
    }
    gRecords = 0;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    while (s->retrievalQueue != nullptr) {
      const auto pass = std::chrono::steady_clock::now();
      (void)DriveRet(s.get(), &idle);
      longest = std::max(longest, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - pass).count());
      ++passes;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    records += gRecords;
    state.PauseTiming();
    CloseAll(s.get());
    CurrentSession = nullptr;
    state.ResumeTiming();
  }
  ResetObjSvcSender();
  const double iterations = static_cast<double>(state.iterations());
  state.counters["examined_per_s"] = seconds > 0 ? kItems * iterations / seconds : 0;
  state.counters["sent_per_s"] = seconds > 0 ? static_cast<double>(records) / seconds : 0;
  state.counters["longest_pass_us"] = longest;
  state.counters["passes"] = iterations > 0 ? static_cast<double>(passes) / iterations : 0;
}

void BM_FilterPassesAThird(benchmark::State& state) { ListThroughFilter(state, "message 1"); }
void BM_FilterPassesOneItem(benchmark::State& state) { ListThroughFilter(state, "message 29999"); }
BENCHMARK(BM_FilterPassesAThird)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FilterPassesOneItem)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
