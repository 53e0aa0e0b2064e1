// Objects without a place of their own, through the dispatcher: a chat between the two
// sessions, opens by path and by well-known kind, and memory forms shown to a client.
#include "server/dispatch/pseudorequests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_errors.h"
#include "protocol/qvp_records.h"
#include "server/store/format/objformat.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmemory.h"
#include "runtime/klrezfmt.h"
#include "server/dispatch/objrequests.h"
#include "server/dispatch/tests/request_fixture.h"
#include "server/dispatch/tests/stats_capture.h"
#include "server/digest/md5.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/requesttable.h"
#include "server/service/chat.h"
#include "server/service/login.h"
#include "server/service/memforms.h"
#include "server/service/objopen.h"
#include "server/service/openquery.h"
#include "server/service/wellknown.h"
#include "server/service/tests/listing_fixture.h"
#include "server/session/formfields.h"
#include "server/session/sessevents.h"
#include "server/directory/odindex.h"
#include "server/directory/odmaint.h"
#include "server/fid/fid.h"
#include "server/store/items/attach.h"
#include "server/store/format/profformat.h"
#include "server/store/format/sysformat.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/volumes/voltable.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessevent.h"

namespace {

using vell::testing::ContainerFile;
using vell::testing::ListItem;
using vell::testing::SentMessage;
using vell::testing::SentMessages;

// One tagged field: short header, wire type, data (all big-endian).
std::string Field(uint16_t id, uint16_t wire, const std::string& data) {
  // The length word counts the wire type's two bytes and the data, but neither the id nor itself.
  // TextField(1003, "Plan") has 5 data bytes (a length byte and 4 characters), so its length word
  // is 7 and the whole field takes 11 bytes.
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
  // The text goes out with a single length byte in front and no terminator, so the texts used here
  // must stay within 255 characters.
  return Field(id, kWireText, std::string(1, static_cast<char>(text.size())) + text);
}
std::string ShortField(uint16_t id, int16_t v) {
  // The braces matter: they build a string of exactly these two bytes, zero bytes included, while
  // parentheses would pick the constructor that takes a count and a fill character. 1009 becomes
  // 03 F1.
  return Field(id, kWireShort7, std::string{static_cast<char>(static_cast<uint16_t>(v) >> 8), static_cast<char>(v)});
}

// Gives the tests below a small store and two sessions. The desktop of s_ lists "Projects" (file
// P), which lists "Old" (file O) at index 0 and "Plan" (file N) at index 1. The helpers leave what
// was sent in SentMessages() and the number of the last opened object in opened_, so a test must
// read both before its next request.
class PseudoRequests : public vell::testing::RequestTest {
 protected:
  void SetUp() override {
    // The base fixture has to come first: the lines below write through env_ and take the home
    // folder's id from folder_.
    RequestTest::SetUp();
    // The running counter of new ids keeps its marks nowhere here.
    ItemRecSetHooks({[](uint32_t, uint32_t) -> KLErr { return 0; }, nullptr});
    UIDSeriesStart(100, 100);
    const int32_t home = static_cast<int32_t>(folder_);
    // A list item pairs the name a client sees with the name of the file in the folder C1. Paths
    // in the tests use the first ("Projects"), while OpenedName() gives back the second ("P").
    ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {ListItem(kObjFolder, "Projects", home, "P")})));
    ASSERT_TRUE(env_.Write("C1/P", ContainerFile(kObjFolder, {ListItem(kObjFolder, "Old", home, "O"),
                                                              ListItem(kObjMessage, "Plan", home, "N")})));
    ASSERT_TRUE(env_.Write("C1/O", ContainerFile(kObjFolder, {})));
    ASSERT_TRUE(env_.Write("C1/N", vell::testing::DocumentBytes(true, "the plan")));
    // User names are a length byte and characters, without a terminator. The literal is split
    // because a and b are hex digits: written in one piece, the escape \x03 would swallow the
    // first letter of the name.
    std::memcpy(s_.userName, "\x03" "ann", 4);
    std::memcpy(other_.userName, "\x03" "bob", 4);
  }
  void TearDown() override {
    RequestTest::TearDown();
    // The chats and the item record hooks are not members of the fixture, so without these two
    // calls they would reach into the next test.
    ResetChats();
    ResetItemRecHooks();
  }

  // Request 68 with the fields given.
  int32_t Query(const std::string& fields, Session* from = nullptr) {
    // Puts all the fields into one record, marked as the last by kEof, and sends it through the
    // dispatcher. The fields must fit between kFields and the end of the record, as the copy below
    // does not check their size.
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPOpenPathRequest::kLength, static_cast<uint16_t>(fields.size()));
    (void)QVPSet16(r.data(), QVPOpenPathRequest::kEof, 1);
    std::memcpy(r.data() + QVPOpenPathRequest::kFields, fields.data(), fields.size());
    const int32_t result = Request(68, r, from);
    // The open reply lies inside the query's reply at kItemRecord, hence the sum of two offsets.
    // It is read after a refusal too, so opened_ means something only when the result is 0.
    opened_ = SentMessages()[0].U16(QVPOpenReply::kItemRecord + QVPOpenReply::kObjectNumber);
    return result;
  }
  std::string OpenedName(Session* from = nullptr) {
    // Object numbers are looked up per session, so an object opened by other_ is found only when
    // that session is passed. An unknown number, or a block without an open file record, gives the
    // empty string, which makes a comparison fail instead of crashing the test.
    OCB* b = FindOCB(from != nullptr ? from : &s_, opened_, nullptr);
    if (b == nullptr || b->ofr == nullptr) return "";
    return std::string(reinterpret_cast<const char*>(b->ofr->id.name + 1), b->ofr->id.name[0]);
  }

  // The events queued on `s` taken by the session's event pump, and what that sent.
  std::vector<SentMessage> Deliver(Session* s) {
    // Clearing first leaves exactly what the pump sends now. The result is a copy, so later
    // requests may clear or refill SentMessages() while a test still looks at it.
    SentMessages().clear();
    DrainSessionEvents(s);
    return SentMessages();
  }
  static std::string ChatText(const SentMessage& m) {
    // Within the chat data, byte 4 is the length of the text and the characters start at byte 5.
    // The first two bytes hold the kind of event, as the check for kChatLeft shows.
    const uint8_t* d = m.record.data() + kChatDataAt;
    return std::string(reinterpret_cast<const char*>(d + 5), d[4]);
  }
};

