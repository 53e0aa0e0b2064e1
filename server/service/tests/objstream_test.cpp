// Opening a session's desktop, its mailbox and a message, and streaming them as object data:
// the open replies and every object data message as the client receives them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/service/driveret.h"
#include "server/service/itemscan.h"
#include "server/service/objquery.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/service/servicereset.h"
#include "server/session/session.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/openobj.h"
#include "server/service/tests/listing_fixture.h"
#include "server/store/tests/items_fixture.h"
#include "server/store/tests/storecore_fixture.h"

namespace {

using vell::testing::AsSession;
using vell::testing::Obj;

// One message as sent, cut to its own length. U16 and U32 give 0xDEAD when the message is too
// short, so a comparison fails instead of reading past the end. PStr has no such bound and needs a
// message that reaches its text.
struct Sent {
  int32_t code;
  std::vector<uint8_t> bytes;
  uint16_t U16(size_t at) const { return at + 2 <= bytes.size() ? QVPRec16(bytes.data(), static_cast<int32_t>(at)) : 0xDEAD; }
  uint32_t U32(size_t at) const { return at + 4 <= bytes.size() ? QVPRec32(bytes.data(), static_cast<int32_t>(at)) : 0xDEAD; }
  std::string PStr(size_t at) const { return std::string(reinterpret_cast<const char*>(&bytes[at + 1]), bytes[at]); }
};
// Messages in the order they were sent. Request and Step empty it first, so what they return
// belongs to that one call.
std::vector<Sent> gSent;

// Copies `length` bytes and not a whole record, which lets the tests check the exact size of a
// message.
KLErr Capture(Session*, int32_t code, uint8_t* record, int32_t length) {
  gSent.push_back({code, std::vector<uint8_t>(record, record + length)});
  return 0;
}

// Not a multiple of the 11 items a step sends, so the last step is a partial one: 11, 11 and 3.
constexpr int kMailItems = 25;
// An exact multiple shows that the second packet itself carries the last-chunk mark, with no empty
// third packet after it.
constexpr uint32_t kBodyLength = 2 * (QVPObjectData::kMaxBytes - 2);  // exactly two packets

using vell::testing::ContainerFile;
using vell::testing::ListItem;
using vell::testing::PStrOf;

// Sets up a desktop in C1 whose single item leads to the mailbox in MB. The mailbox holds 26
// records, 25 live ones and a deleted one at index 4. Of the message files just M0 exists, so
// opening another item fails unless the test writes its file.
class ObjStreamTest : public vell::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    gSent.clear();
    ObjSvcSetSender(Capture);
    // The directory comes first because the desktop's item and the mail items all refer to it.
    mailDir_ = static_cast<int32_t>(env_.MakeFolder("MB"));
    ASSERT_TRUE(env_.Write("C1/ENInfo",
                           ContainerFile(kObjDeskTop, {ListItem(kObjConference, "MailBox", mailDir_, "ENInfo", 0x0004)})));
    std::vector<ItemRec> mail;
    for (int i = 0; i < kMailItems; ++i) {
      // Unique ids run from 100, so Item 11 has id 111, which the filter test looks for.
      mail.push_back(ListItem(kObjMessage, "Item " + std::to_string(i), mailDir_, "M" + std::to_string(i), 0,
                              static_cast<uint32_t>(100 + i)));
      // Items 2, 6 and 9 form one thread. Their record indexes are 2, 7 and 10, since the deleted
      // record moves the later ones up by one.
      if (i == 2 || i == 6 || i == 9) {
        mail.back().SetU32(ItemRec::kThreadSite, 1);
        mail.back().SetU32(ItemRec::kThreadUid, 55);
      }
      // Goes in right after Item 3 and so takes index 4. Item 4 is at index 5, and Item 24 at
      // index 25.
      if (i == 3) mail.push_back(ListItem(kObjMessage, "Gone", mailDir_, "Gone", kItemDeleted));
    }
    ASSERT_TRUE(env_.Write("MB/ENInfo", ContainerFile(kObjFolder, mail, 1)));
    ASSERT_TRUE(env_.Write("MB/M0", Message()));
    s_.number = 3;
    s_.memLimit = 10000000;
    s_.clientVersion = 5802;
    s_.state = kSessLoggedIn;
    // The object that a request with container 0 and index 0 opens.
    s_.homeObject = Obj(folder_, "ENInfo", kObjDeskTop);
  }
  void TearDown() override {
    // The service lets go of its state first, then the session's objects are closed. After that
    // the memory count must be back at zero, which also checks each test for objects left open.
    ResetServiceState();
    AsSession as(&s_);
    CloseSessionObjects(&s_);
    EXPECT_EQ(s_.memUsed, 0);  // every object and its record let go
  }

  // A message with two To names and a body of two packets.
  static std::string Message() {
    // The file is the header, the To names and then the body, in that order. The counts in the
    // header must agree with what is appended below.
    DocHeader h;
    h.SetU32(DocHeader::kMagic, kObjMagic);
    h.SetU32(DocHeader::kSendTime, 0x12345678);
    h.SetU16(DocHeader::kToCount, 2);
    h.SetU32(DocHeader::kBodyLength, kBodyLength);
    // Four different bytes, so the envelope test can tell the byte order.
    h.SetU32(DocHeader::kUid, 0x01020304);
    const std::string author = PStrOf("Ann Author");
    h.SetPStr(DocHeader::kAuthor, NameID::kNameField, reinterpret_cast<const unsigned char*>(author.data()));
    const std::string subject = PStrOf("Hello");
    h.SetSubject(reinterpret_cast<const unsigned char*>(subject.data()));
    std::string bytes(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize);
    for (const char* to : {"Bo", "Cy"}) {
      NameID n;
      const std::string t = PStrOf(to);
      n.SetPStr(NameID::kName, NameID::kNameField, reinterpret_cast<const unsigned char*>(t.data()));
      n.SetU8(NameID::kKind, 1);
      bytes.append(reinterpret_cast<const char*>(n.bytes()), kNameIDSize);
    }
    // The letter depends just on the offset, so a test can work out the first byte of a packet
    // from where the packet starts.
    for (uint32_t i = 0; i < kBodyLength; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    return bytes;
  }

  // Sends request `code` and gives the messages it answered with.
  std::vector<Sent> Request(int32_t code, std::vector<std::pair<int32_t, uint32_t>> fields32,
                            std::vector<std::pair<int32_t, uint16_t>> fields16) {
    // Fields that a test doesn't name are sent as zero. A retrieve request without an operation is
    // therefore a stop.
    uint8_t rec[kQVPRecordSize] = {};
    for (auto [at, v] : fields16) (void)QVPSet16(rec, at, v);
    for (auto [at, v] : fields32) (void)QVPSet32(rec, at, v);
    gSent.clear();
    AsSession as(&s_);
    // A refused request also returns 0 here. The refusal is in the result field of the reply,
    // which is what the tests check.
    EXPECT_EQ(code == 66 ? DoObjRetrieve(&s_, rec, kQVPRecordSize) : DoObjOpen(&s_, rec, kQVPRecordSize, code), 0);
    return gSent;
  }
  // Container and index are signed, because built-in forms use negative containers. -7 goes out as
  // 0xFFF9.
  std::vector<Sent> Open(int32_t code, int16_t container, int16_t index, uint16_t clientRef, uint16_t flags = 0) {
    return Request(code, {}, {{0, static_cast<uint16_t>(container)}, {2, static_cast<uint16_t>(index)},
                              {4, clientRef}, {6, flags}});
  }
  // One retrieval step's messages.
  std::vector<Sent> Step() {
    // Runs a single pass of the retrieval queue. With an empty queue it gives no messages and no
    // error.
    gSent.clear();
    AsSession as(&s_);
    bool idle = false;
    EXPECT_EQ(DriveRet(&s_, &idle), 0);
    return gSent;
  }
  // Steps until the queue is empty; all messages.
  std::vector<Sent> Drain() {
    std::vector<Sent> all;
    // The limit of 100 steps keeps a queue that doesn't empty from hanging the test; the checks on
    // the messages then fail.
    for (int i = 0; i < 100 && s_.retrievalQueue != nullptr; ++i)
      for (Sent& m : Step()) all.push_back(m);
    return all;
  }

  Session s_;
  int32_t mailDir_ = 0;
};

