// The schedule document a client is shown for a gateway: the week's planned runs as the body
// of a text document named after the gateway, which the client may read but not edit.
#include <gtest/gtest.h>

#include <string>

#include "protocol/qvp_accessrights.h"
#include "runtime/klstring.h"
#include "server/gateway/gatewayreset.h"
#include "server/gateway/gatewayrun.h"
#include "server/gateway/tests/gateway_fixture.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/objdata.h"
#include "server/store/sessions/objmem.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/state_reset.h"

namespace {

const vell::testing::CaseStateReset kReset([] { ResetGatewayState(); });

class ScheduleDocument : public gatewaytest::GatewayDirectoryTest {
 protected:
  // An empty text document in the fixture's folder, open.
  OCB* NewDocument() {
    DocHeader h;
    h.SetU32(DocHeader::kMagic, kObjMagic);
    h.SetU32(DocHeader::kOriginSite, kDocumentMagic);  // a text document, not a plain text file
    EXPECT_TRUE(env_.Write("C1/Sched", std::string(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize)));
    return Open("Sched", kObjDocument);
  }
  static std::string Body(OCB* b) {
    const DocHeader h = OFRDocHeader(*b->ofr);
    const int64_t at = DataTypeOffset(h, 6, false);
    const uint8_t* data = smLock(&b->ofr->data);
    std::string body(reinterpret_cast<const char*>(data + at), h.U32(DocHeader::kBodyLength));
    smUnlock(&b->ofr->data);
    return body;
  }
  vell::testing::ScopedManualClock clock_;
};

TEST_F(ScheduleDocument, ListsTheGatewaysRunsUnderItsNameReadOnly) {
  ASSERT_EQ(Install("Harbour Site Gateway", "GW_H", true), 0);
  const int32_t index = FindGatewayByName("Harbour Site Gateway");
  ASSERT_GE(index, 0);
  GatewayRec* g = GatewayAt(index);
  g->schedules[0] = GatewaySchedule{1, 1, 1, 4, 0, 5, 0, 1, 0};  // every day at 04:00
  OCB* b = NewDocument();
  ASSERT_NE(b, nullptr);
  b->rights = kRightsNew | kRightEditItems;
  ASSERT_EQ(OpenGatewaySchedule(b, "harbour site gateway"), 0);
  unsigned char subject[kDocSubjectField] = {};
  OFRDocHeader(*b->ofr).GetPStr(DocHeader::kSubject, kDocSubjectField, subject);
  EXPECT_EQ(KLPStrToString(subject), "Harbour Site Gateway");
  EXPECT_EQ(b->rights & (kRightEditItems | kRightEditReadOnlyItems), 0u);
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  EXPECT_EQ(Body(b), WriteGatewaySchedule(*g, now));
  Drop(b);

  // A name no gateway has: nothing is written.
  vell::testing::ConsoleCapture console;
  OCB* other = NewDocument();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(OpenGatewaySchedule(other, "Nowhere"), 1082);
  EXPECT_EQ(OFRDocHeader(*other->ofr).U32(DocHeader::kBodyLength), 0u);
  EXPECT_TRUE(console.Contains("GW: Open schedule")) << console.Text();
  Drop(other);
}

}  // namespace