TEST_F(PseudoRequests, AChatBetweenTwoSessions) {
  // Object 7 with index 0 asks for a new private chat. The privilege test counts bits from 0, so
  // bit 5 is the mask 0x0020 set on the next line.
  EXPECT_EQ(Open(7, 0), 1030) << "chat needs privilege bit 5";
  s_.privileges[0] |= 0x0020;
  {
    // A private chat's open is counted under the switch of chats not on volume 0.
    vell::testing::StatsCapture stats({}, 0, {25});
    // The capture lives for this one open, so the count of exactly one line below cannot be
    // disturbed by the refused open before it or by the invitations after it.
    ASSERT_EQ(Open(7, 0), 0);
    ASSERT_EQ(stats.lines.size(), 1u) << ::testing::PrintToString(stats.lines);
    EXPECT_EQ(stats.lines[0].substr(0, 10), "1020:Open ") << stats.lines[0];
    EXPECT_NE(stats.lines[0].find(" Private Chat [32002."), std::string::npos) << stats.lines[0];
  }
  EXPECT_EQ(SentMessages()[0].record[QVPOpenReply::kType], kObjChat);
  const uint16_t chat = opened_;
  // ChatInvite works on the open block and not on the number the client knows, so the block is
  // looked up here once and used for the invitations below.
  OCB* block = FindOCB(&s_, chat, nullptr);
  ASSERT_NE(block, nullptr);
  const int16_t volume = block->ofr->id.volume;
  EXPECT_EQ(volume, kMemoryVolume);

  // Invitations need a logged-in invitee with a client that knows chats.
  other_.clientVersion = 1549;
  // The same invitee is tried with two client versions: 1549 is refused with 1052, while 5802
  // passes. The empty queue checked on the next line shows that the refusal left no event behind.
  EXPECT_EQ(ChatInvite(&s_, block, other_.userId), 1052);
  EXPECT_EQ(TakeSessionEvent(&other_), nullptr);
  other_.clientVersion = 5802;
  // An id that belongs to no session gets 1051, a different result from the 1052 for a client that
  // is too old.
  EXPECT_EQ(ChatInvite(&s_, block, 12345), 1051);
  ASSERT_EQ(ChatInvite(&s_, block, other_.userId), 0);
  // An accepted invitation is only queued on the invitee's session; nothing reaches the client
  // until the pump runs. It then sends two messages: an open reply (code 60) for a new object of
  // type 15, and that object's data naming the inviter and the chat.
  std::vector<SentMessage> sent = Deliver(&other_);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].code, 60);
  EXPECT_EQ(sent[0].record[QVPOpenReply::kType], 15);
  // This number belongs to the invitee's session. The data message must carry the same one, and
  // the invitee passes it back as the container when opening the chat.
  const uint16_t invitation = sent[0].U16(QVPOpenReply::kObjectNumber);
  EXPECT_EQ(sent[1].U16(QVPObjectData::kObjectNumber), invitation);
  EXPECT_EQ(sent[1].U16(QVPObjectData::kDataType), 25);
  EXPECT_EQ(sent[1].PStr(QVPInviteInfoData::kInviterName), "ann") << "who invites";
  EXPECT_EQ(sent[1].PStr(QVPInviteInfoData::kChatName), "Private Chat");

  // The invitee opens the chat through the invitation and both hear of the join.
  ASSERT_EQ(Open(invitation, 0, &other_), 0);
  // One chat has a number in each member's session: chat for s_ and otherChat for other_. A
  // message about the chat must carry the number of the session that receives it, which is checked
  // when the line of text arrives.
  const uint16_t otherChat = opened_;
  // The member already there lists the joiner (data type 23, the joiner's place), then hears
  // of the join.
  sent = Deliver(&s_);
  // Events from the creator's own open may still be queued in front, so the test asks for at least
  // two messages and counts back from the end: the listing is the last but one, the join the last.
  ASSERT_GE(sent.size(), 2u);
  const SentMessage& listed = sent[sent.size() - 2];
  EXPECT_EQ(listed.U16(QVPObjectData::kDataType), 23);
  // Places in the chat start at 0 with the session that opened it, so the second member gets 1.
  EXPECT_EQ(listed.U16(QVPObjectData::kIndex), 1);
  EXPECT_EQ(listed.PStr(kChatDataAt), "bob");
  EXPECT_EQ(sent.back().U16(QVPObjectData::kDataType), 22);
  // The joiner hears of its own join as well; again just the last message is looked at, whatever
  // came before it.
  sent = Deliver(&other_);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().U16(QVPObjectData::kDataType), 22);
  EXPECT_EQ(ChatText(sent.back()), "bob") << "a join carries the joiner's name";

  // What one says reaches both, without a reply on success.
  std::vector<uint8_t> r = Record();
  (void)QVPSet16(r.data(), QVPChatControlRequest::kObject, chat);
  // As the client sends a line: control 0 and the length-prefixed text.
  (void)QVPSet16(r.data(), QVPChatControlRequest::kControl, 0);
  const std::string hello = "hello bob";
  // The length byte holds 9 for "hello bob", and the characters follow directly behind it.
  r[QVPChatControlRequest::kText] = static_cast<uint8_t>(hello.size());
  std::memcpy(&r[QVPChatControlRequest::kText + 1], hello.data(), hello.size());
  // A line of text that was accepted gets no reply, which is what the -1 and the final false stand
  // for. The proof that it worked is in the events delivered to both sessions below.
  EXPECT_EQ(Request(58, r, nullptr, false), -1);
  sent = Deliver(&other_);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].U16(QVPObjectData::kObjectNumber), otherChat);
  EXPECT_EQ(sent[0].U16(QVPObjectData::kIndex), 0) << "the sender is member 0";
  EXPECT_EQ(ChatText(sent[0]), hello);
  // The speaker gets its own line back through the same event path, so a client can show what was
  // said in the order the chat saw it.
  EXPECT_EQ(Deliver(&s_).size(), 1u);

  // Refusals are answered.
  (void)QVPSet16(r.data(), QVPChatControlRequest::kControl, 3);
  // Object 58 still names an open chat here, so it is control 3 that is refused with 1017. With
  // object 77, which s_ has not opened, the answer is 1005.
  EXPECT_EQ(Request(58, r), 1017);
  (void)QVPSet16(r.data(), QVPChatControlRequest::kObject, 77);
  EXPECT_EQ(Request(58, r), 1005);

  // The invitee leaves: the other member is told.
  CloseObjectsOfSession(&other_);
  sent = Deliver(&s_);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(QVPRec16(sent[0].record.data() + kChatDataAt, 0), kChatLeft);
}

TEST_F(PseudoRequests, OpenByPathStaysBelowItsContainer) {
  // Field 1000 names the container to start from, here 0 for the desktop, and each field 1003 adds
  // one component of the path. The walk goes from the desktop to "Projects" and then to "Plan",
  // and the reply's item index is 1 because "Plan" stands second in that folder.
  ASSERT_EQ(Query(ShortField(1000, 0) + TextField(1003, "Projects") + TextField(1003, "Plan")), 0);
  EXPECT_EQ(OpenedName(), "N");
  EXPECT_EQ(SentMessages()[0].U16(QVPOpenReply::kItemIndex), 1);
  // Without scan options the last component may be any item; a folder on the way must be one.
  ASSERT_EQ(Query(TextField(1003, "projects") + TextField(1003, "old")), 0);
  // The path was given in lower case, so this also shows that names are matched without regard to
  // case. Without a field 1000 the walk starts at the desktop.
  EXPECT_EQ(OpenedName(), "O");
  // Each refusal has its own result: 1030 for a name that could lead out of its folder or holds a
  // separator, 1081 for a name that is not listed, 1014 for going on below something that is no
  // folder, and 1005 for a container number that is not open. "Projects\\Plan" is refused even
  // though both parts exist, since a component must be one plain name.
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
  // The session's memory count goes back to 0 only if the folders opened on the way to a refused
  // component were released along with those of the two successful queries.
  EXPECT_EQ(s_.memUsed, 0);
}