// Checks one item record message: head, kind, status and the texts as the client reads them.
void ExpectItem(const Sent& m, uint16_t object, uint16_t index, const std::string& name, uint8_t kind) {
  EXPECT_EQ(m.code, 8);
  EXPECT_EQ(m.U16(QVPObjectData::kObjectNumber), object);
  EXPECT_EQ(m.U16(QVPObjectData::kDataType), kDataList);
  EXPECT_EQ(m.U16(QVPObjectData::kIndex), index);
  EXPECT_EQ(m.U16(6), 0);
  EXPECT_EQ(m.bytes[QVPItemData::kKind], kind);
  EXPECT_EQ(m.U16(QVPItemData::kStatus) & QVPItemData::kStatusNew, 0);  // not opened at once
  EXPECT_EQ(m.PStr(QVPItemData::kName), name);
}

// The end mark is the 8-byte head alone, with no data after it.
void ExpectEOF(const Sent& m, uint16_t object) {
  EXPECT_EQ(m.code, 8);
  EXPECT_EQ(m.bytes.size(), 8u);
  EXPECT_EQ(m.U16(QVPObjectData::kObjectNumber), object);
  EXPECT_EQ(m.U16(QVPObjectData::kDataType), kDataEOF);
  EXPECT_EQ(m.U16(QVPObjectData::kIndex), 0);
}

