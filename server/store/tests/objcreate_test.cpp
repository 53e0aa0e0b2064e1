// Creating objects in a post office: file names that never clash, containers and messages
// made, filled, closed and opened again, attachments uploaded in two forks, refusals, and
// creations whose writes and syncs fail in turn.
#include "server/store/items/objcreate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/filesystem.h"
#include "platform/win32/errors.h"
#include "server/fid/folderfile.h"
#include "server/store/items/attach.h"
#include "server/store/items/holes.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/srverrors.h"
#include "server/store/tests/items_fixture.h"
#include "server/store/tests/storecore_fixture.h"
#include "server/store/tests/sysfiles_fixture.h"
#include "testing/faultfs.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::AsSession;
using vell::testing::ContainerBytes;
using vell::testing::FaultFiles;
using vell::testing::FileOp;
using vell::testing::HasCode;
using vell::testing::IsOk;
using vell::testing::MarkSaves;
using vell::testing::Obj;

// A name is stored as a length byte followed by its characters with no terminating zero, so the
// length has to come from p[0]: the bytes 3, 'A', '.', 'D' give "A.D".
std::string Text(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
// Builds the stored form that Text reads, so "Bob" becomes 3, 'B', 'o', 'b'. One byte holds the
// length, so the text must not be longer than 255 characters.
std::string PStr(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }
// The pointer is borrowed from the string. In a call such as U(PStr("First")) the temporary lives
// until the end of the full expression, long enough for the callee to read it but not for use in a
// later statement. A name that is needed longer is held in a variable first.
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The item records of a container file as stored.
std::vector<ItemRec> ItemsOf(const std::string& file) {
  // The header supplies the count, the start and the stride of the records, so the walk still
  // works after index entries have moved them up. A header that cannot be read gives an empty
  // list.
  DirHeader h;
  std::vector<ItemRec> out;
  if (!h.FromBytes(reinterpret_cast<const uint8_t*>(file.data()), file.size())) return out;
  for (uint32_t i = 0; i < h.records(); ++i) {
    ItemRec r;
    const size_t at = h.itemStart() + size_t{i} * h.stride();
    // The count comes from the file itself, so it may promise more than the file holds. Stopping
    // here keeps the copy within the string, and the shorter list shows up in the size checks of
    // the tests.
    if (at + h.stride() > file.size()) break;
    std::memcpy(r.bytes(), file.data() + at, h.stride());
    out.push_back(r);
  }
  return out;
}

// A post office with the conference container C1 (volume 1) open, ids from 1000.
class CreateTest : public ::testing::Test {
 protected:
  // The container file has to be on disk before ObjOpen, which reads it and leaves conf_ open for
  // the whole test. conf_ then serves as the parent of the creations.
  void SetUp() override {
    folder_ = env_.MakeFolder("C1");
    ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerBytes(kObjConference)));
    ASSERT_EQ(ObjOpen(ConfId(), &conf_, kAccessReadWrite, false, 0), 0);
  }
  // The result is dropped on purpose: a test may end early at a failed ASSERT, and the close is
  // cleanup then, not something under test.
  void TearDown() override { (void)ItemsCloseBlock(&conf_); }
  ObjectId ConfId() const { return Obj(folder_, "ENInfo", kObjConference); }
  DirHeader StoredHeader() {
    DirHeader h;
    const std::string f = env_.Read("C1/ENInfo");
    (void)h.FromBytes(reinterpret_cast<const uint8_t*>(f.data()), f.size());
    return h;
  }

  // Members are built in this order and destroyed in reverse, so the store environment exists
  // before the id marks are set up and outlives them.
  vell::testing::StoreEnv env_;
  MarkSaves saves_{1000, 1};
  uint32_t folder_ = 0;
  OCB* conf_ = nullptr;
};

// The number after the letter is reduced to its low byte and written as two hex digits: 0x1AB
// gives "AB" and 3 gives "03". The part before the dot is not padded, so 0x10 stays "10".
TEST(ObjFileNames, GeneratedNamesAndTheSecondSeries) {
  unsigned char name[32];
  FormatObjFileName(0x5F3A10C2, 'M', 0x1AB, name);
  EXPECT_EQ(Text(name), "5F3A10C2.MAB");
  FormatObjFileName(0x10, 'D', 3, name);
  EXPECT_EQ(Text(name), "10.D03");
  InitTypeFlags();
  // Starts the first series at 40 and the second at 7. The form document below takes its whole
  // name from the second one, hence "7".
  MarkSaves saves(40, 7);
  ASSERT_THAT(MakeObjFileName(kObjFolder, 0, name), IsOk());
  // A folder gets an empty name here and no error; its object's file carries a fixed name, as the
  // container test below shows.
  EXPECT_EQ(name[0], 0);
  ASSERT_THAT(MakeObjFileName(kObjFormDoc, 105, name), IsOk());
  EXPECT_EQ(Text(name), "7");
  ASSERT_THAT(MakeObjFileName(kObjMessage, 0, name), IsOk());
  // A generated name ends in a letter and two digits. With the length byte at index 0, a name of
  // length n has that letter at index n - 2: for "5F3A10C2.MAB" n is 12 and index 10 holds 'M'.
  EXPECT_EQ(name[name[0] - 2], 'M');
  // Once the series is started again, the next name needs its mark saved first. With saving made
  // to fail, the caller must get the write error instead of a name that could be handed out twice.
  saves.failSaves = true;
  UIDSeriesStart(1, 9);
  EXPECT_THAT(MakeObjFileName(kObjFormDoc, 106, name), HasCode(kKLErrFileWrite));
}

// Since just the low byte of the number reaches the name, i = 256 formats to the same "1234.M00"
// as i = 0. From there on CreateObjFile has to find a free name itself and put it into id.name.
TEST_F(CreateTest, MoreThan256FilesInOneSecondGetFreeNames) {
  std::set<std::string> names;
  for (int i = 0; i < 300; ++i) {
    ObjectId id = Obj(folder_, "", kObjMessage);
    FormatObjFileName(0x1234, 'M', static_cast<uint32_t>(i), id.name);  // every one a clash after 256
    ASSERT_THAT(CreateObjFile(false, &id, true), IsOk()) << i;
    names.insert(Text(id.name));
  }
  // The set drops duplicates, so 300 entries prove that no two calls ended up with the same name.
  EXPECT_EQ(names.size(), 300u);
  // A name that is not generated is not changed: its clash is the caller's.
  ObjectId taken = Obj(folder_, "ENInfo", kObjConference);
  EXPECT_THAT(CreateObjFile(false, &taken, false), HasCode(kKLErrFileExists));
}