TEST_F(PseudoRequests, WellKnownDesktopFolders) {
  // Opening in container 1 takes the index as a kind of well-known folder. The results keep three
  // situations apart: kinds that cannot be opened this way (1017), kinds this plain session may
  // not open (1030), and a permitted kind whose folder does not exist (1081).
  struct Case {
    int16_t kind;
    int32_t result;
  } cases[] = {{5, 1017}, {27, 1017}, {3, 1017}, {12, 1030}, {21, 1030}, {1, 1081}};
  for (const Case& c : cases) EXPECT_EQ(Open(1, static_cast<uint16_t>(c.kind)), c.result) << c.kind;

  // A query does not create; an open does, once.
  EXPECT_EQ(Query(ShortField(1000, 1) + ShortField(1001, 2)), 1081);
  ASSERT_EQ(Open(1, 2), 0);
  // The id is copied out while the block is open, because the close that follows ends the block's
  // life and later comparisons still need the id.
  const ObjectId made = FindOCB(&s_, opened_, nullptr)->ofr->id;
  CloseObjectsOfSession(&s_);
  // The same query that gave 1081 before the open now succeeds, so the folder made by the open was
  // stored and does not depend on the session still holding it.
  EXPECT_EQ(Query(ShortField(1000, 1) + ShortField(1001, 2)), 0);
  EXPECT_TRUE(SameObject(FindOCB(&s_, opened_, nullptr)->ofr->id, made));
  CloseObjectsOfSession(&s_);
  ASSERT_EQ(Open(1, 2), 0);
  EXPECT_TRUE(SameObject(FindOCB(&s_, opened_, nullptr)->ofr->id, made)) << "found again, not made twice";
  CloseObjectsOfSession(&s_);
  ASSERT_EQ(Open(0, 0), 0);
  const std::vector<SentMessage> listing = Stream();
  // Equal ids alone would not reveal a second entry with the same name, so the desktop's listing
  // is counted too. Only data messages (code 8) of type 1 carry items, and the item's name starts
  // 14 bytes into the data.
  int folders = 0;
  for (const SentMessage& m : listing)
    if (m.code == 8 && m.U16(QVPObjectData::kDataType) == 1 && m.PStr(QVPObjectData::kBytes + 14) == "Offline Conferences") ++folders;
  EXPECT_EQ(folders, 1);
}

// The setup's internet folder (here "Projects") and its folders of kinds 17 and 18 open by
// kind for an extended session; the voice folder the setup lacks is not found, and a plain
// session may open none of them.
TEST_F(PseudoRequests, TheInternetAndVoiceFoldersOpenByKind) {
  const int32_t home = static_cast<int32_t>(folder_);
  ItemRec service = ListItem(kObjFolder, "Mail service", home, "S");
  // A folder of a given kind is recognised by the number in this field of its list item and not by
  // its name, which is why "Mail service" can be opened as kind 17 below.
  service.SetU32(ItemRec::kThreadUid, 17);
  // This replaces the folder's listing from SetUp: "Plan" is no longer in it, and file S, written
  // on the next line, backs the new item.
  ASSERT_TRUE(env_.Write("C1/P", ContainerFile(kObjFolder, {ListItem(kObjFolder, "Old", home, "O"), service})));
  ASSERT_TRUE(env_.Write("C1/S", ContainerFile(kObjFolder, {})));
  // Static, because the lookup below captures nothing and can therefore use no ordinary local
  // variable.
  static ObjectId internet;
  ObjSpecToObjectId(ObjSpec{1, home, {1, 'P'}}, kObjFolder, &internet);
  // The lookup stands in for the setup: it knows the internet folder and answers false for the
  // voice folder, which has to come out as 1081 and not as a fault of the server.
  SetConfigFolderLookup([](bool voice, ObjectId* out) {
    if (voice) return false;
    *out = internet;
    return true;
  });
  EXPECT_EQ(Open(1, 12), 1030) << "a plain session";
  // The same kind 12 was refused on the line before; this login option alone turns s_ into the
  // extended session that may open it.
  s_.loginOptions |= 0x0002;
  // Kind 12 is the configured folder itself, so file P opens. Kind 17 is looked for among the
  // items of that folder and gives S; kind 18 is looked for in the same place, but no item carries
  // that number.
  struct Case {
    int16_t kind;
    int32_t result;
    const char* name;
  } cases[] = {{12, 0, "P"}, {17, 0, "S"}, {18, 1081, ""}, {13, 1081, ""}, {19, 1081, ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(Open(1, static_cast<uint16_t>(c.kind)), c.result) << c.kind;
    if (c.result == 0) {
      EXPECT_EQ(OpenedName(), c.name) << c.kind;
    }
    CloseObjectsOfSession(&s_);
  }
  // The lookup was installed outside the fixture and would otherwise go on answering in later
  // tests with this test's folder.
  SetConfigFolderLookup(nullptr);
}

TEST_F(PseudoRequests, MemoryFormsCarryTheirFieldsToTheClient) {
  // The text field takes 16 bytes and the short field 8, so the form's document size, the length
  // of its data message and the byte comparison below all work with 24.
  const std::string fields = TextField(1001, "challenge") + ShortField(1002, 7);
  OCB* form = nullptr;
  {
    // ShowMemForm is called directly and not through Request, so the test has to name the session
    // it runs for. The inner braces end that before the messages are examined.
    vell::testing::AsSession as(&s_);
    ASSERT_EQ(ShowMemForm(&s_, 117, reinterpret_cast<const uint8_t*>(fields.data()),
                          static_cast<uint32_t>(fields.size()), &form),
              0);
  }
  // Showing a form sends at least three messages in a fixed order: the open reply with form id and
  // size, the field bytes, and a closing message of data type 24.
  ASSERT_GE(SentMessages().size(), 3u);
  EXPECT_EQ(SentMessages()[0].code, 60);
  EXPECT_EQ(SentMessages()[0].U16(QVPOpenReply::kFormId), 117);
  EXPECT_EQ(SentMessages()[0].U32(QVPOpenReply::kDocSize), fields.size());
  const SentMessage& data = SentMessages()[1];
  EXPECT_EQ(data.U16(QVPObjectData::kDataType), 20);
  // The length word holds the byte count and a flag for the last chunk together. 24 bytes fit into
  // one message, so the first chunk already carries the flag.
  EXPECT_EQ(data.U16(QVPObjectData::kLength), QVPObjectData::kLastChunk | fields.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&data.record[QVPObjectData::kBytes]), fields.size()), fields);
  EXPECT_EQ(SentMessages()[2].U16(QVPObjectData::kDataType), 24);
  // The number sent to the client has to lead back to the very block the caller received, as later
  // requests from the client know just the number.
  EXPECT_EQ(FindOCB(&s_, SentMessages()[0].U16(QVPOpenReply::kObjectNumber), nullptr), form);

  // Two forms get consecutive ids; fields that run past their bytes are refused.
  vell::testing::AsSession as(&s_);
  OCB* second = nullptr;
  ASSERT_EQ(OpenMemForm(20, &second), 0);
  const int32_t first = form->ofr->id.dirId, next = second->ofr->id.dirId;  // packed fields, copied
  EXPECT_EQ(next, first + 1);
  EXPECT_EQ(ObjClose(second, 2), 0);
  OCB* bad = nullptr;
  // Cutting one byte leaves 23. The last field's header still promises 4 bytes (wire type and
  // value) where only 3 remain, so the form is refused with 1050, and the caller's pointer stays
  // null instead of pointing to a half-made form.
  EXPECT_EQ(OpenMemFormWithBytes(20, reinterpret_cast<const uint8_t*>(fields.data()),
                                 static_cast<uint32_t>(fields.size() - 1), &bad),
            1050);
  EXPECT_EQ(bad, nullptr);
}