TEST_F(ObjStreamTest, DesktopThenMailboxStreamElevenAtATimeThenEndOfData) {
  std::vector<Sent> r = Open(7, 0, 0, 77);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 7);
  ASSERT_EQ(r[0].bytes.size(), 36u);
  EXPECT_EQ(r[0].U16(QVPOpenReply::kResult), 0);
  EXPECT_EQ(r[0].bytes[QVPOpenReply::kType], kObjDeskTop);
  // The first object of a session gets number 10. The tests rely on this order: desktop 10,
  // mailbox 11, first message 12.
  EXPECT_EQ(r[0].U16(QVPOpenReply::kObjectNumber), 10);
  EXPECT_EQ(r[0].U16(QVPOpenReply::kClientRef), 77);
  EXPECT_EQ(r[0].U16(QVPOpenReply::kItemCount), 1);
  EXPECT_NE(r[0].U32(QVPOpenReply::kRights) & 0x200, 0u);

  r = Step();
  // The single item and the end mark come in the same step, because the list runs out before the
  // step's limit.
  ASSERT_EQ(r.size(), 2u);
  ExpectItem(r[0], 10, 0, "MailBox", kObjConference);
  EXPECT_EQ(r[0].U16(QVPItemData::kStatus), 0x0004);  // the mailbox item is locked
  EXPECT_EQ(r[0].bytes[QVPItemData::kSubject], 0);
  ExpectEOF(r[1], 10);
  EXPECT_EQ(s_.retrievalQueue, nullptr);

  // The mailbox through request 63, listing order given as forward.
  r = Open(63, 10, 0, 78, 0x0002);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 63);
  // Eight bytes more than the reply to request 7: the item result, index and container come with
  // the usual 36-byte open record.
  ASSERT_EQ(r[0].bytes.size(), 44u);
  EXPECT_EQ(r[0].U16(QVPOpenReply::kItemResult), 0);
  EXPECT_EQ(r[0].U16(QVPOpenReply::kItemIndex), 0);
  EXPECT_EQ(r[0].U16(QVPOpenReply::kItemContainer), 10);
  // Offsets of the open record count from here in a reply to request 63.
  const size_t o = QVPOpenReply::kItemRecord;
  EXPECT_EQ(r[0].bytes[o + QVPOpenReply::kType], kObjConference);
  EXPECT_EQ(r[0].U16(o + QVPOpenReply::kObjectNumber), 11);
  EXPECT_EQ(r[0].U16(o + QVPOpenReply::kClientRef), 78);
  EXPECT_EQ(r[0].U16(o + QVPOpenReply::kItemCount), kMailItems);
  EXPECT_EQ(r[0].U16(o + QVPOpenReply::kHiddenCount), 1);

  // 25 items as 11, 11 and 3 records; the deleted record (index 4) is passed by.
  std::vector<std::string> names;
  // The last step sends the three items left over and the end mark.
  const size_t expected[] = {11, 11, 3 + 1};
  for (size_t step = 0; step < 3; ++step) {
    r = Step();
    ASSERT_EQ(r.size(), expected[step]) << step;
    for (size_t i = 0; i < r.size() && r[i].U16(QVPObjectData::kDataType) == kDataList; ++i) {
      const int n = static_cast<int>(names.size());
      // Indexes are record positions, deleted records included. Item 3 has index 3, but Item 4 has
      // index 5.
      ExpectItem(r[i], 11, static_cast<uint16_t>(n < 4 ? n : n + 1), "Item " + std::to_string(n), kObjMessage);
      names.push_back(r[i].PStr(QVPItemData::kName));
    }
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kMailItems));
  // `r` still holds the messages of the third step.
  ExpectEOF(r.back(), 11);
  EXPECT_EQ(s_.retrievalQueue, nullptr);
  // Starts as true, so the false below must come from FindOCB: the mailbox is still open but no
  // longer waits for retrieval.
  bool queued = true;
  EXPECT_NE(FindOCB(&s_, 11, &queued), nullptr);
  EXPECT_FALSE(queued);
}

