// Listings of an opened folder through a search filter, the bound on one retrieval step, and
// the scans that find the next unread item or an item by unique id.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/dispatch/tests/request_fixture.h"
#include "server/service/driveret.h"
#include "server/service/itemscan.h"
#include "server/service/retrieval.h"
#include "server/service/tests/listing_fixture.h"
#include "server/store/objects/objclose.h"
#include "server/store/format/objformat.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/profiles/userprofile.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::AsSession;
using vell::testing::ContainerFile;
using vell::testing::ListItem;
using vell::testing::HoldsValue;
using Sent = vell::testing::SentMessage;

// A filter that takes the items whose name contains `text` (big-endian, as a client sends it).
std::vector<uint8_t> NameFilter(const std::string& text) {
  // The length counts the two zero bytes, the count byte and the text, but not the id or itself:
  // "BUDGET" gives 2 + 1 + 6 = 9 in a filter of 13 bytes.
  const uint16_t n = static_cast<uint16_t>(2 + 1 + text.size());
  // The count before the text is a single byte, so `text` must not exceed 255 characters.
  std::vector<uint8_t> f{0x04, 0x09, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0, 0,
                         static_cast<uint8_t>(text.size())};
  f.insert(f.end(), text.begin(), text.end());
  return f;
}

// A header with only its magic set, enough for a document without a body.
DocHeader DocumentHeader() {
  DocHeader h;
  h.SetU32(DocHeader::kMagic, kObjMagic);
  return h;
}

// Tests build the item records, let MakeMailbox store and open them, and read what Stream sends
// through Names. MakeMailbox leaves the mailbox's own listing unsent, so a test can still change
// filters, read marks or the profile before the first item goes out.
class FolderListing : public vell::testing::RequestTest {
 protected:
  // The desktop holds the mailbox (a conference in the user's folder) with `items`.
  void MakeMailbox(const std::vector<ItemRec>& items) {
    const int32_t home = static_cast<int32_t>(folder_);
    // The item's folder and file name, here "MBox" in the user's folder, lead the second Open to
    // the container file written next.
    ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {ListItem(kObjConference, "MailBox", home, "MBox")})));
    ASSERT_TRUE(env_.Write("C1/MBox", ContainerFile(kObjConference, items)));
    // The desktop's listing is streamed to its end first, so the mailbox is then the one object in
    // the retrieval queue.
    ASSERT_EQ(Open(0, 0), 0);
    (void)Stream();
    ASSERT_EQ(Open(opened_, 0), 0);
  }
  // The mailbox waits in the retrieval queue until its listing has been streamed. After that the
  // queue is empty and it is found at the head of the open list, as the object opened last.
  OCB* Mailbox() { return s_.retrievalQueue != nullptr ? s_.retrievalQueue : s_.openList; }
  // The end of data becomes an entry of its own, so a comparison also shows that the listing
  // finished and that nothing followed its end.
  static std::vector<std::string> Names(const std::vector<Sent>& sent) {
    std::vector<std::string> names;
    for (const Sent& m : sent) {
      if (m.code != 8) continue;
      if (m.U16(QVPObjectData::kDataType) == kDataEOF) names.push_back("EOF");
      if (m.U16(QVPObjectData::kDataType) == kDataList) names.push_back(m.PStr(QVPItemData::kName));
    }
    return names;
  }
  // Item i has the file "M<i>", unique id 100 + i and flag slot i, so Messages(3, "Mail ") makes
  // ids 100 to 102. The documents themselves are not written; a test that opens an item or
  // searches its text writes them.
  std::vector<ItemRec> Messages(int count, const std::string& prefix) const {
    std::vector<ItemRec> items;
    for (int i = 0; i < count; ++i) {
      ItemRec item = ListItem(kObjMessage, prefix + std::to_string(i), static_cast<int32_t>(folder_),
                              "M" + std::to_string(i), 0, static_cast<uint32_t>(100 + i));
      // Read marks are set by unique id together with this slot: item 0 is marked with 100 and 0.
      item.SetI16(ItemRec::kFlagSlot, static_cast<int16_t>(i));
      items.push_back(item);
    }
    return items;
  }
};

