// The store's parts working together on a post office kept in memory: a container shared by
// two sessions, written under locks, given permission entries and read again after a
// restart; a document written and read back; a user's home with a message and an uploaded
// file, seen by another user through permission entries and privilege groups; stored files
// damaged in place; and a fresh post office started again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "server/fid/fid.h"
#include "server/fid/postoffice.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/store/items/attach.h"
#include "server/store/items/holes.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/objects/objclose.h"
#include "server/store/items/objcreate.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/objlock.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/profformat.h"
#include "server/store/access/rights.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/storereset.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/tests/items_fixture.h"
#include "server/store/tests/storecore_fixture.h"
#include "server/store/postoffice/userhome.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/volumes/voltable.h"
#include "testing/memfs.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::AsSession;
using vell::testing::IsOk;
using vell::testing::Obj;
using vell::testing::Pattern;
using vell::testing::PString;
using vell::testing::U;

// Decodes a Pascal string: the first byte is the length and the characters follow it, so the bytes
// 3, 'o', 'n', 'e' give "one". The length is explicit, so no terminating zero is needed.
std::string Text(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// A post office made in memory, the store started on it.
class ScenarioTest : public ::testing::Test {
 protected:
  // The memory file system has to be installed before OpenPostOffice, so that the new post office
  // is made in mem_. The true asks for a new one; the later calls pass false to open what is
  // already there.
  void SetUp() override {
    vell::platform::UseFileSystem(&mem_);
    ASSERT_THAT(OpenPostOffice(true, nullptr), IsOk());
    Start();
  }
  // Stop runs while mem_ is still installed, because it saves the store's files. It expects a
  // started store, so a test that calls Stop itself has to start the store again before it ends.
  // The pointer to mem_ is withdrawn before the member is destroyed.
  void TearDown() override {
    Stop();
    vell::platform::UseFileSystem(nullptr);
  }
  // Needs a post office that is already open: SetUp, Restart and the tests that stop the store by
  // hand call OpenPostOffice first. The table of open objects is set up last, and Stop frees it
  // first.
  void Start() {
    ASSERT_EQ(OpenStoreFiles(), 0);
    InitTypeFlags();
    ASSERT_EQ(InitOFT(1), 0);
  }
  // A clean stop: every file closed, the store's files saved.
  void Stop() {
    FreeOFT();
    EXPECT_EQ(SaveStoreFiles(0), 0);
    ResetStoreState();
    FIDShutdown();
  }
  // The files stay in mem_, but blocks and records opened earlier are gone afterwards. Only copied
  // values, such as an ObjectId or the strings from Items, may be carried across this call, and
  // open blocks are closed before it.
  void Restart() {
    Stop();
    ASSERT_THAT(OpenPostOffice(false, nullptr), IsOk());
    Start();
  }
  // The directory id of a folder of the post-office root.
  static int32_t RootFolder(const char* name) {
    // One variable serves as both input and output: it first receives the volume's root directory
    // id, then GetDirID takes it as the parent and replaces it with the id of the named folder.
    int32_t dir = 0;
    EXPECT_EQ(GetVolRootDirID(1, &dir), 0);
    EXPECT_EQ(GetDirID(1, &dir, U(PString(name))), 0) << name;
    return dir;
  }
  static OCB* OpenObj(const ObjectId& id) {
    // A failed open is recorded without ending the test, so callers check the pointer before using
    // it. The caller owns the returned block and has to close it.
    OCB* b = nullptr;
    EXPECT_EQ(ObjOpen(id, &b, kAccessReadWrite, false, 0), 0) << Text(id.name);
    return b;
  }
  static std::string Path(const char* relative) { return std::string("C:\\PostOffice\\") + relative; }

  vell::testing::FidEnv env_;  // the data folder and the program's resources
  vell::testing::MemFiles mem_;
};

// The item records of an open container, read one by one.
std::vector<std::string> Items(OFR* container) {
  std::vector<std::string> out;
  // The header is a copy taken once, so the number of records is fixed before the loop starts.
  // Each record is kept as its raw kItemFixedSize bytes, which lets two readings be compared with
  // == across every fixed field at once.
  const DirHeader h = OFRDirHeader(*container);
  for (int32_t i = 0; i < static_cast<int32_t>(h.records()); ++i) {
    ItemRec item;
    int32_t offset = 0;
    EXPECT_EQ(GetItemRec(container, i, &offset, &item), 0);
    out.emplace_back(reinterpret_cast<const char*>(item.bytes()), kItemFixedSize);
  }
  return out;
}

TEST_F(ScenarioTest, ASharedContainerWrittenUnderLocksKeepsItsItemsAcrossARestart) {
  // A folder made in the volume's conference container.
  OCB* conf = OpenObj(Obj(static_cast<uint32_t>(RootFolder("C")), "ENInfo", kObjConference));
  ASSERT_NE(conf, nullptr);
  OCB* made = nullptr;
  int32_t index = -1;
  ASSERT_THAT(ObjCreate(kObjFolder, U(PString("Projects")), conf, &index, &made, 0, 0), IsOk());
  // The id is copied out because the record it sits in is reached through the block closed on the
  // next line. This copy is how the folder is found again, by both sessions and after the restart.
  const ObjectId id = made->ofr->id;
  ASSERT_THAT(ItemsCloseBlock(&made), IsOk());
  ASSERT_THAT(ItemsCloseBlock(&conf), IsOk());

  SessionRec a, b;
  a.number = 1;
  b.number = 2;
  a.memLimit = b.memLimit = 1000000;
  OCB* first = nullptr;
  OCB* second = nullptr;
  {
    AsSession s(&a);
    first = OpenObj(id);
  }
  // Taken after the first open, so that an unchanged counter later shows the second session's open
  // read no file.
  const uint32_t reads = gStoreFileCounts.opened;
  {
    AsSession s(&b);
    second = OpenObj(id);
  }
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->ofr, second->ofr);  // one record, no second read
  EXPECT_EQ(first->ofr->openCount, 2);
  EXPECT_EQ(gStoreFileCounts.opened, reads);

  // Three items added by one session, one changed by the other under the object lock.
  {
    AsSession s(&a);
    for (const char* name : {"one", "two", "three"}) {
      ItemRec item;
      ASSERT_THAT(MakeItemRec(NewItemParams{kObjMessage, U(PString(name)), U(PString("subject")), 0, 0, 0}, &item),
                  IsOk());
      int32_t at = -1;
      ASSERT_THAT(AddItemRec(first, &at, &item), IsOk());
    }
  }
  {
    AsSession s(&b);
    // The change is a read, modify and write under a single lock: WaitLock takes it, GetItemRec
    // leaves it held because it was already held, and PutItemRec gives it up. Without the lock,
    // another session could change the record between the read and the write.
    ASSERT_EQ(WaitLock(second->ofr), 1);
    ItemRec item;
    int32_t offset = 0;
    ASSERT_EQ(GetItemRec(second->ofr, 1, &offset, &item), 0);
    EXPECT_TRUE(HoldsLock(second->ofr));  // kept for the write
    item.SetPStr(ItemRec::kSubject, ItemRec::kSubjectField, U(PString("changed")));
    // The record is written back by the offset GetItemRec returned, not by its index, so the
    // offset has to be used before anything moves the records.
    ASSERT_EQ(PutItemRec(second->ofr, offset, item), 0);
    EXPECT_FALSE(HoldsLock(second->ofr));
  }
  // Read through the first session's block although the second made the change, since both share
  // one record. This copy is the reference for the comparisons after the permission entries go in
  // and after the restart.
  const std::vector<std::string> items = Items(first->ofr);
  ASSERT_EQ(items.size(), 3u);

  // Two permission entries open holes before the items, which move up whole.
  for (uint32_t cid : {100u, 200u}) {
    // The rights are twice the client id, giving the pairs 100 and 200, then 200 and 400. Distinct
    // ids let the check after the restart tell the two entries and their order apart.
    PermEntry entry;
    entry.SetU32(PermEntry::kClientId, cid);
    entry.SetU32(PermEntry::kRights, cid * 2);
    int32_t at = 99;  // past the end: appended
    ASSERT_THAT(IndexEntryOp(first->ofr, &at, &entry, kEntryInsert), IsOk());
  }
  // The entries went in through the first block and are checked through the second. The items now
  // start two entries further on, and their bytes must be unchanged.
  EXPECT_EQ(OFRDirHeader(*second->ofr).itemStart(), kDirHeaderSize + 2 * kPermEntrySize);
  EXPECT_EQ(Items(second->ofr), items);
  {
    // Each block is dropped under the session that opened it, and both are gone before Restart
    // frees the table of open objects.
    AsSession s(&b);
    vell::testing::DropBlock(second);
  }
  {
    AsSession s(&a);
    vell::testing::DropBlock(first);
  }

  Restart();
  OCB* again = OpenObj(id);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Items(again->ofr), items);
  ItemRec changed;
  // The saved bytes can stand for the stored ones here, because the line above the copy has just
  // compared them with the reopened container. Index 1 is the record the second session changed.
  std::memcpy(changed.bytes(), items[1].data(), kItemFixedSize);
  EXPECT_EQ(Text(changed.bytes() + ItemRec::kSubject), "changed");
  for (int32_t i : {0, 1}) {
    PermEntry entry;
    // IndexEntryOp takes the index by address, so it gets a copy and the loop variable stays as it
    // is. Entry 0 must be client 100 and entry 1 client 200.
    int32_t at = i;
    ASSERT_THAT(IndexEntryOp(again->ofr, &at, &entry, kEntryRead), IsOk());
    EXPECT_EQ(entry.U32(PermEntry::kClientId), 100u * static_cast<uint32_t>(i + 1));
  }
  ASSERT_THAT(ItemsCloseBlock(&again), IsOk());
}