TEST_F(ObjStreamTest, MessageStreamsEnvelopeNamesAndABodyOfTwoPackets) {
  (void)Open(7, 0, 0, 1);
  (void)Drain();
  (void)Open(7, 10, 0, 2);
  (void)Drain();
  // Item 0 of the mailbox, the one message whose file SetUp writes.
  std::vector<Sent> r = Open(7, 11, 0, 3);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].bytes[QVPOpenReply::kType], kObjMessage);
  EXPECT_EQ(r[0].U16(QVPOpenReply::kNameCount), 2);
  EXPECT_EQ(r[0].U32(QVPOpenReply::kDocSize), kBodyLength);

  const std::vector<Sent> all = Drain();
  std::vector<uint16_t> types;
  for (const Sent& m : all) {
    EXPECT_EQ(m.U16(QVPObjectData::kObjectNumber), 12);
    types.push_back(m.U16(QVPObjectData::kDataType));
  }
  // There is no message for list 5, since the document has no names in it.
  EXPECT_EQ(types, (std::vector<uint16_t>{kDataEnvelope, kDataSubject, kDataTo, kDataBody, kDataBody, kDataEOF}));
  ASSERT_EQ(all.size(), 6u);

  const Sent& env = all[0];
  EXPECT_EQ(env.U32(8), 0x12345678u);
  EXPECT_EQ(env.U16(12), 2);                    // To names
  EXPECT_EQ(env.U16(16), 0);                    // author flags
  EXPECT_EQ(env.PStr(18), "Ann Author");
  // The author text starts at 18 with a length byte and ten characters, so the unique id starts at
  // 29 and the envelope ends at 37.
  const size_t after = 18 + 1 + 10;
  EXPECT_EQ(env.bytes[after], 0x01);            // unique id, most significant byte first
  EXPECT_EQ(env.bytes[after + 3], 0x04);
  EXPECT_EQ(env.bytes.size(), after + 8);

  EXPECT_EQ(all[1].PStr(8), "Hello");  // the whole subject for a client of 5340 or later

  const Sent& to = all[2];
  EXPECT_EQ(to.U16(8), 0x8000 | 2);             // two entries, all sent
  // The first entry starts at byte 12. "Bo" takes three bytes with its length byte and two more
  // belong to the entry, so "Cy" starts at 17.
  EXPECT_EQ(to.PStr(12), "Bo");
  EXPECT_EQ(to.PStr(17), "Cy");

  const uint16_t packet = QVPObjectData::kMaxBytes - 2;
  // The first packet has a bare length. The second adds the last-chunk bit, and its index of 1
  // counts packets, not bytes.
  EXPECT_EQ(all[3].U16(QVPObjectData::kLength), packet);
  EXPECT_EQ(all[4].U16(QVPObjectData::kLength), QVPObjectData::kLastChunk | packet);
  EXPECT_EQ(all[4].U16(QVPObjectData::kIndex), 1);
  EXPECT_EQ(all[3].bytes[QVPObjectData::kBytes], 'a');
  // The second packet starts at body offset `packet`, so its first letter must be the one the
  // fixture put there.
  EXPECT_EQ(all[4].bytes[QVPObjectData::kBytes], static_cast<uint8_t>('a' + packet % 26));
}

// A document renamed since its client had it sends its new names (fields 8000 and 8010, as
// texts) in its envelope's place, and the rest of its stream as always.
TEST_F(ObjStreamTest, ARenamedDocumentSendsItsNewNamesInTheEnvelopesPlace) {
  // The hooks are shared by the whole process, so the old ones are kept and put back once the
  // stream is done.
  const OpenObjHooks saved = OpenObjGetHooks();
  InstallNameUpdateSender();
  (void)Open(7, 0, 0, 1);
  (void)Drain();
  (void)Open(7, 10, 0, 2);
  (void)Drain();
  (void)Open(7, 11, 0, 3);
  bool queued = false;
  // The message has been opened but not yet streamed, so the name changes made below still reach
  // its envelope step.
  OCB* doc = FindOCB(&s_, 12, &queued);
  ASSERT_NE(doc, nullptr);
  // Copies the length byte and four letters, without a terminating zero.
  std::memcpy(doc->name, "\x04Memo", 5);
  const std::string shown = PStrOf("Minutes");
  doc->ofr->header.SetPStr(DocHeader::kDisplayName, 32, reinterpret_cast<const unsigned char*>(shown.data()));
  // The two marks are what makes the stream send the names; changing the texts alone would leave
  // the usual envelope.
  doc->flags |= kOCBNameChanged | kOCBDisplayNameChanged;
  const std::vector<Sent> all = Drain();
  OpenObjSetHooks(saved);
  std::vector<uint16_t> types;
  for (const Sent& m : all) types.push_back(m.U16(QVPObjectData::kDataType));
  EXPECT_EQ(types, (std::vector<uint16_t>{kFieldObjectName, kFieldDisplayName, kDataSubject, kDataTo, kDataBody, kDataBody,
                                          kDataEOF}));
  ASSERT_GE(all.size(), 2u);
  const auto text = [](const Sent& m) {
    return std::string(m.bytes.begin() + QVPObjectData::kBytes, m.bytes.end());
  };
  // Two zero bytes for the text type, the length byte and four letters make 7. The size is given
  // because the leading zeros would otherwise end the string at once. "Minutes" makes 10 in the
  // same way.
  EXPECT_EQ(text(all[0]), std::string("\0\0\x04Memo", 7));
  EXPECT_EQ(text(all[1]), std::string("\0\0\x07Minutes", 10));
  EXPECT_EQ(doc->flags & (kOCBNameChanged | kOCBDisplayNameChanged), 0) << "sent once";
}

TEST_F(ObjStreamTest, SecondOpenAnswers62WithTheSameNumber) {
  (void)Open(7, 0, 0, 1);
  (void)Drain();
  (void)Open(7, 10, 0, 2);
  // The mailbox is asked for again while its first listing still waits in the queue.
  std::vector<Sent> r = Open(7, 10, 0, 5);
  ASSERT_EQ(r.size(), 1u);
  // Code 62 instead of 7 tells the client that the object is open already. The reply still echoes
  // the new client reference, 5.
  EXPECT_EQ(r[0].code, 62);
  EXPECT_EQ(r[0].U16(QVPOpenReply::kResult), 0);
  EXPECT_EQ(r[0].U16(QVPOpenReply::kObjectNumber), 11);
  EXPECT_EQ(r[0].U16(QVPOpenReply::kClientRef), 5);
  // Numbers 10 and 11 are in use, and the second open took no new one.
  EXPECT_EQ(s_.nextObjectNumber, 12u);
}

