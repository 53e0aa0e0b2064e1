// Closing and flushing: write-back through shared records, discarded changes, disk use, and
// flushes whose writes and syncs fail one after another.
#include "server/store/objects/objclose.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/filesystem.h"
#include "runtime/klfile/klfile.h"
#include "server/fid/fid.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/objlock.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/srverrors.h"
#include "server/store/tests/storecore_fixture.h"
#include "testing/faultfs.h"

namespace {

using vell::testing::AsSession;
using vell::testing::ContainerBytes;
using vell::testing::DocumentBytes;
using vell::testing::FileOp;
using vell::testing::Obj;

class ObjCloseTest : public vell::testing::StoreTest {
 protected:
  // Replaces the body of a loaded document.
  static void SetBody(OCB* b, const std::string& body) {
    OFR* r = b->ofr;
    DocHeader h = OFRDocHeader(*r);
    ASSERT_EQ(smWrite(&r->data, 0, static_cast<int32_t>(body.size()), static_cast<int32_t>(r->data.length), body.data()), 0);
    h.SetU32(DocHeader::kBodyLength, static_cast<uint32_t>(body.size()));
    SetOFRDocHeader(*r, h);
    r->dataDirty = 1;
  }
};

TEST_F(ObjCloseTest, EachCloserWritesBackAndTheLastClosesTheFile) {
  ASSERT_TRUE(env_.Write("C1/M.D01", DocumentBytes(true, "old")));
  AsSession s(&session_);
  OCB* first = Open("M.D01", kObjMessage);
  OCB* second = Open("M.D01", kObjMessage);
  LinkOCBQ(second);
  first->ofr->writer = second;
  ASSERT_EQ(smLoad(second), 0);
  SetBody(second, "new body");
  const uint32_t closed = gStoreFileCounts.closed;
  ASSERT_EQ(ObjClose(second, kCloseFromQueue), 0);
  EXPECT_EQ(env_.Read("C1/M.D01"), DocumentBytes(true, "new body"));
  EXPECT_EQ(gStoreFileCounts.closed, closed);  // the first block still uses the file
  EXPECT_EQ(session_.retrievalQueue, nullptr);
  EXPECT_EQ(first->ofr->openCount, 1);
  EXPECT_EQ(first->ofr->writer, nullptr);
  ASSERT_EQ(ObjClose(first, kCloseFromNoList), 0);
  EXPECT_EQ(gStoreFileCounts.closed, closed + 1);
  EXPECT_EQ(session_.memUsed, 0);
}

TEST_F(ObjCloseTest, TheLastUserClosingWithoutKeepDiscardsChanges) {
  ASSERT_TRUE(env_.Write("C1/M.D01", DocumentBytes(true, "old")));
  AsSession s(&session_);
  OCB* b = Open("M.D01", kObjMessage);
  b->ofr->writer = b;
  ASSERT_EQ(smLoad(b), 0);
  SetBody(b, "discarded");
  ASSERT_EQ(CloseObj(b, kCloseFromNoList, 1, 0, 0), 0);
  EXPECT_EQ(env_.Read("C1/M.D01"), DocumentBytes(true, "old"));
  EXPECT_EQ(session_.memUsed, 0);
}

TEST_F(ObjCloseTest, ClosingActionsOfWorkFormsAndMemoryForms) {
  AsSession s(&session_);
  OCB* b = nullptr;
  ASSERT_EQ(ObjOpen(Obj(1, "wf", kObjWF, kMemoryVolume), &b, kAccessReadWrite, false, 0), 0);
  LinkOCBQ(b);
  b->dataType = 121;
  EXPECT_EQ(ObjClose(b, kCloseFromQueue), 0);
  EXPECT_EQ(session_.retrievalQueue, b);
  ASSERT_EQ(CloseObj(b, kCloseFromQueue, 1, 1, 1), 0);  // forced
  EXPECT_EQ(session_.retrievalQueue, nullptr);
  EXPECT_EQ(OFTSlot(0), nullptr);
  // A changed memory form with nobody to apply it says so rather than close silently.
  ASSERT_EQ(ObjOpen(Obj(2, "mf", kObjMF, kMemoryVolume), &b, kAccessReadWrite, false, 0), 0);
  b->ofr->dataDirty = 1;
  EXPECT_EQ(ObjClose(b, kCloseFromNoList), kSrvErrNotImplemented);
  EXPECT_EQ(OFTSlot(0), nullptr);
  EXPECT_EQ(session_.memUsed, 0);
  // So does a saved permission list: its form is dropped and the conference's file stays as it was.
  const std::string conference = ContainerBytes(kObjConference, 0, 1);
  ASSERT_TRUE(env_.Write("C1/CF", conference));
  b = Open("CF", kObjConference);
  b->type = kObjACL;
  b->ofr->writer = b;
  ASSERT_EQ(smNew(0, 16, &b->ofr->acl, false), 0);
  ASSERT_EQ(smWrite(&b->ofr->acl, 0, 4, 0, "form"), 0);
  b->ofr->dataDirty = 1;
  EXPECT_EQ(ObjClose(b, kCloseFromNoList), kSrvErrNotImplemented);
  EXPECT_EQ(env_.Read("C1/CF"), conference);
  EXPECT_EQ(session_.memUsed, 0);
}

TEST_F(ObjCloseTest, FlushingBillsTheChangeInSizeToTheOwner) {
  struct Case {
    int16_t oldSizeK;
    uint32_t diskUseBefore;
    uint32_t diskUseAfter;
  };
  // 668 + 300 bytes is 1 K; with 2048 more it is 3 K.
  for (const Case& c : {Case{1, 5, 7}, Case{40, 10, 0}}) {
    ItemRec item;
    item.SetU16(ItemRec::kType, kObjMessage);
    item.SetI16(ItemRec::kSizeK, c.oldSizeK);
    std::string container = ContainerBytes(kObjFolder, 0, 1);
    container.replace(kDirHeaderSize, kItemFixedSize, reinterpret_cast<const char*>(item.bytes()), kItemFixedSize);
    ASSERT_TRUE(env_.Write("C1/ENInfo", container));
    ASSERT_TRUE(env_.Write("C1/M.D01", DocumentBytes(true, std::string(300, 'a'))));
    session_.diskUseK = c.diskUseBefore;
    AsSession s(&session_);
    OCB* parent = Open("ENInfo", kObjFolder);
    OCB* doc = Open("M.D01", kObjMessage);
    SetParentOCB(doc, parent);
    doc->itemIndex = 0;
    doc->ofr->writer = doc;
    ASSERT_EQ(smLoad(doc), 0);
    SetBody(doc, std::string(2348, 'b'));
    ItemRec written;
    int32_t names = 0;
    ASSERT_EQ(FlushObj(doc, &names, &written), 0);
    EXPECT_EQ(session_.diskUseK, c.diskUseAfter) << c.oldSizeK;
    EXPECT_EQ(written.I16(ItemRec::kSizeK), 3);
    EXPECT_EQ(parent->item.I16(ItemRec::kSizeK), 3);
    ItemRec onDisk;
    int32_t offset = 0;
    ASSERT_EQ(GetItemRec(parent->ofr, 0, &offset, &onDisk), 0);
    EXPECT_EQ(onDisk.I16(ItemRec::kSizeK), 3);
    EXPECT_NE(onDisk.U32(ItemRec::kModified), 0u);
    EXPECT_EQ(parent->ofr->lockOwner, 0u);
    // Closing the document also lets go of its parent.
    ASSERT_EQ(ObjClose(doc, kCloseFromNoList), 0);
    EXPECT_EQ(parent->refCount, 1);
    ASSERT_EQ(ObjClose(parent, kCloseFromNoList), 0);
    EXPECT_EQ(session_.memUsed, 0);
  }
}

TEST_F(ObjCloseTest, OldClientsGetDocumentsWithoutPart42OrIncompleteUploads) {
  DocHeader h;
  h.SetU32(DocHeader::kMagic, kObjMagic);
  h.SetU32(DocHeader::kPart42Length, 3);
  h.SetU32(DocHeader::kBodyLength, 1);
  h.SetU16(DocHeader::kAttachCount, 1);
  h.SetU16(DocHeader::kPartialCount, 1);
  AttachRec attach;
  attach.SetU16(ItemRec::kFlags, kItemFileLike | kItemLocked);
  const std::string head(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize);
  const std::string record(reinterpret_cast<const char*>(attach.bytes()), kAttachRecSize);
  for (int32_t version : {6000, 5000}) {
    ASSERT_TRUE(env_.Write("C1/M.D01", head + "XYZ" + "B" + record));
    session_.clientVersion = version;
    AsSession s(&session_);
    OCB* b = Open("M.D01", kObjMessage);
    b->ofr->writer = b;
    ASSERT_EQ(smLoad(b), 0);
    b->ofr->dataDirty = 1;
    ASSERT_EQ(ObjClose(b, kCloseFromNoList), 0);
    const std::string file = env_.Read("C1/M.D01");
    if (version == 6000) {
      EXPECT_EQ(file, head + "XYZ" + "B" + record);
      continue;
    }
    DocHeader stored;
    ASSERT_TRUE(stored.FromBytes(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
    EXPECT_EQ(stored.U32(DocHeader::kPart42Length), 0u);
    ASSERT_EQ(file.size(), DocHeader::kSize + 1 + kAttachRecSize);
    EXPECT_EQ(file[DocHeader::kSize], 'B');
    AttachRec back;
    ASSERT_TRUE(back.FromBytes(reinterpret_cast<const uint8_t*>(file.data()) + DocHeader::kSize + 1, kAttachRecSize));
    EXPECT_EQ(back.U16(ItemRec::kFlags), kItemLocked);
  }
}

TEST_F(ObjCloseTest, OnlyDirtyVolumesAreFlushed) {
  static int taken = 0;
  taken = 0;
  ObjCloseHooks hooks{};
  hooks.volumeCount = []() -> int16_t { return 3; };
  hooks.takeDirtyVolume = [](int16_t volume, unsigned char* name, uint16_t* ref) {
    if (volume == 2) return false;  // clean
    ++taken;
    name[0] = 1;
    name[1] = static_cast<unsigned char>('0' + volume);
    *ref = volume == 1 ? kFIDPrimaryVolume : 0x7777;  // volume 3 is not in the FID tree
    return true;
  };
  ObjCloseSetHooks(hooks);
  EXPECT_EQ(FlushDirtyVolumes(), 1u);
  EXPECT_EQ(taken, 2);
  EXPECT_TRUE(env_.fid().console().Contains("Flushing volume 3"));
  EXPECT_FALSE(env_.fid().console().Contains("Flushing volume 1"));
  ResetObjCloseHooks();
}

// Every write, sync and rename of flushing a container whose forms area grew, and of flushing
// a document, fail in turn: the error reaches the caller, the object stays dirty, the file
// still opens afterwards, and the next write-back completes.
TEST_F(ObjCloseTest, FailedWritesAndSyncsReachTheCallerAndTheFileStillOpens) {
  struct Object {
    const char* name;
    uint16_t type;
  };
  const std::string area(300, 'f');
  for (const Object& o : {Object{"ENInfo", kObjFolder}, Object{"M.D01", kObjMessage}}) {
    auto prepare = [&]() -> OCB* {
      EXPECT_TRUE(env_.Write(std::string("C1/") + o.name, o.type == kObjFolder ? ContainerBytes(kObjFolder, 0, 2)
                                                                               : DocumentBytes(true, "body")));
      OCB* b = Open(o.name, o.type);
      if (b == nullptr) return nullptr;
      b->ofr->writer = b;
      if (o.type == kObjFolder) {
        EXPECT_EQ(smLoad(b), 0);  // the forms area, empty
        EXPECT_EQ(smWrite(&b->ofr->data, 0, static_cast<int32_t>(area.size()), 0, area.data()), 0);
        b->ofr->dataDirty = 1;
      } else {
        EXPECT_EQ(smLoad(b), 0);
        SetBody(b, "a longer body");
      }
      return b;
    };
    vell::testing::FaultFiles fault(vell::platform::HostFileSystem());
    fault.OnlyPaths(o.name);
    // A clean flush counts the writes and syncs to fail.
    vell::platform::UseFileSystem(&fault);
    OCB* b = prepare();
    ASSERT_NE(b, nullptr);
    fault.Reset();
    fault.OnlyPaths(o.name);
    ASSERT_EQ(FlushObj(b, nullptr, nullptr), 0) << o.name;
    const uint32_t writes = fault.Count(FileOp::kWrite);
    const uint32_t syncs = fault.Count(FileOp::kSync);
    const uint32_t moves = fault.Count(FileOp::kMove);  // the container put in place of the old one
    ASSERT_GE(writes, 2u) << o.name;
    ASSERT_GE(syncs, 1u) << o.name;
    ASSERT_EQ(ObjClose(b, kCloseFromNoList), 0);
    vell::platform::UseFileSystem(nullptr);

    for (uint32_t n = 1; n <= writes + syncs + moves; ++n) {
      vell::platform::UseFileSystem(&fault);
      b = prepare();
      ASSERT_NE(b, nullptr);
      fault.Reset();
      fault.OnlyPaths(o.name);
      if (n <= writes) {
        fault.FailNth(FileOp::kWrite, n, 112 /* disk full */);
      } else if (n <= writes + syncs) {
        fault.FailNth(FileOp::kSync, n - writes, 112);
      } else {
        fault.FailNth(FileOp::kMove, n - writes - syncs, 112);
      }
      const int32_t rc = FlushObj(b, nullptr, nullptr);
      EXPECT_NE(rc, 0) << o.name << " fault " << n;
      EXPECT_EQ(b->ofr->dataDirty, 1u) << o.name << " fault " << n;
      vell::platform::UseFileSystem(nullptr);
      // The file still opens as it was; the object is still open and dirty.
      OCB* again = nullptr;
      ASSERT_EQ(ObjOpen(Obj(folder_, o.name, o.type), &again, kAccessReadWrite, false, 0), 0) << o.name << " " << n;
      ASSERT_EQ(again->ofr, b->ofr);
      ASSERT_EQ(ObjClose(again, kCloseFromNoList), 0);
      // The close repeats the write-back, which now completes.
      ASSERT_EQ(ObjClose(b, kCloseFromNoList), 0) << o.name << " fault " << n;
      ASSERT_EQ(ObjOpen(Obj(folder_, o.name, o.type), &again, kAccessReadWrite, false, 0), 0) << o.name << " " << n;
      if (o.type == kObjFolder) {
        const DirHeader h = OFRDirHeader(*again->ofr);
        EXPECT_EQ(h.preIndexBytes(), area.size());
        EXPECT_EQ(h.itemStart(), kDirHeaderSize + area.size());
        EXPECT_EQ(env_.Read("C1/ENInfo").size(), kDirHeaderSize + area.size() + 2 * kItemFixedSize) << n;
        EXPECT_EQ(env_.Read("C1/ENInfo").substr(kDirHeaderSize, area.size()), area) << n;
      } else {
        EXPECT_EQ(env_.Read("C1/M.D01"), DocumentBytes(true, "a longer body")) << n;
      }
      ASSERT_EQ(ObjClose(again, kCloseFromNoList), 0);
    }
  }
}

// A document whose body grows is written back on a disk that cannot take the growth: the
// flush says the disk is full and the file still holds the old document whole, not the
// new body's first bytes over the old one; with room again the new body goes in.
TEST_F(ObjCloseTest, ABodyTheDiskCannotTakeLeavesTheOldDocumentWhole) {
  const std::string old = DocumentBytes(true, std::string(40, 'o'));
  ASSERT_TRUE(env_.Write("C1/M.D01", old));
  vell::testing::FaultFiles fault(vell::platform::HostFileSystem());
  vell::platform::UseFileSystem(&fault);
  OCB* b = Open("M.D01", kObjMessage);
  ASSERT_NE(b, nullptr);
  b->ofr->writer = b;
  ASSERT_EQ(smLoad(b), 0);
  SetBody(b, std::string(400, 'n'));
  fault.Reset();
  fault.DiskFullAfter(100);  // part of the growth goes in, then the disk is full
  EXPECT_EQ(FlushObj(b, nullptr, nullptr), kKLErrDiskFull);
  fault.Reset();
  vell::platform::UseFileSystem(nullptr);
  EXPECT_EQ(env_.Read("C1/M.D01"), old);
  vell::platform::UseFileSystem(&fault);
  ASSERT_EQ(ObjClose(b, kCloseFromNoList), 0);
  vell::platform::UseFileSystem(nullptr);
  EXPECT_EQ(env_.Read("C1/M.D01"), DocumentBytes(true, std::string(400, 'n')));
}

}  // namespace