TEST_F(CreateTest, AContainerFilledWithItemsAndEntriesReadsBackTheSame) {
  OCB* sub = nullptr;
  int32_t index = -1;
  // With no kCreateClose among the flags, the new object is handed back open in sub and the test
  // must close it. The later calls pass kCreateClose and get a null block.
  ASSERT_THAT(ObjCreate(kObjFolder, U(PStr("Projects")), conf_, &index, &sub, 0, 0), IsOk());
  EXPECT_EQ(index, 0);
  ASSERT_NE(sub, nullptr);
  const ObjectId subId = sub->ofr->id;
  // A folder is a container with a directory of its own, so its object is that directory's
  // "ENInfo" and its dirId must differ from the parent's.
  EXPECT_EQ(Text(subId.name), "ENInfo");
  EXPECT_NE(int32_t{subId.dirId}, int32_t{conf_->ofr->id.dirId});
  ASSERT_THAT(ItemsCloseBlock(&sub), IsOk());
  // An outgoing message takes no flag slot; a conference item does.
  ASSERT_THAT(ObjCreate(kObjMessage, U(PStr("First")), conf_, &index, &sub, 0, kCreateClose), IsOk());
  EXPECT_EQ(sub, nullptr);
  ASSERT_THAT(ObjCreate(kObjConfItem, U(PStr("Second")), conf_, &index, &sub, 0, kCreateClose), IsOk());
  EXPECT_EQ(index, 2);
  // Both entries go in at position 0, so the second pushes the first down and client 9 ends up
  // before 7. Each insertion also moves the item records up by 16 bytes, 32 in all.
  for (uint32_t client : {7u, 9u}) {
    PermEntry e;
    e.SetU32(PermEntry::kClientId, client);
    e.SetU32(PermEntry::kRights, 0x28);
    int32_t at = 0;
    ASSERT_THAT(IndexEntryOp(conf_->ofr, &at, &e, kEntryInsert), IsOk());
  }
  // Header and records are taken before the close: one from memory, the other from the file. The
  // reopened container is compared with both, so a change that never reached the disk, or one made
  // by the close, would show.
  const DirHeader inMemory = OFRDirHeader(*conf_->ofr);
  const std::vector<ItemRec> written = ItemsOf(env_.Read("C1/ENInfo"));
  ASSERT_THAT(ItemsCloseBlock(&conf_), IsOk());

  // Opened again: the same header, entries first 9 then 7, item records moved up by 32.
  ASSERT_EQ(ObjOpen(ConfId(), &conf_, kAccessReadWrite, false, 0), 0);
  const DirHeader h = OFRDirHeader(*conf_->ofr);
  EXPECT_EQ(std::memcmp(h.bytes(), inMemory.bytes(), kDirHeaderSize), 0);
  // The folder is counted apart from the two items, yet it has a record among them: one and two
  // make the three records that ItemsOf returns.
  EXPECT_EQ(h.subCount(), 1);
  EXPECT_EQ(h.itemCount(), 2);
  EXPECT_EQ(h.indexCount(), 2);
  EXPECT_EQ(h.itemStart(), kDirHeaderSize + 32);
  // The stored header must also agree with the real length of the file; 0 means that it does.
  EXPECT_EQ(CheckDirHeader(h, env_.Read("C1/ENInfo").size()), 0);
  PermEntry first;
  int32_t at = 0;
  ASSERT_THAT(IndexEntryOp(conf_->ofr, &at, &first, kEntryRead), IsOk());
  EXPECT_EQ(first.U32(PermEntry::kClientId), 9u);
  const std::vector<ItemRec> items = ItemsOf(env_.Read("C1/ENInfo"));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(std::memcmp(items[2].bytes(), written[2].bytes(), kItemFixedSize), 0);
  // The folder's header took id 1000; its item has none.
  EXPECT_EQ(items[0].uid(), 0u);
  EXPECT_EQ(items[1].uid(), 1001u);
  EXPECT_EQ(items[2].uid(), 1002u);
  EXPECT_EQ(items[1].flags() & kItemOutgoing, kItemOutgoing);
  // Slot 0 belongs to the conference item. Slot 1 being free shows that neither the folder nor the
  // outgoing message took one.
  EXPECT_TRUE(h.SlotUsed(0) && !h.SlotUsed(1));
  EXPECT_EQ(Text(items[2].bytes() + ItemRec::kName), "Second");

  // Every item's object opens with the header it was made with.
  for (const ItemRec& item : items) {
    ObjectId id{};
    // The record holds only the location; the type is added from the record to give an id that
    // ObjOpen accepts.
    ObjSpecToObjectId(item.location(), item.type(), &id);
    OCB* b = nullptr;
    ASSERT_EQ(ObjOpen(id, &b, kAccessReadWrite, false, 0), 0) << Text(id.name);
    // The type decides which header the object's file starts with. A document repeats the id of
    // its item, and the two must match; a folder has a container header, and its item has no id to
    // compare.
    if (item.type() != kObjFolder) {
      const DocHeader d = OFRDocHeader(*b->ofr);
      EXPECT_EQ(d.U32(DocHeader::kUid), item.uid());
      EXPECT_EQ(d.magic(), kObjMagic);
      EXPECT_EQ(d.U32(DocHeader::kOriginSite), 0x5EB7E401u);
    } else {
      EXPECT_EQ(OFRDirHeader(*b->ofr).magic(), kObjMagic);
    }
    ASSERT_THAT(ItemsCloseBlock(&b), IsOk());
  }
}

