// A logged-in session answered over a real link on 127.0.0.1: the client opens the desktop
// and its mailbox with request 7 and receives their listings as object data, as the
// dispatcher sends them between requests.
#include "server/dispatch/dispatchreset.h"
#include "server/dispatch/objrequests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_link.h"
#include "protocol/qvp_records.h"
#include "protocol/tests/linkpair_fixture.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/requesttable.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/service/tests/listing_fixture.h"
#include "server/store/tests/storecore_fixture.h"

namespace {

using vell::testing::AsSession;
using vell::testing::Obj;

using vell::testing::ContainerFile;
using vell::testing::ListItem;
using vell::testing::PStrOf;

// One event as the client got it: its code and a full copy of its fixed-size record. The accessors
// take byte offsets into that record, and PStr reads a length byte at the offset followed by that
// many characters.
struct Message {
  int32_t code;
  std::vector<uint8_t> record;
  uint16_t U16(int32_t at) const { return QVPRec16(record.data(), at); }
  uint32_t U32(int32_t at) const { return QVPRec32(record.data(), at); }
  std::string PStr(int32_t at) const { return std::string(reinterpret_cast<const char*>(&record[at + 1]), record[at]); }
};

// SetUp writes a desktop holding one mailbox, a mailbox holding 25 notes and one note file, then
// joins two links and hands the server end to a session already marked as logged in. Both ends run
// in this one thread, so nothing moves unless OpenAndStream idles the links and calls the
// dispatcher.
class ObjRequestsOverALink : public vell::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    const int32_t mail = static_cast<int32_t>(env_.MakeFolder("MB"));
    ItemRec box = ListItem(kObjConference, "MailBox", mail, "ENInfo");
    box.SetU32(ItemRec::kModified, 0x5A5A0102);
    box.SetU16(ItemRec::kIconPos, 30);
    box.SetU16(ItemRec::kIconPos + 2, 15);
    box.SetU16(ItemRec::kIconId, 23009);
    const std::string subject = PStrOf("Your mail");
    box.SetPStr(ItemRec::kSubject, ItemRec::kSubjectField, reinterpret_cast<const unsigned char*>(subject.data()));
    ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {box})));
    std::vector<ItemRec> items;
    // All 25 items name the same file, N, so the single document written to MB/N below serves
    // whichever note is opened. Only the item names differ, "Note 0" to "Note 24".
    for (int i = 0; i < 25; ++i) items.push_back(ListItem(kObjMessage, "Note " + std::to_string(i), mail, "N"));
    ASSERT_TRUE(env_.Write("MB/ENInfo", ContainerFile(kObjFolder, items)));
    // Every note's file: a message to "Bo" with a body of 1,500 bytes.
    DocHeader h;
    // The counts in the header must agree with what is appended after it: one name record for
    // kToCount 1 and 1,500 bytes for kBodyLength.
    h.SetU32(DocHeader::kMagic, kObjMagic);
    h.SetU32(DocHeader::kSendTime, 0x11223344);
    h.SetU16(DocHeader::kToCount, 1);
    h.SetU32(DocHeader::kBodyLength, 1500);
    const std::string author = PStrOf("Ann");
    h.SetPStr(DocHeader::kAuthor, NameID::kNameField, reinterpret_cast<const unsigned char*>(author.data()));
    NameID to;
    const std::string bo = PStrOf("Bo");
    to.SetPStr(NameID::kName, NameID::kNameField, reinterpret_cast<const unsigned char*>(bo.data()));
    std::string doc(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize);
    doc.append(reinterpret_cast<const char*>(to.bytes()), kNameIDSize);
    // The digits repeat every ten bytes, so the byte at offset n is the last digit of n. A lost or
    // doubled chunk then shows in the length or in the closing digits.
    for (int i = 0; i < 1500; ++i) doc.push_back(static_cast<char>('0' + i % 10));
    ASSERT_TRUE(env_.Write("MB/N", doc));

    // Local port 0 lets the system pick a free port. The listener therefore has to exist before
    // the calling string is built, since ListeningPort supplies the number the client dials.
    ASSERT_EQ(MakeLink(&server_, kConnTCPStream, "TCPLISTEN 1 TCPLOCPORT 0 ORIG 0 MODEM 0", nullptr, nullptr, nullptr,
                       nullptr, nullptr, 1).code(), 0);
    const std::string calling =
        "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(vell::testing::ListeningPort(server_)) + " MODEM 0";
    ASSERT_EQ(MakeLink(&client_, kConnTCPStream, calling.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0).code(),
              0);
    vell::testing::ConnectPair(client_, server_);

    s_.number = 1;
    s_.memLimit = 10000000;
    s_.clientVersion = 5802;
    s_.state = kSessLoggedIn;
    s_.link = server_;
    SetSessionHome(&s_, 1, static_cast<uint32_t>(folder_));
    ASSERT_EQ(InstallRequestTable(), 0);
  }
  void TearDown() override {
    // The test never asks for its objects to be closed, so they are still open here. Closing them
    // has to come before the memory check, which expects everything charged to the session to have
    // been given back.
    CloseObjectsOfSession(&s_);
    EXPECT_EQ(s_.memUsed, 0);
    ResetDispatchState();
    vell::testing::ClosePair(client_, server_);
  }

  // Sends request 7 and runs the server until the object's end of data has arrived; every
  // message the client received.
  std::vector<Message> OpenAndStream(int16_t container, int16_t index, uint16_t clientRef) {
    // Starts zeroed so that fields of the request not set below go out as 0.
    uint8_t rec[kQVPRecordSize] = {};
    (void)QVPSet16(rec, QVPOpenRequest::kContainer, static_cast<uint16_t>(container));
    (void)QVPSet16(rec, QVPOpenRequest::kIndex, static_cast<uint16_t>(index));
    (void)QVPSet16(rec, QVPOpenRequest::kClientRef, clientRef);
    EXPECT_EQ(LinkSendEvent(client_, 7, rec, 0).code(), 0);
    std::vector<Message> got;
    // Each round idles both links, gives the dispatcher one turn and takes at most one event from
    // the client. The round ends the wait once the newest message is a code 8 with kDataEOF, so on
    // success that message is the last element of the result.
    EXPECT_TRUE(vell::testing::UntilPair([&] {
      (void)LinkIdle(client_);
      (void)LinkIdle(server_);
      {
        // The braces limit this guard to the dispatcher call; the client's read below runs after
        // it is gone.
        AsSession as(&s_);
        RequestDispatcher(&s_);
      }
      int32_t code = 0, eventFlag = 0;
      uint8_t record[kQVPRecordSize] = {};
      EXPECT_EQ(LinkGetEvent(client_, &code, record, &eventFlag).code(), 0);
      // Code 0 means no event was waiting this round. The record is copied because the buffer
      // lives only for one round.
      if (code != 0) got.push_back({code, std::vector<uint8_t>(record, record + kQVPRecordSize)});
      return !got.empty() && got.back().code == 8 && got.back().U16(QVPObjectData::kDataType) == kDataEOF;
    }));
    return got;
  }

  Session s_;
  LCB* server_ = nullptr;
  LCB* client_ = nullptr;
};

