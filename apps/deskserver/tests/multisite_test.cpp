// Deskservers that know each other by site id, each with its own post office and port on
// this machine: the site id an administrator sets is the one the server gives at every login
// and keeps across restarts. Four of them in a chain A-B-C-D, each with a gateway to its
// neighbours that runs every few seconds and reads the neighbour's site-sync and
// directory-sync folders: routes, names and mail cross the whole chain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apps/deskserver/tests/gateway_sites.h"
#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_records.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vell::testing::Client;
using vell::testing::CountOf;
using vell::testing::MailboxSubjects;
using vell::testing::SiteCommand;
using vell::testing::WaitUntil;
using vell::testing::FreePort;
using vell::testing::GatewaySite;
using vell::testing::kAdmin;
using vell::testing::kPassword;
using vell::testing::LoginRequest;
using vell::testing::PStrAt;

constexpr size_t kLoginSiteId = 42;
constexpr size_t kLoginSiteName = 46;

// The site id and name a login at `port` is told.
std::pair<uint32_t, std::string> LoginIdentity(uint16_t port) {
  Client c(port);
  if (!c.ok || !c.TrySend(kQVPLogin, LoginRequest(kAdmin, kPassword))) return {0, "<no link>"};
  const auto reply = c.Await(kQVPLogin);
  if (reply.empty() || QVPRec16(reply.data(), 0) != 0) return {0, "<no login>"};
  return {QVPRec32(reply.data(), kLoginSiteId), PStrAt(reply, kLoginSiteName)};
}

TEST(SiteIdentity, TheSiteIdTheAdministratorSetsIsTheServersFromThenOn) {
  GatewaySite plain, site;
  plain.port = FreePort();
  site.port = FreePort();
  ASSERT_NE(plain.port, 0);
  ASSERT_NE(site.port, 0);
  std::string why;
  ASSERT_TRUE(vell::testing::PrepareGatewaySite(&plain, "Plain", {}, &why)) << why;
  ASSERT_TRUE(vell::testing::PrepareGatewaySite(&site, "SiteK", {}, &why, 4711)) << why;
  // A post office whose administrator never set one gives none, as it always has.
  ASSERT_TRUE(plain.Start());
  EXPECT_EQ(LoginIdentity(plain.port), (std::pair<uint32_t, std::string>{0, "Plain"}));
  EXPECT_EQ(plain.server->Stop(), 0);
  // The script that set it ran at the last start; every start since takes it from the profile.
  EXPECT_NE(site.Log().find("Site ID set to 4711"), std::string::npos) << site.Log();
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(site.Start());
    EXPECT_EQ(LoginIdentity(site.port), (std::pair<uint32_t, std::string>{4711, "SiteK"}));
    EXPECT_EQ(site.server->Stop(), 0);
  }
}

// A route the site learnt (here by its administrator's script, through a gateway to a
// SiteC that never answers) is still in its route table after a restart.
TEST(SiteRoutes, ALearntRouteSurvivesARestart) {
  GatewaySite site;
  site.port = FreePort();
  site.terminalPort = FreePort();
  ASSERT_NE(site.port, 0);
  ASSERT_NE(site.terminalPort, 0);
  site.script = std::string(vell::testing::kMultiSiteSetupScript) + "PW " + vell::testing::kGatewayPassword +
                "\r\nXS 900 SiteC\r\nAR \"Faraway\" 1001 10\r\n";
  std::string why;
  ASSERT_TRUE(vell::testing::PrepareGatewaySite(&site, "SiteB",
                                                {vell::testing::GatewayPeer{"SiteC", "GW_SiteC", "GW_SiteB", 13, FreePort(), ""}},
                                                &why, 12))
      << why;
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(site.Start());
    EXPECT_THAT(SiteCommand(site, "10237"), testing::ContainsRegex("1 routes\r\nFaraway +1001 +10 +\\[SiteC\\]")) << run;
    EXPECT_EQ(site.server->Stop(), 0);
  }
}

// How often `text` occurs in `all`.
int Occurrences(const std::string& all, const std::string& text) {
  int n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
  return n;
}

