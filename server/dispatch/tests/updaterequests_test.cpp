// Requests 9, 10 and 11 answered through the dispatcher for a logged-in session: a note is
// opened with request 7, changed, closed, and its file and a second open show the change.
#include "server/dispatch/updaterequests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "runtime/klcodepage.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/requesttable.h"
#include "server/dispatch/objrequests.h"
#include "server/service/driveret.h"
#include "server/service/itemattr.h"
#include "server/service/objopen.h"
#include "server/service/objupdate.h"
#include "server/service/retrieval.h"
#include "server/service/tests/listing_fixture.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/format/objformat.h"
#include "server/store/objects/objlock.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/sysformat.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/objtypes.h"
#include "server/dispatch/tests/request_fixture.h"
#include "server/dispatch/tests/stats_capture.h"
#include "server/store/tests/storecore_fixture.h"

namespace {

using vell::testing::AsSession;
using vell::testing::ContainerFile;
using vell::testing::ListItem;

using Sent = vell::testing::SentMessage;
std::vector<Sent>& gSent = vell::testing::SentMessages();
uint16_t kNote = 0;  // the note's client object number in the current open

const std::string kBody = "abcdefghijklmnopqrst";

class UpdateRequests : public vell::testing::RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    // The mailbox and the note lie in the user's own folder, where the user may write.
    const int32_t home = static_cast<int32_t>(folder_);
    ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {ListItem(kObjConference, "MailBox", home, "MBox")})));
    ASSERT_TRUE(env_.Write("C1/MBox", ContainerFile(kObjFolder, {ListItem(kObjMessage, "Note", home, "N", kItemOutgoing)})));
    DocHeader h;
    h.SetU32(DocHeader::kMagic, kObjMagic);
    h.SetU32(DocHeader::kBodyLength, static_cast<uint32_t>(kBody.size()));
    std::string doc(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize);
    ASSERT_TRUE(env_.Write("C1/N", doc + kBody));
    s_.userId = 0;
    ASSERT_EQ(OpenNote(), 0);
  }

  // Opens the desktop, the mailbox in it and the note in that; kNote names the note.
  int32_t OpenNote() {
    int32_t e = Open(0, 0);
    if (e == 0) e = Open(opened_, 0);
    if (e == 0) e = Open(opened_, 0);
    kNote = opened_;
    return e;
  }
  // The note's body as a fresh open streams it.
  std::string StreamedBody() {
    CloseObjectsOfSession(&s_);
    EXPECT_EQ(OpenNote(), 0);
    const std::vector<Sent> sent = Stream();
    std::string body;
    for (const Sent& m : sent) {
      if (m.code == 8 && m.U16(QVPObjectData::kObjectNumber) == kNote && m.U16(QVPObjectData::kDataType) == 6) {
        body.append(reinterpret_cast<const char*>(&m.record[QVPObjectData::kBytes]), m.U16(QVPObjectData::kLength) & QVPObjectData::kLengthMask);
      }
    }
    return body;
  }

  static std::vector<uint8_t> Update(uint16_t dataType, uint32_t offset, const std::string& bytes) {
    std::vector<uint8_t> r(kQVPRecordSize);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, kNote);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, dataType);
    (void)QVPSet32(r.data(), QVPUpdateRequest::kOffset, offset);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kCount, static_cast<uint16_t>(bytes.size()));
    std::memcpy(&r[QVPUpdateRequest::kBytes], bytes.data(), bytes.size());
    return r;
  }
  static std::vector<uint8_t> Insert(uint16_t dataType, uint32_t offset, const std::string& bytes,
                                     uint32_t length = 0xFFFFFFFF) {
    std::vector<uint8_t> r(kQVPRecordSize);
    (void)QVPSet16(r.data(), QVPInsertRequest::kObject, kNote);
    (void)QVPSet16(r.data(), QVPInsertRequest::kDataType, dataType);
    (void)QVPSet32(r.data(), QVPInsertRequest::kOffset, offset);
    (void)QVPSet16(r.data(), QVPInsertRequest::kLength,
                   static_cast<uint16_t>(length == 0xFFFFFFFF ? bytes.size() : length));
    std::memcpy(&r[QVPInsertRequest::kBytes], bytes.data(), bytes.size());
    return r;
  }
  static std::vector<uint8_t> Delete(uint16_t dataType, uint32_t offset, uint32_t length) {
    std::vector<uint8_t> r(kQVPRecordSize);
    (void)QVPSet16(r.data(), QVPDeleteRequest::kObject, kNote);
    (void)QVPSet16(r.data(), QVPDeleteRequest::kDataType, dataType);
    (void)QVPSet32(r.data(), QVPDeleteRequest::kOffset, offset);
    (void)QVPSet32(r.data(), QVPDeleteRequest::kLength, length);
    return r;
  }
  // A form field update: the typed value is a big-endian wire type and, for a text (wire
  // type 0), its length byte and characters; other wire types carry `value` as it is.
  static std::vector<uint8_t> FieldUpdate(uint16_t fieldId, uint16_t wire, const std::string& value) {
    std::vector<uint8_t> r(kQVPRecordSize);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, kNote);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, fieldId);
    size_t at = QVPUpdateRequest::kCount;
    r[at++] = static_cast<uint8_t>(wire >> 8);
    r[at++] = static_cast<uint8_t>(wire);
    if (wire == 0) r[at++] = static_cast<uint8_t>(value.size());
    std::memcpy(&r[at], value.data(), std::min(value.size(), r.size() - at));
    return r;
  }

  uint32_t StoredBodyLength() const {
    DocHeader h;
    const std::string file = env_.Read("C1/N");
    EXPECT_GE(file.size(), DocHeader::kSize);
    std::memcpy(h.bytes(), file.data(), DocHeader::kSize);
    return h.U32(DocHeader::kBodyLength);
  }

};

