// Deskservers that know each other by site id, each with its own post office and port on
// this machine: the site id an administrator sets is the one the server gives at every login
// and keeps across restarts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/deskserver/tests/gateway_sites.h"
#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_records.h"

namespace {

using vell::testing::Client;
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

}  // namespace