TEST_F(ScenarioTest, ADocumentIsReadBackByteForByte) {
  OCB* conf = OpenObj(Obj(static_cast<uint32_t>(RootFolder("C")), "ENInfo", kObjConference));
  ASSERT_NE(conf, nullptr);
  OCB* msg = nullptr;
  int32_t index = -1;
  ASSERT_THAT(ObjCreate(kObjMessage, U(PString("Report")), conf, &index, &msg, 0, 0), IsOk());
  const ObjectId id = msg->ofr->id;

  // The body (every byte value) and one forms field, written into the loaded data.
  const std::string body = Pattern(70000);
  // 300 less the 17 bytes skipped leaves 283, which is more than a one-byte length can express.
  const std::string value = Pattern(300).substr(17);
  OFR* r = msg->ofr;
  // The block is named as the record's writer before its data is loaded, and the writer is cleared
  // again before the block is closed. Every smLoad in these tests keeps to that order.
  r->writer = msg;
  ASSERT_EQ(smLoad(msg), 0);
  DocHeader h = OFRDocHeader(*r);
  ASSERT_EQ(smWrite(&r->data, static_cast<int32_t>(DataTypeOffset(h, 6, false)), static_cast<int32_t>(body.size()), 0,
                    body.data()),
            0);
  // h is a local copy of the header. The body length goes into it before the offset of the forms
  // part is computed, because DataTypeOffset works from the header it is given.
  h.SetU32(DocHeader::kBodyLength, static_cast<uint32_t>(body.size()));
  // Passed by address, so that smPutField can update the length of the forms part as it adds the
  // field. The new value then goes into the header and into the expected file size.
  uint32_t formLength = h.U32(DocHeader::kFormLength);
  ASSERT_EQ(smPutField(&r->data, static_cast<uint32_t>(DataTypeOffset(h, 20, false)), &formLength, 7, 0,
                       static_cast<uint32_t>(value.size()), 0, kFieldReplace, value.data()),
            0);
  h.SetU32(DocHeader::kFormLength, formLength);
  // Until this call the new lengths exist only in the local copy. The dirty mark that follows
  // tells the flush that the loaded data has changed.
  SetOFRDocHeader(*r, h);
  r->dataDirty = 1;
  ItemRec written;
  ASSERT_EQ(FlushObj(msg, nullptr, &written), 0);
  // The item keeps the size in kilobytes, rounded up: the 70000 body bytes alone would come to
  // (70000 + 1023) / 1024 = 69.
  const uint64_t fileSize = kDocHeaderSize + body.size() + formLength;
  EXPECT_EQ(written.I16(ItemRec::kSizeK), static_cast<int16_t>((fileSize + 1023) / 1024));
  r->writer = nullptr;
  ASSERT_THAT(ItemsCloseBlock(&msg), IsOk());
  ASSERT_THAT(ItemsCloseBlock(&conf), IsOk());

  Restart();
  msg = OpenObj(id);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->type, kObjMessage);
  std::string read(body.size(), '\0');
  // The body is read before smLoad is called on the reopened block, and the field afterwards from
  // the loaded data, so both ways of reading are exercised after the restart.
  ASSERT_EQ(ReadObjPart(msg->ofr, msg->type, 6, 0, static_cast<int32_t>(read.size()), read.data()), 0);
  // Comparing inside EXPECT_TRUE keeps a failure from printing 70000 bytes.
  EXPECT_TRUE(read == body);
  msg->ofr->writer = msg;
  ASSERT_EQ(smLoad(msg), 0);
  const DocHeader loaded = OFRDocHeader(*msg->ofr);
  std::string field(value.size(), '\0');
  uint32_t copied = 0;
  ASSERT_EQ(smGetField(&msg->ofr->data, static_cast<uint32_t>(DataTypeOffset(loaded, 20, false)),
                       loaded.U32(DocHeader::kFormLength), 7, 0, static_cast<uint32_t>(field.size()), 0, field.data(),
                       static_cast<uint32_t>(field.size()), false, &copied),
            0);
  EXPECT_EQ(copied, value.size());
  EXPECT_TRUE(field == value);
  msg->ofr->writer = nullptr;
  ASSERT_THAT(ItemsCloseBlock(&msg), IsOk());
}

