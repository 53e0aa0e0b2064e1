// Generated sync documents read as a peer reads them: the directory-sync body a packet at a
// time, the site-sync body, and the session's memory allowance.
#include "server/gateway/syncdoc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "runtime/klstring.h"
#include "server/directory/odmaint.h"
#include "server/gateway/gatewayreset.h"
#include "server/gateway/tests/gateway_fixture.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/store/format/objtypes.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/openobj.h"
#include "testing/state_reset.h"

namespace {

// The item record hooks and the packet sender set in SetUp are not members of the fixture, so they
// are put back here along with the gateway state.
const vell::testing::CaseStateReset kReset([] {
  ResetGatewayState();
  ResetItemRecHooks();
  ObjSvcSetSender(nullptr);
});

// The sender lambda captures nothing, so the bodies it collects live outside the fixture. They
// pile up until cleared: a test that reads a second document must clear them first, or Read
// returns both bodies joined.
std::vector<std::string> gPackets;

class SyncDocuments : public gatewaytest::GatewayDirectoryTest {
 protected:
  void SetUp() override {
    GatewayDirectoryTest::SetUp();
    // The second hook answers 7 as this site's number, which the tests expect again as the origin
    // site in the header and in the "XS 7" line.
    ItemRecSetHooks({[](uint32_t, uint32_t) -> KLErr { return 0; }, [] { return 7u; }});
    // Only syncSetup is replaced; the other open hooks stay as they were, and TearDown puts the
    // whole saved set back.
    OpenObjHooks open = OpenObjGetHooks();
    saved_ = open;
    open.syncSetup = &InitSyncDocument;
    OpenObjSetHooks(open);
    gPackets.clear();
    ObjSvcSetSender([](Session*, int32_t code, uint8_t* record, int32_t) -> KLErr {
      // Records of other codes or data types are dropped but still answered with 0. The length
      // word carries more than the length, hence the mask.
      if (code == 8 && QVPRec16(record, QVPObjectData::kDataType) == kDataBody) {
        const uint16_t n = QVPRec16(record, QVPObjectData::kLength) & QVPObjectData::kLengthMask;
        gPackets.emplace_back(reinterpret_cast<const char*>(record + QVPObjectData::kBytes), n);
      }
      return 0;
    });
    for (const auto& [last, cid] : {std::pair<std::string, uint32_t>{"Lee", 801}, {"Quo\"te", 802}}) {
      CR r = Entry(kNTPerson, last, "");
      ASSERT_EQ(ODIndexCR(&r, cid), 0);
    }
    peer_.memLimit = 1 << 20;
    CR gateway = Entry(kNTGateway, "SiteB", "gw_b");
    std::memcpy(peer_.user, gateway.bytes(), kCRSize);
  }
  void TearDown() override {
    OpenObjSetHooks(saved_);
    GatewayDirectoryTest::TearDown();
  }
  // The whole body, read packet by packet.
  std::string Read(OCB* b, int32_t* result = nullptr) {
    bool done = false;
    int32_t e = 0;
    // An error ends the loop as done does; the guard keeps a body that never reports done from
    // hanging the test.
    for (int guard = 0; guard < 1000 && !done && e == 0; ++guard) e = GenerateSyncData(&peer_, b, &done).code();
    if (result != nullptr) *result = e;
    std::string all;
    for (const std::string& p : gPackets) all += p;
    return all;
  }
  OpenObjHooks saved_{};
  Session peer_;
};

TEST_F(SyncDocuments, ADirectorySyncBodyIsMadeAsItIsRead) {
  OCB* b = nullptr;
  ASSERT_EQ(ObjOpen(vell::testing::Obj(folder_, "D1", kObjDirSync), &b, kAccessRead, false, 0), 0);
  const DocHeader h = OFRDocHeader(*b->ofr);
  unsigned char subject[64] = {};
  h.GetPStr(DocHeader::kSubject, kDocSubjectField, subject);
  EXPECT_EQ(KLPStrToString(subject), "Dir Sync");
  // The length in the header at opening is not that of the body, which is made only as it is read:
  // the one expected below has 46 bytes.
  EXPECT_EQ(h.U32(DocHeader::kBodyLength), 1000u);
  EXPECT_EQ(h.U32(DocHeader::kOriginSite), 7u);
  EXPECT_EQ(h.U16(DocHeader::kToCount), 1u);  // "Remote Admin" (the conference is not known here)

  const std::string body = Read(b);
  EXPECT_EQ(body, "XS 7\rAN \"\" \"\" \"Lee\" \"\" 801\rDELALL remote 7 +t\r");  // the quoted name is left out
  for (const std::string& p : gPackets) EXPECT_EQ(p.back(), '\r');
  EXPECT_EQ(peer_.memUsed, 0);  // nothing kept once sent
  CloseSyncDocument(b);
  (void)ObjClose(b, kCloseFromNoList);
}

TEST_F(SyncDocuments, ALongBodyGoesOutInWholeLinesAndTheAllowanceCounts) {
  // Sixty lines such as AN "" "" "Person59" "" 959 take 26 or 27 bytes each, 1610 together, so
  // they cannot fit one packet of at most 1548.
  for (uint32_t i = 0; i < 60; ++i) {
    CR r = Entry(kNTPerson, "Person" + std::to_string(i), "");
    ASSERT_EQ(ODIndexCR(&r, 900 + i), 0);
  }
  OCB* b = nullptr;
  ASSERT_EQ(ObjOpen(vell::testing::Obj(folder_, "D2", kObjDirSync), &b, kAccessRead, false, 0), 0);
  const std::string body = Read(b);
  EXPECT_GT(gPackets.size(), 1u);
  for (const std::string& p : gPackets) {
    EXPECT_LE(p.size(), 1548u);
    EXPECT_EQ(p.back(), '\r');
  }
  EXPECT_NE(body.find("\"Person59\" \"\" 959\r"), std::string::npos);
  CloseSyncDocument(b);
  (void)ObjClose(b, kCloseFromNoList);

  // A session near its allowance is refused the body.
  gPackets.clear();
  // Ten bytes are left of the allowance, too few for the body. The document still opens; the
  // refusal comes from the read, and the document is closed in the usual way afterwards.
  peer_.memUsed = peer_.memLimit - 10;
  ASSERT_EQ(ObjOpen(vell::testing::Obj(folder_, "D3", kObjDirSync), &b, kAccessRead, false, 0), 0);
  int32_t e = 0;
  (void)Read(b, &e);
  EXPECT_EQ(e, 1092);
  CloseSyncDocument(b);
  (void)ObjClose(b, kCloseFromNoList);
}

TEST_F(SyncDocuments, ASiteSyncBodyListsTheRoutesForThePeer) {
  OCB* b = nullptr;
  ASSERT_EQ(ObjOpen(vell::testing::Obj(folder_, "S1", kObjSiteSync), &b, kAccessRead, false, 0), 0);
  const std::string body = Read(b);
  // This test installs no gateway, and no line is expected between XS and DELALL. The last line
  // says "route" where the directory body says "remote".
  EXPECT_EQ(body, "PW \rXS 7\rDELALL route 7 +t\r");
  CloseSyncDocument(b);
  (void)ObjClose(b, kCloseFromNoList);
}

}  // namespace