// A second session shows the same mailbox; the note's item in it is changed by the first.
class ItemAttributes : public UpdateRequests {
 protected:
  void SetUp() override {
    UpdateRequests::SetUp();
    mailbox_ = static_cast<uint16_t>(kNote - 1);
    s_.userId = 7;  // not the owner of the note's item
    ASSERT_EQ(Open(0, 0, &other_), 0);
    ASSERT_EQ(Open(opened_, 0, &other_), 0);
  }
  // Request 9 on the mailbox: `field` of item 0 with the flag value `value`.
  std::vector<uint8_t> Attribute(uint16_t field, uint16_t value) const {
    std::vector<uint8_t> r(kQVPRecordSize);
    (void)QVPSet16(r.data(), 0, mailbox_);
    (void)QVPSet16(r.data(), 2, field);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kFlagValue, value);
    return r;
  }
  ItemRec StoredItem() {
    OCB* box = FindOCB(&s_, mailbox_, nullptr);
    EXPECT_NE(box, nullptr);
    ItemRec item;
    int32_t offset = 0;
    AsSession as(&s_);
    EXPECT_EQ(GetItemRec(box->ofr, 0, &offset, &item), 0);
    return item;
  }

  uint16_t mailbox_ = 0;
};

TEST_F(ItemAttributes, MarkingAnItemIsSignalledToEverySessionShowingTheFolder) {
  // The own mailbox does not give the right to mark items.
  EXPECT_EQ(Request(9, Attribute(16, 1)), 1030);
  EXPECT_EQ(TakeSessionEvent(&other_), nullptr);
  FindOCB(&s_, mailbox_, nullptr)->rights |= 0x0080;
  EXPECT_EQ(Request(9, Attribute(16, 1)), 0);
  EXPECT_EQ(StoredItem().flags() & 0x0002, 0x0002);
  for (Session* s : {&other_, &s_}) {
    SessionEvent* e = TakeSessionEvent(s);
    ASSERT_NE(e, nullptr) << s->number;
    EXPECT_EQ(e->kind, kEventItemChanged);
    uint32_t index = 1;
    std::memcpy(&index, e->payload, 4);
    EXPECT_EQ(index, 0u);
    ObjectId id;
    std::memcpy(&id, e->payload + 8, sizeof id);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.name + 1), id.name[0]), "MBox");
    ItemRec item;
    std::memcpy(item.bytes(), e->payload + 8 + sizeof id, kItemRecMax);
    EXPECT_EQ(item.flags() & 0x0002, 0x0002);
    DisposeSessionEvent(&e);
  }
  // Flag 15 changes quietly.
  EXPECT_EQ(Request(9, Attribute(15, 1)), 0);
  EXPECT_EQ(StoredItem().flags() & 0x0080, 0x0080);
  EXPECT_EQ(TakeSessionEvent(&other_), nullptr);
  EXPECT_EQ(Request(9, Attribute(16, 0)), 0);
  EXPECT_EQ(StoredItem().flags() & 0x0082, 0x0080);
}