TEST_F(CreateTest, AMessageWithAnAttachmentUploadedInTwoForks) {
  OCB* msg = nullptr;
  int32_t index = -1;
  ASSERT_THAT(ObjCreate(kObjMessage, U(PStr("With file")), conf_, &index, &msg, 0, 0), IsOk());
  // Copying the message's id keeps the volume and directory, so the attachment's file lands beside
  // the message. Type and name are then replaced.
  ObjectId qvfId = msg->ofr->id;
  qvfId.type = kObjQVF;
  ASSERT_THAT(MakeObjFileName(kObjQVF, 0, qvfId.name), IsOk());
  ItemRec attachItem;
  ASSERT_THAT(MakeItemRec(NewItemParams{kObjQVF, U(PStr("notes.txt")), nullptr, 0, 0, 0}, &attachItem), IsOk());
  OCB* qvf = nullptr;
  int32_t at = -1;
  // With a message as the parent, MakeObj adds an attachment record to the message instead of an
  // item to a container. The position comes back as 0, the first in the list.
  ASSERT_THAT(MakeObj(&qvfId, msg, &attachItem, &qvf, &at, 0), IsOk());
  EXPECT_EQ(at, 0);
  EXPECT_EQ(OFRDocHeader(*msg->ofr).U16(DocHeader::kAttachCount), 1);

  const std::string data(1500, 'd'), more(1, 'e'), rsrc(100, 'r');
  ASSERT_THAT(OpenObjFork(qvf, kDataFork, true), IsOk());
  // The third argument marks the last block of a fork. After 1500 bytes the data fork stays
  // current; the single byte that follows ends it at 1501 and makes the resource fork current,
  // with the block still open.
  ASSERT_THAT(UploadBlock(data.data(), 1500, false, &qvf), IsOk());
  ASSERT_THAT(UploadBlock(more.data(), 1, true, &qvf), IsOk());
  ASSERT_NE(qvf, nullptr);
  EXPECT_EQ(qvf->currentFork, static_cast<uint32_t>(kRsrcFork));
  // A write may replace bytes inside the fork but not lengthen it: 1499 + 2 is exactly 1501, while
  // 1500 + 2 would be one byte past the end.
  EXPECT_THAT(WriteForkData(qvf, "XY", 2, 1499, kDataFork), IsOk());  // the last two bytes of the data fork
  EXPECT_THAT(WriteForkData(qvf, "XY", 2, 1500, kDataFork), HasCode(kSrvErrOutsideFile));
  ASSERT_THAT(OpenObjFork(qvf, kRsrcFork, true), IsOk());
  // The last block of the resource fork ends the whole upload, so UploadBlock closes the block and
  // sets the caller's pointer to null. It must not be used or closed after that.
  ASSERT_THAT(UploadBlock(rsrc.data(), 100, true, &qvf), IsOk());
  EXPECT_EQ(qvf, nullptr);
  // The message is flushed before its close so that the copy opened below has to find the
  // attachment record on disk.
  ASSERT_THAT(ItemsFlushData(msg), IsOk());
  ASSERT_THAT(ItemsCloseBlock(&msg), IsOk());

  // Opened again: the attachment record names the file, whose forks lie where they should.
  const std::vector<ItemRec> items = ItemsOf(env_.Read("C1/ENInfo"));
  ASSERT_EQ(items.size(), 1u);
  ObjectId msgId{};
  ObjSpecToObjectId(items[0].location(), kObjMessage, &msgId);
  ASSERT_EQ(ObjOpen(msgId, &msg, kAccessReadWrite, false, 0), 0);
  AttachRec rec;
  at = 0;
  ASSERT_THAT(AttachRecOp(msg, &at, &rec, kEntryRead), IsOk());
  EXPECT_EQ(rec.U16(ItemRec::kType), kObjQVF);
  EXPECT_EQ(Text(rec.Spec(ItemRec::kLocation).name), Text(qvfId.name));
  ASSERT_EQ(ObjOpen(qvfId, &qvf, kAccessReadWrite, false, 0), 0);
  const FileHeader fh = OFRFileHeader(*qvf->ofr);
  EXPECT_EQ(fh.U32(FileHeader::kMagic), kQVFMagic);
  EXPECT_EQ(ForkLengthField(fh, kDataFork), 1501u);
  EXPECT_EQ(ForkLengthField(fh, kRsrcFork), 100u);
  EXPECT_EQ(fh.U16(FileHeader::kKind), 0);
  // The header takes 1024 bytes and the data fork is given room in steps of 1024. Its 1501 bytes
  // occupy 2048, so the resource fork starts at 3072.
  EXPECT_EQ(ForkDiskOffset(fh, kRsrcFork), 1024u + 2048u);
  const std::string file = env_.Read("C1/" + Text(qvfId.name));
  ASSERT_EQ(file.size(), 3072u + 100u);
  EXPECT_EQ(file.substr(1024, 1501), std::string(1499, 'd') + "XY");
  // The 547 bytes between the end of the data and the resource fork must read as zeros, not as
  // leftovers.
  EXPECT_EQ(file.substr(1024 + 1501, 3072 - 1024 - 1501), std::string(3072 - 1024 - 1501, '\0'));
  EXPECT_EQ(file.substr(3072), rsrc);
  // More data after the resource fork was written moves the resource fork up.
  ASSERT_THAT(OpenObjFork(qvf, kDataFork, true), IsOk());
  const std::string more2(1000, 'm');
  ASSERT_THAT(UploadBlock(more2.data(), 1000, false, &qvf), IsOk());
  const std::string grown = env_.Read("C1/" + Text(qvfId.name));
  ASSERT_EQ(grown.size(), 1024u + 3072u + 100u);
  EXPECT_EQ(grown.substr(1024 + 1501, 1000), more2);
  EXPECT_EQ(grown.substr(4096), rsrc);
  // A shorter data fork brings the resource fork down to its new start.
  ASSERT_THAT(TruncateFork(qvf, 10, kDataFork), IsOk());
  EXPECT_THAT(TruncateFork(qvf, 11, kDataFork), HasCode(kSrvErrOutsideFile));
  const std::string cut = env_.Read("C1/" + Text(qvfId.name));
  ASSERT_EQ(cut.size(), 2048u + 100u);
  EXPECT_EQ(cut.substr(2048), rsrc);
  EXPECT_EQ(ForkDiskOffset(OFRFileHeader(*qvf->ofr), kRsrcFork), 2048u);
  // Deleting the record keeps the totals.
  ASSERT_THAT(AttachRecOp(msg, &at, &rec, kEntryDelete), IsOk());
  EXPECT_EQ(OFRDocHeader(*msg->ofr).U16(DocHeader::kAttachCount), 0);
  EXPECT_EQ(OFRDocHeader(*msg->ofr).I16(DocHeader::kAttachSizeK), 0);
  ASSERT_THAT(ItemsCloseBlock(&qvf), IsOk());
  ASSERT_THAT(ItemsCloseBlock(&msg), IsOk());
}

