// Item requests through the dispatcher for a logged-in session, with a second session showing
// the same mailbox: rename, delete and undelete, read marks, deletion of a document listed in
// several mailboxes, move, link and subscribe, close and set current.
#include "server/dispatch/itemrequests.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/requesttable.h"
#include "server/dispatch/objrequests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/dispatch/tests/request_fixture.h"
#include "server/dispatch/updaterequests.h"
#include "server/fid/fid.h"
#include "server/service/gatewayreads.h"
#include "server/service/itemdelete.h"
#include "server/service/namelinks.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/service/wellknown.h"
#include "server/mail/calendar.h"
#include "server/service/tests/listing_fixture.h"
#include "server/store/format/entryformat.h"
#include "server/store/items/itemrec.h"
#include "server/store/trash/objdelete.h"
#include "server/store/format/objformat.h"
#include "server/store/objects/objlock.h"
#include "server/store/format/objtypes.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/privileges.h"
#include "server/store/volumes/srvfile.h"
#include "server/fid/folderfile.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/subscribe.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/tests/storecore_fixture.h"
#include "server/session/notices.h"
#include "server/session/sessevents.h"
#include "testing/console_capture.h"
#include "testing/faultfs.h"
#include "platform/filesystem.h"

namespace {

using vell::testing::AsSession;
using vell::testing::ContainerFile;
using vell::testing::ListItem;
using vell::testing::Obj;
using vell::testing::SentMessage;
using vell::testing::SentMessages;

constexpr uint16_t kUnread = 0x0080;

std::string DocFile(int16_t refs = 1, const std::vector<ObjSpec>& attachments = {}) {
  DocHeader h;
  h.SetU32(DocHeader::kMagic, kObjMagic);
  h.SetI16(DocHeader::kRefCount, refs);
  h.SetU16(DocHeader::kAttachCount, static_cast<uint16_t>(attachments.size()));
  std::string bytes(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize);
  for (const ObjSpec& s : attachments) {
    AttachRec a;
    a.SetSpec(98, s);
    bytes.append(reinterpret_cast<const char*>(a.bytes()), AttachRec::kSize);
  }
  return bytes;
}

// The item with its own unread-flag slot.
ItemRec Slotted(ItemRec item, int16_t slot) {
  item.SetI16(ItemRec::kFlagSlot, slot);
  return item;
}

std::string NameOf(const ItemRec& item) {
  unsigned char name[ItemRec::kNameField] = {};
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  return std::string(reinterpret_cast<const char*>(name + 1), name[0]);
}

std::vector<uint8_t> Words(std::initializer_list<uint16_t> words) {
  std::vector<uint8_t> r(kQVPRecordSize);
  int at = 0;
  for (uint16_t w : words) {
    (void)QVPSet16(r.data(), at, w);
    at += 2;
  }
  return r;
}

// The user's desktop lists the mailbox; the mailbox holds two unread notes, a sub-folder and a
// conference of another folder. Both sessions show the desktop (10) and the mailbox (11).
class ItemRequests : public vell::testing::RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    const int32_t home = static_cast<int32_t>(folder_);
    sub_ = static_cast<int32_t>(env_.MakeFolder("C1/Sub"));
    conf_ = static_cast<int32_t>(env_.MakeFolder("Talk"));
    ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {ListItem(kObjConference, "MailBox", home, "MBox")})));
    ASSERT_TRUE(env_.Write("C1/MBox", ContainerFile(kObjFolder, {
                                                                     Slotted(ListItem(kObjMessage, "Note", home, "N", kUnread, 1), 1),
                                                                     Slotted(ListItem(kObjMessage, "Other", home, "N2", kUnread | kItemOutgoing, 2), 2),
                                                                     ListItem(kObjFolder, "Sub", sub_, "ENInfo"),
                                                                     ListItem(kObjConference, "Talk", conf_, "ENInfo"),
                                                                 })));
    ASSERT_TRUE(env_.Write("C1/Sub/ENInfo", ContainerFile(kObjFolder, {})));
    ASSERT_TRUE(env_.Write("Talk/ENInfo", ContainerFile(kObjConference, {})));
    ASSERT_TRUE(env_.Write("C1/N", DocFile()));
    ASSERT_TRUE(env_.Write("C1/N2", DocFile()));
    s_.userId = 0;  // the owner of the notes
    // The first session's user has a profile file in the home folder and holds it shared, as
    // a login leaves it: the mailbox lists its items read or unread from that profile.
    // (The fixture has no volume table: the folder is named by its file-layer volume.)
    const auto volume = static_cast<int16_t>(kFIDPrimaryVolume);
    UserProfile profile;
    ASSERT_EQ(UserProfileIO(volume, folder_, false, &profile, nullptr, kUserProfileSize), 0);
    ASSERT_EQ(AttachSessionProfile(&s_, volume, folder_), 0);
    ItemRecSetHooks({[](uint32_t, uint32_t) -> KLErr { return 0; }, nullptr});
    for (Session* s : {&s_, &other_}) {
      ASSERT_EQ(Open(0, 0, s), 0);
      ASSERT_EQ(opened_, kDesk);
      ASSERT_EQ(Open(kDesk, 0, s), 0);
      ASSERT_EQ(opened_, kBox);
      (void)Stream(s);
    }
    DropEvents();
  }
  void TearDown() override {
    ResetNameLinkHooks();
    ReleaseSessionProfile(&s_);
    ResetPGs();
    RequestTest::TearDown();
    ResetItemRecHooks();
  }

  void DropEvents() {
    for (Session* s : {&s_, &other_}) {
      while (SessionEvent* e = TakeSessionEvent(s)) DisposeSessionEvent(&e);
    }
  }
  // The item of the next event 6 queued on `s`; the test fails when none is queued.
  ItemRec ChangedItem(Session* s, uint32_t* index = nullptr) {
    ItemRec item;
    SessionEvent* e = TakeSessionEvent(s);
    EXPECT_NE(e, nullptr) << "no event for session " << s->number;
    if (e == nullptr) return item;
    EXPECT_EQ(e->kind, kEventItemChanged);
    if (index != nullptr) std::memcpy(index, e->payload, 4);
    std::memcpy(item.bytes(), e->payload + 8 + sizeof(ObjectId), kItemRecMax);
    DisposeSessionEvent(&e);
    return item;
  }
  ItemRec Stored(uint16_t container, int32_t n) {
    OCB* box = FindOCB(&s_, container, nullptr);
    EXPECT_NE(box, nullptr);
    ItemRec item;
    int32_t offset = 0;
    AsSession as(&s_);
    EXPECT_EQ(GetItemRec(box->ofr, n, &offset, &item), 0);
    return item;
  }
  DirHeader Header(uint16_t container) { return OFRDirHeader(*FindOCB(&s_, container, nullptr)->ofr); }
  // The item records a fresh listing of the mailbox sends, by index.
  std::vector<SentMessage> Listing(uint16_t container = kBox) {
    std::vector<uint8_t> r = Words({container, 1, 0, 0, kDataList});
    EXPECT_EQ(Request(66, r), 0);
    std::vector<SentMessage> items;
    for (const SentMessage& m : Stream()) {
      if (m.code == 8 && m.U16(QVPObjectData::kDataType) == kDataList) items.push_back(m);
    }
    return items;
  }
  static std::vector<uint8_t> Rename(int32_t n, const std::string& name) {
    std::vector<uint8_t> r = Words({kBox, kFieldRename, static_cast<uint16_t>(n)});
    r[12] = static_cast<uint8_t>(name.size());
    std::memcpy(&r[13], name.data(), name.size());
    return r;
  }

  static constexpr uint16_t kDesk = 10;
  static constexpr uint16_t kBox = 11;
  int32_t sub_ = 0;
  int32_t conf_ = 0;
};