TEST_F(PseudoRequests, BlankMemoryFormsOfTheClient) {
  // The blank self-registration form only while registration is on; the administrators'
  // form with its privilege.
  EXPECT_EQ(Open(static_cast<uint16_t>(-7), 110), 1030);
  // The setting belongs to the server and not to the session, so it is turned on for a single open
  // and put back straight after. The checks of the form id and type below still read that open's
  // reply.
  ServerLoginSettings().selfRegistration = true;
  EXPECT_EQ(Open(static_cast<uint16_t>(-7), 110), 0);
  ServerLoginSettings().selfRegistration = false;
  EXPECT_EQ(SentMessages()[0].U16(QVPOpenReply::kFormId), 110);
  EXPECT_EQ(SentMessages()[0].record[QVPOpenReply::kType], 12);
  // Form 139 depends on this privilege bit and not on the registration setting, which is off again
  // by now.
  s_.privileges[0] |= 0x4000;
  EXPECT_EQ(Open(static_cast<uint16_t>(-7), 139), 0);
}

TEST_F(PseudoRequests, ObjectsOfAPerson) {
  // Request 52 is answered with reply 7.
  auto person = [&](int16_t source, int16_t index, int16_t kind) {
    // Sends request 52 and returns the result found inside the reply. The dispatcher itself
    // returns 0 for refusals too, so the reply is the place to look. The client reference 5 must
    // come back unchanged. The helper insists on code 7 and so cannot be used for a person's
    // object that is already open.
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPOpenPersonRequest::kSource, static_cast<uint16_t>(source));
    (void)QVPSet16(r.data(), QVPOpenPersonRequest::kIndex, static_cast<uint16_t>(index));
    (void)QVPSet16(r.data(), QVPOpenPersonRequest::kClientRef, 5);
    (void)QVPSet16(r.data(), QVPOpenPersonRequest::kKind, static_cast<uint16_t>(kind));
    SentMessages().clear();
    vell::testing::AsSession as(&s_);
    EXPECT_EQ(DispatchRequest(&s_, 52, r.data()), 0);
    EXPECT_EQ(SentMessages().size(), 1u);
    EXPECT_EQ(SentMessages()[0].code, 7);
    EXPECT_EQ(SentMessages()[0].U16(QVPOpenReply::kClientRef), 5);
    opened_ = SentMessages()[0].U16(QVPOpenReply::kObjectNumber);
    return SentMessages()[0].U16(QVPOpenReply::kResult);
  };
  // No résumé file exists yet, but the answer is 1030 and not 1043: the privilege is checked
  // before the file is looked for.
  EXPECT_EQ(person(kPersonSelf, 0, 0), 1030) << "a résumé needs privilege bit 2";
  s_.privileges[0] |= 0x0004;
  EXPECT_EQ(person(kPersonSelf, 0, 0), 1043) << "no résumé yet";
  ASSERT_TRUE(env_.Write("C1/Resume", vell::testing::DocumentBytes(true, "about me")));
  // Kind 3 leads to the résumé just as kind 0 does.
  ASSERT_EQ(person(kPersonSelf, 0, 3), 0);
  EXPECT_EQ(OpenedName(), "Resume");
  EXPECT_EQ(SentMessages()[0].U32(QVPOpenReply::kRights) & 0x0020, 0u) << "read-only without bit 14";
  // Closing matters here: a résumé that is still open would be answered with code 62 later on,
  // while person() expects 7.
  CloseObjectsOfSession(&s_);
  ASSERT_EQ(Open(0, 0), 0);
  const uint16_t desktop = opened_;
  // The last two rows use the open desktop as the source. Its item 0 is the folder "Projects",
  // which is no conference (1014), and it has no item 9 (1020).
  struct Case {
    const char* what;
    int16_t source, index, kind;
    int32_t result;
  } cases[] = {
      {"another object", kPersonSelf, 0, 7, 1017},
      {"preferences outside kind 11", kPersonSelf, 0, 2, 1030},
      {"no such container", 77, 0, 0, 1005},
      {"an item that is no conference", static_cast<int16_t>(desktop), 0, 0, 1014},
      {"past the items", static_cast<int16_t>(desktop), 9, 0, 1020},
  };
  for (const Case& c : cases) EXPECT_EQ(person(c.source, c.index, c.kind), c.result) << c.what;

  // From a message: its author (here the user, whose résumé opens); past its names 1020; an
  // author whose folder the directory does not know has no résumé.
  std::string plan = vell::testing::DocumentBytes(true, "the plan");
  // Overwrites the author's name record inside the document's header, at its fixed place and size,
  // and writes the file again. The rest of the document stays where it was. The volume and folder
  // id in that record lead to the author's résumé.
  auto author = [&](uint32_t dirId) {
    NameID who;
    who.SetI16(NameID::kVolume, 1);
    who.SetU32(NameID::kDirId, dirId);
    std::memcpy(plan.data() + DocHeader::kAuthor, who.bytes(), kNameIDSize);
    ASSERT_TRUE(env_.Write("C1/N", plan));
  };
  author(folder_);
  CloseObjectsOfSession(&s_);
  uint16_t folder = 0;
  // Walks from the desktop through "Projects" (index 0) to "Plan" (index 1) and returns the
  // message's number. The folder's number is kept as well, because the history request names its
  // message by container and index.
  auto openPlan = [&] {
    EXPECT_EQ(Open(0, 0), 0);
    EXPECT_EQ(Open(opened_, 0), 0);
    folder = opened_;
    EXPECT_EQ(Open(opened_, 1), 0);
    return opened_;
  };
  // The message is opened after author() rewrote its file, so the author tested here is the one
  // just written.
  const uint16_t message = openPlan();
  EXPECT_EQ(person(static_cast<int16_t>(message), 0, 0), 0);
  EXPECT_EQ(OpenedName(), "Resume");
  EXPECT_EQ(person(static_cast<int16_t>(message), 1, 0), 1020);
  // From the message's history (request 57): its made and sent rows name the author; past
  // the kept records 1020.
  std::vector<uint8_t> h = Record();
  (void)QVPSet16(h.data(), QVPItemRequest::kContainer, folder);
  (void)QVPSet16(h.data(), QVPItemRequest::kIndex, 1);
  SentMessages().clear();
  {
    vell::testing::AsSession as(&s_);
    ASSERT_EQ(DispatchRequest(&s_, 57, h.data()), 0);
  }
  ASSERT_EQ(SentMessages().size(), 1u);
  ASSERT_EQ(SentMessages()[0].U16(QVPOpenReply::kResult), 0);
  // The history is an object of its own with its own number, and the rows asked for below are
  // positions in it. Its data is streamed and thrown away before the first row is asked for.
  const uint16_t history = SentMessages()[0].U16(QVPOpenReply::kObjectNumber);
  (void)Stream();
  // The author's résumé is open already (from the message): both rows answer so (62).
  auto historyRow = [&](int16_t row) {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPOpenPersonRequest::kSource, history);
    (void)QVPSet16(r.data(), QVPOpenPersonRequest::kIndex, static_cast<uint16_t>(row));
    SentMessages().clear();
    vell::testing::AsSession as(&s_);
    EXPECT_EQ(DispatchRequest(&s_, 52, r.data()), 0);
    // Packs the reply's code and result into one number: 7 with 1020 becomes 71020, and dividing
    // by 10000 gives the code back. The first two rows compare just the code 62, the third the
    // whole value. Anything but a single message gives -1, which matches none of them.
    return SentMessages().size() == 1 ? static_cast<int32_t>(SentMessages()[0].code) * 10000 +
                                            SentMessages()[0].U16(QVPOpenReply::kResult)
                                      : -1;
  };
  EXPECT_EQ(historyRow(0) / 10000, 62);
  EXPECT_EQ(historyRow(1) / 10000, 62);
  EXPECT_EQ(historyRow(2), 7 * 10000 + 1020);
  // The open résumé has to go first, or the next request could be answered with 62 again. Folder
  // id 0 belongs to nobody, so the reopened message has an author without a résumé.
  CloseObjectsOfSession(&s_);
  author(0);
  EXPECT_EQ(person(static_cast<int16_t>(openPlan()), 0, 0), 1043);
}