TEST_F(CreateTest, RefusedCreationsLeaveNothing) {
  const std::string before = env_.Read("C1/ENInfo");
  OCB* out = nullptr;
  int32_t index = -1;
  // No parent; a parent that is not a container.
  EXPECT_THAT(ObjCreate(kObjMessage, nullptr, nullptr, &index, &out, 0, 0), HasCode(kSrvErrNoCurrentObject));
  OCB* msg = nullptr;
  ASSERT_THAT(ObjCreate(kObjMessage, nullptr, conf_, &index, &msg, 0, 0), IsOk());
  EXPECT_THAT(ObjCreate(kObjText, nullptr, msg, &index, &out, 0, 0), HasCode(kSrvErrUnknownObjType));
  ASSERT_THAT(ItemsCloseBlock(&msg), IsOk());
  // The baseline is read after the message is closed, so whatever its creation and close write is
  // already in it. The end of the test compares the container byte by byte with this copy.
  const std::string withOne = env_.Read("C1/ENInfo");
  // A type that cannot be created; a file on the memory volume.
  EXPECT_THAT(ObjCreate(kObjACL, nullptr, conf_, &index, &out, 0, 0), HasCode(kSrvErrUnknownObjType));
  // ObjCreate takes no id and so offers no way to name a volume; MakeObj is called directly to ask
  // for one.
  ObjectId mem = Obj(folder_, "X", kObjFile, kMemoryVolume);
  EXPECT_THAT(MakeObj(&mem, conf_, &conf_->item, &out, &index, 0), HasCode(kSrvErrNotImplemented));
  // A user's session without the right to add items.
  SessionRec user;
  user.userId = 55;
  user.memLimit = 1000000;
  {
    AsSession as(&user);
    // The right is cleared in the open block, not in the file. The session in place for this scope
    // has a user id, so its creations are held to the block's rights.
    conf_->rights &= ~0x08u;
    EXPECT_THAT(ObjCreate(kObjFolder, nullptr, conf_, &index, &out, 0, 0), HasCode(kSrvErrAccessDenied));
    EXPECT_THAT(ObjCreate(kObjMessage, nullptr, conf_, &index, &out, 0, 0), HasCode(kSrvErrAccessDenied));
    // With 0x2000 added and 0x08 still missing, a conference with form 22 is refused as well.
    conf_->rights |= 0x2000;
    EXPECT_THAT(ObjCreate(kObjConference, nullptr, conf_, &index, &out, 22, 0), HasCode(kSrvErrAccessDenied));
  }
  // A full container.
  DirHeader h = OFRDirHeader(*conf_->ofr);
  // Marks every slot as taken, one 32-bit word at a time. A conference item needs a slot and finds
  // none. The change is made to the header in memory, and the file must stay as it was.
  for (size_t w = 0; w < kFlagSlots / 32; ++w) h.SetU32(DirHeader::kSlotMap + 4 * w, 0xFFFFFFFF);
  SetOFRDirHeader(*conf_->ofr, h);
  EXPECT_THAT(ObjCreate(kObjConfItem, nullptr, conf_, &index, &out, 0, 0), HasCode(kSrvErrConferenceFull));
  // A privilege-group form with no free group entry.
  EXPECT_THAT(ObjCreate(kObjFormDoc, nullptr, conf_, &index, &out, 0x41, 0), HasCode(kSrvErrResourceLimit));
  // A container deleted while open.
  conf_->ofr->header.SetI16(DirHeader::kRefCount, -1);
  EXPECT_THAT(ObjCreate(kObjMessage, nullptr, conf_, &index, &out, 0, 0), HasCode(kSrvErrFileDeleted));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(env_.Read("C1/ENInfo"), withOne);
  EXPECT_EQ(ItemsOf(withOne).size(), 1u);
  (void)before;
}

// Each write, sync and rename of the files of creating a message or a folder fails in turn:
// the caller gets the error, the container keeps what it held, nothing made for the failed creation stays
// behind, and every item in the container still opens.
TEST_F(CreateTest, AFailingWriteOrSyncOfACreationReachesTheCaller) {
  const std::string c1 = env_.fid().folder().Host("PostOffice/C1");
  // Counts files and directories alike, so an object left over from a failed creation shows even
  // when no item record points to it.
  auto entries = [&c1] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(c1)) ++n;
    return n;
  };
  FaultFiles faults(vell::platform::HostFileSystem());
  // The replacement is global and faults is a local object, so the file system has to be set back
  // before the test returns.
  vell::platform::UseFileSystem(&faults);
  for (const uint16_t type : {kObjMessage, kObjFolder}) {
    for (const FileOp op : {FileOp::kWrite, FileOp::kSync, FileOp::kMove}) {
      // Runs without an upper limit because the number of calls is not known beforehand. If a
      // creation makes three writes, rounds 1 to 3 fail and round 4 gets through, which ends the
      // loop. An operation that is not used at all ends in round 1.
      for (uint32_t nth = 1;; ++nth) {
        SCOPED_TRACE(testing::Message() << "type " << type << " op " << static_cast<int>(op) << " call " << nth);
        // Both baselines are taken anew in each round, since a creation that got through has added
        // an item for the rounds that follow.
        const std::string before = env_.Read("C1/ENInfo");
        const size_t entriesBefore = entries();
        // The counts must start at zero for each round, or calls made by the checks of the round
        // before would shift which call fails.
        faults.Reset();
        faults.OnlyPaths("\\C1\\");  // the store's files; the FID files are the FID system's
        faults.FailNth(op, nth, ERROR_GEN_FAILURE);
        OCB* out = nullptr;
        int32_t index = -1;
        const KLErr rc = ObjCreate(type, nullptr, conf_, &index, &out, 0, kCreateClose);
        // Tells whether the chosen call was reached at all. It has to be read before the reset,
        // and the reset has to come before the checks so that these run without faults.
        const bool failed = faults.Count(op) >= nth;
        faults.Reset();
        if (failed) {
          EXPECT_FALSE(rc.ok());
          EXPECT_EQ(ItemsOf(env_.Read("C1/ENInfo")).size(), ItemsOf(before).size());
          EXPECT_EQ(entries(), entriesBefore);
        } else {
          ASSERT_THAT(rc, IsOk());
        }
        // Every file still opens: the container (again from disk) and each item's object.
        ASSERT_THAT(ItemsCloseBlock(&conf_), IsOk());
        ASSERT_EQ(ObjOpen(ConfId(), &conf_, kAccessReadWrite, false, 0), 0);
        const std::string now = env_.Read("C1/ENInfo");
        EXPECT_EQ(CheckDirHeader(OFRDirHeader(*conf_->ofr), now.size()), 0);
        for (const ItemRec& item : ItemsOf(now)) {
          ObjectId id{};
          ObjSpecToObjectId(item.location(), item.type(), &id);
          OCB* b = nullptr;
          ASSERT_EQ(ObjOpen(id, &b, kAccessReadWrite, false, 0), 0) << Text(id.name);
          // Messages and folders are the two types created here, so anything that is not a message
          // is checked as a container.
          if (item.type() == kObjMessage) EXPECT_EQ(OFRDocHeader(*b->ofr).U32(DocHeader::kUid), item.uid());
          else EXPECT_EQ(OFRDirHeader(*b->ofr).magic(), kObjMagic);
          (void)ItemsCloseBlock(&b);
        }
        if (!failed) break;
      }
    }
  }
  vell::platform::UseFileSystem(nullptr);
}

}  // namespace