// With its statistics switched on, an approval is a line of event 27: the approval's mark,
// the subject, the item's unique id and its place.
TEST_F(ItemAttributes, AnApprovalIsAStatisticsLine) {
  vell::testing::StatsCapture stats({27}, ';');
  FindOCB(&s_, mailbox_, nullptr)->rights |= 0x0080;
  EXPECT_EQ(Request(9, Attribute(16, 1)), 0);
  ASSERT_EQ(stats.lines.size(), 1u);
  const std::string& line = stats.lines[0];
  EXPECT_EQ(line.substr(0, 11), "27:Approve;") << line;
  EXPECT_NE(line.find(";0;;" + std::to_string(StoredItem().uid()) + ";("), std::string::npos) << line;
}

TEST_F(ItemAttributes, ExpiryOfAnotherUsersItemNeedsTheEditRight) {
  std::vector<uint8_t> r(kQVPRecordSize);
  (void)QVPSet16(r.data(), 0, mailbox_);
  (void)QVPSet32(r.data(), QVPUpdateRequest::kExpiry, 0x12345678);
  EXPECT_EQ(Request(20, r), 0);
  EXPECT_EQ(StoredItem().U32(ItemRec::kExpiry), 0x12345678u);
  FindOCB(&s_, mailbox_, nullptr)->rights &= ~0x0020u;
  (void)QVPSet32(r.data(), QVPUpdateRequest::kExpiry, 5);
  EXPECT_EQ(Request(20, r), 1030);
  EXPECT_EQ(StoredItem().U32(ItemRec::kExpiry), 0x12345678u);
  EXPECT_EQ(Request(9, Attribute(3, 1)), 1017);  // no such attribute of an item
}

