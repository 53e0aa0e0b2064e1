// Four deskservers in a full mesh, each with its own post office, port and site and a
// gateway to each of the three others that runs every few seconds and reads the peer's
// site-sync and directory-sync folders. Mail sent at every site to a user at every other
// site is filed once; a user added, renamed and deleted at one site is seen so at the three
// others, once each; and since every site reaches every other by its own gateway, no site
// takes a route for any of them (nothing it taught a peer comes back to it as a route), nor
// is any site offered back a sync it sent (none is bounced to its owner as a possible loop).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "apps/deskserver/tests/gateway_sites.h"
#include "apps/deskserver/tests/process_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vell::testing::CountOf;
using vell::testing::MailboxSubjects;
using vell::testing::SiteCommand;
using vell::testing::SiteNetwork;
using vell::testing::WaitUntil;

constexpr int kSites = 4;

// The user registered at site i ("ua" at SiteA, ...): last name "uason", password "pw-ua".
std::string User(int i) { return std::string("u") + static_cast<char>('a' + i); }
std::string Subject(int from, int to) { return "mesh " + SiteNetwork::Name(from) + " to " + SiteNetwork::Name(to); }

// How often `text` occurs in `all`.
int Occurrences(const std::string& all, const std::string& text) {
  int n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
  return n;
}

class SiteMesh : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(sites.Prepare(SiteNetwork::Mesh(), &why)) << why;
  }
  std::string RemoteNames(int i) const { return SiteCommand(sites[i], "LIST r"); }
  // Whether every site other than `from` lists `name` as a remote name exactly `times` times.
  bool SeenElsewhere(int from, const std::string& name, int times) const {
    for (int i = 0; i < kSites; ++i)
      if (i != from && Occurrences(RemoteNames(i), "\"" + name + "\"") != times) return false;
    return true;
  }
  std::string AllRemoteNames() const {
    std::string all;
    for (int i = 0; i < kSites; ++i) all += "\n---- " + SiteNetwork::Name(i) + ":\n" + RemoteNames(i);
    return all;
  }
  SiteNetwork sites{kSites};
};

TEST_F(SiteMesh, MailAndNamesReachEverySiteOnceAndNoRouteComesBack) {
  ASSERT_TRUE(sites.StartAll());
  for (int i = 0; i < kSites; ++i) ASSERT_EQ(vell::testing::RegisterUser(sites[i].port, User(i)), 0) << i;

  // From every site to a user at every other site.
  for (int from = 0; from < kSites; ++from)
    for (int to = 0; to < kSites; ++to)
      if (to != from) {
        ASSERT_EQ(vell::testing::SendSiteMessage(sites[from], User(to) + "son," + SiteNetwork::Name(to), Subject(from, to),
                                                 "from one site of the mesh to another"),
                  0)
            << Subject(from, to);
      }
  auto filed = [&](int to) {
    const std::vector<std::string> box = MailboxSubjects(sites[to], User(to), "pw-" + User(to));
    std::vector<int> counts;
    for (int from = 0; from < kSites; ++from)
      if (from != to) counts.push_back(CountOf(box, Subject(from, to)));
    return counts;
  };
  auto allFiled = [&] {
    for (int to = 0; to < kSites; ++to)
      for (const int n : filed(to))
        if (n == 0) return false;
    return true;
  };
  ASSERT_TRUE(WaitUntil(allFiled, 150)) << sites.Logs();

  // The users registered at each site reach the three others as remote names, once each.
  auto everyUserEverywhere = [&] {
    for (int i = 0; i < kSites; ++i)
      if (!SeenElsewhere(i, User(i) + "son", 1)) return false;
    return true;
  };
  ASSERT_TRUE(WaitUntil(everyUserEverywhere, 120)) << AllRemoteNames() << sites.Logs();

  // A user added at SiteC, renamed there and deleted there is added, renamed and deleted at
  // every other site, and never listed twice.
  ASSERT_THAT(SiteCommand(sites[2], "ADD network carol Carol C Carolson \"\" pw-carol \"\""), HasSubstr("Added"));
  ASSERT_TRUE(WaitUntil([&] { return SeenElsewhere(2, "Carolson", 1); }, 90)) << AllRemoteNames() << sites.Logs();
  ASSERT_THAT(SiteCommand(sites[2], "PUT User carol 1204 0 \"Carlton\""), Not(HasSubstr("rror")));
  ASSERT_TRUE(WaitUntil([&] { return SeenElsewhere(2, "Carlton", 1) && SeenElsewhere(2, "Carolson", 0); }, 90))
      << AllRemoteNames() << sites.Logs();
  ASSERT_THAT(SiteCommand(sites[2], "DEL carol"), HasSubstr("Deleted"));
  ASSERT_TRUE(WaitUntil([&] { return SeenElsewhere(2, "Carlton", 0); }, 90)) << AllRemoteNames() << sites.Logs();

  // By now every gateway has run many times over: each message is still filed once, and each
  // registered user is still one remote name at every other site.
  for (int to = 0; to < kSites; ++to)
    for (const int n : filed(to)) EXPECT_EQ(n, 1) << SiteNetwork::Name(to);
  EXPECT_TRUE(everyUserEverywhere()) << AllRemoteNames();

  // Every site reaches the three others by its own gateway: no route, and no site learnt of
  // itself from a peer.
  for (int i = 0; i < kSites; ++i) {
    const std::string report = SiteCommand(sites[i], "10237");
    EXPECT_THAT(report, testing::ContainsRegex("(^|\n)0 routes")) << SiteNetwork::Name(i) << "\n" << report;
    for (int j = 0; j < kSites; ++j)
      if (j != i) {
        EXPECT_THAT(report, HasSubstr(SiteNetwork::Name(j))) << SiteNetwork::Name(i) << "\n" << report;
      }
    EXPECT_THAT(RemoteNames(i), Not(HasSubstr(User(i) + "son"))) << SiteNetwork::Name(i);
    EXPECT_THAT(sites[i].Log(), Not(HasSubstr(vell::testing::kGatewayPassword)));
    // No site was offered its own syncs back, so none was bounced to its owner.
    EXPECT_EQ(Occurrences(sites[i].Log(), "Possible Gateway loop"), 0) << SiteNetwork::Name(i);
  }
}

}  // namespace
