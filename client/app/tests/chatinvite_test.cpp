// A chat invitation opens as its own document on form 101, naming the chat and who invites;
// Accept joins the chat and the invitation goes; an invitation to a chat of an extension the
// program does not know is refused.
#include "client/app/chatinvite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/app/tests/appsession_fixture.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"

namespace {

using vell::testing::ResponderMessage;

class ChatInviteTest : public DocumentFixture {
 protected:
  // The server opens an invitation (60, type 15) for chat `entry`, then its texts (sub-type 25).
  void Invite(int16_t id, uint16_t entry) {
    std::vector<uint8_t> open(kQVPRecordSize, 0);
    open[QVPOpenReply::kType] = 15;
    (void)QVPSet16(open.data(), QVPOpenReply::kObjectNumber, static_cast<uint16_t>(id));
    (void)QVPSet16(open.data(), QVPOpenReply::kClientRef, entry);
    (void)QVPSet16(open.data(), QVPOpenReply::kCodePage, 1252);
    responder.Queue(kQVPUnsolicitedOpen, open);
    std::vector<uint8_t> data(kQVPRecordSize, 0);
    (void)QVPSet16(data.data(), QVPObjectData::kObjectNumber, static_cast<uint16_t>(id));
    (void)QVPSet16(data.data(), QVPObjectData::kDataType, 25);
    const std::string inviter = "Annabel Harbourmaster", chat = "Friday lunch";
    data[8] = static_cast<uint8_t>(inviter.size());
    std::copy(inviter.begin(), inviter.end(), data.begin() + 9);
    data[32] = static_cast<uint8_t>(chat.size());
    std::copy(chat.begin(), chat.end(), data.begin() + 33);
    responder.Queue(kQVPObjectData, data);
  }
  static CChatInviteDoc* InviteDoc(CAppSession* s) {
    for (CQVSendReply* o = s->FirstObject(); o != nullptr; o = o->nextObject)
      if (auto* d = dynamic_cast<CChatInviteDoc*>(o)) return d;
    return nullptr;
  }
  static std::string Text(CDirectoryForm* form, int32_t id) {
    unsigned char text[256] = {};
    if (!form->GetBoxPString(form->GetBoxPtr(id, 0), text, 255)) return "<none>";
    return std::string(reinterpret_cast<char*>(text + 1), text[0]);
  }
};

TEST_F(ChatInviteTest, TheInvitationNamesTheChatAndAcceptJoinsIt) {
  CAppSession* s = LoggedInApp();
  RefuseDesktopOpen(s);
  Invite(410, 0);
  ASSERT_TRUE(Pump([&] {
    CChatInviteDoc* d = InviteDoc(s);
    return d != nullptr && d->pane != nullptr && d->chatName()[0] != 0;
  }));
  CChatInviteDoc* doc = InviteDoc(s);
  EXPECT_EQ(doc->formId, kFormChatInvite);
  EXPECT_EQ(Text(doc->pane, 1000), "Friday lunch");
  EXPECT_EQ(Text(doc->pane, 5), "Annabel Harbourmaster");
  const size_t before = responder.received().size();
  EXPECT_EQ(doc->DoCommand(kCmdAcceptInvite), 1);
  ASSERT_TRUE(Pump([&] { return responder.received().size() > before && InviteDoc(s) == nullptr; }));
  const ResponderMessage* join = responder.Last(kQVPOpenListItem);
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(join->Word(0), 410) << "the chat is opened through the invitation";
  EXPECT_EQ(join->Word(2), 0);
}

TEST_F(ChatInviteTest, AnInvitationToAnUnknownExtensionsChatIsRefused) {
  CAppSession* s = LoggedInApp();
  RefuseDesktopOpen(s);
  Invite(411, 7);
  // An invitation after it opens: the refused one was handled before it.
  Invite(412, 0);
  ASSERT_TRUE(Pump([&] { return InviteDoc(s) != nullptr; }));
  EXPECT_EQ(InviteDoc(s)->objectId, 412);
  EXPECT_EQ(s->FindObject(411), nullptr);
}

}  // namespace
