// A form message (object type 12, as a calendar form sent to someone is) written at SiteA to
// "bobson,SiteB" crosses the gateway as what it is: SiteB files it in bob's mailbox as a form
// message of the same form, with the field the sender filled in, once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/deskserver/tests/gateway_sites.h"
#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_records.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vell::testing::Client;
using vell::testing::GatewayPeer;
using vell::testing::GatewaySite;

// The first item titled `subject` in `user`'s mailbox at `s`, opened: its object type and
// form id as the open reply gives them, and every byte of its stream.
struct OpenedItem {
  int type = -1;
  int formId = -1;
  std::string stream;
};
OpenedItem OpenMailItem(const GatewaySite& s, const std::string& user, const std::string& password,
                        const std::string& subject) {
  OpenedItem out;
  Client c(s.port);
  if (!c.ok || vell::testing::LogIn(c, user, password) != 0) return out;
  auto open = [&](int16_t container, int16_t index, uint16_t ref, std::vector<uint8_t>* reply) -> uint16_t {
    c.Send(7, vell::testing::OpenRequest(container, index, ref));
    *reply = c.Await(7);
    if (reply->empty() || QVPRec16(reply->data(), QVPOpenReply::kResult) != 0) return 0;
    return QVPRec16(reply->data(), QVPOpenReply::kObjectNumber);
  };
  std::vector<uint8_t> reply;
  const uint16_t desk = open(0, 0, 1, &reply);
  if (desk == 0) return out;
  (void)vell::testing::StreamOf(c, desk);
  const uint16_t box = open(static_cast<int16_t>(desk), 0, 2, &reply);
  if (box == 0) return out;
  int16_t index = -1, n = 0;
  for (const auto& m : vell::testing::StreamOf(c, box)) {
    if (QVPRec16(m.data(), QVPObjectData::kDataType) != kDataList) continue;
    if (index < 0 && vell::testing::PStrAt(m, QVPItemData::kSubject) == subject) index = n;
    ++n;
  }
  if (index < 0) return out;
  const uint16_t item = open(static_cast<int16_t>(box), index, 3, &reply);
  if (item == 0) return out;
  out.type = reply[QVPOpenReply::kType];
  out.formId = QVPRec16(reply.data(), QVPOpenReply::kFormId);
  for (const auto& m : vell::testing::StreamOf(c, item)) out.stream.append(m.begin(), m.end());
  return out;
}

TEST(GatewayForms, AFormMessageCrossesAsAFormMessageWithItsField) {
  GatewaySite a, b;
  a.port = vell::testing::FreePort();
  b.port = vell::testing::FreePort();
  ASSERT_NE(a.port, 0);
  ASSERT_NE(b.port, 0);
  std::string why;
  ASSERT_TRUE(vell::testing::PrepareGatewaySite(&a, "SiteA", {GatewayPeer{"SiteB", "GW_B", "GW_A", 2, b.port, ""}}, &why))
      << why;
  // SiteB scans its mailbox at SiteA every few seconds.
  ASSERT_TRUE(vell::testing::PrepareGatewaySite(
      &b, "SiteB", {GatewayPeer{"SiteA", "GW_A", "GW_B", 1, a.port, " 1210 7 1 1204 14 1 1203 7 5"}}, &why))
      << why;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  ASSERT_EQ(vell::testing::RegisterUser(b.port, "bob"), 0);
  ASSERT_EQ(vell::testing::SendSiteMessage(a, "bobson,SiteB", "a form across", "see the form", vell::testing::kAdmin,
                                           vell::testing::kPassword, {}, {1000, 1005, "Blue sky"}),
            0);
  ASSERT_TRUE(vell::testing::WaitUntil(
      [&] { return vell::testing::CountOf(vell::testing::MailboxSubjects(b, "bob", "pw-bob"), "a form across") > 0; }, 150))
      << "A:\n" << a.Runs() << "\nB:\n" << b.Runs();
  const OpenedItem item = OpenMailItem(b, "bob", "pw-bob", "a form across");
  EXPECT_EQ(item.type, 12) << b.Runs();
  EXPECT_EQ(item.formId, 1000);
  EXPECT_THAT(item.stream, HasSubstr("Blue sky")) << "the field the sender filled in";
  EXPECT_THAT(item.stream, HasSubstr("see the form"));
  EXPECT_THAT(b.Log(), Not(HasSubstr("left at the peer")));
  EXPECT_EQ(vell::testing::CountOf(vell::testing::MailboxSubjects(b, "bob", "pw-bob"), "a form across"), 1);
  for (GatewaySite* s : {&a, &b}) (void)s->server->Stop();
}

// A new gateway document named as a gateway the site has already (in any case) is refused
// with 1080; another name is made.
TEST(GatewayForms, ANewGatewayDocumentMayNotTakeAnExistingGatewaysName) {
  GatewaySite a;
  a.port = vell::testing::FreePort();
  ASSERT_NE(a.port, 0);
  std::string why;
  ASSERT_TRUE(vell::testing::PrepareGatewaySite(&a, "SiteA", {GatewayPeer{"SiteB", "GW_B", "GW_A", 2, 1, ""}}, &why))
      << why;
  ASSERT_TRUE(a.Start());
  Client c(a.port);
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(vell::testing::LogIn(c), 0);
  auto create = [&](const std::string& name) {
    std::vector<uint8_t> r = vell::testing::BlankRecord();
    (void)QVPSet16(r.data(), QVPCreateRequest::kType, 17);
    r[QVPCreateRequest::kName] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), r.begin() + QVPCreateRequest::kName + 1);
    (void)QVPSet16(r.data(), QVPCreateRequest::kFormId, 126);
    c.Send(13, r);
    const auto reply = c.Await(13);
    return reply.empty() ? -1 : QVPRec16(reply.data(), QVPCreateReply::kResult);
  };
  EXPECT_EQ(create("siteb"), 1080);
  EXPECT_EQ(create("SiteC"), 0);
  (void)a.server->Stop();
}

}  // namespace