// The person behind a row of a chat: its participants by position (here the user, whose
// résumé opens). The buttons of a user's configuration form: the résumé of the form's user,
// the desktop only for an administrator of that user, and a form without its user refused.
TEST_F(PseudoRequests, PersonsOfAChatAndButtonsOfAUserForm) {
  auto person = [&](int16_t source, int16_t index) {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPOpenPersonRequest::kSource, static_cast<uint16_t>(source));
    (void)QVPSet16(r.data(), QVPOpenPersonRequest::kIndex, static_cast<uint16_t>(index));
    SentMessages().clear();
    vell::testing::AsSession as(&s_);
    EXPECT_EQ(DispatchRequest(&s_, 52, r.data()), 0);
    EXPECT_EQ(SentMessages().size(), 1u);
    opened_ = SentMessages()[0].U16(QVPOpenReply::kObjectNumber);
    return SentMessages()[0].U16(QVPOpenReply::kResult);
  };
  // Two privileges together: 0x0020 to open the chat and 0x0004 to read résumés.
  s_.privileges[0] |= 0x0024;
  ASSERT_TRUE(env_.Write("C1/Resume", vell::testing::DocumentBytes(true, "about me")));
  ASSERT_EQ(Open(7, 0), 0);
  const uint16_t chat = opened_;
  // Position 0 is the session that opened the chat, here the user. Position 1 is past the only
  // participant and gives 1020.
  EXPECT_EQ(person(static_cast<int16_t>(chat), 0), 0);
  EXPECT_EQ(OpenedName(), "Resume");
  EXPECT_EQ(person(static_cast<int16_t>(chat), 1), 1020);
  // The person's calendar and greetings folder: none here.
  auto object = [&](int16_t kind) {
    // Asks for an object of the user by kind, leaving the index as Record() made it. It returns -1
    // if nothing was sent, so that a missing reply does not read beyond an empty list.
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPOpenPersonRequest::kSource, static_cast<uint16_t>(kPersonSelf));
    (void)QVPSet16(r.data(), QVPOpenPersonRequest::kKind, static_cast<uint16_t>(kind));
    SentMessages().clear();
    vell::testing::AsSession as(&s_);
    EXPECT_EQ(DispatchRequest(&s_, 52, r.data()), 0);
    return SentMessages().empty() ? -1 : SentMessages()[0].U16(QVPOpenReply::kResult);
  };
  EXPECT_EQ(object(kPersonCalendar), 1097);
  EXPECT_EQ(object(kPersonVoiceGreetings), 1030) << "for the command-line client only";
  // With this client kind the request gets past the refusal, and the result changes from 1030 to
  // 1081: permitted now, but there is no such folder.
  s_.clientKind = 11;
  EXPECT_EQ(object(kPersonVoiceGreetings), 1081);

  auto userForm = [&](const std::string& user) {
    // The buffer starts larger than needed because the header's length is known only after
    // MakeFieldHeader has written it; it is then cut to size. The field's data is two bytes of
    // wire type, left at zero, a length byte and the name, so "zed" takes 6 bytes after the
    // header.
    std::vector<uint8_t> form(12 + 3 + user.size());
    const size_t head = MakeFieldHeader(1201, 0, static_cast<uint32_t>(3 + user.size()), form.data());
    form.resize(head + 3 + user.size());
    form[head + 2] = static_cast<uint8_t>(user.size());
    std::memcpy(form.data() + head + 3, user.data(), user.size());
    OCB* block = nullptr;
    vell::testing::AsSession as(&s_);
    EXPECT_EQ(ShowMemForm(&s_, 125, form.data(), static_cast<uint32_t>(form.size()), &block), 0);
    // The form's number in the session serves as the container when a test presses a button, with
    // the button's number as the index.
    return block != nullptr ? static_cast<uint16_t>(block->ref) : uint16_t{0};
  };
  // All three buttons are tried on the same open form: 1 for the desktop, 0 for the résumé and 7,
  // which does not exist. A second form with an empty user name shows that the missing user is
  // noticed (1082) before anyone is looked up.
  const uint16_t zed = userForm("zed");
  EXPECT_EQ(Open(zed, 1), 1029) << "the desktop is the administrator's to open";
  EXPECT_NE(Open(zed, 0), 0) << "no directory here knows the user";
  EXPECT_EQ(Open(userForm(""), 0), 1082);
  EXPECT_EQ(Open(zed, 7), 1017) << "no such button";
}

