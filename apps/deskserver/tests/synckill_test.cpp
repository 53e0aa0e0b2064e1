// A server killed (SIGKILL) in the middle of a synchronisation run. SiteB's directory of a
// few hundred persons reaches SiteA as a directory-sync document, and its few hundred routes
// (through a gateway to a SiteC that never answers) as a site-sync document; SiteA runs each
// as a batch script. SiteA, the receiver, is killed while such a script runs, or SiteB, the
// sender, while SiteA is taking the document. After the restart and the runs that follow
// every person of SiteB is a remote name at SiteA exactly once, every route of SiteB a route
// of SiteA's once, and no site-sync body (which starts with the peer's password) is left on
// either site's disk.
#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "apps/deskserver/tests/gateway_sites.h"
#include "apps/deskserver/tests/process_fixture.h"

namespace {

using vell::testing::FreePort;
using vell::testing::GatewayPeer;
using vell::testing::GatewaySite;
using vell::testing::SiteCommand;
using vell::testing::WaitUntil;

constexpr int kPersons = 300;
constexpr int kRoutes = 300;

std::string Person(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "p%03d", i);
  return id;
}
std::string Route(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "R%03d", i);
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

// The routes of `s`'s route report named as SiteB's ("R<nnn>"), by name: how often each is
// listed.
std::map<std::string, int> Routes(const GatewaySite& s) {
  std::map<std::string, int> routes;
  const std::string report = SiteCommand(s, "10237");
  for (size_t at = 0; (at = report.find("\nR", at)) != std::string::npos; ++at) {
    const std::string name = report.substr(at + 1, 4);
    if (name.size() == 4 && std::isdigit(static_cast<unsigned char>(name[1])) != 0) ++routes[name];
  }
  return routes;
}

// What a site-sync body starts with: the password of the peer's gateway account.
std::string SiteSyncSecret() { return std::string("PW ") + vell::testing::kGatewayPassword; }