// Field 1 from a client: icon, flag 0x0040, subject and name in one record; a locked item keeps
// its name; field 9 is the subject alone and 8020 a word of the record. None is announced.
TEST_F(ItemAttributes, WholeChangeSubjectAndWordOfAnItem) {
  auto text = [](std::vector<uint8_t>* r, size_t at, const std::string& t) {
    (*r)[at] = static_cast<uint8_t>(t.size());
    std::memcpy(r->data() + at + 1, t.data(), t.size());
  };
  auto textOf = [](const ItemRec& item, size_t at, size_t field) {
    unsigned char p[64] = {};
    item.GetPStr(at, field, p);
    return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
  };
  std::vector<uint8_t> whole = Attribute(1, 0);
  (void)QVPSet16(whole.data(), QVPUpdateRequest::kFlagBits, 0x0040);
  (void)QVPSet16(whole.data(), QVPUpdateRequest::kIconId, 321);
  text(&whole, QVPUpdateRequest::kItemName, "Renamed");
  text(&whole, QVPUpdateRequest::kItemSubject, "A new subject");
  ASSERT_EQ(Request(9, whole), 0);
  ItemRec item = StoredItem();
  EXPECT_EQ(item.flags() & 0x0040, 0x0040);
  EXPECT_EQ(item.I16(ItemRec::kIconId), 321);
  EXPECT_EQ(textOf(item, ItemRec::kName, ItemRec::kNameField), "Renamed");
  EXPECT_EQ(textOf(item, ItemRec::kSubject, ItemRec::kSubjectField), "A new subject");
  EXPECT_EQ(TakeSessionEvent(&other_), nullptr);

  // A name that could leave its folder is refused, and nothing of the record is kept.
  text(&whole, QVPUpdateRequest::kItemName, "../x");
  (void)QVPSet16(whole.data(), QVPUpdateRequest::kIconId, 7);
  EXPECT_EQ(Request(9, whole), 1030);
  EXPECT_EQ(StoredItem().I16(ItemRec::kIconId), 321);

  std::vector<uint8_t> subject = Attribute(9, 0);
  text(&subject, QVPUpdateRequest::kText, "Only the subject");
  ASSERT_EQ(Request(9, subject), 0);
  EXPECT_EQ(textOf(StoredItem(), ItemRec::kSubject, ItemRec::kSubjectField), "Only the subject");
  EXPECT_EQ(textOf(StoredItem(), ItemRec::kName, ItemRec::kNameField), "Renamed");

  // Field 8020: a 32-bit number (wire type 14) into the record's word at 176.
  std::vector<uint8_t> word = Attribute(8020, 0);
  const uint8_t number[] = {0x00, 0x0E, 0x00, 0x01, 0x02, 0x03};
  std::memcpy(&word[QVPUpdateRequest::kCount], number, sizeof number);
  (void)QVPSet16(word.data(), QVPUpdateRequest::kLength, sizeof number);
  ASSERT_EQ(Request(9, word), 0);
  EXPECT_EQ(StoredItem().U32(176), 0x00010203u);

  // Locked, the item keeps its name while the rest changes.
  {
    OCB* box = FindOCB(&s_, mailbox_, nullptr);
    AsSession as(&s_);
    ASSERT_EQ(WaitLock(box->ofr), 1);
    int32_t offset = 0;
    ItemRec locked;
    ASSERT_EQ(GetItemRec(box->ofr, 0, &offset, &locked), 0);
    locked.SetU16(ItemRec::kFlags, static_cast<uint16_t>(locked.flags() | 0x0004));
    ASSERT_EQ(PutItemRec(box->ofr, offset, locked), 0);
  }
  text(&whole, QVPUpdateRequest::kItemName, "Other");
  ASSERT_EQ(Request(9, whole), 0);
  item = StoredItem();
  EXPECT_EQ(textOf(item, ItemRec::kName, ItemRec::kNameField), "Renamed");
  EXPECT_EQ(item.I16(ItemRec::kIconId), 7);
}

// A field no row takes is a calendar's: only a container whose word names a document type
// takes it, and only when the calendar accepts the field. Without the edit right it goes
// into the item's own forms area; with it, into the item's object.
TEST_F(ItemAttributes, OtherFieldsGoToCalendarItemsOnly) {
  std::vector<uint8_t> r = Attribute(1005, 0);
  const uint8_t number[] = {0x00, 0x0E, 0x00, 0x00, 0x00, 0x2A};  // a 32-bit number, 42
  std::memcpy(&r[QVPUpdateRequest::kCount], number, sizeof number);
  OCB* box = FindOCB(&s_, mailbox_, nullptr);
  AsSession as(&s_);
  EXPECT_EQ(SetItemLocation(0, r.data(), kQVPRecordSize, box, kItemAttrByField, 1005, false), 1017);
  box->dirWord = kObjDocument;
  EXPECT_EQ(SetItemLocation(0, r.data(), kQVPRecordSize, box, kItemAttrByField, 1005, false), 1017)
      << "no calendar to accept it";
  CalendarFieldHooks hooks;
  hooks.check = [](OCB*, uint16_t field, const uint8_t*, uint32_t) -> KLErr { return field == 1005 ? 0 : 1017; };
  SetCalendarFieldHooks(hooks);
  EXPECT_EQ(SetItemLocation(0, r.data(), kQVPRecordSize, box, kItemAttrByField, 1006, false), 1017);

  box->rights &= ~0x0020u;  // another user's item needs the edit right
  EXPECT_EQ(SetItemLocation(0, r.data(), kQVPRecordSize, box, kItemAttrByField, 1005, false), 1030);
  s_.userId = 0;  // the owner: into the item's forms area, for which this folder has no room
  EXPECT_EQ(SetItemLocation(0, r.data(), kQVPRecordSize, box, kItemAttrByField, 1005, false), 1018);
  EXPECT_EQ(StoredItem().U32(ItemRec::kVar1Length), 0u);

  box->rights |= 0x0020u;  // with the edit right the note itself takes the field
  ASSERT_EQ(SetItemLocation(0, r.data(), kQVPRecordSize, box, kItemAttrByField, 1005, false), 0);
  EXPECT_GT(OFRDocHeader(*FindOCB(&s_, kNote, nullptr)->ofr).U32(DocHeader::kFormLength), 0u);
  SessionEvent* e = TakeSessionEvent(&other_);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, kEventItemChanged);
  DisposeSessionEvent(&e);
  SetCalendarFieldHooks(CalendarFieldHooks{});
}