// The match ignores case and may fall anywhere in the name. "Old budget" would match too, so its
// absence is due to the deleted flag alone.
TEST_F(FolderListing, ANameFilterStreamsOnlyTheMatchingItems) {
  std::vector<ItemRec> items;
  for (const char* name : {"Budget 1", "Notes", "budget 2", "Travel", "Old budget"})
    items.push_back(ListItem(kObjMessage, name, static_cast<int32_t>(folder_), "F", 0));
  items[4].SetU16(ItemRec::kFlags, kItemDeleted);  // not listed, filter or not
  MakeMailbox(items);
  {
    AsSession as(&s_);
    const std::vector<uint8_t> f = NameFilter("BUDGET");
    // Set between the opening and the first Stream, so the filter applies from the first record
    // on.
    ASSERT_EQ(SetSearchFilter(s_.retrievalQueue, f.data(), static_cast<uint32_t>(f.size())), 0);
  }
  EXPECT_EQ(Names(Stream()), (std::vector<std::string>{"Budget 1", "budget 2", "EOF"}));
}

// A filter of one text field `id`.
std::vector<uint8_t> TextFilter(uint16_t id, const std::string& text) {
  // Only the id differs from a name filter, and the length does not count it, so overwriting two
  // bytes is enough: 1021 becomes 0x03 0xFD.
  std::vector<uint8_t> f = NameFilter(text);
  f[0] = static_cast<uint8_t>(id >> 8);
  f[1] = static_cast<uint8_t>(id);
  return f;
}

std::string Document(const std::string& sender, const std::string& body) {
  DocHeader h;
  h.SetU32(DocHeader::kMagic, kObjMagic);
  // The body follows the header directly, and its length has to agree with what is appended below.
  h.SetU32(DocHeader::kBodyLength, static_cast<uint32_t>(body.size()));
  const std::string s = vell::testing::PStrOf(sender);
  h.SetPStr(DocHeader::kSender, kDocSenderSize, reinterpret_cast<const unsigned char*>(s.data()));
  return std::string(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize) + body;
}

TEST_F(FolderListing, TextFiltersSearchTheSenderAndTheBody) {
  std::vector<ItemRec> items = Messages(3, "Mail ");
  // The literal is split because a hex escape takes every hex digit after it: "\x03Ann" would read
  // the A as part of the number.
  items[0].SetPStr(ItemRec::kName, ItemRec::kNameField, reinterpret_cast<const unsigned char*>("\x03" "Ann"));
  items[1].SetPStr(ItemRec::kName, ItemRec::kNameField, reinterpret_cast<const unsigned char*>("\x03" "Bob"));
  items[2].SetU16(ItemRec::kFlags, 0x0800);  // the sender is in the document only
  ASSERT_TRUE(env_.Write("C1/M0", Document("Ann", "See you on Holiday!")));
  ASSERT_TRUE(env_.Write("C1/M1", Document("Bob", "nothing here")));
  // Item 2 keeps the name "Mail 2", so a search for "dora" can succeed only by reading the sender
  // from this document.
  ASSERT_TRUE(env_.Write("C1/M2", Document("Dora Sender", "holidays are over")));
  MakeMailbox(items);
  (void)Stream();
  struct Case {
    uint16_t id;
    std::string text;
    std::vector<std::string> names;
  };
  // Id 1021 searches the body: "HOLIDAY" is in "See you on Holiday!" and in "holidays are over",
  // but not in "nothing here". Id 1019 searches the sender. The last case matches nothing and
  // still has to end with the end of data.
  for (const Case& c : {Case{1021, "HOLIDAY", {"Ann", "Mail 2", "EOF"}}, Case{1019, "dora", {"Mail 2", "EOF"}},
                        Case{1019, "bob", {"Bob", "EOF"}}, Case{1021, "absent", {"EOF"}}}) {
    OCB* box = Mailbox();
    std::vector<uint8_t> restart = Record();
    (void)QVPSet16(restart.data(), QVPRetrieveRequest::kObjectNumber, static_cast<uint16_t>(box->ref));
    (void)QVPSet16(restart.data(), QVPRetrieveRequest::kOperation, 1);
    (void)QVPSet16(restart.data(), QVPRetrieveRequest::kDataType, kDataList);
    // The listing has already run to its end, so each case restarts it with request 66 before it
    // can stream again.
    ASSERT_EQ(Request(66, restart), 0);
    {
      AsSession as(&s_);
      const std::vector<uint8_t> f = TextFilter(c.id, c.text);
      // The filter of the case before hangs on the open object. It is released and the pointer
      // cleared before the next one is set; in the first case there is none.
      if (box->extra != nullptr) ReleaseQVPtr(box->extra);
      box->extra = nullptr;
      ASSERT_EQ(SetSearchFilter(box, f.data(), static_cast<uint32_t>(f.size())), 0);
    }
    EXPECT_EQ(Names(Stream()), c.names) << c.id << " " << c.text;
  }
}

