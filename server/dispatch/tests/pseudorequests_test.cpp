// Objects without a place of their own, through the dispatcher: a chat between the two
// sessions, opens by path and by well-known kind, and memory forms shown to a client.
#include "server/dispatch/pseudorequests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/dispatch/objrequests.h"
#include "server/dispatch/tests/request_fixture.h"
#include "server/digest/md5.h"
#include "server/dispatch/dispatcher.h"
#include "server/service/chat.h"
#include "server/service/login.h"
#include "server/service/memforms.h"
#include "server/service/objopen.h"
#include "server/service/openquery.h"
#include "server/service/tests/listing_fixture.h"
#include "server/session/formfields.h"
#include "server/store/itemrec.h"
#include "server/store/objclose.h"
#include "server/store/objtypes.h"
#include "server/store/openobj.h"
#include "server/store/sessevent.h"

namespace {

using vell::testing::ContainerFile;
using vell::testing::ListItem;
using vell::testing::SentMessage;
using vell::testing::SentMessages;

// One tagged field: short header, wire type, data (all big-endian).
std::string Field(uint16_t id, uint16_t wire, const std::string& data) {
  std::string f;
  auto put16 = [&f](uint16_t v) {
    f.push_back(static_cast<char>(v >> 8));
    f.push_back(static_cast<char>(v));
  };
  put16(id);
  put16(static_cast<uint16_t>(data.size() + 2));
  put16(wire);
  return f + data;
}
std::string TextField(uint16_t id, const std::string& text) {
  return Field(id, kWireText, std::string(1, static_cast<char>(text.size())) + text);
}
std::string ShortField(uint16_t id, int16_t v) {
  return Field(id, kWireShort7, std::string{static_cast<char>(static_cast<uint16_t>(v) >> 8), static_cast<char>(v)});
}

class PseudoRequests : public vell::testing::RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    RegisterPseudoRequests();
    // The running counter of new ids keeps its marks nowhere here.
    ItemRecSetHooks({[](uint32_t, uint32_t) { return 0; }, nullptr});
    UIDSeriesStart(100, 100);
    const int32_t home = static_cast<int32_t>(folder_);
    ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {ListItem(kObjFolder, "Projects", home, "P")})));
    ASSERT_TRUE(env_.Write("C1/P", ContainerFile(kObjFolder, {ListItem(kObjFolder, "Old", home, "O"),
                                                              ListItem(kObjMessage, "Plan", home, "N")})));
    ASSERT_TRUE(env_.Write("C1/O", ContainerFile(kObjFolder, {})));
    ASSERT_TRUE(env_.Write("C1/N", vell::testing::DocumentBytes(true, "the plan")));
    std::memcpy(s_.userName, "\x03" "ann", 4);
    std::memcpy(other_.userName, "\x03" "bob", 4);
  }
  void TearDown() override {
    RequestTest::TearDown();
    ResetChats();
    ItemRecResetHooks();
  }

  // Request 68 with the fields given.
  int32_t Query(const std::string& fields, Session* from = nullptr) {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QueryRequestHead::kLength, static_cast<uint16_t>(fields.size()));
    (void)QVPSet16(r.data(), QueryRequestHead::kEof, 1);
    std::memcpy(r.data() + QueryRequestHead::kFields, fields.data(), fields.size());
    const int32_t result = Request(68, r, from);
    opened_ = SentMessages()[0].U16(OpenReplyLayout::kItemRecord + OpenReplyLayout::kObjectNumber);
    return result;
  }
  std::string OpenedName(Session* from = nullptr) {
    OCB* b = FindOCB(from != nullptr ? from : &s_, opened_, nullptr);
    if (b == nullptr || b->ofr == nullptr) return "";
    return std::string(reinterpret_cast<const char*>(b->ofr->id.name + 1), b->ofr->id.name[0]);
  }

  // The events queued on `s`, each handed to the chat, and what that sent.
  std::vector<SentMessage> Deliver(Session* s) {
    SentMessages().clear();
    vell::testing::AsSession as(s);
    while (SessionEvent* e = TakeSessionEvent(s)) {
      EXPECT_TRUE(HandleChatEvent(s, *e));
      DisposeSessionEvent(&e);
    }
    return SentMessages();
  }
  static std::string ChatText(const SentMessage& m) {
    const uint8_t* d = m.record.data() + kEvDataBytes;
    return std::string(reinterpret_cast<const char*>(d + 5), d[4]);
  }
};