TEST_F(ObjStreamTest, BadOpensAnswerTheirCode) {
  (void)Open(7, 0, 0, 1);
  (void)Drain();
  (void)Open(7, 10, 0, 2);
  (void)Drain();
  // Object 11 is the mailbox, so the cases with it test the item index. The others name an object
  // that isn't open or one of the built-in containers.
  struct Case {
    int16_t container, index;
    uint16_t result;
  } cases[] = {
      {300, 0, 1005},   // no such open object
      {11, 99, 1005},   // no such item
      {11, 4, 1081},    // the deleted item
      {-7, 139, 1030},  // a memory form that needs a privilege the user lacks
      {-7, 111, 1017},  // no such memory form
      {7, 0, 1030},     // a new chat without the chat privilege
      {9, 0, 1030},     // the search form without its privilege
      {4, 0, 1014},     // the current object (the mailbox, a conference) is no folder
      {11, 1, 4105},    // an item whose file is missing
  };
  for (const Case& c : cases) {
    std::vector<Sent> r = Open(7, c.container, c.index, 9);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 7);
    EXPECT_EQ(r[0].U16(QVPOpenReply::kResult), c.result) << c.container << "," << c.index;
    EXPECT_EQ(r[0].U16(QVPOpenReply::kClientRef), 9);
  }
  // A refused open leaves no retrieval behind and uses up no object number, so the next object
  // would still get 12.
  EXPECT_EQ(s_.retrievalQueue, nullptr);
  EXPECT_EQ(s_.nextObjectNumber, 12u);
}

