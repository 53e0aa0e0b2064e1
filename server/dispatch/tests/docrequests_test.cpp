// Requests 13, 16, 19, 24, 25 and 26 through the dispatcher for a logged-in session whose
// mailbox holds one addressed message: replies, forwards, copies, creation, item
// information and sending.
#include "server/dispatch/docrequests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "protocol/qvp_accessrights.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_records.h"
#include "server/service/wellknown.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/requesttable.h"
#include "server/dispatch/itemrequests.h"
#include "server/dispatch/objrequests.h"
#include "server/dispatch/pseudorequests.h"
#include "server/dispatch/tests/request_fixture.h"
#include "server/dispatch/tests/stats_capture.h"
#include "server/dispatch/updaterequests.h"
#include "server/service/derived.h"
#include "server/service/iteminfo.h"
#include "server/service/login.h"
#include "server/service/itemscan.h"
#include "server/service/objopen.h"
#include "server/service/objupdate.h"
#include "server/service/tests/listing_fixture.h"
#include "server/kernel/kltask.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/items/attach.h"
#include "server/store/sessions/objmem.h"
#include "server/store/items/itemrec.h"
#include "server/mail/mtaqueue.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/profiles/userprofile.h"
#include "testing/manual_clock.h"

namespace {

using vell::testing::AsSession;
using vell::testing::ContainerFile;
using vell::testing::ListItem;
using vell::testing::AttachmentRecord;
using vell::testing::PStrOf;
using vell::testing::QVFFile;
using Sent = vell::testing::SentMessage;

constexpr uint32_t kMe = 7;
constexpr uint32_t kAlice = 55;
const std::string kBody = "the body of the note";

NameID Name(const std::string& name, uint32_t id, uint8_t kind = 1) {
  NameID n;
  const std::string p = PStrOf(name);
  n.SetPStr(NameID::kName, NameID::kNameField, reinterpret_cast<const unsigned char*>(p.data()));
  n.SetU32(NameID::kId, id);
  n.SetU8(NameID::kKind, kind);
  return n;
}

std::string Bytes(const NameID& n) { return std::string(reinterpret_cast<const char*>(n.bytes()), kNameIDSize); }

// A message from Alice with the given name lists, subject and body.
std::string Message(const std::vector<NameID>& to, const std::vector<NameID>& cc, const std::vector<NameID>& fwd,
                    const std::string& subject = "Hello") {
  DocHeader h;
  h.SetI16(DocHeader::kRefCount, 1);
  h.SetU32(DocHeader::kMagic, kObjMagic);
  const NameID alice = Name("Alice", kAlice);
  std::memcpy(h.bytes() + DocHeader::kAuthor, alice.bytes(), kNameIDSize);
  const std::string s = PStrOf(subject);
  h.SetSubject(reinterpret_cast<const unsigned char*>(s.data()));
  h.SetU16(DocHeader::kToCount, static_cast<uint16_t>(to.size()));
  h.SetU16(DocHeader::kNames5Count, static_cast<uint16_t>(cc.size()));
  h.SetU16(DocHeader::kNames34Count, static_cast<uint16_t>(fwd.size()));
  h.SetU32(DocHeader::kBodyLength, static_cast<uint32_t>(kBody.size()));
  h.SetU32(DocHeader::kUid, 4242);
  h.SetU32(DocHeader::kThreadUid, 4242);
  std::string out(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize);
  for (const auto* list : {&to, &cc, &fwd}) {
    for (const NameID& n : *list) out += Bytes(n);
  }
  return out + kBody;
}

std::vector<std::string> Names(OCB* doc, int dataType) {
  std::vector<std::string> out;
  AsSession as(CurrentSession);
  const uint32_t n = DocNameCount(OFRDocHeader(*doc->ofr), dataType);
  for (uint32_t i = 0; i < n; ++i) {
    NameID name;
    EXPECT_EQ(GetDocName(doc, dataType, i, &name), 0);
    out.emplace_back(reinterpret_cast<const char*>(name.bytes() + 1), name.U8(0));
  }
  return out;
}

std::string Subject(const DocHeader& h) {
  unsigned char s[kDocSubjectField] = {};
  h.GetPStr(DocHeader::kSubject, kDocSubjectField, s);
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

class DocRequests : public vell::testing::RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    ItemRecSetHooks(ItemRecHooks{[](uint32_t, uint32_t) -> KLErr { return 0; }, []() -> uint32_t { return 1; }});
    UIDSeriesStart(1000, 0);
    ASSERT_EQ(MTAQueueInit(kMTADefaultCapacity), 0);
    const int32_t home = static_cast<int32_t>(folder_);
    ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {ListItem(kObjConference, "MailBox", home, "MBox"),
                                                                    ListItem(kObjFolder, "Archive", home, "Arch")})));
    ItemRec note = ListItem(kObjMessage, "Note", home, "N", kItemOutgoing);
    note.SetU32(ItemRec::kOwnerId, kMe);
    note.SetU32(ItemRec::kExpiry, 0);
    note.SetU32(ItemRec::kIconPos, 0x00200010);
    ASSERT_TRUE(env_.Write("C1/MBox", ContainerFile(kObjFolder, {note})));
    ASSERT_TRUE(env_.Write("C1/Arch", ContainerFile(kObjFolder, {})));
    WriteNote({Name("Me", kMe), Name("Bob", 8), Name("Sales", 300, 2)}, {Name("Carol", 9)}, {Name("Dave", 10)});
    s_.privileges[0] = 0x0010 | 0x0008 | 0x0100;
    s_.privileges[1] = 0x0020;
    ASSERT_EQ(Open(0, 0), 0);
    desk_ = opened_;
    ASSERT_EQ(Open(desk_, 0), 0);
    mailbox_ = opened_;
    OCB* box = FindOCB(&s_, mailbox_, nullptr);
    ASSERT_NE(box, nullptr);
    box->rights |= 0x5208;
    s_.mailbox = box;
    FindOCB(&s_, desk_, nullptr)->rights |= 0x0008;
  }
  void TearDown() override {
    s_.mailbox = nullptr;
    RequestTest::TearDown();
    ResetItemRecHooks();
    (void)MTAQueueInit(kMTADefaultCapacity);
  }
  void WriteNote(const std::vector<NameID>& to, const std::vector<NameID>& cc, const std::vector<NameID>& fwd,
                 const std::string& subject = "Hello") {
    ASSERT_TRUE(env_.Write("C1/N", Message(to, cc, fwd, subject)));
  }
  static std::vector<uint8_t> Words(std::initializer_list<uint16_t> words) {
    std::vector<uint8_t> r = Record();
    int32_t at = 0;
    for (uint16_t w : words) {
      (void)QVPSet16(r.data(), at, w);
      at += 2;
    }
    return r;
  }
  // The block of the new document a reply or forward answered with.
  OCB* Answered() {
    EXPECT_FALSE(vell::testing::SentMessages().empty());
    return FindOCB(&s_, vell::testing::SentMessages()[0].U16(2), nullptr);
  }
  // The history entries appended to the note's file since it was written.
  std::vector<uint8_t> HistoryActions() {
    const std::string file = env_.Read("C1/N");
    const size_t base = Message({Name("Me", kMe), Name("Bob", 8), Name("Sales", 300, 2)}, {Name("Carol", 9)},
                                {Name("Dave", 10)})
                            .size();
    std::vector<uint8_t> out;
    for (size_t at = base; at + kHistorySize <= file.size(); at += kHistorySize) out.push_back(file[at]);
    return out;
  }
  uint16_t StoredItemCount(const std::string& file) const {
    DirHeader h;
    const std::string bytes = env_.Read(file);
    EXPECT_TRUE(h.FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return h.itemCount();
  }
  // Every file of the post office by its path, with its bytes.
  std::map<std::string, std::string> PostOfficeFiles() {
    std::map<std::string, std::string> files;
    const std::string root = env_.fid().folder().Host("PostOffice");
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      const std::string relative = std::filesystem::relative(e.path(), root).string();
      files[relative] = env_.Read(relative);
    }
    return files;
  }
  ItemRec NoteItem() {
    ItemRec item;
    AsSession as(&s_);
    EXPECT_EQ(ReadItemAt(FindOCB(&s_, mailbox_, nullptr), 0, &item), 0);
    return item;
  }

  uint16_t desk_ = 0;
  uint16_t mailbox_ = 0;
  uint16_t other_mailbox_ = 0;
};