namespace {

// An entry is found by the container's location, not by the link id. The list lies in one
// "BackLink" file in the object's directory, 12 bytes per entry after the header.
TEST_F(CreateTest, BackLinksBesideAnObjectAreAddedReplacedAndRemoved) {
  ObjSpec a{1, 500, {0}}, b{1, 600, {0}}, moved{2, 700, {0}};
  const ObjectId object = Obj(folder_, "X", kObjMessage);
  // The first link also makes the list: nothing has written a "BackLink" file in C1 before.
  ASSERT_THAT(SetBackLink(object, a, nullptr, 11, false, -1, false, false), IsOk());
  ASSERT_THAT(SetBackLink(object, b, nullptr, 12, false, -1, false, false), IsOk());
  // The same container again: its entry takes the new id; with mustBeNew nothing changes.
  ASSERT_THAT(SetBackLink(object, a, nullptr, 13, false, -1, false, false), IsOk());
  EXPECT_THAT(SetBackLink(object, a, nullptr, 14, false, -1, false, true), HasCode(kSrvErrAlreadyOpen));
  // With a replacement given, the entry of b takes the new volume and directory but keeps its link
  // id 12; the 0 passed here is not stored.
  ASSERT_THAT(SetBackLink(object, b, &moved, 0, false, -1, false, false), IsOk());
  std::string list = env_.Read("C1/BackLink");
  // Five calls leave two entries: two added one, one changed an id, one was refused and one
  // changed a location.
  ASSERT_EQ(list.size(), kBLHeaderSize + 24);
  EXPECT_EQ(list[0], 2);
  BackLinkEntry first, second;
  (void)first.FromBytes(reinterpret_cast<const uint8_t*>(list.data()) + 64, 12);
  (void)second.FromBytes(reinterpret_cast<const uint8_t*>(list.data()) + 76, 12);
  EXPECT_EQ(first.I32(BackLinkEntry::kDirId), 500);
  // 13 is the id of the accepted repeat. The refused call with 14 must not have touched the entry.
  EXPECT_EQ(first.U32(BackLinkEntry::kLinkId), 13u);
  EXPECT_EQ(second.I32(BackLinkEntry::kDirId), 700);
  EXPECT_EQ(second.I16(BackLinkEntry::kVolume), 2);
  EXPECT_EQ(second.U32(BackLinkEntry::kLinkId), 12u);
  ASSERT_THAT(SetBackLink(object, a, nullptr, 0, true, -1, false, false), IsOk());
  ASSERT_THAT(SetBackLink(object, a, nullptr, 0, true, -1, false, false), IsOk());  // gone already: no error
  list = env_.Read("C1/BackLink");
  EXPECT_EQ(list.size(), kBLHeaderSize + 12);
  // Removing from a list that does not exist answers the open's error.
  const ObjectId other = Obj(env_.MakeFolder("C2"), "Y", kObjMessage);
  EXPECT_THAT(SetBackLink(other, a, nullptr, 0, true, -1, false, false), HasCode(kKLErrFileNotFound));
}

TEST_F(CreateTest, HistoryGoesIntoLoadedDataOrAfterTheFile) {
  OCB* msg = nullptr;
  int32_t index = -1;
  ASSERT_THAT(ObjCreate(kObjMessage, nullptr, conf_, &index, &msg, 0, 0), IsOk());
  const std::string name = PStr("Bob");
  // The message's data has not been loaded yet, so the entry is written behind the end of the file
  // and the document header is left alone. The file is then longer than its header accounts for
  // until the next load.
  ASSERT_THAT(AddHistoryRec(msg, 4, HistoryUser{U(name), 77}, 1234, 3), IsOk());
  const std::string file = env_.Read("C1/" + Text(msg->ofr->id.name));
  ASSERT_EQ(file.size(), kDocHeaderSize + kHistorySize);  // longer than its header says
  EXPECT_EQ(file[kDocHeaderSize], 4);
  ASSERT_THAT(ItemsCloseBlock(&msg), IsOk());

  // Loading adopts the entry; the next one goes into the data.
  const std::vector<ItemRec> items = ItemsOf(env_.Read("C1/ENInfo"));
  ObjectId id{};
  ObjSpecToObjectId(items[0].location(), kObjMessage, &id);
  ASSERT_EQ(ObjOpen(id, &msg, kAccessReadWrite, false, 0), 0);
  ASSERT_THAT(ItemsLoadData(msg), IsOk());
  EXPECT_EQ(OFRDocHeader(*msg->ofr).U16(DocHeader::kHistoryCount), 1);
  ASSERT_THAT(AddHistoryRec(msg, 5, HistoryUser{U(name), 77}, 0, 0), IsOk());
  EXPECT_EQ(OFRDocHeader(*msg->ofr).U16(DocHeader::kHistoryCount), 2);
  // The second entry exists only in the loaded data until this flush. Afterwards the file must
  // hold exactly two entries, so the adopted one was not written twice.
  ASSERT_THAT(ItemsFlushData(msg), IsOk());
  const std::string after = env_.Read("C1/" + Text(id.name));
  ASSERT_EQ(after.size(), kDocHeaderSize + 2 * kHistorySize);
  EXPECT_EQ(after[kDocHeaderSize + kHistorySize], 5);
  ASSERT_THAT(ItemsCloseBlock(&msg), IsOk());
}

// The id series on the post office's own system profile: a raised mark is in "ConfMap"
// before an id at the old mark is handed out, and a profile that cannot be written hands
// out nothing.
class IdSeriesTest : public vell::testing::StoreFilesTest {};

// One save covers 100 ids: the mark goes to start + 100 before start is handed out, and the ids up
// to start + 99 need no further write. LeAt reads the stored mark, four bytes at offset 346.
TEST_F(IdSeriesTest, MarksReachTheSystemProfileFileFirst) {
  StartIdSeriesFromProfile();
  const uint32_t start = UIDCounter();
  uint32_t id = 0;
  ASSERT_THAT(GetNextUID(&id), IsOk());
  EXPECT_EQ(id, start);
  const std::string profile = env_.Read("ConfMap");
  EXPECT_EQ(vell::testing::LeAt(profile, 346, 4), start + 100);
  EXPECT_EQ(ServerSiteId(), 3u);

  FaultFiles faults(vell::platform::HostFileSystem());
  vell::platform::UseFileSystem(&faults);
  // Puts the counter exactly on the stored mark, with the second series unchanged, so the very
  // next id needs a new mark and therefore a write.
  UIDSeriesStart(start + 100, SerialMark());
  faults.FailNth(FileOp::kWrite, 1, ERROR_DISK_FULL);
  EXPECT_FALSE(GetNextUID(&id).ok());
  // id still held the earlier value, so 0 shows that a failure clears it and the caller cannot go
  // on with a stale id.
  EXPECT_EQ(id, 0u);
  faults.Reset();
  vell::platform::UseFileSystem(nullptr);
  EXPECT_EQ(vell::testing::LeAt(env_.Read("ConfMap"), 346, 4), start + 100);
  ASSERT_THAT(GetNextUID(&id), IsOk());
  // The failed call used up nothing: the same id comes out once the profile can be written, and
  // the mark moves on by another 100.
  EXPECT_EQ(id, start + 100);
  EXPECT_EQ(vell::testing::LeAt(env_.Read("ConfMap"), 346, 4), start + 200);
}

}  // namespace