TEST_F(ObjStreamTest, RetrieveStopsAndRestartsAfterTheFifthItemInReverse) {
  (void)Open(7, 0, 0, 1);
  (void)Drain();
  (void)Open(63, 10, 0, 2, 0x0002);
  // One step has gone out, so 14 items still wait when the stop arrives.
  EXPECT_EQ(Step().size(), 11u);
  // The operation is left at zero, which ends the retrieval. The mailbox itself stays open, as the
  // restart below needs it.
  std::vector<Sent> r = Request(66, {}, {{QVPRetrieveRequest::kObjectNumber, 11}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 66);
  EXPECT_EQ(r[0].U16(0), 0);
  EXPECT_EQ(s_.retrievalQueue, nullptr);
  EXPECT_TRUE(Step().empty());

  // The start of 5 passes by five live items in the order of travel. Bit 0x20 of the order flags
  // turns that order around.
  r = Request(66, {{QVPRetrieveRequest::kStart, 5}},
              {{QVPRetrieveRequest::kObjectNumber, 11}, {QVPRetrieveRequest::kOperation, 1},
               {QVPRetrieveRequest::kDataType, kDataList}, {QVPRetrieveRequest::kOrderFlags, 0x0022}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].U16(0), 0);
  const std::vector<Sent> all = Drain();
  // Twenty items are left after the five passed by, and the end mark makes 21.
  ASSERT_EQ(all.size(), static_cast<size_t>(kMailItems - 5 + 1));
  ExpectItem(all[0], 11, 20, "Item 19", kObjMessage);  // 24, 23, 22, 21, 20 passed by
  // The twentieth and last item, at position 19 just ahead of the end mark.
  ExpectItem(all[kMailItems - 6], 11, 0, "Item 0", kObjMessage);
  ExpectEOF(all.back(), 11);

  // Object 99 isn't open. The reply says so with 1005, while the request itself still returns 0.
  r = Request(66, {}, {{QVPRetrieveRequest::kObjectNumber, 99}, {QVPRetrieveRequest::kOperation, 1}});
  EXPECT_EQ(r[0].U16(0), 1005);
}

// A filter field as a client sends it (big-endian): a short header and a typed value.
void Field(std::vector<uint8_t>& f, uint16_t id, uint16_t type, const std::vector<uint8_t>& data) {
  // The length covers the type word and the data, but not the id or the length itself. Id 1032
  // with type 14 and the value 111 is sent as 04 08 00 06 00 0E 00 00 00 6F.
  const uint16_t n = static_cast<uint16_t>(2 + data.size());
  for (uint16_t v : {id, n, type}) {
    f.push_back(static_cast<uint8_t>(v >> 8));
    f.push_back(static_cast<uint8_t>(v));
  }
  f.insert(f.end(), data.begin(), data.end());
}
void TextField(std::vector<uint8_t>& f, uint16_t id, const std::string& text) {
  // The text has its own length byte inside the value, ahead of its characters. "item 1" gives 7
  // bytes of data and a field length of 9.
  std::vector<uint8_t> d{static_cast<uint8_t>(text.size())};
  d.insert(d.end(), text.begin(), text.end());
  Field(f, id, 0, d);
}

TEST_F(ObjStreamTest, FilteredListingSendsOnlyTheItemsTheFilterAccepts) {
  (void)Open(7, 0, 0, 1);
  (void)Drain();
  (void)Open(63, 10, 0, 2, 0x0002);
  // NOT (name contains "item 1") OR uid = 111: every item but Item 1 and Item 10-19, and Item 11.
  std::vector<uint8_t> f;
  // 1015 is the NOT and 1014 the OR; their data is empty of meaning here and sent as zeros. The
  // NOT covers just the condition that follows it, otherwise Item 11 would be left out.
  Field(f, 1015, 6, {0, 0});
  // Lower case on purpose: it must match "Item 1" as well, so the comparison ignores case.
  TextField(f, 1033, "item 1");
  Field(f, 1014, 6, {0, 0});
  Field(f, 1032, 14, {0, 0, 0, 111});
  {
    AsSession as(&s_);
    // Set before the first step, while the listing still waits in the queue, so the filter applies
    // from the first item on.
    ASSERT_EQ(SetSearchFilter(s_.retrievalQueue, f.data(), static_cast<uint32_t>(f.size())), 0);
    // A retrieval takes one filter. A second is refused with 1019 even when it is the same.
    EXPECT_EQ(SetSearchFilter(s_.retrievalQueue, f.data(), static_cast<uint32_t>(f.size())), 1019);
  }
  std::vector<std::string> names;
  for (const Sent& m : Drain())
    if (m.U16(QVPObjectData::kDataType) == kDataList) names.push_back(m.PStr(QVPItemData::kName));
  // The first condition drops Item 1 and Items 10 to 19, and the id brings Item 11 back. That
  // leaves 15 of the 25.
  EXPECT_EQ(names, (std::vector<std::string>{"Item 0", "Item 2", "Item 3", "Item 4", "Item 5", "Item 6", "Item 7",
                                             "Item 8", "Item 9", "Item 11", "Item 20", "Item 21", "Item 22",
                                             "Item 23", "Item 24"}));
}

TEST_F(ObjStreamTest, FilterWhoseFieldsRunPastTheBytesReceivedIsRefused) {
  (void)Open(7, 0, 0, 1);
  (void)Drain();
  (void)Open(63, 10, 0, 2, 0x0002);
  std::vector<uint8_t> textTooLong;
  Field(textTooLong, 1033, 0, {9, 'a', 'b'});  // a 9-character text in a 3-byte value
  std::vector<uint8_t> headerTooLong;
  Field(headerTooLong, 1032, 14, {0, 0, 0, 1});
  // The field length still says 6, but five bytes are left after it.
  headerTooLong.pop_back();                     // the value ends before its length
  // The id and one byte of the length, so the header itself is cut.
  std::vector<uint8_t> cutHeader{0x04, 0x09, 0x00};
  std::vector<uint8_t> textWithoutLength;
  // The field length of 2 is correct and covers the type word, but no byte is left for the length
  // of the text.
  Field(textWithoutLength, 1033, 0, {});  // a text value of its type word alone
  AsSession as(&s_);
  for (const auto* f : {&textTooLong, &headerTooLong, &cutHeader, &textWithoutLength}) {
    EXPECT_EQ(SetSearchFilter(s_.retrievalQueue, f->data(), static_cast<uint32_t>(f->size())), 1007);
    // A refused filter must leave none behind. Otherwise the next round would be answered with
    // 1019 and not 1007.
    EXPECT_FALSE(HasSearchFilter(s_.retrievalQueue));
  }
}

TEST_F(ObjStreamTest, QueryOpensTheNextItemOfTheThreadOrTheContainerItself) {
  (void)Open(7, 0, 0, 1);
  (void)Drain();
  (void)Open(63, 10, 0, 2, 0x0002);
  (void)Drain();
  // The query opens Item 6, whose file SetUp doesn't write.
  ASSERT_TRUE(env_.Write("MB/M6", Message()));
  // Record 2 (Item 2) starts the thread; the next of it is record 7 (Item 6).
  std::vector<Sent> r = Request(63, {}, {{0, 11}, {2, 2}, {4, 3}, {6, 0x0040}, {8, kQuerySameThread}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].U16(QVPOpenReply::kItemResult), 0);
  // Item 6 is at record 7, because the deleted record 4 counts as well.
  EXPECT_EQ(r[0].U16(QVPOpenReply::kItemIndex), 7);
  EXPECT_EQ(r[0].U16(QVPOpenReply::kItemRecord + QVPOpenReply::kObjectNumber), 12);
  EXPECT_EQ(r[0].U16(QVPOpenReply::kItemRecord + QVPOpenReply::kNameCount), 2);
  // Bit 0x0020 makes the search run backward from record 10, which is Item 9. It comes to record
  // 7, already open as object 12, hence the reply 62.
  r = Request(63, {}, {{0, 11}, {2, 10}, {4, 3}, {6, 0x0040 | 0x0020}, {8, kQuerySameThread}});
  EXPECT_EQ(r[0].code, 62);  // Item 9 backward to Item 6, open already
  EXPECT_EQ(r[0].U16(QVPOpenReply::kObjectNumber), 12);
  // Record 11 is Item 10, which belongs to no thread, so there is no next item to look for.
  r = Request(63, {}, {{0, 11}, {2, 11}, {4, 3}, {6, 0x0040}, {8, kQuerySameThread}});
  EXPECT_EQ(r[0].U16(QVPOpenReply::kItemResult), 1020);  // Item 10 has no thread
  // Index 0 plays no part without options: the reply names object 11, the mailbox, and not the
  // message at that index.
  r = Request(63, {}, {{0, 11}, {2, 0}, {4, 3}, {6, 0x0040}, {8, 0}});
  EXPECT_EQ(r[0].code, 62);  // no options: the container itself, open already
  EXPECT_EQ(r[0].U16(QVPOpenReply::kObjectNumber), 11);
}

TEST_F(ObjStreamTest, ContainerCutShortIsRefusedAtOpenAndNothingStreams) {
  // The header counts 30 records; the file holds 20. The store refuses such a container as
  // damaged (the audit repairs it) instead of reading counts the file cannot back.
  std::vector<ItemRec> items;
  for (int i = 0; i < 20; ++i) items.push_back(ListItem(kObjMessage, "Cut " + std::to_string(i), mailDir_, "C"));
  std::string file = ContainerFile(kObjFolder, items);
  DirHeader h;
  ASSERT_TRUE(h.FromBytes(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
  // Just the count in the header changes. The records and the file size stay as they are, so the
  // header now claims ten records that aren't there.
  h.SetU16(DirHeader::kItemCount, 30);
  // Replaces the header by one of the same size, which keeps the item records at their offsets.
  file.replace(0, DirHeader::kSize, reinterpret_cast<const char*>(h.bytes()), DirHeader::kSize);
  ASSERT_TRUE(env_.Write("MB/ENInfo", file));
  (void)Open(7, 0, 0, 1);
  (void)Drain();
  const std::vector<Sent> r = Open(63, 10, 0, 2, 0x0002);
  ASSERT_EQ(r.size(), 1u);
  // The desktop still opens and lists its item. The damage is reported in the item result, when
  // the mailbox file itself is read.
  EXPECT_EQ(r[0].U16(QVPOpenReply::kItemResult), 1007);
  EXPECT_EQ(s_.retrievalQueue, nullptr);
}

TEST_F(ObjStreamTest, PreferenceFormIsMadeInTheUsersFolderAndOpenedOnce) {
  vell::testing::MarkSaves ids(1000, 1000);  // new objects take unique ids
  AsSession as(&s_);
  // The form is stored as UserPref in the user's home folder, so the home must be set before the
  // open.
  SetSessionHome(&s_, 1, static_cast<uint32_t>(folder_));
  // Container 6 asks for the preference form. It is the first object opened in this test and so
  // gets number 10.
  std::vector<Sent> r = Open(7, 6, 0, 31);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 7);
  EXPECT_EQ(r[0].U16(QVPOpenReply::kResult), 0);
  EXPECT_EQ(r[0].bytes[QVPOpenReply::kType], kObjFormDoc);
  EXPECT_EQ(r[0].U16(QVPOpenReply::kFormId), 127);
  EXPECT_FALSE(env_.Read("C1/UserPref").empty());
  std::vector<Sent> all = Drain();
  ASSERT_FALSE(all.empty());
  ExpectEOF(all.back(), 10);
  // The second request finds the form open and gets the same object back, not a second form.
  r = Open(7, 6, 0, 32);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 62);
  EXPECT_EQ(r[0].U16(QVPOpenReply::kObjectNumber), 10);

  // Without this bit the same request is answered with 1030, as the test of bad opens shows.
  s_.privileges[0] |= 0x8000;  // the search form's privilege
  r = Open(7, 9, 0, 33);
  EXPECT_EQ(r[0].U16(QVPOpenReply::kResult), 0);
  EXPECT_EQ(r[0].U16(QVPOpenReply::kFormId), 8000);
}

// The search form asked for while the user looks at a folder (the session's current object)
// takes that folder as its parent, and its name, so that a search sent from it walks the
// folder; asked for again while it is itself current it keeps that folder; closed, it lets
// go of the folder (the teardown finds nothing left over).
TEST_F(ObjStreamTest, TheSearchFormTakesTheFolderTheUserLooksAtAsItsParent) {
  vell::testing::MarkSaves ids(1000, 1000);
  AsSession as(&s_);
  SetSessionHome(&s_, 1, static_cast<uint32_t>(folder_));
  s_.privileges[0] |= 0x8000;  // the search form's privilege
  // Opening the desktop makes it the current object, which is what the search form then takes as
  // its parent.
  std::vector<Sent> r = Open(7, 0, 0, 1);
  ASSERT_EQ(r[0].U16(QVPOpenReply::kResult), 0);
  (void)Drain();
  OCB* folder = FindOCB(&s_, r[0].U16(QVPOpenReply::kObjectNumber), nullptr);
  ASSERT_NE(folder, nullptr);
  // The count before the form exists. The checks below compare with it, since the folder's own
  // references are not the point here.
  const int32_t held = folder->refCount;

  r = Open(7, 9, 0, 2);
  ASSERT_EQ(r[0].U16(QVPOpenReply::kResult), 0);
  (void)Drain();
  OCB* form = FindOCB(&s_, r[0].U16(QVPOpenReply::kObjectNumber), nullptr);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->parent, folder);
  // The form holds one reference to its parent, so the folder can't go away while the form still
  // points to it.
  EXPECT_EQ(folder->refCount, held + 1);
  // Compares the length byte and the characters it counts; bytes after the name may differ.
  EXPECT_EQ(0, std::memcmp(form->name, folder->name, static_cast<size_t>(folder->name[0]) + 1));

  r = Open(7, 9, 0, 3);
  EXPECT_EQ(r[0].code, 62);
  EXPECT_EQ(form->parent, folder) << "the form itself is no folder to search";
  // Asking again must not take a second reference, because closing the form gives back just one.
  EXPECT_EQ(folder->refCount, held + 1);

  // Closed by hand here, so that the release of the parent can be seen before the teardown closes
  // the rest.
  EXPECT_EQ(ObjClose(form, kCloseFromOpenList), 0);
  EXPECT_EQ(folder->refCount, held);
}