// Events other tasks queue for a session reach its client when its pump takes them: a removed
// item of an open container, a calendar reminder, a carried reply, a progress notice, and the
// operator's questions on the console; an event for a container the session has not open, or
// one whose hook is missing, sends nothing.
TEST_F(ItemRequests, EventsOfOtherTasksReachTheClient) {
  const ObjectId box = FindOCB(&other_, kBox, nullptr)->ofr->id;
  const ItemRec item = Stored(kBox, 1);
  auto itemEvent = [&](uint32_t kind, const ObjectId& container, uint32_t index) {
    uint8_t payload[kSessionEventPayload] = {};
    std::memcpy(payload, &index, sizeof index);
    std::memcpy(payload + 8, &container, sizeof container);
    std::memcpy(payload + 8 + sizeof(ObjectId), item.bytes(), kItemRecMax);
    ASSERT_TRUE(PostSessionEvent(&other_, kind, payload));
  };
  auto pump = [&] {
    SentMessages().clear();
    AsSession as(&other_);
    int32_t sent = 0;
    EXPECT_TRUE(ProcessSessionEvent(&other_, &sent));
    EXPECT_EQ(sent, 0);
    return SentMessages();
  };
  vell::testing::ConsoleCapture console;

  itemEvent(12, box, 1);
  std::vector<SentMessage> sent = pump();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, 11);
  EXPECT_EQ(sent[0].U16(0), 0);
  EXPECT_EQ(sent[0].U16(2), kBox);
  EXPECT_EQ(sent[0].U16(4), 1);
  ObjectId elsewhere = box;
  elsewhere.dirId += 1000;
  itemEvent(12, elsewhere, 1);
  EXPECT_TRUE(pump().empty()) << "a container the session has not open";

  itemEvent(18, box, 1);
  sent = pump();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, 8);
  EXPECT_EQ(sent[0].U16(QVPObjectData::kObjectNumber), 0xFFFB);
  EXPECT_EQ(sent[0].U16(QVPObjectData::kDataType), kDataListStream);
  EXPECT_EQ(sent[0].U16(QVPObjectData::kIndex), 1);
  EXPECT_EQ(sent[0].U16(QVPObjectData::kLength), 0x8000 | 22) << "one chunk, the last";
  const uint8_t* field = sent[0].record.data() + QVPObjectData::kBytes;
  EXPECT_EQ((field[0] << 8 | field[1]), 2) << "the item information block";
  EXPECT_EQ((field[2] << 8 | field[3]), 18);
  EXPECT_NE(field[4 + 9] & 0x80, 0) << "marked to be opened at once";
  EXPECT_EQ((field[4 + 14] << 8 | field[4 + 15]), item.U16(ItemRec::kIconId));

  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, 0, 7);
  ASSERT_TRUE(PostReplyEvent(&other_, kEventUnsolicitedReply, 39, record));
  SetSessionSender([](Session*, int32_t code, uint8_t* block, int32_t) -> KLErr {
    SentMessages().push_back({code, std::vector<uint8_t>(block, block + kQVPRecordSize)});
    return 0;
  });
  sent = pump();
  SetSessionSender(nullptr);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, 39);
  EXPECT_EQ(sent[0].U16(0), 7);

  static std::string notice;
  uint8_t payload[kSessionEventPayload] = {};
  payload[0] = kNoticeWorking;
  std::memcpy(payload + kNoticeText1, "\x06" "Site B", 7);
  ASSERT_TRUE(PostSessionEvent(&other_, kEventNotice, payload));
  EXPECT_TRUE(pump().empty()) << "no home status without its hook";
  SetHomeStatusHook([](Session*, uint16_t code, const unsigned char* text1, const unsigned char*) -> KLErr {
    notice = std::to_string(code) + " " + std::string(reinterpret_cast<const char*>(text1 + 1), text1[0]);
    return 0;
  });
  ASSERT_TRUE(PostSessionEvent(&other_, kEventNotice, payload));
  (void)pump();
  SetHomeStatusHook(nullptr);
  EXPECT_EQ(notice, "3 Site B");

  for (uint32_t kind : {0u, 1u, 3u}) {
    ASSERT_TRUE(PostSessionEvent(&other_, kind, nullptr));
    EXPECT_TRUE(pump().empty());
  }
  EXPECT_TRUE(console.Contains("Session 2 is alive\n"));
  EXPECT_FALSE(console.Contains("Sess 2: Active"));  // no link: no status line
  EXPECT_TRUE(console.Contains("Open OCBs [2]:\n"));
  EXPECT_TRUE(console.Contains(" Reverse list: "));
}

// The other session opens a note asking to hear of its changes: a change of the note's
// item reaches its client as an item of object -5; the first session, which did not ask,
// hears nothing, and changes of other classes reach no client.
TEST_F(ItemRequests, AnOpenThatSubscribesHearsOfItsItemsChanges) {
  ASSERT_EQ(ESInit(4), 0);
  std::vector<uint8_t> open = Record();
  (void)QVPSet16(open.data(), QVPOpenRequest::kContainer, kBox);
  (void)QVPSet16(open.data(), QVPOpenRequest::kIndex, 1);
  (void)QVPSet16(open.data(), QVPOpenRequest::kOpenFlags, kOpenSubscribe);
  ASSERT_EQ(Request(63, open, &other_), 0);
  (void)Stream(&other_);
  ASSERT_EQ(Open(kBox, 1), 0);  // without the flag
  DropEvents();

  ItemRec item = Stored(kBox, 1);
  item.SetI16(ItemRec::kIconId, 4321);
  NotifyItemChanged(item);
  EXPECT_EQ(TakeSessionEvent(&s_), nullptr) << "not subscribed";
  SentMessages().clear();
  {
    AsSession as(&other_);
    int32_t sent = -1;
    ASSERT_TRUE(ProcessSessionEvent(&other_, &sent));
    EXPECT_EQ(sent, 0);
  }
  ASSERT_EQ(SentMessages().size(), 1u);
  const SentMessage& m = SentMessages()[0];
  EXPECT_EQ(m.code, 8);
  EXPECT_EQ(m.U16(QVPObjectData::kObjectNumber), 0xFFFB);
  EXPECT_EQ(m.U16(QVPObjectData::kDataType), kDataListStream);
  EXPECT_EQ(m.U16(QVPObjectData::kLength), 0x8000 | 22) << "one chunk, the last";
  const uint8_t* field = m.record.data() + QVPObjectData::kBytes;
  EXPECT_EQ((field[0] << 8 | field[1]), 2) << "the item information block";
  EXPECT_EQ(field[4 + 9] & 0x80, 0) << "not to be opened";
  EXPECT_EQ((field[4 + 14] << 8 | field[4 + 15]), 4321);

  // A subscription of another class: the event comes, the client hears nothing.
  uint8_t key[4];
  ItemChangeKey(ObjSpecHash(item.location()), key);
  ASSERT_EQ(ESRegister(&other_, kESClassUser, key, sizeof key), 0);
  ESNotify(kESClassUser, key, sizeof key, item.bytes(), kItemRecMax);
  SentMessages().clear();
  {
    AsSession as(&other_);
    ASSERT_TRUE(ProcessSessionEvent(&other_));
  }
  EXPECT_TRUE(SentMessages().empty());
  ESShutdown();
}