TEST_F(DocRequests, ReplyCarriesThePrefixedSubjectAndAddressesByKind) {
  struct Case {
    uint16_t kind;
    std::vector<std::string> to;
    std::vector<std::string> cc;
  };
  const std::vector<Case> cases = {
      {1, {"Alice"}, {"Bob", "Sales", "Carol", "Dave"}},  // everyone but the user
      {2, {"Alice"}, {}},                                  // the sender only
      {3, {"Sales"}, {}},                                  // the conferences only, to To
      {0, {"Alice"}, {}},                                  // the automatic kind: the sender
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Request(25, Words({mailbox_, 0, c.kind})), 0) << c.kind;
    OCB* reply = Answered();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->ofr->type, kObjMessage);
    const DocHeader h = OFRDocHeader(*reply->ofr);
    EXPECT_EQ(Subject(h), "Re: Hello");
    EXPECT_EQ(h.U32(DocHeader::kThreadUid), 4242u);
    EXPECT_EQ(Names(reply, 4), c.to) << c.kind;
    EXPECT_EQ(Names(reply, 5), c.cc) << c.kind;
  }
  // Each reply is recorded in the source's history; its stream shows the new document.
  CloseObjectsOfSession(&s_);
  EXPECT_EQ(HistoryActions(), (std::vector<uint8_t>{kHistoryReply, kHistoryReply, kHistoryReply, kHistoryReply}));
}

// The reply is made open for the client, which opens it by its place in the mailbox: that
// open is answered whole (not "already open", which left the client without a window) and
// only then do its contents stream.
TEST_F(DocRequests, AReplyWaitsForTheClientsOpenAndIsThenAnsweredWhole) {
  ASSERT_EQ(Request(25, Words({mailbox_, 0, 2})), 0);
  const uint16_t number = vell::testing::SentMessages()[0].U16(2);
  const uint16_t index = vell::testing::SentMessages()[0].U16(4);
  for (const vell::testing::SentMessage& m : Stream()) EXPECT_NE(m.U16(QVPObjectData::kObjectNumber), number) << m.code;
  ASSERT_EQ(Open(mailbox_, index), 0);
  ASSERT_FALSE(vell::testing::SentMessages().empty());
  EXPECT_EQ(vell::testing::SentMessages()[0].code, 7);
  EXPECT_EQ(opened_, number);
  bool ended = false;
  for (const vell::testing::SentMessage& m : Stream())
    ended = ended || (m.code == 8 && m.U16(QVPObjectData::kObjectNumber) == number && m.U16(QVPObjectData::kDataType) == 24);
  EXPECT_TRUE(ended) << "the reply's contents streamed after the open";
}

TEST_F(DocRequests, WithoutAMailboxBlockTheProfilesMailboxTakesTheReply) {
  const uint32_t mb = env_.MakeFolder("C1/MB");
  ASSERT_TRUE(env_.Write("C1/MB/ENInfo", ContainerFile(kObjConference, {})));
  UserProfileRef profile;
  profile.profile.setMailbox(1, mb);
  s_.mailbox = nullptr;
  s_.profile = &profile;
  const uint32_t unlimited = 0x7FFFFFFF;
  std::memcpy(s_.effectivePrivileges + 14, &unlimited, 4);  // no disk quota
  EXPECT_EQ(Request(25, Words({mailbox_, 0, 2})), 0);
  OCB* reply = Answered();
  ASSERT_NE(reply, nullptr);
  const int32_t replyFolder = reply->parent->ofr->id.dirId;  // a copy: the id is a packed record
  EXPECT_EQ(replyFolder, static_cast<int32_t>(mb));
  EXPECT_EQ(Names(reply, 4), std::vector<std::string>{"Alice"});
  CloseObjectsOfSession(&s_);
  s_.profile = nullptr;
  EXPECT_EQ(StoredItemCount("C1/MB/ENInfo"), 1);
  EXPECT_EQ(Request(25, Words({mailbox_, 0, 2})), 1005);  // the mailbox block is gone with the close
}