TEST_F(ObjStreamTest, ContainerSendsItsFormsAreaBeforeItsItems) {
  // Builds the container by hand to get a 30-byte forms area between the header and the items. The
  // item start is moved by the same 30 bytes, or the items would be read from the wrong place.
  DirHeader h = DirHeader::New(kObjFolder, 0);
  h.SetU32(DirHeader::kPreIndexNew, 30);
  h.SetU32(DirHeader::kPreIndexBytes, 30);
  h.SetU32(DirHeader::kItemStart, DirHeader::kSize + 30);
  h.SetU16(DirHeader::kItemCount, 2);
  std::string file(reinterpret_cast<const char*>(h.bytes()), DirHeader::kSize);
  file.append(30, 'F');
  for (int i = 0; i < 2; ++i) {
    const ItemRec item = ListItem(kObjMessage, "Form item " + std::to_string(i), mailDir_, "X");
    file.append(reinterpret_cast<const char*>(item.bytes()), kItemFixedSize);
  }
  ASSERT_TRUE(env_.Write("MB/ENInfo", file));
  (void)Open(7, 0, 0, 1);
  (void)Drain();
  (void)Open(7, 10, 0, 2);
  const std::vector<Sent> all = Drain();
  // One message for the forms area, two items and the end mark.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].U16(QVPObjectData::kDataType), kDataForm);
  // The forms area fits in one packet, so the length of 30 comes with the last-chunk bit.
  EXPECT_EQ(all[0].U16(QVPObjectData::kLength), QVPObjectData::kLastChunk | 30);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&all[0].bytes[QVPObjectData::kBytes]), 30), std::string(30, 'F'));
  EXPECT_EQ(all[1].PStr(QVPItemData::kName), "Form item 0");
  EXPECT_EQ(all[2].PStr(QVPItemData::kName), "Form item 1");
  ExpectEOF(all[3], 11);
}

