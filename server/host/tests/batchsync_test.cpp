// The directory-synchronisation commands on a real post office: a synchronisation adds a
// site's remote names and routes through the gateway's mailbox, DN and DELALL take them out
// again, and a gateway's own script (level 1) may touch only its own site.
#include "server/host/tests/batch_fixture.h"

#include "server/directory/odmaint.h"
#include "server/gateway/multisite.h"
#include "server/mail/routes.h"
#include "testing/manual_clock.h"

namespace {

using ::testing::HasSubstr;
using batchtest::BatchDirectory;
using batchtest::P;
using batchtest::U;

// The gateway whose mailbox is jdoe's home: site 7, password "gw".
int16_t gVolume = 0;
uint32_t gDir = 0;
bool Gateway(int16_t volume, uint32_t dirId, uint32_t* site, std::string* password) {
  if (volume != gVolume || dirId != gDir) return false;
  *site = 7;
  *password = "gw";
  return true;
}

class BatchSync : public BatchDirectory {
 protected:
  void SetUp() override {
    BatchDirectory::SetUp();
    ASSERT_EQ(Run("ADD Network jdoe John J Doe x pw\r"), "Add: Added 'jdoe'\n");
    CR gw;
    ASSERT_EQ(FindDirectoryUser(U(P("jdoe")), &gw), 0);
    gVolume = gw.volume();
    gDir = gw.dirId();
    mailbox_ = "SGW " + std::to_string(gVolume) + " " + std::to_string(gDir) + "\r";
  }
  void TearDown() override {
    SetBatchHooks(BatchHooks{});
    BatchDirectory::TearDown();
  }
  // Remote names (0x200) or routes (0x400) in the directory, by last name.
  static std::string Entries(uint32_t kind) {
    RetrievalState walk;
    ODClearCR(&walk);
    CR entry;
    int32_t count = 0;
    static const unsigned char kEmpty[1] = {0};
    std::string names;
    for (int32_t e = ODFindByName(kEmpty, &count, &entry, &walk, 5 | kind); e == 0 && count > 0;
         e = ODFindEntry(&walk, &count, &entry)) {
      const uint8_t type = entry.nameType();
      if ((kind == 0x200 && type == kNTRemoteName) || (kind == 0x400 && type == kNTRoute))
        names += batchtest::S(entry.lastName()) + " ";
    }
    ODEndRetrieval(&walk);
    return names;
  }
  // A script mailed from the gateway's mailbox; `sent` (when not 0) is when it was written, and
  // it is addressed to the directory-sync conference as a site's directory sync is.
  void FromGateway(const std::string& script, uint32_t sent = 0) {
    BatchSource source;
    if (sent != 0) {
      source.sent = sent;
      NameID to;
      to.SetU8(NameID::kKind, kNTConference);
      to.SetPStr(NameID::kName, NameID::kNameField, U(P("_QV_DirSync")));
      source.to.push_back(to);
    }
    source.textObject = false;
    source.sender.SetPStr(NameID::kName, NameID::kNameField, U(P("gw")));
    source.sender.SetU32(NameID::kId, 4242);
    source.sender.SetU16(NameID::kVolume, static_cast<uint16_t>(gVolume));
    source.sender.SetU32(NameID::kDirId, gDir);
    source.script = script;
    vell::testing::ConsoleCapture console;
    const unsigned char label[] = "\x04" "sync";
    ProcessBatchMessage(&source, label);
  }
  std::string mailbox_;
};

TEST_F(BatchSync, ASiteIsAddedAndClearedAgain) {
  EXPECT_EQ(Run(mailbox_ + "XS 7\rAN Ann A Far x 55\rAN Bob B Away x 56\rAR farroute 7 2\r"),
            "Add: Added 'Far'\nAdd: Added 'Away'\nAdd: Added 'farroute'\n");
  EXPECT_EQ(Entries(0x200), "Away Far ");
  EXPECT_EQ(Entries(0x400), "farroute ");
  EXPECT_EQ(Run("DN Far 7 55\rDN Far\rDN Away 8\r"),
            "DN: Deleted 'Far'\nDN: 'Far' not found\nDN: 'Away' not found\n");
  EXPECT_EQ(Run("DELALL Remote 7\rDELALL Route 7\r"), "");
  EXPECT_EQ(Entries(0x200), "");
  EXPECT_EQ(Entries(0x400), "farroute ") << "no gateway of site 7 owns the route's mailbox";
  SetBatchHooks(BatchHooks{&Gateway, nullptr});
  EXPECT_EQ(Run("DELALL Route 7\r"), "");
  EXPECT_EQ(Entries(0x400), "") << "the route of the site's gateway goes";
}

TEST_F(BatchSync, AGatewaysOwnScriptTouchesOnlyItsOwnSite) {
  // Site 9 is reached through another mailbox than the gateway's.
  ASSERT_EQ(Run("SGW 1 99999\rXS 9\rAR other 9 1\r" + mailbox_ + "XS 7\rAR mine 7 1\rAN Ann A Far x 55\r"),
            "Add: Added 'other'\nAdd: Added 'mine'\nAdd: Added 'Far'\n");
  SetBatchHooks(BatchHooks{&Gateway, nullptr});
  // Routes of every site and of another site stay; a site the gateway does not reach is refused.
  FromGateway("PW gw\rDELALL Route 0\rDELALL Route 9\rXS 9\rAR sneaky 9 1\rDELALL Remote 0\r");
  EXPECT_EQ(Entries(0x400), "mine other ");
  EXPECT_EQ(Entries(0x200), "Far ");
  // Its own site it may clear.
  FromGateway("PW gw\rDELALL Remote 7\r");
  EXPECT_EQ(Entries(0x200), "");
  // An empty password never opens the set.
  FromGateway("PW\rDELALL Route 7\r");
  EXPECT_EQ(Entries(0x400), "mine other ");
}

// A site reached through the gateway's mailbox (a route the gateway's peer taught) may be
// synchronised by the gateway's scripts: its names are that site's. A site reached otherwise
// is refused, and the names after its XS land nowhere, not as the gateway's own site's.
TEST_F(BatchSync, AGatewaysScriptSynchronisesASiteReachedThroughIt) {
  ASSERT_EQ(Run(mailbox_ + "XS 8\rAR near 8 1\rSGW 1 99999\rXS 9\rAR other 9 1\r"),
            "Add: Added 'near'\nAdd: Added 'other'\n");
  SetBatchHooks(BatchHooks{&Gateway, nullptr});
  FromGateway("PW gw\rXS 8\rAN Nia N Near x 77\rXS 9\rAN Oz O Other x 78\r");
  EXPECT_EQ(Entries(0x200), "Near ");
  RetrievalState walk;
  ODClearCR(&walk);
  CR near;
  int32_t count = 0;
  ASSERT_EQ(ODFindByName(U(P("Near")), &count, &near, &walk, 5 | 0x200), 0);
  ODEndRetrieval(&walk);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(ReadRemoteNameInfo(near).siteId, 8u);
}

// The multi-site layer's answers, with the plans counted.
int gPlanned = 0;
DirSyncHooks CountingSyncHooks() {
  DirSyncHooks sync;
  sync.checkRemoteName = &CheckRemoteName;
  sync.checkRoute = &CheckRoute;
  sync.takeSyncOf = &TakeSyncOf;
  sync.scheduleDirSync = [] { ++gPlanned; };
  return sync;
}

// A sync that only says again what the directory holds plans no demand sync of its own (else
// two sites would send each other their directories for ever, each one's run of the other's
// sync planning its next); every real change it makes plans one, deletions included, so the
// change travels on.
TEST_F(BatchSync, OnlyASyncThatChangesSomethingPlansADemandSync) {
  SetDirSyncHooks(CountingSyncHooks());
  const std::string site = mailbox_ + "XS 7\rAN Ann A Far x 55\rAN Bob B Away x 56\rAR farroute 7 2\r";
  const std::string whole = site + "DELALL Remote 7 +t\rDELALL Route 7 +t\r";
  struct Case {
    const char* what;
    std::string script;
    bool plans;
  };
  const Case cases[] = {
      {"new names and a new route", whole, true},
      {"the same again", whole, false},
      {"the same, twice in a row", whole, false},
      {"a name renamed", mailbox_ + "XS 7\rAN Anne A Far x 55\rAN Bob B Away x 56\rAR farroute 7 2\rDELALL Remote 7 +t\r", true},
      {"a hop count changed", mailbox_ + "XS 7\rAR farroute 7 3\r", true},
      {"a name no longer listed", mailbox_ + "XS 7\rAN Anne A Far x 55\rAR farroute 7 3\rDELALL Remote 7 +t\r", true},
      {"a route no longer listed", mailbox_ + "XS 7\rAN Anne A Far x 55\rDELALL Route 7 +t\r", true},
      {"nothing left to delete", mailbox_ + "XS 7\rAN Anne A Far x 55\rDELALL Remote 7 +t\rDELALL Route 7 +t\r", false},
      {"a name deleted by DN", "DN Far 7 55\r", true},
      {"DN of a name not there", "DN Far 7 55\r", false},
  };
  for (const Case& c : cases) {
    gPlanned = 0;
    (void)Run(c.script);
    EXPECT_EQ(gPlanned > 0, c.plans) << c.what << " (" << gPlanned << " planned)";
  }
  EXPECT_EQ(Entries(0x200), "");
  EXPECT_EQ(Entries(0x400), "");
  ResetDirSyncHooks();
}

// Two sites exchange their directory syncs: each applies the other's when the other planned a
// demand sync (the plan of the multi-site layer itself, its delay passing on the manual
// clock). The two sites' names live side by side in this one post office, site 7's reached
// through the gateway's mailbox and site 8's through another. The exchange ends after a few
// rounds, and starts again, and ends again, for a real change.
TEST_F(BatchSync, TwoSitesApplyingEachOthersUnchangedSyncsStop) {
  vell::testing::ScopedManualClock clock;
  MultiSiteSetup setup;
  setup.syncOn = 1;
  setup.demandSync = 1;
  setup.demandDelay = 60;
  ApplyMultiSiteSetup(setup, false);
  DirSyncHooks sync = CountingSyncHooks();
  sync.scheduleDirSync = &ScheduleDirSync;
  SetDirSyncHooks(sync);
  std::string seven = "XS 7\rAN Ann A Far x 55\rAN Bob B Away x 56\rDELALL Remote 7 +t\r";
  const std::string eight = "SGW 1 99999\rXS 8\rAN Cy C Bee x 60\rDELALL Remote 8 +t\r";
  // Whether applying the script planned a demand sync; the plan's delay then passes and the
  // demand sync runs (the other site reads this one's sync).
  auto applies = [&](const std::string& script) {
    (void)Run(script);
    const bool planned = NextDemandSync() != 0;
    clock->Advance(61000);
    SyncScheduler();
    EXPECT_EQ(NextDemandSync(), 0u);
    return planned;
  };
  auto exchange = [&] {
    int rounds = 0;
    bool sevenSends = true, eightSends = true;  // each site's first sync
    while ((sevenSends || eightSends) && rounds < 50) {
      ++rounds;
      const bool eightAnswers = sevenSends && applies(mailbox_ + seven);
      const bool sevenAnswers = eightSends && applies(eight);
      sevenSends = sevenAnswers;
      eightSends = eightAnswers;
    }
    return rounds;
  };
  EXPECT_LE(exchange(), 3);
  EXPECT_EQ(Entries(0x200), "Away Bee Far ");
  seven = "XS 7\rAN Ann A Farr x 55\rDELALL Remote 7 +t\r";
  EXPECT_LE(exchange(), 3);
  EXPECT_EQ(Entries(0x200), "Bee Farr ");
  ResetDirSyncHooks();
  ResetMultiSite();
}

// A second sync of a site within seconds of the first (the five seconds XS allows for the
// clock) still takes out what the first entered and the second no longer lists.
TEST_F(BatchSync, ASecondSyncSecondsAfterTheFirstTakesOutWhatItNoLongerLists) {
  SetDirSyncHooks(CountingSyncHooks());
  ASSERT_EQ(Run(mailbox_ + "XS 7\rAN Ann A Far x 55\rAN Bob B Away x 56\rAR farroute 7 2\rAR further 9 4\r"
                           "DELALL Remote 7 +t\rDELALL Route 7 +t\r"),
            "Add: Added 'Far'\nAdd: Added 'Away'\nAdd: Added 'farroute'\nAdd: Added 'further'\n");
  (void)Run(mailbox_ + "XS 7\rAN Ann A Far x 55\rAR farroute 7 2\rDELALL Remote 7 +t\rDELALL Route 7 +t\r");
  EXPECT_EQ(Entries(0x200), "Far ");
  EXPECT_EQ(Entries(0x400), "farroute ");
  // Without XS nothing counts as renewed, and +t takes nothing out.
  (void)Run("DELALL Remote 7 +t\rDELALL Route 7 +t\r");
  EXPECT_EQ(Entries(0x200), "Far ");
  EXPECT_EQ(Entries(0x400), "farroute ");
  ResetDirSyncHooks();
}

// A site's directory sync reaches this server from the site and, relayed, from other peers:
// a copy written before one already applied here (it lists a name the site has since
// deleted) is passed over; the newest, and a copy of it, are applied.
TEST_F(BatchSync, AnOlderCopyOfASitesSyncIsPassedOver) {
  SetDirSyncHooks(CountingSyncHooks());
  SetBatchHooks(BatchHooks{&Gateway, nullptr, [](const unsigned char* name) { return batchtest::S(name) == "_QV_DirSync"; }});
  const std::string both = "XS 7\rAN Ann A Far x 55\rAN Bob B Away x 56\rDELALL Remote 7 +t\r";
  const std::string one = "XS 7\rAN Ann A Far x 55\rDELALL Remote 7 +t\r";
  FromGateway(both, 1000);
  EXPECT_EQ(Entries(0x200), "Away Far ");
  FromGateway(one, 2000);
  EXPECT_EQ(Entries(0x200), "Far ");
  gPlanned = 0;
  FromGateway(both, 1000);
  EXPECT_EQ(Entries(0x200), "Far ") << "the older copy brings back nothing";
  EXPECT_EQ(gPlanned, 0);
  FromGateway(both, 3000);
  EXPECT_EQ(Entries(0x200), "Away Far ") << "a newer one is applied";
  // Two copies written in the same second may say different things (a change between two
  // reads): the second takes out nothing the first just entered.
  FromGateway(one, 3000);
  EXPECT_EQ(Entries(0x200), "Away Far ");
  ResetDirSyncHooks();
  ResetMultiSite();
}

}  // namespace
