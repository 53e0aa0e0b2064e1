// The inbound gateway import on a real post office: what a peer's item names is resolved
// against this server's directory and its gateways, filed beside the first recipient's
// mailbox and queued for delivery.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/admin/batch.h"
#include "server/directory/odfind.h"
#include "server/gateway/gatewayimport.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/importledger.h"
#include "server/gateway/multisite.h"
#include "server/gateway/tests/import_parts.h"
#include "server/host/gatewaystart.h"
#include "server/host/tests/batch_fixture.h"
#include "server/mail/mtaqueue.h"
#include "server/mail/nameresolve.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/openobj.h"

namespace {

using batchtest::P;
using batchtest::U;
using importtest::Envelope;
using importtest::Subject;
using importtest::To;

// This site is SiteB; its gateways are SiteA (the peer, site 7) and SiteC (site 8).
class GatewayImportOffice : public batchtest::BatchDirectory {
 protected:
  void SetUp() override {
    BatchDirectory::SetUp();
    ASSERT_EQ(CreateDirectoryUser(U(P("jdoe")), U(P("Doe")), U(P("pw")), true, &jdoe_), 0);
    NameHooks names{};
    names.ownSiteName = [] { return U(P("SiteB")); };
    SetNameHooks(names);
    ASSERT_EQ(MTAQueueInit(kMTADefaultCapacity), 0);
    char system[512] = {};
    ASSERT_EQ(MailSystemFolder(nullptr, nullptr, system, sizeof system), 0);
    ASSERT_EQ(OpenImportLedger(system, 0x80000000u), 0);
    ASSERT_EQ(AllocGatewayTable(kServerGateways), 0);
    SetGatewayAccountHooks(GatewayAccountHooks{&CreateGatewayAccount, nullptr});
    for (const auto& [name, site] : {std::pair<std::string, uint32_t>{"SiteA", 7}, {"SiteC", 8}}) {
      GatewayConfig c;
      c.account = "GW_" + name;
      c.siteId = site;
      GatewaySchedule s[2];
      ASSERT_EQ(InstallGatewayConfig(name, true, c, s), 0) << name;
    }
    InstallGatewayLookups();
    ASSERT_TRUE(CopyGatewayByName("SiteA", &peer_));
    ASSERT_TRUE(CopyGatewayByName("SiteC", &other_));
  }
  void TearDown() override {
    MTAQueueStop();
    CloseImportLedger();
    ResetGatewayTable();
    ResetGatewayAccountHooks();
    BatchDirectory::TearDown();
  }
  struct Taken {
    int32_t result = -1;
    std::string log;
    std::vector<MTAQItem> queued;
    std::string subject;  // the first queued document's
    BatchSource asScript;  // the first queued document as a batch run would read it
  };
  // One item made of `parts`, taken through the gateway to SiteA in one run.
  Taken Take(const std::vector<std::vector<uint8_t>>& parts) {
    Taken t;
    vell::testing::ConsoleCapture console;
    GatewayImport import = MakeGatewayImport(&peer_);
    const std::vector<uint8_t> login = importtest::Login(7, "SiteA");
    EXPECT_TRUE(import.newSite(import.context, login.data()));
    std::vector<uint8_t> open(kQVPRecordSize, 0);
    void* m = import.newMessage(import.context, kObjMessage, open.data());
    for (const auto& p : parts) import.part(m, p.data());
    t.result = import.finish(m, 0).code();
    import.releaseSite(import.context);
    t.log = console.Text();
    for (MTAQItem item; TakeNextQueued(&item, kMTAPriorities - 1) != 0;) {
      OCB* doc = nullptr;
      if (t.queued.empty() && ObjOpen(item.item, &doc, kAccessRead, false, 0) == 0) {
        unsigned char subject[kDocSubjectField + 1] = {};
        OFRDocHeader(*doc->ofr).GetPStr(DocHeader::kSubject, kDocSubjectField, subject);
        t.subject = batchtest::S(subject);
        EXPECT_EQ(BatchSourceFromObject(doc, &t.asScript), 0);
        (void)ObjClose(doc, kCloseFromNoList);
      }
      t.queued.push_back(item);
      (void)DeleteObjectFile(item.item);
    }
    return t;
  }
  CR jdoe_;
  GatewayRec peer_, other_;
};

// "address,site": this site or the peer's leaves the address for this directory; another
// site goes to its gateway with the address; a site nobody here knows is looked for here
// too, with a warning at the end of the run, while a route-kind name of an unknown site has
// no route (2011).
TEST_F(GatewayImportOffice, ANameAtASiteIsResolvedByWhatTheSiteIs) {
  constexpr char kWarning[] = "Warning: Gateway's site name did not match this site.";
  struct Case {
    const char* name;
    uint16_t type;
    bool filed;
    bool atJdoe;    // filed beside jdoe's mailbox (else SiteC's)
    bool warning;
  } cases[] = {
      {"jdoe,SiteB", kNTGateway, true, true, false},
      {"jdoe,siteb", kNTPerson, true, true, false},
      {"jdoe,SiteA", kNTPerson, true, true, false},
      {"jdoe,Nowhere", kNTPerson, true, true, true},
      {"pat,SiteC", kNTPerson, true, false, false},
      {"pat,SiteC", kNTRoute, true, false, false},
      {"jdoe,Nowhere", kNTRoute, false, false, false},
  };
  for (const Case& c : cases) {
    // A subject of its own: the ledger knows an item by its subject and envelope.
    const std::string subject = std::string(c.name) + " type " + std::to_string(c.type);
    SCOPED_TRACE(subject);
    const Taken t = Take({Envelope("Pat", 0), Subject(subject), To(c.name, c.type)});
    EXPECT_EQ(t.result, 0) << t.log;
    ASSERT_EQ(t.queued.size(), c.filed ? 1u : 0u) << t.log;
    EXPECT_EQ(t.log.find(kWarning) != std::string::npos, c.warning) << t.log;
    if (!c.filed) {
      EXPECT_NE(t.log.find("Message undeliverable (" + subject + ")"), std::string::npos) << t.log;
      continue;
    }
    const CR& at = c.atJdoe ? jdoe_ : other_.entry;
    EXPECT_EQ(int32_t{t.queued[0].item.dirId}, static_cast<int32_t>(at.dirId())) << t.log;
  }
}

// A peer's item that names this site's administrator as its sender is still mail from the
// peer: filed as from another site and not from the administrator, so no batch run takes it
// for the administrator's own script.
TEST_F(GatewayImportOffice, AnItemSignedAsThisSitesAdministratorIsNotTheAdministrators) {
  int32_t count = 0;
  CR boss;
  ASSERT_EQ(ODFindByUserID(U(P("boss")), &count, &boss), 0);
  ASSERT_EQ(count, 1);
  const Taken t = Take({Envelope("Boss", 0), Subject("from the boss"), To("jdoe", kNTPerson)});
  EXPECT_EQ(t.result, 0) << t.log;
  ASSERT_EQ(t.queued.size(), 1u) << t.log;
  EXPECT_TRUE(t.asScript.fromOtherSite);
  EXPECT_NE(t.asScript.sender.U32(NameID::kId), boss.cid());
}

// A peer may send a subject of up to 81 characters: the document keeps what its subject
// field holds, and nothing is written past it.
TEST_F(GatewayImportOffice, ALongSubjectIsCutToTheDocumentsField) {
  const std::string subject(81, 's');
  const Taken t = Take({Envelope("Pat", 0), Subject(subject), To("jdoe", kNTPerson)});
  EXPECT_EQ(t.result, 0) << t.log;
  ASSERT_EQ(t.queued.size(), 1u) << t.log;
  EXPECT_EQ(t.subject, subject.substr(0, kDocSubjectField - 1));
}

}  // namespace