// Attaches a new uploaded file to an open message: its data fork in blocks of at most 2000
// bytes, then its resource fork. The file's id.
ObjectId AttachUploaded(OCB* msg, const char* name, const std::string& data, const std::string& rsrc) {
  // Starting from the message's id keeps the same volume and directory, so the uploaded file lands
  // in the message's folder. Only the type and the generated file name are replaced.
  ObjectId id = msg->ofr->id;
  id.type = kObjQVF;
  EXPECT_THAT(MakeObjFileName(kObjQVF, 0, id.name), IsOk());
  ItemRec item;
  EXPECT_THAT(MakeItemRec(NewItemParams{kObjQVF, U(PString(name)), nullptr, 0, 0, 0}, &item), IsOk());
  OCB* qvf = nullptr;
  int32_t at = -1;
  EXPECT_THAT(MakeObj(&id, msg, &item, &qvf, &at, 0), IsOk());
  if (qvf == nullptr) return id;
  EXPECT_THAT(OpenObjFork(qvf, kDataFork, true), IsOk());
  // 3000 bytes go as a block of 2000 and one of 1000, and only the second is marked last because
  // done + n then equals the size. Empty data would send no block at all. UploadBlock may clear
  // qvf, so the loop also ends when there is no block left to write through.
  for (size_t done = 0; done < data.size() && qvf != nullptr; done += 2000) {
    const size_t n = std::min<size_t>(2000, data.size() - done);
    EXPECT_THAT(UploadBlock(data.data() + done, static_cast<uint32_t>(n), done + n == data.size(), &qvf), IsOk());
  }
  // The last block of the data fork has to leave the object open, since the resource fork still
  // goes through the same block. The resource fork is sent whole, as one last block.
  EXPECT_THAT(OpenObjFork(qvf, kRsrcFork, true), IsOk());
  EXPECT_THAT(UploadBlock(rsrc.data(), static_cast<uint32_t>(rsrc.size()), true, &qvf), IsOk());
  EXPECT_EQ(qvf, nullptr);  // closed with its last block
  return id;
}