TEST_F(DocRequests, ReplyToAReplyCountsThePrefixAndCutsTheSubjectWhole) {
  WriteNote({Name("Bob", 8)}, {}, {}, "Re(9): " + std::string(34, 'x'));
  ASSERT_EQ(Request(25, Words({mailbox_, 0, 2})), 0);
  EXPECT_EQ(Subject(OFRDocHeader(*Answered()->ofr)), "Re(10): " + std::string(33, 'x'));
}

TEST_F(DocRequests, ReplySubjectIsNotCutInsideADoubleByteCharacter) {
  std::string note = Message({Name("Bob", 8)}, {}, {}, std::string(36, 'a') + "\x93\xFA");
  DocHeader h;
  ASSERT_TRUE(h.FromBytes(reinterpret_cast<const uint8_t*>(note.data()), note.size()));
  h.SetU16(DocHeader::kCodePage, 932);
  note.replace(0, DocHeader::kSize, reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize);
  ASSERT_TRUE(env_.Write("C1/N", note));
  ASSERT_EQ(Request(25, Words({mailbox_, 0, 2})), 0);
  const DocHeader reply = OFRDocHeader(*Answered()->ofr);
  EXPECT_EQ(Subject(reply), "Re: " + std::string(36, 'a'));  // the lead byte does not stay alone
  EXPECT_EQ(reply.U16(DocHeader::kCodePage), 932);
}

TEST_F(DocRequests, ReplyNeedsAMessage) {
  const int32_t home = static_cast<int32_t>(folder_);
  CloseObjectsOfSession(&s_);
  s_.mailbox = nullptr;
  ASSERT_TRUE(env_.Write("C1/MBox", ContainerFile(kObjFolder, {ListItem(kObjDocument, "Doc", home, "N")})));
  ASSERT_EQ(Open(0, 0), 0);
  ASSERT_EQ(Open(opened_, 0), 0);
  EXPECT_EQ(Request(25, Words({opened_, 0, 2})), 1036);
  EXPECT_EQ(Request(24, Words({opened_, 0})), 1040);
  EXPECT_EQ(Request(25, Words({opened_, 5, 2})), 1005);
}

TEST_F(DocRequests, ForwardCopiesTheBodyAndForwardNamesAndRecordsHistory) {
  ASSERT_EQ(Request(24, Words({mailbox_, 0})), 0);
  OCB* fwd = Answered();
  ASSERT_NE(fwd, nullptr);
  const DocHeader h = OFRDocHeader(*fwd->ofr);
  EXPECT_EQ(Subject(h), "Fwd: Hello");
  EXPECT_EQ(h.U32(DocHeader::kBodyLength), kBody.size());
  EXPECT_EQ(Names(fwd, 34), (std::vector<std::string>{"Dave", "Alice"}));
  EXPECT_EQ(Names(fwd, 4), std::vector<std::string>{});
  CloseObjectsOfSession(&s_);
  EXPECT_EQ(HistoryActions(), std::vector<uint8_t>{kHistoryForward});
  // Without the copy privilege nothing is forwarded.
  ASSERT_EQ(Open(0, 0), 0);
  ASSERT_EQ(Open(opened_, 0), 0);
  FindOCB(&s_, opened_, nullptr)->rights |= 0x5208;
  s_.privileges[1] = 0;
  EXPECT_EQ(Request(24, Words({opened_, 0})), 1030);
}

TEST_F(DocRequests, AutoforwardOfADocumentNamingItsAuthorLeavesNothing) {
  WriteNote({Name("Bob", 8)}, {}, {Name("Dave", 10), Name("Alice", kAlice)});
  AsSession as(&s_);
  OCB* box = FindOCB(&s_, mailbox_, nullptr);
  ResolvedItem where;
  ASSERT_EQ(ResolveItem(&s_, mailbox_, 0, &where), 0);
  OCB* note = nullptr;
  ASSERT_EQ(ObjOpen(where.id, &note, kAccessReadWrite, false, 0), 0);
  const uint16_t before = OFRDirHeader(*box->ofr).itemCount();
  DerivedDoc out;
  EXPECT_EQ(CreateReplyDoc(note, box, &out, kDeriveAddress | kDeriveLoopCheck | kDeriveBody, 0, nullptr), 1079);
  EXPECT_EQ(out.block, nullptr);
  ItemRec last;
  const uint16_t after = OFRDirHeader(*box->ofr).itemCount();
  EXPECT_TRUE(after == before || (ReadItemAt(box, after - 1, &last) != 0 || (last.flags() & kItemDeleted) != 0));
  EXPECT_EQ(CopyDocPart(note, note, 21, nullptr, 10), 1017);
  vell::testing::DropBlock(note);
}

// A message open for reading gets the records of its reply and forward in its history: that
// leaves its Last Modified as it was, which a change of its own (the subject) moves on.
TEST_F(DocRequests, HistoryRecordsLeaveTheItemsLastModifiedAndChangesMoveIt) {
  vell::testing::ScopedManualClock clock;
  clock->Advance(24 * 3600 * 1000);
  const uint32_t before = NoteItem().U32(ItemRec::kModified);
  auto readAndAnswer = [&](bool change) {
    ASSERT_EQ(Open(mailbox_, 0), 0);
    const uint16_t note = opened_;
    // Read: its data is loaded, as streaming it to a reader loads it.
    ASSERT_EQ(smLoad(FindOCB(&s_, note, nullptr)), 0);
    clock->Advance(5 * 60 * 1000);
    ASSERT_EQ(Request(25, Words({note, 0xFFFF, 2})), 0);
    ASSERT_EQ(Request(24, Words({note, 0xFFFF})), 0);
    if (change) {
      std::vector<uint8_t> r = Words({note, 9});
      std::memcpy(&r[QVPUpdateRequest::kText], "\x07Changed", 8);
      ASSERT_EQ(Request(9, r), 0);
    }
    ASSERT_EQ(Request(12, Words({note})), 0);
  };
  ASSERT_NO_FATAL_FAILURE(readAndAnswer(false));
  EXPECT_EQ(HistoryActions(), (std::vector<uint8_t>{kHistoryReply, kHistoryForward}));
  EXPECT_EQ(NoteItem().U32(ItemRec::kModified), before);
  ASSERT_NO_FATAL_FAILURE(readAndAnswer(true));
  EXPECT_GT(NoteItem().U32(ItemRec::kModified), before);
}