// Three sites in a chain A-B-C. A directory sync each site sends is filed in its neighbour's
// directory-sync conference, where the neighbour's other peer takes it (that is how SiteA's
// names reach SiteC). No sync document goes back to the site it started at, nor to the peer
// it came from: none is bounced to an owner as a possible gateway loop, and none is stopped
// as a mail loop.
TEST(SiteSync, NoSyncDocumentGoesBackToWhereItCameFrom) {
  vell::testing::SiteNetwork sites(3);
  std::string why;
  ASSERT_TRUE(sites.Prepare(vell::testing::SiteNetwork::Chain(), &why)) << why;
  ASSERT_TRUE(sites.StartAll());
  auto remoteNames = [&](int i) { return SiteCommand(sites[i], "LIST r"); };
  // Changes at both ends, each crossing the chain to the other end.
  ASSERT_THAT(SiteCommand(sites[0], "ADD network carol Carol C Carolson \"\" pw-carol \"\""), HasSubstr("Added"));
  ASSERT_THAT(SiteCommand(sites[2], "ADD network dora Dora D Doraby \"\" pw-dora \"\""), HasSubstr("Added"));
  ASSERT_TRUE(WaitUntil([&] {
    return testing::Value(remoteNames(2), testing::ContainsRegex("Carolson.*SiteA")) &&
           testing::Value(remoteNames(0), testing::ContainsRegex("Doraby.*SiteC"));
  }, 120)) << remoteNames(0) << remoteNames(2) << sites.Logs();
  ASSERT_THAT(SiteCommand(sites[0], "PUT User carol 1204 0 \"Carlton\""), Not(HasSubstr("rror")));
  ASSERT_TRUE(WaitUntil([&] { return remoteNames(2).find("Carlton") != std::string::npos; }, 90))
      << remoteNames(2) << sites.Logs();
  // Every gateway runs every few seconds: two more runs of each for anything still on its way back.
  ASSERT_TRUE(sites.MoreRuns(2, 90)) << sites.Logs();
  for (int i = 0; i < sites.size(); ++i) {
    const std::string log = sites[i].Log();
    EXPECT_EQ(Occurrences(log, "Possible Gateway loop"), 0) << sites.Name(i) << "\n" << log;
    EXPECT_EQ(Occurrences(log, "Mail loop at site"), 0) << sites.Name(i) << "\n" << log;
  }
}

// Two sites joined by their gateways. Once the directory sync has told SiteA of SiteB's user
// dave, mail SiteA's administrator addresses to him by his name alone (no ",SiteB") reaches
// him at SiteB, once: the remote name travels with the
// message, not only the gateway's.
TEST(SiteSync, MailToANameLearntByTheDirectorySyncReachesItsUser) {
  vell::testing::SiteNetwork sites(2);
  std::string why;
  ASSERT_TRUE(sites.Prepare(vell::testing::SiteNetwork::Chain(), &why)) << why;
  ASSERT_TRUE(sites.StartAll());
  ASSERT_EQ(vell::testing::RegisterUser(sites[1].port, "dave"), 0);
  ASSERT_TRUE(WaitUntil([&] {
    return testing::Value(SiteCommand(sites[0], "LIST r"), testing::ContainsRegex("daveson.*SiteB"));
  }, 120)) << SiteCommand(sites[0], "LIST r") << sites.Logs();
  const std::vector<std::string> names = {"daveson", "dave daveson"};
  for (const std::string& name : names)
    ASSERT_EQ(vell::testing::SendSiteMessage(sites[0], name, "to " + name, "by the synced name"), 0) << name;
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> box = MailboxSubjects(sites[1], "dave", "pw-dave");
    return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return CountOf(box, "to " + n) > 0; });
  }, 120)) << sites.Logs();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const std::vector<std::string> box = MailboxSubjects(sites[1], "dave", "pw-dave");
  for (const std::string& name : names) EXPECT_EQ(CountOf(box, "to " + name), 1) << name;
  EXPECT_EQ(sites[0].Log().find("The name was not found at the remote site"), std::string::npos) << sites.Logs();
}

// A name that matches several entries lists the remote one as "site,name"; picked from the
// list, it carries its person to the other site as a single match does, and arrives.
TEST(SiteSync, ARemoteNamePickedFromSeveralMatchesReachesItsUser) {
  vell::testing::SiteNetwork sites(2);
  std::string why;
  ASSERT_TRUE(sites.Prepare(vell::testing::SiteNetwork::Chain(), &why)) << why;
  ASSERT_TRUE(sites.StartAll());
  ASSERT_EQ(vell::testing::RegisterUser(sites[1].port, "dave"), 0);
  ASSERT_EQ(vell::testing::RegisterUser(sites[0].port, "davey"), 0);  // a local match as well
  ASSERT_TRUE(WaitUntil([&] {
    return testing::Value(SiteCommand(sites[0], "LIST r"), testing::ContainsRegex("daveson.*SiteB"));
  }, 120)) << SiteCommand(sites[0], "LIST r") << sites.Logs();
  ASSERT_EQ(vell::testing::SendSiteMessage(sites[0], "dave", "picked", "from the list", vell::testing::kAdmin,
                                           vell::testing::kPassword, {}, {}, "SiteB,dave daveson"),
            0)
      << sites.Logs();
  ASSERT_TRUE(WaitUntil([&] { return CountOf(MailboxSubjects(sites[1], "dave", "pw-dave"), "picked") > 0; }, 120))
      << sites.Logs();
  EXPECT_EQ(sites[0].Log().find("The name was not found at the remote site"), std::string::npos) << sites.Logs();
}

class SiteChain : public ::testing::Test {
 protected:
  static constexpr int kSites = 4;
  static std::string Name(int i) { return vell::testing::SiteNetwork::Name(i); }
  void SetUp() override {
    std::string why;
    // SiteC passes its routes to SiteB at cost 120; every other gateway at the default 50.
    ASSERT_TRUE(sites.Prepare(vell::testing::SiteNetwork::Chain(), [](int i, int j) { return i == 2 && j == 1 ? 120 : 0; },
                              &why))
        << why;
  }
  std::string Logs() const { return sites.Logs(); }
  std::string Routes(int i) const { return sites.Routes(i); }
  vell::testing::SiteNetwork sites{kSites};
};

