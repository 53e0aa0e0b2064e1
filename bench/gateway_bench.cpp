// Mail through one gateway pair: two deskservers on this machine, each with a gateway
// document for the other (as the gateway process tests set them up).
//
// GatewayPair: SiteA's administrator sends N messages with a 10 KB body and one 10 KB
// attachment to "bobson,SiteB", then forces SiteA's gateway (control request 10); SiteB,
// called, serves its own run back over the link (TwoWay) and files them for bob.
// LocalDelivery: SiteB's administrator sends the same N messages to "bobson" at SiteB. Both
// are timed from the first send until all N are in bob's mailbox (the sends included);
// GatewayPair also gives the transfer alone (from the force). Counters: items/s, and MB/s of
// the bodies and attachments.
//
// Every figure is also printed as one JSON line on standard error.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "apps/deskserver/tests/gateway_sites.h"

namespace {

using Clock = std::chrono::steady_clock;
using vell::testing::GatewayPeer;
using vell::testing::GatewaySite;

constexpr size_t kBodyBytes = 10 * 1024;
constexpr size_t kAttachmentBytes = 10 * 1024;

int Messages() {
  const char* n = std::getenv("VELL_BENCH_MESSAGES");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 200;
}

void JsonLine(const std::string& name, const std::map<std::string, double>& figures) {
  std::string line = "{\"benchmark\":\"" + name + "\"";
  for (const auto& [key, value] : figures) line += ",\"" + key + "\":" + std::to_string(value);
  std::fprintf(stderr, "%s}\n", line.c_str());
}

// A pair of sites, prepared and started, bob registered at SiteB.
struct Pair {
  GatewaySite a, b;
  bool ok = false;
  Pair() {
    a.port = vell::testing::FreePort();
    b.port = vell::testing::FreePort();
    std::string why;
    ok = a.port != 0 && b.port != 0 &&
         vell::testing::PrepareGatewaySite(&a, "SiteA", {GatewayPeer{"SiteB", "GW_B", "GW_A", 2, b.port, ""}}, &why) &&
         vell::testing::PrepareGatewaySite(&b, "SiteB", {GatewayPeer{"SiteA", "GW_A", "GW_B", 1, a.port, " 1210 7 1"}},
                                           &why) &&
         a.Start() && b.Start() && vell::testing::RegisterUser(b.port, "bob") == 0;
    if (!ok) std::fprintf(stderr, "gateway pair not ready: %s\n", why.c_str());
  }
  ~Pair() {
    for (GatewaySite* s : {&a, &b})
      if (s->server) (void)s->server->Stop();
  }
  int Filed(const std::string& subject) {
    return vell::testing::CountOf(vell::testing::MailboxSubjects(b, "bob", "pw-bob"), subject);
  }
  // Waits until `n` items of `subject` are in bob's mailbox (at most `seconds`).
  bool WaitFiled(const std::string& subject, int n, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      if (Filed(subject) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return Filed(subject) >= n;
  }
};

std::string Body() {
  std::string body(kBodyBytes, ' ');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

void Report(benchmark::State& state, const std::string& name, int n, double seconds, const std::string& what) {
  const double items = n / seconds;
  const double mb = n * static_cast<double>(kBodyBytes + kAttachmentBytes) / (1024.0 * 1024.0) / seconds;
  state.counters[what + "items_per_s"] = items;
  state.counters[what + "MB_per_s"] = mb;
  JsonLine(name + (what.empty() ? "" : "/" + what), {{"messages", n}, {"seconds", seconds}, {"items_per_s", items}, {"MB_per_s", mb}});
}

// Sends `n` messages of `subject` from `site`'s administrator to `to`; false (the state
// told why) when one fails.
bool SendAll(benchmark::State& state, const GatewaySite& site, const char* to, const char* subject, const std::string& body,
             int n) {
  const vell::testing::SiteAttachment file{"data.bin", std::string(kAttachmentBytes, 'x')};
  for (int i = 0; i < n; ++i)
    if (vell::testing::SendSiteMessage(site, to, subject, body, vell::testing::kAdmin, vell::testing::kPassword, file) != 0) {
      state.SkipWithError("a send failed");
      return false;
    }
  return true;
}

// Whether both sites started (else the benchmark is skipped with the reason).
bool Started(benchmark::State& state, const Pair& pair) {
  if (!pair.ok) state.SkipWithError("the pair did not start");
  return pair.ok;
}

void GatewayPair(benchmark::State& state) {
  const int n = Messages();
  const std::string body = Body();
  for (auto _ : state) {
    Pair pair;
    if (!Started(state, pair)) return;
    const auto start = Clock::now();
    if (!SendAll(state, pair.a, "bobson,SiteB", "through", body, n)) return;
    const auto forced = Clock::now();
    if (vell::testing::ForceSiteGateways(pair.a) != 0) {
      state.SkipWithError("the force failed");
      return;
    }
    // A run that started before the last message reached the gateway's mailbox leaves the
    // rest to the next, and one that finds SiteB's delivery queue half full stops after its
    // item: SiteA is forced again, each second, while any is missing.
    bool done = false;
    for (int round = 0; round < 600 && !done; ++round) {
      done = pair.WaitFiled("through", n, 1);
      if (!done) (void)vell::testing::ForceSiteGateways(pair.a);
    }
    const auto end = Clock::now();
    if (!done) {
      state.SkipWithError("not every message was filed");
      return;
    }
    if (pair.Filed("through") != n) state.SkipWithError("a message was filed twice");
    Report(state, "GatewayPair", n, std::chrono::duration<double>(end - start).count(), "");
    Report(state, "GatewayPair", n, std::chrono::duration<double>(end - forced).count(), "transfer_");
  }
}
BENCHMARK(GatewayPair)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void LocalDelivery(benchmark::State& state) {
  const int n = Messages();
  const std::string body = Body();
  for (auto _ : state) {
    Pair pair;
    if (!Started(state, pair)) return;
    const auto start = Clock::now();
    if (!SendAll(state, pair.b, "bobson", "local", body, n)) return;
    if (!pair.WaitFiled("local", n, 600)) {
      state.SkipWithError("not every message was filed");
      return;
    }
    Report(state, "LocalDelivery", n, std::chrono::duration<double>(Clock::now() - start).count(), "");
  }
}
BENCHMARK(LocalDelivery)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