TEST_F(DocRequests, HeaderTextsAndWordsChangeThroughRequest9) {
  ASSERT_EQ(Open(mailbox_, 0), 0);
  const uint16_t note = opened_;
  std::vector<uint8_t> r = Words({note, 9});
  const std::string subject = PStrOf("Changed " + std::string(60, 's'));
  // The text at +6, as the request's wire length carries it (the byte at 6, plus 7).
  std::memcpy(&r[QVPUpdateRequest::kText], subject.data(), subject.size());
  ASSERT_EQ(Request(9, r), 0);
  EXPECT_EQ(Subject(OFRDocHeader(*FindOCB(&s_, note, nullptr)->ofr)), "Changed " + std::string(33, 's'));
  r = Words({note, 9});
  std::memcpy(&r[QVPUpdateRequest::kText], "\x0Bsecond test", 12);
  ASSERT_EQ(Request(9, r), 0);
  EXPECT_EQ(Subject(OFRDocHeader(*FindOCB(&s_, note, nullptr)->ofr)), "second test") << "not cut at the front";
  struct Case {
    uint16_t kind;
    uint32_t value;
    int16_t formId;
  };
  // A value that does not fit 16 bits, or a text, leaves the form id as it was.
  for (const Case& c : {Case{7, 124, 124}, Case{14, 70000, 124}, Case{14, 2031, 2031}, Case{0, 5, 2031}}) {
    // The typed value: a big-endian wire type, then the number (or a text) big-endian.
    std::vector<uint8_t> w = Words({note, 8008});
    uint8_t* v = &w[QVPUpdateRequest::kCount];
    v[0] = static_cast<uint8_t>(c.kind >> 8);
    v[1] = static_cast<uint8_t>(c.kind);
    const int bytes = c.kind == 7 ? 2 : 4;
    for (int i = 0; i < bytes; ++i) v[2 + i] = static_cast<uint8_t>(c.value >> (8 * (bytes - 1 - i)));
    ASSERT_EQ(Request(9, w), 0) << c.value;
    EXPECT_EQ(OFRDocHeader(*FindOCB(&s_, note, nullptr)->ofr).I16(DocHeader::kFormId), c.formId) << c.value;
  }
}

TEST_F(DocRequests, CopyIntoAnotherFolderReadsBack) {
  ASSERT_EQ(Open(desk_, 1), 0);
  const uint16_t archive = opened_;
  FindOCB(&s_, archive, nullptr)->rights |= 0x0008;
  ASSERT_EQ(Request(16, Words({mailbox_, 0, archive, 0xFFFF})), 0);
  const std::vector<Sent> sent = vell::testing::SentMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].code, 8);
  EXPECT_EQ(sent[1].U16(QVPObjectData::kObjectNumber), archive);
  const uint16_t index = sent[1].U16(QVPObjectData::kIndex);
  CloseObjectsOfSession(&s_);
  ASSERT_EQ(Open(0, 0), 0);
  ASSERT_EQ(Open(opened_, 1), 0);
  ASSERT_EQ(Open(opened_, index), 0);
  const uint16_t copy = opened_;
  std::string body;
  std::string subject;
  for (const Sent& m : Stream()) {
    if (m.code != 8 || m.U16(QVPObjectData::kObjectNumber) != copy) continue;
    if (m.U16(QVPObjectData::kDataType) == 6) {
      body.append(reinterpret_cast<const char*>(&m.record[QVPObjectData::kBytes]), m.U16(QVPObjectData::kLength) & QVPObjectData::kLengthMask);
    }
  }
  EXPECT_EQ(body, kBody);
  const DocHeader h = OFRDocHeader(*FindOCB(&s_, copy, nullptr)->ofr);
  EXPECT_EQ(Subject(h), "Copy: Hello");
  EXPECT_EQ(h.U16(DocHeader::kToCount), 3);
}

TEST_F(DocRequests, CopiedAttachmentsGetFilesOfTheirOwn) {
  const int32_t home = static_cast<int32_t>(folder_);
  std::string note = Message({Name("Bob", 8)}, {}, {});
  DocHeader h;
  ASSERT_TRUE(h.FromBytes(reinterpret_cast<const uint8_t*>(note.data()), note.size()));
  h.SetU16(DocHeader::kAttachCount, 3);
  note.replace(0, DocHeader::kSize, reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize);
  for (const char* f : {"A1", "A2", "A3"}) {
    ASSERT_TRUE(env_.Write(std::string("C1/") + f, QVFFile(std::string("data of ") + f)));
    const AttachRec rec = AttachmentRecord(std::string("file ") + f, home, f);
    note.append(reinterpret_cast<const char*>(rec.bytes()), kAttachRecSize);
  }
  ASSERT_TRUE(env_.Write("C1/N", note));
  ASSERT_EQ(Open(desk_, 1), 0);
  const uint16_t archive = opened_;
  FindOCB(&s_, archive, nullptr)->rights |= 0x0008;
  ASSERT_EQ(Request(16, Words({mailbox_, 0, archive, 0xFFFF, 0, 0, 0, 0, 0, 1})), 0);
  const uint16_t index = vell::testing::SentMessages()[1].U16(QVPObjectData::kIndex);
  ASSERT_EQ(Open(archive, index), 0);
  OCB* copy = FindOCB(&s_, opened_, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Subject(OFRDocHeader(*copy->ofr)), "Hello");  // option bit 0: the subject as it was
  AsSession as(&s_);
  std::vector<std::string> files;
  for (int32_t n = 0; n < 3; ++n) {
    FoundAttachment a;
    ASSERT_EQ(FindAttachment(copy, n, nullptr, &a), 0) << n;
    const std::string file(reinterpret_cast<const char*>(a.id.name + 1), a.id.name[0]);
    EXPECT_TRUE(file != "A1" && file != "A2" && file != "A3") << file;
    EXPECT_EQ(env_.Read("C1/" + file).substr(FileHeader::kSize), "data of A" + std::to_string(n + 1));
    files.push_back(file);
  }
  EXPECT_NE(files[0], files[1]);
  EXPECT_NE(files[1], files[2]);
  FoundAttachment a;
  const std::string second = PStrOf("FILE A2");
  EXPECT_EQ(FindAttachment(copy, 0, reinterpret_cast<const unsigned char*>(second.data()), &a), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.id.name + 1), a.id.name[0]), files[1]);
  const std::string missing = PStrOf("nothing");
  EXPECT_EQ(FindAttachment(copy, 0, reinterpret_cast<const unsigned char*>(missing.data()), &a), 1081);
  EXPECT_EQ(FindAttachment(copy, 3, nullptr, &a), 1020);
  // The originals are untouched.
  EXPECT_EQ(env_.Read("C1/A2").substr(FileHeader::kSize), "data of A2");
}

