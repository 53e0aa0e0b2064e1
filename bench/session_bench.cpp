// The client session end to end and its idle pass.
//
// SessionRequests: open requests through CSession over a type-8 link on 127.0.0.1 to the
// test responder, one at a time, each waiting for its reply; driven only by IdleSessions
// and the responder's own idle step from one loop. Reports requests per second.
//
// IdleSessions100x100: one IdleSessions pass over 100 sessions without a link, each with
// 100 objects registered for idle calls that decline them, so every object idle pass
// walks every list.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/session/qvp_sendreply.h"
#include "protocol/session/qvp_session.h"
#include "testing/qvp_responder.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::QvpResponder;

class Opener : public CQVSendReply {
 public:
  using CQVSendReply::CQVSendReply;
  void ReportError(int32_t, int32_t, const unsigned char*) override {}
};

void SessionRequests(benchmark::State& state) {
  vell::testing::TempDataFolder folder;
  (void)InitSessions(10);
  QvpResponder responder;
  if (!responder.Start()) {
    state.SkipWithError("responder");
    return;
  }
  (void)folder.WriteFile("QVP/Server",
                         "CONNTYPE 8\rSERVER 127.0.0.1\rTCPREMPORT " + std::to_string(responder.port()) + "\r");
  auto* session = new CSession;  // the session layer owns it
  (void)session->SetClientInfo(5802, 1252, 0, nullptr, nullptr);
  (void)session->SetConnectionDocument("CONNVIA Server USERID bench PASSWORD pw");
  session->Connect(0);
  while (session->GetState() != kSessionLoggedIn) {
    responder.Idle();
    (void)IdleSessions(kIdleConnect | kIdlePump);
    if (session->GetState() == kSessionOff) {
      state.SkipWithError("login");
      return;
    }
  }
  auto* object = new Opener(session);
  for (auto _ : state) {
    object->SendOpenRequest(5, 0, 0);
    while (object->pendingCount != 0) {
      responder.Idle();
      (void)IdleSessions(kIdleConnect | kIdlePump);
    }
  }
  state.SetItemsProcessed(state.iterations());
  (void)ShutdownSessions();
}
BENCHMARK(SessionRequests)->Unit(benchmark::kMicrosecond);

class IdleObject : public CQVSendReply {
 public:
  explicit IdleObject(CSession* s) : CQVSendReply(s) { s->AddIdleObject(); }
  int32_t WantsIdle() override { return 0; }
};

void IdleSessions100x100(benchmark::State& state) {
  (void)InitSessions(0);  // an object idle pass on every tick
  for (int s = 0; s < 100; ++s) {
    auto* session = new CSession;  // the session layer owns it
    for (int o = 0; o < 100; ++o) new IdleObject(session);  // the session owns its objects
  }
  for (auto _ : state) benchmark::DoNotOptimize(IdleSessions(kIdleConnect | kIdlePump).code());
  state.SetItemsProcessed(state.iterations() * 100);
  (void)ShutdownSessions();
}
BENCHMARK(IdleSessions100x100)->Unit(benchmark::kMicrosecond);

}  // namespace