TEST_F(ItemRequests, RenameIsStoredAndSignalledToTheOtherSession) {
  EXPECT_EQ(Request(9, Rename(0, "Renamed")), 0);
  EXPECT_EQ(NameOf(Stored(kBox, 0)), "Renamed");
  uint32_t index = 99;
  EXPECT_EQ(NameOf(ChangedItem(&other_, &index)), "Renamed");
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(TakeSessionEvent(&s_), nullptr) << "the renaming session knows already";
  // The other session's client gets the item again at its next idle pass; events of other
  // kinds stay queued for the session's own pump.
  ASSERT_TRUE(PostSessionEvent(&other_, kEventAlive, nullptr));
  ASSERT_EQ(Request(9, Rename(1, "Again")), 0);
  SentMessages().clear();
  {
    AsSession as(&other_);
    std::vector<uint8_t> none = Record();
    EXPECT_EQ(DispatchRequest(&other_, 0, none.data()), 0);
  }
  ASSERT_FALSE(SentMessages().empty());
  EXPECT_EQ(SentMessages()[0].code, 8);
  EXPECT_EQ(SentMessages()[0].U16(QVPObjectData::kObjectNumber), kBox);
  EXPECT_EQ(SentMessages()[0].U16(QVPObjectData::kIndex), 1);
  EXPECT_EQ(SentMessages()[0].PStr(QVPItemData::kName), "Again");
  ASSERT_NE(other_.eventQueue, nullptr);
  EXPECT_EQ(other_.eventQueue->kind, kEventAlive);
  EXPECT_EQ(other_.eventQueue->next, nullptr);
  DropEvents();

  struct Case {
    const char* what;
    std::string name;
  } bad[] = {
      {"24 characters", std::string(24, 'x')},
      {"empty", ""},
      {"a separator", "a/b"},
      {"a backslash", "a\\b"},
      {"a drive colon", "c:x"},
      {"the parent", ".."},
      {"a control character", std::string("a\nb")},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Request(9, Rename(0, c.name)), 1030);
    EXPECT_EQ(NameOf(Stored(kBox, 0)), "Renamed");
  }
  EXPECT_EQ(TakeSessionEvent(&other_), nullptr);
  EXPECT_EQ(Request(9, Rename(0, std::string(23, 'y'))), 0) << "23 characters are allowed";
}

TEST_F(ItemRequests, RenamingAConferenceNeedsItsRightAndTheDirectory) {
  FindOCB(&s_, kBox, nullptr)->rights &= ~0x2000u;
  EXPECT_EQ(Request(9, Rename(3, "Chat")), 1030);
  FindOCB(&s_, kBox, nullptr)->rights |= 0x2000u;
  EXPECT_EQ(Request(9, Rename(3, "tALK")), 0) << "the same name in other case";
  EXPECT_EQ(Request(9, Rename(3, "Chat")), 1017) << "no directory to rename it in";
  static std::string renamed;
  NameLinkSetHooks({[](const ItemRec&, const unsigned char* name) -> KLErr {
    renamed.assign(reinterpret_cast<const char*>(name + 1), name[0]);
    return 0;
  }});
  EXPECT_EQ(Request(9, Rename(3, "Chat")), 0);
  EXPECT_EQ(renamed, "Chat");
  EXPECT_EQ(NameOf(Stored(kBox, 3)), "Chat");
}

TEST_F(ItemRequests, RenamingAGroupFormRenamesTheEntryAndTheFormsDisplayName) {
  const int32_t home = static_cast<int32_t>(folder_);
  ItemRec form = ListItem(kObjFormDoc, "Staff", home, "G");
  form.SetI16(ItemRec::kThreadUid, 88);
  ASSERT_TRUE(env_.Write("C1/Forms", ContainerFile(kObjFolder, {form})));
  ASSERT_TRUE(env_.Write("C1/G", DocFile()));
  ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {ListItem(kObjConference, "MailBox", home, "MBox"),
                                                                   ListItem(kObjFolder, "Forms", home, "Forms")})));
  CloseObjectsOfSession(&other_);
  CloseObjectsOfSession(&s_);
  ASSERT_EQ(Open(0, 0), 0);
  ASSERT_EQ(Open(opened_, 1), 0);
  const uint16_t forms = opened_;
  std::vector<uint8_t> r = Rename(0, "Helpers");
  (void)QVPSet16(r.data(), 0, forms);
  FindOCB(&s_, forms, nullptr)->rights &= ~0x0020u;
  EXPECT_EQ(Request(9, r), 1030) << "the form rename right";
  FindOCB(&s_, forms, nullptr)->rights |= 0x0020u;
  NameLinkSetHooks({[](const ItemRec&, const unsigned char*) -> KLErr { return 0; }});
  EXPECT_EQ(Request(9, r), 0);
  const std::string file = env_.Read("C1/G");
  DocHeader h;
  ASSERT_TRUE(h.FromBytes(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
  unsigned char name[32] = {};
  h.GetPStr(DocHeader::kDisplayName, 32, name);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + 1), name[0]), "Helpers");
}

TEST_F(ItemRequests, AGroupFormsEntryIsMissingUntilTheGroupExists) {
  ASSERT_EQ(InitPGs(4), 0);
  const unsigned char staff[] = "\x05Staff";
  EXPECT_EQ(AssociatedEntryMissing(65, staff), 1);
  EXPECT_EQ(AssociatedEntryMissing(118, staff), 0);
  PGEntry e;
  e.setState(kPGInUse);
  e.SetPStr(PGEntry::kName, PGEntry::kNameField, staff);
  ASSERT_EQ(PutPGEntry(2, e), 0);
  EXPECT_EQ(AssociatedEntryMissing(124, staff), 0);
}

TEST_F(ItemRequests, DeleteAndUndeleteKeepTheCountsAndTellTheOtherSession) {
  EXPECT_EQ(Request(11, Words({kBox, 0, 0})), 0);
  EXPECT_EQ(SentMessages()[0].U16(2), kBox);
  ItemRec item = Stored(kBox, 0);
  EXPECT_EQ(item.flags() & kItemDeleted, kItemDeleted);
  EXPECT_EQ(item.U16(ItemRec::kFlags2) & 0x0040, 0x0040);
  EXPECT_EQ(Header(kBox).U16(DirHeader::kItemHidden), 1);
  EXPECT_EQ(ChangedItem(&other_).flags() & kItemDeleted, kItemDeleted);
  // A second delete of the same item does not count it twice.
  EXPECT_EQ(Request(11, Words({kBox, 0, 0})), 0);
  EXPECT_EQ(Header(kBox).U16(DirHeader::kItemHidden), 1);
  std::vector<SentMessage> listed = Listing();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].U16(QVPObjectData::kIndex), 1) << "the deleted note is not listed";

  DropEvents();
  EXPECT_EQ(Request(9, Words({kBox, kFieldDeleteState, 0, 2})), 0);
  item = Stored(kBox, 0);
  EXPECT_EQ(item.flags() & kItemDeleted, 0);
  EXPECT_EQ(item.U16(ItemRec::kFlags2) & 0x0042, 0);
  EXPECT_EQ(Header(kBox).U16(DirHeader::kItemHidden), 0);
  EXPECT_EQ(ChangedItem(&other_).flags() & kItemDeleted, 0);
  EXPECT_EQ(Listing().size(), 4u);
  EXPECT_EQ(Request(9, Words({kBox, kFieldDeleteState, 0, 2})), 1030) << "not deleted";

  // Deleted by the system, or locked: no undelete.
  {
    AsSession as(&s_);
    EXPECT_EQ(ItemDeleteOp(1, FindOCB(&s_, kBox, nullptr), kItemSystemDelete, nullptr, kDeleteCheckRights, 0, nullptr), 0);
  }
  EXPECT_EQ(Request(9, Words({kBox, kFieldDeleteState, 1, 2})), 1030);
  EXPECT_EQ(Request(11, Words({kBox, 0, 9})), 1005) << "no such item";
}

TEST_F(ItemRequests, UndeleteWithEveryFlagSlotTakenFailsAndChangesNothing) {
  EXPECT_EQ(Request(11, Words({kBox, 0, 0})), 0);
  OFR* r = FindOCB(&s_, kBox, nullptr)->ofr;
  DirHeader h = OFRDirHeader(*r);
  for (uint32_t slot = 0; slot < kFlagSlots; ++slot) h.SetSlot(slot, true);
  SetOFRDirHeader(*r, h);
  EXPECT_EQ(Request(9, Words({kBox, kFieldDeleteState, 0, 2})), 1037);
  EXPECT_EQ(Stored(kBox, 0).flags() & kItemDeleted, kItemDeleted);
  EXPECT_EQ(Header(kBox).U16(DirHeader::kItemHidden), 1);
}