// A whole part goes at once; a change to a calendar form is recorded at its close.
TEST_F(UpdateRequests, WholePartDeletesAndCalendarFormsAreMarked) {
  OCB* note = FindOCB(&s_, kNote, nullptr);
  AsSession as(&s_);
  ASSERT_EQ(DeleteWholePart(note, 6), 0);
  EXPECT_EQ(DataTypeLength(OFRDocHeader(*note->ofr), 6), 0u);
  EXPECT_EQ(note->flags & kOCBRecordHistory, 0);
  DocHeader h = OFRDocHeader(*note->ofr);
  h.SetU16(DocHeader::kFormId, 161);
  SetOFRDocHeader(*note->ofr, h);
  s_.loginOptions |= 0x0002;  // an extended client keeps its calendar itself
  EXPECT_EQ(UpdateObjData(Update(8, 0, "").data(), kQVPRecordSize, note), 0);
  EXPECT_EQ(note->flags & kOCBRecordHistory, 0);
  s_.loginOptions &= ~0x0002u;
  EXPECT_EQ(UpdateObjData(Update(8, 0, "").data(), kQVPRecordSize, note), 0);
  EXPECT_EQ(note->flags & kOCBRecordHistory, kOCBRecordHistory);
}

TEST_F(UpdateRequests, EditedBodyIsWrittenAtCloseAndStreamsBack) {
  EXPECT_EQ(Request(9, Update(6, 3, "XYZ")), 0);
  EXPECT_EQ(gSent[0].U16(2), kNote);
  EXPECT_EQ(Request(10, Insert(6, static_cast<uint32_t>(kBody.size()), "++")), 0);  // at the end: appends
  EXPECT_EQ(Request(10, Insert(6, 0, ">")), 0);
  EXPECT_EQ(Request(11, Delete(6, 1, 2)), 0);
  // Nothing reaches the file before the close.
  EXPECT_EQ(env_.Read("C1/N").substr(DocHeader::kSize), kBody);
  const std::string expected = ">cXYZghijklmnopqrst++";
  EXPECT_EQ(StreamedBody(), expected);
  EXPECT_EQ(env_.Read("C1/N").substr(DocHeader::kSize), expected);
  EXPECT_EQ(StoredBodyLength(), expected.size());
}

// A client before version 5301 writes body text in the server's code page (here Mac Roman):
// it is stored in the note's (1252). Newer clients write the note's code page already.
TEST_F(UpdateRequests, BodyTextOfAnOldClientIsConvertedIntoTheObjectsCodePage) {
  ASSERT_NE(KLGetConverterList(), nullptr);
  const uint16_t serverCodePage = ServerSysProfile().U16(SysProfile::kServerCodePage);
  ServerSysProfile().SetU16(SysProfile::kServerCodePage, kCodePageMacRoman);
  s_.clientVersion = 5300;
  EXPECT_EQ(Request(9, Update(6, 0, "\x8E")), 0);
  EXPECT_EQ(Request(10, Insert(6, 1, "\x8E")), 0);
  s_.clientVersion = 5301;
  EXPECT_EQ(Request(10, Insert(6, 2, "\x8E")), 0);
  EXPECT_EQ(StreamedBody().substr(0, 4), "\xE9\xE9\x8E" "b");
  // A text field's characters too.
  s_.clientVersion = 5300;
  EXPECT_EQ(Request(9, FieldUpdate(1003, 0, "\x8E")), 0);
  CloseObjectsOfSession(&s_);
  EXPECT_NE(env_.Read("C1/N").find(std::string("\x00\x00\x01\xE9", 4)), std::string::npos);
  ServerSysProfile().SetU16(SysProfile::kServerCodePage, serverCodePage);
}

