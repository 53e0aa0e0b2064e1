// A server killed (SIGKILL) in the middle of a synchronisation run: SiteB's directory of a
// few hundred persons reaches SiteA as a directory-sync document, which SiteA runs as a batch
// script; SiteA is killed while that script is adding the names. After the restart and the
// next synchronisation every person of SiteB is a remote name at SiteA exactly once, and
// SiteB's gateway is a remote site of SiteA's route report once.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "apps/deskserver/tests/gateway_sites.h"
#include "apps/deskserver/tests/process_fixture.h"

namespace {

using vell::testing::FreePort;
using vell::testing::GatewayPeer;
using vell::testing::GatewaySite;
using vell::testing::SiteCommand;
using vell::testing::WaitUntil;

constexpr int kPersons = 300;

std::string Person(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "p%03d", i);
  return id;
}

// The remote names of `s` whose last name is a person of SiteB's ("Last<nnn>"), by name: how
// often each is listed.
std::map<std::string, int> RemoteNames(const GatewaySite& s) {
  std::map<std::string, int> names;
  const std::string listing = SiteCommand(s, "LIST r");
  for (size_t at = 0; (at = listing.find("\"Last", at)) != std::string::npos; ++at) {
    const size_t end = listing.find('"', at + 1);
    if (end == std::string::npos) break;
    ++names[listing.substr(at + 1, end - at - 1)];
  }
  return names;
}

class SyncKill : public ::testing::Test {
 protected:
  void SetUp() override {
    for (GatewaySite* s : {&a, &b}) {
      s->port = FreePort();
      s->terminalPort = FreePort();
      ASSERT_NE(s->port, 0);
      ASSERT_NE(s->terminalPort, 0);
      s->script = vell::testing::kMultiSiteSetupScript;
    }
    for (int i = 0; i < kPersons; ++i) {
      const std::string id = Person(i);
      b.script += "ADD network " + id + " First I Last" + id.substr(1) + " x pw" + id + "\r\n";
    }
    std::string why;
    const std::string more = vell::testing::kSyncingGateway;
    ASSERT_TRUE(vell::testing::PrepareGatewaySite(&a, "SiteA", {GatewayPeer{"SiteB", "GW_SiteB", "GW_SiteA", 12, b.port, more}},
                                                  &why, 11))
        << why;
    ASSERT_TRUE(vell::testing::PrepareGatewaySite(&b, "SiteB", {GatewayPeer{"SiteA", "GW_SiteA", "GW_SiteB", 11, a.port, more}},
                                                  &why, 12))
        << why;
  }
  void TearDown() override {
    for (GatewaySite* s : {&a, &b})
      if (s->server) (void)s->server->Stop();
  }
  GatewaySite a, b;
};

TEST_F(SyncKill, ADirectorySyncKilledMidRunIsAppliedWholeAndOnceAfterTheRestart) {
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(a.Start());
  // Killed as soon as SiteA's run of SiteB's directory-sync script has begun (the log looked
  // at every 20 ms: the run takes a second or more).
  constexpr char kStart[] = "Batch Admin Start : Dir Sync";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (a.Log().find(kStart) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  a.server->Signal(SIGKILL);
  (void)a.server->Wait();
  ASSERT_EQ(a.server->endSignal, SIGKILL);
  const std::string atKill = a.Log();
  const size_t started = atKill.find(kStart);
  ASSERT_NE(started, std::string::npos) << "A:\n" << atKill << "\nB:\n" << b.Runs();
  ASSERT_EQ(atKill.find("Batch Admin Done.", started), std::string::npos) << "the run ended before the kill:\n" << atKill;
  ASSERT_TRUE(a.Start());
  RecordProperty("names_right_after_the_restart", static_cast<int>(RemoteNames(a).size()));
  // Every person of SiteB arrives; then another run or two changes nothing.
  ASSERT_TRUE(WaitUntil([&] { return RemoteNames(a).size() == kPersons; }, 180)) << "A:\n" << a.Runs();
  std::this_thread::sleep_for(std::chrono::seconds(12));
  const std::map<std::string, int> names = RemoteNames(a);
  EXPECT_EQ(names.size(), static_cast<size_t>(kPersons));
  for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << name;
  // SiteB is SiteA's gateway, never also a route of SiteA's.
  const std::string routes = SiteCommand(a, "10237");
  EXPECT_THAT(routes, testing::HasSubstr("0 routes")) << routes;
}

}  // namespace