// In a conference the user's profile follows: the disk use drops by a deleted item's size and
// the mailbox's last-item id moves back to the previous item with a file, or to 0 when every
// item is hidden.
TEST_F(ItemRequests, DeletesInAConferenceMoveTheProfilesLastItemBack) {
  const int32_t home = static_cast<int32_t>(folder_);
  std::vector<ItemRec> items = {ListItem(kObjMessage, "A", home, "N", 0, 10), ListItem(kObjMessage, "B", home, "N2", 0, 11)};
  for (ItemRec& i : items) i.SetU16(ItemRec::kSizeK, 3);
  ASSERT_TRUE(env_.Write("C1/Conf", ContainerFile(kObjConference, items)));
  ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {ListItem(kObjConference, "MailBox", home, "MBox"),
                                                                   ListItem(kObjConference, "Conf", home, "Conf")})));
  CloseObjectsOfSession(&other_);
  CloseObjectsOfSession(&s_);
  ASSERT_EQ(Open(0, 0), 0);
  ASSERT_EQ(Open(opened_, 1), 0);
  const uint16_t conf = opened_;
  UserProfileRef profile = NewUserProfileRef(false);
  profile.profile.setMailbox(1, folder_);
  profile.profile.SetU32(UserProfile::kMailboxLastId, 11);
  profile.profile.setDiskUse(10);
  // This case's own profile stands in for the shared one while it runs.
  ReleaseSessionProfile(&s_);
  s_.profile = &profile;
  struct Restore {
    Session* s;
    ~Restore() { s->profile = nullptr; }
  } restore{&s_};
  EXPECT_EQ(Request(11, Words({conf, 0, 1})), 0);
  EXPECT_EQ(profile.profile.U32(UserProfile::kMailboxLastId), 10u);
  EXPECT_EQ(profile.profile.diskUse(), 7u);
  EXPECT_EQ(Request(9, Words({conf, kFieldDeleteState, 1, 2})), 0);
  EXPECT_EQ(profile.profile.diskUse(), 10u) << "undelete bills the size again";
  profile.profile.SetU32(UserProfile::kMailboxLastId, 11);
  EXPECT_EQ(Request(11, Words({conf, 0, 0})), 0);
  EXPECT_EQ(profile.profile.U32(UserProfile::kMailboxLastId), 11u) << "only the last item moves the mark";
  EXPECT_EQ(Request(11, Words({conf, 0, 1})), 0);
  EXPECT_EQ(profile.profile.U32(UserProfile::kMailboxLastId), 0u) << "every item hidden";
}