// The three opens build on each other: the desktop's object number is the container for the
// mailbox, and the mailbox's number is the container for the note. The client references 41, 42
// and 43 differ so that a reply can be matched to its request.
TEST_F(ObjRequestsOverALink, DesktopAndMailboxStreamTheirItemsBetweenRequests) {
  std::vector<Message> desk = OpenAndStream(0, 0, 41);
  // The reply, the one mailbox item and the end of data. The assertion also guards the indexing
  // below if the wait gave up early.
  ASSERT_EQ(desk.size(), 3u);
  EXPECT_EQ(desk[0].code, 7);
  EXPECT_EQ(desk[0].U16(QVPReply::kResult), 0);
  EXPECT_EQ(desk[0].record[QVPOpenReply::kType], kObjDeskTop);
  EXPECT_EQ(desk[0].U16(QVPOpenReply::kObjectNumber), 10);
  EXPECT_EQ(desk[0].U16(QVPOpenReply::kClientRef), 41);
  EXPECT_EQ(desk[1].code, 8);
  EXPECT_EQ(desk[1].U16(QVPObjectData::kObjectNumber), 10);
  EXPECT_EQ(desk[1].U16(QVPObjectData::kDataType), kDataList);
  EXPECT_EQ(desk[1].record[QVPItemData::kKind], kObjConference);
  EXPECT_EQ(desk[1].U32(QVPItemData::kModified), 0x5A5A0102u);
  // The two halves of kIconPos written in SetUp come back separately, the first as kIconV and the
  // one two bytes on as kIconH.
  EXPECT_EQ(desk[1].U16(QVPItemData::kIconV), 30);
  EXPECT_EQ(desk[1].U16(QVPItemData::kIconH), 15);
  EXPECT_EQ(desk[1].U16(QVPItemData::kIconId), 23009);
  EXPECT_EQ(desk[1].PStr(QVPItemData::kName), "MailBox");
  EXPECT_EQ(desk[1].PStr(QVPItemData::kSubject), "Your mail");

  // Container 10 is the number the desktop was just given, and index 0 is its only item, the
  // mailbox.
  std::vector<Message> mail = OpenAndStream(10, 0, 42);
  ASSERT_EQ(mail.size(), 1u + 25u + 1u);
  EXPECT_EQ(mail[0].code, 7);
  EXPECT_EQ(mail[0].U16(QVPOpenReply::kObjectNumber), 11);
  EXPECT_EQ(mail[0].U16(QVPOpenReply::kClientRef), 42);
  std::vector<uint16_t> indexes;
  // Skips the reply at the front and the end of data at the back, leaving the 25 items.
  for (size_t i = 1; i + 1 < mail.size(); ++i) {
    EXPECT_EQ(mail[i].code, 8);
    EXPECT_EQ(mail[i].U16(QVPObjectData::kObjectNumber), 11);
    EXPECT_EQ(mail[i].U16(QVPObjectData::kDataType), kDataList);
    const uint16_t index = mail[i].U16(QVPObjectData::kIndex);
    indexes.push_back(index);
    // The name is built from the index in the message, not from the loop counter, so this checks
    // that the two belong together whatever the order. The order itself is compared afterwards.
    const std::string name = "Note " + std::to_string(index);
    EXPECT_EQ(mail[i].PStr(QVPItemData::kName), name);
  }
  // In item order: the session's rights on the mailbox do not include its saved view order.
  std::vector<uint16_t> expected;
  for (int i = 0; i < 25; ++i) expected.push_back(static_cast<uint16_t>(i));
  EXPECT_EQ(indexes, expected);

  // A note: envelope, names and the body in chunks the link's data size allows.
  std::vector<Message> note = OpenAndStream(11, 3, 43);
  // The least possible is the reply, the envelope, the names, one body chunk and the end of data.
  // The number of chunks is left open because it depends on the link.
  ASSERT_GE(note.size(), 5u);
  EXPECT_EQ(note[0].code, 7);
  EXPECT_EQ(note[0].record[QVPOpenReply::kType], kObjMessage);
  EXPECT_EQ(note[1].U16(QVPObjectData::kDataType), 3);
  EXPECT_EQ(note[1].U32(8), 0x11223344u);
  EXPECT_EQ(note[1].U16(12), 1);
  EXPECT_EQ(note[1].PStr(18), "Ann");
  EXPECT_EQ(note[2].U16(QVPObjectData::kDataType), 4);
  EXPECT_EQ(note[2].U16(8), 0x8001);
  EXPECT_EQ(note[2].PStr(12), "Bo");
  std::string body;
  for (size_t i = 3; i + 1 < note.size(); ++i) {
    EXPECT_EQ(note[i].U16(QVPObjectData::kDataType), 6);
    const uint16_t word = note[i].U16(QVPObjectData::kLength);
    // The last chunk sits just before the end of data, at size - 2. With six messages the chunks
    // are 3 and 4, and only 4 may carry the flag.
    EXPECT_EQ((word & QVPObjectData::kLastChunk) != 0, i + 2 == note.size());
    // The length word also holds the last-chunk flag, so it is masked to get the byte count.
    body.append(reinterpret_cast<const char*>(&note[i].record[QVPObjectData::kBytes]), word & QVPObjectData::kLengthMask);
  }
  // Has to stop the test on a mismatch, since substr throws when its start lies beyond the end of
  // the string.
  ASSERT_EQ(body.size(), 1500u);
  EXPECT_EQ(body.substr(1490), "0123456789");
}

}  // namespace