// With a filter that rejects everything, the steps send no items, yet each has to move the scan on
// until the end of data is reached.
TEST_F(FolderListing, AStepExaminesABoundedNumberOfRecords) {
  MakeMailbox(Messages(600, "Item "));
  OCB* box = s_.retrievalQueue;
  {
    AsSession as(&s_);
    const std::vector<uint8_t> f = NameFilter("nothing matches this");
    ASSERT_EQ(SetSearchFilter(box, f.data(), static_cast<uint32_t>(f.size())), 0);
  }
  int steps = 0;
  // The limit of 100 ends the test if the retrieval never reports idle, instead of looping
  // forever.
  for (bool idle = false; !idle && steps < 100; ++steps) {
    AsSession as(&s_);
    ASSERT_EQ(DriveRet(&s_, &idle), 0);
  }
  EXPECT_GT(steps, 2);  // 600 records rejected over several steps, not one
  EXPECT_EQ(Names(vell::testing::SentMessages()), (std::vector<std::string>{"EOF"}));
}

TEST_F(FolderListing, NextUnreadFollowsTheUsersReadMarks) {
  std::vector<ItemRec> items = Messages(4, "Mail ");
  // Item 1 stays unread, but this flag keeps it out of the next-unread scan.
  items[1].SetU16(ItemRec::kFlags, kItemNotNextUnread);
  MakeMailbox(items);
  (void)Stream();
  UserProfileRef profile = NewUserProfileRef(true);
  // The session only points to this local profile, so the pointer is set back to null before the
  // test returns.
  s_.profile = &profile;
  AsSession as(&s_);
  OCB* box = Mailbox();
  const ObjectId& where = box->ofr->id;
  // `position` goes in as the index to start at and comes back as the index found, or -1 for none.
  // It is therefore set again before each scan.
  int32_t position = 0;
  ASSERT_EQ(ScanItemList(&s_, box, true, &position, nullptr, kScanNextUnread, nullptr), 0);
  // The starting item is examined too: nothing is read yet, so item 0 is its own answer.
  EXPECT_EQ(position, 0);
  // Id 100 is item 0. The next scan passes it as read and item 1 by its flag, and stops at 2.
  ASSERT_EQ(MarkItemRead(&profile, where.volume, static_cast<uint32_t>(where.dirId), 100, 0, nullptr), 0);
  position = 0;
  ASSERT_EQ(ScanItemList(&s_, box, true, &position, nullptr, kScanNextUnread, nullptr), 0);
  EXPECT_EQ(position, 2);  // item 1 is never the next unread one
  position = 3;
  // `false` scans backward. Item 3 is unread, so the scan stops where it starts.
  ASSERT_EQ(ScanItemList(&s_, box, false, &position, nullptr, kScanNextUnread, nullptr), 0);
  EXPECT_EQ(position, 3);
  // Request 63 with the next-unread option opens that item: record 2 from record 0 on.
  std::vector<uint8_t> query = Record();
  (void)QVPSet16(query.data(), 0, static_cast<uint16_t>(box->ref));
  (void)QVPSet16(query.data(), 6, 0x0040);
  (void)QVPSet16(query.data(), 8, 0x0040);
  // The scans needed only the item records; opening the item needs its document, so it is written
  // here.
  ASSERT_TRUE(env_.Write("C1/M2", std::string(reinterpret_cast<const char*>(DocumentHeader().bytes()), DocHeader::kSize)));
  EXPECT_EQ(Request(63, query), 0);
  EXPECT_EQ(vell::testing::SentMessages()[0].U16(2), 2);
  // Without a profile nothing counts as unread.
  s_.profile = nullptr;
  position = 0;
  // Finding nothing is not an error: the scan returns 0 and only `position` tells.
  ASSERT_EQ(ScanItemList(&s_, box, true, &position, nullptr, kScanNextUnread, nullptr), 0);
  EXPECT_EQ(position, -1);
}