TEST_F(PseudoRequests, AChatBetweenTwoSessions) {
  EXPECT_EQ(Open(7, 0), 1030) << "chat needs privilege bit 5";
  s_.privileges[0] |= 0x0020;
  ASSERT_EQ(Open(7, 0), 0);
  EXPECT_EQ(SentMessages()[0].record[OpenReplyLayout::kType], kObjChat);
  const uint16_t chat = opened_;
  OCB* block = FindOCB(&s_, chat, nullptr);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->ofr->id.volume, kMemoryVolume);

  // Invitations need a logged-in invitee with a client that knows chats.
  other_.clientVersion = 1549;
  EXPECT_EQ(ChatInvite(&s_, block, other_.userId), 1052);
  EXPECT_EQ(TakeSessionEvent(&other_), nullptr);
  other_.clientVersion = 5802;
  EXPECT_EQ(ChatInvite(&s_, block, 12345), 1051);
  ASSERT_EQ(ChatInvite(&s_, block, other_.userId), 0);
  std::vector<SentMessage> sent = Deliver(&other_);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, 60);
  EXPECT_EQ(sent[0].record[OpenReplyLayout::kType], 15);
  const uint16_t invitation = sent[0].U16(OpenReplyLayout::kObjectNumber);

  // The invitee opens the chat through the invitation and both hear of the join.
  ASSERT_EQ(Open(invitation, 0, &other_), 0);
  const uint16_t otherChat = opened_;
  (void)Deliver(&s_);
  sent = Deliver(&other_);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().U16(kEvDataSubType), 22);
  EXPECT_EQ(ChatText(sent.back()), "bob") << "a join carries the joiner's name";

  // What one says reaches both, without a reply on success.
  std::vector<uint8_t> r = Record();
  (void)QVPSet16(r.data(), ChatControlLayout::kObject, chat);
  (void)QVPSet16(r.data(), ChatControlLayout::kOperation, kChatText);
  const std::string hello = "hello bob";
  r[ChatControlLayout::kData + ChatEventLayout::kText] = static_cast<uint8_t>(hello.size());
  std::memcpy(&r[ChatControlLayout::kData + ChatEventLayout::kText + 1], hello.data(), hello.size());
  EXPECT_EQ(Request(58, r, nullptr, false), -1);
  sent = Deliver(&other_);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].U16(kEvDataObjectId), otherChat);
  EXPECT_EQ(sent[0].U16(kEvDataIndex), 0) << "the sender is member 0";
  EXPECT_EQ(ChatText(sent[0]), hello);
  EXPECT_EQ(Deliver(&s_).size(), 1u);

  // Refusals are answered.
  (void)QVPSet16(r.data(), ChatControlLayout::kControl, 3);
  EXPECT_EQ(Request(58, r), 1017);
  (void)QVPSet16(r.data(), ChatControlLayout::kObject, 77);
  EXPECT_EQ(Request(58, r), 1005);

  // The invitee leaves: the other member is told.
  CloseObjectsOfSession(&other_);
  sent = Deliver(&s_);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(QVPRec16(sent[0].record.data() + kEvDataBytes, 0), kChatLeft);
}

TEST_F(PseudoRequests, OpenByPathStaysBelowItsContainer) {
  ASSERT_EQ(Query(ShortField(1000, 0) + TextField(1003, "Projects") + TextField(1003, "Plan")), 0);
  EXPECT_EQ(OpenedName(), "N");
  EXPECT_EQ(SentMessages()[0].U16(OpenReplyLayout::kItemIndex), 1);
  // Without scan options the last component may be any item; a folder on the way must be one.
  ASSERT_EQ(Query(TextField(1003, "projects") + TextField(1003, "old")), 0);
  EXPECT_EQ(OpenedName(), "O");
  struct Case {
    const char* what;
    std::string fields;
    int32_t result;
  } cases[] = {
      {"parent", TextField(1003, "Projects") + TextField(1003, ".."), 1030},
      {"dot", TextField(1003, "."), 1030},
      {"separator", TextField(1003, "Projects\\Plan"), 1030},
      {"slash", TextField(1003, "../C1"), 1030},
      {"missing", TextField(1003, "Projects") + TextField(1003, "Gone"), 1081},
      {"through a message", TextField(1003, "Projects") + TextField(1003, "Plan") + TextField(1003, "x"), 1014},
      {"unknown container", ShortField(1000, 55) + TextField(1003, "Projects"), 1005},
  };
  for (const Case& c : cases) EXPECT_EQ(Query(c.fields), c.result) << c.what;
  // Nothing the refused queries opened stays open.
  CloseObjectsOfSession(&s_);
  EXPECT_EQ(s_.memUsed, 0);
}

