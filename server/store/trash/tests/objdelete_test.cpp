// Deleting documents by reference count, containers by their folder trees, and the audit
// of a damaged container.
#include <gtest/gtest.h>

#include <string>

#include "server/fid/fid.h"
#include "server/store/format/entryformat.h"
#include "server/store/trash/folderaudit.h"
#include "server/store/objects/objclose.h"
#include "server/store/trash/objdelete.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/rights.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/items/subscriptions.h"
#include "server/store/tests/storecore_fixture.h"
#include "server/store/trash/trashreset.h"
#include "server/store/trash/treescan.h"

namespace {

using vell::testing::AsSession;
using vell::testing::Obj;

// The length is passed explicitly because the records contain zero bytes, at which a C string
// would end.
std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Goes through an ObjectId so that the stored layout comes from the store's own conversion; the
// type is 0 because it is given separately wherever a spec is used here.
ObjSpec Spec(uint32_t dirId, const std::string& name) {
  const ObjectId id = Obj(dirId, name, 0);
  ObjSpec s{};
  ObjectIdToObjSpec(id, &s);
  return s;
}

// A document with reference count `refs` and attachment records naming `attachments`.
std::string Document(int16_t refs, const std::vector<ObjSpec>& attachments) {
  DocHeader h;
  h.SetU32(DocHeader::kMagic, kObjMagic);
  h.SetI16(DocHeader::kRefCount, refs);
  h.SetU16(DocHeader::kAttachCount, static_cast<uint16_t>(attachments.size()));
  std::string bytes = Bytes(h.bytes(), DocHeader::kSize);
  // Checks the assumption the next loop rests on: with no other parts in the header, the
  // attachment part begins right behind it, so the records can simply be appended.
  EXPECT_EQ(DataTypeOffset(h, 7, true), static_cast<int64_t>(bytes.size()));
  for (const ObjSpec& s : attachments) {
    AttachRec a;
    // Offset 98 is where DeleteAttachments looks for the spec; the other fields of the record do
    // not matter to deletion.
    a.SetSpec(98, s);
    bytes += Bytes(a.bytes(), AttachRec::kSize);
  }
  return bytes;
}

// Describes one item of a test container. The defaults give a live item in slot 0 with no dates,
// so a test names only what it wants to differ.
struct Item {
  uint16_t type;
  ObjSpec where;
  uint16_t flags = 0;
  int16_t slot = 0;
  uint32_t date = 0;
  uint32_t expiry = 0;
  int16_t volume = 1;  // written over where.volume
};

ItemRec Record(const Item& i) {
  ItemRec r;
  r.SetU16(ItemRec::kType, i.type);
  r.SetSpec(ItemRec::kLocation, i.where);
  // The volume is the first field of the location, so this write must come after SetSpec, which
  // would otherwise overwrite it. It lets a test plant a bad volume such as 5000 in an otherwise
  // good spec.
  r.SetI16(ItemRec::kLocation, i.volume);
  r.SetU16(ItemRec::kFlags, i.flags);
  r.SetI16(ItemRec::kFlagSlot, i.slot);
  r.SetU32(ItemRec::kModified, i.date);
  r.SetU32(ItemRec::kExpiry, i.expiry);
  // Distinct slots give distinct ids: slot 0 has 100, slot 5 has 105.
  r.SetU32(ItemRec::kUid, 100u + static_cast<uint16_t>(i.slot));
  // Each item counts 2 K, which the disk use totals of the audit tests are built on.
  r.SetU16(ItemRec::kSizeK, 2);
  const unsigned char name[] = "\x04item";
  r.SetPStr(ItemRec::kName, ItemRec::kNameField, name);
  return r;
}

// A container of `type` listing `items` with the given item extra; counts and slot map as
// a sound container would hold them.
std::string Container(uint16_t type, const std::vector<Item>& items, uint32_t extra = 0, int16_t refs = 1) {
  DirHeader h = DirHeader::New(type, extra);
  h.SetI16(DirHeader::kRefCount, refs);
  std::string records;
  uint16_t marked = 0;
  for (const Item& i : items) {
    const ItemRec r = Record(i);
    // The extra bytes belong to the stride of a record, so they are written after the fixed part
    // of each one.
    records += Bytes(r.bytes(), kItemFixedSize + extra);
    if ((i.flags & kItemDeleted) != 0) ++marked;
    // A marked item is counted as hidden and gives up its slot; only live items with a slot from 0
    // to 1791 occupy the map.
    if ((i.flags & kItemDeleted) == 0 && i.slot >= 0 && i.slot < 1792) h.SetSlot(static_cast<uint32_t>(i.slot), true);
  }
  h.SetU16(DirHeader::kItemCount, static_cast<uint16_t>(items.size()));
  h.SetU16(DirHeader::kItemHidden, marked);
  return Bytes(h.bytes(), DirHeader::kSize) + records;
}

// A back-link list naming folders of volume 1 (link id 77).
std::string BackLinkList(const std::vector<uint32_t>& folders) {
  // The count in the header matches the entries that follow, so the list is sound as written.
  BLHeader head;
  head.SetU32(BLHeader::kCount, static_cast<uint32_t>(folders.size()));
  std::string list = Bytes(head.bytes(), BLHeader::kSize);
  for (uint32_t dir : folders) {
    BackLinkEntry e;
    e.SetU32(BackLinkEntry::kDirId, dir);
    e.SetU16(BackLinkEntry::kVolume, 1);
    e.SetU32(BackLinkEntry::kLinkId, 77);
    list += Bytes(e.bytes(), BackLinkEntry::kSize);
  }
  return list;
}

// A file too short for a header fails the test here instead of giving misleading field values
// later.
DirHeader HeaderOf(const std::string& bytes) {
  DirHeader h;
  EXPECT_TRUE(h.FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return h;
}

class ObjDeleteTest : public vell::testing::StoreTest {
 protected:
  // The hooks and the trace level are global, so they are put back after each test; otherwise one
  // test's hook or level 5 output would reach the next.
  void TearDown() override {
    ResetTrashState();
    gStoreDebugLevel = 2;
  }
  bool Exists(const std::string& relative) { return env_.fid().folder().Exists("PostOffice/" + relative); }
  int16_t RefCountOf(const std::string& relative) {
    DocHeader h;
    const std::string b = env_.Read(relative);
    // A missing or cut-off document gives -999, a value that no expected count can equal.
    if (!h.FromBytes(reinterpret_cast<const uint8_t*>(b.data()), b.size())) return -999;
    return h.refCount();
  }
};

// Three deletions of the same id take the count 3, 2, 1 and then remove the file; the attachments
// must survive the first two.
TEST_F(ObjDeleteTest, AMessageInThreeMailboxesGoesWithTheLastDeletionAndTakesItsAttachments) {
  const uint32_t att = env_.MakeFolder("C1/A");
  ASSERT_TRUE(env_.Write("C1/A/F1.F01", "attachment one"));
  ASSERT_TRUE(env_.Write("C1/A/F2.F01", "attachment two"));
  ASSERT_TRUE(env_.Write("C1/M.D01", Document(3, {Spec(att, "F1.F01"), Spec(att, "F2.F01")})));
  // Level 5 is needed for the "Dec RefCount" and "Physdelete" lines that the test looks for.
  gStoreDebugLevel = 5;
  const ObjectId msg = Obj(folder_, "M.D01", kObjMessage);

  ASSERT_EQ(DeleteObjRef(msg, false, kObjMessage, false, false), 0);
  EXPECT_EQ(RefCountOf("C1/M.D01"), 2);
  ASSERT_EQ(DeleteObjRef(msg, false, kObjMessage, false, false), 0);
  EXPECT_EQ(RefCountOf("C1/M.D01"), 1);
  EXPECT_TRUE(env_.fid().console().Contains("Dec RefCount to 2"));
  EXPECT_TRUE(env_.fid().console().Contains("Dec RefCount to 1"));
  EXPECT_TRUE(Exists("C1/A/F1.F01") && Exists("C1/A/F2.F01"));

  // The stored count is 1 now, so lowering it gives 0 and the physical deletion runs, with the
  // attachment files going before the document.
  ASSERT_EQ(DeleteObjRef(msg, false, kObjMessage, false, false), 0);
  EXPECT_FALSE(Exists("C1/M.D01"));
  EXPECT_FALSE(Exists("C1/A/F1.F01"));
  EXPECT_FALSE(Exists("C1/A/F2.F01"));
  EXPECT_TRUE(env_.fid().console().Contains("Physdelete"));
  // Each file opened on the way, the document and its attachments included, must have been closed
  // again.
  EXPECT_EQ(gStoreFileCounts.opened, gStoreFileCounts.closed);
}

// Tells apart the two outcomes of a count that cannot be lowered: a damaged file is deleted and 0
// is returned, while for other errors the file stays byte for byte as it was.
TEST_F(ObjDeleteTest, OnlyDamageRemovesADocumentWhoseCountCannotBeKept) {
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t memLimit;  // of the deleting session
    int32_t result;
    bool kept;
  };
  // A count of 0 falls to -1 and counts as the last reference. A header cut to 100 bytes fails as
  // damage. With a memory limit of 1 the open fails although the file is sound, and there a result
  // of -1 stands for some error whose exact code is not checked.
  const Case cases[] = {
      {"count already 0", Document(0, {}), 10000000, 0, false},
      {"cut-off header", Document(2, {}).substr(0, 100), 10000000, 0, false},
      {"no memory for the open", Document(2, {}), 1, -1, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(env_.Write("C1/D.D01", c.bytes)) << c.what;
    SessionRec s;
    s.number = 4;
    s.memLimit = c.memLimit;
    int32_t rc = 0;
    {
      AsSession as(&s);
      rc = DeleteObjRef(Obj(folder_, "D.D01", kObjMessage), false, kObjMessage, false, false);
    }
    if (c.result >= 0) {
      EXPECT_EQ(rc, c.result) << c.what;
    }
    if (c.kept) {
      EXPECT_NE(rc, 0) << c.what;
      EXPECT_FALSE(IsDamagedFileError(rc)) << c.what;
      // The whole content is compared, so a count lowered on the way to the error would be noticed
      // as well.
      EXPECT_EQ(env_.Read("C1/D.D01"), c.bytes) << c.what;
    }
    EXPECT_EQ(Exists("C1/D.D01"), c.kept) << c.what;
  }
  // A document another session is writing keeps its count and its file.
  const std::string doc = Document(2, {});
  ASSERT_TRUE(env_.Write("C1/W.D01", doc));
  {
    AsSession as(&session_);
    OCB* writer = Open("W.D01", kObjMessage);
    ASSERT_NE(writer, nullptr);
    // DropReference compares the record's writer with its own block, not with a session, so
    // setting this field is enough to play the other writer.
    writer->ofr->writer = writer;
    const int32_t rc = DeleteObjRef(Obj(folder_, "W.D01", kObjMessage), false, kObjMessage, false, false);
    EXPECT_NE(rc, 0);
    EXPECT_FALSE(IsDamagedFileError(rc));
    // The refused deletion must close the block it opened itself; the writer's open is the only
    // one left.
    EXPECT_EQ(writer->ofr->openCount, 1);
    EXPECT_EQ(CloseObj(writer, kCloseFromNoList, 1, 1, 0), 0);
  }
  EXPECT_EQ(env_.Read("C1/W.D01"), doc);
  // The console is not cleared between the cases: this line comes from the cut-off header, the
  // next one from the documents that were kept.
  EXPECT_TRUE(env_.fid().console().Contains("Deleting damaged file."));
  EXPECT_TRUE(env_.fid().console().Contains("File kept."));
}

// These types skip DropReference, so the first deletion is also the last.
TEST_F(ObjDeleteTest, TextFileAndMemoryObjectsAreNotCounted) {
  // The count of 5 is there to be ignored: a counted type would have gone to 4 and kept its file.
  ASSERT_TRUE(env_.Write("C1/T.D01", Document(5, {})));
  ASSERT_TRUE(env_.Write("C1/F.F01", "bytes"));
  EXPECT_EQ(DeleteObjRef(Obj(folder_, "T.D01", kObjText), false, kObjText, false, false), 0);
  EXPECT_EQ(DeleteObjRef(Obj(folder_, "F.F01", kObjFile), false, kObjFile, false, false), 0);
  EXPECT_FALSE(Exists("C1/T.D01"));
  EXPECT_FALSE(Exists("C1/F.F01"));
  // The memory volume is answered before a file is looked for, so no object X has to exist.
  EXPECT_EQ(DeleteObjRef(Obj(7, "X", kObjMessage, kMemoryVolume), false, kObjMessage, false, false), 0);
  // A volume or folder of 0 is refused before the scan, so a zeroed id can never start a deletion.
  EXPECT_EQ(DeleteFolderTree(0, 5), 4105);
  EXPECT_EQ(DeleteFolderTree(1, 0), 4105);
}

// Builds a conference with a document, a shared document, a listed subfolder and a folder that no
// item lists, then deletes it as a whole tree.
TEST_F(ObjDeleteTest, DeletingAConferenceRemovesItsTreeButNotAContainerListedElsewhere) {
  const uint32_t conf = env_.MakeFolder("C1/Conf");
  const uint32_t sub = env_.MakeFolder("C1/Conf/Sub");
  const uint32_t shared = env_.MakeFolder("C1/Conf/Shared");
  ASSERT_TRUE(env_.Write("C1/Conf/D1.D01", Document(1, {})));
  ASSERT_TRUE(env_.Write("C1/Conf/D2.D01", Document(2, {})));  // listed in another mailbox too
  ASSERT_TRUE(env_.Write("C1/Conf/Resume", Document(1, {})));
  ASSERT_TRUE(env_.Write("C1/Conf/ENInfo", Container(kObjConference, {{kObjMessage, Spec(conf, "D1.D01")},
                                                                       {kObjMessage, Spec(conf, "D2.D01"), 0, 1},
                                                                       {kObjFolder, Spec(sub, "ENInfo"), 0, 2}})));
  ASSERT_TRUE(env_.Write("C1/Conf/Sub/D3.D01", Document(1, {})));
  ASSERT_TRUE(env_.Write("C1/Conf/Sub/ENInfo", Container(kObjFolder, {{kObjDocument, Spec(sub, "D3.D01")}})));
  // No item lists this folder; the walk meets it only because it lies inside the conference's
  // folder. Its count of 2 says that another container lists it too.
  ASSERT_TRUE(env_.Write("C1/Conf/Shared/ENInfo", Container(kObjFolder, {}, 0, 2)));

  // The container argument is true, so DeleteObjRef passes the folder to the tree walk and does
  // not touch the file by itself.
  ASSERT_EQ(DeleteObjRef(Obj(conf, "ENInfo", kObjConference), true, kObjConference, false, false), 0);
  EXPECT_FALSE(Exists("C1/Conf/D1.D01"));
  EXPECT_FALSE(Exists("C1/Conf/Resume"));
  EXPECT_FALSE(Exists("C1/Conf/Sub"));
  // Dropping the conference's item took the count from 2 to 1, so the other mailbox still finds
  // its document.
  EXPECT_EQ(RefCountOf("C1/Conf/D2.D01"), 1);
  // The container listed twice stays with its folder, and so its parents.
  EXPECT_TRUE(Exists("C1/Conf/Shared/ENInfo"));
  EXPECT_TRUE(env_.fid().console().Contains("Audit: Bad Refcount on"));
  // The conference's own container file is gone even though its folder has to stay for the shared
  // one inside it.
  EXPECT_FALSE(Exists("C1/Conf/ENInfo"));
  (void)shared;
}

// The other direction of a link: the folder holding the link goes, and the list kept beside the
// linked conference must lose that folder's entry.
TEST_F(ObjDeleteTest, DeletingAFolderRemovesItFromTheBackLinksOfTheConferencesItLinks) {
  const uint32_t conf = env_.MakeFolder("C1/Conf");
  const uint32_t links = env_.MakeFolder("C1/Links");
  const uint32_t other = env_.MakeFolder("C1/Other");
  ASSERT_TRUE(env_.Write("C1/Conf/ENInfo", Container(kObjConference, {})));
  // Two entries, so that the test can tell removing one entry from dropping the whole list.
  ASSERT_TRUE(env_.Write("C1/Conf/BackLink", BackLinkList({links, other})));
  ASSERT_TRUE(env_.Write("C1/Links/ENInfo",
                         Container(kObjFolder, {{kObjConference, Spec(conf, "ENInfo"), kItemLink, 0}})));

  ASSERT_EQ(DeleteFolderTree(1, static_cast<int32_t>(links)), 0);
  EXPECT_FALSE(Exists("C1/Links"));
  const std::string after = env_.Read("C1/Conf/BackLink");
  // One entry is left and the file was shortened to match, with no gap where the removed entry
  // stood.
  ASSERT_EQ(after.size(), BLHeader::kSize + BackLinkEntry::kSize);
  BackLinkEntry kept;
  after.copy(reinterpret_cast<char*>(kept.bytes()), BackLinkEntry::kSize, BLHeader::kSize);
  EXPECT_EQ(kept.U32(BackLinkEntry::kDirId), other);
}

// The conference goes while others still link to it. Its back links lead to the subscribers, where
// the link is only marked deleted; the next audit of the subscriber's mailbox takes the record
// out.
TEST_F(ObjDeleteTest, DeletingAConferenceMarksTheLinksOfItsSubscribersForTheirNextAudit) {
  const uint32_t conf = env_.MakeFolder("C1/Conf");
  const uint32_t ann = env_.MakeFolder("U/Ann/MailBox");
  const uint32_t busy = env_.MakeFolder("U/Bob/MailBox");
  const uint32_t other = env_.MakeFolder("C1/Other");
  ASSERT_TRUE(env_.Write("C1/Conf/ENInfo", Container(kObjConference, {})));
  ASSERT_TRUE(env_.Write("C1/Conf/BackLink", BackLinkList({ann, busy})));
  // Ann's mailbox links the conference and another one; only the first link goes.
  const std::vector<Item> links = {{kObjConference, Spec(other, "ENInfo"), kItemLink, 0},
                                   {kObjConference, Spec(conf, "ENInfo"), kItemLink, 1}};
  ASSERT_TRUE(env_.Write("U/Ann/MailBox/ENInfo", Container(kObjMailBox, links)));
  ASSERT_TRUE(env_.Write("U/Bob/MailBox/ENInfo", Container(kObjFolder, links)));
  ObjDeleteHooks hooks{};
  // Without this hook the step would be reported as not implemented and the subscribers' links
  // would stay unmarked.
  hooks.removeSubscriptions = &RemoveSubscriptions;
  ObjDeleteSetHooks(hooks);

  OCB* held = nullptr;  // Bob's session has his mailbox open: it is passed over and reported
  {
    AsSession s(&session_);
    // Opened before the deletion and closed after it, so the mailbox is in use during the whole
    // run.
    ASSERT_EQ(ObjOpen(Obj(busy, "ENInfo", kObjFolder), &held, kAccessReadWrite, false, 0), 0);
  }
  // One subscriber that cannot be changed does not stop the deletion: the result is 0 and the
  // failure appears only on the console.
  ASSERT_EQ(DeleteObjRef(Obj(conf, "ENInfo", kObjConference), true, kObjConference, false, false), 0);
  EXPECT_FALSE(Exists("C1/Conf/BackLink"));
  EXPECT_TRUE(env_.fid().console().Contains("Removing subscription"));
  {
    AsSession s(&session_);
    EXPECT_EQ(CloseObj(held, kCloseFromNoList, 1, 1, 0), 0);
  }

  const std::string after = env_.Read("U/Ann/MailBox/ENInfo");
  const DirHeader h = HeaderOf(after);
  // The two counters are added because the test does not care in which part of the container the
  // link is counted.
  EXPECT_EQ(h.U16(DirHeader::kSubHidden) + h.U16(DirHeader::kItemHidden), 1);
  ItemRec first, second;
  after.copy(reinterpret_cast<char*>(first.bytes()), kItemFixedSize, h.itemStart());
  // The second record starts one stride after the first; the stride is taken from the header
  // because it includes the item extra.
  after.copy(reinterpret_cast<char*>(second.bytes()), kItemFixedSize, h.itemStart() + h.stride());
  EXPECT_EQ(first.flags() & kItemDeleted, 0);
  EXPECT_NE(second.flags() & kItemDeleted, 0);
  const DirHeader untouched = HeaderOf(env_.Read("U/Bob/MailBox/ENInfo"));
  // The mailbox that was held open has nothing marked, so its link still stands as before.
  EXPECT_EQ(untouched.U16(DirHeader::kSubHidden) + untouched.U16(DirHeader::kItemHidden), 0);

  // Ann's next audit drops the link without touching the conference it named.
  AuditRun run;
  // Each run needs its stack reset before ScanFolderTree; the flags 0 below ask for a plain audit
  // that deletes no tree.
  FolderStackReset(&run);
  ASSERT_EQ(ScanFolderTree(static_cast<int16_t>(kFIDPrimaryVolume), static_cast<int32_t>(ann), AuditFolder, nullptr,
                           0, &run),
            0);
  // Two links were stored and one was marked, so one is left.
  EXPECT_EQ(HeaderOf(env_.Read("U/Ann/MailBox/ENInfo")).subCount() + HeaderOf(env_.Read("U/Ann/MailBox/ENInfo")).itemCount(),
            1);
}

// Damages both the header and single records of one container, runs one audit and checks that
// every repair was reported, that good items stayed and that the result passes the normal open.
TEST_F(ObjDeleteTest, AnAuditRepairsAContainerDamagedAtKnownOffsetsAndItOpensAgain) {
  const uint32_t box = env_.MakeFolder("C1/Box");
  const uint32_t extra = kItemExtraLarge;
  const uint32_t now = 2000000000u;
  for (const char* n : {"A.D01", "B.D01", "C.D01", "D.D01", "E.D01", "F.D01"}) {
    ASSERT_TRUE(env_.Write(std::string("C1/Box/") + n, Document(1, {})));
  }
  std::vector<Item> items = {
      {kObjMessage, Spec(box, "A.D01"), 0, 0, now - 10},                          // kept
      {99, Spec(box, "B.D01"), 0, 1},                                             // type beyond 35
      {kObjMessage, Spec(box, "C.D01"), 0, 2, 0, 0, 5000},                        // volume out of range
      {kObjMessage, Spec(box, "D.D01"), kItemDeleted, 3},                         // marked at an earlier run
      {kObjMessage, Spec(box, "E.D01"), 0, 4, 1000, 1},                           // expires by the folder's rule
      {kObjMessage, Spec(box, "F.D01"), 0, 5, 0xFFFFF000u, 1},                    // a sum past 32 bits: not expired
  };
  // The records are written with the real item extra; the header is falsified only afterwards, so
  // the audit has to find the true stride by itself.
  std::string bytes = Container(kObjConference, items, extra);
  DirHeader h = HeaderOf(bytes);
  // E was modified at 1000, so 1000 + 86400 = 87400 lies far before the audit time. For F,
  // 0xFFFFF000 + 86400 is 4295049600; cut to 32 bits it would be 82304 and F would wrongly expire.
  h.SetU32(DirHeader::kItemExpiry, 86400);
  h.SetU32(DirHeader::kItemExtra, 5000);                         // item extra over 328
  h.SetU16(DirHeader::kItemCount, 9);                            // more items than the file holds
  h.SetU16(DirHeader::kIndexCount, 40000);                       // permissions reaching into the items
  // Only the header bytes are replaced; the six records behind it stay as they were built.
  bytes.replace(0, DirHeader::kSize, Bytes(h.bytes(), DirHeader::kSize));
  ASSERT_TRUE(env_.Write("C1/Box/ENInfo", bytes));

  AuditRun run;
  // A fixed audit time makes the expiry results independent of the clock.
  run.auditTime = now;
  FolderStackReset(&run);
  ASSERT_EQ(ScanFolderTree(static_cast<int16_t>(kFIDPrimaryVolume), static_cast<int32_t>(box), AuditFolder, nullptr,
                           kAuditDropEmpty, &run),
            0);
  FolderStackCheck(&run);
  // The scan must leave the folder stack as empty as it found it.
  EXPECT_EQ(run.sp, 0);
  const auto& console = env_.fid().console();
  EXPECT_TRUE(console.Contains("Audit: Damaged header. Repaired."));
  EXPECT_TRUE(console.Contains("Audit: Folder size was incorrect. Repaired."));
  EXPECT_TRUE(console.Contains("Audit: Bad record. Deleted."));
  EXPECT_TRUE(console.Contains("Audit: Bad record in conference. Deleted."));
  EXPECT_TRUE(console.Contains("Audit: Counters Inconsistent in Conference. Repaired."));

  const std::string after = env_.Read("C1/Box/ENInfo");
  const DirHeader fixed = HeaderOf(after);
  EXPECT_EQ(CheckDirHeader(fixed, after.size()), 0);
  // The falsified 5000 is back at the stride the records really have; a wrong value would make
  // each record after the first unreadable.
  EXPECT_EQ(fixed.itemExtra(), extra);
  EXPECT_EQ(fixed.indexCount(), 0);
  // Of the six records, the two bad ones and the one marked earlier are gone, which leaves three.
  ASSERT_EQ(fixed.itemCount(), 3);  // A, E (now marked), F
  EXPECT_EQ(fixed.U16(DirHeader::kItemHidden), 1);
  EXPECT_EQ(after.size(), DirHeader::kSize + 3 * (kItemFixedSize + extra));
  EXPECT_TRUE(fixed.SlotUsed(0) && fixed.SlotUsed(5));
  EXPECT_FALSE(fixed.SlotUsed(3) || fixed.SlotUsed(4));
  ItemRec e;
  // E is now the second record, one stride behind the header, because B, C and D in front of it
  // were removed.
  ASSERT_TRUE(e.FromBytes(reinterpret_cast<const uint8_t*>(after.data()) + DirHeader::kSize + (kItemFixedSize + extra),
                          kItemFixedSize + extra));
  // The marked record still carries its slot number 4, although the map above no longer has that
  // slot in use.
  EXPECT_EQ(e.flagSlot(), 4);
  EXPECT_NE(e.flags() & kItemDeleted, 0);
  EXPECT_NE(e.U16(ItemRec::kFlags2) & 0x0040, 0);
  EXPECT_FALSE(Exists("C1/Box/D.D01"));  // marked earlier: its object goes now
  EXPECT_TRUE(Exists("C1/Box/E.D01"));   // marked now: goes at the next run
  EXPECT_TRUE(Exists("C1/Box/B.D01") && Exists("C1/Box/C.D01"));  // bad records never delete a file
  // Only the live items A and F are counted, not E, which was marked in this run; at 2 K each they
  // give the 4 K below.
  EXPECT_EQ(run.itemCount, 2u);
  EXPECT_EQ(run.diskUseK, 4u);
  EXPECT_TRUE(console.Contains("Updating SysID"));  // no conference table in a bare store

  AsSession s(&session_);
  OCB* b = nullptr;
  // The proof that matters to users: the ordinary open accepts the repaired container.
  ASSERT_EQ(ObjOpen(Obj(box, "ENInfo", kObjConference), &b, kAccessReadWrite, false, 0), 0);
  EXPECT_EQ(OFRDirHeader(*b->ofr).itemCount(), 3);
  EXPECT_EQ(CloseObj(b, kCloseFromNoList, 1, 1, 0), 0);
}

// A kill between an added item's record and the header that counts it leaves one record (or
// part of one) past the counted ones: the audit cuts it off without calling it damage, and
// the counted items stay.
TEST_F(ObjDeleteTest, AnAuditCutsAnAdditionAKillLeftUncountedWithoutReportingDamage) {
  // The file is put together by hand as it stands after such a kill: two counted records, then the
  // bytes of a third that the header does not know.
  const uint32_t box = env_.MakeFolder("C1/Box");
  const uint32_t extra = kItemExtraLarge;
  for (const char* n : {"A.D01", "B.D01", "C.D01"}) ASSERT_TRUE(env_.Write(std::string("C1/Box/") + n, Document(1, {})));
  const std::string counted =
      Container(kObjConference, {{kObjMessage, Spec(box, "A.D01"), 0, 0}, {kObjMessage, Spec(box, "B.D01"), 0, 1}}, extra);
  // Cutting off the header leaves the bare record. The start offset of the other container fits
  // because neither has permissions in front of its items.
  const std::string uncounted =
      Container(kObjConference, {{kObjMessage, Spec(box, "C.D01"), 0, 2}}, extra).substr(HeaderOf(counted).itemStart());
  // Once with the full record and once with half of it, since the write itself may have been
  // interrupted.
  for (size_t cut : {uncounted.size(), uncounted.size() / 2}) {
    ASSERT_TRUE(env_.Write("C1/Box/ENInfo", counted + uncounted.substr(0, cut)));
    // Cleared for each pass, so that the check for "Audit:" sees only the lines of this run.
    env_.fid().console().Clear();
    AuditRun run;
    FolderStackReset(&run);
    ASSERT_EQ(ScanFolderTree(static_cast<int16_t>(kFIDPrimaryVolume), static_cast<int32_t>(box), AuditFolder, nullptr,
                             0, &run),
              0);
    EXPECT_FALSE(env_.fid().console().Contains("Audit:")) << cut;
    const std::string after = env_.Read("C1/Box/ENInfo");
    // The file is back at exactly the counted length, so the next added item finds no leftover
    // bytes behind the last record.
    EXPECT_EQ(after.size(), counted.size()) << cut;
    EXPECT_EQ(HeaderOf(after).itemCount(), 2) << cut;
  }
}

// The header claims 4000 bytes in front of the permissions while the items start right behind the
// header, so the two areas contradict each other.
TEST_F(ObjDeleteTest, AnAuditRepairsItemsThatStartBeforeThePermissionArea) {
  const uint32_t box = env_.MakeFolder("C1/Early");
  ASSERT_TRUE(env_.Write("C1/Early/A.D01", Document(1, {})));
  std::string bytes = Container(kObjFolder, {{kObjMessage, Spec(box, "A.D01")}, {kObjMessage, Spec(box, "A.D01"), 0, 1}});
  DirHeader h = HeaderOf(bytes);
  h.SetU32(DirHeader::kPreIndexBytes, 4000);  // a forms area reaching past the first items
  bytes.replace(0, DirHeader::kSize, Bytes(h.bytes(), DirHeader::kSize));
  ASSERT_TRUE(env_.Write("C1/Early/ENInfo", bytes));

  AuditRun run;
  FolderStackReset(&run);
  ASSERT_EQ(ScanFolderTree(static_cast<int16_t>(kFIDPrimaryVolume), static_cast<int32_t>(box), AuditFolder, nullptr,
                           0, &run),
            0);
  EXPECT_TRUE(env_.fid().console().Contains("Audit: Layout data size was incorrect. Repaired."));
  const std::string after = env_.Read("C1/Early/ENInfo");
  const DirHeader fixed = HeaderOf(after);
  EXPECT_EQ(CheckDirHeader(fixed, after.size()), 0);
  // The audit settles the conflict in favour of the items: the claimed area is set to 0 and the
  // item start is kept.
  EXPECT_EQ(fixed.preIndexBytes(), 0u);
  EXPECT_EQ(fixed.itemCount(), 2);
  EXPECT_EQ(after.substr(DirHeader::kSize), bytes.substr(DirHeader::kSize)) << "the items are untouched";
  AsSession s(&session_);
  OCB* b = nullptr;
  ASSERT_EQ(ObjOpen(Obj(box, "ENInfo", kObjFolder), &b, kAccessReadWrite, false, 0), 0);
  EXPECT_EQ(CloseObj(b, kCloseFromNoList, 1, 1, 0), 0);
}

// Checks two repairs in one run: permission entries that no longer apply are taken out, which
// moves the items forward, and items beyond the folder's limit are marked.
TEST_F(ObjDeleteTest, AnAuditDropsDeletedGroupsFromThePermissionListAndExpiresItemsOverTheLimit) {
  const uint32_t conf = env_.MakeFolder("C1/Limit");
  std::vector<Item> items;
  // All items have the same date and an expiry value so large that time marks none of them; only
  // the limit of 10 can, and 15 - 10 leaves 5 to mark.
  for (int16_t i = 0; i < 15; ++i) items.push_back({kObjMessage, Spec(conf, "X.D01"), 0, i, 1000, 0xFFFFFFF0u});
  std::string bytes = Container(kObjConference, items);
  DirHeader h = HeaderOf(bytes);
  h.SetU16(DirHeader::kItemLimit, 10);
  std::string perms;
  // The three entries share client 50 and group index 7 and differ only in flags. The first is not
  // a group entry and stays, the second names a group that is gone, the third is withdrawn.
  const uint16_t flags[] = {0, kPermIsGroup | kPermGroupInField, kPermWithdrawn};
  for (uint16_t f : flags) {
    PermEntry e;
    e.SetU32(PermEntry::kClientId, 50);
    e.SetU16(PermEntry::kGroupIndex, 7);
    e.SetU16(PermEntry::kFlags, f);
    perms += Bytes(e.bytes(), PermEntry::kSize);
  }
  h.SetU16(DirHeader::kIndexCount, 3);
  // The permissions lie between header and items, so the item start has to move by their size or
  // the entries would be read as items.
  h.SetU32(DirHeader::kItemStart, static_cast<uint32_t>(DirHeader::kSize + perms.size()));
  bytes = Bytes(h.bytes(), DirHeader::kSize) + perms + bytes.substr(DirHeader::kSize);
  ASSERT_TRUE(env_.Write("C1/Limit/ENInfo", bytes));
  AuditHooks hooks{};
  // Answers that group 7 no longer exists and every other group does.
  hooks.privGroupExists = [](uint16_t index) { return index != 7; };
  AuditSetHooks(hooks);

  AuditRun run;
  run.auditTime = 2000;
  FolderStackReset(&run);
  ASSERT_EQ(ScanFolderTree(static_cast<int16_t>(kFIDPrimaryVolume), static_cast<int32_t>(conf), AuditFolder, nullptr,
                           0, &run),
            0);
  const std::string after = env_.Read("C1/Limit/ENInfo");
  const DirHeader fixed = HeaderOf(after);
  EXPECT_EQ(CheckDirHeader(fixed, after.size()), 0);
  EXPECT_EQ(fixed.indexCount(), 1);
  EXPECT_EQ(fixed.itemStart(), DirHeader::kSize + kPermEntrySize);
  // Two entries were dropped and the items closed up behind the remaining one; the marked items
  // still take up their space.
  EXPECT_EQ(after.size(), bytes.size() - 2 * kPermEntrySize);
  EXPECT_EQ(after.substr(DirHeader::kSize, kPermEntrySize), perms.substr(0, kPermEntrySize));
  // Marking removes no record: all 15 stay until a later audit, and 5 of them are counted as
  // hidden.
  EXPECT_EQ(fixed.itemCount(), 15);
  EXPECT_EQ(fixed.U16(DirHeader::kItemHidden), 5);
  for (uint32_t i = 0; i < 15; ++i) {
    ItemRec r;
    after.copy(reinterpret_cast<char*>(r.bytes()), kItemFixedSize, fixed.itemStart() + i * kItemFixedSize);
    EXPECT_EQ((r.flags() & kItemDeleted) != 0, i < 5) << i;  // the first five in file order
    // The marked items give up their slots 0 to 4, while slots 5 to 14 stay in use.
    EXPECT_EQ(fixed.SlotUsed(i), i >= 5) << i;
  }
}

// A withdrawn entry must have no effect even before an audit has run, so the rights are looked up
// first and the container is audited afterwards.
TEST_F(ObjDeleteTest, AWithdrawnEntryGrantsNothingAndTheAuditDropsIt) {
  const uint32_t conf = env_.MakeFolder("C1/Withdrawn");
  std::string bytes = Container(kObjConference, {});
  DirHeader h = HeaderOf(bytes);
  std::string perms;
  // The withdrawn entry names the user before the entry of the group the user is in.
  struct {
    uint16_t flags;
    uint32_t rights;
  } entries[] = {{kPermWithdrawn, 0x00FF}, {0, 0x0003}};
  // The withdrawn entry gets client 50 with rights 0x00FF, the valid one client 51 with 0x0003, so
  // the value found tells which entry was used.
  for (const auto& entry : entries) {
    PermEntry e;
    e.SetU32(PermEntry::kClientId, entry.flags == 0 ? 51 : 50);
    e.SetU32(PermEntry::kRights, entry.rights);
    e.SetU16(PermEntry::kFlags, entry.flags);
    perms += Bytes(e.bytes(), PermEntry::kSize);
  }
  h.SetU16(DirHeader::kIndexCount, 2);
  h.SetU32(DirHeader::kItemStart, static_cast<uint32_t>(DirHeader::kSize + perms.size()));
  bytes = Bytes(h.bytes(), DirHeader::kSize) + perms + bytes.substr(DirHeader::kSize);
  ASSERT_TRUE(env_.Write("C1/Withdrawn/ENInfo", bytes));
  {
    AsSession s(&session_);
    OCB* b = nullptr;
    ASSERT_EQ(ObjOpen(Obj(conf, "ENInfo", kObjConference), &b, kAccessRead, false, 0), 0);
    CR withdrawn, listed;
    withdrawn.SetU32(CR::kCid, 50);
    listed.SetU32(CR::kCid, 51);
    // A marker no entry holds: if it is unchanged after the lookup, nothing was written. The
    // return value cannot show this, as it is 0 in both cases.
    uint32_t rights = 0xDEAD;
    EXPECT_EQ(FindACLRights(b->ofr, withdrawn, &rights), 0);
    EXPECT_EQ(rights, 0xDEADu) << "the withdrawn entry grants nothing";
    EXPECT_EQ(FindACLRights(b->ofr, listed, &rights), 0);
    EXPECT_EQ(rights, 0x0003u);
    // The container is closed before the audit, which has to rewrite its file.
    EXPECT_EQ(CloseObj(b, kCloseFromNoList, 1, 1, 0), 0);
  }
  AuditRun run;
  run.auditTime = 2000;
  FolderStackReset(&run);
  ASSERT_EQ(ScanFolderTree(static_cast<int16_t>(kFIDPrimaryVolume), static_cast<int32_t>(conf), AuditFolder, nullptr,
                           0, &run),
            0);
  const std::string after = env_.Read("C1/Withdrawn/ENInfo");
  EXPECT_EQ(HeaderOf(after).indexCount(), 1) << "the audit dropped the withdrawn entry";
  // The valid entry was second and now stands first, with its bytes unchanged.
  EXPECT_EQ(after.substr(DirHeader::kSize, kPermEntrySize), perms.substr(kPermEntrySize, kPermEntrySize));
}

// Calls the expiry functions directly, without a container, to pin down the width of the sum and
// the exact moment of expiry.
TEST_F(ObjDeleteTest, ExpiryTimesAreSummedWithoutWrapping) {
  AuditRun run;
  run.mailboxExpiry = 1209600;
  run.confExpiry = 0;
  ItemRec r;
  r.SetU32(ItemRec::kModified, 0xFFFFFF00u);
  // 0xFFFFFF00 + 0x200 is 0x100000100, which needs more than 32 bits. A wrapped sum would be
  // 0x100, and the item would count as long expired.
  EXPECT_EQ(ItemExpiryTime(r, 0x200, false, run), 0x100000100ull);
  EXPECT_FALSE(IsItemExpired(r, 0x200, 0xFFFFFFFFull, false, run));
  r.SetU32(ItemRec::kModified, 1000);
  // With no expiry of the folder's own and the mailbox argument set, the run's mailboxExpiry
  // applies: 1000 + 1209600 = 1210600.
  EXPECT_EQ(ItemExpiryTime(r, 0, true, run), 1000u + 1209600u);
  EXPECT_TRUE(IsItemExpired(r, 0, 1000u + 1209601u, true, run));
  // The comparison is strict: at 1210600 the item is still kept, and one step later, at 1210601,
  // it has expired.
  EXPECT_FALSE(IsItemExpired(r, 0, 1000u + 1209600u, true, run));
}

}  // namespace