// Mail from another site (its owner not valid here) is not a user's next unread item, but a
// gateway peer scanning its mailbox takes it on towards its site.
TEST_F(FolderListing, MailFromAnotherSiteIsTheNextUnreadOnlyForAGatewayPeer) {
  std::vector<ItemRec> items = Messages(2, "Mail ");
  // Both items are unread, so this flag alone makes the user's scan pass item 0 and stop at 1.
  items[0].SetU16(ItemRec::kFlags, kItemOwnerInvalid);
  MakeMailbox(items);
  (void)Stream();
  UserProfileRef profile = NewUserProfileRef(true);
  s_.profile = &profile;
  AsSession as(&s_);
  int32_t position = 0;
  ASSERT_EQ(ScanItemList(&s_, Mailbox(), true, &position, nullptr, kScanNextUnread, nullptr), 0);
  EXPECT_EQ(position, 1);
  // The same mailbox and profile are scanned again; only the gateway mark differs, and item 0 is
  // now taken.
  s_.gatewayClient = 1;
  position = 0;
  ASSERT_EQ(ScanItemList(&s_, Mailbox(), true, &position, nullptr, kScanNextUnread, nullptr), 0);
  EXPECT_EQ(position, 0);
}

// An item a gateway peer opens starts with its item record (data type 27): its name, dates,
// the site it started at and its unique ids, which the peer's import keys and checks it by;
// a user's client gets the envelope first.
TEST_F(FolderListing, AGatewayPeersItemStartsWithItsItemRecord) {
  std::vector<ItemRec> items = Messages(1, "Mail ");
  // The values all differ, so a field sent in another's place would show. The item's own unique id
  // stays 100, apart from the 77 of its origin.
  items[0].SetU32(ItemRec::kCreated, 5000);
  items[0].SetU32(ItemRec::kModified, 6000);
  items[0].SetU32(ItemRec::kOriginSite, 44);
  items[0].SetU32(ItemRec::kOriginUid, 77);
  MakeMailbox(items);
  (void)Stream();
  ASSERT_TRUE(env_.Write("C1/M0", std::string(reinterpret_cast<const char*>(DocumentHeader().bytes()), DocHeader::kSize)));
  for (const uint32_t peer : {1u, 0u}) {
    s_.gatewayClient = peer;
    // Mailbox() takes the head of the open list, so the item opened in the first pass must be
    // closed before this can name the mailbox again.
    ASSERT_EQ(Open(Mailbox()->ref, 0), 0);
    std::vector<uint16_t> parts;
    std::vector<Sent> data;
    for (const Sent& m : Stream()) {
      if (m.code != 8) continue;
      parts.push_back(m.U16(QVPObjectData::kDataType));
      data.push_back(m);
    }
    ASSERT_GE(parts.size(), 2u);
    // The user's pass ends here: it gets no item record, so the field checks below are for the
    // peer alone.
    if (peer == 0) {
      EXPECT_EQ(parts[0], kDataEnvelope);
      break;
    }
    ASSERT_EQ(parts[0], kDataFileInfo);
    EXPECT_EQ(parts[1], kDataEnvelope);
    const Sent& info = data[0];
    // The item record's field offsets count from the start of the payload, not of the message.
    constexpr int32_t kAt = kQVPObjDataPayload;
    EXPECT_EQ(info.PStr(kAt + QVPItemInfoData::kName), "Mail 0");
    EXPECT_EQ(info.U32(kAt + QVPItemInfoData::kModified), 6000u);
    EXPECT_EQ(info.U32(kAt + QVPItemInfoData::kCreated), 5000u);
    EXPECT_EQ(info.U32(kAt + QVPItemInfoData::kOriginSite), 44u);
    EXPECT_EQ(info.U32(kAt + QVPItemInfoData::kUid), 100u);
    EXPECT_EQ(info.U32(kAt + QVPItemInfoData::kOriginUid), 77u);
    // Closed again before the user's open.
    std::vector<uint8_t> close = Record();
    (void)QVPSet16(close.data(), 0, static_cast<uint16_t>(s_.currentObject));
    (void)Request(12, close);
  }
  s_.gatewayClient = 0;
}

