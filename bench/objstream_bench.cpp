// Streaming listings: 20 logged-in sessions each stream a 10,000-item folder as object data
// (item records, 11 per retrieval step, sessions taking turns as the cooperative tasks do),
// while each session also asks for an open every 50 steps. Reported: object data records per
// second and the latency of those requests (from the end of the session's previous turn,
// so a request waits for the other sessions' steps, to its answer), p50 and p99.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/listing_office.h"
#include "server/service/driveret.h"
#include "server/service/retrieval.h"

namespace {

using namespace vell::bench;

constexpr int kSessions = 20;
constexpr int kItems = 10000;
constexpr int kRequestEvery = 50;

uint64_t gRecords = 0;
KLErr Count(Session*, int32_t code, uint8_t*, int32_t) {
  if (code == 8) ++gRecords;
  return 0;
}

void BM_TwentySessionsStreamTenThousandItems(benchmark::State& state) {
  Office& o = ListingOffice(kSessions, kItems);
  if (!o.ok) return state.SkipWithError("no post office");
  ObjSvcSetSender(Count);
  std::vector<double> latencies;
  uint64_t records = 0;
  double seconds = 0;
  for (auto _ : state) {
    (void)InitOFT(kSessions);
    std::vector<std::unique_ptr<Session>> sessions;
    for (int n = 0; n < kSessions; ++n) {
      auto s = ListingSession(o, n);
      CurrentSession = s.get();
      bool idle = false;
      (void)Open(s.get(), 0, 0);
      while (s->retrievalQueue != nullptr) (void)DriveRet(s.get(), &idle);
      (void)Open(s.get(), 10, 0);  // the folder: number 11, queued
      sessions.push_back(std::move(s));
    }
    gRecords = 0;
    std::vector<std::chrono::steady_clock::time_point> turnEnd(kSessions, std::chrono::steady_clock::now());
    const auto start = std::chrono::steady_clock::now();
    for (int step = 0, busy = kSessions; busy > 0; ++step) {
      busy = 0;
      for (int n = 0; n < kSessions; ++n) {
        Session* s = sessions[static_cast<size_t>(n)].get();
        CurrentSession = s;
        if (step % kRequestEvery == kRequestEvery - 1) {
          (void)Open(s, 10, 0);  // answered 62: the folder is open already
          latencies.push_back(
              std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - turnEnd[n]).count());
        }
        bool idle = false;
        (void)DriveRet(s, &idle);
        if (s->retrievalQueue != nullptr) ++busy;
        turnEnd[n] = std::chrono::steady_clock::now();
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    records += gRecords;
    state.PauseTiming();
    for (auto& s : sessions) {
      CurrentSession = s.get();
      CloseAll(s.get());
    }
    CurrentSession = nullptr;
    state.ResumeTiming();
  }
  ResetObjSvcSender();
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) { return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(p * (latencies.size() - 1))]; };
  state.counters["records_per_s"] = seconds > 0 ? static_cast<double>(records) / seconds : 0;
  state.counters["req_p50_us"] = pct(0.50);
  state.counters["req_p99_us"] = pct(0.99);
}
BENCHMARK(BM_TwentySessionsStreamTenThousandItems)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