class SyncKill : public ::testing::Test {
 protected:
  void SetUp() override {
    for (GatewaySite* s : {&a, &b}) {
      s->port = FreePort();
      s->terminalPort = FreePort();
      ASSERT_NE(s->port, 0);
      ASSERT_NE(s->terminalPort, 0);
      // A demand sync at once after every directory change, as the chain and mesh have.
      s->script = vell::testing::kMultiSiteSetupScript;
    }
    for (int i = 0; i < kPersons; ++i) {
      const std::string id = Person(i);
      b.script += "ADD network " + id + " First I Last" + id.substr(1) + " x pw" + id + "\r\n";
    }
  }
  // Makes both post offices; with `routes`, SiteB has a gateway to SiteC (whose port nobody
  // listens on) and kRoutes routes through it, which its site sync passes to SiteA.
  void Prepare(bool routes) {
    std::vector<GatewayPeer> bPeers = {GatewayPeer{"SiteA", "GW_SiteA", "GW_SiteB", 11, a.port, more}};
    if (routes) {
      bPeers.push_back(GatewayPeer{"SiteC", "GW_SiteC", "GW_SiteB", 13, FreePort(), ""});
      // The batch password opens the synchronisation commands to the set-up script.
      b.script += std::string("PW ") + vell::testing::kGatewayPassword + "\r\nXS 900 SiteC\r\n";
      for (int i = 0; i < kRoutes; ++i) b.script += "AR \"" + Route(i) + "\" " + std::to_string(1000 + i) + " 10\r\n";
    }
    std::string why;
    ASSERT_TRUE(vell::testing::PrepareGatewaySite(&a, "SiteA", {GatewayPeer{"SiteB", "GW_SiteB", "GW_SiteA", 12, b.port, more}},
                                                  &why, 11))
        << why;
    ASSERT_TRUE(vell::testing::PrepareGatewaySite(&b, "SiteB", bPeers, &why, 12)) << why;
  }
  void TearDown() override {
    for (GatewaySite* s : {&a, &b})
      if (s->server) (void)s->server->Stop();
  }
  // Kills `victim` as soon as `site`'s log (or its console output, with `output`) shows each of
  // `marks` in turn (looked at every 20 ms): what `site`'s log held at the kill.
  static std::string KillAt(GatewaySite* victim, const GatewaySite& site, const std::vector<std::string>& marks,
                            bool output = false) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto seenIn = [&](const std::string& text) {
      size_t at = 0;
      for (const std::string& mark : marks) {
        at = text.find(mark, at);
        if (at == std::string::npos) return false;
      }
      return true;
    };
    auto seen = [&] { return seenIn(site.Log()) || (output && seenIn(site.server->Output())); };
    while (!seen() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    victim->server->Signal(SIGKILL);
    (void)victim->server->Wait();
    EXPECT_EQ(victim->server->endSignal, SIGKILL);
    EXPECT_TRUE(seen()) << marks.front() << " never came:\n" << site.Runs() << (output ? site.server->Output() : "");
    return site.Log();
  }
  // Waits until SiteA has every person and (with `routes`) every route of SiteB's; then, after
  // another run or two, checks that each is there once, that the two sites stop sending each
  // other syncs and that neither keeps a site-sync body.
  void ExpectAllOnce(bool routes) {
    auto complete = [&] { return RemoteNames(a).size() == kPersons && (!routes || Routes(a).size() == kRoutes); };
    ASSERT_TRUE(WaitUntil(complete, 180)) << "A:\n" << a.Runs() << "\nB:\n" << b.Runs();
    // Two more runs of SiteA's gateway (every 5 seconds) change nothing.
    const size_t before = a.Log().size();
    ASSERT_TRUE(WaitUntil([&] {
      const std::string log = a.Log();
      size_t at = before, runs = 0;
      while ((at = log.find("Gateway SiteB completed.", at)) != std::string::npos) ++runs, ++at;
      return runs >= 2;
    }, 90)) << a.Runs();
    const std::map<std::string, int> names = RemoteNames(a);
    EXPECT_EQ(names.size(), static_cast<size_t>(kPersons));
    for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << name;
    if (routes) {
      const std::map<std::string, int> known = Routes(a);
      EXPECT_EQ(known.size(), static_cast<size_t>(kRoutes));
      for (const auto& [name, count] : known) EXPECT_EQ(count, 1) << name;
    }
    // Once each has the other's names the two sites stop sending each other syncs: a sync
    // that changes nothing plans no demand sync (they used to exchange them for ever).
    auto runs = [&] {
      size_t n = 0;
      for (const GatewaySite* s : {&a, &b}) {
        const std::string log = s->Log();
        for (size_t at = 0; (at = log.find("Batch Admin Start", at)) != std::string::npos; ++at) ++n;
      }
      return n;
    };
    size_t seen = runs();
    int quiet = 0;
    // Quiet for 20 seconds (four runs of each gateway), within three minutes.
    const bool ended = WaitUntil([&] {
      const size_t now = runs();
      quiet = now == seen ? quiet + 1 : 0;
      seen = now;
      return quiet >= 20;
    }, 180);
    EXPECT_TRUE(ended) << "A:\n" << a.Runs() << "\nB:\n" << b.Runs();
    // No site-sync body is left for good. A directory change may just have planned a sync
    // whose body waits in the gateway's mailbox for the peer's next run (every 5 seconds),
    // which takes it and has it cleaned: one that stays a minute is left behind.
    (void)WaitUntil([&] {
      return vell::testing::FilesHolding(a, SiteSyncSecret()).empty() && vell::testing::FilesHolding(b, SiteSyncSecret()).empty();
    }, 60);
    for (const GatewaySite* s : {&a, &b})
      EXPECT_THAT(vell::testing::FilesHolding(*s, SiteSyncSecret()), testing::IsEmpty()) << (s == &a ? "SiteA" : "SiteB");
  }
  GatewaySite a, b;
  std::string more = vell::testing::kSyncingGateway;
};