// A folder inside a folder a gateway peer scans starts with its item record too: the peer
// waits for its name before it scans it. Its items follow.
TEST_F(FolderListing, AGatewayPeersFolderStartsWithItsName) {
  const uint32_t sub = env_.MakeFolder("C1/Sub");
  ASSERT_TRUE(env_.Write("C1/Sub/ENInfo", ContainerFile(kObjFolder, Messages(1, "Inside "))));
  // The item points into the subfolder: its folder id is that of "Sub" and its file is the
  // container file written there.
  MakeMailbox({ListItem(kObjFolder, "Projects", static_cast<int32_t>(sub), "ENInfo")});
  (void)Stream();
  s_.gatewayClient = 1;
  ASSERT_EQ(Open(Mailbox()->ref, 0), 0);
  std::vector<Sent> data;
  for (const Sent& m : Stream())
    if (m.code == 8) data.push_back(m);
  ASSERT_GE(data.size(), 2u);
  EXPECT_EQ(data[0].U16(QVPObjectData::kDataType), kDataFileInfo);
  EXPECT_EQ(data[0].PStr(kQVPObjDataPayload + QVPItemInfoData::kName), "Projects");
  // Names skips the item record, which is neither a list entry nor an end of data, so only the
  // folder's contents remain.
  EXPECT_EQ(Names(data), (std::vector<std::string>{"Inside 0", "EOF"}));
  s_.gatewayClient = 0;
}

TEST_F(FolderListing, ListedItemsOfAConferenceCarryTheUsersUnreadState) {
  UserProfileRef profile = NewUserProfileRef(true);
  s_.profile = &profile;
  std::vector<ItemRec> items = Messages(2, "Mail ");
  items[0].SetU16(ItemRec::kFlags, kStatusUnread);  // a stored mark is not the user's state
  MakeMailbox(items);
  {
    AsSession as(&s_);
    const ObjectId& where = s_.retrievalQueue->ofr->id;
    // Marked after the opening but before the listing streams, and the listing must already show
    // it.
    ASSERT_EQ(MarkItemRead(&profile, where.volume, static_cast<uint32_t>(where.dirId), 100, 0, nullptr), 0);
  }
  std::vector<uint16_t> unread;
  for (const Sent& m : Stream())
    if (m.U16(QVPObjectData::kDataType) == kDataList) unread.push_back(m.U16(QVPItemData::kStatus) & kStatusUnread);
  // Item 0 is stored as unread but the user has read it, so it shows 0. Item 1 has no stored mark
  // and was never read, so it shows as unread.
  EXPECT_EQ(unread, (std::vector<uint16_t>{0, kStatusUnread}));
  s_.profile = nullptr;
}

TEST_F(FolderListing, ConferencesOnTheDesktopShowTheUsersUnreadState) {
  UserProfileRef profile = NewUserProfileRef(true);
  // The profile names the mailbox by volume and folder id; 1001 is the folder id of the "MailBox"
  // item below.
  profile.profile.setMailbox(1, 1001);
  profile.profile.SetU32(UserProfile::kMailboxLastId, 5);
  s_.profile = &profile;
  ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {ListItem(kObjConference, "MailBox", 1001, "MBox"),
                                                                   ListItem(kObjConference, "Club", 1002, "Club"),
                                                                   ListItem(kObjConference, "Quiet", 1003, "Q")})));
  {
    AsSession as(&s_);
    ASSERT_THAT(SetUnreadFlag(&profile, 1, 1002, 3, 1, false, 0), HoldsValue(true));  // one unread item in Club
  }
  ASSERT_EQ(Open(0, 0), 0);
  // Taken before streaming, while the desktop is still in the retrieval queue; afterwards it is
  // read from the open list.
  const uint16_t before = s_.retrievalQueue->listCheck;
  std::vector<uint16_t> unread;
  const std::vector<Sent> sent = Stream();
  for (const Sent& m : sent)
    if (m.U16(QVPObjectData::kDataType) == kDataList) unread.push_back(m.U16(QVPItemData::kStatus) & kStatusUnread);
  // The mailbox: no entry yet, but the profile knows items up to 5. Quiet: nothing marked.
  EXPECT_EQ(unread, (std::vector<uint16_t>{kStatusUnread, kStatusUnread, 0}));
  EXPECT_NE(s_.openList->listCheck, before);  // the desktop's unread checksum followed
  s_.profile = nullptr;
}