TEST_F(PseudoRequests, WellKnownDesktopFolders) {
  struct Case {
    int16_t kind;
    int32_t result;
  } cases[] = {{5, 1017}, {27, 1017}, {3, 1017}, {12, 1030}, {21, 1030}, {1, 1081}};
  for (const Case& c : cases) EXPECT_EQ(Open(1, static_cast<uint16_t>(c.kind)), c.result) << c.kind;

  // A query does not create; an open does, once.
  EXPECT_EQ(Query(ShortField(1000, 1) + ShortField(1001, 2)), 1081);
  ASSERT_EQ(Open(1, 2), 0);
  const ObjectId made = FindOCB(&s_, opened_, nullptr)->ofr->id;
  CloseObjectsOfSession(&s_);
  EXPECT_EQ(Query(ShortField(1000, 1) + ShortField(1001, 2)), 0);
  EXPECT_TRUE(SameObject(FindOCB(&s_, opened_, nullptr)->ofr->id, made));
  CloseObjectsOfSession(&s_);
  ASSERT_EQ(Open(1, 2), 0);
  EXPECT_TRUE(SameObject(FindOCB(&s_, opened_, nullptr)->ofr->id, made)) << "found again, not made twice";
  CloseObjectsOfSession(&s_);
  ASSERT_EQ(Open(0, 0), 0);
  const std::vector<SentMessage> listing = Stream();
  int folders = 0;
  for (const SentMessage& m : listing)
    if (m.code == 8 && m.U16(kEvDataSubType) == 1 && m.PStr(kEvDataBytes + 14) == "Offline Conferences") ++folders;
  EXPECT_EQ(folders, 1);
}

TEST_F(PseudoRequests, MemoryFormsCarryTheirFieldsToTheClient) {
  const std::string fields = TextField(1001, "challenge") + ShortField(1002, 7);
  OCB* form = nullptr;
  {
    vell::testing::AsSession as(&s_);
    ASSERT_EQ(ShowMemForm(&s_, 117, reinterpret_cast<const uint8_t*>(fields.data()),
                          static_cast<uint32_t>(fields.size()), &form),
              0);
  }
  ASSERT_GE(SentMessages().size(), 3u);
  EXPECT_EQ(SentMessages()[0].code, 60);
  EXPECT_EQ(SentMessages()[0].U16(OpenReplyLayout::kFormId), 117);
  EXPECT_EQ(SentMessages()[0].U32(OpenReplyLayout::kDocSize), fields.size());
  const SentMessage& data = SentMessages()[1];
  EXPECT_EQ(data.U16(kEvDataSubType), 20);
  EXPECT_EQ(data.U16(kEvDataLength), kEvDataLastChunk | fields.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&data.record[kEvDataBytes]), fields.size()), fields);
  EXPECT_EQ(SentMessages()[2].U16(kEvDataSubType), 24);
  EXPECT_EQ(FindOCB(&s_, SentMessages()[0].U16(OpenReplyLayout::kObjectNumber), nullptr), form);

  // Two forms get consecutive ids; fields that run past their bytes are refused.
  vell::testing::AsSession as(&s_);
  OCB* second = nullptr;
  ASSERT_EQ(OpenMemForm(20, &second), 0);
  const int32_t secondDir = second->ofr->id.dirId;  // packed fields: copied, not bound
  EXPECT_EQ(secondDir, form->ofr->id.dirId + 1);
  EXPECT_EQ(ObjClose(second, 2), 0);
  OCB* bad = nullptr;
  EXPECT_EQ(OpenMemFormWithBytes(20, reinterpret_cast<const uint8_t*>(fields.data()),
                                 static_cast<uint32_t>(fields.size() - 1), &bad),
            1050);
  EXPECT_EQ(bad, nullptr);
}