// A login in challenge mode: the pre-login form -6 carries the challenge and the response,
// the login succeeds once, and the user information form follows the login reply.
KLErr FindAnn(const unsigned char*, LoginAccount* out) {
  *out = LoginAccount{};
  // This account is returned whatever name is asked for, so a refused login in the test below
  // cannot come from an unknown user.
  out->user.SetU8(CR::kNameType, 1);
  UserPrivileges own;
  own.setAllow(0x0001);
  // These 900 seconds come back in the user information form as the bytes 00 00 03 84 of field
  // 7005.
  own.setIdleTimeout(900);
  out->profile.setPrivileges(own);
  // The password is stored with a length byte in front. The response in the test is computed over
  // its two characters alone, joined to the challenge.
  std::memcpy(out->password, "\x02pw", 3);
  std::memcpy(out->firstName, "\x03" "Ann", 4);
  std::memcpy(out->lastName, "\x06" "Archer", 7);
  out->user.setFirstName(out->firstName);
  out->user.setLastName(out->lastName);
  return 0;
}

// Request 9 before the login fills the pre-login form (object -6) as any form update does,
// whatever the field, and keeps every field; other objects are not there (1005).
TEST_F(PseudoRequests, PreLoginFormUpdatesStayInsideTheRequest) {
  Session& session = s_;
  // An update of object -6 is meant for a session in this state; it is set back to logged in at
  // the end, before the fixture is torn down.
  session.state = kSessConnHold;  // not logged in yet
  // The dispatcher's own replies, captured as the object service's are.
  SetSessionSender([](Session*, int32_t code, uint8_t* record, int32_t) -> KLErr {
    SentMessages().push_back({code, std::vector<uint8_t>(record, record + kQVPRecordSize)});
    return 0;
  });
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, static_cast<uint16_t>(kModeTextObject));
  (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, 1003);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kLength, 7);
  r[QVPUpdateRequest::kKind] = 0;  // a text: its length byte, then the characters
  r[QVPUpdateRequest::kKind + 2] = 5;
  std::memcpy(r.data() + QVPUpdateRequest::kValue + 1, "hello", 5);
  EXPECT_EQ(Request(kQVPUpdateField, r, &session), 0);
  char text[16] = {};
  // Nothing opened the form beforehand: the first update made it. The reads below need it, so the
  // test stops here if it is missing.
  ASSERT_NE(PreLoginForm(&session), nullptr);
  EXPECT_EQ(GetMemFormText(PreLoginForm(&session), 1003, text, sizeof text), 0);
  EXPECT_STREQ(text, "hello");
  (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, 5);
  EXPECT_EQ(Request(kQVPUpdateField, r, &session), kSrvErrInvalidObjID);
  EXPECT_EQ(GetMemFormText(PreLoginForm(&session), 1003, text, sizeof text), 0);
  EXPECT_STREQ(text, "hello") << "the refused update changed nothing";
  // A second field joins the first; the form is one.
  (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, static_cast<uint16_t>(kModeTextObject));
  (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, 1004);
  // The record still holds the value from before, so field 1004 gets "hello" too. Reading 1003
  // again afterwards shows that the update added a field to the same form and did not start a new
  // one.
  EXPECT_EQ(Request(kQVPUpdateField, r, &session), 0);
  EXPECT_EQ(GetMemFormText(PreLoginForm(&session), 1003, text, sizeof text), 0);
  EXPECT_EQ(GetMemFormText(PreLoginForm(&session), 1004, text, sizeof text), 0);
  vell::testing::AsSession as(&session);
  ClosePreLoginForm(&session);
  session.state = kSessLoggedIn;
  // The replacement sender is not bound to this test, so it is taken out again.
  SetSessionSender(nullptr);
}

TEST_F(PseudoRequests, ChallengeLoginThroughThePreLoginFormAndTheUserInformationAfter) {
  // The hooks are handed over by address and live on this function's stack, so they are removed
  // before the test returns.
  LoginAccountHooks hooks{&FindAnn, nullptr};
  SetLoginAccountHooks(&hooks);
  // Sends one field of the pre-login form for the session given. The length counts the two bytes
  // of wire type and the characters, without a terminator: "c-17" gives 6.
  auto preLogin = [&](Session* s, uint16_t field, const std::string& text) {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, static_cast<uint16_t>(kModeTextObject));
    (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, field);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kLength, static_cast<uint16_t>(text.size() + 2));
    r[QVPUpdateRequest::kKind + 1] = 122;  // a zero-terminated text, as the client sends it
    std::memcpy(&r[QVPUpdateRequest::kValue], text.data(), text.size());
    vell::testing::AsSession as(s);
    return DispatchRequest(s, kQVPUpdateField, r.data());
  };
  // Returns whether the session ended up logged in, since the dispatcher returns 0 for a refused
  // login as well. The messages are cleared first, so what remains belongs to this login.
  auto login = [&](Session* s) {
    std::vector<uint8_t> r = Record();
    std::memcpy(r.data(), "\x03" "ann", 4);
    (void)QVPSet16(r.data(), QVPLoginRequest::kProtocol, 13);
    (void)QVPSet16(r.data(), QVPLoginRequest::kClientVersion, 5802);
    (void)QVPSet16(r.data(), QVPLoginRequest::kConnectMode, static_cast<uint16_t>(kAuthChallenge));
    SentMessages().clear();
    vell::testing::AsSession as(s);
    EXPECT_EQ(DispatchRequest(s, kQVPLogin, r.data()), 0);
    return SessionLoggedIn(*s);
  };
  CMD5 md5;
  md5.Init();
  // The response is the digest of the challenge followed directly by the password: the 4
  // characters of "c-17" and the 2 of "pw", 6 in all.
  md5.Update("c-17pw", 6);
  const std::string response = md5.Final();

  Session fresh;
  fresh.state = kSessConnHold;
  // Challenge and response both have to be in the form before the login request arrives, because
  // the login reads them from there.
  ASSERT_EQ(preLogin(&fresh, kModeText1Field, "c-17"), 0);
  ASSERT_EQ(preLogin(&fresh, kModeText2Field, response), 0);
  ASSERT_TRUE(login(&fresh));
  ASSERT_EQ(SentMessages().size(), 1u);
  const SentMessage& facts = SentMessages()[0];
  EXPECT_EQ(facts.code, 8);
  EXPECT_EQ(facts.U16(QVPObjectData::kObjectNumber), 0xFFFD);
  EXPECT_EQ(facts.U16(QVPObjectData::kDataType), 20);
  // The word is split in two: the flag that this is the last chunk, and the number of bytes under
  // the mask. Using it unmasked would read far past the record.
  const uint16_t length = facts.U16(QVPObjectData::kLength);
  EXPECT_NE(length & QVPObjectData::kLastChunk, 0);
  const std::string fields(reinterpret_cast<const char*>(&facts.record[QVPObjectData::kBytes]), length & QVPObjectData::kLengthMask);
  // The fields must match byte for byte and in this order, the empty one included. The long value
  // is built with an explicit length of 4 because its leading zero bytes would end an ordinary C
  // string at once.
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
  // Their connections end: what the refused sessions opened goes with them.
  CloseObjectsOfSession(&again);
  CloseObjectsOfSession(&blank);
  SetLoginAccountHooks(nullptr);
  // The remembered challenges outlive the sessions; without this a later login with "c-17" would
  // be taken for a replay.
  ForgetUsedChallenges();
}

}  // namespace