TEST_F(ItemRequests, DeletingASubFolderMarksItsHeaderAndUndeleteRevivesIt) {
  EXPECT_EQ(Request(11, Words({kBox, 0, 2})), 0);
  EXPECT_EQ(Header(kBox).U16(DirHeader::kSubHidden), 1);
  DirHeader h;
  std::string bytes = env_.Read("C1/Sub/ENInfo");
  ASSERT_TRUE(h.FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(h.refCount(), -1);
  EXPECT_EQ(Request(9, Words({kBox, kFieldDeleteState, 2, 2})), 0);
  bytes = env_.Read("C1/Sub/ENInfo");
  ASSERT_TRUE(h.FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(h.refCount(), 1);
  EXPECT_EQ(Header(kBox).U16(DirHeader::kSubHidden), 0);
}

TEST_F(ItemRequests, MarkingReadLowersTheUnreadCountOfTheListing) {
  auto unread = [&] {
    int n = 0;
    for (const SentMessage& m : Listing()) n += (m.U16(QVPItemData::kStatus) & kUnread) != 0;
    return n;
  };
  EXPECT_EQ(unread(), 2);
  EXPECT_EQ(Request(9, Words({kBox, 15, 0, 0})), 0);
  EXPECT_EQ(unread(), 1);
  EXPECT_EQ(Request(9, Words({kBox, 15, 1, 0})), 0);
  EXPECT_EQ(unread(), 0);
  EXPECT_EQ(Request(9, Words({kBox, 15, 0, 1})), 0);
  EXPECT_EQ(unread(), 1);
}

// A read mark of a newer item in a mailbox never listed with this profile keeps the older
// unread item unread (the mark raises the folder's base past it).
TEST_F(ItemRequests, MarkingANewerItemReadKeepsAnUnlistedOlderOneUnread) {
  const auto volume = static_cast<int16_t>(kFIDPrimaryVolume);
  ReleaseSessionProfile(&s_);
  UserProfileRef fresh = NewUserProfileRef(true);
  ASSERT_EQ(UserProfileIO(volume, folder_, false, nullptr, &fresh, kUserProfileSize), 0);
  ASSERT_EQ(AttachSessionProfile(&s_, volume, folder_), 0);
  EXPECT_EQ(Request(9, Words({kBox, 15, 1, 0})), 0);  // "Other", the newer note
  int unread = 0;
  for (const SentMessage& m : Listing()) unread += (m.U16(QVPItemData::kStatus) & kUnread) != 0;
  EXPECT_EQ(unread, 1) << "the older note stays unread";
}

TEST_F(ItemRequests, OpeningAnUnreadItemOfAFolderMarksItRead) {
  const int32_t home = static_cast<int32_t>(folder_);
  ASSERT_TRUE(env_.Write("C1/Sub/ENInfo", ContainerFile(kObjFolder, {ListItem(kObjMessage, "Fresh", home, "N", kUnread, 5),
                                                                   ListItem(kObjMessage, "Mine", home, "N2",
                                                                            kUnread | kItemOutgoing, 6)})));
  ASSERT_EQ(Open(kBox, 2), 0);
  const uint16_t sub = opened_;
  (void)Stream();
  EXPECT_EQ(Open(sub, 0), 0);
  EXPECT_EQ(Stored(sub, 0).flags() & kUnread, 0);
  EXPECT_EQ(Stored(sub, 1).flags() & kUnread, kUnread) << "not opened";
  {
    AsSession as(&s_);
    OCB* folder = FindOCB(&s_, sub, nullptr);
    EXPECT_EQ(MarkReadOnOpen(&s_, folder, 1, nullptr), 0) << "composed here: no new mail";
    EXPECT_EQ(Stored(sub, 1).flags() & kUnread, 0);
    EXPECT_EQ(MarkReadOnOpen(&s_, folder, 1, nullptr), 0) << "read already";
  }
}

// A gateway peer's run opens the items of its account's mailbox (each open marks it read) and
// confirms each it took: deletes it, or sets its read mark. Whatever it opened and did not
// confirm (its server killed, its link gone) is unread again once its session ends, so the
// next run offers it; a user's own opens stay read.
TEST_F(ItemRequests, AGatewaySessionsEndMarksUnreadWhatItOpenedAndDidNotConfirm) {
  const int32_t home = static_cast<int32_t>(folder_);
  ASSERT_TRUE(env_.Write("C1/Sub/ENInfo", ContainerFile(kObjFolder, {ListItem(kObjMessage, "Kept", home, "G1", kUnread, 5),
                                                                   ListItem(kObjMessage, "Taken", home, "G2", kUnread, 6),
                                                                   ListItem(kObjMessage, "Cut off", home, "G3", kUnread, 7),
                                                                   ListItem(kObjMessage, "Handed back", home, "G4", kUnread, 8),
                                                                   ListItem(kObjMessage, "Deleted by its user", home, "G5", kUnread, 9)})));
  for (const char* file : {"C1/G1", "C1/G2", "C1/G3", "C1/G4", "C1/G5"}) ASSERT_TRUE(env_.Write(file, DocFile()));
  SetSessionEndingHook(&ReturnGatewayOpenedItems);
  vell::testing::ConsoleCapture console;
  ASSERT_EQ(Open(kBox, 2, &other_), 0);
  const uint16_t usersSub = opened_;
  (void)Stream(&other_);
  struct Case {
    const char* what;
    uint8_t kind;     // the session's account: 4 a gateway's
    bool gateway;     // its opens are kept until confirmed
  };
  for (const Case& c : {Case{"a gateway's account", 4, true}, Case{"a user", 1, false}}) {
    SCOPED_TRACE(c.what);
    s_.mailboxKind = c.kind;
    ASSERT_EQ(Open(kBox, 2), 0);
    const uint16_t sub = opened_;
    (void)Stream();
    for (uint16_t i = 0; i < 5; ++i) {
      ASSERT_EQ(Open(sub, i), 0);
      (void)Stream();
      EXPECT_EQ(Request(12, Words({opened_, 0})), 0);
      EXPECT_EQ(Stored(sub, i).flags() & kUnread, 0) << i;
    }
    EXPECT_EQ(Request(9, Words({sub, 15, 0, 0})), 0);  // "Kept": confirmed by its read mark
    EXPECT_EQ(Request(11, Words({sub, 0, 1})), 0);     // "Taken": confirmed by its delete
    EXPECT_EQ(Request(9, Words({sub, 15, 3, 1})), 0);  // "Handed back": unread at once
    EXPECT_EQ(Request(11, Words({usersSub, 0, 4}), &other_), 0);
    EXPECT_EQ(s_.gatewayOpened.size(), c.gateway ? 2u : 0u) << "\"Cut off\" waits for its confirm";
    RunSessionEnding(&s_);
    if (c.gateway) {
      EXPECT_TRUE(console.Contains("Gateway session ended: 1 items opened and not confirmed marked unread"))
          << "an item its user deleted meanwhile is not counted";
    }
    EXPECT_TRUE(s_.gatewayOpened.empty());
    EXPECT_EQ(Stored(sub, 0).flags() & kUnread, 0);
    EXPECT_EQ(Stored(sub, 2).flags() & kUnread, c.gateway ? kUnread : 0) << "opened, never confirmed";
    EXPECT_EQ(Stored(sub, 3).flags() & kUnread, kUnread);
    // The next run: the item cut off is offered again, once; undeleted for the next case.
    EXPECT_EQ(Request(9, Words({sub, 15, 2, 1})), 0);
    EXPECT_EQ(Request(9, Words({sub, kFieldDeleteState, 1, 0})), 0);
    EXPECT_EQ(Request(9, Words({sub, kFieldDeleteState, 4, 0})), 0);
    EXPECT_EQ(Request(9, Words({sub, 15, 1, 1})), 0);
    EXPECT_EQ(Request(9, Words({sub, 15, 4, 1})), 0);
    EXPECT_EQ(Request(9, Words({sub, 15, 0, 1})), 0);
    EXPECT_EQ(Request(12, Words({sub, 0})), 0);
  }
  SetSessionEndingHook(nullptr);
}

// What a gateway session opened and did not confirm outlasts a kill of this server: the
// record in the system folder holds it from before its read mark is written, and the next
// start marks it unread again (in a folder its flag, in the mailbox its account's unread
// table), whatever of it was saved meanwhile, and starts the record empty. An item deleted
// meanwhile is passed over and not counted.
TEST_F(ItemRequests, WhatAGatewaySessionOpenedAndDidNotConfirmIsUnreadAgainAfterAKill) {
  const int32_t home = static_cast<int32_t>(folder_);
  ASSERT_TRUE(env_.Write("C1/Sub/ENInfo", ContainerFile(kObjFolder, {ListItem(kObjMessage, "Cut off", home, "G1", kUnread, 5),
                                                                   ListItem(kObjMessage, "Taken", home, "G2", kUnread, 6),
                                                                   ListItem(kObjMessage, "Deleted", home, "G3", kUnread, 7)})));
  for (const char* file : {"C1/G1", "C1/G2", "C1/G3"}) ASSERT_TRUE(env_.Write(file, DocFile()));
  constexpr char kSystem[] = "C:\\PostOffice";
  vell::testing::ConsoleCapture console;
  ASSERT_EQ(OpenGatewayOpenedRecord(kSystem), 0);
  s_.mailboxKind = 4;
  auto noteUnread = [&] { return (Listing()[0].U16(QVPItemData::kStatus) & kUnread) != 0; };
  ASSERT_TRUE(noteUnread());
  ASSERT_EQ(Open(kBox, 0), 0);  // "Note", in the mailbox
  (void)Stream();
  EXPECT_EQ(Request(12, Words({opened_, 0})), 0);
  ASSERT_EQ(Open(kBox, 2), 0);
  const uint16_t sub = opened_;
  (void)Stream();
  for (uint16_t i = 0; i < 3; ++i) {
    ASSERT_EQ(Open(sub, i), 0);
    (void)Stream();
    EXPECT_EQ(Request(12, Words({opened_, 0})), 0);
  }
  EXPECT_EQ(Request(11, Words({sub, 0, 1})), 0);  // "Taken" confirmed
  EXPECT_FALSE(noteUnread());
  // The profile is saved with the read mark; then the kill: the session's list goes.
  ASSERT_EQ(SaveUserProfile(s_.profile), 0);
  ASSERT_EQ(s_.gatewayOpened.size(), 3u);
  s_.gatewayOpened.clear();
  CloseGatewayOpenedRecord();
  EXPECT_EQ(Request(11, Words({sub, 0, 2})), 0);  // "Deleted", by its user before the start

  ASSERT_EQ(OpenGatewayOpenedRecord(kSystem), 0);
  EXPECT_TRUE(console.Contains("Gateway sessions cut off by a stop: 2 items opened and not confirmed marked unread"));
  EXPECT_TRUE(noteUnread());
  EXPECT_EQ(Stored(sub, 0).flags() & kUnread, kUnread);
  EXPECT_EQ(Stored(sub, 1).flags() & kItemDeleted, kItemDeleted) << "confirmed: left as the peer left it";
  EXPECT_EQ(env_.Read("GWOpened").size(), 0u) << "the record starts again empty";
  // A start with nothing left opened logs nothing.
  CloseGatewayOpenedRecord();
  ASSERT_EQ(OpenGatewayOpenedRecord(kSystem), 0);
  EXPECT_EQ(console.Text().find("cut off by a stop"), console.Text().rfind("cut off by a stop"));
  CloseGatewayOpenedRecord();
}

// The start hands an account's items back with one read and one write of its profile; an
// item whose mark cannot be made to last (the profile cannot be written) stays in the record,
// and the next start hands it back.
TEST_F(ItemRequests, AStartWritesEachProfileOnceAndKeepsWhatItCouldNotMark) {
  const int32_t home = static_cast<int32_t>(folder_);
  const auto volume = static_cast<int16_t>(kFIDPrimaryVolume);
  ASSERT_TRUE(env_.Write("Talk/ENInfo", ContainerFile(kObjConference, {Slotted(ListItem(kObjMessage, "First", conf_, "T1", kUnread, 1), 1),
                                                                     Slotted(ListItem(kObjMessage, "Second", conf_, "T2", kUnread, 2), 2)})));
  ASSERT_TRUE(env_.Write("C1/Sub/ENInfo", ContainerFile(kObjFolder, {ListItem(kObjMessage, "Cut off", home, "G1", kUnread, 5)})));
  for (const char* file : {"Talk/T1", "Talk/T2", "C1/G1"}) ASSERT_TRUE(env_.Write(file, DocFile()));
  constexpr char kSystem[] = "C:\\PostOffice";
  vell::testing::ConsoleCapture console;
  ASSERT_EQ(OpenGatewayOpenedRecord(kSystem), 0);
  s_.mailboxKind = 4;
  ASSERT_EQ(Open(kBox, 3), 0);
  const uint16_t talk = opened_;
  (void)Stream();
  ASSERT_EQ(Open(kBox, 2), 0);
  const uint16_t sub = opened_;
  (void)Stream();
  for (const auto& [container, index] : {std::pair{talk, uint16_t{0}}, std::pair{talk, uint16_t{1}}, std::pair{sub, uint16_t{0}}}) {
    ASSERT_EQ(Open(container, index), 0);
    (void)Stream();
    EXPECT_EQ(Request(12, Words({opened_, 0})), 0);
  }
  auto unread = [&] {
    int n = 0;
    for (const SentMessage& m : Listing(talk)) n += (m.U16(QVPItemData::kStatus) & kUnread) != 0;
    return n;
  };
  ASSERT_EQ(unread(), 0);
  // The kill: the session, its list and its hold on the profile go (the profile saved as the
  // session left it).
  s_.gatewayOpened.clear();
  CloseGatewayOpenedRecord();
  ReleaseSessionProfile(&s_);

  // The profile's file is watched from here.
  vell::testing::FaultFiles fault(vell::platform::Files());
  struct Watch {
    vell::platform::FileSystem* before;
    ~Watch() { (void)vell::platform::UseFileSystem(before); }
  } watch{vell::platform::UseFileSystem(&fault)};
  using vell::testing::FileOp;
  fault.OnlyPaths("ENPROF");
  UserProfileRef* held = nullptr;
  ASSERT_EQ(GetUserProfile(volume, folder_, &held), 0);
  ASSERT_EQ(ReleaseUserProfile(&held), 0);
  const uint32_t readOnce = fault.Count(FileOp::kRead);  // one read and one unchanged save
  ASSERT_GT(readOnce, 0u);
  // A start whose profile write fails: the folder's item is handed back, the conference's two
  // stay in the record.
  fault.Reset();
  fault.OnlyPaths("ENPROF");
  fault.FailNth(FileOp::kWrite, 1, ERROR_DISK_FULL);
  EXPECT_EQ(OpenGatewayOpenedRecord(kSystem), 0);
  EXPECT_TRUE(console.Contains("Gateway sessions cut off by a stop: 1 items opened and not confirmed marked unread"));
  EXPECT_TRUE(console.Contains("stays read until the next start"));
  EXPECT_EQ(env_.Read("GWOpened").size(), 2 * kOpenedRecordSize) << "the two whose mark did not last";
  EXPECT_EQ(Stored(sub, 0).flags() & kUnread, kUnread);
  CloseGatewayOpenedRecord();
  // The next start hands both back, writing the profile once (and reading it at most once:
  // the change the full disk refused is still held in memory).
  fault.Reset();
  fault.OnlyPaths("ENPROF");
  EXPECT_EQ(OpenGatewayOpenedRecord(kSystem), 0);
  EXPECT_LE(fault.Count(FileOp::kRead), readOnce);
  EXPECT_EQ(fault.Count(FileOp::kWrite), 1u);
  EXPECT_TRUE(console.Contains("Gateway sessions cut off by a stop: 2 items opened and not confirmed marked unread"));
  EXPECT_EQ(env_.Read("GWOpened").size(), 0u);
  CloseGatewayOpenedRecord();
  ASSERT_EQ(AttachSessionProfile(&s_, volume, folder_), 0);
  EXPECT_EQ(unread(), 2);
}

// A session's end whose marks cannot be saved (the profile cannot be written) leaves its
// items opened in the record, and the next start hands them back.
TEST_F(ItemRequests, ASessionsEndThatCannotSaveItsMarksLeavesThemToTheNextStart) {
  ASSERT_TRUE(env_.Write("Talk/ENInfo", ContainerFile(kObjConference, {Slotted(ListItem(kObjMessage, "First", conf_, "T1", kUnread, 1), 1)})));
  ASSERT_TRUE(env_.Write("Talk/T1", DocFile()));
  constexpr char kSystem[] = "C:\\PostOffice";
  vell::testing::ConsoleCapture console;
  ASSERT_EQ(OpenGatewayOpenedRecord(kSystem), 0);
  SetSessionEndingHook(&ReturnGatewayOpenedItems);
  s_.mailboxKind = 4;
  ASSERT_EQ(Open(kBox, 3), 0);
  const uint16_t talk = opened_;
  (void)Stream();
  ASSERT_EQ(Open(talk, 0), 0);
  (void)Stream();
  EXPECT_EQ(Request(12, Words({opened_, 0})), 0);
  {
    vell::testing::FaultFiles fault(vell::platform::Files());
    struct Watch {
      vell::platform::FileSystem* before;
      ~Watch() { (void)vell::platform::UseFileSystem(before); }
    } watch{vell::platform::UseFileSystem(&fault)};
    fault.OnlyPaths("ENPROF");
    fault.FailNth(vell::testing::FileOp::kWrite, 1, ERROR_DISK_FULL);
    RunSessionEnding(&s_);
  }
  SetSessionEndingHook(nullptr);
  EXPECT_TRUE(console.Contains("Gateway session ended: 0 items opened and not confirmed marked unread"));
  const std::string bytes = env_.Read("GWOpened");
  size_t valid = 0;
  EXPECT_EQ(ParseOpenedRecords(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &valid).size(), 1u)
      << "still opened in the record";
  CloseGatewayOpenedRecord();
  ASSERT_EQ(OpenGatewayOpenedRecord(kSystem), 0);
  EXPECT_TRUE(console.Contains("Gateway sessions cut off by a stop: 1 items opened and not confirmed marked unread"));
  EXPECT_EQ(env_.Read("GWOpened").size(), 0u);
  CloseGatewayOpenedRecord();
}

// Runs that open and confirm item after item leave the record short: once it has grown long
// and mostly settled it is made again with only what is still open, which a kill keeps.
TEST_F(ItemRequests, TheOpenedItemsRecordKeepsOnlyWhatIsStillOpened) {
  const int32_t home = static_cast<int32_t>(folder_);
  ASSERT_TRUE(env_.Write("C1/Sub/ENInfo", ContainerFile(kObjFolder, {ListItem(kObjMessage, "Cut off", home, "G1", kUnread, 5),
                                                                   ListItem(kObjMessage, "Again", home, "G2", kUnread, 6)})));
  for (const char* file : {"C1/G1", "C1/G2"}) ASSERT_TRUE(env_.Write(file, DocFile()));
  constexpr char kSystem[] = "C:\\PostOffice";
  ASSERT_EQ(OpenGatewayOpenedRecord(kSystem), 0);
  s_.mailboxKind = 4;
  ASSERT_EQ(Open(kBox, 2), 0);
  const uint16_t sub = opened_;
  (void)Stream();
  auto openAndClose = [&](uint16_t i) {
    ASSERT_EQ(Open(sub, i), 0);
    (void)Stream();
    EXPECT_EQ(Request(12, Words({opened_, 0})), 0);
  };
  openAndClose(0);
  size_t longest = 0;
  for (int run = 0; run < 1200; ++run) {
    openAndClose(1);
    EXPECT_EQ(Request(9, Words({sub, 15, 1, 0})), 0);  // confirmed by its read mark
    EXPECT_EQ(Request(9, Words({sub, 15, 1, 1})), 0);  // and unread again for the next run
    longest = std::max(longest, env_.Read("GWOpened").size());
    if (HasFailure()) return;
  }
  EXPECT_LT(longest, 2048u * kOpenedRecordSize);
  EXPECT_LT(env_.Read("GWOpened").size(), 2 * 1200 * kOpenedRecordSize) << "made again at least once";
  s_.gatewayOpened.clear();
  CloseGatewayOpenedRecord();
  ASSERT_EQ(OpenGatewayOpenedRecord(kSystem), 0);
  EXPECT_EQ(Stored(sub, 0).flags() & kUnread, kUnread) << "still open when it was made again";
  EXPECT_EQ(Stored(sub, 1).flags() & kUnread, kUnread);
  CloseGatewayOpenedRecord();
}

// One message listed in three mailboxes is one file counting three references; its file
// and its attachment go with the last.
TEST_F(ItemRequests, ADocumentInThreeMailboxesGoesWithTheLastReference) {
  const int32_t home = static_cast<int32_t>(folder_);
  ObjSpec attachment{};
  const ObjectId att = Obj(folder_, "ATT", 0);
  ObjectIdToObjSpec(att, &attachment);
  ASSERT_TRUE(env_.Write("C1/ATT", "attached bytes"));
  ASSERT_TRUE(env_.Write("C1/D", DocFile(3, {attachment})));
  std::vector<ItemRec> boxes;
  for (const char* name : {"BoxA", "BoxB", "BoxC"}) {
    ASSERT_TRUE(env_.Write(std::string("C1/") + name, ContainerFile(kObjFolder, {ListItem(kObjMessage, "Doc", home, "D")})));
    boxes.push_back(ListItem(kObjFolder, name, home, name));
  }
  ASSERT_TRUE(env_.Write("C1/Boxes", ContainerFile(kObjFolder, boxes)));
  ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {ListItem(kObjConference, "MailBox", home, "MBox"),
                                                                   ListItem(kObjFolder, "Boxes", home, "Boxes")})));
  CloseObjectsOfSession(&other_);
  CloseObjectsOfSession(&s_);
  ASSERT_EQ(Open(0, 0), 0);
  const uint16_t desk = opened_;
  ASSERT_EQ(Open(desk, 1), 0);
  const uint16_t list = opened_;
  auto exists = [&](const char* name) { return env_.fid().folder().Exists(std::string("PostOffice/C1/") + name); };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Open(list, static_cast<uint16_t>(i)), 0);
    EXPECT_EQ(Request(11, Words({opened_, 0, 0})), 0);
    // The trash collection drops the reference of each deleted item.
    AsSession as(&s_);
    EXPECT_EQ(DeleteObjRef(Obj(folder_, "D", kObjMessage), false, kObjMessage, false, false), 0);
    EXPECT_EQ(exists("D"), i < 2);
    EXPECT_EQ(exists("ATT"), i < 2);
  }
}