// A login in challenge mode: the pre-login form -6 carries the challenge and the response,
// the login succeeds once, and the user information form follows the login reply.
int32_t FindAnn(const unsigned char*, LoginAccount* out) {
  *out = LoginAccount{};
  out->user.SetU8(CR::kNameType, 1);
  UserPrivileges own;
  own.setAllow(0x0001);
  own.setIdleTimeout(900);
  out->profile.setPrivileges(own);
  std::memcpy(out->password, "\x02pw", 3);
  std::memcpy(out->firstName, "\x03" "Ann", 4);
  std::memcpy(out->lastName, "\x06" "Archer", 7);
  out->user.setFirstName(out->firstName);
  out->user.setLastName(out->lastName);
  return 0;
}

TEST_F(PseudoRequests, ChallengeLoginThroughThePreLoginFormAndTheUserInformationAfter) {
  LoginAccountHooks hooks{&FindAnn, nullptr};
  SetLoginAccountHooks(&hooks);
  auto preLogin = [&](Session* s, uint16_t field, const std::string& text) {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), kRqUpdateObjectId, static_cast<uint16_t>(kModeTextObject));
    (void)QVPSet16(r.data(), kRqUpdateFieldId, field);
    (void)QVPSet16(r.data(), kRqUpdateLength, static_cast<uint16_t>(text.size() + 2));
    std::memcpy(&r[kRqUpdateValue], text.data(), text.size());
    vell::testing::AsSession as(s);
    return DispatchRequest(s, kQVPUpdateField, r.data());
  };
  auto login = [&](Session* s) {
    std::vector<uint8_t> r = Record();
    std::memcpy(r.data(), "\x03" "ann", 4);
    (void)QVPSet16(r.data(), kLoginReqProtocol, 13);
    (void)QVPSet16(r.data(), kLoginReqClientVersion, 5802);
    (void)QVPSet16(r.data(), kLoginReqConnectMode, static_cast<uint16_t>(kAuthChallenge));
    SentMessages().clear();
    vell::testing::AsSession as(s);
    EXPECT_EQ(DispatchRequest(s, kQVPLogin, r.data()), 0);
    return SessionLoggedIn(*s);
  };
  CMD5 md5;
  md5.Init();
  md5.Update("c-17pw", 6);
  const std::string response = md5.Final();

  Session fresh;
  fresh.state = kSessConnHold;
  ASSERT_EQ(preLogin(&fresh, kModeText1Field, "c-17"), 0);
  ASSERT_EQ(preLogin(&fresh, kModeText2Field, response), 0);
  ASSERT_TRUE(login(&fresh));
  ASSERT_EQ(SentMessages().size(), 1u);
  const SentMessage& facts = SentMessages()[0];
  EXPECT_EQ(facts.code, 8);
  EXPECT_EQ(facts.U16(kEvDataObjectId), 0xFFFD);
  EXPECT_EQ(facts.U16(kEvDataSubType), 20);
  const uint16_t length = facts.U16(kEvDataLength);
  EXPECT_NE(length & kEvDataLastChunk, 0);
  const std::string fields(reinterpret_cast<const char*>(&facts.record[kEvDataBytes]), length & kEvDataLengthMask);
  EXPECT_EQ(fields, TextField(7001, "Ann") + TextField(7002, "") + TextField(7003, "Archer") +
                        TextField(7004, "Offline") + Field(7005, kWireLong, std::string("\0\0\x03\x84", 4)));
  CloseObjectsOfSession(&fresh);

  // The same pair again is a replay; a form without a challenge proves nothing.
  Session again;
  again.state = kSessConnHold;
  ASSERT_EQ(preLogin(&again, kModeText1Field, "c-17"), 0);
  ASSERT_EQ(preLogin(&again, kModeText2Field, response), 0);
  EXPECT_FALSE(login(&again));
  EXPECT_TRUE(SentMessages().empty()) << "no user information after a refused login";
  Session blank;
  blank.state = kSessConnHold;
  ASSERT_EQ(preLogin(&blank, kModeText2Field, response), 0);
  EXPECT_FALSE(login(&blank));
  SetLoginAccountHooks(nullptr);
  ForgetUsedChallenges();
}

}  // namespace