TEST_F(DocRequests, CopyRefusesWhatTheRightsDoNotAllow) {
  ASSERT_EQ(Open(desk_, 1), 0);
  const uint16_t archive = opened_;
  FindOCB(&s_, archive, nullptr)->rights &= ~0x0008u;
  EXPECT_EQ(Request(16, Words({mailbox_, 0, archive, 0xFFFF})), 1030);
  FindOCB(&s_, archive, nullptr)->rights |= 0x0008;
  FindOCB(&s_, mailbox_, nullptr)->rights &= ~0x1000u;
  EXPECT_EQ(Request(16, Words({mailbox_, 0, archive, 0xFFFF})), 1030);
  EXPECT_EQ(Request(16, Words({mailbox_, 0, 99, 0xFFFF})), 1005);
}

TEST_F(DocRequests, CreateMakesAFolderAndADocument) {
  std::vector<uint8_t> r = Record();
  (void)QVPSet16(r.data(), QVPCreateRequest::kType, kObjFolder);
  const std::string name = PStrOf("Projects");
  std::memcpy(&r[QVPCreateRequest::kName], name.data(), name.size());
  (void)QVPSet16(r.data(), QVPCreateRequest::kClientRef, 77);
  (void)QVPSet16(r.data(), QVPCreateRequest::kContainer, desk_);
  ASSERT_EQ(Request(13, r), 0);
  std::vector<Sent> sent = vell::testing::SentMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].U16(2), desk_);
  EXPECT_EQ(sent[0].U16(4), 77);
  const uint16_t folderIndex = sent[0].U16(6);
  EXPECT_EQ(sent[1].U16(QVPObjectData::kIndex), folderIndex);

  // A document in the new folder, its name's length byte larger than the field: the name
  // stops at the field's end.
  ASSERT_EQ(Open(desk_, folderIndex), 0);
  const uint16_t projects = opened_;
  FindOCB(&s_, projects, nullptr)->rights |= 0x0008;
  (void)QVPSet16(r.data(), QVPCreateRequest::kType, kObjDocument);
  r[QVPCreateRequest::kName] = 200;
  std::memset(&r[QVPCreateRequest::kName + 1], 'n', 40);
  (void)QVPSet16(r.data(), QVPCreateRequest::kContainer, projects);
  ASSERT_EQ(Request(13, r), 0);
  sent = vell::testing::SentMessages();
  const uint16_t docIndex = sent[0].U16(6);
  ItemRec item;
  {
    AsSession as(&s_);
    ASSERT_EQ(ReadItemAt(FindOCB(&s_, projects, nullptr), docIndex, &item), 0);
  }
  EXPECT_EQ(item.type(), kObjDocument);
  EXPECT_EQ(item.U8(ItemRec::kName), 23);

  // Into the user's special folder 26 ("Memos"): made with the first document, found by the
  // second; kind 5 is no folder that can be made.
  (void)QVPSet16(r.data(), QVPCreateRequest::kContainer, 1);
  (void)QVPSet16(r.data(), QVPCreateRequest::kSpecialFolder, 26);
  // The new folder's item reaches the client (the desktop is open) before reply 13.
  auto create = [&] {
    vell::testing::SentMessages().clear();
    {
      AsSession as(&s_);
      EXPECT_EQ(DispatchRequest(&s_, 13, r.data()), 0);
    }
    std::vector<int32_t> codes;
    int32_t result = -1;
    for (const Sent& m : vell::testing::SentMessages()) {
      codes.push_back(m.code);
      if (m.code == 13) result = m.U16(0);
    }
    return std::make_pair(result, codes);
  };
  EXPECT_EQ(create(), std::make_pair(0, std::vector<int32_t>{8, 13}));
  EXPECT_EQ(create(), std::make_pair(0, std::vector<int32_t>{13}));
  {
    AsSession as(&s_);
    UserItem memos;
    ASSERT_EQ(FindUserItem(&s_, nullptr, 26, false, &memos).code(), 0);
    CloseFoundContainer(&memos.container, &memos.ownsContainer);
    OCB* folder = nullptr;
    bool owns = false;
    ASSERT_EQ(OpenContainerFor(&s_, memos.id, &folder, &owns).code(), 0);
    EXPECT_EQ(OFRDirHeader(*folder->ofr).itemCount(), 2u);
    if (owns) CloseFoundContainer(&folder, &owns);
  }
  (void)QVPSet16(r.data(), QVPCreateRequest::kSpecialFolder, 5);
  EXPECT_EQ(Request(13, r), 1017);
  s_.mailbox = nullptr;
  EXPECT_EQ(Request(13, Words({kObjFolder, 0})), 1005);  // no container given and no mailbox
}

// A message made with no container lands in the mailbox: reply 13 names the mailbox's block,
// and the new item's record follows at once.
TEST_F(DocRequests, ACreateInTheMailboxNamesItAndSendsTheRecordAtOnce) {
  vell::testing::SentMessages().clear();
  ASSERT_EQ(Request(13, Words({kObjMessage})), 0);
  const std::vector<Sent> sent = vell::testing::SentMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].code, 13);
  EXPECT_EQ(sent[0].U16(QVPCreateReply::kContainer), mailbox_);
  EXPECT_EQ(sent[1].code, 8);
  EXPECT_EQ(sent[1].U16(QVPObjectData::kObjectNumber), mailbox_);
  EXPECT_EQ(sent[1].U16(QVPObjectData::kIndex), sent[0].U16(QVPCreateReply::kIndex));
}