TEST_F(ItemRequests, MoveIsRefusedIntoTheSameOrItsOwnFolderAndOtherwiseMovesTheRecord) {
  ASSERT_EQ(Open(kBox, 2), 0);
  const uint16_t sub = opened_;
  (void)Stream();
  EXPECT_EQ(Request(15, Words({kBox, 2, sub, 0xFFFF})), 1030) << "into itself";
  EXPECT_EQ(SentMessages()[0].U16(2), kBox);
  EXPECT_EQ(Request(15, Words({kBox, 0, kBox, 0xFFFF})), 1030) << "within the same folder";
  EXPECT_EQ(Request(15, Words({kBox, 0, 99, 0xFFFF})), 1005);
  DropEvents();
  EXPECT_EQ(Request(15, Words({kBox, 0, sub, 0xFFFF})), 1096) << "an unread file leaves a conference once read";
  EXPECT_EQ(NameOf(Stored(kBox, 0)), "Note");
  s_.privileges[0] |= 0x0200;  // the right to move files out of conferences unread
  DropEvents();

  EXPECT_EQ(Request(15, Words({kBox, 0, sub, 0xFFFF})), 0);
  ASSERT_EQ(SentMessages().size(), 2u) << "the reply and the new item";
  EXPECT_EQ(SentMessages()[1].PStr(QVPItemData::kName), "Note");
  EXPECT_EQ(Stored(kBox, 0).flags() & kItemPurged, kItemPurged) << "dropped from the mailbox";
  EXPECT_EQ(Stored(kBox, 0).flags() & kItemDeleted, 0) << "its object stays";
  EXPECT_EQ(NameOf(Stored(sub, 0)), "Note");
  EXPECT_EQ(Listing().size(), 3u);
  EXPECT_EQ(Listing(sub).size(), 1u);
  EXPECT_EQ(ChangedItem(&other_).flags() & kItemPurged, kItemPurged);
}