// A session of client `cid` in the given privilege groups.
void AsUser(SessionRec* s, uint32_t cid, std::initializer_list<int32_t> groups) {
  CR cr;
  cr.setNameType(1);
  cr.setCid(cid);
  // Each group index is appended to the list inside the client record, which is copied into the
  // session as raw bytes once it is complete. A group added to cr after that copy would not reach
  // the session.
  for (int32_t g : groups) ASSERT_EQ(PGAppendIndex(cr.pgList(), kCRPGListField, g, kPGListCapacity), 0);
  std::memcpy(s->user, cr.bytes(), kCRSize);
  // The client id doubles as the session number, so sessions that are used together need different
  // ids.
  s->userId = cid;
  s->number = cid;
  s->memLimit = 10000000;
  UserPrivileges privileges;
  privileges.SetU32(UserPrivileges::kDiskQuota, 5000);  // kilobytes
  std::memcpy(s->effectivePrivileges, privileges.bytes(), sizeof s->effectivePrivileges);
}

TEST_F(ScenarioTest, AMessageUploadedToAHomeIsSeenByAGroupMember) {
  UserProfile profile;
  int16_t vol = 0;
  int32_t home = 0;
  // Fills in the home's volume, its directory id and a new profile. The profile is what leads to
  // the mailbox's directory and volume.
  ASSERT_EQ(MakeUserFolder(1, U(PString("1234")), &vol, &home, &profile, nullptr), 0);
  // The mailbox, opened through its desktop item, is a conference.
  const ObjectId mailboxId =
      Obj(static_cast<uint32_t>(profile.mailboxDir()), "ENInfo", kObjConference, profile.mailboxVolume());

  // The owner, with the profile read back from the home, makes a message with a file of two
  // forks in the mailbox and writes it back.
  SessionRec owner;
  AsUser(&owner, 77, {});
  UserProfileRef ownerProfile = NewUserProfileRef(false);
  ASSERT_EQ(UserProfileIO(1, static_cast<uint32_t>(home), true, &ownerProfile.profile, nullptr, kUserProfileSize), 0);
  EXPECT_EQ(ownerProfile.profile.mailboxDir(), profile.mailboxDir());
  // The session holds only a pointer, so ownerProfile has to stay alive for as long as the session
  // is used.
  owner.profile = &ownerProfile;
  // Starting at 10 rather than zero shows that billing adds to the total instead of replacing it.
  owner.diskUseK = 10;
  ObjectId msgId{}, qvfId{};
  const std::string data = Pattern(3000), rsrc = Pattern(700).substr(5);
  {
    AsSession s(&owner);
    OCB* mailbox = OpenObj(mailboxId);
    ASSERT_NE(mailbox, nullptr);
    ASSERT_EQ(GetObjRights(nullptr, mailbox, false), 0);
    EXPECT_EQ(mailbox->rights, kRightsOwnMailbox);
    owner.mailbox = mailbox;  // where the session's mail goes
    OCB* msg = nullptr;
    int32_t index = -1;
    ASSERT_THAT(ObjCreate(kObjMessage, U(PString("With file")), mailbox, &index, &msg, 0, 0), IsOk());
    msgId = msg->ofr->id;
    qvfId = AttachUploaded(msg, "notes.txt", data, rsrc);
    ItemRec before;
    int32_t beforeAt = 0;
    // The size in the mailbox's item right after creation is what the owner has been billed so
    // far, even though a file has been attached since. The flush below brings in the rest.
    ASSERT_EQ(GetItemRec(mailbox->ofr, index, &beforeAt, &before), 0);
    EXPECT_EQ(owner.diskUseK, 10u + static_cast<uint32_t>(before.I16(ItemRec::kSizeK)));  // billed when made
    ItemRec item;
    ASSERT_EQ(FlushObj(msg, nullptr, &item), 0);
    // The message counts its header, its attachment record and the uploaded file's forks;
    // the owner is billed the growth.
    const int16_t sizeK = item.I16(ItemRec::kSizeK);
    // The two parts are rounded up separately, not as one sum. The forks hold 3000 + 695 = 3695
    // bytes, which count as 4 kilobytes.
    EXPECT_EQ(sizeK, static_cast<int16_t>((kDocHeaderSize + kAttachRecSize + 1023) / 1024 +
                                          (data.size() + rsrc.size() + 1023) / 1024));
    // The total is the starting 10 plus the final size. Had the whole size been billed again at
    // the flush, the size from creation would be counted twice.
    EXPECT_EQ(owner.diskUseK, 10u + static_cast<uint32_t>(sizeK));
    ItemRec stored;
    int32_t offset = 0;
    // The mailbox's own copy of the item must agree with the one FlushObj returned, and must now
    // carry the attachment flag.
    ASSERT_EQ(GetItemRec(mailbox->ofr, index, &offset, &stored), 0);
    EXPECT_EQ(stored.I16(ItemRec::kSizeK), sizeK);
    EXPECT_NE(stored.flags() & kItemHasAttachment, 0);
    ASSERT_THAT(ItemsCloseBlock(&msg), IsOk());
    // Cleared before the block is closed, so that the session does not keep a pointer to a closed
    // mailbox.
    owner.mailbox = nullptr;
    ASSERT_THAT(ItemsCloseBlock(&mailbox), IsOk());
  }
  // Memory charged to the session while it opened, loaded and uploaded must all have been given
  // back once its blocks are closed.
  EXPECT_EQ(owner.memUsed, 0);
  const std::string qvfFile = mem_.Contents(Path("U\\0\\1234\\MailBox\\") + Text(qvfId.name));
  // The stored file is a 1024-byte header, the data fork's 3000 bytes padded to 3072, and the
  // resource fork's 695 bytes without padding: 4791 in all, with the resource fork starting at
  // 1024 + 3072 = 4096.
  ASSERT_EQ(qvfFile.size(), 1024u + 3072u + rsrc.size());
  EXPECT_TRUE(qvfFile.substr(1024, data.size()) == data);
  EXPECT_TRUE(qvfFile.substr(4096) == rsrc);

  // The mailbox lets the group "Readers" read; its member gets exactly that after a restart.
  enum : int32_t { kReaders = 2 };
  {
    OCB* mailbox = OpenObj(mailboxId);
    ASSERT_NE(mailbox, nullptr);
    PermEntry entry;
    // The shift binds tighter than the or, so the group's index 2 becomes 0x0200 in the high byte
    // and the group flag is joined to it.
    entry.SetU16(PermEntry::kFlags, static_cast<uint16_t>(kPermIsGroup | kReaders << 8));
    entry.SetU32(PermEntry::kRights, 0x0120);
    int32_t at = 0;
    ASSERT_THAT(IndexEntryOp(mailbox->ofr, &at, &entry, kEntryInsert), IsOk());
    ASSERT_THAT(ItemsCloseBlock(&mailbox), IsOk());
  }
  Restart();
  // Start does not set up the privilege groups, so this has to follow the restart. The index
  // kReaders ties three things together: the permission entry's high byte, the slot filled here
  // and the list in the member's client record.
  ASSERT_EQ(InitPGs(10), 0);
  PGEntry group;
  group.setState(kPGInUse);
  group.SetPStr(PGEntry::kName, PGEntry::kNameField, U(PString("Readers")));
  ASSERT_EQ(PutPGEntry(kReaders, group), 0);
  SessionRec member, stranger;
  AsUser(&member, 55, {kReaders});
  AsUser(&stranger, 56, {});
  // What a user outside the group gets is kept for comparison. If everybody received 0x0120, the
  // member's result would say nothing about the group.
  uint32_t strangerRights = 0;
  {
    AsSession s(&stranger);
    OCB* mailbox = OpenObj(mailboxId);
    ASSERT_NE(mailbox, nullptr);
    ASSERT_EQ(GetObjRights(nullptr, mailbox, false), 0);
    strangerRights = mailbox->rights;
    ASSERT_THAT(ItemsCloseBlock(&mailbox), IsOk());
  }
  {
    AsSession s(&member);
    OCB* mailbox = OpenObj(mailboxId);
    ASSERT_NE(mailbox, nullptr);
    ASSERT_EQ(GetObjRights(nullptr, mailbox, false), 0);
    EXPECT_EQ(mailbox->rights, 0x0120u);
    EXPECT_NE(mailbox->rights, strangerRights);
    OCB* msg = OpenObj(msgId);
    ASSERT_NE(msg, nullptr);
    AttachRec rec;
    // Index 0 is the message's first attachment record. The file name in its location must be the
    // one generated at upload, which is what links the message to the stored file.
    int32_t at = 0;
    ASSERT_THAT(AttachRecOp(msg, &at, &rec, kEntryRead), IsOk());
    EXPECT_EQ(Text(rec.Spec(ItemRec::kLocation).name), Text(qvfId.name));
    OCB* qvf = OpenObj(qvfId);
    ASSERT_NE(qvf, nullptr);
    // The header keeps the true lengths, 3000 and 695, not the padded 3072 that the data fork
    // takes up in the file.
    EXPECT_EQ(ForkLengthField(OFRFileHeader(*qvf->ofr), kDataFork), data.size());
    EXPECT_EQ(ForkLengthField(OFRFileHeader(*qvf->ofr), kRsrcFork), rsrc.size());
    ASSERT_THAT(ItemsCloseBlock(&qvf), IsOk());
    ASSERT_THAT(ItemsCloseBlock(&msg), IsOk());
    ASSERT_THAT(ItemsCloseBlock(&mailbox), IsOk());
  }
}