TEST_F(DocRequests, ItemInfoForAnOldClientIsReply19WithPathAndExpiry) {
  s_.clientVersion = 2100;
  ASSERT_EQ(Request(19, Words({mailbox_, 0})), 0);
  const Sent& m = vell::testing::SentMessages()[0];
  EXPECT_EQ(m.U16(QVPItemInfoReply::kContainer), mailbox_);
  EXPECT_EQ(m.U32(QVPItemInfoReply::kIconPos), 0x00200010u);
  EXPECT_EQ(m.U32(QVPItemInfoReply::kExpiry), 0u);
  EXPECT_EQ(Request(19, Words({mailbox_, 9})), 1005);
}

TEST_F(DocRequests, ItemInfoForANewClientOpensTheInfoForm) {
  vell::testing::SentMessages().clear();
  {
    AsSession as(&s_);
    std::vector<uint8_t> r = Words({mailbox_, 0});
    ASSERT_EQ(DispatchRequest(&s_, 19, r.data()), 0);
  }
  const std::vector<Sent> sent = vell::testing::SentMessages();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].code, 60);
  EXPECT_EQ(sent[0].U16(10), kInfoFormDocument);
  const uint16_t form = sent[0].U16(4);
  std::vector<uint8_t> data;
  for (const Sent& m : sent) {
    if (m.code == 8 && m.U16(QVPObjectData::kObjectNumber) == form && m.U16(QVPObjectData::kDataType) == 20) {
      const uint8_t* b = &m.record[QVPObjectData::kBytes];
      data.insert(data.end(), b, b + (m.U16(QVPObjectData::kLength) & QVPObjectData::kLengthMask));
    }
  }
  InfoRecord info;
  ASSERT_TRUE(InfoRecordFromForm(data.data(), data.size(), &info));
  unsigned char name[32] = {};
  info.GetPStr(InfoLayout::kName, InfoLayout::kNameField, name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Note");
  EXPECT_EQ(info.U16(InfoLayout::kNotSent), 1);
  EXPECT_EQ(info.U16(InfoLayout::kIconPos), 0x0010);
  // Closing the form unchanged writes the item back as it was.
  OCB* f = FindOCB(&s_, form, nullptr);
  ASSERT_NE(f, nullptr);
  const ItemRec before = NoteItem();
  {
    AsSession as(&s_);
    EXPECT_EQ(ApplyInfoFormBlock(f), 0);
  }
  EXPECT_EQ(std::memcmp(NoteItem().bytes(), before.bytes(), kItemFixedSize), 0);

  // Edited: a new subject and an expiry 30 days ahead; the icon place keeps its other word.
  FindOCB(&s_, mailbox_, nullptr)->rights |= 0x0040;
  const unsigned char subject[] = "\x0BNew subject";
  info.SetPStr(InfoLayout::kSubject, InfoLayout::kSubjectField, subject);
  const unsigned char newName[] = "\x07Renamed";
  info.SetPStr(InfoLayout::kName, InfoLayout::kNameField, newName);
  info.SetU16(InfoLayout::kExpiryChoice, 30);
  info.SetU16(InfoLayout::kIconPos, 0x0077);
  const std::vector<uint8_t> edited = InfoFormData(info);
  DocHeader h = OFRDocHeader(*f->ofr);
  ASSERT_EQ(smWrite(&f->ofr->data, 0, static_cast<int32_t>(edited.size()), static_cast<int32_t>(f->ofr->data.length),
                    edited.data()),
            0);
  h.SetU32(DocHeader::kFormLength, static_cast<uint32_t>(edited.size()));
  SetOFRDocHeader(*f->ofr, h);
  const uint32_t now = KLTaskGetDateTime(nullptr);
  {
    AsSession as(&s_);
    EXPECT_EQ(ApplyInfoFormBlock(f), 0);
  }
  const ItemRec after = NoteItem();
  unsigned char stored[64] = {};
  after.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, stored);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(stored + 1), stored[0]), "New subject");
  after.GetPStr(ItemRec::kName, ItemRec::kNameField, stored);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(stored + 1), stored[0]), "Renamed");
  EXPECT_GE(after.U32(ItemRec::kExpiry), now + 30 * 86400);
  EXPECT_LE(after.U32(ItemRec::kExpiry), now + 31 * 86400 + 5);
  EXPECT_EQ(after.U32(ItemRec::kIconPos), 0x00200077u);
}