// The route to SiteD costs 120 at SiteB (SiteC passes it on at that cost) and 50 more at
// SiteA; no site learns a route back from the site it taught it. Mail then follows the routes
// from one end of the chain to the other and back, each message filed once, and a user added,
// renamed and deleted at one end is added, renamed and deleted at the other.
TEST_F(SiteChain, RoutesMailAndNamesCrossTheChain) {
  ASSERT_TRUE(sites.StartAll());
  // Each site's routes once the syncs have crossed the chain both ways. SiteC reaches SiteD
  // by its own gateway and SiteA through SiteB; SiteB's routes (to SiteD through SiteC, to
  // SiteA by its gateway) never came back to SiteC as routes.
  const std::vector<std::pair<int, std::string>> expected = {
      {0, "SiteD +14 +170 +\\[SiteB\\]"}, {0, "SiteC +13 +50 +\\[SiteB\\]"},
      {1, "SiteD +14 +120 +\\[SiteC\\]"}, {2, "routes\r\nSiteA +11 +50 +\\[SiteB\\]\r\nNext"},
      {3, "SiteA +11 +100 +\\[SiteC\\]"}, {3, "SiteB +12 +50 +\\[SiteC\\]"}};
  auto matches = [&](const std::pair<int, std::string>& e) {
    return testing::Value(Routes(e.first), testing::ContainsRegex(e.second));
  };
  ASSERT_TRUE(WaitUntil([&] { return std::all_of(expected.begin(), expected.end(), matches); }, 180)) << Logs();
  for (const auto& e : expected) EXPECT_THAT(Routes(e.first), testing::ContainsRegex(e.second)) << Name(e.first);

  // Mail crosses the chain both ways: a message to a user at SiteD sent at SiteA is filed
  // once at SiteD, and the answer once at SiteA.
  ASSERT_EQ(vell::testing::RegisterUser(sites[3].port, "dave"), 0);
  ASSERT_EQ(vell::testing::RegisterUser(sites[0].port, "alice"), 0);
  ASSERT_EQ(vell::testing::SendSiteMessage(sites[0], "daveson,SiteD", "along the chain", "from A to D"), 0);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(MailboxSubjects(sites[3], "dave", "pw-dave"), "along the chain") > 0; }, 120))
      << Logs();
  ASSERT_EQ(vell::testing::SendSiteMessage(sites[3], "aliceson,SiteA", "back along the chain", "from D to A"), 0);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(MailboxSubjects(sites[0], "alice", "pw-alice"), "back along the chain") > 0; },
                        120))
      << Logs();
  // Two more runs of every gateway: nothing is filed twice.
  ASSERT_TRUE(sites.MoreRuns(2, 90)) << Logs();
  EXPECT_EQ(CountOf(MailboxSubjects(sites[3], "dave", "pw-dave"), "along the chain"), 1);
  EXPECT_EQ(CountOf(MailboxSubjects(sites[0], "alice", "pw-alice"), "back along the chain"), 1);

  // Names follow the directory changes at SiteA to the far end: a user added there is a
  // remote name of SiteA at SiteD, renamed there is renamed at SiteD, deleted there is gone.
  auto remoteAtD = [&] { return SiteCommand(sites[3], "LIST r"); };
  ASSERT_THAT(SiteCommand(sites[0], "ADD network carol Carol C Carolson \"\" pw-carol \"\""), HasSubstr("Added"));
  ASSERT_TRUE(WaitUntil([&] { return testing::Value(remoteAtD(), testing::ContainsRegex("Carolson.*SiteA")); }, 90))
      << remoteAtD() << Logs();
  ASSERT_THAT(SiteCommand(sites[0], "PUT User carol 1204 0 \"Carlton\""), Not(HasSubstr("rror")));
  ASSERT_TRUE(WaitUntil([&] {
    const std::string names = remoteAtD();
    return names.find("Carlton") != std::string::npos && names.find("Carolson") == std::string::npos;
  }, 90)) << remoteAtD() << Logs();
  ASSERT_THAT(SiteCommand(sites[0], "DEL carol"), HasSubstr("Deleted"));
  ASSERT_TRUE(WaitUntil([&] { return remoteAtD().find("Carlton") == std::string::npos; }, 90)) << remoteAtD() << Logs();
  // Along a chain every sync goes only away from where it came from: none came back round.
  for (int i = 0; i < kSites; ++i) {
    const std::string log = sites[i].Log();
    EXPECT_THAT(log, Not(HasSubstr(vell::testing::kGatewayPassword)));
    EXPECT_EQ(Occurrences(log, "Possible Gateway loop"), 0) << Name(i);
    EXPECT_EQ(Occurrences(log, "Mail loop at site"), 0) << Name(i);
  }
}

}  // namespace