// A letter in "Projects" with two attachments, opened through queries for its attachments.
class AttachmentQueries : public PseudoRequests {
 protected:
  void SetUp() override {
    PseudoRequests::SetUp();
    const int32_t home = static_cast<int32_t>(folder_);
    std::string letter = vell::testing::DocumentBytes(true, "see attached");
    // A document keeps its attachment records behind its body and their number in its header. The
    // count set to 2 has to agree with the two records appended in the loop. Header bytes are
    // replaced by the same number of bytes, so the body does not move.
    DocHeader h;
    ASSERT_TRUE(h.FromBytes(reinterpret_cast<const uint8_t*>(letter.data()), letter.size()));
    h.SetU16(DocHeader::kAttachCount, 2);
    letter.replace(0, DocHeader::kSize, reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize);
    for (const char* f : {"A1", "A2"}) {
      // The three names are kept distinct so that a test can tell them apart: the file is A1, the
      // name shown is "file A1", and the content is "data of A1".
      ASSERT_TRUE(env_.Write(std::string("C1/") + f, vell::testing::QVFFile(std::string("data of ") + f)));
      const AttachRec rec = vell::testing::AttachmentRecord(std::string("file ") + f, home, f);
      letter.append(reinterpret_cast<const char*>(rec.bytes()), kAttachRecSize);
    }
    ASSERT_TRUE(env_.Write("C1/L", letter));
    ASSERT_TRUE(env_.Write("C1/P", ContainerFile(kObjFolder, {ListItem(kObjFolder, "Old", home, "O"),
                                                              ListItem(kObjMessage, "Plan", home, "N"),
                                                              ListItem(kObjMessage, "Letter", home, "L")})));
    s_.privileges[0] |= 0x1000;  // may fetch files
  }
  static std::string ToLetter() { return TextField(1003, "Projects") + TextField(1003, "Letter"); }
};

TEST_F(AttachmentQueries, ByIndexOrNameBelowAPathOrOfAnOpenDocument) {
  // A number in field 1009 is an index from 0, so 1 picks the second attachment, A2. The path
  // fields lead to the letter first.
  ASSERT_EQ(Query(ToLetter() + ShortField(1009, 1)), 0);
  EXPECT_EQ(OpenedName(), "A2");
  EXPECT_EQ(SentMessages()[0].U16(QVPOpenReply::kItemIndex), 1);
  std::string data;
  // The file arrives in chunks, which are joined here. The mask takes the last-chunk flag out of
  // the length, or the final chunk would seem to be more than 32767 bytes long.
  for (const SentMessage& m : Stream())
    if (m.code == 8 && m.U16(QVPObjectData::kDataType) == kDataFork)
      data += std::string(reinterpret_cast<const char*>(&m.record[QVPObjectData::kBytes]), m.U16(QVPObjectData::kLength) & 0x7FFF);
  EXPECT_EQ(data, "data of A2");
  // Names match as the store compares them.
  ASSERT_EQ(Query(ToLetter() + TextField(1009, "FILE a1")), 0);
  EXPECT_EQ(OpenedName(), "A1");
  EXPECT_EQ(SentMessages()[0].U16(QVPOpenReply::kItemIndex), 0);
  // The letter the client has open names its own attachments.
  CloseObjectsOfSession(&s_);
  ASSERT_EQ(Query(ToLetter()), 0);
  const uint16_t letter = opened_;
  // Field 1000 may name an open document as well as a folder; with no path given, the attachment
  // is taken from that document itself.
  ASSERT_EQ(Query(ShortField(1000, static_cast<int16_t>(letter)) + ShortField(1009, 0)), 0);
  EXPECT_EQ(OpenedName(), "A1");

  // Attachment names obey the same rules as path components, so a parent name or a separator is
  // refused with 1030 before any lookup. "x/A1" would otherwise give 1081 like any unknown name.
  struct Case {
    const char* what;
    std::string fields;
    int32_t result;
  } cases[] = {
      {"no such name", ToLetter() + TextField(1009, "nothing"), 1081},
      {"past the attachments", ToLetter() + ShortField(1009, 2), 1020},
      {"a folder has none", TextField(1003, "Projects") + TextField(1003, "Old") + ShortField(1009, 0), 1014},
      {"a parent name", ToLetter() + TextField(1009, ".."), 1030},
      {"a separator", ToLetter() + TextField(1009, "x/A1"), 1030},
  };
  for (const Case& c : cases) EXPECT_EQ(Query(c.fields), c.result) << c.what;
  CloseObjectsOfSession(&s_);
  EXPECT_EQ(s_.memUsed, 0);
}

// The home page of the user "carol" (home folder U9), found through the directory.
class HomePageQueries : public PseudoRequests {
 protected:
  void SetUp() override {
    PseudoRequests::SetUp();
    // The user's folder is found by volume and directory id, so the table gets one mounted volume
    // before the directory is created and opened.
    ServerVoltab().entries.assign(1, VolEntry());
    ServerVoltab().entries[0].SetU16(VolEntry::kVolRef, kFIDPrimaryVolume);
    ServerVoltab().entries[0].SetState(kVolMounted);
    ASSERT_EQ(ODCreateDirectory("C:\\PostOffice", "OrgDir", 1252), 0);
    ASSERT_EQ(ODOpenDirectory("C:\\PostOffice\\OrgDir"), 0);
    // The folder's id is needed by everything that follows: the profile, the list items and the
    // directory record all carry it.
    home_ = static_cast<int32_t>(env_.MakeFolder("U9"));
    SetHomePagePrivilege(true);
    ItemRec page = ListItem(kObjFolder, "Home Page Folder", home_, "H");
    // The home page folder is found by this number in its list item; its name plays no part.
    page.SetU32(ItemRec::kThreadUid, kUserItemHomePage);
    ASSERT_TRUE(env_.Write("U9/ENInfo", ContainerFile(kObjFolder, {page})));
    ASSERT_TRUE(env_.Write("U9/H", ContainerFile(kObjFolder, {ListItem(kObjMessage, "index", home_, "I")})));
    ASSERT_TRUE(env_.Write("U9/I", vell::testing::DocumentBytes(true, "welcome")));
    ASSERT_TRUE(env_.Write("U9/Resume", vell::testing::DocumentBytes(true, "about carol")));
    CR user;
    user.setNameType(1);
    const std::string id = vell::testing::PStrOf("carol"), last = vell::testing::PStrOf("Carter");
    user.setUserId(reinterpret_cast<const uint8_t*>(id.data()));
    user.setLastName(reinterpret_cast<const uint8_t*>(last.data()));
    // These two values tie the name "carol" to the folder U9. The directory record is what turns
    // the name in a query into a place in the store.
    user.setVolume(1);
    user.setDirId(static_cast<uint32_t>(home_));
    ASSERT_EQ(ODIndexCR(&user, 4343), 0);
  }
  void TearDown() override {
    PseudoRequests::TearDown();
    // The directory and the volume table are shared by the whole process, so they are put back
    // here and the next test starts without them.
    ODCloseDirectory();
    ServerVoltab().entries.clear();
  }
  // Carol's own privileges: the home page bit of the second word allowed or denied.
  void SetHomePagePrivilege(bool on) {
    // Each call writes a new profile that holds just this one bit, allowed or denied, so nothing
    // from an earlier call is left over. Denying is stated outright and is not the same as leaving
    // the bit out.
    UserProfile profile;
    UserPrivileges own;
    if (on) own.setAllow(0x40000000u);
    else own.setDeny(0x40000000u);
    profile.setPrivileges(own);
    ASSERT_EQ(UserProfileIO(1, static_cast<uint32_t>(home_), false, &profile, nullptr, kUserProfileSize), 0);
  }
  int32_t home_ = 0;
};