// The client edits the open Info form with request 9 and closes it with request 12: the
// close applies the form to the item.
TEST_F(DocRequests, InfoFormEditedByTheClientIsAppliedWhenClosed) {
  ASSERT_EQ(InstallRequestTable(), 0);
  ASSERT_EQ(InstallRequestTable(), 0);  // installing the closing actions twice chains them once
  // Request 19 is answered by the open (reply 60), not by reply 19.
  auto openInfo = [&] {
    vell::testing::SentMessages().clear();
    AsSession as(&s_);
    std::vector<uint8_t> r = Words({mailbox_, 0});
    EXPECT_EQ(DispatchRequest(&s_, 19, r.data()), 0);
    return vell::testing::SentMessages();
  };
  const std::vector<Sent> sent = openInfo();
  ASSERT_FALSE(sent.empty());
  ASSERT_EQ(sent[0].code, 60);
  EXPECT_EQ(sent[0].U16(QVPOpenReply::kClientRef), 0);  // the item's index
  const uint16_t form = sent[0].U16(QVPOpenReply::kObjectNumber);
  // Field 1035 (days until expiry) as a 32-bit number: wire type 14, then 10, big-endian.
  std::vector<uint8_t> r = Words({form, 1035});
  const uint8_t days[] = {0x00, 0x0E, 0x00, 0x00, 0x00, 0x0A};
  std::memcpy(&r[QVPUpdateRequest::kCount], days, sizeof days);
  ASSERT_EQ(Request(9, r), 0);
  EXPECT_EQ(NoteItem().U32(ItemRec::kExpiry), 0u);  // nothing before the close
  // A second session shows the same mailbox.
  ASSERT_EQ(Open(0, 0, &other_), 0);
  ASSERT_EQ(Open(opened_, 0, &other_), 0);
  while (SessionEvent* e = TakeSessionEvent(&other_)) DisposeSessionEvent(&e);
  const uint32_t now = KLTaskGetDateTime(nullptr);
  {
    // With its statistics on, the change is a line of event 28: the item's name and place.
    vell::testing::StatsCapture stats({28});
    ASSERT_EQ(Request(12, Words({form})), 0);
    ASSERT_EQ(stats.lines.size(), 1u);
    EXPECT_EQ(stats.lines[0].substr(0, 3), "28:") << stats.lines[0];
    EXPECT_NE(stats.lines[0].find(" Note "), std::string::npos) << stats.lines[0];
  }
  const uint32_t later = KLTaskGetDateTime(nullptr);
  EXPECT_EQ(FindOCB(&s_, form, nullptr), nullptr);
  // The close reads the clock itself: a second may tick between `now` and it.
  const uint32_t expiry = NoteItem().U32(ItemRec::kExpiry);
  EXPECT_GE(expiry, ExpiryFromDays(10, now));
  EXPECT_LE(expiry, ExpiryFromDays(10, later));
  // ... and is told of the change (event 6 with the item as it now stands).
  bool told = false;
  while (SessionEvent* e = TakeSessionEvent(&other_)) {
    if (e->kind == kEventItemChanged) {
      ItemRec item;
      std::memcpy(item.bytes(), e->payload + 8 + sizeof(ObjectId), kItemRecMax);
      told = item.U32(ItemRec::kExpiry) == expiry;
    }
    DisposeSessionEvent(&e);
  }
  EXPECT_TRUE(told) << "the second session hears of the change";
  // A second open gets a new form of the same series; closed unchanged it changes nothing.
  const uint16_t second = openInfo().at(0).U16(QVPOpenReply::kObjectNumber);
  EXPECT_NE(second, form);
  const ItemRec before = NoteItem();
  ASSERT_EQ(Request(12, Words({second})), 0);
  EXPECT_EQ(std::memcmp(NoteItem().bytes(), before.bytes(), kItemFixedSize), 0);
  // A form the session only reads (it is not the form's writer) takes no edits.
  const uint16_t third = openInfo().at(0).U16(QVPOpenReply::kObjectNumber);
  OCB* readOnly = FindOCB(&s_, third, nullptr);
  ASSERT_NE(readOnly, nullptr);
  readOnly->ofr->writer = nullptr;
  r = Words({third, 1035});
  std::memcpy(&r[QVPUpdateRequest::kCount], days, sizeof days);
  EXPECT_EQ(Request(9, r), 1008);
  ASSERT_EQ(Request(12, Words({third})), 0);
  EXPECT_EQ(std::memcmp(NoteItem().bytes(), before.bytes(), kItemFixedSize), 0);
}

// A memory form that no part of the server applies yet (the blank self-registration form)
// closes with 1017 after the client changed it: the client hears that nothing was applied, and
// the post office is left exactly as it was.
TEST_F(DocRequests, AChangedFormNothingAppliesAnswers1017AndStoresNothing) {
  ASSERT_EQ(InstallRequestTable(), 0);
  ServerLoginSettings().selfRegistration = true;
  const int32_t opened = Open(static_cast<uint16_t>(-7), 110);
  ServerLoginSettings().selfRegistration = false;
  ASSERT_EQ(opened, 0);
  const uint16_t form = opened_;
  const std::map<std::string, std::string> before = PostOfficeFiles();
  // Unchanged, the same form closes quietly.
  ASSERT_EQ(Request(12, Words({form})), 0);
  ServerLoginSettings().selfRegistration = true;
  ASSERT_EQ(Open(static_cast<uint16_t>(-7), 110), 0);
  ServerLoginSettings().selfRegistration = false;
  const uint16_t changed = opened_;
  std::vector<uint8_t> r = Words({changed, 1035});
  const uint8_t value[] = {0x00, 0x0E, 0x00, 0x00, 0x00, 0x0A};
  std::memcpy(&r[QVPUpdateRequest::kCount], value, sizeof value);
  ASSERT_EQ(Request(9, r), 0);
  EXPECT_EQ(Request(12, Words({changed})), 1017);
  EXPECT_EQ(FindOCB(&s_, changed, nullptr), nullptr) << "the form is closed all the same";
  EXPECT_EQ(PostOfficeFiles(), before);
}

// History comes in as an insert of data type 21 from extended clients: the action is the
// client's, the user and the time the session's.
TEST_F(DocRequests, HistoryInsertedByAnExtendedClient) {
  ASSERT_EQ(Open(mailbox_, 0), 0);
  const uint16_t note = opened_;
  auto insert = [&](uint8_t action, uint16_t count = 0) {
    std::vector<uint8_t> r = Words({note, 21, 0});
    r[QVPInsertRequest::kOffset] = action;
    (void)QVPSet16(r.data(), QVPInsertRequest::kLength, count);
    return Request(10, r);
  };
  EXPECT_EQ(insert(kHistoryForward), 1030) << "an ordinary client adds no history";
  s_.loginOptions |= 0x0002;
  s_.clientKind = 3;
  EXPECT_EQ(insert(kHistoryForward, 600), 1020) << "a length past the record";
  EXPECT_EQ(insert(9), 1017) << "action 9 without the session layer's handler";
  ASSERT_EQ(insert(kHistoryForward), 0);
  EXPECT_EQ(HistoryActions(), std::vector<uint8_t>{kHistoryForward});
  const std::string file = env_.Read("C1/N");
  ASSERT_GE(file.size(), kHistorySize);
  const uint8_t detail = static_cast<uint8_t>(file[file.size() - kHistorySize + 1]);
  EXPECT_EQ((detail >> 1) & 0x1F, 3) << "the client kind is the entry's detail";
  s_.loginOptions &= ~0x0002u;
  s_.clientKind = 11;  // the command-line client
  ASSERT_EQ(insert(kHistoryReply), 0);
  EXPECT_EQ(HistoryActions(), (std::vector<uint8_t>{kHistoryForward, kHistoryReply}));
}