TEST_F(UpdateRequests, StateWordKeepsOnlyTheBitsTheUserMaySet) {
  struct Case {
    uint16_t privileges;
    uint16_t sent;
    uint16_t stored;
  };
  for (const Case& c : {Case{0, 0x8023, 0x0000}, Case{0x0010, 0x8023, 0x8003}, Case{0x0090, 0x8023, 0x8023},
                        Case{0x0080, 0x0043, 0x0040}}) {
    s_.privileges[1] = c.privileges;
    std::vector<uint8_t> r = Update(3, 0, "");
    (void)QVPSet16(r.data(), QVPUpdateRequest::kStateWord, c.sent);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kCodePage, 1250);
    EXPECT_EQ(Request(9, r), 0);
    const DocHeader h = OFRDocHeader(*FindOCB(&s_, kNote, nullptr)->ofr);
    EXPECT_EQ(h.U16(DocHeader::kDocState), c.stored) << std::hex << c.privileges << " " << c.sent;
    EXPECT_EQ(h.U16(DocHeader::kCodePage), 1250);
  }
  // The state word lies beside the style part's length: setting it leaves the parts whole.
  s_.privileges[1] = 0x0090;
  std::vector<uint8_t> r = Update(3, 0, "");
  (void)QVPSet16(r.data(), QVPUpdateRequest::kStateWord, 0xFFFF);
  EXPECT_EQ(Request(9, r), 0);
  EXPECT_EQ(StreamedBody(), kBody);
}

TEST_F(UpdateRequests, StyleDataFromOffsetZeroReplacesThePart) {
  EXPECT_EQ(Request(10, Insert(32, 0, "AAAA")), 0);
  EXPECT_EQ(Request(10, Insert(32, 4, "CC")), 0);
  EXPECT_EQ(Request(10, Insert(32, 0, "BB")), 0);
  EXPECT_EQ(StreamedBody(), kBody);
  const std::string file = env_.Read("C1/N");
  DocHeader h;
  std::memcpy(h.bytes(), file.data(), DocHeader::kSize);
  EXPECT_EQ(h.U16(DocHeader::kPart32Length), 2);
  EXPECT_EQ(file.substr(DocHeader::kSize), "BB" + kBody);  // style data lies before the body
}

TEST_F(UpdateRequests, DeletingToTheEndEmptiesThePart) {
  EXPECT_EQ(Request(11, Delete(6, 0, 0xFFFFFFFF)), 0);
  EXPECT_EQ(StreamedBody(), "");
  EXPECT_EQ(StoredBodyLength(), 0u);
}