// A target index names the folder of the target container the item was dropped onto: the
// item goes there, and the client, which does not list that folder, gets only the reply.
TEST_F(ItemRequests, MoveOntoAFoldersIconPutsTheItemIntoThatFolder) {
  s_.privileges[0] |= 0x0200;
  EXPECT_EQ(Request(15, Words({kBox, 0, kBox, 1})), 1030) << "onto a message";
  EXPECT_EQ(Request(15, Words({kBox, 2, kBox, 2})), 1030) << "a folder onto itself";
  EXPECT_EQ(Request(15, Words({kBox, 0, kBox, 40})), 1005) << "no such item";
  EXPECT_EQ(NameOf(Stored(kBox, 0)), "Note");
  EXPECT_EQ(Stored(kBox, 0).flags() & kItemPurged, 0);
  DropEvents();

  EXPECT_EQ(Request(15, Words({kBox, 0, kBox, 2})), 0);
  ASSERT_EQ(SentMessages().size(), 1u) << "the reply alone";
  EXPECT_EQ(Stored(kBox, 0).flags() & kItemPurged, kItemPurged) << "gone from the mailbox";
  EXPECT_EQ(NameOf(Stored(kBox, 2)), "Sub") << "the folder's own entry is unchanged";
  ASSERT_EQ(Open(kBox, 2), 0);
  const uint16_t sub = opened_;
  (void)Stream();
  ASSERT_EQ(Listing(sub).size(), 1u);
  EXPECT_EQ(NameOf(Stored(sub, 0)), "Note");
}

TEST_F(ItemRequests, AMovedFolderMovesOnDiskBelowItsNewContainer) {
  ASSERT_EQ(Open(kBox, 3), 0);
  const uint16_t talk = opened_;
  (void)Stream();
  ASSERT_TRUE(env_.Write("C1/Sub/Keep", "kept"));
  EXPECT_EQ(Request(15, Words({kBox, 2, talk, 0xFFFF})), 0);
  EXPECT_FALSE(env_.fid().folder().Exists("PostOffice/C1/Sub/ENInfo"));
  const int32_t dir = Stored(talk, 0).location().dirId;
  EXPECT_EQ(dir, sub_) << "the folder keeps its id";
  // Found by its id below the conference's folder, with what it held.
  ASSERT_EQ(Open(talk, 0), 0);
  OCB* moved = FindOCB(&s_, opened_, nullptr);
  ASSERT_NE(moved, nullptr);
  char path[512] = {};
  {
    AsSession as(&s_);
    uint16_t volume = 0;
    uint32_t fid = 0;
    ASSERT_EQ(moved->ofr->file->GetFID(&volume, &fid, nullptr).code(), 0);
    ASSERT_EQ(FIDToPath(path, sizeof path, volume, fid, "Keep").code(), 0);
  }
  std::string relative = path;
  relative = relative.substr(relative.find("PostOffice"));
  std::replace(relative.begin(), relative.end(), '\\', '/');
  EXPECT_EQ(relative.rfind("PostOffice/Talk/", 0), 0u) << relative;
  EXPECT_TRUE(env_.fid().folder().Exists(relative)) << relative;
  EXPECT_EQ(NameOf(Stored(talk, 0)), "Sub");
}

TEST_F(ItemRequests, SubscribeLinksAConferenceIntoTheDesktopOnce) {
  EXPECT_EQ(Request(29, Words({kBox, 0})), 1032) << "a message";
  EXPECT_EQ(Request(29, Words({kBox, 3})), 0);
  ASSERT_EQ(SentMessages().size(), 2u);
  EXPECT_EQ(SentMessages()[1].U16(QVPObjectData::kObjectNumber), kDesk);
  EXPECT_EQ(SentMessages()[1].PStr(QVPItemData::kName), "Talk");
  EXPECT_EQ(Header(kDesk).records(), 2u);
  EXPECT_EQ(Stored(kDesk, 1).flags() & kItemLink, kItemLink);
  int16_t v = 0, h = 0;
  CalcIconLocation(0, &v, &h, 0);  // the first sub-container place of a window of no width
  EXPECT_EQ(Stored(kDesk, 1).I16(ItemRec::kIconPos), v);
  EXPECT_EQ(Stored(kDesk, 1).I16(ItemRec::kIconPos + 2), h);
  EXPECT_TRUE(env_.fid().folder().Exists("PostOffice/Talk/BackLink"));
  EXPECT_EQ(Request(29, Words({kBox, 3})), 0);
  EXPECT_EQ(Header(kDesk).records(), 2u) << "linked already";
  std::vector<uint8_t> other = Words({kBox, 3});
  other[4] = 5;
  std::memcpy(&other[5], "Alice", 5);
  EXPECT_EQ(Request(29, other), 1029) << "another user's desktop";
  s_.privilegedUser = 1;
  EXPECT_EQ(Request(29, other), 1003) << "no directory knows Alice";
  s_.privilegedUser = 0;

  // Moved on, the link's back link names its new container.
  ASSERT_EQ(Open(kBox, 2), 0);
  const uint16_t moveTo = opened_;
  (void)Stream();
  EXPECT_EQ(Request(15, Words({kDesk, 1, moveTo, 0xFFFF})), 0);
  const std::string links = env_.Read("Talk/BackLink");
  ASSERT_EQ(links.size(), kBLHeaderSize + BackLinkEntry::kSize);
  BackLinkEntry entry;
  ASSERT_TRUE(entry.FromBytes(reinterpret_cast<const uint8_t*>(links.data()) + kBLHeaderSize, BackLinkEntry::kSize));
  EXPECT_EQ(static_cast<int32_t>(entry.U32(BackLinkEntry::kDirId)), sub_);

  // Request 17 links into an open container the same way; only conferences.
  EXPECT_EQ(Request(17, Words({kBox, 0, kDesk})), 1032);
  EXPECT_EQ(Request(17, Words({kBox, 3, moveTo})), 0);
  EXPECT_EQ(Header(moveTo).records(), 2u);
  EXPECT_EQ(Stored(moveTo, 1).flags() & kItemLink, kItemLink);
}

