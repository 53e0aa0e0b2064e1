// The server's minute tasks beside the session loop's idle pass, in the same run.
//
// MinuteTasks: one pass of RunMinuteTasks with 2,500 logged-in sessions in the session table
// and a volume table of 100 named entries (the file layer here reports none of them, so each
// is matched and passed over), nothing dirty to flush and nothing to expire.
// IdleSessionLoop: one round of the session loop over the same 2,500 sessions with nothing to
// do: 100 SessionTimers passes each (the checks run on the 100th), no client traffic.
// Both report time per pass.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "server/host/systasks.h"
#include "server/session/session.h"
#include "server/session/timers.h"
#include "server/store/format/sysformat.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/volumes/voltable.h"

namespace {

constexpr int kSessions = 2500;
constexpr int kVolumes = 100;

struct Office {
  std::vector<std::unique_ptr<Session>> sessions;
  Office() {
    for (int i = 0; i < kSessions; ++i) {
      auto s = std::make_unique<Session>();
      s->number = static_cast<uint32_t>(i + 1);
      s->state = kSessLoggedIn;
      s->pooled = true;
      (void)SessionTableAdd(s.get());
      sessions.push_back(std::move(s));
    }
    ServerVoltab().entries.assign(kVolumes, VolEntry());
    for (int i = 0; i < kVolumes; ++i) {
      VolEntry& e = ServerVoltab().entries[static_cast<size_t>(i)];
      char name[16];
      const int n = std::snprintf(name, sizeof name, "Disk%d", i + 1);
      e.SetU8(VolEntry::kName, static_cast<uint8_t>(n));
      for (int c = 0; c < n; ++c) e.SetU8(VolEntry::kName + 1 + static_cast<size_t>(c), static_cast<uint8_t>(name[c]));
      e.SetU16(VolEntry::kVolRef, static_cast<uint16_t>(-(i + 2)));
      e.SetState(kVolMounted);
    }
  }
  ~Office() {
    ServerVoltab().entries.clear();
    SessionTableClear();
  }
};

void MinuteTasks(benchmark::State& state) {
  Office office;
  for (auto _ : state) RunMinuteTasks();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(MinuteTasks)->Unit(benchmark::kMicrosecond);

void IdleSessionLoop(benchmark::State& state) {
  Office office;
  for (auto _ : state) {
    for (auto& s : office.sessions) {
      for (int pass = 0; pass < 100; ++pass) benchmark::DoNotOptimize(SessionTimers(s.get()));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(IdleSessionLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
