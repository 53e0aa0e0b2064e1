// Request dispatch after the login: the dispatcher's table of handlers beside a switch on the
// same codes, in the same run.
//
// TableDispatch: DispatchRequest for a logged-in session, the codes drawn from every
// logged-in row of the request table in a fixed random order; each row's handler only counts
// (kept out of line, so neither side inlines it).
// SwitchDispatch: the same checks before and after the handler (the session's state, the
// activity stamp), with the handler chosen by a switch on the code (every code 1-127 a
// case, so the compiler makes it one jump table).
// Both report time per request; the goal is TableDispatch <= 1.1x SwitchDispatch.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/requesttable.h"
#include "server/session/session.h"
#include "server/session/timers.h"
#include "server/store/format/srverrors.h"

namespace {

uint64_t gCounts[kMaxRequestCode + 1];

template <int N>
[[gnu::noinline]] KLErr Count(Session*, uint8_t*, int32_t) {
  ++gCounts[N];
  return 0;
}

template <size_t... I>
constexpr auto MakeCounters(std::index_sequence<I...>) {
  return std::array<RequestHandler, sizeof...(I)>{&Count<static_cast<int>(I)>...};
}
constexpr auto kCounters = MakeCounters(std::make_index_sequence<kMaxRequestCode + 1>());

// The logged-in codes of the table, 4096 draws in a fixed random order.
std::vector<int32_t> CodeMix() {
  std::vector<int32_t> codes;
  for (const RequestEntry& row : RequestTable()) {
    if (row.state == RequestState::kLoggedIn) codes.push_back(static_cast<int32_t>(row.code));
  }
  std::vector<int32_t> mix(4096);
  uint32_t seed = 12345;
  for (int32_t& code : mix) {
    seed = seed * 1103515245u + 12345u;
    code = codes[(seed >> 16) % codes.size()];
  }
  return mix;
}

#define VELL_CASE(n) \
  case (n):          \
    e = Count<(n)>(session, record, code); \
    break;
#define VELL_CASE4(n) VELL_CASE(n) VELL_CASE((n) + 1) VELL_CASE((n) + 2) VELL_CASE((n) + 3)
#define VELL_CASE16(n) VELL_CASE4(n) VELL_CASE4((n) + 4) VELL_CASE4((n) + 8) VELL_CASE4((n) + 12)
#define VELL_CASE64(n) VELL_CASE16(n) VELL_CASE16((n) + 16) VELL_CASE16((n) + 32) VELL_CASE16((n) + 48)

[[gnu::noinline]] KLErr DispatchBySwitch(Session* session, int32_t code, uint8_t* record) {
  if (session->state == kSessIdle || session->state == kSessGateHold) return 0;
  session->idle = false;
  KLErr e = 0;
  switch (code) {
    VELL_CASE64(0)
    VELL_CASE64(64)
    default:
      e = kSrvErrUnknownRequest;
      break;
  }
  if (!session->idle) NoteSessionActivity(session);
  return e;
}

void TableDispatch(benchmark::State& state) {
  const std::vector<int32_t> mix = CodeMix();
  for (const RequestEntry& row : RequestTable()) {
    if (row.state == RequestState::kLoggedIn) SetLoggedInHandler(static_cast<int32_t>(row.code), kCounters[row.code]);
  }
  Session session;
  session.state = kSessLoggedIn;
  uint8_t record[kQVPRecordSize] = {};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DispatchRequest(&session, mix[i], record).code());
    i = (i + 1) & (mix.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
  ClearRequestHandlers();
}
BENCHMARK(TableDispatch);

void SwitchDispatch(benchmark::State& state) {
  const std::vector<int32_t> mix = CodeMix();
  Session session;
  session.state = kSessLoggedIn;
  uint8_t record[kQVPRecordSize] = {};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DispatchBySwitch(&session, mix[i], record).code());
    i = (i + 1) & (mix.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SwitchDispatch);

}  // namespace