TEST_F(ItemRequests, CloseAnswersWithTheObjectNumberAndASecondCloseGives1005) {
  EXPECT_EQ(Request(12, Words({kBox})), 0);
  EXPECT_EQ(SentMessages()[0].U16(2), kBox);
  EXPECT_EQ(FindOCB(&s_, kBox, nullptr), nullptr);
  EXPECT_EQ(Request(12, Words({kBox})), 1005);
  EXPECT_EQ(SentMessages()[0].U16(2), kBox);
}

TEST_F(ItemRequests, SetCurrentAnswersOnlyForAnObjectNotOpen) {
  EXPECT_EQ(Request(18, Words({kDesk}), nullptr, false), -1);
  EXPECT_EQ(s_.currentObject, kDesk);
  EXPECT_EQ(s_.openList->ref, kDesk) << "first in its list";
  EXPECT_EQ(Request(18, Words({99})), 1005);
}

TEST_F(ItemRequests, PartDeletesStillReachTheDocument) {
  std::string doc = DocFile();
  DocHeader h;
  ASSERT_TRUE(h.FromBytes(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()));
  h.SetU32(DocHeader::kBodyLength, 4);
  ASSERT_TRUE(env_.Write("C1/N2", std::string(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize) + "body"));
  ASSERT_EQ(Open(kBox, 1), 0);
  std::vector<uint8_t> r = Words({opened_, 6});
  (void)QVPSet32(r.data(), 10, 2);
  EXPECT_EQ(Request(11, r), 0);
  EXPECT_EQ(OFRDocHeader(*FindOCB(&s_, opened_, nullptr)->ofr).U32(DocHeader::kBodyLength), 2u);
  EXPECT_EQ(Header(kBox).U16(DirHeader::kItemHidden), 0) << "no item was deleted";
}

// The desktop's "Calendar" item, made for its user by an invitation or put back on the
// desktop for a calendar kept as a bare folder, shows in every window of that desktop: the
// user's own and the other session's (here another user's). The session whose own open put it
// there lists it at once and is not told a second time.
class CalendarOnDesktop : public ItemRequests {
 protected:
  // The items named by the kEventItemChanged events queued on `s` for the desktop.
  std::vector<std::string> DesktopEvents(Session* s) {
    std::vector<std::string> names;
    while (SessionEvent* e = TakeSessionEvent(s)) {
      ObjectId id{};
      std::memcpy(&id, e->payload + 8, sizeof id);
      uint32_t index = 0;
      std::memcpy(&index, e->payload, sizeof index);
      const bool desktop = e->kind == kEventItemChanged && id.dirId == static_cast<int32_t>(folder_);
      DisposeSessionEvent(&e);
      if (desktop) names.push_back(NameOf(Stored(kDesk, static_cast<int32_t>(index))));
    }
    return names;
  }
  // How many item records were sent for the desktop's list since SentMessages() was cleared.
  static int DesktopRows() {
    int rows = 0;
    for (const SentMessage& m : SentMessages()) {
      const uint16_t type = m.U16(QVPObjectData::kDataType);
      if (m.code == 8 && m.U16(0) == kDesk && (type == kDataList || type == 44)) ++rows;
    }
    return rows;
  }
  const std::vector<std::string> kCalendar{"Calendar"};
};

TEST_F(CalendarOnDesktop, AnInvitationsNewCalendarShowsInEveryOpenDesktop) {
  AsSession as(&s_);
  ASSERT_EQ(s_.profile->profile.calendarDir(), 0u);
  ASSERT_EQ(CreateUserCalendar(s_.profile, s_.desktop.volume, static_cast<int32_t>(folder_)).code(), 0);
  EXPECT_EQ(DesktopEvents(&s_), kCalendar);
  EXPECT_EQ(DesktopEvents(&other_), kCalendar);
  // The desktop keeps its one Calendar: the user's next open tells nobody.
  s_.privileges[1] |= kPriv2Calendar;
  SentMessages().clear();
  UserItem calendar;
  ASSERT_EQ(FindUserItem(&s_, nullptr, kUserItemCalendar, true, &calendar).code(), 0);
  CloseFoundContainer(&calendar.container, &calendar.ownsContainer);
  EXPECT_TRUE(DesktopEvents(&s_).empty());
  EXPECT_TRUE(DesktopEvents(&other_).empty());
  EXPECT_EQ(DesktopRows(), 0);
}

TEST_F(CalendarOnDesktop, ABareCalendarPutBackShowsInEveryOpenDesktopOnce) {
  AsSession as(&s_);
  const uint32_t bare = env_.MakeFolder("C1/Cal");
  ASSERT_TRUE(env_.Write("C1/Cal/ENInfo", ContainerFile(kObjConference, {})));
  s_.profile->profile.setCalendar(s_.desktop.volume, bare);
  s_.privileges[1] |= kPriv2Calendar;
  // The user's own open (a second session of the user's, or a conduit's, would be the other).
  SentMessages().clear();
  UserItem calendar;
  ASSERT_EQ(FindUserItem(&s_, nullptr, kUserItemCalendar, true, &calendar).code(), 0);
  CloseFoundContainer(&calendar.container, &calendar.ownsContainer);
  EXPECT_EQ(DesktopRows(), 1);
  EXPECT_TRUE(DesktopEvents(&s_).empty()) << "listed once";
  EXPECT_EQ(DesktopEvents(&other_), kCalendar);
  // An invitation finding it there adds nothing.
  ItemRec added;
  int32_t at = 0;
  ASSERT_EQ(PutCalendarOnDesktop(s_.desktop, s_.desktop.volume, bare, s_.userId, &added, &at).code(), 0);
  EXPECT_EQ(at, -1);
  EXPECT_TRUE(DesktopEvents(&other_).empty());
}

// The user's own first open of a calendar makes it on the desktop: listed at once in the
// window of the session that opened it, and once in the other session's.
TEST_F(CalendarOnDesktop, AFirstOwnOpenListsTheCalendarOnceInEachWindow) {
  AsSession as(&s_);
  s_.privileges[1] |= kPriv2Calendar;
  const uint32_t unlimited = kNoDiskQuota;
  std::memcpy(s_.effectivePrivileges + kPrivDiskQuotaAt, &unlimited, 4);
  SentMessages().clear();
  UserItem calendar;
  ASSERT_EQ(FindUserItem(&s_, nullptr, kUserItemCalendar, true, &calendar).code(), 0);
  CloseFoundContainer(&calendar.container, &calendar.ownsContainer);
  EXPECT_EQ(DesktopRows(), 1);
  EXPECT_TRUE(DesktopEvents(&s_).empty()) << "listed once";
  EXPECT_EQ(DesktopEvents(&other_), kCalendar);
}

}  // namespace