// One byte range of a stored file overwritten with little-endian `value`, synced.
void Damage(vell::testing::MemFiles& mem, const std::string& path, size_t at, uint32_t value, size_t width) {
  std::string bytes = mem.Contents(path);
  ASSERT_GE(bytes.size(), at + width) << path;
  // The low byte goes first: 0x12345678 over four bytes is written as 78 56 34 12, and 900 over
  // two as 84 03. The value has 32 bits, so width may be at most 4. The file keeps its length.
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  mem.PutDurable(path, bytes);
}

TEST_F(ScenarioTest, EachDamagedFileGetsAClearResultAndCostsNothingElse) {
  // A conference holding a message with a body and an uploaded file, and a user's home.
  const int32_t confDir = RootFolder("C");
  const ObjectId confId = Obj(static_cast<uint32_t>(confDir), "ENInfo", kObjConference);
  OCB* conf = OpenObj(confId);
  ASSERT_NE(conf, nullptr);
  OCB* msg = nullptr;
  int32_t index = -1;
  ASSERT_THAT(ObjCreate(kObjMessage, U(PString("Kept")), conf, &index, &msg, 0, 0), IsOk());
  const ObjectId msgId = msg->ofr->id;
  msg->ofr->writer = msg;
  ASSERT_EQ(smLoad(msg), 0);
  const std::string body = Pattern(2000);
  DocHeader h = OFRDocHeader(*msg->ofr);
  ASSERT_EQ(smWrite(&msg->ofr->data, static_cast<int32_t>(DataTypeOffset(h, 6, false)), 2000, 0, body.data()), 0);
  h.SetU32(DocHeader::kBodyLength, 2000);
  SetOFRDocHeader(*msg->ofr, h);
  msg->ofr->dataDirty = 1;
  const ObjectId qvfId = AttachUploaded(msg, "a.bin", body.substr(0, 500), body.substr(0, 10));
  msg->ofr->writer = nullptr;
  // There is no separate flush in this test, so the body has to be in the file by the time this
  // close is done; bodyReads depends on it.
  ASSERT_THAT(ItemsCloseBlock(&msg), IsOk());
  ASSERT_THAT(ItemsCloseBlock(&conf), IsOk());
  UserProfile profile;
  int16_t vol = 0;
  int32_t home = 0;
  ASSERT_EQ(MakeUserFolder(1, U(PString("42")), &vol, &home, &profile, nullptr), 0);
  // The store is stopped before any file is changed, so that everything is saved and no copy in
  // memory can hide the damage.
  Stop();

  const std::string msgFile = Path("C\\") + Text(msgId.name);
  const std::string qvfFile = Path("C\\") + Text(qvfId.name);
  // Everything that was not damaged: the conference's item, the message's body, the file's
  // forks and the user's profile.
  auto conferenceReads = [&] {
    OCB* b = nullptr;
    if (ObjOpen(confId, &b, kAccessReadWrite, false, 0) != 0) return false;
    const bool ok = Items(b->ofr).size() == 1;
    // The close stands first in the condition, so the block is closed even when the contents were
    // wrong. The other helpers do the same, and return false early only when the open failed and
    // there is nothing to close.
    return ItemsCloseBlock(&b).ok() && ok;
  };
  auto bodyReads = [&] {
    OCB* b = nullptr;
    if (ObjOpen(msgId, &b, kAccessReadWrite, false, 0) != 0) return false;
    std::string read(2000, '\0');
    const bool ok = ReadObjPart(b->ofr, b->type, 6, 0, 2000, read.data()) == 0 && read == body;
    return ItemsCloseBlock(&b).ok() && ok;
  };
  auto forksRead = [&] {
    OCB* b = nullptr;
    if (ObjOpen(qvfId, &b, kAccessReadWrite, false, 0) != 0) return false;
    const FileHeader f = OFRFileHeader(*b->ofr);
    const bool ok = ForkLengthField(f, kDataFork) == 500 && ForkLengthField(f, kRsrcFork) == 10;
    return ItemsCloseBlock(&b).ok() && ok;
  };
  auto profileReads = [&] {
    UserProfile p;
    return UserProfileIO(1, static_cast<uint32_t>(home), true, &p, nullptr, kUserProfileSize) == 0 &&
           p.mailboxDir() == profile.mailboxDir();
  };

  struct Case {
    const char* what;
    std::string path;
    // The header field constants serve directly as offsets into the file, since the header is at
    // its start.
    size_t at;
    uint32_t value;
    size_t width;
    std::function<void()> check;  // run on the started store
  };
  const std::vector<Case> cases = {
      {"a container's magic", Path("C\\ENInfo"), DirHeader::kMagic, 0x12345678, 4,
       [&] {
         OCB* b = nullptr;
         EXPECT_EQ(ObjOpen(confId, &b, kAccessReadWrite, false, 0), kSrvErrObjectDamaged);
         EXPECT_EQ(b, nullptr);
         EXPECT_TRUE(bodyReads());
         EXPECT_TRUE(forksRead());
         EXPECT_TRUE(profileReads());
       }},
      {"a container's record count past its end", Path("C\\ENInfo"), DirHeader::kItemCount, 900, 2,
       [&] {
         OCB* b = nullptr;
         // The magic is intact here, so the damage can only be noticed by holding the 900 claimed
         // records against what the file really contains.
         EXPECT_EQ(ObjOpen(confId, &b, kAccessReadWrite, false, 0), kSrvErrObjectDamaged);
         EXPECT_TRUE(bodyReads());
       }},
      {"a document's body length", msgFile, DocHeader::kBodyLength, 0x7FFFFFF0, 4,
       [&] {
         OCB* b = nullptr;
         // A document with a bad body length still opens; it is the load that refuses it, whereas
         // a damaged container fails at the open. A failed assertion leaves only this lambda, so
         // the loop still stops the store and restores the file.
         ASSERT_EQ(ObjOpen(msgId, &b, kAccessReadWrite, false, 0), 0);
         b->ofr->writer = b;
         EXPECT_EQ(smLoad(b), kSrvErrObjectDamaged);
         char byte = 0;
         // The offset lies 240 bytes below the claimed length of 0x7FFFFFF0, so a check against
         // the header alone would let it pass. The body really has 2000 bytes, and the read has to
         // fail.
         EXPECT_NE(ReadObjPart(b->ofr, b->type, 6, 0x7FFFFF00, 1, &byte), 0);
         b->ofr->writer = nullptr;
         EXPECT_THAT(ItemsCloseBlock(&b), IsOk());
         EXPECT_TRUE(conferenceReads());
         EXPECT_TRUE(forksRead());
       }},
      {"an uploaded file's magic", qvfFile, FileHeader::kMagic, 0x12345678, 4,
       [&] {
         OCB* b = nullptr;
         EXPECT_EQ(ObjOpen(qvfId, &b, kAccessReadWrite, false, 0), kSrvErrObjectDamaged);
         EXPECT_EQ(b, nullptr);
         EXPECT_TRUE(conferenceReads());
         EXPECT_TRUE(bodyReads());
       }},
      {"a profile's page count", Path("U\\0\\42\\ENProf"), UserProfile::kPages, 0x7FFF, 2,
       [&] {
         UserProfileRef ref = NewUserProfileRef(true);
         // A page count of 32767 must not cost the user the profile: the read succeeds and the
         // mailbox directory is still right. Unlike profileReads, this call also passes the
         // reference itself.
         EXPECT_EQ(UserProfileIO(1, static_cast<uint32_t>(home), true, &ref.profile, &ref, kUserProfileSize), 0);
         EXPECT_EQ(ref.profile.mailboxDir(), profile.mailboxDir());
         EXPECT_TRUE(conferenceReads());
       }},
      {"the volume table's count", Path("VTMap"), 0, 0xFFFFFFF0, 4,
       [&] {
         // The mounted volumes are served; the damaged file is left for repair.
         EXPECT_TRUE(env_.console().Contains("Bad volume table"));
         EXPECT_TRUE(conferenceReads());
         EXPECT_TRUE(bodyReads());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The intact contents are kept so that each case starts from the same files with exactly one
    // of them damaged.
    const std::string before = mem_.Contents(c.path);
    Damage(mem_, c.path, c.at, c.value, c.width);
    ASSERT_THAT(OpenPostOffice(false, nullptr), IsOk());
    Start();
    c.check();
    Stop();
    // The file is put back only after Stop, which saves the store's files and could otherwise
    // write over the restored contents.
    mem_.PutDurable(c.path, before);
  }

  // TearDown stops the store once more, so it has to be running when the test ends.
  ASSERT_THAT(OpenPostOffice(false, nullptr), IsOk());
  Start();
}

TEST_F(ScenarioTest, AFreshPostOfficeHoldsWhatTheStoreNeedsAndStartsAgainCleanly) {
  for (const char* folder : {"Server", "U", "C", "LogFiles", "OrgDir", "Stats.Dir", "U\\DUL.Dir"}) {
    EXPECT_TRUE(mem_.FolderExists(Path(folder))) << folder;
  }
  for (const char* file : {"ConfMap", "Stats", "VTMap", "C\\ENInfo", "U\\DUL.Dir\\ENInfo"}) {
    EXPECT_TRUE(mem_.FileExists(Path(file))) << file;
  }
  // Only what was synced is kept by a crash: a restart from there is not a recovery.
  Stop();
  // Drops whatever was not synced, so anything Stop left unsynced would be missing or out of date
  // at the next start.
  mem_.Crash();
  ASSERT_THAT(OpenPostOffice(false, nullptr), IsOk());
  Start();
  EXPECT_FALSE(env_.console().Contains("Server Recovered"));
  // The trailing space makes this match messages such as "Bad volume table", which the damaged
  // volume table produces.
  EXPECT_FALSE(env_.console().Contains("Bad "));
  OCB* conf = OpenObj(Obj(static_cast<uint32_t>(RootFolder("C")), "ENInfo", kObjConference));
  ASSERT_NE(conf, nullptr);
  EXPECT_EQ(Items(conf->ofr).size(), 0u);
  ASSERT_THAT(ItemsCloseBlock(&conf), IsOk());
}

}  // namespace