// Style data turns a plain Text object into a Document with the document magic.
TEST_F(DocRequests, StyleDataMakesATextADocument) {
  const int32_t home = static_cast<int32_t>(folder_);
  ASSERT_TRUE(env_.Write("C1/Arch", ContainerFile(kObjFolder, {ListItem(kObjText, "Memo", home, "T")})));
  ASSERT_TRUE(env_.Write("C1/T", "plain text"));
  ASSERT_EQ(Open(desk_, 1), 0);
  ASSERT_EQ(Open(opened_, 0), 0);
  const uint16_t memo = opened_;
  std::vector<uint8_t> r = Words({memo, 32, 0});
  (void)QVPSet16(r.data(), QVPInsertRequest::kLength, 4);
  std::memcpy(&r[QVPInsertRequest::kBytes], "styl", 4);
  ASSERT_EQ(Request(10, r), 0);
  OCB* b = FindOCB(&s_, memo, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->type, kObjDocument);
  ASSERT_EQ(Request(12, Words({memo})), 0);
  DocHeader h;
  const std::string file = env_.Read("C1/T");
  ASSERT_TRUE(h.FromBytes(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
  EXPECT_EQ(h.U32(DocHeader::kOriginSite), kDocumentMagic);
  EXPECT_EQ(h.I16(DocHeader::kRefCount), 1);
  EXPECT_EQ(h.U16(DocHeader::kPart32Length), 4);
  EXPECT_EQ(h.U32(DocHeader::kBodyLength), 10u);
  EXPECT_EQ(file.substr(static_cast<size_t>(DataTypeOffset(h, 6, true)), 10), "plain text");
  EXPECT_EQ(file.substr(static_cast<size_t>(DataTypeOffset(h, 32, true)), 4), "styl");
}

TEST_F(DocRequests, SendThenUnsend) {
  auto send = [&](uint16_t flags, Session* from = nullptr) {
    return Request(26, Words({from == &other_ ? other_mailbox_ : mailbox_, 0, flags}), from);
  };
  EXPECT_EQ(send(kSendUnsend), 1078);  // not sent yet
  ASSERT_EQ(send(0), 0);
  EXPECT_EQ(NoteItem().flags() & 0x0020, 0x0020);
  EXPECT_EQ(GetMTAQueueCounts().total, 1u);
  EXPECT_EQ(send(0), 1026);  // sent already

  ASSERT_EQ(Open(0, 0, &other_), 0);
  ASSERT_EQ(Open(opened_, 0, &other_), 0);
  other_mailbox_ = opened_;
  other_.privileges[0] = 0x0100;
  EXPECT_EQ(send(kSendUnsend, &other_), 1030);  // not the sender
  EXPECT_EQ(GetMTAQueueCounts().total, 1u);

  ASSERT_EQ(send(kSendUnsend), 0);
  EXPECT_EQ(NoteItem().flags() & 0x0020, 0);
  EXPECT_EQ(GetMTAQueueCounts().total, 0u);  // the waiting send was taken back
}

TEST_F(DocRequests, SendNeedsAnAddressAndADelayNeverWraps) {
  WriteNote({}, {}, {});
  EXPECT_EQ(Request(26, Words({mailbox_, 0, 0})), 1041);
  WriteNote({Name("Bob", 8)}, {}, {});
  std::vector<uint8_t> r = Words({mailbox_, 0, kSendDelayRelative});
  (void)QVPSet32(r.data(), QVPSendRequest::kDelay, 0xFFFFFFF0u);
  ASSERT_EQ(Request(26, r), 0);
  const MTAQueueCounts c = GetMTAQueueCounts();
  EXPECT_EQ(c.delayed, 1u);
  ReleaseDelayedItems(false);  // held to the clock's end: not due now
  EXPECT_EQ(GetMTAQueueCounts().delayed, 1u);
}

}  // namespace

namespace {

// An item's history (request 57) opens as its own object: a made-up creation record (a
// forward, as the note carries forward names), no send record for a note never sent, then
// the records the note keeps, each with what, when and who; then the end of data.
TEST_F(DocRequests, HistoryOfAnItemStreamsMadeUpThenKeptRecords) {
  ASSERT_EQ(Request(25, Words({mailbox_, 0, 2})), 0);  // a reply is recorded in the note's history
  CloseObjectsOfSession(&s_);
  ASSERT_EQ(Open(0, 0), 0);
  ASSERT_EQ(Open(opened_, 0), 0);
  mailbox_ = opened_;
  OCB* box = FindOCB(&s_, mailbox_, nullptr);
  ASSERT_NE(box, nullptr);
  box->rights = (box->rights | 0x5208) & ~kRightViewHistory;
  EXPECT_EQ(Request(57, Words({mailbox_, 0, 77})), kSrvErrAccessDenied);
  box->rights |= kRightViewHistory;
  EXPECT_EQ(Request(57, Words({mailbox_, 9, 77})), kSrvErrInvalidObjID) << "no such item";

  (void)Stream();  // the desktop's and the mailbox's listings
  vell::testing::SentMessages().clear();
  {
    AsSession as(&s_);
    std::vector<uint8_t> r = Words({mailbox_, 0, 77});
    ASSERT_EQ(DispatchRequest(&s_, 57, r.data()), 0);
  }
  ASSERT_EQ(vell::testing::SentMessages().size(), 1u);
  const Sent open = vell::testing::SentMessages()[0];
  EXPECT_EQ(open.code, 7);
  EXPECT_EQ(open.record[QVPOpenReply::kType], kObjHist);
  EXPECT_EQ(open.U16(QVPOpenReply::kClientRef), 77);
  const uint16_t history = open.U16(QVPOpenReply::kObjectNumber);
  const std::vector<Sent> sent = Stream();
  ASSERT_EQ(sent.size(), 3u);
  for (const Sent& m : sent) EXPECT_EQ(m.U16(QVPObjectData::kObjectNumber), history);
  EXPECT_EQ(sent[0].U16(QVPObjectData::kDataType), kDataHistory);
  EXPECT_EQ(sent[0].U16(QVPObjectData::kIndex), 0);
  EXPECT_EQ(sent[0].record[kQVPObjDataPayload], 13);  // created by forward
  EXPECT_EQ(sent[0].PStr(kQVPObjDataPayload + History::kUserName), "Alice");
  EXPECT_EQ(sent[1].U16(QVPObjectData::kIndex), 2);  // the first kept record
  EXPECT_EQ(sent[1].record[kQVPObjDataPayload], kHistoryReply);
  EXPECT_NE(sent[1].U32(kQVPObjDataPayload + History::kTime), 0u);
  EXPECT_EQ(sent[2].U16(QVPObjectData::kDataType), kDataEOF);
}

}  // namespace