namespace {

// A message in C1 with one uploaded attachment of `data` bytes.
OCB* MessageWithAttachment(OCB* conf, const std::string& data, ObjectId* qvfId) {
  // Returns the message open, to be closed by the caller, or null if a step fails. qvfId receives
  // the id of the attachment's file so that a test can open or look for it.
  OCB* msg = nullptr;
  int32_t index = -1;
  if (!ObjCreate(kObjMessage, nullptr, conf, &index, &msg, 0, 0).ok()) return nullptr;
  *qvfId = msg->ofr->id;
  qvfId->type = kObjQVF;
  (void)MakeObjFileName(kObjQVF, 0, qvfId->name);
  ItemRec item;
  (void)MakeItemRec(NewItemParams{kObjQVF, nullptr, nullptr, 0, 0, 0}, &item);
  OCB* qvf = nullptr;
  int32_t at = -1;
  if (!MakeObj(qvfId, msg, &item, &qvf, &at, 0).ok()) return nullptr;
  if (!UploadBlock(data.data(), static_cast<uint32_t>(data.size()), true, &qvf).ok()) return nullptr;
  // The first block ended the data fork only. An empty last block ends the resource fork too,
  // which closes the attachment; left open, it would make DeleteAttachment report a conflict.
  if (!UploadBlock("", 0, true, &qvf).ok()) return nullptr;
  return msg;
}

TEST_F(CreateTest, AttachmentsAreCopiedAndDeletedWithTheirFiles) {
  ObjectId qvfId{};
  OCB* msg = MessageWithAttachment(conf_, std::string(5000, 'q'), &qvfId);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(HasPartialAttachment(msg), 1);  // uploaded records keep the file-like mark
  OCB* other = nullptr;
  int32_t index = -1;
  ASSERT_THAT(ObjCreate(kObjMessage, nullptr, conf_, &index, &other, 0, 0), IsOk());
  // Smaller than the attachment on purpose: 5000 bytes of data need at least eight rounds of 700,
  // so the copy has to join its pieces correctly.
  uint8_t buffer[700];
  int32_t at = -1;
  ASSERT_THAT(CopyAttachment(msg, other, 0, &at, buffer, sizeof buffer), IsOk());
  AttachRec copy;
  ASSERT_THAT(AttachRecOp(other, &at, &copy, kEntryRead), IsOk());
  const std::string copyName = Text(copy.Spec(ItemRec::kLocation).name);
  // Both messages lie in the same directory, so the copy needs a name of its own. Its content must
  // equal the source file in full, header included.
  EXPECT_NE(copyName, Text(qvfId.name));
  EXPECT_EQ(env_.Read("C1/" + copyName), env_.Read("C1/" + Text(qvfId.name)));

  // While the file is open elsewhere it stays, with its record.
  OCB* open = nullptr;
  // An open for reading alone is enough to block the deletion. The refusal must come before the
  // record is taken out, or the message would lose track of a file that still exists.
  ASSERT_EQ(ObjOpen(qvfId, &open, kAccessRead, false, 0), 0);
  EXPECT_THAT(DeleteAttachment(msg, 0), HasCode(kSrvErrAccessConflict));
  EXPECT_EQ(OFRDocHeader(*msg->ofr).U16(DocHeader::kAttachCount), 1);
  ASSERT_THAT(ItemsCloseBlock(&open), IsOk());
  ASSERT_THAT(DeleteAttachment(msg, 0), IsOk());
  EXPECT_EQ(OFRDocHeader(*msg->ofr).U16(DocHeader::kAttachCount), 0);
  EXPECT_FALSE(env_.fid().folder().Exists("PostOffice/C1/" + Text(qvfId.name)));
  // No record is left at position 0, so a second deletion is an error and not a silent success.
  EXPECT_THAT(DeleteAttachment(msg, 0), HasCode(kSrvErrOutsideFile));
  ASSERT_THAT(ItemsCloseBlock(&other), IsOk());
  ASSERT_THAT(ItemsCloseBlock(&msg), IsOk());
}

}  // namespace

