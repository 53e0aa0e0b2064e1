// A gateway document (form 126) edited by a client: the link kind written into it tells the
// client which kind of address the form asks for next.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/tests/request_fixture.h"
#include "server/gateway/gatewayfile.h"
#include "server/service/tests/listing_fixture.h"
#include "server/session/formfields.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"

namespace {

using vell::testing::ContainerFile;
using vell::testing::ListItem;
using Sent = vell::testing::SentMessage;

class GatewayForm : public vell::testing::RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    const int32_t home = static_cast<int32_t>(folder_);
    ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {ListItem(kObjFolder, "Gateways", home, "GWs")})));
    ASSERT_TRUE(env_.Write("C1/GWs", ContainerFile(kObjFolder, {ListItem(kObjFormDoc, "SiteB", home, "G")})));
    DocHeader h;
    h.SetU32(DocHeader::kMagic, kObjMagic);
    h.SetU16(DocHeader::kFormId, kGatewayFormId);
    ASSERT_TRUE(env_.Write("C1/G", std::string(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize)));
    s_.userId = 0;
    ASSERT_EQ(Open(0, 0), 0);        // the desktop
    ASSERT_EQ(Open(opened_, 0), 0);  // the gateways folder
    ASSERT_EQ(Open(opened_, 0), 0);  // the document
    document_ = opened_;
    InstallGatewayDocumentHooks();
  }
  void TearDown() override {
    ResetGatewayDocumentHooks();
    RequestTest::TearDown();
  }
  // Request 9 writing a 16-bit `value` (wire type `wire`) into field `fieldId`.
  std::vector<uint8_t> Write(uint16_t fieldId, uint16_t wire, int16_t value) const {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, document_);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, fieldId);
    const uint8_t typed[4] = {static_cast<uint8_t>(wire >> 8), static_cast<uint8_t>(wire),
                              static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8), static_cast<uint8_t>(value)};
    std::memcpy(&r[QVPUpdateRequest::kCount], typed, sizeof typed);
    return r;
  }
  // Request 9 dispatched: its reply's result (the answer, when one is due, goes out first).
  int32_t Store(std::vector<uint8_t> record) {
    vell::testing::SentMessages().clear();
    {
      vell::testing::AsSession as(&s_);
      EXPECT_EQ(DispatchRequest(&s_, 9, record.data()), 0);
    }
    for (const Sent& m : vell::testing::SentMessages())
      if (m.code == 9) return m.U16(0);
    return -1;
  }
  // The address kind the server sent for the document (field 1024 of its form part), or -1.
  int32_t AnsweredKind() const {
    for (const Sent& m : vell::testing::SentMessages()) {
      if (m.code != 8 || m.U16(QVPObjectData::kObjectNumber) != document_) continue;
      EXPECT_EQ(m.U16(QVPObjectData::kDataType), 20);
      EXPECT_NE(m.U16(QVPObjectData::kLength) & 0x8000, 0) << "the form part's last block";
      const uint8_t* field = &m.record[QVPObjectData::kBytes];
      EXPECT_EQ((field[0] << 8) | field[1], 1024);
      EXPECT_EQ((field[4] << 8) | field[5], kWireShort7);
      return (field[6] << 8) | field[7];
    }
    return -1;
  }
  uint16_t document_ = 0;
};

// Link kinds 0, 4 and 5 ask for a network address (0), 1, 2 and 7 for a phone number (1), 3
// for a CTB address (3); a Doc link (6) or an unknown kind gets no answer, nor does a value
// that is no number or another field.
TEST_F(GatewayForm, TheLinkKindAnswersWithTheKindOfAddressItNeeds) {
  struct Case {
    uint16_t field;
    uint16_t wire;
    int16_t linkKind;
    int32_t answer;
  } cases[] = {
      {1101, kWireShort, 0, 0}, {1101, kWireShort, 4, 0}, {1101, kWireShort7, 5, 0}, {1101, kWireShort, 1, 1},
      {1101, kWireShort, 2, 1}, {1101, kWireShort, 7, 1},  {1101, kWireShort, 3, 3},  {1101, kWireShort, 6, -1},
      {1101, kWireShort, 9, -1}, {1101, 0, 4, -1}, {1102, kWireShort, 4, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Store(Write(c.field, c.wire, c.linkKind)), 0) << c.field << " " << c.linkKind;
    EXPECT_EQ(AnsweredKind(), c.answer) << c.field << " " << c.linkKind;
  }
}

}  // namespace