TEST_F(SyncKill, ADirectorySyncKilledMidRunIsAppliedWholeAndOnceAfterTheRestart) {
  Prepare(false);
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(a.Start());
  // Killed as soon as SiteA's run of SiteB's directory-sync script has begun (the run takes a
  // second or more).
  constexpr char kStart[] = "Batch Admin Start : Dir Sync";
  const std::string atKill = KillAt(&a, a, {kStart});
  const size_t started = atKill.find(kStart);
  ASSERT_NE(started, std::string::npos) << "A:\n" << atKill << "\nB:\n" << b.Runs();
  ASSERT_EQ(atKill.find("Batch Admin Done.", started), std::string::npos) << "the run ended before the kill:\n" << atKill;
  ASSERT_TRUE(a.Start());
  RecordProperty("names_right_after_the_restart", static_cast<int>(RemoteNames(a).size()));
  ExpectAllOnce(false);
  // SiteA keeps the date of SiteB's newest directory sync it applied, for its owner's eyes only.
  struct stat info {};
  ASSERT_EQ(stat((a.data.path() + "/PostOffice/Server/SyncDate").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_THAT(a.Log(), testing::Not(testing::HasSubstr("Sync dates:")));
  // SiteB is SiteA's gateway, never also a route of SiteA's.
  const std::string routes = SiteCommand(a, "10237");
  EXPECT_THAT(routes, testing::ContainsRegex("(^|\n)0 routes")) << routes;
}

// SiteA killed while it runs SiteB's site-sync script (the routes), which it took with the
// password line: after the restart the routes arrive whole and once, and the body is gone.
// The kill tests each take a minute or two under load: the one-process run of the program
// (VELL_TEST_WHOLE) leaves the later ones to their own runs, to stay within its time.
bool RunsOnItsOwn() { return std::getenv("VELL_TEST_WHOLE") != nullptr; }

TEST_F(SyncKill, ASiteSyncKilledMidRunAtTheReceiverLeavesNoBodyBehind) {
  if (RunsOnItsOwn()) GTEST_SKIP() << "runs on its own";
  Prepare(true);
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(a.Start());
  constexpr char kStart[] = "Batch Admin Start : Site Sync";
  const std::string atKill = KillAt(&a, a, {kStart});
  const size_t started = atKill.find(kStart);
  ASSERT_NE(started, std::string::npos) << "A:\n" << atKill << "\nB:\n" << b.Runs();
  ASSERT_EQ(atKill.find("Batch Admin Done.", started), std::string::npos) << "the run ended before the kill:\n" << atKill;
  RecordProperty("bodies_on_disk_at_the_kill", static_cast<int>(vell::testing::FilesHolding(a, SiteSyncSecret()).size()));
  ASSERT_TRUE(a.Start());
  ExpectAllOnce(true);
}

// SiteB killed while SiteA is taking one of its sync documents (as soon as SiteA's gateway
// client has the first part of the document's body): the document stays at SiteB, and after
// SiteB's restart the next runs bring it whole and once.
// The parameter: the special folder the document lies in (4 site sync, 3 directory sync).
class SenderKill : public SyncKill, public ::testing::WithParamInterface<int> {};

TEST_P(SenderKill, TheSenderKilledMidDocumentLosesAndDuplicatesNothing) {
  if (RunsOnItsOwn()) GTEST_SKIP() << "runs on its own";
  a.debugIni = "GatewayTrace=4\r\n";
  Prepare(true);
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(a.Start());
  (void)KillAt(&b, a, {"OpenSpecial (1," + std::to_string(GetParam()) + ")", "DataType 6"}, true);
  RecordProperty("names_at_the_kill", static_cast<int>(RemoteNames(a).size()));
  RecordProperty("routes_at_the_kill", static_cast<int>(Routes(a).size()));
  ASSERT_TRUE(b.Start());
  ExpectAllOnce(true);
}

INSTANTIATE_TEST_SUITE_P(SyncFolders, SenderKill, ::testing::Values(4, 3));

}  // namespace