namespace {

TEST(NewItemRecords, EachTypeGetsItsIconFlagsAndExpiry) {
  // One row per type: the type and form id go in, the remaining fields are expected back. In each
  // row the expected thread equals the form id.
  struct Case {
    uint16_t type;
    int16_t formId;
    int16_t icon;
    uint16_t flags;
    uint32_t expiry;
    uint32_t thread;
  };
  for (const Case& c : {Case{kObjConference, 9, -8, 0, 0, 9}, Case{kObjFolder, 0, 26093, 0, 0, 0},
                        Case{kObjFolder, 7, 23014, 0, 0, 7}, Case{kObjConfItem, 0, 9471, 0, 1, 0},
                        Case{kObjMessage, 0, 23032, kItemOutgoing, 1, 0}, Case{kObjText, 0, 17044, 0, 0, 0},
                        Case{kObjQVF, 0, 17044, kItemNotNextUnread | kItemFileLike, 0, 0},
                        Case{kObjForm, 0, 7014, kItemOutgoing, 1, 0}, Case{kObjChat, 0, 150, 0, 0, 0},
                        Case{kObjFormDoc, 105, 7014, 0, 0, 105}}) {
    SCOPED_TRACE(c.type);
    ItemRec r;
    // At 58 characters the name is too long for either limit, so each type has to cut it: to 23
    // for attachments and form documents, to 31 for the others.
    const std::string name = PStr("A name longer than twenty-three characters, and thirty-one");
    // An unnamed address-book folder (form 7) gets its special icon; a named one would not.
    const bool special = c.type == kObjFolder && c.formId == 7;
    ASSERT_THAT(MakeItemRec(NewItemParams{c.type, special ? nullptr : U(name), nullptr, c.formId, 777, 5}, &r), IsOk());
    EXPECT_EQ(r.I16(ItemRec::kIconId), c.icon);
    EXPECT_EQ(r.flags(), c.flags);
    EXPECT_EQ(r.U32(ItemRec::kExpiry), c.expiry);
    EXPECT_EQ(r.U32(ItemRec::kThreadUid), c.thread);
    EXPECT_EQ(r.U32(ItemRec::kCreated), 777u);
    EXPECT_EQ(r.U32(ItemRec::kOwnerId), 5u);
    // A new record starts at 1K, whatever its type.
    EXPECT_EQ(r.I16(ItemRec::kSizeK), 1);
    const bool shortName = c.type == kObjQVF || c.type == kObjFormDoc;
    if (!special) {
      EXPECT_EQ(r.U8(ItemRec::kName), shortName ? 23 : 31);
    }
  }
  // For these two types no item record can be made, so the call is refused instead of filling in
  // defaults.
  ItemRec r;
  EXPECT_THAT(MakeItemRec(NewItemParams{kObjACL, nullptr, nullptr, 0, 1, 0}, &r), HasCode(kSrvErrUnknownObjType));
  EXPECT_THAT(MakeItemRec(NewItemParams{kObjDeskTop, nullptr, nullptr, 0, 1, 0}, &r), HasCode(kSrvErrUnknownObjType));
}

TEST_F(CreateTest, ACopiedItemTakesTheSourcesFieldsAndADocumentCanGetANewFile) {
  ItemRec source;
  source.SetPStr(ItemRec::kName, ItemRec::kNameField, U(PStr("Copied")));
  source.SetPStr(ItemRec::kSubject, ItemRec::kSubjectField, U(PStr("Subject")));
  source.SetU16(ItemRec::kFlags, kItemHasAttachment);
  source.SetI16(ItemRec::kSizeK, 42);
  source.SetU32(ItemRec::kIconPos, 0x00100020);
  OCB* msg = nullptr;
  int32_t index = -1;
  // The name argument is null, so the name must come from the source record. The icon is not taken
  // from there but from the argument 1234, and the lock is added to the copied flags.
  ASSERT_THAT(ObjCreate(kObjConfItem, nullptr, conf_, &index, &msg, 0, kCreateCopyItem | kCreateCopyIconPos | kCreateLockItem,
                        1234, &source),
              IsOk());
  const ItemRec& item = msg->item;
  EXPECT_EQ(Text(item.bytes() + ItemRec::kName), "Copied");
  EXPECT_EQ(Text(item.bytes() + ItemRec::kSubject), "Subject");
  EXPECT_EQ(item.flags(), kItemHasAttachment | kItemLocked);
  // A new record would say 1; 42 shows that the size came from the source.
  EXPECT_EQ(item.I16(ItemRec::kSizeK), 42);
  EXPECT_EQ(item.U32(ItemRec::kIconPos), 0x00100020u);
  EXPECT_EQ(item.I16(ItemRec::kIconId), 1234);

  // A new file in the record's place, opened; the old one stays as it was.
  const ObjectId old = msg->ofr->id;
  ObjectId fresh = old;
  ASSERT_THAT(MakeObjFileName(kObjConfItem, 0, fresh.name), IsOk());
  ASSERT_THAT(RecreateObjFile(msg->ofr, &fresh), IsOk());
  EXPECT_TRUE(SameObject(msg->ofr->id, fresh));
  const std::string payload = "new";
  // Writes through the handle of the open record. The bytes must arrive in the new file, while the
  // old one keeps just its document header.
  ASSERT_THAT(msg->ofr->file->WriteAt(payload.data(), 3, 0, 3), IsOk());
  EXPECT_EQ(env_.Read("C1/" + Text(fresh.name)), payload);
  EXPECT_EQ(env_.Read("C1/" + Text(old.name)).size(), kDocHeaderSize);
  OCB* text = nullptr;
  // A container's file cannot be replaced in this way, so the type is refused even though the new
  // id is a valid one.
  ASSERT_EQ(ObjOpen(Obj(folder_, "ENInfo", kObjConference), &text, kAccessRead, false, 0), 0);
  EXPECT_THAT(RecreateObjFile(text->ofr, &fresh), HasCode(kSrvErrUnknownObjType));
  ASSERT_THAT(ItemsCloseBlock(&text), IsOk());
  // The new file holds three bytes and no document header. Both marks are cleared so that the
  // close has nothing to write back.
  msg->ofr->dataDirty = 0;
  msg->ofr->itemDirty = 0;
  ASSERT_THAT(ItemsCloseBlock(&msg), IsOk());
}

}  // namespace

namespace {

TEST_F(CreateTest, AFailedUploadWriteClosesTheBlockAndKeepsTheForkLength) {
  OCB* msg = nullptr;
  int32_t index = -1;
  ASSERT_THAT(ObjCreate(kObjMessage, nullptr, conf_, &index, &msg, 0, 0), IsOk());
  ObjectId qvfId = msg->ofr->id;
  qvfId.type = kObjQVF;
  ASSERT_THAT(MakeObjFileName(kObjQVF, 0, qvfId.name), IsOk());
  ItemRec item;
  ASSERT_THAT(MakeItemRec(NewItemParams{kObjQVF, nullptr, nullptr, 0, 0, 0}, &item), IsOk());
  OCB* qvf = nullptr;
  int32_t at = -1;
  ASSERT_THAT(MakeObj(&qvfId, msg, &item, &qvf, &at, 0), IsOk());
  const std::string block(3000, 'u');
  ASSERT_THAT(UploadBlock(block.data(), 3000, false, &qvf), IsOk());
  // Installed after the first block went through, so that write number 1 belongs to the second
  // block.
  FaultFiles faults(vell::platform::HostFileSystem());
  vell::platform::UseFileSystem(&faults);
  faults.FailNth(FileOp::kWrite, 1, ERROR_DISK_FULL);
  EXPECT_FALSE(UploadBlock(block.data(), 3000, false, &qvf).ok());
  faults.Reset();
  vell::platform::UseFileSystem(nullptr);
  // A failed upload closes the block and clears the pointer, just as a finished one does. The
  // caller has to open the file again to go on.
  EXPECT_EQ(qvf, nullptr);
  ASSERT_EQ(ObjOpen(qvfId, &qvf, kAccessRead, false, 0), 0);
  // 3000 and not 6000: the length counts the block that was written and not the one that failed,
  // so a reader never meets bytes that did not arrive.
  EXPECT_EQ(ForkLengthField(OFRFileHeader(*qvf->ofr), kDataFork), 3000u);
  ASSERT_THAT(ItemsCloseBlock(&qvf), IsOk());
  ASSERT_THAT(ItemsCloseBlock(&msg), IsOk());
}

}  // namespace

namespace {

// Unlike an attachment, a file object has no header in front of its data, and its resource fork is
// opened as a file of its own. The main file must therefore equal the data byte for byte.
TEST_F(CreateTest, AnUploadedFileKeepsItsResourceForkBesideItsData) {
  OCB* file = nullptr;
  int32_t index = -1;
  ASSERT_THAT(ObjCreate(kObjFile, U(PStr("picture")), conf_, &index, &file, 0, 0), IsOk());
  const ObjectId id = file->ofr->id;
  const std::string data(2500, 'a'), rsrc(300, 'z');
  ASSERT_THAT(OpenObjFork(file, kDataFork, true), IsOk());
  ASSERT_THAT(UploadBlock(data.data(), 2000, false, &file), IsOk());
  // Ends the data fork at 2000 + 500 bytes. The block stays open but changes to another open
  // record, which must still report the data fork's length.
  ASSERT_THAT(UploadBlock(data.data() + 2000, 500, true, &file), IsOk());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->ofr->forkFlag, 1u);  // now on the resource fork's own record
  EXPECT_EQ(ForkLengthField(OFRFileHeader(*file->ofr), kDataFork), 2500u);
  ASSERT_THAT(UploadBlock(rsrc.data(), 300, true, &file), IsOk());
  EXPECT_EQ(file, nullptr);