TEST(QuerySettings, SizeLimitIsReadOnlyFromTheBytesReceived) {
  uint8_t rec[kQVPRecordSize] = {};
  const std::string text = "SZ = 120";
  // The settings are a text with a length byte in front, placed in an otherwise zeroed record.
  rec[QVPOpenPathRequest::kSettings] = static_cast<uint8_t>(text.size());
  std::memcpy(rec + QVPOpenPathRequest::kSettings + 1, text.data(), text.size());
  // The number of bytes up to and including the last digit, so one byte less cuts the 0 off 120.
  const int32_t whole = QVPOpenPathRequest::kSettings + 1 + static_cast<int32_t>(text.size());
  struct Case {
    int32_t length;
    int32_t sizeK;
  } cases[] = {{whole, 120}, {kQVPRecordSize, 120}, {whole - 1, 12}, {QVPOpenPathRequest::kSettings + 3, 0}, {0, 0}};
  // With the last byte missing, "SZ = 12" is left and gives 12. Three bytes hold the length and
  // "SZ" alone, so there is no number and the answer is 0, as for an empty record.
  for (const Case& c : cases) EXPECT_EQ(QuerySizeLimitK(rec, c.length), c.sizeK) << c.length;
  rec[QVPOpenPathRequest::kSettings] = 255;  // a length byte beyond the record is cut at its end
  // The bytes after the text are zero, so the number still ends after 120 although the claimed
  // length runs on.
  EXPECT_EQ(QuerySizeLimitK(rec, kQVPRecordSize), 120);
}

}  // namespace