// The folder has no container file; its items come from the host's directory, and the scan fills
// `found` with a record for the one that matches.
TEST_F(FolderListing, AnExternalFolderIsScannedFromItsHostListing) {
  const uint32_t host = env_.MakeFolder("C1/Host");
  env_.MakeFolder("C1/Host/Sub");
  ASSERT_TRUE(env_.Write("C1/Host/a.txt", "a"));
  ASSERT_TRUE(env_.Write("C1/Host/budget.txt", "bb"));
  AsSession as(&s_);
  OCB* folder = nullptr;
  ASSERT_EQ(ObjOpen(vell::testing::Obj(host, "", kObjMacFolder), &folder, kAccessReadWrite, false, 0), 0);
  const std::vector<uint8_t> f = NameFilter("budget");
  ASSERT_EQ(SetSearchFilter(folder, f.data(), static_cast<uint32_t>(f.size())), 0);
  int32_t position = 0;
  ItemRec found;
  ASSERT_EQ(ScanItemList(&s_, folder, true, &position, nullptr, kScanFilter, &found), 0);
  // Only a hit is required, not its index, so the test does not depend on the order in which the
  // host lists the entries.
  ASSERT_GE(position, 0);
  unsigned char name[ItemRec::kNameField] = {};
  found.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + 1), name[0]), "budget.txt");
  // "Sub", "a.txt" and "budget.txt" take indexes 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(ReadItemAt(folder, 3, &found), 1020);  // past the listing
  (void)ObjClose(folder, kCloseFromNoList);
}

TEST_F(FolderListing, ScanBoundsAndLookupsByUniqueId) {
  MakeMailbox(Messages(3, "Mail "));
  (void)Stream();
  AsSession as(&s_);
  OCB* box = Mailbox();
  ItemRec tmpl;
  tmpl.SetU32(ItemRec::kUid, 102);
  // Id 102 exists at index 2, but a start outside 0 to 2 finds nothing: the scan neither wraps
  // round nor moves the start into range.
  for (int32_t start : {-1, 3}) {
    int32_t position = start;
    ASSERT_EQ(ScanItemList(&s_, box, true, &position, &tmpl, kScanUid, nullptr), 0);
    EXPECT_EQ(position, -1) << start;
  }
  int32_t position = 2;  // the last item forward: examined, then the end
  ASSERT_EQ(ScanItemList(&s_, box, true, &position, &tmpl, kScanUid, nullptr), 0);
  EXPECT_EQ(position, 2);

  ItemRec found;
  int32_t index = -1;
  const ObjectId id = box->ofr->id;
  EXPECT_EQ(FindItemInContainer(&s_, id, &tmpl, kScanUid, &found, &index, nullptr), 0);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(found.uid(), 102u);
  tmpl.SetU32(ItemRec::kUid, 999);
  // Unlike ScanItemList, which returns 0 and sets the position to -1, this lookup reports a
  // missing item as error 1081.
  EXPECT_EQ(FindItemInContainer(&s_, id, &tmpl, kScanUid, &found, &index, nullptr), 1081);
  bool listed = false;
  // `found` still describes item 2 here, as the failed lookup left its location usable.
  ObjSpec object = found.location();
  EXPECT_EQ(FindObjectItem(&s_, id, object, &found, &listed), 0);
  EXPECT_TRUE(listed);
  // Without a name the object matches no item. The call still returns 0, and `listed`, true from
  // the call before, has to be set back to false.
  object.name[0] = 0;
  EXPECT_EQ(FindObjectItem(&s_, id, object, &found, &listed), 0);
  EXPECT_FALSE(listed);
}

}  // namespace