  EXPECT_EQ(env_.Read("C1/" + Text(id.name)), data);
  ASSERT_EQ(ObjOpen(id, &file, kAccessRead, false, 0), 0);
  EXPECT_EQ(ForkLengthField(OFRFileHeader(*file->ofr), kDataFork), 2500u);
  OCB* fork = nullptr;
  // The same id serves for both forks; the first argument picks the one to open. The result has
  // its own record and must be closed separately.
  ASSERT_THAT(OpenForkFile(kRsrcFork, &fork, id, kAccessRead), IsOk());
  EXPECT_NE(fork->ofr, file->ofr);
  // Within the fork's own record the resource bytes count as its data, so their length stands in
  // the data length field.
  EXPECT_EQ(OFRFileHeader(*fork->ofr).U32(FileHeader::kDataLength), 300u);
  std::string back(300, '\0');
  // Holds the number of bytes wanted on the way in. It is passed by address, so it cannot be a
  // constant.
  int32_t n = 300;
  ASSERT_THAT(fork->ofr->file->ReadAt(back.data(), &n, 0, 3), IsOk());
  EXPECT_EQ(back, rsrc);
  ASSERT_THAT(ItemsCloseBlock(&fork), IsOk());
  ASSERT_THAT(ItemsCloseBlock(&file), IsOk());
}

}  // namespace

namespace {

TEST(AttachRecords, ANewRecordTakesItsFieldsFromTheFileInformation) {
  uint8_t info[kQVFInfoSize] = {};
  // Stores the lowest byte first whatever the byte order of the machine, so the information block
  // is the same everywhere.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) info[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(kQVFInfoType, 0x54455854);
  put32(kQVFInfoCreator, kVoiceCreator);
  info[kQVFInfoName] = 5;
  std::memcpy(info + kQVFInfoName + 1, "voice", 5);
  // The two forks together make 2049 bytes, one more than 2K, so the record has to say 3: the size
  // is rounded up over the sum.
  put32(kQVFInfoDataLength, 1025);
  put32(kQVFInfoRsrcLength, 1024);
  put32(kQVFInfoModified, 99);
  const ObjSpec where{1, 42, {3, 'A', '.', 'D'}};
  AttachRec r;
  MakeAttachRec(info, where, 0x02, 500, &r);
  EXPECT_EQ(r.U16(ItemRec::kType), kObjQVF);
  EXPECT_EQ(Text(r.bytes() + ItemRec::kName), "voice");
  EXPECT_EQ(r.U32(ItemRec::kCreated), 500u);  // 0 in the information: now
  EXPECT_EQ(r.U32(ItemRec::kModified), 99u);
  EXPECT_EQ(r.I16(ItemRec::kSizeK), 3);       // 2049 bytes
  // The voice mark is derived from the creator code set above; nothing else in the call asks for
  // it.
  EXPECT_EQ(r.U16(ItemRec::kFlags), kItemVoice);
  EXPECT_EQ(r.U8(AttachRec::kAttachFlags), kAttachPartial);
  EXPECT_EQ(r.U32(AttachRec::kCreator), kVoiceCreator);
  EXPECT_EQ(Text(r.Spec(ItemRec::kLocation).name), "A.D");
  // The same record is filled again with 0 in place of 0x02. The partial mark must be gone, so
  // nothing carries over from the first call.
  MakeAttachRec(info, where, 0, 500, &r);
  EXPECT_EQ(r.U8(AttachRec::kAttachFlags), 0);
}

}  // namespace

namespace {

TEST(AttachRecords, TheListKeepsTheDocumentTotals) {
  DocHeader h;
  // Attachment records follow the body, so the 10 bytes announced here must match the 10 bytes of
  // data allocated below.
  h.SetU32(DocHeader::kBodyLength, 10);
  SM data{};
  ASSERT_EQ(smNew(10, 4096, &data, false), 0);
  AttachRec voice;
  voice.SetU16(ItemRec::kFlags, kItemVoice);
  voice.SetU8(AttachRec::kAttachFlags, kAttachPartial);
  voice.SetI16(ItemRec::kSizeK, 40);
  // Position 9 lies far behind the end of an empty list. An insertion there is moved to the end
  // and reports the position it really used, 0.
  int32_t at = 9;
  ASSERT_THAT(AttachRecOpData(&h, &data, &at, &voice, 0), IsOk());
  EXPECT_EQ(at, 0);
  EXPECT_EQ(data.length, 10 + kAttachRecSize);
  EXPECT_EQ(h.U16(DocHeader::kAttachCount), 1);
  EXPECT_EQ(h.U16(DocHeader::kPartialCount), 1);
  EXPECT_EQ(h.I16(DocHeader::kVoiceCount), 1);
  EXPECT_EQ(h.I16(DocHeader::kAttachSizeK), 40);
  AttachRec plain;
  plain.SetI16(ItemRec::kSizeK, 2);
  // Operation 1 replaces a record. The old one's share is taken out before the new one's goes in:
  // 40 - 40 + 2 leaves 2, and the partial and voice counts return to 0.
  ASSERT_THAT(AttachRecOpData(&h, &data, &at, &plain, 1), IsOk());
  EXPECT_EQ(h.U16(DocHeader::kPartialCount), 0);
  EXPECT_EQ(h.I16(DocHeader::kVoiceCount), 0);
  EXPECT_EQ(h.I16(DocHeader::kAttachSizeK), 2);
  at = 1;
  EXPECT_THAT(AttachRecOpData(&h, &data, &at, &plain, 3), HasCode(kSrvErrOutsideFile));
  // at is still 1, a position just refused for reading, yet the answer differs: an unknown
  // operation is reported as such whatever the position.
  EXPECT_THAT(AttachRecOpData(&h, &data, &at, &plain, 4), HasCode(kSrvErrNotImplemented));
  // A count the data cannot hold is refused before anything is read.
  h.SetU16(DocHeader::kAttachCount, 500);
  // Position 0 lies within the claimed 500 records, so the refusal can only come from comparing
  // that count with the length of the data.
  at = 0;
  EXPECT_THAT(AttachRecOpData(&h, &data, &at, &plain, 3), HasCode(kSrvErrObjectDamaged));
  (void)smDispose(&data);
}

}  // namespace