TEST_F(UpdateRequests, BadRecordsAreRefusedAndChangeNothing) {
  struct Case {
    const char* what;
    int32_t code;
    std::vector<uint8_t> record;
    int32_t result;
  };
  std::vector<uint8_t> longCount = Update(6, 0, "ab");
  (void)QVPSet16(longCount.data(), QVPUpdateRequest::kCount, 600);
  const std::vector<Case> cases = {
      {"update past the part", 9, Update(6, static_cast<uint32_t>(kBody.size()) - 5, "0123456789"), 1020},
      {"update count beyond the record", 9, longCount, 1020},
      {"insert past the part", 10, Insert(6, static_cast<uint32_t>(kBody.size()) + 1, "x"), 1020},
      {"insert length beyond the record", 10, Insert(6, 0, "x", 0xFFFF), 1020},
      {"delete past the part", 11, Delete(6, static_cast<uint32_t>(kBody.size()) + 1, 0xFFFFFFFF), 1020},
      {"delete range past the part", 11, Delete(6, 10, 11), 1020},
      {"update of an unknown part", 9, Update(7, 0, "x"), 1017},
      {"insert into an unknown part", 10, Insert(99, 0, "x"), 1017},
      // A data type that names no part names an item, and a document holds none.
      {"delete of an item of a document", 11, Delete(5, 0, 1), 1014},
      {"read-only field", 9, FieldUpdate(8009, 0, "x"), 1014},
      {"read-only value kind", 9, FieldUpdate(1001, 113, "x"), 1014},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> record = c.record;
    EXPECT_EQ(Request(c.code, record), c.result) << c.what;
  }
  // A text whose length byte runs past the bytes received.
  const std::vector<uint8_t> cut = FieldUpdate(1001, 0, std::string(20, 'v'));
  {
    AsSession as(&s_);
    EXPECT_EQ(UpdateObjData(cut.data(), QVPUpdateRequest::kCount + 12, FindOCB(&s_, kNote, nullptr)), 1020);
  }
  EXPECT_EQ(StreamedBody(), kBody);
}

// A field written with request 9 is stored as the form's tagged field: a short header and
// the value as the client sent it, which the shared field reader converts back.
TEST_F(UpdateRequests, FormFieldsAreStoredAsTaggedFields) {
  const uint8_t number[] = {0x00, 0x0E, 0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(Request(9, FieldUpdate(1001, 0, "abc")), 0);
  EXPECT_EQ(Request(9, FieldUpdate(1002, kWireLong, std::string(reinterpret_cast<const char*>(number + 2), 4))), 0);
  EXPECT_EQ(Request(9, FieldUpdate(1001, 0, "xy")), 0);  // replaces the first value
  CloseObjectsOfSession(&s_);
  const std::string file = env_.Read("C1/N");
  DocHeader h;
  std::memcpy(h.bytes(), file.data(), DocHeader::kSize);
  const std::string expected = std::string("\x03\xE9\x00\x05\x00\x00\x02xy", 9) +
                               std::string("\x03\xEA\x00\x06", 4) +
                               std::string(reinterpret_cast<const char*>(number), sizeof number);
  ASSERT_EQ(h.U32(DocHeader::kFormLength), expected.size());
  const size_t at = static_cast<size_t>(DataTypeOffset(h, 20, true));
  EXPECT_EQ(file.substr(at), expected);
  struct Values {
    uint8_t text[8];
    uint32_t number;
  } values{};
  const FieldMapEntry map[] = {{1001, 1, 0, 0, 7}, {1002, 3, 14, 8, 0}, {0, 0, 0, 0, 0}};
  ASSERT_EQ(ReadTaggedFields(reinterpret_cast<const uint8_t*>(file.data()) + at, expected.size(),
                             reinterpret_cast<uint8_t*>(&values), sizeof values, map),
            0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(values.text + 1), values.text[0]), "xy");
  EXPECT_EQ(values.number, 0x12345678u);
}

TEST_F(UpdateRequests, PrivilegeGroupFieldsNeedTheRightUser) {
  // Make the note a privilege-group form.
  std::string file = env_.Read("C1/N");
  file[DocHeader::kFormId] = 124;
  file[DocHeader::kFormId + 1] = 0;
  CloseObjectsOfSession(&s_);
  ASSERT_TRUE(env_.Write("C1/N", file));
  ASSERT_EQ(OpenNote(), 0);
  EXPECT_EQ(Request(9, FieldUpdate(1202, 0, "x")), 1029);
  EXPECT_EQ(Request(9, FieldUpdate(1300, 0, "x")), 1001);
  EXPECT_EQ(Request(9, FieldUpdate(1201, 0, "abc")), 0);
}

TEST_F(UpdateRequests, UnknownObjectIsAnswered1005) {
  std::vector<uint8_t> r = Update(6, 0, "x");
  (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, 77);
  EXPECT_EQ(Request(9, r), 1005);
}

}  // namespace