TEST_F(HomePageQueries, AnotherUsersHomePageOrResume) {
  // The rights on another user's folders come from their permission lists; an administrator
  // has them without one, so what is tested here is the finding.
  s_.privilegedUser = 1;
  ASSERT_EQ(Query(TextField(1008, "carol")), 0);
  EXPECT_EQ(OpenedName(), "H");
  CloseObjectsOfSession(&s_);
  // The capital letter shows that user names match without regard to case. Fields 1003 then go on
  // from the home page folder, here to its item "index", under the same rules as any other path.
  ASSERT_EQ(Query(TextField(1008, "Carol") + TextField(1003, "index")), 0);
  EXPECT_EQ(OpenedName(), "I");
  CloseObjectsOfSession(&s_);
  EXPECT_EQ(Query(TextField(1008, "nobody")), 1003);
  EXPECT_EQ(Query(TextField(1008, "carol") + TextField(1003, "..")), 1030);

  // Without a home page folder: the résumé, for a session that may read résumés.
  ASSERT_TRUE(env_.Write("U9/ENInfo", ContainerFile(kObjFolder, {})));
  // The résumé file exists, yet a session without the privilege to read résumés gets 1081, as if
  // there were nothing to find. After the next line the same query opens it.
  EXPECT_EQ(Query(TextField(1008, "carol")), 1081);
  s_.privileges[0] |= 0x0004;
  ASSERT_EQ(Query(TextField(1008, "carol")), 0);
  EXPECT_EQ(OpenedName(), "Resume");
  CloseObjectsOfSession(&s_);
  EXPECT_EQ(Query(TextField(1008, "carol") + TextField(1003, "index")), 1014) << "nothing lies below a résumé";

  // An owner without the home page privilege shows none.
  SetHomePagePrivilege(false);
  // The owner's setting counts even though the asking session is an administrator and may read
  // résumés, so neither the folder nor the résumé is offered in its place.
  EXPECT_EQ(Query(TextField(1008, "carol")), 1030);
  CloseObjectsOfSession(&s_);
  EXPECT_EQ(s_.memUsed, 0);
}

TEST_F(AttachmentQueries, OneResourceOfAnAttachedFileStreamsAlone) {
  // A resource fork made by the runtime's resource writer becomes A2's resource fork.
  {
    // The inner block ends the writer's life before the finished file is read back below.
    CRezFmt writer;
    CKLFile* file = KLNewDiskFile();
    ASSERT_EQ(file->SetPathC("C:\\PostOffice\\fork.rsrc"), 0);
    ASSERT_EQ(writer.Create(&file, 0, 0), 0);
    // Copies the bytes into a handle, the form in which the writer takes its data. The test does
    // not touch the handle again after passing it on.
    auto hand = [](const std::string& bytes) {
      KLHandle h = 0;
      EXPECT_EQ(KLPtrToHand(bytes.data(), &h, static_cast<uint32_t>(bytes.size())), 0);
      return h;
    };
    const std::string intro = vell::testing::PStrOf("Intro");
    // The two resources differ in every way a query can ask: TEXT 1 has a name and can be found by
    // it, while PICT 9 has none and can be found by number alone.
    ASSERT_EQ(writer.AddResource(hand("first block"), KLFourCC("TEXT"), 1,
                                 reinterpret_cast<const unsigned char*>(intro.data())),
              0);
    ASSERT_EQ(writer.AddResource(hand("a picture"), KLFourCC("PICT"), 9, nullptr), 0);
    ASSERT_EQ(writer.Compact(), 0);
  }
  ASSERT_GT(env_.Read("fork.rsrc").size(), 256u);
  // The attachment's file is replaced under the same name, so the letter's record for A2 still
  // leads to it, now with both forks filled.
  ASSERT_TRUE(env_.Write("C1/A2", vell::testing::QVFFile("data of A2", env_.Read("fork.rsrc"))));
  auto type = [](const char* t) { return Field(1004, kWireLong, std::string(t, 4)); };
  // Collects the resource's bytes and fails if any part of the data fork is sent along. It closes
  // everything afterwards, so that the next query opens the file afresh.
  auto streamed = [&]() {
    std::string bytes;
    for (const SentMessage& m : Stream()) {
      EXPECT_NE(m.U16(QVPObjectData::kDataType), kDataFork) << "only the resource is sent";
      if (m.code == 8 && m.U16(QVPObjectData::kDataType) == kRsrcFork)
        bytes += std::string(reinterpret_cast<const char*>(&m.record[QVPObjectData::kBytes]), m.U16(QVPObjectData::kLength) & 0x7FFF);
    }
    CloseObjectsOfSession(&s_);
    return bytes;
  };
  // Field 1004 gives the type in four characters, and field 1005 the number or field 1006 the name
  // within that type. The attachment is chosen first, then the resource inside it.
  ASSERT_EQ(Query(ToLetter() + ShortField(1009, 1) + type("PICT") + ShortField(1005, 9)), 0);
  EXPECT_EQ(streamed(), "a picture");
  ASSERT_EQ(Query(ToLetter() + ShortField(1009, 1) + type("TEXT") + TextField(1006, "intro")), 0);
  EXPECT_EQ(streamed(), "first block");
  // TEXT exists but has no number 2, and the result 4705 differs from the 1081 of a missing
  // attachment.
  EXPECT_EQ(Query(ToLetter() + ShortField(1009, 1) + type("TEXT") + ShortField(1005, 2)), 4705);
  CloseObjectsOfSession(&s_);
  // A document has no resource fork to look in.
  EXPECT_EQ(Query(ToLetter() + type("TEXT") + ShortField(1005, 1)), 1014);
  CloseObjectsOfSession(&s_);
  EXPECT_EQ(s_.memUsed, 0);
}
